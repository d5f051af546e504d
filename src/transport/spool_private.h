// Internals shared by the spool files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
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

// The digest a journal of the current format keeps of a message's bytes (digest64).
uint64_t spool_digest(std::string_view bytes);
// The journal (`journal`) or the side file of a spool, in the directory of our state files.
std::string spool_state_file(const std::string& dir, const spool_id& id, bool journal);

// What a journal's text says (its format is described in spool_rewrite.cpp).
struct journal_text {
  struct staged {
    off_t start = -1, len = 0;
    uint64_t digest = 0;
    std::string staging;
  };
  struct direct_file {
    off_t len = 0;
    uint64_t digest = 0;
    size_t stored_len = 0, head_len = 0;
    uint64_t head_digest = 0;
    std::string path;
  };
  int version = 0;  // 0: not a journal of this spool written since the machine started
  // By offset: messages filed from their staging file; files written straight into a folder.
  std::unordered_map<off_t, std::pair<off_t, uint64_t>> filed;
  std::unordered_map<off_t, direct_file> direct;  // only where the last line naming that path is its own
  staged open;        // a staging record neither filed nor not filed (start < 0: none)
  bool torn = false;  // the text does not end with a whole line
};
journal_text read_journal_text(const std::string& text, const std::string& boot, const spool_id& id);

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
  // The digest this journal keeps of a message's bytes in a staging record (a journal of an
  // earlier version goes on with its own).
  uint64_t digest(std::string_view bytes) const;
  // The digest it keeps of a message written straight into a folder, whose body (kept byte for
  // byte in the file) begins at `body_at` of its text.
  uint64_t written_digest(std::string_view text, size_t body_at) const;
  // True when the journal has the message `text` (these bytes at this place) as filed: from
  // its staging file, or written straight into a folder, where its file still is.
  bool filed_before(off_t start, off_t len, std::string_view text) const;
  // Before the file written straight into a folder gets its name `dir`/`num`: it holds
  // `stored_len` bytes, a header of `head_len` bytes with digest `head_digest` and then the
  // message's body; `digest` as written_digest() gives. With `hold`, the line waits for the
  // next line written without it, or write_held(), so that the lines of several files go in one
  // write (before any of those files gets its name).
  void writing(off_t start, off_t len, uint64_t digest, std::string_view dir, long num,
               size_t stored_len, size_t head_len, uint64_t head_digest, bool hold = false);
  void write_held();
  // Around the filing of one message whose file is `staging`: begin() records it as being
  // filed and gives the file a second name beside the journal; filed() or not_filed() close the
  // record. A run killed in between is resolved by the next one from that second name: when
  // the file lost its other name only by being moved into a folder, it was filed.
  void begin(off_t start, off_t len, uint64_t digest, const std::string& staging);
  void filed();
  void not_filed();
  // Removes the journal: the spool no longer holds what it describes.
  void clear();
  size_t size() const { return seen_.size() + written_.size(); }

 private:
  bool put(const std::string& line);
  std::string path_, pending_;
  std::string held_;  // W lines not written yet (their room is kept)
  int fd_ = -1;
  int version_ = 3;
  std::unordered_map<off_t, std::pair<off_t, uint64_t>> seen_;
  std::unordered_map<off_t, journal_text::direct_file> written_;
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
