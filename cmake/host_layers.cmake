# The include rules between the rooms of the command-line host (cli/).
#
# Each row of the table is a room and what its files may include: rooms of
# the host, and two things from outside it ("include": the library's public
# header, include/tarvo.h; "platform": the library's staged files, which the
# host builds in again).  "." is cli/ itself: the entry point and the shell,
# which sit on top.  Every include inside cli/ names its room
# ("terminal/progress.h"), with cli/ as the root; an include of a room that
# is not in a file's row (one up a layer, or sideways), of something that is
# no room at all, and a file in a folder that is no room, stop the
# configuration with the file and the include named.  So do include circles
# between files, a header and its sources counting as one file.
#
# Layers, top down:
#   .            main.cpp, the shell
#   commands/    the commands and their table
#   batch/       lists of transfers on -P workers, remote tree walks
#   connection/  what every command uses on the connection
#   terminal/    system/  (side by side: neither includes the other)
set(TARVO_HOST_LAYERS
    # room      may include
    ".          . commands batch connection terminal system include"
    "commands   commands batch connection terminal system include"
    "batch      batch connection terminal system include"
    "connection connection terminal system include"
    "terminal   terminal"
    "system     system platform")

include(${CMAKE_CURRENT_LIST_DIR}/include_circles.cmake)

function(tarvo_check_host_layers cli_dir)
  set(rooms "")
  foreach(row ${TARVO_HOST_LAYERS})
    string(REGEX MATCHALL "[^ ]+" words "${row}")
    list(POP_FRONT words room)
    list(APPEND rooms ${room})
    set(allowed_${room} ${words})
  endforeach()

  file(GLOB_RECURSE host_files CONFIGURE_DEPENDS ${cli_dir}/*.h ${cli_dir}/*.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${host_files})
  set(errors "")
  set(units "")
  foreach(path ${host_files})
    file(RELATIVE_PATH relative ${cli_dir} ${path})
    if(relative MATCHES "/")
      string(REGEX REPLACE "/.*$" "" room "${relative}")
    else()
      set(room ".")
    endif()
    if(NOT room IN_LIST rooms)
      list(APPEND errors "cli/${relative}: the folder ${room}/ is no room of the host's table")
      continue()
    endif()
    # A header and its sources are one unit ("terminal/lineedit.h",
    # "terminal/lineedit_posix.cpp": terminal/lineedit).
    string(REGEX REPLACE "(_posix|_win)?\\.(h|cpp)$" "" unit "${relative}")
    list(APPEND units ${unit})
    file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" name "${line}")
      string(STRIP "${line}" line)
      if(name MATCHES "/")
        string(REGEX REPLACE "/.*$" "" target "${name}")
      elseif(EXISTS ${cli_dir}/${name})
        set(target ".")
      elseif(EXISTS ${PROJECT_SOURCE_DIR}/include/${name})
        set(target "include")
      else()
        list(APPEND errors "cli/${relative}: ${line} names no room (write \"room/${name}\")")
        continue()
      endif()
      if(NOT target IN_LIST rooms AND NOT target MATCHES "^(include|platform)$")
        list(APPEND errors "cli/${relative}: ${line}: ${target}/ is no room of the host")
      elseif(NOT target IN_LIST allowed_${room})
        list(JOIN allowed_${room} " " may)
        list(APPEND errors "cli/${relative}: ${line}: ${room} may include only ${may}")
      elseif(target IN_LIST rooms)
        string(REGEX REPLACE "(_posix|_win)?\\.(h|cpp)$" "" included "${name}")
        if(NOT included STREQUAL unit)
          list(APPEND deps_${unit} ${included})
        endif()
      endif()
    endforeach()
  endforeach()

  tarvo_include_circle("${units}" deps_ circle)
  if(circle)
    list(APPEND errors "an include circle (a header and its sources as one): ${circle}")
  endif()

  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR
      "Includes against the host's layering (. -> commands -> batch -> connection -> "
      "terminal, system; cmake/host_layers.cmake):\n  ${text}")
  endif()
endfunction()
