# The reference pages: docs/man/NAME.SECTION.scd, turned into roff by scdoc
# and compressed at build time (man/NAME.SECTION.gz in the build folder, as
# Debian installs man pages) and installed into the man folder of their
# section.  Section 1 (the host) goes with the host's
# package, section 3 (the library) with the development package.
set(TARVO_MAN_PAGES "")
if(WIN32)
  return()  # Windows readers get the HTML pages under docs/ instead.
endif()
find_program(TARVO_SCDOC scdoc)
if(NOT TARVO_SCDOC)
  message(WARNING "scdoc not found: the man pages are neither built nor installed "
    "(Debian package scdoc, scripts/deps/docs.txt)")
  return()
endif()
file(GLOB man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.scd)
foreach(source ${man_sources})
  get_filename_component(page ${source} NAME)
  string(REGEX REPLACE "\\.scd$" "" page "${page}")
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section "${page}")
  set(output ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "\"$0\" <\"$1\" >\"$2.roff\" && gzip -9n <\"$2.roff\" >\"$2\" && rm \"$2.roff\""
            ${TARVO_SCDOC} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Man page ${page}"
    VERBATIM)
  list(APPEND TARVO_MAN_PAGES ${output})
  if(section STREQUAL "1")
    set(component host)
  else()
    set(component development)
  endif()
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(tarvo_man ALL DEPENDS ${TARVO_MAN_PAGES})
