// Throughput of the transfer encodings and of the structure scan, driven the way the program
// drives them: decoders one line at a time (pieces of at most 254 bytes, as the viewer reads),
// base64 encoding straight into lines of 76 (as the part writer does; "b64stream" is the
// streaming encoder in chunks of 150 bytes, broken into lines after it), quoted-printable in
// chunks of 150 bytes. Output goes to standard output so the same run can be checked with cmp.
//
//   mime_bench b64dec FILE | b64enc FILE | b64stream FILE | qpdec FILE | qpenc FILE
//                                                                    (result on stdout)
//   mime_bench scan DIR                                              (summary on stderr)
//
// Each prints "<mode> <MB> MB in <s> s = <MB/s> MB/s" on standard error (MB of input).
#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/report.h"
#include "codec/encodings.h"
#include "mime/mime.h"
#include "store/fmail.h"
#include "store/records.h"

namespace {

// Buffered standard output.
struct out_buffer {
  std::string buf;
  out_buffer() { buf.reserve(1 << 20); }
  ~out_buffer() { flush(); }
  void put(const char* p, size_t n) {
    buf.append(p, n);
    if (buf.size() >= (1 << 20)) flush();
  }
  void flush() {
    std::fwrite(buf.data(), 1, buf.size(), stdout);
    buf.clear();
  }
};

// Reads the file in blocks and hands every complete line (however long) to `line`.
template <typename F>
void for_each_line(const char* path, F&& line) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    std::exit(1);
  }
  std::vector<char> buf(1 << 20);
  size_t have = 0;
  while (true) {
    if (have == buf.size()) buf.resize(buf.size() * 2);  // one line longer than the buffer
    size_t n = std::fread(buf.data() + have, 1, buf.size() - have, f);
    have += n;
    size_t i = 0;
    while (i < have) {
      const void* nl = std::memchr(buf.data() + i, '\n', have - i);
      if (!nl) break;
      size_t e = static_cast<size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
      line(buf.data() + i, e - i);
      i = e;
    }
    if (n == 0) {
      if (i < have) line(buf.data() + i, have - i);
      break;
    }
    std::memmove(buf.data(), buf.data() + i, have - i);
    have -= i;
  }
  std::fclose(f);
}

void decode(const char* path, const encoding_rec* enc) {
  out_buffer out;
  int len = 0;
  enc->decode(nullptr, &len);
  char piece[256];
  size_t offset = 0;
  for_each_line(path, [&](const char* p, size_t n) {
    for (size_t k = 0; k < n; k += 254) {
      size_t m = n - k < 254 ? n - k : 254;
      std::memcpy(piece, p + k, m);
      piece[m] = '\0';
      const char* r = enc->decode(piece, &len);
      if (!r) {
        std::fprintf(stderr, "decoding failed at offset %zu\n", offset + k);
        std::exit(1);
      }
      out.put(r, static_cast<size_t>(len));
    }
    offset += n;
  });
  if (!enc->decode(nullptr, &len)) {
    std::fprintf(stderr, "stream ended inside a group\n");
    std::exit(1);
  }
}

// Base64 as the part writer encodes a source: straight into lines of 76 characters, 1024
// lines (57 KB of input) per call.
void encode_base64(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    std::exit(1);
  }
  constexpr size_t PIECE = 57 * 1024;
  std::vector<char> in(PIECE), lines(base64_lines_size(PIECE));  // both stay in the cache
  size_t n;
  while ((n = std::fread(in.data(), 1, in.size(), f)) > 0)
    for (size_t i = 0; i < n; i += PIECE) {
      size_t m = base64_encode_lines(in.data() + i, std::min(PIECE, n - i), lines.data());
      std::fwrite(lines.data(), 1, m, stdout);
    }
  std::fclose(f);
}

