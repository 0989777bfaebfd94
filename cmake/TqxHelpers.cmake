# tqx_add_gtest(<name> SOURCES <files...> [LIBS <targets...>])
#
# A GoogleTest executable in build/tests/, each test case registered with CTest
# on its own so that ctest -j runs them in parallel. Every case runs in its own
# process, which lets fixtures set the environment and working folder freely.
function(tqx_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES TIMEOUT 180 ENVIRONMENT "TQX_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# tqx_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
#
# A Google Benchmark executable in build/bench/. Benchmarks are built with the
# rest but never run by the test command; scripts/bench runs them.
function(tqx_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
