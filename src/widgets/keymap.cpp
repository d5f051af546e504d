/*
 * Keeps one process-wide array that ties key codes to editor function ids and answers lookups in
 * both directions. The array is filled from the built-in list during static initialization and is
 * edited in place afterwards, so a change shows in the next lookup. Entries are scanned from the
 * front up to a TE_FUNC_END marker, and table order decides which key counts as a function's
 * first. Replacing a function's keys clears its entries to 0 and then adds the new keys one by
 * one, which reuses the cleared entries.
 */
#include "widgets/keymap.h"

#include <algorithm>
#include <cstring>

namespace {

// Maps a capital letter to its control code plus the modifier bit: 'A' - '@' is 1, so ctrl('A') is
// 0x04000001.
constexpr int ctrl(char c) { return TE_KEY_CONTROL | (c - '@'); }

// The built-in keys, in table order.
constexpr KeyBinding kBuiltin[] = {
    {TE_BOT, TE_KEY_CONTROL | TE_XK_HOME, TE_KEY_CONTROL | TE_XK_HOME},
    {TE_EOT, TE_KEY_CONTROL | TE_XK_END, TE_KEY_CONTROL | TE_XK_END},
    {TE_BOL, TE_XK_HOME, TE_XK_HOME},
    {TE_BOL, ctrl('A'), ctrl('A')},
    {TE_EOL, TE_XK_END, TE_XK_END},
    {TE_EOL, ctrl('E'), ctrl('E')},
    {TE_LEFT, TE_XK_LEFT, TE_XK_LEFT},
    {TE_RIGHT, TE_XK_RIGHT, TE_XK_RIGHT},
    {TE_UP, TE_XK_UP, TE_XK_UP},
    {TE_DOWN, TE_XK_DOWN, TE_XK_DOWN},
    {TE_PAGEUP, TE_XK_PRIOR, TE_XK_PRIOR},
    {TE_PAGEUP, ctrl('R'), ctrl('R')},
    {TE_PAGEDOWN, TE_XK_NEXT, TE_XK_NEXT},
    {TE_PAGEDOWN, ctrl('V'), ctrl('V')},
    {TE_DELETEEOL, ctrl('K'), ctrl('K')},
    {TE_REFRESH, ctrl('L'), ctrl('L')},
    {TE_CLEARLINE, ctrl('U'), ctrl('U')},
    {TE_PASTE, ctrl('T'), ctrl('T')},
    {TE_DELETELINE, ctrl('Y'), ctrl('Y')},
    {TE_CLEARALL, ctrl('Z'), ctrl('Z')},
    {TE_FIND, ctrl('F'), ctrl('F')},
    {TE_FINDAGAIN, ctrl('G'), ctrl('G')},
    {TE_FORMAT, ctrl('Q'), ctrl('Q')},
    {TE_DELETE, 127, 127},
    {TE_BACKSPACE, 8, 8},
    {TE_WORDLEFT, TE_KEY_SHIFT | TE_XK_LEFT, TE_KEY_SHIFT | TE_XK_LEFT},
    {TE_WORDRIGHT, TE_KEY_SHIFT | TE_XK_RIGHT, TE_KEY_SHIFT | TE_XK_RIGHT},
    {TE_DELPREVWORD, TE_KEY_SHIFT | 8, TE_KEY_SHIFT | 8},
    {TE_DELPREVWORD, ctrl('W'), ctrl('W')},
    {TE_DELNEXTWORD, TE_KEY_SHIFT | 127, TE_KEY_SHIFT | 127},
    {TE_NONAME, ctrl('P'), ctrl('P')},
};
constexpr int kBuiltinCount = sizeof kBuiltin / sizeof kBuiltin[0];

struct table_init {
  table_init() { fl_textedit_set_keymap(nullptr); }
};

// Index of the end marker, which is also the number of entries in use, counting cleared ones.
int end_index() {
  for (int i = 0; i < TE_MAX_BINDINGS; ++i)
    if (bindings[i].function == TE_FUNC_END) return i;
  return TE_MAX_BINDINGS;
}

int builtin_default(int function) {
  for (const auto& b : kBuiltin)
    if (b.function == function) return b.default_key;
  return 0;
}

}  // namespace

KeyBinding bindings[TE_MAX_BINDINGS + 1];
// Must follow the table's definition. A zeroed table has no end marker, and several loops here
// stop only at one.
static table_init the_table_init;

// Asks the live table first and falls back to the built-in list for a function that has no entry
// there.
int fl_textedit_default_key(int function) {
  for (int i = 0; bindings[i].function != TE_FUNC_END; ++i)
    if (bindings[i].function == function) return bindings[i].default_key;
  return builtin_default(function);
}

