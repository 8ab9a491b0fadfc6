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
#
# An inline or template function of a library's header that a test file uses
# too is compiled into both, and the linker keeps the first copy it reads. A
# program's own objects come first on its link line, and an archive member is
# read only once an object read before it needs one of its symbols, so the
# test's copy would win and the library would run it without the pointer
# checks. A program whose own code is checked as tests are therefore reads
# the fully checked libraries it links whole, before its own objects
# (tavrin_libraries_first): every function a library contains runs the
# library's own copy. (An instantiation that only a test makes is test code.)
# It costs no measurable link time; a program that used only part of its
# libraries grows by the rest.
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

# The fully checked static libraries of our own that <target> links, directly
# or through other targets, in <out>.
function(tavrin_checked_libraries out target)
  set(found)
  set(seen ${target})
  get_target_property(queue ${target} LINK_LIBRARIES)
  while(queue)
    list(POP_FRONT queue item)
    # A static library's private dependencies are $<LINK_ONLY:...>.
    string(REGEX REPLACE "^\\$<LINK_ONLY:([^$<>]+)>$" "\\1" item "${item}")
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    get_target_property(checks ${item} TAVRIN_CHECKS)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT checks)
      list(APPEND found ${item})
    endif()
    get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND queue ${deps})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# tavrin_libraries_first()
# Under AddressSanitizer, every program whose own code is checked as tests are
# links its fully checked libraries whole and before its own objects (see
# TAVRIN_CHECKS above). Called once every target and link exists.
function(tavrin_libraries_first)
  if(NOT TAVRIN_SANITIZE)
    return()
  endif()
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
    foreach(program ${targets})
      get_target_property(type ${program} TYPE)
      get_target_property(checks ${program} TAVRIN_CHECKS)
      if(NOT type STREQUAL "EXECUTABLE" OR NOT checks STREQUAL "tests")
        continue()
      endif()
      tavrin_checked_libraries(libs ${program})
      if(libs)
        list(TRANSFORM libs REPLACE "(.+)" "$<TARGET_FILE:\\1>")
        string(JOIN "," files ${libs})
        # Link options come before the objects on the link line; the archives
        # keep their usual place after the objects too, where they add nothing.
        target_link_options(${program} PRIVATE "LINKER:--whole-archive,${files},--no-whole-archive")
      endif()
    endforeach()
  endwhile()
endfunction()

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
