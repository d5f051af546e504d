# XForms ships neither a pkg-config file nor a CMake package: find it by hand.
find_path(XFORMS_INCLUDE_DIR forms.h REQUIRED)
find_library(XFORMS_LIBRARY forms REQUIRED)
find_package(X11 REQUIRED)
if(NOT TARGET X11::Xpm)
  message(FATAL_ERROR "libXpm development files are missing (libxpm-dev)")
endif()
add_library(xforms::xforms INTERFACE IMPORTED)
set_target_properties(xforms::xforms PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${XFORMS_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${XFORMS_LIBRARY};X11::Xpm;X11::X11;m")

find_path(COMPFACE_INCLUDE_DIR compface.h REQUIRED)
find_library(COMPFACE_LIBRARY compface REQUIRED)
add_library(compface::compface INTERFACE IMPORTED)
set_target_properties(compface::compface PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${COMPFACE_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "${COMPFACE_LIBRARY}")

# Xft and fontconfig draw the program's own text objects (loaded when the first font opens).
find_package(PkgConfig REQUIRED)
pkg_check_modules(XFT REQUIRED IMPORTED_TARGET xft fontconfig)
