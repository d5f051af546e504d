/*
 * Packs a file into printable lines of uuencoded text and unpacks such blocks again. Encoding
 * streams the input into a new copy of the text file, copies the old text in behind the block, and
 * swaps the result in at the end. Decoding holds the message's text part in memory and walks it
 * line by line: a begin line starts a block, and the installed chooser supplies the path for its
 * bytes. Both directions write through an atomic_file, so an early return leaves the target as it
 * was.
 */
#include "mime/uucode.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <string>
#include <string_view>

#include "base/fileutil.h"
#include "base/report.h"
#include "mime/mime.h"
#include "mime/mime_private.h"

namespace {

uud_chooser the_chooser = nullptr;

constexpr size_t MAX_UU_NAME = 255;

// Zero becomes a backquote instead of a space, since trailing spaces are easily lost in mail.
// uu_value keeps six bits, so both read as 0: 96 - 32 = 64, and 64 & 63 = 0.
inline char uu_char(unsigned v) { return v ? static_cast<char>(v + 32) : '`'; }
inline unsigned uu_value(char c) { return (static_cast<unsigned char>(c) - 32u) & 63u; }

struct file_closer {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

uud_chooser set_uud_chooser(uud_chooser chooser) {
  uud_chooser old = the_chooser;
  the_chooser = chooser;
  return old;
}

int uuencode(const char* textfile, const char* file) {
  if (!textfile || !file) return -1;
  std::unique_ptr<FILE, file_closer> in(std::fopen(file, "rb"));
  if (!in) {
    display_msg(MSG_WARN, "uuencode", "Can not open file %s", file);
    return -1;
  }
  // Written beside the text file under a private name and renamed over it when complete.
  qu::atomic_file out;
  if (!out.open(textfile)) {
    display_msg(MSG_WARN, "uuencode", "Can not open file %s", textfile);
    return -1;
  }
  struct stat st;
  if (fstat(fileno(in.get()), &st) != 0) {
    display_msg(MSG_WARN, "uuencode", "Stat failed on %s", file);
    return -1;
  }
  const char* base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  FILE* fp = out.stream();
  std::fprintf(fp, "\nbegin %o %s\n", static_cast<unsigned>(st.st_mode & 0777), base);
  unsigned char buf[45];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in.get())) > 0) {
    // A full line takes 1 length character, 60 for the 45 bytes and a newline, 62 in all; its
    // length character is 45 + 32 = 77, an M.
    char line[64];
    size_t o = 0;
    line[o++] = static_cast<char>(n + 32);
    for (size_t i = 0; i < n; i += 3) {
      // A short last group is padded with zeros, and the length character tells the decoder how
      // much to keep. The bytes 67 97 116 give 16 54 5 52, written as 0V%T.
      unsigned a = buf[i], b = i + 1 < n ? buf[i + 1] : 0, c = i + 2 < n ? buf[i + 2] : 0;
      line[o++] = uu_char(a >> 2);
      line[o++] = uu_char(((a & 3) << 4) | (b >> 4));
      line[o++] = uu_char(((b & 15) << 2) | (c >> 6));
      line[o++] = uu_char(c & 63);
    }
    line[o++] = '\n';
    std::fwrite(line, 1, o, fp);
  }
  if (std::ferror(in.get())) {
    display_msg(MSG_WARN, "uuencode", "Read error");
    return -1;
  }
  std::fputs("`\nend\n", fp);
  // The text file still holds its old content here because the output has its own name; ENOENT
  // just means there is nothing to append.
  std::unique_ptr<FILE, file_closer> old(std::fopen(textfile, "rb"));
  if (old) {
    char b2[4096];
    while ((n = std::fread(b2, 1, sizeof b2, old.get())) > 0) std::fwrite(b2, 1, n, fp);
    if (std::ferror(old.get())) {
      display_msg(MSG_WARN, "uuencode", "Read error");
      return -1;
    }
  } else if (errno != ENOENT) {
    display_msg(MSG_WARN, "uuencode", "Can not open file %s", textfile);
    return -1;
  }
  std::string temp = out.temp_path();
  if (!out.commit()) {
    display_msg(MSG_WARN, "uuencode", "Can not rename %s to %s", temp.c_str(), textfile);
    return -1;
  }
  return 0;
}

