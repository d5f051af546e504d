// Internals shared by the spool files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qu {
// Sleeps about `ms` milliseconds in small slices, letting the event loop run; -2 on Abort.
int wait_ms_abortable(int ms);
// Takes the fcntl lock and then flock on an open file, waiting while another process holds
// them (up to lock_timing().kernel_wait_ms): 0, -1 (errno set) or -2 on Abort.
int kernel_lock(int fd, bool exclusive);

// Which spool file: its real path and the file itself.
struct spool_id {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
};

// The digest the journal and the side file keep of a message or of kept bytes.
uint64_t spool_digest(const std::string& bytes);
// The journal (`journal`) or the side file of a spool, in the directory of our state files.
std::string spool_state_file(const std::string& dir, const spool_id& id, bool journal);

// What a run has filed from the spool, one line per message in the order the messages were
// filed, so that a run killed before it could empty the spool does not make the next one file
// them again.
class spool_journal {
 public:
  spool_journal() = default;
  spool_journal(const spool_journal&) = delete;
  spool_journal& operator=(const spool_journal&) = delete;
  ~spool_journal();
  // Takes over the journal an earlier run of this spool left (since the machine started), or
  // begins a new one.
  void open(const std::string& dir, const spool_id& id);
  // True when the journal has the message with these bytes at this place as filed.
  bool filed_before(off_t start, off_t len, uint64_t digest) const;
  // Around the filing of one message whose file is `staging`: begin() records it as being
  // filed and gives the file a second name beside the journal; filed() or not_filed() close the
  // record. A run killed in between is resolved by the next one from that second name: when
  // the file lost its other name only by being moved into a folder, it was filed.
  void begin(off_t start, off_t len, uint64_t digest, const std::string& staging);
  void filed();
  void not_filed();
  // Removes the journal: the spool no longer holds what it describes.
  void clear();
  size_t size() const { return seen_.size(); }

 private:
  bool put(const std::string& line);
  std::string path_, pending_;
  int fd_ = -1;
  std::unordered_map<off_t, std::pair<off_t, uint64_t>> seen_;
};

// Bytes of an open file.
struct spool_piece {
  int fd;
  off_t at;
  off_t len;
};

// Makes the spool (of `size` bytes now, locked by us) hold exactly `pieces`, one after the
// other: first they are written to a side file beside our state and flushed, then the journal
// is removed, then they are moved to the front of the spool, which is truncated and flushed,
// then the side file goes. Killed at any moment, finish_spool_rewrite completes it.
// 0, or -1 (errno set) when it failed; the spool is then whole as it was or as wanted.
int rewrite_spool(int spool_fd, const std::string& dir, const spool_id& id,
                  const std::vector<spool_piece>& pieces, off_t size, spool_journal* journal);
// Completes a rewrite of this spool that was interrupted: 0 (none, or completed), -1 (it cannot
// be completed; warned, the side file stays).
int finish_spool_rewrite(int spool_fd, const std::string& dir, const spool_id& id);
}  // namespace qu
