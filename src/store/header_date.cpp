// Dates of header fields: reading them into UTC instants and writing the program's own.
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/header.h"

namespace {

const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const wdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Decimal digits only, in any locale (no table look-up through the locale).
bool digit(char c) { return c >= '0' && c <= '9'; }

void skip_blanks(const char*& p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
}

// Reads an optionally signed decimal number like scanf's %d, saturating instead of overflowing.
bool read_int(const char*& p, long& v) {
  const char* s = p;
  skip_blanks(s);
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  if (!digit(*s)) return false;
  long n = 0;
  while (digit(*s)) {
    if (n < 100000000) n = n * 10 + (*s - '0');
    ++s;
  }
  v = neg ? -n : n;
  p = s;
  return true;
}

// Zones written as names (RFC 822); any other name counts as UTC.
long named_zone(const char*& p) {
  static const struct {
    const char* name;
    long hours;
  } zones[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
               {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
  const char* s = p;
  skip_blanks(s);
  const char* b = s;
  while (std::isalpha(static_cast<unsigned char>(*s))) ++s;
  size_t n = static_cast<size_t>(s - b);
  for (const auto& z : zones)
    if (n == std::strlen(z.name) && strncasecmp(b, z.name, n) == 0) return z.hours * 3600;
  return 0;
}

// A month's name (at least its first three letters); -1 when it names none.
int read_month(const char*& p) {
  skip_blanks(p);
  const char* mb = p;
  while (*p && !std::isspace(static_cast<unsigned char>(*p)) &&
         !digit(*p))
    ++p;
  if (p - mb >= 3) {
    // the three letters folded to lower case, against the names folded the same way
    auto fold = [](unsigned char c) {
      return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    };
    unsigned char m0 = fold(mb[0]), m1 = fold(mb[1]), m2 = fold(mb[2]);
    for (int i = 0; i < 12; ++i)
      if (m0 == (months[i][0] | 0x20) && m1 == months[i][1] && m2 == months[i][2]) return i;
  }
  return -1;
}

// A zone written as +hhmm/-hhmm or as a name, in seconds east of UTC. `p` moves past it only
// when one is there.
bool read_zone(const char*& p, long& zone) {
  const char* z = p;
  skip_blanks(z);
  long zv;
  if ((*z == '+' || *z == '-') && read_int(z, zv)) {
    long hh = std::labs(zv) / 100, mm = std::labs(zv) % 100;
    zone = hh <= 23 && mm <= 59 ? (zv < 0 ? -1 : 1) * (hh * 60 + mm) * 60 : 0;
    p = z;
    return true;
  }
  if (!std::isalpha(static_cast<unsigned char>(*z))) return false;
  zone = named_zone(z);
  while (std::isalpha(static_cast<unsigned char>(*z))) ++z;
  p = z;
  return true;
}

time_t make_time(long year, int month, long day, long hour, long min, long sec, long zone) {
  if (sec < 0) sec = 0;
  if (year < 0) return 0;
  if (year < 50)
    year += 2000;
  else if (year < 100)
    year += 1900;
  else if (year < 1900)
    year += 1900;
  if (day < 1 || day > 31 || hour < 0 || hour > 23 || min < 0 || min > 59 || sec > 60 ||
      year > 9999)
    return 0;
  long long t =
      days_from_civil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day)) *
          86400LL +
      hour * 3600LL + min * 60LL + sec - zone;
  return static_cast<time_t>(t);
}

// The asctime form, "Mon Jan  1 00:00:00 2024", after its weekday; a zone may stand before or
// after the year ("Mon Jan  1 00:00:00 UTC 2024", "... 2024 +0100").
time_t get_asctime_date(const char* p) {
  int month = read_month(p);
  if (month < 0) return 0;
  long day, year, hour, min, sec = 0, zone = 0;
  if (!read_int(p, day) || !read_int(p, hour) || *p != ':') return 0;
  ++p;
  if (!read_int(p, min)) return 0;
  if (*p == ':') {
    ++p;
    if (!read_int(p, sec)) return 0;
  }
  bool zoned = read_zone(p, zone);
  if (!read_int(p, year)) return 0;
  if (!zoned) read_zone(p, zone);
  return make_time(year, month, day, hour, min, sec, zone);
}

// `n` decimal digits at p.
bool read_digits(const char* p, int n, long& v) {
  v = 0;
  for (int i = 0; i < n; ++i) {
    if (!digit(p[i])) return false;
    v = v * 10 + (p[i] - '0');
  }
  return true;
}

// The form nearly every mailer writes, "Wed, 15 Nov 2023 04:05:47 +0000" (a day of one digit
// too, anything after the zone), read in one pass; false for any other text, which the general
// reading below takes. Where it answers, it gives what the general reading gives.
bool common_form(const char* comma, time_t& t) {
  const char* p = comma;
  if (!p || p[1] != ' ' || !digit(p[2])) return false;
  p += 2;
  long day = *p++ - '0';
  if (digit(*p)) day = day * 10 + (*p++ - '0');
  if (*p++ != ' ') return false;
  auto letter = [](char c) {
    unsigned char l = static_cast<unsigned char>(c) | 0x20;
    return l >= 'a' && l <= 'z';
  };
  if (!letter(p[0]) || !letter(p[1]) || !letter(p[2]) || p[3] != ' ') return false;
  // as read_month compares: the three letters folded to lower case
  int month = -1;
  unsigned char m0 = static_cast<unsigned char>(p[0]) | 0x20, m1 = static_cast<unsigned char>(p[1]) | 0x20,
                m2 = static_cast<unsigned char>(p[2]) | 0x20;
  for (int i = 0; i < 12 && month < 0; ++i)
    if (m0 == (months[i][0] | 0x20) && m1 == months[i][1] && m2 == months[i][2]) month = i;
  if (month < 0) return false;
  p += 4;
  long year, hour, min, sec, zv;
  if (!read_digits(p, 4, year) || p[4] != ' ') return false;
  p += 5;
  if (!read_digits(p, 2, hour) || p[2] != ':' || !read_digits(p + 3, 2, min) || p[5] != ':' ||
      !read_digits(p + 6, 2, sec) || p[8] != ' ')
    return false;
  p += 9;
  if ((*p != '+' && *p != '-') || !read_digits(p + 1, 4, zv) || digit(p[5])) return false;
  if (*p == '-') zv = -zv;
  long hh = std::labs(zv) / 100, mm = std::labs(zv) % 100;
  long zone = hh <= 23 && mm <= 59 ? (zv < 0 ? -1 : 1) * (hh * 60 + mm) * 60 : 0;
  t = make_time(year, month, day, hour, min, sec, zone);
  return true;
}

}  // namespace

