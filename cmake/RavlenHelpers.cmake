# ravlen_add_test(NAME SOURCES a.cc b.cc LIBS lib1 lib2 [ENVIRONMENT K=V ...])
# One GoogleTest executable, its tests registered with CTest one by one.
function(ravlen_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}" TIMEOUT 600)
endfunction()

# ravlen_add_bench(NAME SOURCES a.cc LIBS lib1) - built, never run by CTest.
function(ravlen_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# ravlen_add_fuzzer(NAME SOURCES target.cc LIBS lib1)
# With RAVLEN_FUZZ (clang): a libFuzzer binary under ASan and UBSan. Otherwise the same
# target linked with a small main that replays the saved corpus fuzz/corpus/NAME as a
# test, so the target always compiles and its corpus always runs.
function(ravlen_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(RAVLEN_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  else()
    add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cc)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    if(RAVLEN_TESTS)
      add_test(NAME ${name}.corpus
               COMMAND ${name} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    endif()
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
