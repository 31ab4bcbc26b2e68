# Windows path resolution, host mapping and wildcard patterns over arbitrary bytes.
ravlen_add_fuzzer(platform_path_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/platform_path_fuzz.cc
  LIBS ravlen_platform)
