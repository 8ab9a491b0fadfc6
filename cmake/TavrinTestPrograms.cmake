# How test programs are compiled and registered with CTest.
#
# Compiling the tests is most of a sanitizer build, and starting a sanitized
# process costs a noticeable fraction of a second, so:
# - under a sanitizer, test sources are compiled at -Og (with every target's
#   -fno-var-tracking, a large test file compiles in a quarter of the time it
#   takes at -O2 -g, half of -O1 -g), while stack traces keep their file and
#   line, and without UndefinedBehaviorSanitizer's pointer checks (a quarter
#   of what is left; TAVRIN_CHECKS in cmake/TavrinTargets.cmake). The
#   libraries under test keep the build type's optimisation and every check,
#   also in the inline and template functions a test uses too: the program
#   reads the libraries before its own objects (tavrin_libraries_first).
# - each program precompiles GoogleTest and the standard headers most test
#   files use (about a fifth of a test file's compile time), and compiles its
#   files in listed groups, each group as one unit (cmake/TavrinUnity.cmake):
#   the templates and inline functions the files share are then instantiated,
#   instrumented and compiled once per group instead of once per file. Groups
#   are listed, not batched by CMake, because test files keep helpers in
#   anonymous namespaces whose names may meet; a new file compiles on its own.
# - each program is one or more CTest entries, each running a GoogleTest shard
#   (GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX), instead of one process per test.
#   Shards of one program run in parallel, so a large program does not
#   serialise the run. Every test of the program runs in exactly one shard,
#   and a failing shard's output names the failed tests.
#
# TAVRIN_TEST_EACH=ON registers every test as its own CTest entry instead
# (finer-grained for IDEs, much slower for a full run).

option(TAVRIN_TEST_EACH "One CTest entry per test (one process per test) instead of shards" OFF)
set(TAVRIN_TEST_FILES_PER_SHARD 8 CACHE STRING "Test source files per CTest shard of a test program")
set(TAVRIN_TEST_TIMEOUT 900 CACHE STRING "Seconds a CTest entry (a shard or a single test) may take")

# tavrin_test_program(<name> SOURCES <cpp>... [LIBS <target>...] [COST <seconds>])
# COST: about how long one shard runs, for the order of a tree's first run.
function(tavrin_test_program name)
  cmake_parse_arguments(ARG "" "COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tavrin_options GTest::gtest_main GTest::gmock ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    TAVRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVRIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES TAVRIN_CHECKS tests)
  if(TAVRIN_SANITIZE OR TAVRIN_TSAN)
    # Comes after the build type's flags, so it wins.
    target_compile_options(${name} PRIVATE -Og)
  endif()
  target_precompile_headers(${name} PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <cmath> <condition_variable> <cstdint>
    <cstdio> <cstdlib> <cstring> <fstream> <functional> <memory> <mutex>
    <random> <string> <thread> <vector>)

  if(TAVRIN_TEST_EACH)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${TAVRIN_TEST_TIMEOUT})
    return()
  endif()

  list(LENGTH ARG_SOURCES files)
  math(EXPR shards "(${files} + ${TAVRIN_TEST_FILES_PER_SHARD} - 1) / ${TAVRIN_TEST_FILES_PER_SHARD}")
  if(shards LESS 2)
    # Two at least, so that a lone program still keeps two processors busy.
    set(shards 2)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(test ${name}-${number}of${shards})
    add_test(NAME ${test} COMMAND ${name})
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}"
      TIMEOUT ${TAVRIN_TEST_TIMEOUT}
      LABELS ${name})
    if(ARG_COST)
      set_tests_properties(${test} PROPERTIES COST ${ARG_COST})
    endif()
  endforeach()
endfunction()
