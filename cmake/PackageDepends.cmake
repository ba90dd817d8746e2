# Read by cpack: adds the libraries of the runtime module (carried inside the launcher, where
# dpkg-shlibdeps does not look) to the Debian package's Depends, as dpkg-shlibdeps computes them.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_TOLVANE_RUNTIME_MODULE)
  set(_dir "${CPACK_PACKAGE_DIRECTORY}/module-shlibdeps")
  file(MAKE_DIRECTORY "${_dir}/debian")
  # dpkg-shlibdeps reads the package's name from a control file.
  file(WRITE "${_dir}/debian/control" "Source: tolvane\n\nPackage: tolvane\nArchitecture: any\n")
  execute_process(COMMAND dpkg-shlibdeps -O "${CPACK_TOLVANE_RUNTIME_MODULE}"
                  WORKING_DIRECTORY "${_dir}" OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR NOT _out MATCHES "^shlibs:Depends=")
    message(FATAL_ERROR "dpkg-shlibdeps failed on the runtime module: ${_err}")
  endif()
  string(REGEX REPLACE "^shlibs:Depends=([^\n]*).*" "\\1" _depends "${_out}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${_depends}")
  file(REMOVE_RECURSE "${_dir}")
endif()
