# The one circle check of both layer rules (cmake/layers.cmake for src/,
# cmake/host_layers.cmake for cli/).  units is the list of units (a header
# with its sources); the units a unit includes are in the caller's variable
# <prefix><unit>.  Sets out to a circle, as "a -> b -> a", or to "" when
# there is none.
#
# Take away, again and again, every unit that includes no unit still left.
# Whatever remains when none can go lies on a circle or leads into one, and
# following its includes among the rest comes round to a unit already
# passed: that is the circle.
function(tarvo_include_circle units prefix out)
  set(left ${units})
  list(REMOVE_DUPLICATES left)
  while(left)
    set(kept "")
    foreach(unit ${left})
      foreach(used ${${prefix}${unit}})
        if(used IN_LIST left)
          list(APPEND kept ${unit})
          break()
        endif()
      endforeach()
    endforeach()
    if(kept STREQUAL left)
      break()
    endif()
    set(left ${kept})
  endwhile()
  set(text "")
  if(left)
    list(GET left 0 unit)
    set(path "")
    while(NOT unit IN_LIST path)
      list(APPEND path ${unit})
      foreach(used ${${prefix}${unit}})
        if(used IN_LIST left)
          set(unit ${used})
          break()
        endif()
      endforeach()
    endwhile()
    list(FIND path ${unit} start)
    list(SUBLIST path ${start} -1 circle)
    list(APPEND circle ${unit})
    list(JOIN circle " -> " text)
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
