/*
 * Checks the table that ties key codes to editing functions, and the calls that replace a
 * function's keys, add one, or install a whole table. The table is global state, so the fixture
 * puts the built-in bindings back before and after each test. Lookups run both ways, from a key to
 * its function and from a function to its four key slots, and the tests use both to see what a
 * change did.
 */
#include <gtest/gtest.h>

#include <array>

#include "widgets/keymap.h"

namespace {

using Keys = std::array<int, 4>;

// k starts uninitialised and relies on the call to fill all four slots.
Keys keys_of(int function) {
  Keys k;
  fl_textedit_get_key(function, k.data());
  return k;
}

struct KeyTableTest : ::testing::Test {
  void SetUp() override { fl_textedit_set_keymap(nullptr); }
  void TearDown() override { fl_textedit_set_keymap(nullptr); }
};

constexpr int C = TE_KEY_CONTROL, S = TE_KEY_SHIFT, A = TE_KEY_ALT;

TEST_F(KeyTableTest, BuiltInKeysFindTheirFunctions) {
  // Control keys are written as the letter's code minus 64: 'V' is 86, so Ctrl+V is C | 22. An
  // expected 0 means that the key has no function.
  struct Case {
    int key;
    int function;
  } cases[] = {
      {C | TE_XK_HOME, TE_BOT}, {TE_XK_HOME, TE_BOL},       {C | 1, TE_BOL},
      {TE_XK_END, TE_EOL},      {C | 5, TE_EOL},            {TE_XK_PRIOR, TE_PAGEUP},
      {C | ('V' - 64), TE_PAGEDOWN}, {C | 11, TE_DELETEEOL},  {127, TE_DELETE},
      {8, TE_BACKSPACE},        {S | 8, TE_DELPREVWORD},    {C | 23, TE_DELPREVWORD},
      {S | 127, TE_DELNEXTWORD}, {S | TE_XK_LEFT, TE_WORDLEFT}, {C | 16, TE_NONAME},
      {C | 17, TE_FORMAT},
      // Modifiers must match exactly.
      {S | TE_XK_HOME, 0},      {A | 1, 0},                 {1, 0},
      {'a', 0},                 {C | S | 8, 0},
  };
  for (auto& c : cases) EXPECT_EQ(fl_textedit_key_function(c.key), c.function) << std::hex << c.key;
}

TEST_F(KeyTableTest, SetKeyReplacesTheDefault) {
  const int ctrl_h = C | 8;
  int keys[4] = {ctrl_h, -1, -1, -1};
  ASSERT_EQ(fl_textedit_set_key(TE_BACKSPACE, keys), 0);
  EXPECT_EQ(fl_textedit_key_function(8), 0) << "the default key 8 is gone";
  EXPECT_EQ(fl_textedit_key_function(ctrl_h), TE_BACKSPACE);
  EXPECT_EQ(keys_of(TE_BACKSPACE), (Keys{ctrl_h, -1, -1, -1}));
  EXPECT_EQ(fl_textedit_key_remapped(TE_BACKSPACE), 1);
  EXPECT_EQ(fl_textedit_key_remapped(TE_DELETE), 0);
}

TEST_F(KeyTableTest, SetKeyWithoutAKeyChangesNothing) {
  // Neither -1 nor 0 counts as a key, so this list is as empty as a null pointer.
  int none[4] = {-1, 0, -1, -1};
  EXPECT_EQ(fl_textedit_set_key(TE_BOL, none), -1);
  EXPECT_EQ(fl_textedit_set_key(TE_BOL, nullptr), -1);
  EXPECT_EQ(keys_of(TE_BOL), (Keys{TE_XK_HOME, C | 1, -1, -1}));
}

TEST_F(KeyTableTest, AtMostFourKeysPerFunction) {
  int keys[4] = {C | 2, C | 3, C | 4, A | 'x'};
  ASSERT_EQ(fl_textedit_set_key(TE_FIND, keys), 0);
  EXPECT_EQ(keys_of(TE_FIND), (Keys{C | 2, C | 3, C | 4, A | 'x'}));
  // The last argument asks to add a key, but all four slots are taken.
  EXPECT_EQ(fl_textedit_map_key(TE_FIND, C | 7, 1), -1);
  EXPECT_EQ(fl_textedit_key_function(C | 7), TE_FINDAGAIN) << "the refused key keeps its old binding";
  EXPECT_EQ(fl_textedit_key_function(A | 'x'), TE_FIND);
  EXPECT_EQ(fl_textedit_key_function(C | ('F' - 64)), 0) << "Ctrl+F was replaced";
}

TEST_F(KeyTableTest, MapKeyWithoutAddKeepsOnlyTheFirstBinding) {
  int keys[4] = {C | 2, C | 3, -1, -1};
  ASSERT_EQ(fl_textedit_set_key(TE_BOL, keys), 0);
  // Despite the -1 the call succeeds: the first slot returns to Home and the second becomes 0, so
  // Ctrl+A is unbound.
  ASSERT_EQ(fl_textedit_map_key(TE_BOL, -1, 0), 0);
  EXPECT_EQ(keys_of(TE_BOL), (Keys{TE_XK_HOME, 0, -1, -1})) << "built-in first key back, others cleared";
  EXPECT_EQ(fl_textedit_key_function(C | 1), 0);
  EXPECT_EQ(fl_textedit_key_remapped(TE_BOL), 0);
}

TEST_F(KeyTableTest, SetKeymapAppliesATableAndNullRestores) {
  // The TE_FUNC_END entry ends the table; the order of entries decides the slots.
  KeyBinding table[] = {{TE_FORMAT, C | 10, 0}, {TE_FORMAT, TE_XK_HOME | A, 0}, {TE_FUNC_END, 0, 0}};
  fl_textedit_set_keymap(table);
  EXPECT_EQ(keys_of(TE_FORMAT), (Keys{C | 10, TE_XK_HOME | A, -1, -1}));
  EXPECT_EQ(fl_textedit_key_function(C | 17), 0);
  fl_textedit_set_keymap(nullptr);
  EXPECT_EQ(keys_of(TE_FORMAT), (Keys{C | 17, -1, -1, -1}));
  int ends = 0;
  for (const KeyBinding* b = fl_textedit_get_keymap(); b->function != TE_FUNC_END; ++b) ++ends;
  EXPECT_EQ(ends, 31) << "the built-in table has 31 bindings";
}

}  // namespace
