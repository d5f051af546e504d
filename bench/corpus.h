// Corpora shared by the benchmark programs: MH folders of realistic messages (threads, encoded
// subjects, attachments, a mix of read and unread) and an mbox spool of realistic messages.
// Every run builds the same corpus.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

namespace bench {

// A small deterministic generator so every run builds the same corpus.
struct rng {
  // The state must never become zero, because the shifts and xors would then return zero forever.
  // Anything mixed into it, as fill_folder does with its seed, has to leave it nonzero.
  unsigned long long s = 88172645463325252ULL;
  unsigned next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<unsigned>(s);
  }
  // Gives 0 to n - 1; n must not be 0, since the modulo would divide by it.
  unsigned below(unsigned n) { return next() % n; }
};

// Callers index these three tables with the literal sizes 16, 12 and 12, so a change in length
// needs the matching number changed in make_folder_message.
const char* const first_names[] = {"Ann", "Bob", "Carla", "Dieter", "Eve", "Frank", "Gita", "Hans",
                                   "Ines", "Jorge", "Kai", "Lena", "Mona", "Nils", "Olga", "Piet"};
const char* const last_names[] = {"Meyer", "Smith", "Novak", "Rossi", "Dubois", "Silva", "Berg",
                                  "Kowalski", "Jensen", "Moreau", "Costa", "Fischer"};
const char* const topics[] = {"Quarterly budget review", "Lunch on Friday", "Release planning",
                              "Server migration", "Holiday schedule", "Bug in the parser",
                              "Conference travel", "New office layout", "Backup failures",
                              "Draft of the report", "Meeting notes", "Hiring update"};

