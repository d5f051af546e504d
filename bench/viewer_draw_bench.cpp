// Loading and drawing a long message in the viewer's text edit object: a 5000-line UTF-8 text
// (Czech, Russian, Chinese) against a Latin-1 text of the same lines and length in characters.
// Each round turns the bytes into UTF-8 in the viewer's pieces of 254 bytes, fills the object
// and draws every page of it on a private Xvfb. Prints medians (wall and this process's CPU) and
// the ratio UTF-8 / Latin-1.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/charset.h"
#include "support/gui/gui_support.h"

#include <forms.h>

#include "widgets/fl_edit.h"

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

struct figures {
  double wall, cpu;
};

figures round(FL_FORM* form, FL_OBJECT* ed, const std::string& raw, const char* set) {
  auto w0 = std::chrono::steady_clock::now();
  double c0 = cpu_now();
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
  double c1 = cpu_now();
  auto w1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(w1 - w0).count(), c1 - c0};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  std::vector<double> lw, lc, uw, uc;
  for (int r = 0; r < runs; ++r) {
    figures a = round(form, ed, latin1, "iso-8859-1");
    figures b = round(form, ed, utf8, "utf-8");
    lw.push_back(a.wall), lc.push_back(a.cpu), uw.push_back(b.wall), uc.push_back(b.cpu);
  }
  std::printf("5000 lines, %d rounds, pages of %d lines\n", runs, fl_get_textedit_screenlines(ed));
  std::printf("Latin-1 (%zu bytes): wall %.1f ms, cpu %.1f ms\n", latin1.size(), median(lw) * 1e3,
              median(lc) * 1e3);
  std::printf("UTF-8   (%zu bytes): wall %.1f ms, cpu %.1f ms\n", utf8.size(), median(uw) * 1e3,
              median(uc) * 1e3);
  std::printf("ratio UTF-8 / Latin-1: wall %.2f, cpu %.2f\n", median(uw) / median(lw),
              median(uc) / median(lc));
  fl_hide_form(form);
  qu::test::stop_test_display();
  return 0;
}
