# Packages made by CPack from the install components (install.cmake):
#   Linux    cpack -G DEB: libtarvo1 (runtime), libtarvo-dev (development),
#            tarvo (host), and the -dbgsym packages of libtarvo1 and tarvo
#            with the debug information that is stripped from their
#            binaries; configure with -DCMAKE_INSTALL_PREFIX=/usr, as the
#            packages install there and the folders follow the prefix.  The
#            Debian files (changelog, copyright, symbols, triggers) are in
#            packaging/debian.
#   Windows  cpack -G ZIP: one archive of every component (tarvo.dll and its
#            import libraries, tarvo.h, tarvo.exe, the reference; README.md
#            lists it).
set(CPACK_PACKAGE_NAME tarvo)
set(CPACK_PACKAGE_VENDOR "The Tarvo developers")
set(CPACK_PACKAGE_CONTACT "${TARVO_CONTACT}")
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
  # The release comes from the newest entry of the Debian changelog, whose
  # upstream part must be the project's version (install.cmake reads it).
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${TARVO_DEBIAN_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_SOURCE tarvo)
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

  # The binaries go into the packages stripped; their debug information
  # goes into NAME-dbgsym (.ddeb, installed with dpkg -i like any package),
  # found by the build ID as /usr/lib/debug/.build-id/xx/yyyy.debug.
  set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
  set(CPACK_DEBIAN_HOST_DEBUGINFO_PACKAGE ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  # The first line of each description is the package's synopsis (CPack
  # indents the rest for the control file).
  set(about "Tarvo is driven by a host program through 29 plain C exports: connections
in a local mode (the process's file system) or an FTP mode with one set of
folder and file commands, chunked uploads and downloads with progress and
cancel, folder enumeration, a URL download into a local file, and a file
compressor with its container format.")
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${summary}
${about}

This package holds the shared library.")
  # The shlibs and symbols files let other packages' dpkg-shlibdeps find
  # this one (the symbols file lists every export at its version node and
  # the release it came with).  dpkg runs ldconfig through the trigger;
  # CPack also writes maintainer scripts that call it, which
  # deb_post_build.cmake takes out of the finished package again.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(debian_control ${PROJECT_BINARY_DIR}/debian-control)
  file(MAKE_DIRECTORY ${debian_control})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${TARVO_PACKAGE_runtime}.symbols
    ${debian_control}/symbols COPYONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${TARVO_PACKAGE_runtime}.triggers
    ${debian_control}/triggers COPYONLY)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${debian_control}/symbols ${debian_control}/triggers)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_post_build.cmake)
  set(CPACK_TARVO_TRIGGER_PACKAGE ${TARVO_PACKAGE_runtime})

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${TARVO_PACKAGE_runtime} (= ${full_version})")
  # A synopsis stays under 80 characters.
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Tarvo library: header, CMake package and reference pages
${about}

This package holds the header tarvo.h, the CMake package
(find_package(Tarvo)), the pkg-config file tarvo.pc and the reference
pages: tarvo(3), the overview, and a page for every export (man 3
iGetFile), its arguments, results and outcome lines.")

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
