// Shared between the viewer window's files; toolkit code only.
#pragma once

#include "msgwin/msg.h"

// The window in slot `i`, or null.
msg_window* window_at(long i);
// A setting of the viewer with its default.
int view_int(const char* key, int def);
// A timer callback that frees the form it is given (a form is not freed inside its callbacks).
void deferred_free(int id, void* form);
