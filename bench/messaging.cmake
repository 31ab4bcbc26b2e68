# Queue operations against their bare file steps (AppendEntry, Receive of the top entry).
ravlen_add_bench(messaging_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/messaging_bench.cc
  LIBS ravlen_messaging ravlen_platform_testing)
