# LoadPointList (and a save-load round trip) over arbitrary file content.
ravlen_add_fuzzer(route_pointlist_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/route_pointlist_fuzz.cc
  LIBS ravlen_route)
