// Loading and drawing a long message in the viewer's text edit object: a 5000-line UTF-8 text
// (Czech, Russian, Chinese) against a Latin-1 text of the same lines and length in characters.
// Each round turns the bytes into UTF-8 in the viewer's pieces of 254 bytes, fills the object
// and draws every page of it on a private Xvfb, once drawn with the core fonts only and once
// with Xft, the four cases in turn within each round. Prints the medians (wall, this process's
// CPU and the X server's) and the ratio that matters: the UTF-8 text drawn with Xft against the
// Latin-1 text drawn with the core fonts, as the program drew it before it drew UTF-8.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "support/gui/gui_support.h"

#include <forms.h>

#include "widgets/fl_edit.h"
#include "widgets/fl_textdraw.h"

namespace {

std::string make_text(bool utf8) {
  // Latin-1 lines, and lines of as many characters in other scripts
  const char* latin1[] = {"Ca va tr\xE8s bien, na\xEFve fa\xE7" "ade, \xFC" "ber \xD6l und M\xFCnchen",
                          "Caf\xE9 au lait \xE0 la cr\xE8me br\xFBl\xE9" "e, s'il vous pla\xEEt!",
                          "R\xE4ksm\xF6rg\xE5s med \xE5l och \xF6l p\xE5 \xF6n i \xE5n \xE4n en g\xE5ng"};
  const char* other[] = {"P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 \xC3\xBAp\xC4\x9Bl \xC4\x8F\xC3\xA1" "belsk\xC3\xA9 \xC3\xB3" "dy",
                         "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 \xD1\x8D\xD1\x82\xD0\xB8\xD1\x85 \xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 \xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA",
                         "\xE4\xB8\xAD\xE6\x96\x87\xE9\x82\xAE\xE4\xBB\xB6\xE6\xB5\x8B\xE8\xAF\x95\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE5\x9B\x9B\xE4\xBA\x94\xE5\x85\xAD"};
  std::string t;
  for (int i = 0; i < 5000; ++i) {
    t += std::to_string(i) + " ";
    t += utf8 ? other[i % 3] : latin1[i % 3];
    t += '\n';
  }
  return t;
}

double cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Seconds the X server has run so far (its schedstat in nanoseconds, else its stat in
// ticks); negative when it cannot be read.
double server_cpu_now() {
  int pid = qu::test::test_display_pid();
  if (pid <= 0) return -1;
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  if (sched >> ns) return static_cast<double>(ns) / 1e9;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // fields 14 and 15 (user and system ticks) come after the name in parentheses
  size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  const char* p = line.c_str() + close + 2;
  unsigned long long ut = 0, st = 0;
  int field = 3;
  while (*p && field < 14) {
    if (*p++ == ' ') ++field;
  }
  if (std::sscanf(p, "%llu %llu", &ut, &st) != 2) return -1;
  return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct figures {
  double wall, cpu, server;
};

figures round(FL_FORM* form, FL_OBJECT* ed, const std::string& raw, const char* set) {
  XSync(fl_get_display(), False);
  auto w0 = std::chrono::steady_clock::now();
  double c0 = cpu_now(), s0 = server_cpu_now();
  utf8_decoder dec(set);
  std::string shown;
  for (size_t i = 0; i < raw.size(); i += 254)
    shown += dec.feed(raw.data() + i, std::min<size_t>(254, raw.size() - i));
  shown += dec.finish();
  fl_freeze_form(form);
  fl_clear_textedit(ed);
  fl_set_textedit(ed, shown.data(), static_cast<int>(shown.size()));
  fl_unfreeze_form(form);
  int page = std::max(fl_get_textedit_screenlines(ed), 1);
  for (int top = 0; top < fl_get_textedit_maxline(ed); top += page) {
    fl_set_textedit_topline(ed, top);
    fl_check_forms();
    XSync(fl_get_display(), False);
  }
  double c1 = cpu_now(), s1 = server_cpu_now();
  auto w1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(w1 - w0).count(), c1 - c0, s0 < 0 || s1 < 0 ? -1 : s1 - s0};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}


struct series {
  const char* name;
  bool core;
  bool utf8;
  std::vector<double> wall, cpu, server;
};

void print(const series& s) {
  std::printf("%-22s wall %6.1f ms  cpu %6.1f ms", s.name, median(s.wall) * 1e3, median(s.cpu) * 1e3);
  if (median(s.server) >= 0) std::printf("  X server cpu %6.1f ms", median(s.server) * 1e3);
  std::printf("\n");
}

void ratio(const char* what, const series& a, const series& b) {
  std::printf("%-34s wall %.2f  cpu %.2f", what, median(a.wall) / median(b.wall),
              median(a.cpu) / median(b.cpu));
  double sa = median(a.server), sb = median(b.server);
  if (sa >= 0 && sb > 0)
    std::printf("  cpu with the X server's %.2f", (median(a.cpu) + sa) / (median(b.cpu) + sb));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 7;
  if (!qu::test::start_test_display() || !qu::test::init_toolkit()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  FL_FORM* form = fl_bgn_form(FL_UP_BOX, 800, 600);
  FL_OBJECT* ed = fl_add_textedit(0, 5, 5, 790, 590, "");
  fl_end_form();
  fl_textedit_readonly(ed, 1);
  fl_show_form(form, FL_PLACE_CENTER, FL_FULLBORDER, "bench");
  qu::test::pump_events(200);
  const std::string latin1 = make_text(false), utf8 = make_text(true);
  series all[] = {{"core fonts, Latin-1", true, false, {}, {}, {}},
                  {"core fonts, UTF-8", true, true, {}, {}, {}},
                  {"Xft, Latin-1", false, false, {}, {}, {}},
                  {"Xft, UTF-8", false, true, {}, {}, {}}};
  int pages[2] = {0, 0};
  for (int r = 0; r < runs; ++r) {
    // a different case first in each round, so that none always follows the same one
    for (int k = 0; k < 4; ++k) {
      series& s = all[(r + k) % 4];
      qu::td::set_core_fonts(s.core);
      figures f = round(form, ed, s.utf8 ? utf8 : latin1, s.utf8 ? "utf-8" : "iso-8859-1");
      s.wall.push_back(f.wall), s.cpu.push_back(f.cpu), s.server.push_back(f.server);
      pages[s.core] = fl_get_textedit_screenlines(ed);
    }
  }
  if (!qu::td::core_fonts() && !qu::td::xft_in_use()) std::printf("(Xft cannot be used here)\n");
  std::printf("5000 lines (Latin-1 %zu bytes, UTF-8 %zu), %d rounds, pages of %d lines (Xft) and %d (core)\n",
              latin1.size(), utf8.size(), runs, pages[0], pages[1]);
  for (const series& s : all) print(s);
  ratio("Xft UTF-8 / core-font Latin-1:", all[3], all[0]);
  ratio("Xft UTF-8 / Xft Latin-1:", all[3], all[2]);
  ratio("core UTF-8 / core Latin-1:", all[1], all[0]);
  fl_hide_form(form);
  qu::test::stop_test_display();
  return 0;
}
