// The text edit object's events: keys through the shared key table, the mouse, the focus,
// search and paragraph filling. Positions in a line are byte offsets that always sit on a
// character boundary; the column a vertical move keeps (want_col) is a display column.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "widgets/fl_edit_priv.h"
#include "widgets/textbuf_utf8.h"

namespace qu::te {
namespace {

TextLine* line_of(TextEditSpec* sp, int n) { return tb_get_lineptr_by_num(&sp->tb, n); }
// A missing line counts as empty, so callers may ask about a buffer that has no lines yet.
int len_of(TextEditSpec* sp, int n) {
  TextLine* l = line_of(sp, n);
  return l ? l->len : 0;
}
bool readonly(TextEditSpec* sp) { return sp->te_flags & TE_READONLY; }

// Display column of byte offset `pos` of line n, and the byte offset shown at column `col`.
int col_of(TextEditSpec* sp, int n, int pos) {
  TextLine* l = line_of(sp, n);
  return l ? tb_byte_to_col(l->text, l->len, std::min(pos, l->len)) : 0;
}
int byte_of(TextEditSpec* sp, int n, int col) {
  TextLine* l = line_of(sp, n);
  return l ? tb_col_to_byte(l->text, l->len, std::max(col, 0)) : 0;
}
int cursor_col(TextEditSpec* sp) { return col_of(sp, sp->cur_line, sp->cur_col); }
void keep_col(TextEditSpec* sp) { sp->want_col = cursor_col(sp); }

// -- positions and movement ---------------------------------------------------------------------

// Maps a pointer position: -1 above the text area, -2 left of it, 2 right of it, 1 below the
// visible lines or the text's end; 0 when it found a text position.
int position_at(FL_OBJECT* obj, int mx, int my, int* line, int* col) {
  TextEditSpec* sp = spec_of(obj);
  geom g = geometry(obj);
  // The vertical test comes first: a pointer above and left of the text gives -1, not -2. The
  // sides are tested before the rows, so one below and to the right gives 2. Line and col are
  // written only for result 0, and drag relies on its starting values surviving the others.
  if (my < g.ty) return -1;
  if (mx < g.tx - 2) return -2;
  if (mx >= g.tx + g.tw) return 2;
  int row = (my - g.ty) / g.ch;
  if (row >= g.vis_lines) return 1;
  int n = sp->top_line + row;
  if (n >= sp->tb.nlines) return 1;
  *line = n;
  *col = byte_at_x(obj, tb_get_lineptr_by_num(&sp->tb, n), std::max(mx, g.tx));
  return 0;
}

// Leaves want_col alone, so vertical moves can keep their column; other callers set it or call
// keep_col afterwards.
void move_to(TextEditSpec* sp, int line, int col) {
  sp->cur_line = line;
  sp->cur_col = col;
}

// want_col is a display column and is turned into a byte offset of the new line. It isn't updated
// here, so passing through a short line doesn't lose the column the cursor came from.
void line_up(TextEditSpec* sp) {
  if (sp->cur_line > 0) move_to(sp, sp->cur_line - 1, byte_of(sp, sp->cur_line - 1, sp->want_col));
}

void line_down(TextEditSpec* sp) {
  if (sp->cur_line + 1 < sp->tb.nlines)
    move_to(sp, sp->cur_line + 1, byte_of(sp, sp->cur_line + 1, sp->want_col));
}

// When the last line is already on view, just the cursor moves to it. Otherwise the cursor and the
// view both go down a page, the view stopping where the last page is full: with 100 lines, 20
// visible, top 75 and cursor 78, the cursor goes to 98 and the top to 80.
void page_down(FL_OBJECT* obj, TextEditSpec* sp) {
  int n = geometry(obj).vis_lines;
  int last = std::max(sp->tb.nlines - 1, 0);
  if (last < sp->top_line + n) {
    move_to(sp, last, byte_of(sp, last, sp->want_col));
    return;
  }
  sp->cur_line = std::min(sp->cur_line + n, last);
  sp->top_line = std::min(sp->top_line + n, std::max(sp->tb.nlines - n, 0));
  sp->cur_col = byte_of(sp, sp->cur_line, sp->want_col);
}

void page_up(FL_OBJECT* obj, TextEditSpec* sp) {
  int n = geometry(obj).vis_lines;
  if (sp->top_line == 0) {
    move_to(sp, 0, byte_of(sp, 0, sp->want_col));
    return;
  }
  sp->cur_line = sp->cur_line < n ? 0 : sp->cur_line - n;
  if (sp->top_line > sp->cur_line) sp->top_line = sp->cur_line;
  sp->cur_col = byte_of(sp, sp->cur_line, sp->want_col);
}

// Skips blanks, then the word before them: from offset 9 in "foo bar" followed by two spaces it
// gives 4. Only the space separates words, so tabs and punctuation belong to them. Testing single
// bytes is fine in UTF-8, where no byte of a multi-byte character equals a space. The offset must
// not exceed the line's length.
int word_start_before(const char* t, int from) {
  int i = from;
  while (i > 0 && t[i - 1] == ' ') --i;
  while (i > 0 && t[i - 1] != ' ') --i;
  return i;
}

void word_left(TextEditSpec* sp) {
  TextLine* l = line_of(sp, sp->cur_line);
  if (l && sp->cur_col > 0 && l->len > 0) {
    sp->cur_col = word_start_before(l->text, std::min(sp->cur_col, l->len));
    return;
  }
  // At the start of a line, the move goes on to the last word of the line above, or to column 0 if
  // that line is empty.
  if (sp->cur_line > 0) {
    l = line_of(sp, --sp->cur_line);
    sp->cur_col = l && l->len ? word_start_before(l->text, l->len) : 0;
  }
}

void word_right(TextEditSpec* sp) {
  TextLine* l = line_of(sp, sp->cur_line);
  if (!l) return;
  int i = sp->cur_col;
  while (i < l->len && l->text[i] != ' ') ++i;
  while (i < l->len && l->text[i] == ' ') ++i;
  // Reaching the line's end means no further word starts here. The cursor then goes to the first
  // non-blank of the next line, and on the last line it stays where it is.
  if (i < l->len) {
    sp->cur_col = i;
    return;
  }
  if (sp->cur_line + 1 < sp->tb.nlines) {
    l = line_of(sp, ++sp->cur_line);
    int j = 0;
    while (j < l->len && l->text[j] == ' ') ++j;
    sp->cur_col = j;
  }
}

// Removes columns [c1, c2) of the cursor line but never the line itself.
void delete_in_line(TextEditSpec* sp, int c1, int c2) {
  TextLine* l = line_of(sp, sp->cur_line);
  if (!l || c1 >= c2) return;
  // Setting the length to 0 empties the line but keeps it in the buffer. tb_set_linelen is given
  // no line number, so the current line must be set first.
  if (c1 == 0 && c2 >= l->len) {
    tb_set_current_line(&sp->tb, sp->cur_line);
    tb_set_linelen(&sp->tb, 0);
  } else {
    tb_del_block(&sp->tb, sp->cur_line, c1, sp->cur_line, c2);
  }
  l->flags |= TL_DIRTY;
}

// The old range is marked before it is overwritten and the new one after, so the next refresh
// repaints both the lines that lose the highlight and those that gain it.
void select_range(FL_OBJECT* obj, int l1, int c1, int l2, int c2) {
  TextEditSpec* sp = spec_of(obj);
  mark_selection_dirty(sp);
  sp->sel_start_line = l1;
  sp->sel_start_col = c1;
  sp->sel_end_line = l2;
  sp->sel_end_col = c2;
  mark_selection_dirty(sp);
}

// Extends the selection from the press point to the cursor, whichever comes first.
void extend_selection(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  bool before = sp->cur_line < sp->anchor_line ||
                (sp->cur_line == sp->anchor_line && sp->cur_col < sp->anchor_col);
  int old_s = sp->sel_start_line, old_e = sp->sel_end_line;
  if (before) {
    sp->te_flags |= TE_SEL_AT_START;
    select_range(obj, sp->cur_line, sp->cur_col, sp->anchor_line, sp->anchor_col);
  } else {
    sp->te_flags &= ~TE_SEL_AT_START;
    select_range(obj, sp->anchor_line, sp->anchor_col, sp->cur_line, sp->cur_col);
  }
  if (old_s >= 0) mark_dirty(sp, old_s, old_e);
}

// -- commands -------------------------------------------------------------------------------

void format_text(FL_OBJECT* obj, TextEditSpec* sp) {
  int l1, c1, l2, c2;
  if (has_selection(sp)) {
    l1 = sp->sel_start_line;
    c1 = sp->sel_start_col;
    l2 = sp->sel_end_line;
    // A negative end column stands for the whole rest of the line, but the fill needs a real
    // offset.
    c2 = sp->sel_end_col < 0 ? len_of(sp, l2) : sp->sel_end_col;
  } else {
    tb_set_current_line(&sp->tb, sp->cur_line);
    tb_get_paragraph(&sp->tb, &l1, &l2);
    c1 = 0;
    c2 = len_of(sp, l2);
  }
  tb_fill_region(&sp->tb, l1, c1, l2, c2);
  geom g = geometry(obj);
  // Filling can change the number of lines. If the cursor is now past the text or off the view, it
  // goes to the first filled line, which also becomes the top one; otherwise finish just clamps
  // its column.
  if (sp->cur_line >= sp->tb.nlines || sp->cur_line < sp->top_line ||
      sp->cur_line >= sp->top_line + g.vis_lines) {
    sp->cur_line = std::min(l1, std::max(sp->tb.nlines - 1, 0));
    sp->cur_col = 0;
    sp->top_line = sp->cur_line;
  }
  // The selection's offsets belong to the text before the fill, so they can't be kept.
  drop_selection(obj);
  tb_set_bufchanged(&sp->tb, 1);
  sp->shown_top = -1;  // full redraw
}

void delete_to_eol(TextEditSpec* sp) {
  TextLine* l = line_of(sp, sp->cur_line);
  if (!l) {
    fl_ringbell(100);
    return;
  }
  if (sp->cur_col < l->len) {
    delete_in_line(sp, sp->cur_col, l->len);
    return;
  }
  if (sp->cur_line + 1 >= sp->tb.nlines) {
    fl_ringbell(100);
    return;
  }
  // At the end of a line the line break goes, so no text before the cursor is lost.
  tb_set_current_line(&sp->tb, sp->cur_line);
  tb_del_char(&sp->tb, l->len);
  mark_dirty(sp, sp->cur_line, sp->tb.nlines);
}

// 128 to 255 count as characters because the bytes of a multi-byte one arrive as separate keys.
// Newline and Return are left out, since handle_keyboard treats them on its own; 127 is the Delete
// code.
bool is_char_key(int key) { return key == '\t' || (key >= 27 && key <= 255 && key != 127); }

// Inserts one typed character (its UTF-8 bytes) at the cursor and puts the cursor after it,
// on the next line when the insertion wrapped the line there.
void type_char(TextEditSpec* sp, const std::string& c) {
  const int old_col = sp->cur_col;
  const int n = static_cast<int>(c.size());
  int r;
  if (n == 1) {
    // A result of 0 or more is how far the cursor advances; a negative one sends the code on to
    // find where a wrap put the character.
    r = tb_insert_char(&sp->tb, sp->cur_col, static_cast<unsigned char>(c[0]));
  } else {
    int before = len_of(sp, sp->cur_line);
    tb_insert_block(&sp->tb, sp->cur_line, sp->cur_col, c.c_str());
    // The block insert isn't asked how far to advance, so the line's growth tells: exactly n bytes
    // more means the character stayed and nothing wrapped.
    r = len_of(sp, sp->cur_line) == before + n ? n : -1;
    tb_set_current_line(&sp->tb, sp->cur_line);
  }
  if (r >= 0) {
    sp->cur_col += r;  // more than the character's bytes for a tab
    return;
  }
  int nl = len_of(sp, sp->cur_line);
  // The line was broken, but behind the new character, so the cursor stays on this line.
  if (old_col + n <= nl) {
    sp->cur_col = old_col + n;
    return;
  }
  // The line was broken before the character: on the next line, past the word it ends.
  sp->cur_line += 1;
  // If the line now ends at the old cursor, the character starts the next line. Otherwise the word
  // before it moved down too, and the 1 is the space at the break: "hello world" with "s" typed at
  // 11 leaves "hello", nl 5, so the column is 11 + 1 - 5 - 1 = 6, just past "worlds".
  int col = old_col == nl ? n : old_col + n - nl - 1;
  TextLine* l = line_of(sp, sp->cur_line);
  sp->cur_col = l ? tb_char_start(l->text, l->len, std::clamp(col, 0, l->len)) : 0;
}

// Removes bytes [c1, c2) of the cursor line one by one, as Backspace and Delete do.
void remove_bytes(TextEditSpec* sp, int c1, int c2) {
  tb_set_current_line(&sp->tb, sp->cur_line);
  // The offset stays c1 on each round, because the rest of the line moves down by one byte after
  // each removal.
  for (int i = c1; i < c2; ++i) tb_del_char(&sp->tb, c1);
}

int modifiers_of(void* xev) {
  auto* e = static_cast<XEvent*>(xev);
  // A missing event, or one that isn't a key event, has no key state to read and counts as no
  // modifiers.
  if (!e || (e->type != KeyPress && e->type != KeyRelease)) return 0;
  int m = 0;
  if (e->xkey.state & ControlMask) m |= TE_KEY_CONTROL;
  if (e->xkey.state & Mod1Mask) m |= TE_KEY_ALT;
  if (e->xkey.state & ShiftMask) m |= TE_KEY_SHIFT;
  return m;
}

// Takes one key from lookup to redraw. The key with its modifiers is looked up as a function;
// without one it may be a character or a line break. Then the selection is dealt with, the command
// changes the text or the position, and finish clamps the cursor, scrolls and repaints. Searching
// and pasting return before that final finish.
void handle_keyboard(FL_OBJECT* obj, int key, void* xev) {
  TextEditSpec* sp = spec_of(obj);
  const int fn = fl_textedit_key_function((key & 0xffff) | modifiers_of(xev));
  const bool ro = readonly(sp);
  // A bound function wins over the character, so a key mapped to a command isn't typed as well.
  const bool ch = fn == 0 && is_char_key(key);
  if (ro && (ch || key == '\t' || key == '\n' || key == '\r' || fn == TE_NONAME ||
             fn == TE_BACKSPACE || fn == TE_DELETE))
    return;
  // A character's bytes come one key at a time; nothing happens until the last one is in.
  // Key 0 is a press the input method took (a dead key, the start of a compose sequence).
  std::string typed;
  if (ch) {
    typed = sp->keys.feed(static_cast<unsigned char>(key));
    if (typed.empty()) return;
  } else if (key != 0) {
    sp->keys.reset();
  }
  // A key with no function and no character ends here, before the selection is touched, so an
  // unbound key doesn't drop it.
  if (fn == 0 && !ch && key != '\n' && key != '\r') return;
  tb_set_current_line(&sp->tb, sp->cur_line);

  if (has_selection(sp)) {
    if (fn == TE_REFRESH || fn == TE_FORMAT || fn == TE_FIND || fn == TE_FINDAGAIN) {
      // keep the selection (a search replaces it only when it finds something)
    } else if (!ro && (fn == TE_DELETE || fn == TE_BACKSPACE || fn == TE_DELPREVWORD ||
                       fn == TE_DELNEXTWORD)) {
      // Deleting the selection is the whole effect of the key. Falling through would remove one
      // more character or word.
      delete_selection(obj);
      finish(obj, true);
      return;
    } else if (ch) {
      // A typed character replaces the selection. The deletion may move the cursor to another
      // line, so the buffer's current line is set again before the insert.
      delete_selection(obj);
      tb_set_current_line(&sp->tb, sp->cur_line);
    } else {
      drop_selection(obj);
    }
  }

  if (fn == 0 && (key == '\n' || key == '\r')) {
    if (!sp->tb.first) {
      tb_insert_cr(&sp->tb, 0);
    } else {
      tb_insert_cr(&sp->tb, sp->cur_col);
    }
    move_to(sp, sp->cur_line + 1, 0);
    sp->left_col = 0;
    sp->want_col = 0;
    finish(obj, true);
    return;
  }
  if (ch) {
    type_char(sp, typed);
    keep_col(sp);
    finish(obj, true);
    return;
  }

  // With follow false, finish leaves the view where the command put it instead of scrolling back
  // to the cursor.
  bool follow = true;
  bool notify = false;
  switch (fn) {
    case TE_BACKSPACE:
      if (sp->cur_col > 0) {
        // One character: after a letter with accents typed as marks, the last mark goes.
        TextLine* l = line_of(sp, sp->cur_line);
        int p = l ? tb_prev_char(l->text, l->len, std::min(sp->cur_col, l->len)) : 0;
        remove_bytes(sp, p, sp->cur_col);
        sp->cur_col = p;
      } else if (sp->cur_line > 0) {
        // At column 0 the line joins the one above. The cursor goes to the end of that line first
        // and deletes the break there, so it ends at the joint. The lines below move up, hence the
        // marking to the end of the buffer.
        --sp->cur_line;
        sp->cur_col = len_of(sp, sp->cur_line);
        tb_set_current_line(&sp->tb, sp->cur_line);
        tb_del_char(&sp->tb, sp->cur_col);
        mark_dirty(sp, sp->cur_line, sp->tb.nlines);
      }
      keep_col(sp);
      notify = true;
      break;
    case TE_DELETE: {
      // The whole glyph under the cursor, so no mark is left on the character before.
      TextLine* l = line_of(sp, sp->cur_line);
      if (l && sp->cur_col < l->len)
        remove_bytes(sp, sp->cur_col, tb_next_glyph(l->text, l->len, sp->cur_col));
      else if (tb_del_char(&sp->tb, sp->cur_col))
        mark_dirty(sp, sp->cur_line, sp->tb.nlines);
      break;
    }
    case TE_BOT:
      move_to(sp, 0, 0);
      sp->top_line = sp->left_col = sp->want_col = 0;
      break;
    case TE_EOT: {
      int last = std::max(sp->tb.nlines - 1, 0);
      geom g = geometry(obj);
      if (last < sp->top_line + g.vis_lines) {
        move_to(sp, last, byte_of(sp, last, cursor_col(sp)));
      } else {
        move_to(sp, last, 0);
        sp->top_line = std::max(sp->tb.nlines - g.vis_lines, 0);
        sp->left_col = 0;
      }
      break;
    }
    case TE_BOL:
      sp->left_col = 0;
      sp->cur_col = sp->want_col = 0;
      break;
    case TE_EOL: {
      sp->cur_col = len_of(sp, sp->cur_line);
      keep_col(sp);
      geom g = geometry(obj);
      // Scrolls just far enough to make the cursor's column the last visible one: column 90 with
      // 80 visible gives left_col 11, showing 11 to 90.
      if (sp->want_col - sp->left_col >= g.vis_cols) sp->left_col = sp->want_col - g.vis_cols + 1;
      break;
    }
    case TE_LEFT:
      // Read-only text shows no cursor, so the arrow keys scroll the view instead. Following the
      // cursor would undo that in finish.
      if (ro) {
        follow = false;
        if (sp->left_col > 0) --sp->left_col;
      } else if (sp->cur_col > 0) {
        TextLine* l = line_of(sp, sp->cur_line);
        sp->cur_col = l ? tb_prev_glyph(l->text, l->len, std::min(sp->cur_col, l->len)) : 0;
      } else if (sp->cur_line > 0) {
        --sp->cur_line;
        sp->cur_col = len_of(sp, sp->cur_line);
      }
      keep_col(sp);
      break;
    case TE_RIGHT:
      if (ro) {
        follow = false;
        if (sp->left_col < longest_line(sp)) ++sp->left_col;
      } else if (sp->cur_col < len_of(sp, sp->cur_line)) {
        TextLine* l = line_of(sp, sp->cur_line);
        sp->cur_col = tb_next_glyph(l->text, l->len, sp->cur_col);
      } else if (sp->cur_line + 1 < sp->tb.nlines) {
        ++sp->cur_line;
        sp->cur_col = 0;
      }
      keep_col(sp);
      break;
    case TE_UP:
    case TE_DOWN:
      if (ro) {
        geom g = geometry(obj);
        int max_top = std::max(sp->tb.nlines - g.vis_lines, 0);
        // The top line stops where the last page is full. The cursor is put on it so that it stays
        // on view while the text scrolls.
        sp->top_line = std::clamp(sp->top_line + (fn == TE_UP ? -1 : 1), 0, max_top);
        move_to(sp, sp->top_line, 0);
        follow = false;
      } else if (fn == TE_UP) {
        line_up(sp);
      } else {
        line_down(sp);
      }
      // No keep_col here: storing the column reached on a short line would replace the one the
      // vertical move is meant to keep.
      break;
    case TE_PAGEUP:
      page_up(obj, sp);
      break;
    case TE_PAGEDOWN:
      page_down(obj, sp);
      break;
    case TE_REFRESH:
      // finish clamps top_line to 0 or more, so -1 never matches it and finish asks for a full
      // redraw.
      sp->shown_top = -1;
      break;
    case TE_FIND:
    case TE_FINDAGAIN:
      fl_textedit_search(obj, fn == TE_FINDAGAIN);
      return;
    case TE_WORDLEFT:
      if (!ro) word_left(sp);
      keep_col(sp);
      break;
    case TE_WORDRIGHT:
      if (!ro) word_right(sp);
      keep_col(sp);
      break;
    default:
      break;
  }
  // Commands that change text sit in this second switch, which read-only objects skip. Functions
  // already handled above fall to its default.
  if (!ro) {
    switch (fn) {
      case TE_DELETEEOL:
        delete_to_eol(sp);
        break;
      case TE_CLEARLINE:
        delete_in_line(sp, 0, len_of(sp, sp->cur_line));
        sp->cur_col = sp->want_col = 0;
        break;
      case TE_PASTE:
        paste_primary(obj);
        return;
      case TE_DELETELINE:
        if (sp->tb.first) {
          tb_set_current_line(&sp->tb, sp->cur_line);
          tb_del_line(&sp->tb);
          // The lines below move up, so all from here down are marked. Starting one line higher
          // covers the case where the last line went and the cursor moves up; mark_dirty raises -1
          // to 0.
          mark_dirty(sp, sp->cur_line - 1, sp->tb.nlines);
        }
        notify = true;
        break;
      case TE_CLEARALL:
        tb_clear(&sp->tb);
        tb_set_bufchanged(&sp->tb, 1);
        move_to(sp, 0, 0);
        sp->top_line = sp->left_col = sp->want_col = 0;
        sp->shown_top = -1;
        notify = true;
        break;
      case TE_FORMAT:
        format_text(obj, sp);
        break;
      case TE_DELPREVWORD: {
        TextLine* l = line_of(sp, sp->cur_line);
        // Stays within the line: at column 0 nothing is deleted and the lines aren't joined.
        if (l && sp->cur_col > 0) {
          int c = std::min(sp->cur_col, l->len);
          int s = word_start_before(l->text, c);
          delete_in_line(sp, s, c);
          sp->cur_col = s;
          keep_col(sp);
        }
        break;
      }
      case TE_DELNEXTWORD: {
        TextLine* l = line_of(sp, sp->cur_line);
        if (l && sp->cur_col < l->len) {
          // The blanks after the word go too, so the next word comes up to the cursor: "foo bar"
          // at 0 becomes "bar".
          int i = sp->cur_col;
          while (i < l->len && l->text[i] != ' ') ++i;
          while (i < l->len && l->text[i] == ' ') ++i;
          delete_in_line(sp, sp->cur_col, i);
        }
        break;
      }
      default:
        break;
    }
  }
  // Of the commands that get here, only TE_DELETE skips the cursor callback; it removes text after
  // the cursor and leaves the cursor's position alone.
  finish(obj, notify || fn != TE_DELETE, follow);
}

// -- mouse ----------------------------------------------------------------------------------

void press(FL_OBJECT* obj, int mx, int my, int button) {
  TextEditSpec* sp = spec_of(obj);
  if (button == FL_RIGHT_MOUSE) return;
  if (button == FL_MIDDLE_MOUSE) {
    if (!readonly(sp)) paste_primary(obj);
  } else if (button == FL_LEFT_MOUSE) {
    int line = 0, col = 0;
    // A press outside the text leaves the cursor where it was, and the steps below then anchor the
    // selection there.
    if (position_at(obj, mx, my, &line, &col) == 0) {
      move_to(sp, line, col);
      keep_col(sp);
    }
    drop_selection(obj);
    // Start and end are equal, which has_selection counts as no selection. The anchor stays fixed
    // while drag moves the other end.
    sp->anchor_line = sp->sel_start_line = sp->sel_end_line = sp->cur_line;
    sp->anchor_col = sp->sel_start_col = sp->sel_end_col = sp->cur_col;
    sp->pressed = true;
    finish(obj, true);
  }
  if (sp->push_cb) {
    char* t = nullptr;
    tb_get_line_by_num(&sp->tb, &t, sp->cur_line);
    sp->push_cb(obj, t, button, sp->cur_line, sp->cur_col);
  }
}

void drag(FL_OBJECT* obj, int mx, int my) {
  TextEditSpec* sp = spec_of(obj);
  // select_word and select_whole_line clear pressed, so motion after a double or triple click
  // doesn't change what they selected.
  if (!sp->pressed || !sp->tb.first) return;
  geom g = geometry(obj);
  // position_at doesn't set these outside the text, so the cursor's own line serves the two
  // sideways cases.
  int line = sp->cur_line, col = sp->cur_col;
  switch (position_at(obj, mx, my, &line, &col)) {
    case -1:
      if (sp->top_line > 0) --sp->top_line;
      line = sp->top_line;
      col = 0;
      break;
    case 1: {
      int last_visible = sp->top_line + g.vis_lines - 1;
      // Each motion event below the view scrolls by one line until the last line shows; the
      // selection then reaches the end of the lowest visible line.
      if (last_visible < sp->tb.nlines - 1) {
        ++sp->top_line;
        ++last_visible;
      }
      line = std::min(last_visible, sp->tb.nlines - 1);
      col = len_of(sp, line);
      break;
    }
    case -2:
      if (sp->left_col > 0) --sp->left_col;
      col = byte_of(sp, line, sp->left_col);
      break;
    case 2:
      if (sp->left_col < longest_line(sp)) ++sp->left_col;
      col = byte_of(sp, line, sp->left_col + g.vis_cols);
      break;
    default:
      break;
  }
  move_to(sp, line, col);
  keep_col(sp);
  extend_selection(obj);
  // The view was scrolled above where needed; following the cursor could move it a second time.
  finish(obj, true, false);
}

void select_word(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  // With pressed cleared, the button's release doesn't claim the selection again.
  sp->pressed = false;
  TextLine* l = line_of(sp, sp->cur_line);
  if (!l || l->len == 0 || sp->cur_col > l->len) return;
  // Both ends start at the cursor and grow to the nearest spaces. Just behind a word the start
  // still moves back over it: offset 3 in "foo bar" selects "foo". Between two blanks nothing
  // grows and nothing is selected.
  int s = sp->cur_col, e = sp->cur_col;
  while (s > 0 && l->text[s - 1] != ' ') --s;
  while (e < l->len && l->text[e] != ' ') ++e;
  if (s == e) return;
  select_range(obj, sp->cur_line, s, sp->cur_line, e);
  if (sp->dblclick_cb) {
    std::string word(l->text + s, static_cast<size_t>(e - s));
    // A nonzero result means the callback dealt with the word, so the highlight goes and the
    // primary selection isn't claimed.
    if (sp->dblclick_cb(obj, word.c_str(), 0, sp->cur_line, sp->cur_col)) {
      drop_selection(obj);
      refresh_screen(obj, false);
      return;
    }
  }
  refresh_screen(obj, false);
  claim_primary(obj);
}

// Tab in a field: the focus goes to the next (or previous) input object of the form, round.
void focus_next_input(FL_OBJECT* obj, bool back) {
  FL_FORM* form = obj->form;
  if (!form) return;
  std::vector<FL_OBJECT*> inputs;
  for (FL_OBJECT* o = form->first; o; o = o->next)
    if (o->input && o->active > 0 && o->visible) inputs.push_back(o);
  auto it = std::find(inputs.begin(), inputs.end(), obj);
  // Nothing to do if this object isn't in the list or is the only input.
  if (it == inputs.end() || inputs.size() < 2) return;
  size_t k = static_cast<size_t>(it - inputs.begin());
  // The size is added before subtracting because k is unsigned: going back from 0 among 3 inputs
  // gives (0 + 3 - 1) % 3 = 2.
  k = back ? (k + inputs.size() - 1) % inputs.size() : (k + 1) % inputs.size();
  fl_set_focus_object(form, inputs[k]);
}

void select_whole_line(FL_OBJECT* obj) {
  TextEditSpec* sp = spec_of(obj);
  sp->pressed = false;
  if (!line_of(sp, sp->cur_line)) return;
  // End column -1 means through the end of the line. As it differs from 0, has_selection holds
  // even for an empty line.
  select_range(obj, sp->cur_line, 0, sp->cur_line, -1);
  refresh_screen(obj, false);
  claim_primary(obj);
}

}  // namespace

// Entry point for the object's events. A nonzero result is returned for a shortcut, for Return in
// a one-line field and for a key that changed the field's text; the other events give 0.
int handle_textedit(FL_OBJECT* obj, int event, FL_Coord mx, FL_Coord my, int key, void* xev) {
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return 0;
  switch (event) {
    case FL_DRAW:
      watch_selection_events(obj);
      draw_event(obj);
      return 0;
    case FL_DRAWLABEL:
      fl_draw_object_label(obj);
      return 0;
    case FL_PUSH:
      press(obj, mx, my, key);
      return 0;
    case FL_MOTION:
      drag(obj, mx, my);
      return 0;
    case FL_RELEASE:
      if (sp->pressed && key == FL_LEFT_MOUSE) {
        sp->pressed = false;
        // A plain click leaves an empty selection, so only a real drag claims the primary
        // selection.
        if (has_selection(sp)) claim_primary(obj);
      }
      return 0;
    case FL_DBLCLICK:
      select_word(obj);
      return 0;
    case FL_TRPLCLICK:
      select_whole_line(obj);
      return 0;
    case FL_FOCUS:
      sp->focused = true;
      if (!readonly(sp)) sp->te_flags &= ~TE_NOCURSOR;
      draw_line(obj, sp->cur_line);
      return 0;
    case FL_UNFOCUS:
      // The focus flag and the selection are cleared before the refresh, which then repaints the
      // cursor's line without a cursor and the marked lines without highlight. A half-received
      // character is dropped too.
      sp->focused = false;
      sp->keys.reset();
      sp->pressed = false;
      drop_selection(obj);
      sp->te_flags |= TE_NOCURSOR;
      refresh_screen(obj, false);
      return 0;
    case FL_KEYPRESS:
      if (sp->key_cb) {
        char* t = nullptr;
        tb_get_line_by_num(&sp->tb, &t, sp->cur_line);
        // The callback sees the key first, and a nonzero result keeps it from the editor.
        if (sp->key_cb(obj, t, key, sp->cur_line, sp->cur_col)) return 0;
      }
      if (sp->te_flags & TE_ONELINE) {
        // A field: Return ends the entry; a change is reported too.
        if (key == '\r' || key == '\n' || key == XK_KP_Enter) return 1;
        if (key == '\t' || key == XK_ISO_Left_Tab) {
          bool back = key == XK_ISO_Left_Tab || (modifiers_of(xev) & TE_KEY_SHIFT);
          focus_next_input(obj, back);
          return 0;
        }
        const char* t = tb_get_line_by_num(&sp->tb, nullptr, 0);
        // The text is copied because the edit changes the buffer. Comparing the copy afterwards
        // tells a real change from a cursor move, which returns 0.
        std::string before = t ? t : "";
        handle_keyboard(obj, key, xev);
        t = tb_get_line_by_num(&sp->tb, nullptr, 0);
        return before != (t ? t : "") ? 1 : 0;
      }
      handle_keyboard(obj, key, xev);
      return 0;
    case FL_SHORTCUT:
      return 1;
    case FL_OTHER:
      if (xev) handle_selection_event(static_cast<XEvent*>(xev));
      return 0;
    case FL_FREEMEM:
      // The object is forgotten while its data still exists. Clearing spec afterwards makes
      // spec_of return null, so a later event stops at the first check.
      forget_object(obj);
      delete sp;
      obj->spec = nullptr;
      return 0;
    default:
      return 0;
  }
}

}  // namespace qu::te

