# The databank reader over arbitrary file content. Under RAVLEN_FUZZ the databank
# library is instrumented too, so the fuzzer sees its coverage and the sanitizers
# check its code, not only the target's.
ravlen_add_fuzzer(databank_reader_fuzz
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/databank_reader_fuzz.cc
  LIBS ravlen_databank ravlen_platform_testing)
if(RAVLEN_FUZZ)
  target_compile_options(ravlen_databank PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
