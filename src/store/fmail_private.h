// Helpers shared by the message-file code (store/ only).
#pragma once

#include <time.h>

#include <string>

#include "store/records.h"

namespace qu {

// The folder a message belongs to (ftemp for a message without one).
folder_rec* msg_folder(msg_rec* msg);
// "%s/%d" of a folder's path and a message number; empty when there is none.
std::string msg_path(folder_rec* folder, long num);
// The time stamps that record a message's read state, now: a read message was modified a
// second before it was seen, an unread one seen a second before it was modified.
// times[0] is the access time, times[1] the modification time.
void read_state_times(bool unread, struct timespec times[2]);
// Records the read state in the file's time stamps.
bool touch_file(const char* path, bool unread);
// The offset just past the empty line that ends the header of the open file, or -1.
long header_end(int fd);

}  // namespace qu
