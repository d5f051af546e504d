// The key table shared by every text edit object: which keys run which editor function. Key
// codes are the character code or X keysym in the low 16 bits plus at most one modifier bit.
// No X headers here; the few keysyms the built-in table needs are plain numbers.
#pragma once

// Editor functions. The ids are stored in the key map file, so they never change.
enum {
  TE_BOT = 1,
  TE_EOT = 2,
  TE_BOL = 3,
  TE_EOL = 4,
  TE_LEFT = 5,
  TE_RIGHT = 6,
  TE_UP = 7,
  TE_DOWN = 8,
  TE_PAGEUP = 9,
  TE_PAGEDOWN = 10,
  TE_DELETEEOL = 11,
  TE_REFRESH = 12,
  TE_CLEARLINE = 13,
  TE_PASTE = 14,
  TE_DELETELINE = 15,
  TE_CLEARALL = 16,
  TE_FIND = 17,
  TE_FINDAGAIN = 18,
  TE_FORMAT = 19,
  TE_NONAME = 20,  // bound but without an action; refused in read-only mode
  TE_DELETE = 21,
  TE_BACKSPACE = 22,
  TE_WORDLEFT = 23,
  TE_WORDRIGHT = 24,
  TE_DELPREVWORD = 25,
  TE_DELNEXTWORD = 26,
  TE_FUNC_END = 64,  // function id of the table's end marker
};

// Modifier bits of a key code.
constexpr int TE_KEY_ALT = 0x02000000;
constexpr int TE_KEY_CONTROL = 0x04000000;
constexpr int TE_KEY_SHIFT = 0x08000000;
constexpr int TE_KEY_MODIFIERS = TE_KEY_ALT | TE_KEY_CONTROL | TE_KEY_SHIFT;

// X keysyms used by the built-in keys (values of X11/keysymdef.h).
constexpr int TE_XK_HOME = 0xff50;
constexpr int TE_XK_LEFT = 0xff51;
constexpr int TE_XK_UP = 0xff52;
constexpr int TE_XK_RIGHT = 0xff53;
constexpr int TE_XK_DOWN = 0xff54;
constexpr int TE_XK_PRIOR = 0xff55;
constexpr int TE_XK_NEXT = 0xff56;
constexpr int TE_XK_END = 0xff57;

struct KeyBinding {
  int function;     // editor function id; 0 = unused entry, TE_FUNC_END = end of the table
  int key;          // key code bound now, 0 = none
  int default_key;  // the built-in key
};

// At most this many bindings; the table has one more entry for the end marker.
constexpr int TE_MAX_BINDINGS = 64;
extern KeyBinding bindings[TE_MAX_BINDINGS + 1];

// Binds `key` (the built-in key when negative) to the function's first binding and clears its
// others; with `add` the key is added as a further binding (at most four per function).
// Returns 0, or -1 when nothing could be bound.
int fl_textedit_map_key(int function, int key, int add);
// Replaces the function's keys with the positive ones of keys[4]; -1 when there is none.
int fl_textedit_set_key(int function, const int* keys);
// The function's keys in table order, unused slots -1.
void fl_textedit_get_key(int function, int* keys);
int fl_textedit_key_remapped(int function);
KeyBinding* fl_textedit_get_keymap();
// Null restores the built-in table.
void fl_textedit_set_keymap(const KeyBinding* table);
// The function bound to a key code (with its modifier bits), 0 when none.
int fl_textedit_key_function(int key);
// The built-in key of a function's first binding, 0 when it has none.
int fl_textedit_default_key(int function);
