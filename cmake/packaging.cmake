# Packages made by CPack from the install components (install.cmake):
#   Linux    cpack -G DEB: libtarvo1 (runtime), libtarvo-dev (development),
#            tarvo (host); configure with -DCMAKE_INSTALL_PREFIX=/usr, as the
#            packages install there and the folders follow the prefix.
#   Windows  cpack -G ZIP: one archive of every component (tarvo.dll, its
#            import library and .def, tarvo.h, tarvo.exe, the reference).
set(CPACK_PACKAGE_NAME tarvo)
set(CPACK_PACKAGE_VENDOR "The Tarvo developers")
set(CPACK_PACKAGE_CONTACT "The Tarvo developers <tarvo@tarvo.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(summary "file transfer, folder enumeration, URL download and compression library")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET tarvo_cli)
  list(APPEND CPACK_COMPONENTS_ALL host)
endif()

if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tarvo: ${summary}")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tarvo-${PROJECT_VERSION}-win32)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  # Run-time dependencies from the binaries themselves (libcurl, libc, ...).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The host's libtarvo.so.1 is found in the build folder (the library's own
  # package is not installed while the packages are made).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
  set(full_version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  foreach(component runtime development host)
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${TARVO_PACKAGE_${component}})
  endforeach()

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # The first line of each description is the package's synopsis (CPack
  # indents the rest for the control file).
  set(about "Tarvo is driven by a host program through 22 plain C exports: connections
in a local mode (the process's file system) or an FTP mode with one set of
folder and file commands, chunked uploads and downloads with progress and
cancel, folder enumeration, a URL download into a local file, and a file
compressor with its container format.")
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${summary}
${about}

This package holds the shared library.")
  # The shlibs file lets other packages' dpkg-shlibdeps find this one, and
  # the ldconfig trigger comes with it.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${TARVO_PACKAGE_runtime} (= ${full_version})")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${summary} (development files)
${about}

This package holds the header tarvo.h, the CMake package
(find_package(Tarvo)), the pkg-config file tarvo.pc and the reference page
tarvo(3): every export, its arguments, results and outcome lines.")

  set(CPACK_DEBIAN_HOST_PACKAGE_SECTION net)
  # dpkg-shlibdeps does not see the library of a package built in the same
  # run: the dependency on it is stated here.
  set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "${TARVO_PACKAGE_runtime} (>= ${full_version})")
  set(CPACK_DEBIAN_HOST_DESCRIPTION "command-line host of the Tarvo library
An interactive shell and one-shot commands over the Tarvo library: local
and FTP folder commands, uploads and downloads, listings, URL downloads,
compression and decompression.")
endif()
include(CPack)
