// Signatures: their keys, the choice for a message, the expanded text and the window's checks.
#include "msgwin/sign.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "config/cfgfile.h"
#include "config/identity.h"
#include "msgwin_test_util.h"
#include "support/test_port.h"

using namespace qu::test;

namespace {

// Gives each case its own home directory and an empty signature list. The list, `ed_sign` and the
// configuration are global and outlive a case, so SetUp and TearDown both clear the keys and free
// the list.
class Sign : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_msgwin();
    snprintf(homedir, sizeof homedir, "%s", dir.path().c_str());
    clear_keys();
    // Must come after `clear_keys`, which deletes "from" as well; the `$m` row in
    // ExpansionAndLimits expects this address.
    b_putcfg_str(conf_name, "from", "me@home.org");
    free_signatures();
  }
  void TearDown() override {
    free_signatures();
    clear_keys();
    reset_msgwin();
  }
  // Runs to 20, past the limit of sixteen signatures, so that a key written beyond the limit would
  // not reach the next case.
  static void clear_keys() {
    for (int i = 1; i <= 20; ++i) b_delcfg_str(conf_name, ("sign" + std::to_string(i)).c_str());
    for (const char* k : {"from", "sattach", "signprefix", "fortune"}) b_delcfg_str(conf_name, k);
  }
  static std::vector<std::string> names() {
    std::vector<std::string> v;
    for (sign_rec* s = signatures; s; s = s->next) v.push_back(s->sign_name);
    return v;
  }
  // What add_signature writes for `msg` into a stream that already holds `before`.
  static std::string written(msg_rec* msg, const std::string& before = "text\n", int force = 1) {
    FILE* fp = tmpfile();
    fputs(before.c_str(), fp);
    add_signature(msg, fp, force);
    // C requires a reposition between writing a stream and reading it back, and the read has to
    // start at the beginning.
    rewind(fp);
    std::string r;
    char b[512];
    size_t n;
    while ((n = fread(b, 1, sizeof b, fp)) > 0) r.append(b, n);
    fclose(fp);
    // Cuts off what was there before: with "text\n" the first 5 characters go and "\nsig\n" is
    // left. `substr` throws if the stream came back shorter than `before`.
    return r.substr(before.size());
  }
  capture_sink sink;
  temp_dir dir;
  test_folder folder{dir, "inbox"};
};

