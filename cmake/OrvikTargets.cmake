# Helpers shared by every folder's CMakeLists.txt.

# orvik_cc_test(<name> SOURCES <files...> [DEPS <targets...>])
#
# A GoogleTest binary registered with CTest. Every test binary links the
# whole schema library, so any schema can be found in the generated pool.
function(orvik_cc_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE
    ${ARG_DEPS} orvik_proto GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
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