std::string uu_begin_name(const std::string& line) {
  if (line.compare(0, 6, "begin ") != 0) return {};
  size_t i = 6;
  while (i < line.size() && line[i] == ' ') ++i;
  size_t d = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '7') ++i;
  // Prose such as "begin the work" stops here, as no octal digit follows. For "begin 644 a.txt"
  // the digits end at 9 and the name starts at 10.
  if (i == d || i >= line.size() || (line[i] != ' ' && line[i] != '\t')) return {};
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t e = i;
  while (e < line.size() && !std::isspace(static_cast<unsigned char>(line[e]))) ++e;
  if (e == i) return {};
  return line.substr(i, std::min(e - i, MAX_UU_NAME));
}

int uudecode(msg_rec* msg) {
  if (!msg) return -1;
  if (!msg->mime) mime_scan(msg);
  if (!msg->mime) return -1;
  mime_part* text = get_text_part(msg);
  if (!text) {
    display_msg(MSG_WARN, "uudecode", "no text part!");
    return -1;
  }
  std::string content;
  if (decode_mime_part(msg, text, &content) < 0) {
    display_msg(MSG_WARN, "uudecode", "Can not save text part!");
    return -1;
  }
  qu::mime::line_cursor c{content.data(), content.size(), 0};
  std::string_view raw;
  // Counts saved and passed-over blocks alike, so the closing warning appears just when no begin
  // line was found.
  int blocks = 0;
  while (c.next(raw)) {
    std::string line(qu::mime::strip_line_end(raw));
    std::string name = uu_begin_name(line);
    if (name.empty()) continue;
    std::string path = the_chooser ? the_chooser(name.c_str()) : std::string();
    if (path.empty()) {
      ++blocks;  // passed over by the user; its data lines are skipped as ordinary text
      continue;
    }
    qu::atomic_file out;
    if (!out.open(path)) {
      display_msg(MSG_WARN, "uudecode", "Can not open file %s", path.c_str());
      return -1;
    }
    bool ended = false;
    while (c.next(raw)) {
      std::string_view d = qu::mime::strip_line_end(raw);
      if (d.empty()) continue;
      unsigned n = uu_value(d[0]);
      if (n == 0) {
        ended = true;
        break;
      }
      unsigned char bytes[66];  // at most 63 bytes a line, written in groups of three
      unsigned got = 0;
      for (size_t i = 1; got < n; i += 4) {
        unsigned v[4];
        // Characters missing at the end of a line count as zero, which makes up for trailing
        // spaces stripped on the way.
        for (int k = 0; k < 4; ++k) v[k] = i + k < d.size() ? uu_value(d[i + k]) : 0;
        bytes[got++] = static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4));
        bytes[got++] = static_cast<unsigned char>(((v[1] & 15) << 4) | (v[2] >> 2));
        bytes[got++] = static_cast<unsigned char>(((v[2] & 3) << 6) | v[3]);
      }
      std::fwrite(bytes, 1, n, out.stream());
    }
    if (!ended) {
      display_msg(MSG_WARN, "uudecode", "Short file %s", path.c_str());
      return -1;  // the partial output is discarded with `out`
    }
    if (!out.commit()) {
      display_msg(MSG_WARN, "uudecode", "Can not open file %s", path.c_str());
      return -1;
    }
    ++blocks;
    std::string_view e;
    // The file is already in place, so a missing end line brings a warning and no failure.
    if (!c.next(e) || qu::mime::strip_line_end(e) != "end")
      display_msg(MSG_WARN, "uudecode", "no \"end\" line, ignoring");
  }
  if (!blocks) display_msg(MSG_WARN, "uudecode", "No files uudecoded");
  return 0;
}
