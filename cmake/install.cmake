# Install rules: the library, its header, the host, the CMake package
# (find_package(Tarvo)), the pkg-config file and the licence, in three
# components that the packages follow:
#   runtime      the shared library (tarvo.dll on Windows)
#   development  header, the .so link or import libraries, CMake package,
#                pkg-config file, the section 3 pages
#   host         the tarvo program and tarvo(1)
# In a parent project (add_subdirectory, FetchContent) TARVO_INSTALL is off
# and only the shared library is installed, beside the parent's programs
# that need it (TARVO_INSTALL_LIBRARY=OFF leaves that out as well).
include(CMakePackageConfigHelpers)
set(TARVO_PACKAGE_runtime libtarvo${PROJECT_VERSION_MAJOR})
set(TARVO_PACKAGE_development libtarvo-dev)
set(TARVO_PACKAGE_host tarvo)
set(TARVO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvo)
set(TARVO_CONTACT "The Tarvo developers <tarvo@tarvo.invalid>")

# Windows binaries are installed stripped, each with its debug information
# beside it in FILE.debug, which the stripped file names in its
# .gnu_debuglink section (gdb finds it there).  The build folder keeps them
# whole.  (The Debian packages do the same through CPack, with the debug
# files in -dbgsym packages.)
function(tarvo_install_split_debug file component)
  install(CODE "
    set(f \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"\${f}\" \"\${f}.debug\"
      COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all \"--add-gnu-debuglink=\${f}.debug\" \"\${f}\"
      COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS \"Stripped: \${f} (debug information in ${file}.debug)\")
  " COMPONENT ${component})
endfunction()

if(NOT TARVO_INSTALL)
  install(TARGETS tarvo
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development EXCLUDE_FROM_ALL)
  return()
endif()

install(TARGETS tarvo EXPORT TarvoTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/tarvo.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(WIN32)
  # The import library for Visual Studio, and the module-definition file
  # with the decorated names that both import libraries are made from, for
  # hosts that make their own (windows_import_library.cmake).
  if(TARVO_MSVC_IMPORT_LIBRARY)
    install(FILES ${TARVO_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  endif()
  install(FILES ${TARVO_IMPORT_DEF} RENAME tarvo.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  tarvo_install_split_debug(${CMAKE_INSTALL_BINDIR}/tarvo.dll runtime)
endif()

install(EXPORT TarvoTargets NAMESPACE Tarvo::
  DESTINATION ${TARVO_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarvoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TarvoConfig.cmake INSTALL_DESTINATION ${TARVO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarvoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TarvoConfig.cmake ${PROJECT_BINARY_DIR}/TarvoConfigVersion.cmake
  DESTINATION ${TARVO_CMAKE_DIR} COMPONENT development)

set(TARVO_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# In the system prefix the file names /usr, as pkg-config expects of its own
# folders; elsewhere the prefix is found from the file's place, so that an
# installed tree can be moved as a whole (or installed with --prefix).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TARVO_PC_PREFIX /usr)
else()
  file(RELATIVE_PATH to_prefix /prefix/${TARVO_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  set(TARVO_PC_PREFIX "\${pcfiledir}/${to_prefix}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvo.pc.in ${PROJECT_BINARY_DIR}/tarvo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarvo.pc DESTINATION ${TARVO_PC_DIR} COMPONENT development)

if(TARGET tarvo_cli)
  install(TARGETS tarvo_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
  if(WIN32)
    tarvo_install_split_debug(${CMAKE_INSTALL_BINDIR}/tarvo.exe host)
  endif()
  # The installed host finds the library beside it ($ORIGIN/../lib) unless
  # the library folder is one the dynamic linker searches anyway.
  if(NOT WIN32)
    set(system_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
    if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST system_dirs)
      set_target_properties(tarvo_cli PROPERTIES INSTALL_RPATH "")
    else()
      file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
      set_target_properties(tarvo_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    endif()
  endif()
endif()

# The licence goes with every package: the Windows archive has it beside
# the documentation; each Debian package has it as its copyright file, in
# the machine-readable format, with the Debian changelog beside it.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
  file(GLOB reference_pages ${PROJECT_SOURCE_DIR}/docs/reference/*.html)
  install(FILES ${reference_pages} ${PROJECT_SOURCE_DIR}/docs/windows.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
  tarvo_debian_copyright(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/debian/copyright)
  tarvo_debian_changelog(${PROJECT_SOURCE_DIR}/packaging/debian/changelog
    ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
  foreach(component runtime development host)
    if(component STREQUAL "host" AND NOT TARGET tarvo_cli)
      continue()
    endif()
    install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TARVO_PACKAGE_${component}}
      COMPONENT ${component})
  endforeach()
endif()
