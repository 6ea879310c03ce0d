# TARVO_TEST_HOOKS: a library for the test suite.  Its knobs (the FTP and URL
# timeouts, the URL trust store) are settable, and the shared library carries
# entry points beyond the exports (src/api/test_hooks.cpp) that the tests
# find by name.  Off by default and in every shipped build, where the knobs
# are constants and the module exports exactly the library's 29 names.  The URL knobs
# belong to the libcurl backend: a Windows build has the FTP timeouts only.
option(TARVO_TEST_HOOKS "Build the library with the test suite's entry points (never shipped)" OFF)
if(TARVO_TEST_HOOKS)
  target_compile_definitions(tarvo_core PUBLIC TARVO_TEST_HOOKS)
  target_sources(tarvo PRIVATE ${PROJECT_SOURCE_DIR}/src/api/test_hooks.cpp)
  if(WIN32)
    # The shipped module-definition file with the test entry point added,
    # in its place on the link line and for the import library.
    file(READ ${PROJECT_SOURCE_DIR}/src/api/tarvo.def TARVO_DEF)
    file(WRITE ${CMAKE_BINARY_DIR}/tarvo-test.def
         "${TARVO_DEF}    tarvoTestSetFtpTimeouts=tarvoTestSetFtpTimeouts@12\n")
    get_target_property(TARVO_DLL_SOURCES tarvo SOURCES)
    list(TRANSFORM TARVO_DLL_SOURCES REPLACE "^.*src/api/tarvo\\.def$" "${CMAKE_BINARY_DIR}/tarvo-test.def")
    set_target_properties(tarvo PROPERTIES SOURCES "${TARVO_DLL_SOURCES}"
      LINK_DEPENDS ${CMAKE_BINARY_DIR}/tarvo-test.def)
    # The import library keeps the exports' names: the tests find the entry point
    # by name, as they find the exports.
  else()
    # The shipped version script with the test entry points added.
    file(READ ${PROJECT_SOURCE_DIR}/src/api/tarvo.map TARVO_MAP)
    string(REPLACE "local:" "tarvoTestSetFtpTimeouts; tarvoTestSetUrlTimeouts; tarvoTestSetUrlTrustFile;\n  local:"
           TARVO_MAP "${TARVO_MAP}")
    file(WRITE ${CMAKE_BINARY_DIR}/tarvo-test.map "${TARVO_MAP}")
    # It takes the place of the shipped one on the link line.
    get_target_property(TARVO_LINK_OPTIONS tarvo LINK_OPTIONS)
    list(TRANSFORM TARVO_LINK_OPTIONS REPLACE "^-Wl,--version-script=.*$"
         "-Wl,--version-script=${CMAKE_BINARY_DIR}/tarvo-test.map")
    set_target_properties(tarvo PROPERTIES LINK_OPTIONS "${TARVO_LINK_OPTIONS}")
  endif()
endif()
