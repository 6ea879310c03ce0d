# Picks the library's sources for the system being built from the lists in
# sources.cmake, and stops the configuration when a source file under src/
# is in none of the lists: a file that was added or moved without running
# scripts/list-sources.sh would otherwise be left out of one build silently.
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)

function(tarvo_check_source_lists root)
  file(GLOB_RECURSE present CONFIGURE_DEPENDS RELATIVE ${root} ${root}/src/*.cpp)
  set(listed ${TARVO_EXPORT_SOURCES} ${TARVO_TEST_HOOK_SOURCES} ${TARVO_SOURCES_COMMON} ${TARVO_SOURCES_POSIX}
             ${TARVO_SOURCES_LINUX} ${TARVO_SOURCES_WINDOWS})
  set(unlisted "")
  foreach(file ${present})
    if(NOT file IN_LIST listed)
      list(APPEND unlisted ${file})
    endif()
  endforeach()
  set(missing "")
  foreach(file ${listed})
    if(NOT EXISTS ${root}/${file})
      list(APPEND missing ${file})
    endif()
  endforeach()
  if(unlisted OR missing)
    list(JOIN unlisted "\n  " unlisted_text)
    list(JOIN missing "\n  " missing_text)
    message(FATAL_ERROR "cmake/sources.cmake is out of date (run scripts/list-sources.sh).\n"
      "Sources built for no system:\n  ${unlisted_text}\n"
      "Listed but not present:\n  ${missing_text}")
  endif()
endfunction()

tarvo_check_source_lists(${PROJECT_SOURCE_DIR})

set(TARVO_SOURCES ${TARVO_SOURCES_COMMON})
if(WIN32)
  list(APPEND TARVO_SOURCES ${TARVO_SOURCES_WINDOWS})
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND TARVO_SOURCES ${TARVO_SOURCES_POSIX} ${TARVO_SOURCES_LINUX})
else()
  message(FATAL_ERROR "Tarvo builds on Linux and on Windows, not on ${CMAKE_SYSTEM_NAME}")
endif()
list(TRANSFORM TARVO_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM TARVO_EXPORT_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE TARVO_EXPORT_SOURCES)
