# Holds the include directions of src/*: a file in folder F may include headers of F itself and of
# the folders listed for F below, and nothing else. Folders lower in the list know nothing of the
# ones above them. A core file (anything that is not a window file, see cmake/sources.cmake) may
# not include a window header (*_ui.h, widgets/fl_*). A new folder must be added here.
#
# Run as: cmake -DSRC=<repo>/src -P check_includes.cmake   (fails with a list of wrong includes)
cmake_minimum_required(VERSION 3.20)

# folder        may include
set(allowed_base      "")
set(allowed_config    "base")
set(allowed_codec     "base;config")
set(allowed_store     "base;codec;config")
set(allowed_mime      "base;codec;config;store")
set(allowed_abook     "base;codec;config;store;mime")
set(allowed_filter    "base;codec;config;store;mime;abook")
set(allowed_transport "base;codec;config;store;mime;abook;filter")
set(allowed_widgets   "base")
set(allowed_icons     "base")
set(allowed_dialogs   "base;codec;config;widgets;icons")
set(allowed_msgwin    "base;codec;config;store;mime;abook;filter;transport;widgets;icons;dialogs")
set(allowed_app
    "base;codec;config;store;mime;abook;filter;transport;widgets;icons;dialogs;msgwin")
set(known base config codec store mime abook filter transport widgets icons dialogs msgwin app)

if(NOT SRC)
  message(FATAL_ERROR "check_includes: pass -DSRC=<source tree>/src")
endif()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
set(errors "")
foreach(rel ${files})
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  if(NOT folder IN_LIST known)
    string(APPEND errors "  ${rel}: folder src/${folder} is not in the table of cmake/check_includes.cmake\n")
    continue()
  endif()
  # Window files: *_ui.cpp/*_ui.h, widgets/fl_*, dialogs/, icons/, and the program itself.
  set(window_file FALSE)
  if(rel MATCHES "_ui\\.(cpp|h)$" OR rel MATCHES "^widgets/fl_" OR rel MATCHES "^(dialogs|icons)/"
     OR rel STREQUAL "app/main.cpp")
    set(window_file TRUE)
  endif()
  file(STRINGS ${SRC}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
    if(NOT inc MATCHES "/")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" target "${inc}")
    if(NOT target STREQUAL folder AND NOT target IN_LIST allowed_${folder})
      string(REPLACE ";" ", " may "${folder};${allowed_${folder}}")
      string(APPEND errors
             "  src/${rel}: includes \"${inc}\", but src/${folder} may include only: ${may}\n")
    endif()
    if(NOT window_file AND (inc MATCHES "_ui\\.h$" OR inc MATCHES "^widgets/fl_"))
      string(APPEND errors "  src/${rel}: core file includes the window header \"${inc}\"\n")
    endif()
  endforeach()
endforeach()

if(errors)
  message(FATAL_ERROR "Includes against the layer order (lower layers never include higher ones):\n${errors}")
endif()
list(LENGTH files n)
message(STATUS "check_includes: ${n} files follow the layer order")
