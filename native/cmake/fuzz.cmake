# Fuzzing the JSON readers (scripts/test.d/fuzz.sh configures build/fuzz).
# With clang the target is a libFuzzer binary; a compiler without libFuzzer
# gets a random-mutation driver over the same target instead.
option(QN_FUZZ "Build the fuzz target of the JSON readers" OFF)
if(QN_FUZZ)
  set(qn_fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(qn_core PRIVATE -fsanitize=fuzzer-no-link)
    add_executable(qn_records_fuzz ${qn_fuzz_dir}/records_fuzz_target.cpp)
    target_compile_options(qn_records_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_options(qn_records_fuzz PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(qn_records_fuzz ${qn_fuzz_dir}/records_fuzz_target.cpp
                                   ${qn_fuzz_dir}/stress_driver.cpp)
  endif()
  target_link_libraries(qn_records_fuzz PRIVATE qn_core)
endif()
