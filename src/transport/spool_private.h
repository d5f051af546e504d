// Internals shared by the spool files.
#pragma once

namespace qu {
// Sleeps about `ms` milliseconds in small slices, letting the event loop run; -2 on Abort.
int wait_ms_abortable(int ms);
// Takes the fcntl lock and then flock on an open file, waiting while another process holds
// them (up to lock_timing().kernel_wait_ms): 0, -1 (errno set) or -2 on Abort.
int kernel_lock(int fd, bool exclusive);
}  // namespace qu
