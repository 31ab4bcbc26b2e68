# The window: DrawPath with its paint against one frame, and start-up to the first
# shown window against a bare Qt window started the same way.
if(RAVLEN_WINDOW)
  # The window's icon resources link Qt targets that must be known here too.
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(window_startup_probe ${CMAKE_CURRENT_SOURCE_DIR}/window_startup_probe.cc)
  target_link_libraries(window_startup_probe PRIVATE ravlen_window)
  set_target_properties(window_startup_probe PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

  ravlen_add_bench(window_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window_bench.cc
    LIBS ravlen_window ravlen_databank ravlen_platform_testing)
  target_compile_definitions(window_bench PRIVATE
    RAVLEN_STARTUP_PROBE="$<TARGET_FILE:window_startup_probe>")
  add_dependencies(window_bench window_startup_probe)
endif()
