// Shared between the viewer window's files; toolkit code only.
#pragma once

#include "msgwin/msg.h"
#include "msgwin/viewer_commands.h"
// A timer callback that frees the form it is given (a form is not freed inside its callbacks).
void deferred_free(int id, void* form);
