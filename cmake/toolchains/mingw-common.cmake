# What both MinGW-w64 cross builds share; the per-architecture files set
# CMAKE_SYSTEM_PROCESSOR and PX_MINGW_PREFIX first. The -posix compilers carry the C++ threads
# the provider uses; the runtime is linked statically so that pxbl.dll needs no MinGW DLL
# beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${PX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PX_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests built here run under Wine: wine64 for x86_64, the 32-bit loader wine (wine32:i386) for
# i686.
# A build configured before i686 had its own Wine may hold wine64 for it: looked up again.
if(PX_WINE AND NOT PX_WINE MATCHES "/${PX_WINE_NAME}$")
  unset(PX_WINE CACHE)
endif()
find_program(PX_WINE NAMES ${PX_WINE_NAME} PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(PX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PX_WINE})
endif()