TEST_F(Sign, LoadKeepsTheOrderOfTheKeysAndSaveKeepsIt) {
  for (const char* f : {"s1", "s2", "s3"}) dir.write(f, "x\n");
  // A key holds name, file, field and rule with single blanks between them, so the two blanks at
  // the end stand for an empty field and an empty rule.
  b_putcfg_str(conf_name, "sign1", "one s1  ");
  b_putcfg_str(conf_name, "sign2", "two s2 Subject urgent");
  b_putcfg_str(conf_name, "sign3", "three s3  ");
  // This file is never written: loading warns, leaves the signature out of the list and also
  // removes its key from the configuration.
  b_putcfg_str(conf_name, "sign4", "gone missingfile  ");
  load_signatures();
  EXPECT_EQ(names(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(sink.has(MSG_WARN, "missingfile does not exits, skipping"));
  EXPECT_FALSE(cfg_exist("sign4"));
  EXPECT_EQ(signatures->next->sign_field, "Subject");
  EXPECT_EQ(signatures->next->sign_rule, "urgent");
  save_signatures();
  // The second load has to replace the list; one that appended would give six names here.
  load_signatures();
  EXPECT_EQ(names(), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_STREQ(b_getcfg_str(conf_name, "sign2", ""), "two s2 Subject urgent");
}

TEST_F(Sign, FirstStartMakesTheDefaultSignature) {
  load_signatures();
  ASSERT_EQ(names(), std::vector<std::string>{"default"});
  EXPECT_EQ(signatures->sign_file, ".signature.quenda");
  EXPECT_EQ(read_file(dir.file(".signature.quenda")), std::string(default_signature_text) + "\n");
  // `rfind` with position 0 is a test for the beginning only. The key is there without a call of
  // `save_signatures`, so loading stores it itself.
  EXPECT_EQ(std::string(b_getcfg_str(conf_name, "sign1", "")).rfind("default .signature.quenda", 0),
            0u);
  free_signatures();
  dir.write(".signature", "mine\n");
  // The first load stored a key, so the keys must go as well as the list before the next load
  // counts as a first start. `.signature.quenda` still exists at this point, so `.signature` is
  // also shown to win over it.
  for (int i = 1; i <= 16; ++i) b_delcfg_str(conf_name, ("sign" + std::to_string(i)).c_str());
  load_signatures();
  EXPECT_EQ(signatures->sign_file, ".signature") << "an existing .signature is used";
}

TEST_F(Sign, ChoiceByRuleThenDefaultThenFirst) {
  for (const char* f : {"a", "b", "c"}) dir.write(f, std::string(f) + "\n");
  b_putcfg_str(conf_name, "sign1", "work a Subject report");
  b_putcfg_str(conf_name, "sign2", "default b  ");
  b_putcfg_str(conf_name, "sign3", "list c To list@");
  load_signatures();
  msg_rec* report = folder.add(1, "To: list@x.org\nSubject: the report\n\nb\n");
  msg_rec* plain = folder.add(2, "To: a@x.org\nSubject: hi\n\nb\n");
  EXPECT_EQ(std::string(get_sign_file(report)), dir.file("a")) << "both match: first in list";
  EXPECT_EQ(std::string(get_sign_file(plain)), dir.file("b")) << "none matches: default";
  b_delcfg_str(conf_name, "sign2");
  load_signatures();
  EXPECT_EQ(std::string(get_sign_file(plain)), dir.file("a")) << "no default: the first";
}

TEST_F(Sign, ExpansionAndLimits) {
  std::string lines;
  for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
  std::string script = dir.write("fortune.sh", "#!/bin/sh\necho 'A wise saying.'\n");
  chmod(script.c_str(), 0700);
  b_putcfg_str(conf_name, "fortune", script.c_str());
  // Every expected text starts with the empty line that separates a signature from the text before
  // it. In "$$d" the pair is used up as one "$", so the "d" after it is plain text.
  struct {
    std::string text;
    std::string out;
    const char* why;
  } rows[] = {
      {"mail $m\n", "\nmail me@home.org\n", "$m is the from address"},
      {"$$d and $q and $\n", "\n$d and $q and $\n", "$$ is one $, unknown kept, final kept"},
      {"$f", "\nA wise saying.\n", "$f is the fortune program's output"},
      {lines, "\n" + lines.substr(0, lines.find("line 26")), "25 lines at most"},
  };
  for (auto& r : rows) {
    dir.write(".signature", r.text);
    // Without a list or keys, each row takes the first-start path again and picks up the
    // `.signature` just written, whatever the row before left.
    free_signatures();
    for (int i = 1; i <= 16; ++i) b_delcfg_str(conf_name, ("sign" + std::to_string(i)).c_str());
    load_signatures();
    EXPECT_EQ(written(nullptr), r.out) << r.why;
  }
  // Nothing is reloaded after this write, yet the next call gives the new text: the file is read
  // when the signature is added, not when the list is loaded.
  dir.write(".signature", "sig\n");
  b_putcfg_int(conf_name, "signprefix", 1);
  EXPECT_EQ(written(nullptr), "\n---\nsig\n");
  EXPECT_EQ(written(nullptr, ""), "---\nsig\n") << "an empty text gets no leading empty line";
}

TEST_F(Sign, SattachDecidesAndOnlyOnce) {
  dir.write(".signature", "sig\n");
  load_signatures();
  msg_rec* m = folder.add(1, "Subject: x\n\nb\n");
  struct {
    int sattach;
    std::string out;
  } rows[] = {{1, ""}, {3, ""}, {2, "\nsig\n"}};
  // The row with 2 has to stay last, because the checks after the loop need the flag it sets and
  // the setting it leaves.
  for (auto& r : rows) {
    b_putcfg_int(conf_name, "sattach", r.sattach);
    // Adding a signature sets this flag, and an unforced call adds nothing to a message that has
    // it, so each row must start without it.
    m->flags &= ~MF_SIGNATURE;
    EXPECT_EQ(written(m, "text\n", 0), r.out) << r.sattach;
  }
  EXPECT_TRUE(m->flags & MF_SIGNATURE);
  EXPECT_EQ(written(m, "text\n", 0), "") << "a message signed once is not signed again";
  EXPECT_EQ(written(m, "text\n", 1), "\nsig\n") << "forced";
  std::string text = dir.write("t.mai", "body\n");
  // Appends to the named file although the message already carries the flag, so this call behaves
  // like the forced one.
  EXPECT_EQ(add_signature_to_msg(m, text.c_str()), 0);
  EXPECT_EQ(read_file(text), "body\n\nsig\n");
}

TEST_F(Sign, WindowChecksAddAndDelete) {
  dir.write(".signature", "sig\n");
  load_signatures();
  // A null refusal means the name is accepted. "sixteencharsname" has exactly 16 characters and is
  // already too long.
  struct {
    std::string name;
    const char* refusal;
  } names_rows[] = {{"ok2", nullptr},
                    {"sixteencharsname", "Signature name too long"},
                    {"bad name", "Invalid character in signature name"},
                    {"default", "Signature default already exists"}};
  for (auto& r : names_rows) {
    const char* why = check_new_signature(r.name);
    // Null becomes an empty string on both sides, since a `std::string` can not be made from a
    // null pointer.
    EXPECT_EQ(why ? std::string(why) : "", r.refusal ? r.refusal : "") << r.name;
  }
  // The arguments are field, then rule. Blanks separate the parts of a stored key, so one inside a
  // part would shift the parts after it.
  EXPECT_STREQ(check_sign_rule("Subject", "a b"), "A rule can not hold a blank");
  EXPECT_STREQ(check_sign_rule("Sub ject", "a"), "A field name can not hold a blank");
  EXPECT_STREQ(check_sign_rule("", "a"), "A rule needs a field");
  EXPECT_EQ(check_sign_rule("Subject", "a"), nullptr);

  // Only the last part of the path is kept: the file is created in the home directory with the
  // default text.
  ASSERT_NE(add_sign("work", "/some/dir/.signature.work", true), nullptr);
  EXPECT_EQ(read_file(dir.file(".signature.work")), std::string(default_signature_text) + "\n");
  EXPECT_EQ(add_sign("other", ".signature.work", true), nullptr);
  EXPECT_TRUE(sink.has(MSG_WARN, "File .signature.work already used by signature work"));
  // Sixteen at most, counted in the list.
  for (int i = 0; i < 14; ++i)
    ASSERT_NE(add_sign("s" + std::to_string(i), ".sig" + std::to_string(i), true), nullptr) << i;
  // "default", "work" and the fourteen from "s0" to "s13" make 16, so the next one is refused and
  // no seventeenth key is saved.
  EXPECT_EQ(count_signatures(), 16);
  EXPECT_EQ(add_sign("seventeen", ".sig17", true), nullptr);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not have more then 16 sigantures"));
  save_signatures();
  EXPECT_FALSE(cfg_exist("sign17"));

  // Deleting "s1" removes its own key, not the one of "s10" that only begins with it.
  ASSERT_EQ(delete_signature(find_signature("s1"), true), 0);
  EXPECT_EQ(find_signature("s1"), nullptr);
  EXPECT_NE(find_signature("s10"), nullptr);
  // The blank after the name ends the match: "s10 " fits only that signature's key. "s10" to "s13"
  // all begin with "s1", so a delete that compared beginnings would hit them too.
  int keys_with_s10 = 0;
  for (int i = 1; i <= 16; ++i)
    keys_with_s10 += std::string(b_getcfg_str(conf_name, ("sign" + std::to_string(i)).c_str(), ""))
                         .rfind("s10 ", 0) == 0;
  EXPECT_EQ(keys_with_s10, 1);
  EXPECT_EQ(delete_signature(find_signature("default"), false), -1);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not delete default signature"));
}

// The window's "Add signature" asks for a name and a file; every way it can end.
TEST_F(Sign, AddCommandAsksNameAndFileAndRefuses) {
  dir.write(".signature", "sig\n");
  dir.write(".sig.used", "u\n");
  dir.write("elsewhere/.sig.old", "old\n");
  b_putcfg_str(conf_name, "sign1", "default .signature  ");
  b_putcfg_str(conf_name, "sign2", "used .sig.used  ");
  load_signatures();
  // The rows follow the command's steps: each of the first six stops at a later question or check,
  // or at another outcome of the same one, and the last two get through. They share one list, so
  // the declined "fresh" must leave nothing behind for the next row to use the same name and file.
  const struct {
    std::optional<std::string> name, file;
    int create_answer;  // -1: not asked
    const char* refusal;
    const char* added_file;  // null: nothing added
  } rows[] = {
      {std::nullopt, std::nullopt, -1, nullptr, nullptr},
      {"", std::nullopt, -1, nullptr, nullptr},
      {"no way", std::nullopt, -1, "Invalid character in signature name", nullptr},
      {"used", std::nullopt, -1, "Signature used already exists", nullptr},
      {"fresh", std::nullopt, -1, nullptr, nullptr},
      {"fresh", dir.file(".sig.used"), -1, "File .sig.used already used by signature used", nullptr},
      {"fresh", dir.file(".sig.fresh"), 0, nullptr, nullptr},
      {"fresh", dir.file(".sig.fresh"), 1, nullptr, ".sig.fresh"},
      // Only the last part of the name counts: the file is the one in the home directory.
      {"old", dir.file("elsewhere/.sig.old"), 1, nullptr, ".sig.old"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name.value_or("(cancelled)") + " " + r.file.value_or("(cancelled)"));
    qu::test::test_port port;
    sink.clear();
    port.answer_text(r.name);
    port.answer_file(r.file);
    if (r.create_answer >= 0) sink.answer(r.create_answer);
    int before = count_signatures();
    // Empty inputs hold no edit, so no question about saving is mixed into the count of questions
    // below.
    sign_inputs in;
    sign_rec* s = sign_add_command(in);
    EXPECT_EQ(s != nullptr, r.added_file != nullptr);
    EXPECT_EQ(count_signatures(), before + (s ? 1 : 0));
    if (r.refusal) {
      EXPECT_TRUE(sink.has(MSG_WARN, r.refusal));
    }
    EXPECT_EQ(sink.of_kind(MSG_QUEST).size(), r.create_answer >= 0 ? 1u : 0u);
    if (s) {
      EXPECT_EQ(s->sign_file, r.added_file);
      EXPECT_EQ(ed_sign, s);
      EXPECT_EQ(signatures, s) << "a new signature goes to the head of the list";
      EXPECT_TRUE(sign_list_changed);
    }
    // Rows that end at the name never reach the file selector; where it was asked, it is the
    // port's last call and starts in the home directory.
    if (port.asked("file")) {
      EXPECT_EQ(port.calls.back().title, "Signature file");
      EXPECT_EQ(port.calls.back().detail, dir.path());
    }
  }
  EXPECT_EQ(read_file(dir.file(".sig.fresh")), std::string(default_signature_text) + "\n");
  EXPECT_EQ(read_file(dir.file("elsewhere/.sig.old")), "old\n");
}

// A question answered yes saves what the window holds; a refused save stops the command.
TEST_F(Sign, ChangedTextIsAskedAboutBeforeAnotherSignatureIsShown) {
  dir.write(".signature", "sig\n");
  dir.write(".sig.two", "two\n");
  b_putcfg_str(conf_name, "sign1", "default .signature  ");
  b_putcfg_str(conf_name, "sign2", "two .sig.two  ");
  load_signatures();
  // Makes "default" the signature being edited; `sign_select_command` saves the inputs to that one
  // before it changes to another.
  ASSERT_EQ(sign_edit_start(), find_signature("default"));

  sign_inputs in{"", "", "edited\n", true};
  sink.answer(1);
  EXPECT_EQ(sign_select_command(in, "two"), find_signature("two"));
  EXPECT_TRUE(sink.has(MSG_QUEST, "Signature has been changed, save?"));
  EXPECT_FALSE(in.text_changed) << "saved";
  EXPECT_EQ(read_file(dir.file(".signature")), "edited\n");
  EXPECT_EQ(ed_sign, find_signature("two"));

  sink.clear();
  // The text flag is false, but the rule "alone" differs from the stored empty one, and that is
  // enough for the question. The save then fails for want of a field, so the change of signature
  // is dropped.
  sign_inputs bad{"", "alone", "", false};
  sink.answer(1);
  EXPECT_EQ(sign_select_command(bad, "default"), nullptr);
  EXPECT_TRUE(sink.has(MSG_WARN, "A rule needs a field"));
  EXPECT_EQ(ed_sign, find_signature("two")) << "the window keeps what it shows";
  EXPECT_EQ(find_signature("two")->sign_rule, "");

  sink.clear();
  // Field and rule equal the stored ones, and the empty text is not taken for an edit because the
  // flag is false, although the file holds "two".
  sign_inputs none{"", "", "", false};
  EXPECT_EQ(sign_select_command(none, "nobody"), nullptr);
  EXPECT_TRUE(sink.has(MSG_WARN, "Can not find signature nobody"));
  EXPECT_EQ(sign_select_command(none, "default"), find_signature("default"));
  EXPECT_TRUE(sink.of_kind(MSG_QUEST).empty()) << "nothing changed: nothing asked";
}

// A signature file that is a link is written through it: the link stays.
TEST_F(Sign, SavingWritesThroughALinkedFile) {
  dir.write("dotfiles/sig", "old\n");
  ASSERT_EQ(::symlink(dir.file("dotfiles/sig").c_str(), dir.file(".signature").c_str()), 0);
  b_putcfg_str(conf_name, "sign1", "default .signature  ");
  load_signatures();
  sign_edit_start();
  // The text has no line end; saving adds one, as the last check shows.
  sign_inputs in{"", "", "new text", true};
  ASSERT_EQ(sign_save_command(in), 0);
  struct stat st;
  // `lstat` looks at the link itself, where `stat` would follow it and never report a link. A save
  // that put a new file in place of `.signature` would fail here and leave "old" in the target.
  ASSERT_EQ(::lstat(dir.file(".signature").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(dir.file("dotfiles/sig")), "new text\n");
}

}  // namespace
