#include "config/cfgfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/fileutil.h"
#include "base/report.h"
#include "config/secrets.h"

int changed = 0;

namespace {

struct cfg_entry {
  char text[CFG_ENTRY_LEN];
  cfg_entry* next;
  int flags;
};

cfg_entry** cfghasht = nullptr;
int cfghashtsize = 0;
char __fname[256] = "";
// The lock is held on a lock file beside the configuration file: a lock on the file itself
// would be lost when a save renames a new file over it.
int lock_fd = -1;

size_t key_len(const char* s) {
  const char* eq = std::strchr(s, '=');
  return eq ? static_cast<size_t>(eq - s) : std::strlen(s);
}

unsigned hash_bytes(const char* s, size_t n) {
  unsigned h = 0;
  for (size_t i = 0; i < n; ++i) {
    h += static_cast<unsigned char>(s[i]);
    h ^= (h << 24) | (h >> 8);
  }
  return h;
}

bool matches(const cfg_entry* e, const char* key, size_t klen) {
  return std::strncmp(e->text, key, klen) == 0 && e->text[klen] == '=';
}

cfg_entry* find_entry(const char* key, cfg_entry*** link = nullptr) {
  if (!cfghasht || !key) return nullptr;
  size_t klen = std::strlen(key);
  cfg_entry** p = &cfghasht[hash_bytes(key, klen) % static_cast<unsigned>(cfghashtsize)];
  for (; *p; p = &(*p)->next)
    if (matches(*p, key, klen)) {
      if (link) *link = p;
      return *p;
    }
  return nullptr;
}

void set_text(cfg_entry* e, const char* key, const char* value) {
  std::snprintf(e->text, sizeof e->text, "%s=%s", key, value ? value : "");
}

// A secret key's value goes to the run's secret store; the entry keeps an empty value.
void take_secret(cfg_entry* e) {
  if (!(e->flags & CFG_SECRET)) return;
  char* eq = std::strchr(e->text, '=');
  if (!eq || !eq[1]) return;
  std::string key(e->text, static_cast<size_t>(eq - e->text));
  qu::secret_take_from_config(key.c_str(), eq + 1);
  qu::wipe_bytes(eq + 1, std::strlen(eq + 1));
}

void insert(cfg_entry* e) {
  unsigned b = hash_bytes(e->text, key_len(e->text)) % static_cast<unsigned>(cfghashtsize);
  e->next = cfghasht[b];
  cfghasht[b] = e;
}

void drop_entries() {
  if (!cfghasht) return;
  for (int i = 0; i < cfghashtsize; ++i) {
    cfg_entry* e = cfghasht[i];
    while (e) {
      cfg_entry* n = e->next;
      delete e;
      e = n;
    }
    cfghasht[i] = nullptr;
  }
}

bool ensure_table() {
  if (cfghasht) return true;
  cfghashtsize = 64;
  cfghasht = new (std::nothrow) cfg_entry*[cfghashtsize]();
  return cfghasht != nullptr;
}

std::string lock_path(const char* path) { return std::string(path) + ".lock"; }

// Writes the entries without any of `skip_flags` to `fp`.
bool write_entries(FILE* fp, int skip_flags) {
  for (int i = 0; i < cfghashtsize; ++i)
    for (cfg_entry* e = cfghasht[i]; e; e = e->next) {
      int flags = e->flags | cfg_key_flags(e->text);
      if (flags & skip_flags) continue;
      if ((skip_flags & CFG_NOCOPY) && cfg_key_private(e->text)) continue;
      if (flags & CFG_SECRET) {
        // Never a value, whatever the entry holds.
        size_t n = key_len(e->text);
        if (std::fwrite(e->text, 1, n, fp) != n || std::fputs("=\n", fp) == EOF) return false;
        continue;
      }
      if (std::fputs(e->text, fp) == EOF || std::fputc('\n', fp) == EOF) return false;
    }
  return true;
}

}  // namespace

unsigned cfg_hash(const char* key) { return hash_bytes(key, key_len(key)); }
const char* cfg_file_name() { return __fname; }
int cfg_buckets() { return cfghashtsize; }
int cfg_entries() {
  int n = 0;
  for (int i = 0; i < cfghashtsize; ++i)
    for (cfg_entry* e = cfghasht[i]; e; e = e->next) ++n;
  return n;
}

void cfg_free() {
  drop_entries();
  delete[] cfghasht;
  cfghasht = nullptr;
  cfghashtsize = 0;
  __fname[0] = '\0';
  changed = 0;
  cfg_unlock();
}