int fl_textedit_map_key(int function, int key, int add) {
  if (function <= 0 || function >= TE_FUNC_END) return -1;
  const int end = end_index();
  // Replacing with key 0 unbinds the function but still returns 0, because its entries stay in the
  // table with an empty key.
  if (!add) {
    int first = -1;
    for (int i = 0; i < end; ++i) {
      if (bindings[i].function != function) continue;
      if (first < 0) {
        first = i;
        bindings[i].key = key < 0 ? bindings[i].default_key : key;
      } else {
        bindings[i].key = 0;
      }
    }
    if (first >= 0) return 0;
    // A function without an entry gets one.
    add = 1;
    if (key < 0) key = builtin_default(function);
  }
  if (key < 0) key = fl_textedit_default_key(function);
  // Reached only when adding: a key of 0 here means that the function has no built-in key either.
  if (key == 0) return -1;
  int used = 0, zero_slot = -1, unused = -1;
  for (int i = 0; i < end; ++i) {
    if (bindings[i].function == function) {
      if (bindings[i].key)
        ++used;
      else if (zero_slot < 0)
        zero_slot = i;
    } else if (bindings[i].function == 0 && unused < 0) {
      unused = i;
    }
  }
  // Only entries with a key count towards the four, so cleared ones do not block an addition.
  if (used >= 4) return -1;
  // The function's own empty slot first, so its keys stay first in table order.
  if (zero_slot >= 0) {
    bindings[zero_slot].key = key;
    return 0;
  }
  int def = fl_textedit_default_key(function);
  if (unused >= 0) {
    bindings[unused] = {function, key, def};
    return 0;
  }
  // The marker moves up by one, so end + 1 may be at most TE_MAX_BINDINGS, the last element of the
  // array.
  if (end >= TE_MAX_BINDINGS) return -1;
  bindings[end] = {function, key, def};
  bindings[end + 1] = {TE_FUNC_END, 0, 0};
  return 0;
}

int fl_textedit_set_key(int function, const int* keys) {
  if (!keys || function <= 0 || function >= TE_FUNC_END) return -1;
  // Checked before anything is cleared, so a rejected call leaves the old keys in place.
  if (std::none_of(keys, keys + 4, [](int k) { return k > 0; })) return -1;
  const int end = end_index();
  for (int i = 0; i < end; ++i)
    if (bindings[i].function == function) bindings[i].key = 0;
  for (int i = 0; i < 4; ++i)
    if (keys[i] > 0) fl_textedit_map_key(function, keys[i], 1);
  return 0;
}

// A cleared entry is reported as 0, while -1 fills the places for which the table has no entry.
void fl_textedit_get_key(int function, int* keys) {
  if (!keys) return;
  std::fill(keys, keys + 4, -1);
  int n = 0;
  for (int i = 0; bindings[i].function != TE_FUNC_END && n < 4; ++i)
    if (bindings[i].function == function) keys[n++] = bindings[i].key;
}

// A function whose keys were all cleared does not count as remapped.
int fl_textedit_key_remapped(int function) {
  for (int i = 0; bindings[i].function != TE_FUNC_END; ++i) {
    const KeyBinding& b = bindings[i];
    if (b.function == function && b.key != 0 && b.key != b.default_key) return 1;
  }
  return 0;
}

KeyBinding* fl_textedit_get_keymap() { return bindings; }

void fl_textedit_set_keymap(const KeyBinding* table) {
  if (!table) {
    std::memset(bindings, 0, sizeof bindings);
    std::copy(kBuiltin, kBuiltin + kBuiltinCount, bindings);
    bindings[kBuiltinCount] = {TE_FUNC_END, 0, 0};
    return;
  }
  int n = 0;
  while (n < TE_MAX_BINDINGS && table[n].function != TE_FUNC_END) ++n;
  const int end = end_index();
  // All listed functions are cleared before any key is added. In a single pass, a function listed
  // twice would lose its first key when its second entry came up. Functions not listed keep their
  // keys.
  for (int t = 0; t < n; ++t)
    for (int i = 0; i < end; ++i)
      if (bindings[i].function == table[t].function) bindings[i].key = 0;
  for (int t = 0; t < n; ++t)
    if (table[t].key > 0) fl_textedit_map_key(table[t].function, table[t].key, 1);
}

// The first match in table order wins when two functions share a key. Modifiers must match
// exactly, so plain Left and Shift+Left find different functions.
int fl_textedit_key_function(int key) {
  for (int i = 0; bindings[i].function != TE_FUNC_END; ++i) {
    const KeyBinding& b = bindings[i];
    if (b.key == 0 || b.function <= 0) continue;
    if ((b.key & 0xffff) == (key & 0xffff) &&
        (b.key & TE_KEY_MODIFIERS) == (key & TE_KEY_MODIFIERS))
      return b.function;
  }
  return 0;
}