// Pages up for 1 and down for 2, moving the cursor as the page keys do. Other values just run
// finish, which still scrolls to the cursor and calls the cursor callback.
void fl_scroll_textedit(FL_OBJECT* obj, int how) {
  TextEditSpec* sp = qu::te::spec_of(obj);
  if (!sp) return;
  if (how == 1) qu::te::page_up(obj, sp);
  if (how == 2) qu::te::page_down(obj, sp);
  qu::te::finish(obj, true);
}

void fl_textedit_search(FL_OBJECT* obj, int again) {
  using namespace qu::te;
  TextEditSpec* sp = spec_of(obj);
  if (!sp) return;
  if (!again) {
    const char* answer = fl_show_input("Search for", sp->search_str.c_str());
    // Cancelling or an empty answer also forgets the old pattern, so a repeated search then
    // reports that there is none.
    if (!answer || !*answer) {
      sp->search_str.clear();
      return;
    }
    sp->search_str = answer;
  } else if (sp->search_str.empty()) {
    fl_edit_error("No previous search pattern");
    return;
  }
  // Step past the match the cursor sits on, but a new search may find one at the cursor.
  bool on_match = has_selection(sp) && sp->sel_start_line == sp->cur_line &&
                  sp->sel_start_col == sp->cur_col;
  int col = 0;
  int line = tb_find_text(&sp->tb, sp->search_str.c_str(), sp->cur_line,
                          sp->cur_col + (again || on_match ? 1 : 0), &col);
  // Returning before drop_selection keeps the selection and the cursor when nothing is found.
  if (line < 0) {
    fl_edit_error("Text not found");
    return;
  }
  drop_selection(obj);
  // Columns are bytes, so the end is the start plus the pattern's size: "bar" found at 4 selects 4
  // to 7.
  select_range(obj, line, col, line, col + static_cast<int>(sp->search_str.size()));
  // A match off the view becomes the top line. Left to finish, one below the view would end up on
  // the bottom row.
  if (!fl_textedit_line_visible(obj, line)) sp->top_line = line;
  move_to(sp, line, col);
  keep_col(sp);
  finish(obj, true);
}

