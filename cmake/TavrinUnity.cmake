# Unity builds: groups of source files compiled as one unit each.
#
# Compiling is mostly the headers every file of a target shares (the standard
# library, GoogleTest, Qt) and the templates and inline functions they bring,
# which each file otherwise instantiates, instruments and compiles again. A
# group of files compiled as one unit does that work once.
#
# The groups are listed by hand (cmake/TavrinUnityGroups.cmake, in GROUP mode),
# not formed by CMake in batches: files of one group share one translation
# unit, so the names they keep at file scope (helpers in anonymous namespaces,
# static functions, file-scope constants, macros) must not meet. A listed group
# is known to compile; a file listed in no group (every new file, until
# someone adds it) is compiled on its own, so adding a file never breaks a
# group. To put a file in a group, or when a change to a grouped file does not
# compile in its group ("redefinition of", "ambiguous"), give the helper a
# name unique within the folder (or move a helper several files share into
# the folder's support header); a file that cannot share is left out.
#
# TAVRIN_UNITY=OFF compiles every file on its own (for IDEs and for checking
# that each file includes what it uses).
option(TAVRIN_UNITY "Compile the listed groups of source files as one unit each" ON)

# tavrin_unity_groups(<target> <folder> GROUP <file>... [GROUP <file>...]...)
# <folder> is relative to the source root; files are relative to <folder>.
# Files that are not (or no longer) sources of the target are ignored.
function(tavrin_unity_groups target folder)
  if(NOT TAVRIN_UNITY OR NOT TARGET ${target})
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # Test fixtures in anonymous namespaces are bases of the tests' classes;
  # GCC warns about that only outside the main file, which a unity build is.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  set(group 0)
  foreach(arg ${ARGN})
    if(arg STREQUAL "GROUP")
      math(EXPR group "${group} + 1")
      continue()
    endif()
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${folder}/${arg} TARGET_DIRECTORY ${target}
                                PROPERTIES UNITY_GROUP ${target}_${group})
  endforeach()
endfunction()
