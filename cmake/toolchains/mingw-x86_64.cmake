# Cross build of the Windows module with MinGW-w64 (x86_64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PX_MINGW_PREFIX x86_64-w64-mingw32)
set(PX_WINE_NAME wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
