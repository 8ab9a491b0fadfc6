# Checks that the folders of one library keep their order: a file includes
# headers of its own folder and of the folders before it, never of a later
# one, and every folder of the library has its place in the order. Run as a
# test (registered by tests/CMakeLists.txt for each tavrin_folder_order):
#
#   cmake -DLIBRARY_DIR=<library folder> -DFOLDERS=<first,second,...> -P TavrinFolderOrder.cmake
#
# Prints every include that points to a later folder and fails when there is one.

if(NOT LIBRARY_DIR OR NOT FOLDERS)
  message(FATAL_ERROR "usage: cmake -DLIBRARY_DIR=<dir> -DFOLDERS=<a,b,...> -P TavrinFolderOrder.cmake")
endif()
get_filename_component(library ${LIBRARY_DIR} NAME)
string(REPLACE "," ";" folders "${FOLDERS}")

set(problems "")
set(rank 0)
foreach(folder ${folders})
  set(rank_${folder} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

file(GLOB entries LIST_DIRECTORIES true RELATIVE ${LIBRARY_DIR} ${LIBRARY_DIR}/*)
foreach(entry ${entries})
  if(IS_DIRECTORY ${LIBRARY_DIR}/${entry} AND NOT DEFINED rank_${entry})
    string(APPEND problems "  ${library}/${entry}/ has no place in the order\n")
  endif()
endforeach()

set(include_line "^[ \t]*#[ \t]*include[ \t]*\"${library}/")
foreach(folder ${folders})
  file(GLOB_RECURSE files ${LIBRARY_DIR}/${folder}/*.h ${LIBRARY_DIR}/${folder}/*.cpp
       ${LIBRARY_DIR}/${folder}/*.c)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "${include_line}")
    file(RELATIVE_PATH shown ${LIBRARY_DIR}/.. ${file})
    foreach(line ${includes})
      string(REGEX REPLACE "${include_line}([^/\"]*)/.*" "\\1" target "${line}")
      if(NOT DEFINED rank_${target})
        string(APPEND problems "  ${shown}: ${line} (a folder outside the order)\n")
      elseif(rank_${target} GREATER rank_${folder})
        string(APPEND problems "  ${shown}: ${line} (${target}/ comes after ${folder}/)\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  string(REPLACE "," " <- " order "${FOLDERS}")
  message(FATAL_ERROR "${library}/ breaks its folder order (${order}):\n${problems}")
endif()
