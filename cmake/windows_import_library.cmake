# The Windows import library of tarvo.dll.
#
# The linker's import library names the plain exports (_iConnect), but a
# caller of a __stdcall function refers to _iConnect@20: the import library
# is made again from the decorated names of the module-definition file, with
# the decoration killed in the names that it imports, so programs link
# tarvo.dll the ordinary way (-ltarvo, or the Tarvo::tarvo target).
function(tarvo_windows_import_library target def_file)
  file(STRINGS ${def_file} def_lines REGEX "=")
  set(import_def "LIBRARY ${target}.dll" "EXPORTS")
  foreach(line ${def_lines})
    string(REGEX REPLACE "^[ \t]*[A-Za-z_0-9]+=([A-Za-z_0-9@]+).*$" "    \\1" decorated "${line}")
    list(APPEND import_def "${decorated}")
  endforeach()
  list(JOIN import_def "\n" import_def)
  set(import_def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}-import.def)
  file(WRITE ${import_def_file} "${import_def}\n")
  find_program(TARVO_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool i686-w64-mingw32-dlltool dlltool
               REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${TARVO_DLLTOOL} -m i386 --kill-at -d ${import_def_file}
            -D $<TARGET_FILE_NAME:${target}> -l $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()
