// New message files written straight into their folder: each file is written whole while it
// has no name of its own (or only a private one), and only then gets its number, never over a
// file that is there. A reader sees a message whole or not at all.
#pragma once

#include <sys/uio.h>

#include <string>

#include "base/function_ref.h"

struct folder_rec;

namespace qu {

// How the file is made before it gets its number: `unnamed` (O_TMPFILE, then linked by its
// descriptor; where the system does not offer it, a private name), `unnamed_by_proc` (the same,
// linked through /proc/self/fd, which needs no privilege), `private_name` (".new." and a
// random part, then renamed without replacing). Every way gives the same files; tests choose.
enum class new_file_way { unnamed, unnamed_by_proc, private_name };
extern new_file_way new_file_first_way;

class folder_file_writer {
 public:
  explicit folder_file_writer(folder_rec* folder);
  ~folder_file_writer();
  folder_file_writer(const folder_file_writer&) = delete;
  folder_file_writer& operator=(const folder_file_writer&) = delete;

  folder_rec* folder() const { return folder_; }
  // Writes `count` pieces as one new file of the folder (mode 0600) and gives it the next free
  // number. `read`: the file's times say "read" (else "unread"), as touch_message sets them. `before_number(num)` is called once the bytes are written and
  // before the file gets number `num` (again with a later number when another program took that
  // one meanwhile); false from it gives up. The folder's directory is noted in the active
  // sync_batch. Returns the number; -1 on an error (errno set; no file is left); -2 when the
  // folder has no number left to hand out this way (nothing written).
  long write(const iovec* pieces, int count, bool read, function_ref<bool(long)> before_number);

 private:
  bool open_dir();
  int write_unnamed(const iovec* pieces, int count, bool read, function_ref<bool(long)> before,
                    long* num);
  int write_private(const iovec* pieces, int count, bool read, function_ref<bool(long)> before,
                    long* num);

  folder_rec* folder_;
  int dir_ = -1;
  long next_ = 0;  // the number after the highest one in the directory
  new_file_way way_;
};

}  // namespace qu
