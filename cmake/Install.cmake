# Installing (cmake --install build --prefix P) and the Debian package (cpack -G DEB in build/):
#   P/bin/tolvane-pack                         the packer
#   P/libexec/tolvane/tolvane-runtime          the runtime with its empty payload (private: only
#                                              the packer and the publications made from it run it)
#   P/share/man/man1/tolvane-pack.1.gz         the man page (kept by hand in docs/tolvane-pack.1)
#   P/share/doc/tolvane/README.md, examples/   the README and the demo publication's sources
#   P/share/icons/hicolor/128x128/apps/tolvane.png  the program's icon, for desktop entries

install(TARGETS tolvane-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TOLVANE_BUILD_UI)
  install(TARGETS tolvane-runtime RUNTIME DESTINATION ${TOLVANE_RUNTIME_INSTALL_DIR})
  # Stripping (cmake --install --strip, or the package build) rewrites the ELF file and drops the
  # bytes appended after it, so the empty payload goes back on the installed copy; a copy that
  # still carries it is left alone.
  install(CODE "
    set(_runtime \"${TOLVANE_RUNTIME_INSTALL_DIR}/tolvane-runtime\")
    if(NOT IS_ABSOLUTE \"\${_runtime}\")
      set(_runtime \"\${CMAKE_INSTALL_PREFIX}/\${_runtime}\")
    endif()
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -DFILE=\$ENV{DESTDIR}\${_runtime}
                            -P \"${CMAKE_SOURCE_DIR}/cmake/AppendEmptyPayload.cmake\"
                    RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR \"could not give \$ENV{DESTDIR}\${_runtime} its empty payload\")
    endif()")
  install(FILES Resources/tolvane.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps)
endif()

# Debian installs man pages compressed.
find_program(GZIP gzip REQUIRED)
set(TOLVANE_MANPAGE_GZ ${CMAKE_BINARY_DIR}/generated/tolvane-pack.1.gz)
add_custom_command(
  OUTPUT ${TOLVANE_MANPAGE_GZ}
  COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${GZIP} ${CMAKE_SOURCE_DIR}/docs/tolvane-pack.1 ${TOLVANE_MANPAGE_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/tolvane-pack.1
  COMMENT "Compressing the man page"
  VERBATIM)
add_custom_target(tolvane_manpage ALL DEPENDS ${TOLVANE_MANPAGE_GZ})
install(FILES ${TOLVANE_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pictures the README shows, so that it reads the same installed.
file(GLOB TOLVANE_DOC_PICTURES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.png)
install(FILES ${TOLVANE_DOC_PICTURES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Debian package. Its library dependencies are worked out by dpkg-shlibdeps from the
# binaries; the packages listed here are the ones the runtime loads by name at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack a web site into one executable desktop program")
set(CPACK_PACKAGE_DESCRIPTION
    "tolvane-pack packs a web site (pages, pictures, style sheets, scripts, sounds,\n"
    "downloadable files) into one executable. The program shows the site in its own\n"
    "window through an embedded WebKitGTK browser, serving it from memory.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(TOLVANE_PACKAGE_MAINTAINER "Tolvane maintainers <tolvane@example.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Sound playback builds a GStreamer pipeline of wavparse (good) and audioconvert (base); request
# content types come from the shared MIME database; the print preview loads poppler when it is
# first drawn (no binary names it, so dpkg-shlibdeps cannot find it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, shared-mime-info, libpoppler-glib8")
# Media in pages that readers expect to play (H.264, AAC and friends).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-bad, gstreamer1.0-libav")
# The runtime's libraries are those of the module its launcher carries as data, which
# dpkg-shlibdeps does not look into: cmake/PackageDepends.cmake adds them when cpack runs.
if(TOLVANE_BUILD_UI)
  set(CPACK_TOLVANE_RUNTIME_MODULE ${TOLVANE_MODULE_FILE})
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/PackageDepends.cmake)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
