# Benchmarks of src/platform: the floors that other subsystems compare against.
ravlen_add_bench(platform_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform_bench.cc
  LIBS ravlen_platform ravlen_platform_testing)