inline std::string b64(const std::string& in) {
  static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts keep bytes above 0x7F from being sign-extended over their neighbours. "Man" packs
    // to 0x4D616E, whose six-bit pieces 19, 22, 5, 46 give "TWFu".
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  // One or two bytes are left over; the output is padded to four characters, so "M" gives "TQ=="
  // and "Ma" gives "TWE=".
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

inline std::string encoded_subject(rng& r, const std::string& plain) {
  // One draw picks the form: a quarter base64, a quarter quoted, and half (2 and 3) plain.
  switch (r.below(4)) {
    case 0:
      // The literal is split before "e" because a hex escape takes every hex digit that follows,
      // and "\x9fe" would be read as one escape.
      return "=?UTF-8?B?" + b64("Gr\xc3\xbc\xc3\x9f" "e: " + plain) + "?=";
    case 1: {
      std::string q = "=?ISO-8859-1?Q?Caf=E9_";
      // Only blanks are translated, so the plain text must not contain '=', '?', '_' or non-ASCII
      // bytes, which have a meaning of their own or are not allowed in this encoding.
      for (char c : plain) q += c == ' ' ? '_' : c;
      return q + "?=";
    }
    default:
      return plain;
  }
}

// One message file: Received lines, addresses, subject, date, ids, MIME, a body or attachment.
inline std::string make_folder_message(rng& r, int i, int thread_root, time_t date, bool unread) {
  std::string from_first = first_names[r.below(16)], from_last = last_names[r.below(12)];
  // Chosen from the root, not from i, so a whole thread shares one topic: root 13 gives topics[1].
  std::string topic = topics[thread_root % 12];
  std::string s;
  for (int k = 0; k < 3; ++k) {
    char buf[256];
    snprintf(buf, sizeof buf,
             "Received: from relay%d.example.net (relay%d.example.net [192.0.2.%u])\n"
             "\tby mx%d.example.org (Postfix) with ESMTPS id %08X%04X\n\tfor <me@example.org>; "
             "Tue, 5 Mar 2024 14:%02d:%02d +0100\n",
             k, k, r.below(250), k, r.next(), r.below(65536), r.below(60), r.below(60));
    s += buf;
  }
  s += "Return-Path: <" + from_first + "." + from_last + "@example.com>\n";
  s += "QUENDAstatus: " + std::string(unread ? "0002" : "0000") + "\n";
  s += "From: " + from_first + " " + from_last + " <" + from_first + "." + from_last + "@example.com>\n";
  s += "To: Me Myself <me@example.org>, team@example.org\n";
  if (r.below(3) == 0) s += "Cc: " + std::string(first_names[r.below(16)]) + " <cc@example.net>\n";
  // Roots 1 and 13 share a topic; the root's number keeps their subjects apart as "#1" and "#13".
  std::string subject = (i == thread_root ? "" : "Re: ") + topic + " #" + std::to_string(thread_root);
  s += "Subject: " + (i == thread_root ? encoded_subject(r, subject) : subject) + "\n";
  char date_buf[64];
  struct tm tm;
  gmtime_r(&date, &tm);
  strftime(date_buf, sizeof date_buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  s += std::string("Date: ") + date_buf + "\n";
  s += "Message-ID: <" + std::to_string(i) + ".bench@example.com>\n";
  if (i != thread_root) {
    // Threads are chains: each reply answers the message just before it, which fill_folder
    // guarantees is in the same thread. With root 5, message 7 names 6 as its parent and lists 5
    // and 6 as references.
    int parent = i - 1;
    s += "In-Reply-To: <" + std::to_string(parent) + ".bench@example.com>\n";
    s += "References: <" + std::to_string(thread_root) + ".bench@example.com> <" +
         std::to_string(parent) + ".bench@example.com>\n";
  }
  s += "MIME-Version: 1.0\nUser-Agent: Bench/1.0\nX-Spam-Score: 0.1\n";
  std::string body;
  // n is drawn once, in the initializer, giving 8 to 37 lines; a draw in the condition would
  // change the limit on each pass.
  for (unsigned k = 0, n = 8 + r.below(30); k < n; ++k)
    body += "This is line " + std::to_string(k) + " of a message about " + topic + ".\n";
  if (i % 5 == 0) {
    s += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n";
    s += "--b" + std::to_string(i) + "\nContent-Type: text/plain; charset=us-ascii\n\n" + body;
    std::string blob;
    for (unsigned k = 0, n = 3000 + r.below(6000); k < n; ++k) blob += static_cast<char>(r.next());
    std::string enc = b64(blob);
    s += "--b" + std::to_string(i) +
         "\nContent-Type: application/pdf; name=\"report.pdf\"\nContent-Transfer-Encoding: base64\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\n\n";
    // substr stops at the end of the text, so the last line may be shorter; its newline puts the
    // closing boundary at the start of a line.
    for (size_t k = 0; k < enc.size(); k += 76) s += enc.substr(k, 76) + "\n";
    s += "--b" + std::to_string(i) + "--\n";
  } else {
    s += "Content-Type: text/plain; charset=us-ascii\n\n" + body;
  }
  return s;
}

inline void write_file(const std::string& path, const std::string& text, bool unread) {
  FILE* fp = fopen(path.c_str(), "w");
  if (!fp) {
    perror(path.c_str());
    exit(1);
  }
  fwrite(text.data(), 1, text.size(), fp);
  fclose(fp);
  // The times are set after fclose, because flushing the buffered text would update the
  // modification time again.
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct timeval tv[2] = {now, now};
  // Entry 0 is the access time and entry 1 the modification time. An unread file thus looks last
  // read one second before it was written, a read one a second after.
  tv[unread ? 0 : 1].tv_sec -= 1;
  utimes(path.c_str(), tv);
}

inline void fill_folder(const std::string& dir, int count, unsigned seed) {
  mkdir(dir.c_str(), 0700);
  rng r;
  // Seed 0 keeps the default state. imap_bench.cpp repeats this setup with seed 1 and the same
  // draws in the loop to get the big folder's messages, so change both together.
  r.s ^= seed * 0x9E3779B97F4A7C15ULL;
  int root = 1;
  time_t date = 1700000000;
  for (int i = 1; i <= count; ++i) {
    // The draw comes first in the condition, so message 1 uses up a number too although it is a
    // root in any case.
    if (r.below(4) == 0 || i == 1) root = i;
    // Steps of 60 to 7259 seconds make dates rise strictly with the message number.
    date += 60 + r.below(7200);
    bool unread = r.below(5) == 0;
    write_file(dir + "/" + std::to_string(i), make_folder_message(r, i, root, date, unread), unread);
  }
}


// ---- an mbox spool

inline const char* kWords[] = {"the",     "meeting", "report",  "server", "update",  "please", "review",
                        "attached", "project", "release", "budget", "schedule", "thanks", "regards",
                        "build",   "failure", "patch",   "quarter", "notes",  "draft",  "urgent",
                        "today",   "tomorrow", "question", "answer", "list",  "from",   "about"};

inline std::string words(std::mt19937& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    // A plain modulo on mt19937 output repeats across standard libraries, which the standard
    // distributions do not promise. Adding words changes the whole spool.
    s += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
  }
  return s;
}

inline std::string make_mbox_message(std::mt19937& rng, int i) {
  char date[64];
  // Derived from i alone, with no draws: i = 30 gives 03 Mar, 06:30:30. The day wraps after 28
  // messages, so dates do not follow the order in the file.
  std::snprintf(date, sizeof date, "Mon, %02d Mar 2025 %02d:%02d:%02d +0100", 1 + i % 28, i % 24,
                i % 60, (i * 7) % 60);
  std::string from = "user" + std::to_string(rng() % 300) + "@example.org";
  std::string m = "From " + from + "  Mon Mar  3 10:00:00 2025\n";
  m += "Return-Path: <" + from + ">\n";
  int hops = 2 + static_cast<int>(rng() % 3);
  for (int h = 0; h < hops; ++h)
    m += "Received: from mx" + std::to_string(h) + ".example.net (mx" + std::to_string(h) +
         ".example.net [192.0.2." + std::to_string(h + 1) +
         "])\n\tby mail.example.org with ESMTPS id " + std::to_string(rng()) + "\n\tfor <me@example.org>; " +
         date + "\n";
  m += "Message-ID: <" + std::to_string(rng()) + "." + std::to_string(i) + "@example.org>\n";
  m += "Date: " + std::string(date) + "\n";
  m += "From: \"" + words(rng, 2) + "\" <" + from + ">\n";
  m += "To: me@example.org\n";
  if (rng() % 3 == 0) m += "Cc: team@example.org, \"Someone Else\" <else@example.org>\n";
  m += "Subject: " + words(rng, 3 + static_cast<int>(rng() % 6)) + "\n";
  m += "MIME-Version: 1.0\n";
  if (rng() % 10 == 0) m += "X-Priority: " + std::to_string(1 + rng() % 5) + "\n";
  if (rng() % 5 == 0) m += "Status: RO\n";
  // Decided once, since the header, the opening boundary and the closing part must agree.
  bool attach = rng() % 10 == 0;
  if (attach)
    m += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n";
  else
    m += "Content-Type: text/plain; charset=utf-8\n";
  m += "X-Mailer: Bench Mailer 1.0\n\n";
  if (attach) m += "--b" + std::to_string(i) + "\nContent-Type: text/plain\n\n";
  int lines = 8 + static_cast<int>(rng() % 80);
  for (int l = 0; l < lines; ++l) {
    // The '>' matters: a line starting with "From " would begin a new message in an mbox. The word
    // list has only lowercase "from", so random lines cannot do so.
    if (rng() % 40 == 0) m += ">From the previous message, quoted\n";
    if (rng() % 15 == 0) m += "\n";
    m += words(rng, 6 + static_cast<int>(rng() % 8)) + "\n";
  }
  if (attach) {
    m += "--b" + std::to_string(i) +
         "\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n";
    int b64 = 150 + static_cast<int>(rng() % 600);
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int l = 0; l < b64; ++l) {
      // Random letters of the alphabet stand in for encoded data; 76 is a multiple of 4, so each
      // line decodes to 57 bytes without padding.
      for (int c = 0; c < 76; ++c) m += alphabet[rng() % 64];
      m += '\n';
    }
    m += "--b" + std::to_string(i) + "--\n";
  }
  // The blank line separates this message from the next one's "From " line.
  m += "\n";
  return m;
}


// An mbox of `count` messages.
inline void write_mbox(const std::string& path, int count) {
  // One generator with a fixed seed runs through all messages, so each depends on the draws before
  // it, and a larger count only appends to the same beginning.
  std::mt19937 rng(20250303);
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    perror(path.c_str());
    std::exit(1);
  }
  for (int i = 0; i < count; ++i) {
    std::string m = make_mbox_message(rng, i);
    std::fwrite(m.data(), 1, m.size(), f);
  }
  std::fclose(f);
}

}  // namespace bench
