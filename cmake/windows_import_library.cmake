# The Windows import libraries of tarvo.dll.
#
# The DLL exports plain names (iConnect), but a caller of a __stdcall
# function refers to the decorated name (_iConnect@20).  Both import
# libraries are made from a module-definition file with the decorated names
# (TARGET-import.def, installed as lib/tarvo.def), with the decoration taken
# off the names that they import, so programs link tarvo.dll the ordinary way:
#   libtarvo.dll.a  GNU format, for mingw-w64 (-ltarvo, or Tarvo::tarvo);
#                   binutils' dlltool, which makes the linker's own one again.
#   tarvo.lib       the short import format of Visual Studio's linkers
#                   (llvm-dlltool, Debian package llvm); it holds no code, so
#                   a 32-bit program links it with /SAFESEH, which the
#                   thunks of libtarvo.dll.a do not declare.
# Both are made in the build folder with relative names, so that no path of
# the build is written into them.
function(tarvo_windows_import_library target def_file)
  file(STRINGS ${def_file} def_lines REGEX "=")
  set(import_def "LIBRARY ${target}.dll" "EXPORTS")
  foreach(line ${def_lines})
    string(REGEX REPLACE "^[ \t]*[A-Za-z_0-9]+=([A-Za-z_0-9@]+).*$" "    \\1" decorated "${line}")
    list(APPEND import_def "${decorated}")
  endforeach()
  list(JOIN import_def "\n" import_def)
  set(import_def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}-import.def)
  file(WRITE ${import_def_file}.new "${import_def}\n")
  file(COPY_FILE ${import_def_file}.new ${import_def_file} ONLY_IF_DIFFERENT)
  file(REMOVE ${import_def_file}.new)
  set(TARVO_IMPORT_DEF ${import_def_file} PARENT_SCOPE)

  find_program(TARVO_DLLTOOL NAMES ${CMAKE_C_COMPILER_TARGET}-dlltool i686-w64-mingw32-dlltool dlltool
               REQUIRED)
  # Both go where the linker of the DLL put its own import library.
  set(commands COMMAND ${TARVO_DLLTOOL} -m i386 --kill-at -d ${import_def_file}
                       -D $<TARGET_FILE_NAME:${target}> -l $<TARGET_LINKER_FILE_NAME:${target}>)
  find_program(TARVO_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  if(TARVO_LLVM_DLLTOOL)
    list(APPEND commands COMMAND ${TARVO_LLVM_DLLTOOL} -m i386 -k -d ${import_def_file}
                                 -D $<TARGET_FILE_NAME:${target}> -l ${target}.lib)
    set(TARVO_MSVC_IMPORT_LIBRARY $<TARGET_LINKER_FILE_DIR:${target}>/${target}.lib PARENT_SCOPE)
  else()
    message(WARNING "llvm-dlltool not found: no tarvo.lib for Visual Studio "
      "(Debian package llvm, scripts/deps/windows.txt)")
    set(TARVO_MSVC_IMPORT_LIBRARY "" PARENT_SCOPE)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD ${commands}
    WORKING_DIRECTORY $<TARGET_LINKER_FILE_DIR:${target}>
    VERBATIM)
endfunction()
