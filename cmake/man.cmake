# The reference pages: docs/man/NAME.SECTION.scd, turned into roff by scdoc
# and compressed at build time (man/NAME.SECTION.gz in the build folder, as
# Debian installs man pages) and installed into the man folder of their
# section.  tarvo(3) is the library's overview; the page of each export
# (iGetFile(3) and the others) is cut out of it by export_pages.awk, so that
# each text is written once.  Section 1 (the host) goes with the host's
# package and only when the host is built; section 3 (the library) goes
# with the development package.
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
set(man_dir ${PROJECT_BINARY_DIR}/man)
set(library_page ${PROJECT_SOURCE_DIR}/docs/man/tarvo.3.scd)

# man/NAME.SECTION.gz from SOURCE, installed with the page's component.
function(tarvo_man_page source page)
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section "${page}")
  set(output ${man_dir}/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND sh -c "\"$0\" <\"$1\" >\"$2.roff\" && gzip -9n <\"$2.roff\" >\"$2\" && rm \"$2.roff\""
            ${TARVO_SCDOC} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Man page ${page}"
    VERBATIM)
  set(TARVO_MAN_PAGES ${TARVO_MAN_PAGES} ${output} PARENT_SCOPE)
  if(section STREQUAL "1")
    set(component host)
  else()
    set(component development)
  endif()
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

file(GLOB man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.scd)
foreach(source ${man_sources})
  get_filename_component(page ${source} NAME)
  string(REGEX REPLACE "\\.scd$" "" page "${page}")
  if(page MATCHES "\\.1$" AND NOT TARGET tarvo_cli)
    continue()  # the host's pages come with the host
  endif()
  tarvo_man_page(${source} ${page})
endforeach()

# The exports' pages: the names from the page's "; export NAME - ..." lines.
file(STRINGS ${library_page} declarations REGEX "^; export [A-Za-z_0-9]+ ")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${library_page})
set(export_sources "")
foreach(line ${declarations})
  string(REGEX REPLACE "^; export ([A-Za-z_0-9]+) .*$" "\\1" name "${line}")
  list(APPEND export_sources ${man_dir}/exports/${name}.3.scd)
endforeach()
find_program(TARVO_AWK NAMES awk mawk gawk REQUIRED)
add_custom_command(OUTPUT ${export_sources} ${man_dir}/exports/exports
  COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}/exports
  COMMAND ${TARVO_AWK} -v outdir=${man_dir}/exports -f ${CMAKE_CURRENT_LIST_DIR}/export_pages.awk
          ${library_page}
  DEPENDS ${library_page} ${CMAKE_CURRENT_LIST_DIR}/export_pages.awk
  COMMENT "The exports' pages from tarvo(3)"
  VERBATIM)
foreach(source ${export_sources})
  get_filename_component(page ${source} NAME)
  string(REGEX REPLACE "\\.scd$" "" page "${page}")
  tarvo_man_page(${source} ${page})
endforeach()
add_custom_target(tarvo_man ALL DEPENDS ${TARVO_MAN_PAGES})
