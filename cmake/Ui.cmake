# The windows, the engine and the sound: everything that needs GTK, WebKitGTK or GStreamer.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
# The print preview draws the engine's PDF output.
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler-glib)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

file(GLOB_RECURSE TOLVANE_RESOURCE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Resources/*)
set(TOLVANE_RESOURCE_C ${CMAKE_BINARY_DIR}/generated/TolvaneResources.c)
add_custom_command(
  OUTPUT ${TOLVANE_RESOURCE_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --target=${TOLVANE_RESOURCE_C}
          --sourcedir=${CMAKE_SOURCE_DIR}/Resources ${CMAKE_SOURCE_DIR}/Resources/tolvane.gresource.xml
  DEPENDS ${TOLVANE_RESOURCE_FILES}
  COMMENT "Compiling the resource bundle")

file(GLOB TOLVANE_UI_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/Shared/Ui/*.cpp ${CMAKE_SOURCE_DIR}/Runtime/Ui/*.cpp)
add_library(tolvane_ui STATIC ${TOLVANE_UI_SOURCES} ${TOLVANE_RESOURCE_C})
target_link_libraries(tolvane_ui PUBLIC tolvane_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::GST PkgConfig::POPPLER)

add_executable(tolvane-runtime Runtime/Main.cpp)
target_link_libraries(tolvane-runtime PRIVATE tolvane_ui)
set_target_properties(tolvane-runtime PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The runtime as built carries an empty payload: "the runtime without a publication".
add_custom_command(TARGET tolvane-runtime POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:tolvane-runtime> -P ${CMAKE_SOURCE_DIR}/cmake/AppendEmptyPayload.cmake
  VERBATIM)
