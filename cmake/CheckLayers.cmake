# The program's floors, checked on every build.
#
# SRC: the source tree. FLOORS: the program's floors from the top down, one
# list entry a floor, its folders joined by commas ("frame;copy,format;...").
# A file may include headers of its own floor and of the floors below it,
# and the state headers of state/ from any floor (the toolkit below them
# too); no program file includes a header of machine/ or host/ (the machine
# is reached through platform/ only).
#
# WALLS: the rules around the program, "folder:forbidden,forbidden|...": a
# file of the folder includes no header of a forbidden one (the machine knows
# nothing of the host, the drives or the archive helper; the drives nothing
# of the host; the platform API nothing of its back ends).
string(REPLACE "|" ";" FLOORS "${FLOORS}")
set(_bad "")
set(_above "")
foreach(floor ${FLOORS})
  string(REPLACE "," ";" _folders "${floor}")
  set(_forbidden machine host ${_above})
  list(JOIN _forbidden "|" _alternatives)
  foreach(folder ${_folders})
    file(GLOB_RECURSE _files ${SRC}/${folder}/*.h ${SRC}/${folder}/*.cpp)
    foreach(f ${_files})
      file(STRINGS ${f} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\./)*(${_alternatives})/")
      foreach(line ${_lines})
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\./)*(machine|host)/")
          list(APPEND _bad "${f}: ${line} (the machine is reached through platform/ only)")
        elseif(NOT line MATCHES "[\"<](\\.\\./)*state/[a-z0-9_]+_state\\.h[\">]")
          list(APPEND _bad "${f}: ${line} (a floor above ${folder}/)")
        endif()
      endforeach()
    endforeach()
  endforeach()
  list(APPEND _above ${_folders})
endforeach()
string(REPLACE "|" ";" WALLS "${WALLS}")
foreach(wall ${WALLS})
  string(REGEX REPLACE ":.*" "" _folder "${wall}")
  string(REGEX REPLACE "^[^:]*:" "" _forbidden "${wall}")
  string(REPLACE "," "|" _alternatives "${_forbidden}")
  file(GLOB_RECURSE _files ${SRC}/${_folder}/*.h ${SRC}/${_folder}/*.cpp)
  foreach(f ${_files})
    file(STRINGS ${f} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\./)*(${_alternatives})/")
    foreach(line ${_lines})
      list(APPEND _bad "${f}: ${line} (${_folder}/ stays outside ${_forbidden})")
    endforeach()
  endforeach()
endforeach()
if(_bad)
  string(REPLACE ";" "\n" _msg "${_bad}")
  message(FATAL_ERROR "An include runs up a floor or through a wall; calls go down, shared state lives in state/*_state.h:\n${_msg}")
endif()
