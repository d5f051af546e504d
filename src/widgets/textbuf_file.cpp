// The text buffer's files: loading, saving beside and renaming over, inserting.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "widgets/textbuf_lines.h"

using namespace qu::tb;

namespace {

// Reads the next piece of a file: a line with its line feed, or kChunk characters of a longer
// line (its line feed is taken with the last piece, so no empty line is made up). NULs become
// '_' since lines are C strings. Returns false at the end of the file.
bool read_chunk(FILE* f, std::string& out) {
  out.clear();
  int c;
  while ((c = std::getc(f)) != EOF) {
    out += c ? static_cast<char>(c) : '_';
    if (c == '\n') return true;
    if (static_cast<int>(out.size()) >= kChunk) {
      int d = std::getc(f);
      if (d == '\n')
        out += '\n';
      else if (d != EOF)
        std::ungetc(d, f);
      return true;
    }
  }
  return !out.empty();
}

bool read_chunks(const char* path, std::vector<std::string>& chunks) {
  FILE* f = path ? std::fopen(path, "r") : nullptr;
  if (!f) return false;
  std::string c;
  while (read_chunk(f, c)) chunks.push_back(c);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

int tb_load_file(TextBuf* buf, const char* path) {
  std::vector<std::string> chunks;
  if (!read_chunks(path, chunks)) {
    fl_edit_error("Could not read file %s", path ? path : "");
    return -1;
  }
  tb_clear(buf);
  for (const auto& c : chunks) tb_append_buf(buf, c.data(), static_cast<int>(c.size()));
  buf->changed = 0;
  if (buf->last) {
    buf->current = buf->last;
    buf->curline = buf->nlines - 1;
  }
  return 0;
}

int tb_save_file(TextBuf* buf, const char* path) {
  if (!path || !*path) {
    fl_edit_error("Could not save to file %s", path ? path : "");
    return -1;
  }
  // Replace the file the name leads to (not a symbolic link on the way) and keep its mode.
  std::string target = path;
  struct stat st {};
  bool existed = ::stat(path, &st) == 0;
  if (existed) {
    if (char* real = ::realpath(path, nullptr)) {
      target = real;
      std::free(real);
    }
  }
  qu::atomic_file out;
  bool ok = out.open(target);
  if (ok) {
    if (existed) ::fchmod(fileno(out.stream()), st.st_mode & 07777);
    for (TextLine* l = buf->first; l && ok; l = l->next) {
      ok = std::fwrite(l->text, 1, static_cast<size_t>(l->len), out.stream()) ==
               static_cast<size_t>(l->len) &&
           std::fputc('\n', out.stream()) != EOF;
    }
    ok = ok && out.commit();
  }
  if (!ok) {
    out.discard();
    fl_edit_error("Could not save to file %s", path);
    return -1;
  }
  buf->changed = 0;
  if (buf->last) {
    buf->current = buf->last;
    buf->curline = buf->nlines - 1;
  }
  return 0;
}

int tb_insert_file(TextBuf* buf, int line, int column, const char* path) {
  ++buf->edits;
  if (!buf->first && line == 0) return tb_load_file(buf, path);
  TextLine* l = line_at(buf, line);
  if (!l || column < 0 || column > l->len) return -1;
  std::vector<std::string> chunks;
  if (!read_chunks(path, chunks)) {
    fl_edit_error("Could not read file %s", path ? path : "");
    return -1;
  }
  if (chunks.empty()) return 0;
  TextLine* saved = buf->current;
  int wrap = buf->wrap;
  buf->wrap = 0;
  std::string firstc = chunks[0];
  if (firstc.back() != '\n') firstc += '\n';
  int before = buf->nlines;
  tb_insert_block(buf, line, column, firstc.c_str());
  if (buf->nlines > before) {
    // The line holding the rest of the old line follows the first piece.
    TextLine* rest = l->next;
    for (size_t i = 1; i < chunks.size(); ++i) {
      TextLine* nl = make_line(buf, chunks[i].data(), static_cast<int>(chunks[i].size()),
                               "tb_insert_line(): could not malloc textline",
                               "tb_insert_line(): could not malloc line buffer");
      if (!nl) break;
      link_before(buf, rest, nl);
      expand_tabs(buf, nl);
    }
    mark_from(l);
  }
  buf->wrap = wrap;
  tb_wrap_lines(buf);
  restore_current(buf, saved);
  buf->changed = 1;
  return 0;
}
