# ravlen-relay end to end: latency and throughput through a broker of the bench's own.
ravlen_add_bench(relay_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/relay_bench.cc
  LIBS ravlen_messaging)
target_compile_definitions(relay_bench PRIVATE RAVLEN_RELAY_PATH="$<TARGET_FILE:ravlen-relay>")
add_dependencies(relay_bench ravlen-relay)
