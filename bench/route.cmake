# Tour-search step against its 10 ms tick.
ravlen_add_bench(route_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/route_bench.cc LIBS ravlen_route)
