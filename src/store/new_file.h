// New message files written straight into their folder: each file is written whole while it
// has no name of its own (or only a private one), and only then gets its number, never over a
// file that is there. A reader sees a message whole or not at all.
#pragma once

#include <sys/uio.h>

#include <string>
#include <utility>

#include "base/function_ref.h"

struct folder_rec;

namespace qu {

// How the file is made before it gets its number: `unnamed` (O_TMPFILE, then linked by its
// descriptor; where the system does not offer it, a private name), `unnamed_by_proc` (the same,
// linked through /proc/self/fd, which needs no privilege), `private_name` (".new." and a
// random part, then renamed without replacing). Every way gives the same files; tests choose.
enum class new_file_way { unnamed, unnamed_by_proc, private_name };
extern new_file_way new_file_first_way;

// A file written whole that has no number yet: by folder_file_writer::stage(), named by
// name(). Dropped (with its private name, if it has one) when it goes unnamed.
class staged_file {
 public:
  staged_file() = default;
  staged_file(staged_file&& o) noexcept { *this = std::move(o); }
  staged_file& operator=(staged_file&& o) noexcept;
  ~staged_file() { drop(); }
  long number() const { return number_; }  // the number foreseen for it

 private:
  friend class folder_file_writer;
  void drop();
  long number_ = 0;
  int fd_ = -1;             // without a name: its descriptor
  std::string private_;     // else its private name in the folder (the whole path)
  bool read_ = false;
};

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

  // The same in two steps, so that the numbers of several files can be announced at once:
  // stage() writes the file without a number and foresees one for it (the next after those
  // foreseen so far): 0, -1 (errno set; nothing left) or -2 (no number left; nothing written).
  int stage(const iovec* pieces, int count, bool read, staged_file* file);
  // Gives a staged file its number. With `announced` (its foreseen number was announced), the
  // file takes that number without another call when it is free and no number from it on was
  // announced or given since; otherwise, and for each later number tried, `before_number` comes
  // first. Numbers announced here only grow, and a number once announced or given is never
  // offered again. Returns as write(); on a failure the file is gone.
  long name(staged_file* file, bool announced, function_ref<bool(long)> before_number);
  // Files came into the folder by other means since: from now on every number foreseen is one
  // that is free when it is foreseen (so that no announced number is one such a file took; the
  // other means keep their own hint of the next number, so their files need not be next to the
  // last one).
  void others_filed() { look_again_ = true; }

 private:
  bool open_dir();
  // 0: linked as `num`; 1: EEXIST; -1: an error (errno).
  int link_as(staged_file* file, long num);
  bool to_private(staged_file* file);

  folder_rec* folder_;
  int dir_ = -1;
  long next_ = 0;  // the number after the highest one in the directory or foreseen
  long high_ = 0;  // the highest number announced by name() or given
  bool look_again_ = false;
  new_file_way way_;
};

}  // namespace qu