void fl_set_textedit_editkeymap(const FL_EditKeymap* map) {
  if (!map) {
    fl_textedit_set_keymap(nullptr);
    return;
  }
  // Pairs a field of the public key map with the function it binds, so one loop can handle them
  // all.
  struct member {
    long FL_EditKeymap::*key;
    int function;
  };
  static const member members[] = {
      {&FL_EditKeymap::del_prev_char, TE_BACKSPACE}, {&FL_EditKeymap::backspace, TE_BACKSPACE},
      {&FL_EditKeymap::del_next_char, TE_DELETE},    {&FL_EditKeymap::del_prev_word, TE_DELPREVWORD},
      {&FL_EditKeymap::del_next_word, TE_DELNEXTWORD}, {&FL_EditKeymap::moveto_prev_line, TE_UP},
      {&FL_EditKeymap::moveto_next_line, TE_DOWN},   {&FL_EditKeymap::moveto_prev_char, TE_LEFT},
      {&FL_EditKeymap::moveto_next_char, TE_RIGHT},  {&FL_EditKeymap::moveto_prev_word, TE_WORDLEFT},
      {&FL_EditKeymap::moveto_next_word, TE_WORDRIGHT}, {&FL_EditKeymap::moveto_prev_page, TE_PAGEUP},
      {&FL_EditKeymap::moveto_next_page, TE_PAGEDOWN}, {&FL_EditKeymap::moveto_bol, TE_BOL},
      {&FL_EditKeymap::moveto_eol, TE_EOL},          {&FL_EditKeymap::moveto_bof, TE_BOT},
      {&FL_EditKeymap::moveto_eof, TE_EOT},          {&FL_EditKeymap::paste, TE_PASTE},
      {&FL_EditKeymap::del_to_eol, TE_DELETEEOL},    {&FL_EditKeymap::clear_field, TE_CLEARALL},
  };
  // A field left at 0 is skipped, and no binding is made for it.
  for (const auto& m : members)
    if (long k = map->*(m.key)) fl_textedit_map_key(m.function, static_cast<int>(k), 0);
}
