# TARVO_TEST_HOOKS: a library for the test suite.  Its knobs (the FTP and URL
# timeouts, the URL trust store) are settable, and the shared library carries
# entry points beyond the 22 exports (src/api/test_hooks.cpp) that the tests
# find by name.  Off by default and in every shipped build, where the knobs
# are constants and the module exports exactly the 22 names.  The knobs
# belong to the POSIX backends: Windows has none to set.
option(TARVO_TEST_HOOKS "Build the library with the test suite's entry points (never shipped)" OFF)
if(TARVO_TEST_HOOKS)
  if(WIN32)
    message(FATAL_ERROR "TARVO_TEST_HOOKS: the Windows backends have no knobs to set")
  endif()
  target_compile_definitions(tarvo_core PUBLIC TARVO_TEST_HOOKS)
  target_sources(tarvo PRIVATE ${PROJECT_SOURCE_DIR}/src/api/test_hooks.cpp)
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
