# The version lives in project() and, for C hosts, in include/tarvo.h as
# TARVO_VERSION_MAJOR/MINOR/PATCH and TARVO_VERSION_STRING.  The header is an
# ordinary source (hosts and tests include it from the tree), so it is not
# generated: the configuration stops when the two disagree.
function(tarvo_check_header_version header)
  file(READ ${header} text)
  foreach(part MAJOR MINOR PATCH STRING)
    if(part STREQUAL "STRING")
      set(want "\"${PROJECT_VERSION}\"")
    else()
      set(want "${PROJECT_VERSION_${part}}")
    endif()
    set(CMAKE_MATCH_1 "")
    string(REGEX MATCH "#define TARVO_VERSION_${part}[ \t]+([^\n]*)" line "${text}")
    string(STRIP "${CMAKE_MATCH_1}" got)
    if(NOT got STREQUAL want)
      message(FATAL_ERROR "${header}: TARVO_VERSION_${part} is '${got}', "
        "the project's version is ${PROJECT_VERSION}")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
endfunction()
