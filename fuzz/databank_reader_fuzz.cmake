# The databank reader over arbitrary file content.
ravlen_add_fuzzer(databank_reader_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/databank_reader_fuzz.cc
  LIBS ravlen_databank ravlen_platform_testing)
