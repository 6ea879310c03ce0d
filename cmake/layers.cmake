# The include rules between the folders of src/:
#   platform/  includes nothing of the library but platform/;
#   ftp/       (the FTP client) includes ftp/ and platform/;
#   core/      includes core/, ftp/ and platform/;
#   a subsystem (every other folder but api/) includes core/, platform/ and
#              other subsystems, never ftp/ (the connection it works on is
#              the platform's interface) nor api/.
# Every source and header is read at configure time (and again whenever one
# of them changes); a forbidden include is a fatal error naming the file.
function(tarvo_check_layers src_dir)
  file(GLOB layer_files CONFIGURE_DEPENDS ${src_dir}/*/*.h ${src_dir}/*/*.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${layer_files})
  set(errors "")
  foreach(path ${layer_files})
    file(RELATIVE_PATH relative ${src_dir} ${path})
    string(REGEX REPLACE "/.*$" "" layer "${relative}")
    if(layer STREQUAL "api")
      continue()
    endif()
    file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"/]+)/.*$" "\\1" target "${line}")
      set(allowed TRUE)
      if(layer STREQUAL "platform")
        if(NOT target STREQUAL "platform")
          set(allowed FALSE)
        endif()
      elseif(layer STREQUAL "ftp")
        if(NOT target MATCHES "^(ftp|platform)$")
          set(allowed FALSE)
        endif()
      elseif(layer STREQUAL "core")
        if(NOT target MATCHES "^(core|ftp|platform)$")
          set(allowed FALSE)
        endif()
      elseif(target MATCHES "^(api|ftp)$")
        set(allowed FALSE)
      endif()
      if(NOT allowed)
        string(STRIP "${line}" line)
        list(APPEND errors "src/${relative} (${layer}/): ${line}")
      endif()
    endforeach()
  endforeach()
  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "Includes against the layering (api -> subsystems -> core -> ftp -> platform):\n  ${text}")
  endif()
endfunction()
