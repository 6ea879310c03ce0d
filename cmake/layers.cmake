# The library's layers and the includes between its files, checked when CMake
# configures (and again whenever a file under src/ changes).
#
# A file's layer is the folder of src/ it is in.  src/platform/ is four rooms,
# each a layer of its own (platform/files, ...); every folder of src/ that the
# table does not name is a subsystem.  An include "folder/file.h" or
# "platform/room/file.h" targets that folder's layer.  The table lists the
# layers bottom up, each with the layers its files may include: "subsystem"
# stands for every subsystem, "*" for anything.  A forbidden include is a
# fatal error naming the file and the include.
set(TARVO_LAYER_RULES
  "platform/files             : platform/files"
  "platform/internet          : platform/internet platform/files"
  "platform/net               : platform/net platform/internet platform/files"
  "platform/internet_backends : platform/internet_backends platform/internet platform/files"
  "ftp                        : ftp platform/net platform/internet platform/files"
  "core                       : core ftp platform/internet platform/files"
  "subsystem                  : subsystem core platform/internet platform/files"
  "api                        : *")
# The subsystems work on a connection through platform/internet's
# FtpConnection: only core/connection.cpp logs on through ftp/, and only the
# exports' test entry points (api/) reach a backend directly.
#
# Two more faults stop the configuration: a file directly in src/ or in
# src/platform/ (each belongs in a room), and a circle of includes, in which
# a header and its sources count as one (x.h, x.cpp and x_<system>.cpp: a
# source belongs to the header of its folder whose name begins its own, the
# longest such).

# The layer of a path under src/ (relative to it) in out; "" for a path that
# is in no layer (directly in src/ or src/platform/, or a room the table does
# not know).
function(_tarvo_layer_of relative out)
  set(layer "")
  if(relative MATCHES "^platform/([^/]+)/")
    set(layer "platform/${CMAKE_MATCH_1}")
    if(NOT layer IN_LIST _tarvo_layer_names)
      set(layer "")
    endif()
  elseif(relative MATCHES "^platform/")
    # directly in src/platform/: in no room
  elseif(relative MATCHES "^([^/]+)/")
    set(layer "${CMAKE_MATCH_1}")
    if(NOT layer IN_LIST _tarvo_layer_names)
      set(layer "subsystem")
    endif()
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# The unit (a header with its sources) of a path under src/, without the
# extension, in out.
function(_tarvo_unit_of src_dir relative out)
  string(REGEX REPLACE "\\.[^./]*$" "" unit "${relative}")
  if(relative MATCHES "\\.cpp$" AND NOT EXISTS "${src_dir}/${unit}.h")
    set(stem "${unit}")
    while(stem MATCHES "_[^_/]*$")
      string(REGEX REPLACE "_[^_/]*$" "" stem "${stem}")
      if(EXISTS "${src_dir}/${stem}.h")
        set(unit "${stem}")
        break()
      endif()
    endwhile()
  endif()
  set(${out} "${unit}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/include_circles.cmake)

function(tarvo_check_layers src_dir)
  set(_tarvo_layer_names "")
  foreach(rule ${TARVO_LAYER_RULES})
    string(REGEX MATCH "^[^ :]+" name "${rule}")
    string(REGEX REPLACE "^[^:]*:[ ]*" "" allowed "${rule}")
    separate_arguments(allowed UNIX_COMMAND "${allowed}")
    list(APPEND _tarvo_layer_names ${name})
    set(allowed_${name} ${allowed})
  endforeach()

  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${src_dir}/*.h ${src_dir}/*.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  set(errors "")
  set(units "")
  foreach(path ${files})
    file(RELATIVE_PATH relative ${src_dir} ${path})
    _tarvo_layer_of("${relative}" layer)
    if(layer STREQUAL "")
      if(NOT relative MATCHES "/")
        list(APPEND errors "src/${relative}: directly in src/ (a file belongs in the folder of its layer)")
      elseif(relative MATCHES "^platform/[^/]+$")
        list(APPEND errors "src/${relative}: directly in src/platform/ (a file belongs in one of its rooms)")
      else()
        list(APPEND errors "src/${relative}: in a room of src/platform/ that the table of cmake/layers.cmake does not name")
      endif()
      continue()
    endif()
    _tarvo_unit_of(${src_dir} "${relative}" unit)
    list(APPEND units ${unit})
    get_filename_component(folder "${relative}" DIRECTORY)
    file(STRINGS ${path} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" target "${line}")
      # What the include names, from src/ or from the file's own folder.
      set(target_relative "")
      if(EXISTS "${src_dir}/${target}")
        set(target_relative "${target}")
      elseif(EXISTS "${src_dir}/${folder}/${target}")
        set(target_relative "${folder}/${target}")
      elseif(target MATCHES "^([^/]+)/")
        if(IS_DIRECTORY "${src_dir}/${CMAKE_MATCH_1}")
          set(target_relative "${target}")  # not there, but it names a folder of src/ all the same
        endif()
      endif()
      if(target_relative STREQUAL "")
        continue()  # the public header, or nothing of src/
      endif()
      _tarvo_layer_of("${target_relative}" target_layer)
      set(allowed ${allowed_${layer}})
      if(NOT "*" IN_LIST allowed AND (target_layer STREQUAL "" OR NOT target_layer IN_LIST allowed))
        string(STRIP "${line}" line)
        if(target_layer STREQUAL "")
          set(target_layer "no layer")
        endif()
        list(APPEND errors "src/${relative} (${layer}) includes ${target_layer}: ${line}")
      endif()
      if(EXISTS "${src_dir}/${target_relative}")
        _tarvo_unit_of(${src_dir} "${target_relative}" target_unit)
        if(NOT target_unit STREQUAL unit)
          list(APPEND uses_${unit} ${target_unit})
        endif()
      endif()
    endforeach()
  endforeach()
  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "Against the layering of src/ (the table in cmake/layers.cmake):\n  ${text}")
  endif()

  tarvo_include_circle("${units}" uses_ circle)
  if(circle)
    message(FATAL_ERROR "Files of src/ include each other in a circle (a header and its sources "
                        "count as one):\n  ${circle}")
  endif()
endfunction()
