# Every layer includes headers of its own and of the layers below it only, as the map in
# docs/CONVENTIONS.md draws them; the engine's core besides needs no Qt Widgets or Print
# Support, neither in its includes nor in its library.
#
#   cmake -DSOURCE_DIR=... [-DCORE_LIBRARY=...] -P Layering.cmake
#
# A layer is a folder; a file's includes of the form "folder/Name.h" are checked against
# what its folder may reach. Qt and system headers (<...>) and includes beside the file are
# not layers.

cmake_minimum_required(VERSION 3.25)

# folder | the folders its files may include (besides its own)
set(layers
  "platform|"
  "engine|platform/SysUtils.h platform/Variant.h platform/Exception.h platform/Namespace.h"
  "engine/ui|engine platform/SysUtils.h platform/Variant.h platform/Exception.h platform/Namespace.h"
  "suite|platform"
  "appserver|platform"
  "appserver/tools|appserver platform cli"
  "cli|platform"
  "common|suite platform"
  "report|common suite engine engine/ui platform"
  "lookup|suite platform"
  "form|common report lookup suite platform"
  "module|form common report lookup suite platform"
  "host|cli suite engine engine/ui platform")

# The layer of an include such as "engine/ui/PreviewWindow.h" or "appserver/tools/Schema.h".
function(layer_of include out)
  if(include MATCHES "^(engine/ui|appserver/tools)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(include MATCHES "^([a-z]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(known "")
foreach(entry ${layers})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 folder)
  list(APPEND known ${folder})
endforeach()

set(faults "")
foreach(entry ${layers})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 folder)
  list(LENGTH parts n)
  set(allowed "")
  if(n GREATER 1)
    list(GET parts 1 reach)
    separate_arguments(allowed UNIX_COMMAND "${reach}")
  endif()
  list(APPEND allowed ${folder})
  if(folder STREQUAL "host")
    set(dir ${SOURCE_DIR}/host)
  else()
    set(dir ${SOURCE_DIR}/src/${folder})
  endif()
  file(GLOB files ${dir}/*.h ${dir}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
      if(folder MATCHES "^engine" AND line MATCHES "QtWidgets|QtPrintSupport|<Q(Application|Widget|Dialog|Printer|PrintDialog|ProgressDialog|MessageBox|Action|Shortcut)>")
        if(folder STREQUAL "engine")
          list(APPEND faults "${f}: ${line} (the engine's core uses Qt Core and Gui only)")
        endif()
        continue()
      endif()
      if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(include ${CMAKE_MATCH_1})
      layer_of(${include} target)
      if(target STREQUAL "" OR NOT target IN_LIST known)
        continue()
      endif()
      if(NOT target IN_LIST allowed AND NOT include IN_LIST allowed)
        string(REPLACE ";" ", " reachable "${allowed}")
        list(APPEND faults "${f}: ${line} (${folder} may include ${reachable})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(CORE_LIBRARY)
  execute_process(COMMAND readelf -d ${CORE_LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND faults "readelf failed on ${CORE_LIBRARY}")
  elseif(dynamic MATCHES "Qt6Widgets|Qt6PrintSupport")
    list(APPEND faults "${CORE_LIBRARY} needs Qt Widgets or Print Support")
  endif()
endif()

if(faults)
  string(REPLACE ";" "\n" text "${faults}")
  message("${text}")
  message(FATAL_ERROR "Includes against the layers (docs/CONVENTIONS.md): see above")
endif()
message(STATUS "every layer includes only the layers below it")
