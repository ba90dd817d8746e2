# The windows, the engine and the sound: everything that needs GTK, WebKitGTK or GStreamer.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0)
# The print preview draws the engine's PDF output; poppler is loaded when a preview first needs it
# (Shared/Ui/Print/PopplerLibrary), so only its headers are used at build time.
pkg_check_modules(POPPLER REQUIRED poppler-glib)
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

file(GLOB_RECURSE TOLVANE_RESOURCE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Resources/*)
set(TOLVANE_RESOURCE_C ${CMAKE_BINARY_DIR}/generated/TolvaneResources.c)
add_custom_command(
  OUTPUT ${TOLVANE_RESOURCE_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --target=${TOLVANE_RESOURCE_C}
          --sourcedir=${CMAKE_SOURCE_DIR}/Resources ${CMAKE_SOURCE_DIR}/Resources/tolvane.gresource.xml
  DEPENDS ${TOLVANE_RESOURCE_FILES}
  COMMENT "Compiling the resource bundle")

# The engine extension that gives the publication's pages window.external (Shared/WebExtension).
# The engine loads it from a file, so the runtime carries it as a resource and writes it to a
# private folder at run time.
pkg_check_modules(WEBKIT_EXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
add_library(tolvane-bridge MODULE Shared/WebExtension/WebProcessBridge.cpp Shared/WebExtension/PageCookies.cpp)
tolvane_layer(tolvane-bridge OWN Shared/WebExtension BELOW Shared/Core Shared/Ui)
target_link_libraries(tolvane-bridge PRIVATE tolvane_shared_core PkgConfig::WEBKIT_EXT)
# The core's symbols stay inside, and the libraries that only other parts of the core use are
# not loaded into every page's process.
target_link_options(tolvane-bridge PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL -Wl,--as-needed -s)
set_target_properties(tolvane-bridge PROPERTIES PREFIX "lib" CXX_VISIBILITY_PRESET hidden
                      VISIBILITY_INLINES_HIDDEN ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/webext)
set(TOLVANE_BRIDGE_XML ${CMAKE_BINARY_DIR}/generated/bridge.gresource.xml)
file(CONFIGURE OUTPUT ${TOLVANE_BRIDGE_XML} CONTENT "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/org/tolvane/bridge\">\n    <file>libtolvane-bridge.so</file>\n  </gresource>\n</gresources>\n" @ONLY)
set(TOLVANE_BRIDGE_C ${CMAKE_BINARY_DIR}/generated/TolvaneBridgeResource.c)
add_custom_command(
  OUTPUT ${TOLVANE_BRIDGE_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --c-name tolvane_bridge --target=${TOLVANE_BRIDGE_C}
          --sourcedir=${CMAKE_BINARY_DIR}/webext ${TOLVANE_BRIDGE_XML}
  DEPENDS tolvane-bridge ${TOLVANE_BRIDGE_XML}
  COMMENT "Packing the page scripting extension into the runtime")

file(GLOB TOLVANE_SHARED_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Shared/Ui/*/*.cpp)
add_library(tolvane_shared_ui STATIC ${TOLVANE_SHARED_UI_SOURCES} ${TOLVANE_RESOURCE_C} ${TOLVANE_BRIDGE_C})
tolvane_layer(tolvane_shared_ui OWN Shared/Ui BELOW Shared/Core)
target_link_libraries(tolvane_shared_ui PUBLIC tolvane_shared_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::GST
                      ${CMAKE_DL_LIBS})
target_include_directories(tolvane_shared_ui SYSTEM PUBLIC ${POPPLER_INCLUDE_DIRS})

file(GLOB TOLVANE_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Runtime/Ui/*.cpp)
add_library(tolvane_ui STATIC ${TOLVANE_UI_SOURCES})
tolvane_layer(tolvane_ui OWN Runtime/Ui BELOW Shared/Core Runtime/Core Shared/Ui)
target_link_libraries(tolvane_ui PUBLIC tolvane_core tolvane_shared_ui)

# The runtime is a module (Runtime/Main.cpp and all above) carried inside a small launcher that
# needs only the C library, so that a missing system library is reported in a window. The
# module's main is renamed; Runtime/ModuleEntry.cpp exports the entry the launcher looks up.
set_target_properties(tolvane_shared_core tolvane_core tolvane_shared_ui tolvane_ui PROPERTIES
                      POSITION_INDEPENDENT_CODE ON)
add_library(tolvane-runtime-module MODULE Runtime/Main.cpp Runtime/ModuleEntry.cpp)
set_source_files_properties(Runtime/Main.cpp PROPERTIES COMPILE_DEFINITIONS main=tolvane_runtime_main)
target_link_libraries(tolvane-runtime-module PRIVATE tolvane_ui)
# -z now: a library lacking a symbol the module uses fails at the launcher's dlopen (its box).
target_link_options(tolvane-runtime-module PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL -Wl,-z,now)
set_target_properties(tolvane-runtime-module PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                      VISIBILITY_INLINES_HIDDEN ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/module)
# Carried without its debug information and symbol table, so that a publication stays lean
# (the unstripped module stays in build/module/ for gdb).
set(TOLVANE_MODULE_FILE ${CMAKE_BINARY_DIR}/generated/tolvane-runtime-module.so)
add_custom_command(
  OUTPUT ${TOLVANE_MODULE_FILE}
  COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:tolvane-runtime-module> ${TOLVANE_MODULE_FILE}
  DEPENDS tolvane-runtime-module
  COMMENT "Stripping the runtime module for the launcher")
configure_file(cmake/RuntimeModule.S.in ${CMAKE_BINARY_DIR}/generated/RuntimeModule.S @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/RuntimeModule.S PROPERTIES
                            OBJECT_DEPENDS ${TOLVANE_MODULE_FILE})
enable_language(ASM)
add_executable(tolvane-runtime Runtime/Launcher.cpp ${CMAKE_BINARY_DIR}/generated/RuntimeModule.S)
target_link_libraries(tolvane-runtime PRIVATE ${CMAKE_DL_LIBS})
# Only the C library: an old or missing C++ library is reported like any other.
target_compile_options(tolvane-runtime PRIVATE -fno-exceptions -fno-rtti)
target_link_options(tolvane-runtime PRIVATE -Wl,--as-needed)
set_target_properties(tolvane-runtime PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# Every publication carries the runtime, so the launcher the build leaves is the lean one too,
# whatever the build type: its debug information goes to tolvane-runtime.debug beside it (gdb
# finds it through the debug link), and the file itself is stripped. Then it gets its empty
# payload: "the runtime without a publication".
find_program(TOLVANE_OBJCOPY NAMES objcopy ${CMAKE_OBJCOPY} REQUIRED)
add_custom_command(TARGET tolvane-runtime POST_BUILD
  COMMAND ${TOLVANE_OBJCOPY} --only-keep-debug tolvane-runtime tolvane-runtime.debug
  COMMAND ${TOLVANE_OBJCOPY} --strip-all --add-gnu-debuglink=tolvane-runtime.debug tolvane-runtime
  COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:tolvane-runtime> -P ${CMAKE_SOURCE_DIR}/cmake/AppendEmptyPayload.cmake
  WORKING_DIRECTORY $<TARGET_FILE_DIR:tolvane-runtime>
  VERBATIM)
