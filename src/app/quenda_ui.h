// Start-up of the windowed program; never returns.
#pragma once

int quenda_main(int argc, char** argv);