int cfg_lock(const char* path) {
  cfg_unlock();
  std::string lp = lock_path(path);
  int fd = ::open(lp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    display_msg(MSG_WARN, "Can not open", "configuration file %s", lp.c_str());
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      std::fprintf(stderr, "Can not lock %s\nProbably Quenda is already running\n", path);
      std::exit(1);
    }
    ::close(fd);
    return -1;
  }
  lock_fd = fd;
  return 0;
}

void cfg_unlock() {
  if (lock_fd >= 0) {
    ::flock(lock_fd, LOCK_UN);
    ::close(lock_fd);
    lock_fd = -1;
  }
}

int b_loadcfg(const char* path) {
  if (!path) return -1;
  FILE* fp = std::fopen(path, "r");
  if (!fp) {
    // A missing file is created, but never through a symbolic link that leads nowhere.
    int fd = errno == ENOENT
                 ? ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                 : -1;
    if (fd < 0 || !(fp = ::fdopen(fd, "w+"))) {
      if (fd >= 0) ::close(fd);
      display_msg(MSG_FATAL, "cfgload", "Can not create %s", path);
      return -1;
    }
  }
  // The file may hold an old password: its bytes are wiped from every buffer they passed.
  char iobuf[BUFSIZ];
  std::setvbuf(fp, iobuf, _IOFBF, sizeof iobuf);
  std::vector<cfg_entry*> entries;
  char line[CFG_ENTRY_LEN];
  // Lines are read byte by byte to their real end, so a NUL byte inside one cannot swallow the
  // next; only the first 255 characters of a long line count.
  for (;;) {
    size_t n = 0;
    bool nul = false, any = false;
    int c;
    while ((c = std::getc(fp)) != EOF) {
      any = true;
      if (c == '\n') break;
      if (c == '\0') nul = true;
      if (n < sizeof line - 1) line[n++] = static_cast<char>(c);
    }
    if (!any) break;
    while (n && line[n - 1] == '\r') --n;  // every carriage return before the line end
    line[n] = '\0';
    if (nul) {
      // Such a line can be no key: it is dropped alone.
      display_msg(MSG_LOG, "cfgload", "Dropped a line with a NUL byte from %s", path);
      continue;
    }
    if (line[0] == '#' || n == 0) continue;
    cfg_entry* e = new (std::nothrow) cfg_entry{};
    if (!e) break;
    std::snprintf(e->text, sizeof e->text, "%s", line);
    if (!std::strchr(e->text, '=')) {
      // A line without '=' cannot be looked up; keep it as a key with an empty value.
      size_t len = std::strlen(e->text);
      if (len < sizeof e->text - 1) std::strcat(e->text, "=");
    }
    e->flags = cfg_key_flags(e->text);
    entries.push_back(e);
  }
  qu::wipe_bytes(line, sizeof line);
  bool read_error = std::ferror(fp);
  int close_rc = std::fclose(fp);
  qu::wipe_bytes(iobuf, sizeof iobuf);
  if (close_rc != 0 || read_error) {
    for (cfg_entry* e : entries) qu::wipe_bytes(e->text, sizeof e->text);
    for (cfg_entry* e : entries) delete e;
    display_msg(MSG_WARN, "cfgload", "Failed to load config file");
    return -1;
  }

  // Replace the table only once the file was read.
  drop_entries();
  delete[] cfghasht;
  cfghashtsize = entries.size() > 64 ? static_cast<int>(entries.size()) : 64;
  cfghasht = new (std::nothrow) cfg_entry*[cfghashtsize]();
  if (!cfghasht) {
    for (cfg_entry* e : entries) delete e;
    cfghashtsize = 0;
    display_msg(MSG_FATAL, "cfgload", "malloc failed");
    return -1;
  }
  for (cfg_entry* e : entries) insert(e);
  std::snprintf(__fname, sizeof __fname, "%s", path);
  for (cfg_entry* e : entries) take_secret(e);
  changed = 0;
  cfg_lock(path);
  return 0;
}

int save_cfg_file(const char* path, int mode) {
  if (!cfghasht || !path) return -1;
  FILE* fp = std::fopen(path, "w");
  if (!fp) {
    display_msg(MSG_WARN, "save config", "Failed to write %s", path);
    return -1;
  }
  bool ok = write_entries(fp, mode ? CFG_NOCOPY : 0);
  if (std::fclose(fp) != 0) ok = false;
  if (!ok) {
    display_msg(MSG_WARN, "save config", "Failed to write %s", path);
    return -1;
  }
  return 0;
}

