# The Debian documents of every package: the copyright file and the
# changelog, both made from files of the tree so that nothing is kept twice.

# The copyright file in the machine-readable format, from LICENSE: its
# copyright line and the licence text after it (an MIT licence is named
# Expat there).
function(tarvo_debian_copyright licence output)
  file(READ ${licence} text)
  if(NOT text MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "${licence}: no 'Copyright (c) YEAR HOLDER' line before the licence text")
  endif()
  set(holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" body)
  # Continuation lines begin with a space; an empty line is a lone dot.
  string(REPLACE "\n" "\n " body " ${body}")
  string(REGEX REPLACE "\n \n" "\n .\n" body "${body}")
  string(REGEX REPLACE "\n \n" "\n .\n" body "${body}")
  file(WRITE ${output}.new
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tarvo
Upstream-Contact: ${TARVO_CONTACT}

Files: *
Copyright: ${holder}
License: Expat

License: Expat
${body}
")
  file(COPY_FILE ${output}.new ${output} ONLY_IF_DIFFERENT)
  file(REMOVE ${output}.new)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${licence})
endfunction()

# The changelog, compressed as Debian keeps it (gzip -9n: no name or time in
# the header), at build time.  Its newest entry names the package version:
# the upstream part must be the project's version, and the Debian release
# after the dash is TARVO_DEBIAN_RELEASE for the packages.
function(tarvo_debian_changelog changelog output)
  file(STRINGS ${changelog} first LIMIT_COUNT 1)
  if(NOT first MATCHES "^tarvo \\(([^)-]+)-([^)]+)\\) ")
    message(FATAL_ERROR "${changelog}: the first line is not 'tarvo (VERSION-RELEASE) ...'")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${changelog}: the newest entry is for ${CMAKE_MATCH_1}, "
      "the project's version is ${PROJECT_VERSION}")
  endif()
  set(TARVO_DEBIAN_RELEASE ${CMAKE_MATCH_2} PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${changelog} ${output}
    DEPENDS ${changelog}
    COMMENT "Debian changelog"
    VERBATIM)
  add_custom_target(tarvo_debian_changelog ALL DEPENDS ${output})
endfunction()
