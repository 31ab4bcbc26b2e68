# Databank benchmarks: Query and Set against the bare file steps they must do.
ravlen_add_bench(databank_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/databank_bench.cc
  LIBS ravlen_databank ravlen_platform_testing)
