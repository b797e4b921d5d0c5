# Refuses the includes that would get around the layering of the libraries.
#   cmake -DROOT=<source root> -DFLOORS=<floor,floor,...> [-DSTAMP=<file>] -P include_probe.cmake
# FLOORS names the library folders floor by floor from the ground up, the
# folders of one floor separated by spaces ("framework,tables,meteo snow,...").
# The include roots of each library let it see only the folders it stands on,
# but a quoted include is looked for in the including file's own folder
# first, and a path through ".." leaves the include roots. So every include
# of a library folder names its folder ("folder/file.h") and none walks up or
# starts at the root of the file system. An include runs down the floors or
# stays on its own, never up: the sub-model base knows no sub-model and no
# driver, whatever a library links. On success the stamp file is written.
if(NOT DEFINED ROOT OR NOT DEFINED FLOORS)
  message(FATAL_ERROR "usage: cmake -DROOT=<dir> -DFLOORS=<a,b c,...> [-DSTAMP=<file>] -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()
string(REPLACE "," ";" floors "${FLOORS}")
set(folders "")
set(level 0)
foreach(floor IN LISTS floors)
  string(REPLACE " " ";" floor_folders "${floor}")
  foreach(folder IN LISTS floor_folders)
    set(floor_of_${folder} ${level})
    list(APPEND folders ${folder})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()
list(JOIN folders "|" folder_alternatives)

set(offences "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.cc)
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include")
    file(RELATIVE_PATH shown ${ROOT} ${source})
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"]")
        continue()
      endif()
      set(form "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      if(name MATCHES "(^|/)\\.\\.(/|$)" OR name MATCHES "^/")
        list(APPEND offences "${shown}: ${name}: an include does not walk up nor start at /")
      elseif(form STREQUAL "\"" AND NOT name MATCHES "^(${folder_alternatives})/[^/]+$")
        list(APPEND offences
             "${shown}: ${name}: a project include names its folder, \"folder/file.h\"")
      elseif(name MATCHES "^(${folder_alternatives})/")
        set(target "${CMAKE_MATCH_1}")
        if(floor_of_${target} GREATER floor_of_${folder})
          list(APPEND offences
               "${shown}: ${name}: ${target}/ stands above ${folder}/; includes run down")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "includes against the layering:\n  ${text}")
endif()
if(DEFINED STAMP)
  file(TOUCH ${STAMP})
endif()
