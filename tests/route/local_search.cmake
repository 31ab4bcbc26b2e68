# Tests of the local search: its engine and its moves, its worker thread, and the search's local
# mode. Included from tests/route/CMakeLists.txt.
ravlen_add_test(route_local_search_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/kopt_move_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/tour_engine_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/two_level_tour_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/first_tour_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/local_search_step_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/search_worker_test.cc
  LIBS ravlen_route)
