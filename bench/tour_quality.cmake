# Tour quality of the random and the local search mode on public and random instances,
# through the search's own step.
ravlen_add_bench(tour_quality_bench
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tour_quality_bench.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/tour_quality_instances.cc
  LIBS ravlen_route)
target_compile_definitions(tour_quality_bench PRIVATE
  RAVLEN_TSPLIB_DIR="${CMAKE_SOURCE_DIR}/../shared/tsplib")

# The tour engine alone, timed in work units: repeatable figures for tuning the search.
ravlen_add_bench(tour_engine_probe
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tour_engine_probe.cc
    ${CMAKE_CURRENT_SOURCE_DIR}/tour_quality_instances.cc
  LIBS ravlen_route)
