// Starting the toolkit without the costs a window that takes no typed text does not need.
// The X input method (the locale's whole compose table is parsed when it opens) is opened
// when the first window that takes text is built, and colours of a TrueColor visual are
// computed here instead of asked of the X server one round trip each. Cursor theme files are
// read from a mapping, not four bytes a call.
#pragma once

namespace qu {

// fl_initialize, with the input method left for need_input_method. False when the display
// cannot be opened (the toolkit has said why).
bool toolkit_initialize(int* argc, char** argv, const char* app_class);

// Opens the input method the toolkit uses for typed text (dead keys, compose sequences, any
// character of the locale), once. Call it before building a window with a text input.
void need_input_method();

// Whether the toolkit has an input context now (for tests).
bool input_method_open();

// How many colour allocations were answered here and how many went to the X server.
struct colour_counts {
  long local = 0;
  long server = 0;
};
colour_counts colour_allocations();

// How many cursor files the cursor library was given from a mapping (for tests).
long cursor_files_read_mapped();
// How many of them were of the plain form, read here whole (for tests).
long cursor_files_read_plain();

}  // namespace qu
