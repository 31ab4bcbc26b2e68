# ReadTopEntry, SplitSource and the removal of the top entry over arbitrary queue bytes.
ravlen_add_fuzzer(messaging_queue_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/messaging_queue_fuzz.cc
  LIBS ravlen_messaging ravlen_platform_testing)
