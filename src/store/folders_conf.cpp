// The folder list file: per-folder flags, counts and settings kept between runs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/fileutil.h"
#include "base/report.h"
#include "store/folders.h"

namespace {

std::string conf_dir;

// Longest line of the file, without its line feed.
constexpr size_t MAX_CONF_LINE = 254;

std::string conf_path(const char* suffix) {
  std::string p = conf_dir + "/.quendafolders";
  if (suffix) p += std::string("-") + suffix;
  return p;
}

// Stores through out only when the whole text is one number that fits an int, trailing blanks
// allowed, so a caller's value survives bad input: "12 " gives 12, while "12x" and "" are refused.
bool parse_int(const char* s, int* out) {
  char* end;
  // strtol reports overflow only through errno and does not clear it on success, so an old error
  // would otherwise reject a good number.
  errno = 0;
  long v = strtol(s, &end, 10);
  if (end == s || errno || v < INT_MIN || v > INT_MAX) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end) return false;
  *out = static_cast<int>(v);
  return true;
}

// A description as one line of the file holds it: line breaks become blanks, leading blanks go
// (the reader skips them) and it is cut to what fits. Used on both sides, so what is read is
// what is written back.
std::string one_line_descr(std::string_view text) {
  std::string d(text);
  for (char& c : d)
    if (c == '\n' || c == '\r') c = ' ';
  // For text of nothing but blanks the search returns npos, and the erase then empties the string.
  d.erase(0, d.find_first_not_of(" \t"));
  // The 8 is the length of " Descr: ", which save_folders_conf puts in front: 246 characters of
  // text plus 8 make the 254 that load_folders_conf keeps of a line.
  if (d.size() > MAX_CONF_LINE - 8) d.resize(MAX_CONF_LINE - 8);
  return d;
}

// Limits only the top; callers must rule out negative counts first.
int clamp_count(int v) { return v > MAX_MSG_IN_FOLDER ? MAX_MSG_IN_FOLDER : v; }

// One "@" line: folder name, status bits, counts and uid. Null when the folder is unknown.
folder_rec* apply_folder_line(const char* line, bool counts_valid, const std::string& path) {
  while (*line == ' ' || *line == '\t') ++line;
  char name[256];
  int status, num, unread;
  long uid;
  if (sscanf(line, "%255s %d %d %d %ld", name, &status, &num, &unread, &uid) != 5) return nullptr;
  unsigned saved = static_cast<unsigned>(status) & FF_SAVED_MASK;
  switch (saved & F_TYPE_MASK) {
    case F_MH: {
      folder_rec* f = get_mh_folder_by_name(name);
      if (!f) return nullptr;
      // Only the saved bits come from the file; the others keep what this run has already set.
      f->status = (f->status & ~FF_SAVED_MASK) | saved;
      if (counts_valid) {
        long present = f->getuid ? f->getuid(f) : -1;
        // For a local folder the uid is the directory's modification time. Saved 1000 against 1200
        // now means the directory changed after the save, so the counts found at start-up stay;
        // with 1000 on both sides the saved ones are taken.
        if (uid < present) {
          display_msg(MSG_LOG, "folder config", "folder %s has been changed", name);
        } else {
          if (num >= 0) f->num_msg = clamp_count(num);
          if (unread >= 0) f->unread_num = clamp_count(unread);
          // Keeps unread within the total even if just one count was replaced: 5 messages with 9
          // unread becomes 5 unread.
          if (f->unread_num > f->num_msg) f->unread_num = f->num_msg;
        }
      }
      return f;
    }
    // Restores the status bits only; the counts on the line are not used for this type.
    case F_IMAP: {
      folder_rec* f = get_folder_by_name((std::string("#imap/") + name).c_str());
      if (!f) return nullptr;
      f->status = (f->status & ~FF_SAVED_MASK) | saved;
      return f;
    }
    default:
      display_msg(MSG_WARN, "Unknown folder type in", "%s", path.c_str());
      return nullptr;
  }
}

void apply_setting(folder_rec* f, const char* line, const std::string& path) {
  while (*line == ' ' || *line == '\t') ++line;
  const char* end = line;
  while (*end && *end != ' ' && *end != '\t') ++end;
  // The name must be followed by a blank, so "Color:" alone or "Color:3" is rejected here.
  if (!*end) {
    display_msg(MSG_WARN, "Invalid parameter name in", "%s", path.c_str());
    return;
  }
  std::string key(line, static_cast<size_t>(end - line));
  const char* value = end;
  while (*value == ' ' || *value == '\t') ++value;
  int v;
  if (key == "Color:") {
    // -1 stands for "not set", the value save_folders_conf leaves out; anything lower or
    // unreadable leaves the field alone.
    if (parse_int(value, &v) && v >= -1) f->color = v;
  } else if (key == "Sort:") {
    if (parse_int(value, &v) && v >= -1) f->sort = v;
  } else if (key == "Descr:") {
    f->descr = one_line_descr(value);
  }
}

}  // namespace

