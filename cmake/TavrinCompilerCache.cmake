# Compile through ccache when it is installed (TAVRIN_CCACHE=OFF to stop).
# Precompiled headers only hit the cache with the sloppiness set below, so a
# plain "ccache" launcher given on the command line gets it too.
option(TAVRIN_CCACHE "Compile through ccache when it is installed" ON)
if(TAVRIN_CCACHE AND (NOT CMAKE_CXX_COMPILER_LAUNCHER OR CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$"))
  find_program(TAVRIN_CCACHE_PROGRAM ccache)
  find_program(TAVRIN_ENV_PROGRAM env)
  if(TAVRIN_CCACHE_PROGRAM AND TAVRIN_ENV_PROGRAM)
    set(launcher ${TAVRIN_ENV_PROGRAM}
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${TAVRIN_CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  endif()
endif()