// The streaming encoders in chunks of 150 bytes with lines broken at the encoding's width.
void encode(const char* path, const encoding_rec* enc) {
  out_buffer out;
  const size_t width = static_cast<size_t>(enc->line_len);
  const bool wrap = enc->enc_code == ENC_BASE64;  // quoted-printable breaks its own lines
  size_t col = 0;
  auto write = [&](const char* r) {
    size_t m = std::strlen(r);
    if (!wrap) {
      out.put(r, m);
      return;
    }
    // Break into lines of `width` characters, as the part writer does, straight into the
    // output buffer (room for it is kept ahead, so nothing is filled in first).
    size_t at = out.buf.size();
    if (out.buf.capacity() < at + m + m / width + 2) out.buf.reserve(2 * (at + m + 2));
    out.buf.resize(at + m + m / width + 2);
    char* d = out.buf.data() + at;
    if (col == 0 && width == 76)
      for (; m >= 76; m -= 76, r += 76) {  // whole lines: a copy of fixed size
        std::memcpy(d, r, 76);
        d[76] = '\n';
        d += 77;
      }
    while (m) {
      size_t take = width - col < m ? width - col : m;
      std::memcpy(d, r, take);
      d += take;
      r += take;
      m -= take;
      col += take;
      if (col == width) {
        *d++ = '\n';
        col = 0;
      }
    }
    out.buf.resize(static_cast<size_t>(d - out.buf.data()));
    if (out.buf.size() >= (1 << 20)) out.flush();
  };
  enc->encode(nullptr, 0);
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    std::exit(1);
  }
  std::vector<char> buf(150 * 7000);  // whole chunks of the part writer's size
  size_t n, offset = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
    for (size_t i = 0; i < n; i += 150) {
      size_t m = n - i < 150 ? n - i : 150;
      const char* r = enc->encode(buf.data() + i, static_cast<int>(m));
      if (!r) {
        std::fprintf(stderr, "encoding failed at offset %zu\n", offset + i);
        std::exit(1);
      }
      write(r);
    }
    offset += n;
  }
  std::fclose(f);
  write(enc->encode(nullptr, 0));
  if (wrap && col) out.put("\n", 1);
}

int scan(const char* dir) {
  folder_rec folder;
  folder.fold_path = dir;
  folder.sname = "bench";
  folder.status = F_MH;
  supress_errors = 1;
  std::vector<long> nums;
  DIR* d = opendir(dir);
  if (!d) {
    std::perror(dir);
    return 1;
  }
  while (dirent* e = readdir(d)) {
    char* end;
    long n = std::strtol(e->d_name, &end, 10);
    if (*end == '\0' && n > 0) nums.push_back(n);
  }
  closedir(d);
  long parts = 0, texts = 0;
  double bytes = 0;
  for (long n : nums) {
    msg_rec* msg = get_message(n, &folder);
    if (!msg) continue;
    bytes += static_cast<double>(msg->msg_len);
    mime_scan(msg);
    for (mime_part* p = msg->mime; p; p = p->m_next) ++parts;
    if (get_text_part(msg)) ++texts;
    discard_message(msg);
  }
  std::fprintf(stderr, "scanned %zu messages, %ld parts, %ld text parts\n", nums.size(), parts,
               texts);
  return 0;
}

double input_size(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) return static_cast<double>(st.st_size);
  double total = 0;
  DIR* d = opendir(path);
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    std::string p = std::string(path) + "/" + e->d_name;
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<double>(st.st_size);
  }
  closedir(d);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s b64dec|b64enc|b64stream|qpdec|qpenc FILE | scan DIR\n",
                 argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  auto t0 = std::chrono::steady_clock::now();
  int rc = 0;
  if (mode == "scan") {
    rc = scan(argv[2]);
  } else {
    if (mode == "b64dec")
      decode(argv[2], get_encoding_by_code(ENC_BASE64));
    else if (mode == "qpdec")
      decode(argv[2], get_encoding_by_code(ENC_QPRT));
    else if (mode == "b64enc")
      encode_base64(argv[2]);
    else if (mode == "b64stream")
      encode(argv[2], get_encoding_by_code(ENC_BASE64));
    else if (mode == "qpenc")
      encode(argv[2], get_encoding_by_code(ENC_QPRT));
    else {
      std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
      return 2;
    }
  }
  std::fflush(stdout);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double mb = input_size(argv[2]) / 1e6;
  std::fprintf(stderr, "%s %.1f MB in %.3f s = %.0f MB/s\n", mode.c_str(), mb, s, s > 0 ? mb / s : 0);
  return rc;
}
