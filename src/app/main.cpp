// The quenda program: everything happens in the application's start-up and event loop.
#include "app/quenda_ui.h"

int main(int argc, char** argv) { return quenda_main(argc, argv); }
