# Tests of the tour improver (local search) and of the search's local mode. Included
# from tests/route/CMakeLists.txt.
ravlen_add_test(route_local_search_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/local_search_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/local_search_step_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/iterated_search_test.cc
  LIBS ravlen_route)