time_t get_date(const char* text) {
  if (!text || std::strlen(text) <= 19) return 0;
  const char* p = std::strchr(text, ',');
  if (time_t t; common_form(p, t)) return t;
  p = p ? p + 1 : text;
  skip_blanks(p);
  // a weekday written without its comma
  if (std::isalpha(static_cast<unsigned char>(*p))) {
    const char* s = p;
    while (std::isalpha(static_cast<unsigned char>(*s))) ++s;
    if (s - p == 3) {
      for (const char* w : wdays)
        if (strncasecmp(p, w, 3) == 0) {
          p = s;
          break;
        }
    }
  }

  skip_blanks(p);
  if (std::isalpha(static_cast<unsigned char>(*p))) return get_asctime_date(p);

  long day, year, hour, min = -1, sec = -1, zone = 0;
  if (!read_int(p, day)) return 0;
  int month = read_month(p);
  if (month < 0) return 0;
  if (!read_int(p, year)) return 0;
  skip_blanks(p);
  if (!digit(*p) || !read_int(p, hour)) return 0;
  if (*p == ':') {
    ++p;
    if (read_int(p, min) && *p == ':') {
      ++p;
      if (!read_int(p, sec)) sec = -1;
    }
  }
  // The zone follows the time whichever way the time was written.
  read_zone(p, zone);

  if (min < 0) {
    // the time was written without colons: hhmm
    if (hour < 0 || hour > 2359 || hour % 100 > 59) return 0;
    min = hour % 100;
    hour /= 100;
    sec = 0;
  }
  return make_time(year, month, day, hour, min, sec, zone);
}

namespace qu {

time_t get_date(std::string_view text) {
  // dates are short: the text is made NUL-terminated on the stack
  char buf[128];
  if (text.size() < sizeof buf) {
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return ::get_date(buf);
  }
  return ::get_date(std::string(text).c_str());
}

}  // namespace qu

int get_date_offt() {
  time_t now = time(nullptr);
  struct tm lt;
  if (!localtime_r(&now, &lt)) return 0;
  long off = lt.tm_gmtoff / 60;
  if (off > 1439) off = 1439;
  if (off < -1439) off = -1439;
  return static_cast<int>(off);
}

char* get_arpa_date(time_t t) {
  static char buf[80];
  struct tm lt;
  if (!localtime_r(&t, &lt)) {
    time_t zero = 0;
    gmtime_r(&zero, &lt);
  }
  long off = lt.tm_gmtoff / 60;
  if (off > 1439 || off < -1439) off = 0;
  long digits = std::labs(off / 60 * 100 + off % 60);
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%04ld (%.16s)",
                wdays[lt.tm_wday % 7], lt.tm_mday, months[lt.tm_mon % 12], lt.tm_year + 1900,
                lt.tm_hour, lt.tm_min, lt.tm_sec, off > 0 ? '+' : '-', digits,
                lt.tm_zone ? lt.tm_zone : "");
  return buf;
}
