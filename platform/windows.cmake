# The platform on Windows: the system serves windows.h, winldap.h (wldap32), Winsock and the
# registry, so platform/win and platform/ldap (the Linux stand-ins) are not built.

# pxport: our own helpers (Win32 implementation), linked statically into each DLL. Part of
# them (the catalogue reader, the code page conversion) lives in files of their own.
file(GLOB PX_PORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/port/*.cpp)
list(FILTER PX_PORT_SOURCES EXCLUDE REGEX "/port/posix\\.cpp$")
add_library(pxport STATIC ${PX_PORT_SOURCES})
target_include_directories(pxport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/port)
target_link_libraries(pxport PUBLIC ws2_32)

# pxmapi: MAPI, built as mapi32.dll with MAPI's export names, so that a module linked against
# it imports from "mapi32.dll" as it would on a user's machine.
file(GLOB PX_MAPI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/mapi/*.cpp)
list(FILTER PX_MAPI_SOURCES EXCLUDE REGEX "_posix\\.cpp$")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(PX_MAPI_DEF ${CMAKE_CURRENT_SOURCE_DIR}/mapi/mapi32-i686.def)
else()
  set(PX_MAPI_DEF ${CMAKE_CURRENT_SOURCE_DIR}/mapi/mapi32.def)
endif()
add_library(pxmapi_objects OBJECT ${PX_MAPI_SOURCES})
target_include_directories(pxmapi_objects PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/mapi)
target_link_libraries(pxmapi_objects PUBLIC pxport)
add_library(pxmapi SHARED $<TARGET_OBJECTS:pxmapi_objects> ${PX_MAPI_DEF})
set_target_properties(pxmapi PROPERTIES OUTPUT_NAME mapi32 PREFIX "" IMPORT_PREFIX "lib")
target_include_directories(pxmapi PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/mapi)
target_link_libraries(pxmapi PUBLIC pxport PRIVATE Threads::Threads)
# The service catalogue beside mapi32.dll names the provider module beside it.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/mapi/services.conf.in PX_SERVICES)
string(REPLACE "../libpxbl.so" "../pxbl.dll" PX_SERVICES "${PX_SERVICES}")
file(WRITE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/pxab/services.conf "${PX_SERVICES}")

# The unit tests link MAPI statically: they reach its helpers for tests, which mapi32.dll
# does not export.
add_library(pxmapi_static STATIC $<TARGET_OBJECTS:pxmapi_objects>)
target_include_directories(pxmapi_static PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/mapi)
target_link_libraries(pxmapi_static PUBLIC pxport Threads::Threads)

# What the provider and the client link for the "platform": only our helpers.
add_library(pxplatform INTERFACE)
target_link_libraries(pxplatform INTERFACE pxport wldap32 ws2_32)
