# The version lives in project() and, for C hosts, in include/tarvo.h as
# TARVO_VERSION_MAJOR/MINOR/PATCH and TARVO_VERSION_STRING.  The header is an
# ordinary source (hosts and tests include it from the tree), so it is not
# generated: the configuration stops when the two disagree.
function(tarvo_check_header_version header)
  file(STRINGS ${header} lines REGEX "^#define TARVO_VERSION_")
  foreach(part MAJOR MINOR PATCH)
    set(value "")
    foreach(line ${lines})
      if(line MATCHES "^#define TARVO_VERSION_${part}[ \t]+([0-9]+)")
        set(value ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(NOT value STREQUAL "${PROJECT_VERSION_${part}}")
      message(FATAL_ERROR "${header}: TARVO_VERSION_${part} is '${value}', "
        "the project's version is ${PROJECT_VERSION}")
    endif()
  endforeach()
  set(string "")
  foreach(line ${lines})
    if(line MATCHES "^#define TARVO_VERSION_STRING[ \t]+\"([^\"]*)\"")
      set(string ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT string STREQUAL "${PROJECT_VERSION}")
    message(FATAL_ERROR "${header}: TARVO_VERSION_STRING is \"${string}\", "
      "the project's version is ${PROJECT_VERSION}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
endfunction()
