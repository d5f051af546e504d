// Helpers shared by the message-file code (store/ only).
#pragma once

#include <string>

#include "store/records.h"

namespace qu {

// The folder a message belongs to (ftemp for a message without one).
folder_rec* msg_folder(msg_rec* msg);
// "%s/%d" of a folder's path and a message number; empty when there is none.
std::string msg_path(folder_rec* folder, long num);
// Records the read state in the file's time stamps.
bool touch_file(const char* path, bool unread);
// The offset just past the empty line that ends the header of the open file, or -1.
long header_end(int fd);

}  // namespace qu
