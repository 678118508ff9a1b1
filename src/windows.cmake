# The provider on Windows: pxbl.dll. The Qt dialog and picture are the Linux view; the native
# dialog's view (*_win32.cpp) and the resource scripts take their place.
list(FILTER PX_PROVIDER_SOURCES EXCLUDE REGEX "/config/ldapcnf\\.cpp$|/resources/configpicture\\.cpp$|_posix\\.cpp$")

px_add_provider_rooms("${PX_PROVIDER_SOURCES}")
target_link_libraries(pxbl_static PUBLIC comctl32 comdlg32 shell32 advapi32)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(PX_PROVIDER_DEF ${CMAKE_CURRENT_SOURCE_DIR}/provider/pxbl-i686.def)
else()
  set(PX_PROVIDER_DEF ${CMAKE_CURRENT_SOURCE_DIR}/provider/pxbl.def)
endif()
file(GLOB PX_RESOURCE_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/*.rc)
add_library(pxbl MODULE ${CMAKE_CURRENT_SOURCE_DIR}/provider/exports.cpp ${PX_PROVIDER_DEF} ${PX_RESOURCE_SCRIPTS})
set_target_properties(pxbl PROPERTIES PREFIX "" OUTPUT_NAME pxbl
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} LIBRARY_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
# The resource compiler sees the same template description as the sources.
# (The version as a header: quoted definitions do not survive windres's command line.)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/pxbl_version.h "#define PX_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}
#define PX_VERSION_MINOR ${PROJECT_VERSION_MINOR}
#define PX_VERSION_PATCH ${PROJECT_VERSION_PATCH}
#define PX_VERSION_TEXT \"${PROJECT_VERSION}\"
")
target_include_directories(pxbl PRIVATE ${PX_FLOORS_DIR}/provider ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(pxbl PRIVATE -Wl,--whole-archive pxbl_static -Wl,--no-whole-archive pxmapi pxplatform)
