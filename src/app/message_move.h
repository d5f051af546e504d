// Moving one message to another folder, as a message window's Move does.
#pragma once

#include "store/records.h"

// Moves `msg` to `folder` (null: asks through the window port; none chosen, the message's own
// folder or a locked message: nothing happens and `msg` comes back). Returns the unlocked
// message that now stands where `msg` stood in its folder (null when none), or `msg` when it
// was not moved. A moved current message is replaced by that one, or by the folder's first.
msg_rec* move_message(msg_rec* msg, folder_rec* folder);
