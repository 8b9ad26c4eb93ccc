# Helpers shared by every folder's CMakeLists.txt.

# Parsing GoogleTest and GoogleMock is a large part of compiling a test
# file, so every test binary reuses one precompiled header of them and of
# the standard headers most tests include. It is built by a test binary of
# its own, with no tests, so that its flags are those of every other test
# binary (a precompiled header is only used with the flags it was built
# with).
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/orvik_test_headers.cc CONTENT "")
add_executable(orvik_test_headers ${CMAKE_BINARY_DIR}/orvik_test_headers.cc)
target_link_libraries(orvik_test_headers PRIVATE GTest::gmock GTest::gtest_main)
target_precompile_headers(orvik_test_headers PRIVATE
  <gmock/gmock.h> <gtest/gtest.h> <memory> <string> <vector>)

# Test binaries are not fuzzed: in a build with the fuzz targets they go
# without the coverage feedback, which would only slow their compiles.
function(orvik_test_options target)
  if(ORVIK_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()
orvik_test_options(orvik_test_headers)

# orvik_cc_test(<name> SOURCES <files...> [DEPS <targets...>] [NO_SANITIZE]
#               [THREAD_SANITIZE])
#
# A GoogleTest binary registered with CTest. Every test binary links the
# whole schema library, so any schema can be found in the generated pool.
# The tests of binaries under src/ carry the label `sanitize`, which the
# AddressSanitizer and UndefinedBehaviorSanitizer pass of scripts/test runs;
# NO_SANITIZE labels them `no_sanitize` instead, for tests that cannot run
# under the sanitizers (say, one that must fail to allocate 2^63 bytes).
# THREAD_SANITIZE marks the tests of code that other threads reach: in the
# ThreadSanitizer build (ORVIK_THREAD_SANITIZE) they are labelled
# `thread_sanitize` instead, the label its pass runs.
function(orvik_cc_test name)
  cmake_parse_arguments(ARG "NO_SANITIZE;THREAD_SANITIZE" "" "SOURCES;DEPS"
    ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE
    ${ARG_DEPS} orvik_proto GTest::gmock GTest::gtest_main)
  orvik_test_options(${name})
  target_precompile_headers(${name} REUSE_FROM orvik_test_headers)
  set(labels)
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/src/" at)
  if(at EQUAL 0)
    if(ARG_NO_SANITIZE)
      set(labels no_sanitize)
    else()
      set(labels sanitize)
      if(TARGET orvik_sanitized_tests)
        add_dependencies(orvik_sanitized_tests ${name})
      endif()
    endif()
  endif()
  # One label per test: discovery flattens a list of them into the test's
  # other properties.
  if(ARG_THREAD_SANITIZE AND TARGET orvik_thread_sanitized_tests)
    set(labels thread_sanitize)
    add_dependencies(orvik_thread_sanitized_tests ${name})
  endif()
  if(labels)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${labels})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()

# orvik_cc_benchmark(<name> SOURCES <files...> [DEPS <targets...>])
#
# A Google Benchmark program. CTest runs it once with a short minimum time,
# so that CI proves it builds and runs; real measurements run it by hand.
function(orvik_cc_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE
    ${ARG_DEPS} orvik_proto benchmark::benchmark benchmark::benchmark_main)
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(${name} PROPERTIES LABELS benchmark)
endfunction()

# orvik_fuzz_target(<name> SOURCES <files...> [DEPS <targets...>] CORPUS <dir>)
#
# A libFuzzer target, built only with ORVIK_FUZZ (the clang build of
# scripts/test). CTest runs it for ORVIK_FUZZ_SECONDS over the committed
# seed corpus; inputs it finds go to a scratch folder in the build tree, so
# the source tree is never written. A crash, leak or timeout fails the test.
function(orvik_fuzz_target name)
  if(NOT ORVIK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_CORPUS)
    message(FATAL_ERROR "orvik_fuzz_target(${name}) needs a CORPUS folder")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} orvik_proto)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(orvik_fuzzers ${name})

  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${scratch})
  get_filename_component(seeds ${ARG_CORPUS} ABSOLUTE)
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${ORVIK_FUZZ_SECONDS} -timeout=10
      -rss_limit_mb=2048 ${scratch} ${seeds})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endfunction()
