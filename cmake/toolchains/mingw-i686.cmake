# Cross build of the Windows module with MinGW-w64 (i686).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PX_MINGW_PREFIX i686-w64-mingw32)
set(PX_WINE_NAME wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
