# pxab.exe: the client commands over mapi32.dll and pxbl.dll. The trace listener and the
# developer commands (which drive the provider's internals) stay on Linux.
list(FILTER PX_HOST_SOURCES EXCLUDE REGEX "/cmd_trace\\.cpp$|/messages\\.cpp$")
add_library(pxabclient STATIC ${PX_HOST_SOURCES})
target_include_directories(pxabclient PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pxabclient PUBLIC pxmapi pxplatform user32 Threads::Threads)

add_executable(pxab ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(pxab PRIVATE -Wl,--whole-archive pxabclient -Wl,--no-whole-archive pxmapi pxplatform)
add_dependencies(pxab pxbl)
target_compile_definitions(pxab PRIVATE PX_VERSION="${PROJECT_VERSION}")
