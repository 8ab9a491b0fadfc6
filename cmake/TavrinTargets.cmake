# Compile options shared by every target of our own.
add_library(tavrin_options INTERFACE)
target_include_directories(tavrin_options INTERFACE ${CMAKE_SOURCE_DIR})
target_compile_options(tavrin_options INTERFACE -Wall -Wextra)
if(TAVRIN_WERROR)
  target_compile_options(tavrin_options INTERFACE -Werror)
endif()
if(TAVRIN_SANITIZE AND TAVRIN_TSAN)
  message(FATAL_ERROR "TAVRIN_SANITIZE and TAVRIN_TSAN cannot be combined")
endif()
if(TAVRIN_SANITIZE OR TAVRIN_TSAN)
  # A sanitizer tree exists to run the tests, and compiling is most of its
  # time. Sanitizer reports need only file and line, so the debug information
  # is line tables (-g1) without variable tracking, and code is optimised at
  # -O1: a library compiles in about two thirds of the -O2 time and the tests
  # still run in well under a minute. Release builds keep -O2 -g.
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  endforeach()
  target_compile_options(tavrin_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-fno-var-tracking>)
endif()
# What a target's own code is checked for under a sanitizer is its property
# TAVRIN_CHECKS:
# - unset: the program's own code, every check of the sanitizer.
# - "tests": test sources and fixture builders. Under AddressSanitizer they
#   leave UndefinedBehaviorSanitizer's pointer checks (null, alignment, vptr,
#   object size, pointer overflow, non-null attributes) to the libraries they
#   test: in a test file those checks are made at every member access of
#   GoogleTest's, Qt's and the standard library's templates, and cost about a
#   quarter of the file's compile time, while AddressSanitizer still stops at
#   any bad access. The arithmetic and value checks stay.
# - "none": code a sanitizer tree only compiles and never runs (the
#   benchmarks), not instrumented at all.
# Programs link every sanitizer runtime their libraries need either way.
set(tavrin_checks $<TARGET_PROPERTY:TAVRIN_CHECKS>)
set(tavrin_instrumented $<NOT:$<STREQUAL:${tavrin_checks},none>>)
if(TAVRIN_SANITIZE)
  target_compile_options(tavrin_options INTERFACE
    "$<${tavrin_instrumented}:-fsanitize=address,undefined;-fno-sanitize-recover=undefined>"
    "$<$<STREQUAL:${tavrin_checks},tests>:-fno-sanitize=null,alignment,vptr,object-size,pointer-overflow,nonnull-attribute,returns-nonnull-attribute>"
    -fno-omit-frame-pointer)
  target_link_options(tavrin_options INTERFACE -fsanitize=address,undefined)
endif()
if(TAVRIN_TSAN)
  target_compile_options(tavrin_options INTERFACE
    $<${tavrin_instrumented}:-fsanitize=thread> -fno-omit-frame-pointer)
  target_link_options(tavrin_options INTERFACE -fsanitize=thread)
endif()

# tavrin_subsystem_library(<name> [DEPS ...])
# One static library per subsystem folder, from every .cpp below it.
function(tavrin_subsystem_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # A subsystem folder may hold only headers until its first source lands.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tavrin_options Threads::Threads ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC tavrin_options Threads::Threads ${ARG_DEPS})
endfunction()

# tavrin_folder_order(<library> <folder>...)
# The order of the library's folders, lowest first: a file includes headers of
# its own folder and of the folders before it, never of a later one (where a
# lower folder must reach a higher one, it declares a small interface that the
# higher one implements). The library stays one static library; the test
# folder_order_<library> (tests/CMakeLists.txt) checks the order.
function(tavrin_folder_order library)
  set_property(GLOBAL APPEND PROPERTY TAVRIN_ORDERED_LIBRARIES ${library})
  set_property(GLOBAL PROPERTY TAVRIN_FOLDER_DIR_${library} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE ";" "," folders "${ARGN}")
  set_property(GLOBAL PROPERTY TAVRIN_FOLDER_ORDER_${library} ${folders})
endfunction()

# Linking is a large part of a sanitized build (every test and benchmark
# program links the whole library stack with its instrumentation): lld links
# such a program in about a third of the time of the default linker, gold in
# about half. The first of them that links a small program here is used.
option(TAVRIN_FAST_LINKER "Link with lld or gold when one of them works" ON)
if(TAVRIN_FAST_LINKER)
  include(CheckCXXSourceCompiles)
  foreach(linker lld gold)
    set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=${linker})
    check_cxx_source_compiles("int main() { return 0; }" TAVRIN_LINKER_${linker})
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(TAVRIN_LINKER_${linker})
      target_link_options(tavrin_options INTERFACE -fuse-ld=${linker})
      break()
    endif()
  endforeach()
endif()
