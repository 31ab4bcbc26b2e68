# ravlen-relay end to end: latency and throughput through a broker of the bench's own;
# and at scale: a flood of texts for a node whose program is not running, and
# presence among up to 200 relays.
foreach(bench relay_bench relay_scale_bench)
  ravlen_add_bench(${bench}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${bench}.cc
    LIBS ravlen_messaging)
  target_compile_definitions(${bench} PRIVATE RAVLEN_RELAY_PATH="$<TARGET_FILE:ravlen-relay>"
                             RAVLEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(${bench} ravlen-relay)
endforeach()
# The scale bench also plays a node of its own against the broker.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
target_link_libraries(relay_scale_bench PRIVATE PkgConfig::MOSQUITTO)
