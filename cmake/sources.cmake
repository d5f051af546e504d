# Which source files belong to the core library and which to the GUI library.
# GUI files: anything named *_ui.cpp, the toolkit object classes src/widgets/fl_*.cpp, and
# everything under src/dialogs and src/icons. Everything else under src/ is core.
# src/app/main.cpp is the program itself.
function(quenda_collect_sources core_var gui_var)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
  set(core "")
  set(gui "")
  foreach(f ${all})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${f})
    if(rel STREQUAL "app/main.cpp")
      continue()
    elseif(rel MATCHES "_ui\\.cpp$" OR rel MATCHES "^widgets/fl_" OR rel MATCHES "^dialogs/"
           OR rel MATCHES "^icons/")
      list(APPEND gui ${f})
    else()
      list(APPEND core ${f})
    endif()
  endforeach()
  set(${core_var} ${core} PARENT_SCOPE)
  set(${gui_var} ${gui} PARENT_SCOPE)
endfunction()
