// Stand-in for the toolkit header <forms.h>. quenda_core is compiled with this directory first on
// its include path so that core code cannot use the toolkit: windows belong in a *_ui.cpp file,
// src/widgets/fl_*, src/dialogs or src/icons (see cmake/sources.cmake).
#error "<forms.h> included from quenda_core: core code must not use XForms or X11. Put the window code in a *_ui.cpp file (or src/widgets/fl_*, src/dialogs, src/icons) and reach it through the core's interfaces."