void set_folders_conf_dir(const char* dir) { conf_dir = dir ? dir : ""; }
const char* get_folders_conf_dir() { return conf_dir.c_str(); }

int load_folders_conf(const char* suffix) {
  if (conf_dir.empty()) return 0;
  std::string path = conf_path(suffix);
  FILE* fp = fopen(path.c_str(), "r");
  // A list that cannot be opened counts as success, and the folders keep their start-up state.
  if (!fp) return 0;

  bool counts_valid = true;
  bool clean_marker = false;
  bool first = true;
  folder_rec* current = nullptr;
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&buf, &cap, fp)) >= 0) {
    bool had_lf = n > 0 && buf[n - 1] == '\n';
    if (had_lf) buf[--n] = '\0';
    if (n > 0 && buf[n - 1] == '\r') buf[--n] = '\0';
    if (static_cast<size_t>(n) > MAX_CONF_LINE) buf[MAX_CONF_LINE] = '\0';
    // The line feed is required because the marker is later overwritten in place by exactly three
    // bytes.
    if (first) clean_marker = strcmp(buf, "!$") == 0 && had_lf;
    first = false;

    if (buf[0] == '!') {
      if (strcmp(buf, "!$") != 0) {
        counts_valid = false;
        display_msg(MSG_LOG, "folder config", "file is not valid, ignoring message number(s)");
      }
    } else if (buf[0] == '#' || buf[0] == '\0') {
      // comment or empty line
    } else if (buf[0] == '@') {
      // Becomes null for a folder that was not found, so the setting lines below it are dropped
      // instead of landing on the previous folder.
      current = apply_folder_line(buf + 1, counts_valid, path);
    } else if (buf[0] == ' ' || buf[0] == '\t') {
      if (current) apply_setting(current, buf, path);
    } else {
      display_msg(MSG_WARN, "Invalid line in", "%s", path.c_str());
    }
  }
  free(buf);
  fclose(fp);

  // Until the next clean save the file says that this run has not ended cleanly yet. Only our
  // own clean marker is replaced, so that no other first line is ever damaged.
  if (clean_marker) {
    // Opened without truncation: three bytes replace three at offset 0 and the folder lines behind
    // them stay. If the run ends without a save, the next load meets "!#" and ignores the counts,
    // but still applies flags and settings.
    qu::unique_fd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd) {
      if (pwrite(fd.get(), "!#\n", 3, 0) == 3) fsync(fd.get());
    }
  }
  return 0;
}

int save_folders_conf(const char* suffix, int type) {
  if (conf_dir.empty()) return 0;
  std::string path = conf_path(suffix);
  qu::atomic_file out;
  if (!out.open(path)) {
    display_msg(MSG_WARN, "save", "Can not open %s", path.c_str());
    return -1;
  }
  FILE* fp = out.stream();
  // Must come before the folder lines, since the loader looks for the clean marker on the first
  // line only.
  fputs("!$\n", fp);
  for (int i = 0; i < folders_num; ++i) {
    folder_rec* f = mailbox[i];
    if (!f || (f->status & FF_HIDDEN)) continue;
    int ftype = static_cast<int>(f->status & F_TYPE_MASK);
    if (type > 0 && ftype != type) continue;
    long uid = -1;
    // Asked afresh where possible, because the next load compares this value with the directory's
    // time then.
    if (f->status & F_MH) uid = f->getuid ? f->getuid(f) : f->uid;
    const char* name = f->name ? f->name(f) : get_folder_name(f);
    fprintf(fp, "@ %s %d %d %d %ld\n", name, static_cast<int>(f->status & FF_SAVED_MASK), f->num_msg,
            f->unread_num, uid);
    // Cleaned again because a line break in the description would start a new line that the loader
    // takes for something else.
    if (std::string d = one_line_descr(f->descr); !d.empty()) fprintf(fp, " Descr: %s\n", d.c_str());
    if (f->color != -1) fprintf(fp, " Color: %d\n", f->color);
    if (f->sort != -1) fprintf(fp, " Sort: %d\n", f->sort);
  }
  if (!out.commit()) {
    display_msg(MSG_WARN, "save", "Can not open %s", path.c_str());
    return -1;
  }
  return 0;
}