int b_savecfg(int ask) {
  if (ask && changed &&
      !display_msg(MSG_QUEST, "Configuration has been changed", "Do you want to save it?"))
    return 0;
  if (!__fname[0] || !cfghasht) return -1;

  // Write the new file beside the old one, flush it to disk and rename it over the old one; the
  // old file stays as it was until the rename succeeds, and the lock file keeps its lock. A
  // symbolic link (dot-file managers keep them) is saved through to the file it leads to.
  std::string target = __fname;
  struct stat st {};
  if (::lstat(__fname, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(__fname, nullptr)) {
      target = real;
      std::free(real);
    }
  }
  qu::atomic_file out;
  if (!out.open(target)) {
    display_msg(MSG_WARN, "Can not write to temporary config file", "%s", __fname);
    return -1;
  }
  bool ok = write_entries(out.stream(), CFG_NOSAVE);
  std::string tmp = out.temp_path();
  if (!ok || !out.commit()) {
    int e = errno;
    out.discard();  // gone before anything is reported: a box may wait long
    errno = e;
    if (errno == ENOSPC)
      display_msg(MSG_WARN, "save config", "DISK FULL!");
    else
      display_msg(MSG_WARN, "save config", "Failed to write %s", tmp.c_str());
    return -1;
  }
  ::chmod(target.c_str(), 0600);
  changed = 0;
  return 1;
}

const char* b_getcfg_str(const char* /*conf*/, const char* key, const char* def) {
  cfg_entry* e = find_entry(key);
  if (!e) {
    // The default a read puts into the table is no change of the user's: saving it later is
    // no reason to ask at exit.
    int was_changed = changed;
    int r = b_putcfg_str(nullptr, key, def ? def : "");
    changed = was_changed;
    if (r != 0) return nullptr;
    e = find_entry(key);
    if (!e) return nullptr;
  }
  return e->text + std::strlen(key) + 1;
}

int b_getcfg_int(const char* conf, const char* key, int def) {
  char buf[32];  // the default as text, made without printf: this is asked often
  *std::to_chars(buf, buf + sizeof buf - 1, def).ptr = '\0';
  const char* s = b_getcfg_str(conf, key, buf);
  if (!s) return def;
  return std::atoi(s);
}

int b_putcfg_str(const char* /*conf*/, const char* key, const char* value) {
  if (!key || !*key) return -1;
  if (!value) value = "";
  if (!ensure_table()) {
    display_msg(MSG_FATAL, "config", "malloc failed");
    return -1;
  }
  int key_flags = cfg_key_flags(key);
  if ((key_flags & CFG_SECRET) && *value) {
    // No entry ever holds a secret: it goes to the run's store instead.
    qu::secret_take_from_config(key, value);
    value = "";
  }
  cfg_entry* e = find_entry(key);
  if (e) {
    e->flags |= key_flags;
    char text[CFG_ENTRY_LEN];
    std::snprintf(text, sizeof text, "%s=%s", key, value);
    if (std::strcmp(text, e->text) != 0) {
      if (!(e->flags & (CFG_NOSAVE | CFG_NOCHANGE))) changed = 1;
      std::memcpy(e->text, text, sizeof text);
    }
    return 0;
  }
  e = new (std::nothrow) cfg_entry{};
  if (!e) {
    display_msg(MSG_FATAL, "config", "malloc failed");
    return -1;
  }
  set_text(e, key, value);
  e->flags = key_flags;
  insert(e);
  if (!(e->flags & (CFG_NOSAVE | CFG_NOCHANGE))) changed = 1;
  return 0;
}

int b_putcfg_int(const char* conf, const char* key, int value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d", value);
  return b_putcfg_str(conf, key, buf);
}

int b_delcfg_str(const char* /*conf*/, const char* key) {
  cfg_entry** link = nullptr;
  cfg_entry* e = find_entry(key, &link);
  if (!e) return -1;
  if (!(e->flags & (CFG_NOSAVE | CFG_NOCHANGE))) changed = 1;
  *link = e->next;
  delete e;
  return 0;
}

int cfg_exist(const char* key) { return find_entry(key) ? 1 : 0; }

void b_setcfg_flags(const char* key, int flags) {
  // The flags bound to the key by name stay whatever a caller sets.
  flags |= cfg_key_flags(key);
  cfg_entry* e = find_entry(key);
  if (e) {
    e->flags = flags;
    return;
  }
  if (!ensure_table() || !(e = new (std::nothrow) cfg_entry{})) {
    display_msg(MSG_FATAL, "config", "malloc  failed!");
    return;
  }
  set_text(e, key, "");
  e->flags = flags;
  insert(e);
  if (!(flags & (CFG_NOSAVE | CFG_NOCHANGE))) changed = 1;
}

int cfg_check_version() {
  if (!cfghasht) return 0;
  const char* v = b_getcfg_str(nullptr, "quendaversion", "");
  if (v && std::strcmp(v, "1.1") == 0) return 0;
  if (!display_msg(MSG_QUEST, "Configuration file belongs",
                   "to different version of Quenda, use it anyway?"))
    drop_entries();
  b_putcfg_str(nullptr, "quendaversion", "1.1");
  return 1;
}
