/*
 * Supplies the folder chooser, the numbered folder menu and the creation of new folders, all
 * working on the shared mailbox array. Chooser lines and menu items follow the order of that
 * array, so a pick maps back by position and holds while the array is unchanged. The chooser
 * counts from 0 and remembers its last pick in wrkfolder; the menu counts from 1. New names pass
 * through create_folder_named, which checks them before an IMAP or MH folder is made.
 */
#include "app/choose_folder.h"

#include <cctype>
#include <cstdio>

#include "app/lists.h"
#include "base/report.h"
#include "base/window_port.h"
#include "store/folders.h"
#include "transport/imap.h"

int wrkfolder = 0;

std::vector<std::string> chooser_lines() {
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(folders_num));
  for (int i = 0; i < folders_num; ++i) lines.emplace_back(get_fld_line(mailbox[i]));
  return lines;
}

int chooser_start_line() {
  // The remembered line may lie past the end once the folder list has shrunk.
  if (wrkfolder < 0 || wrkfolder >= folders_num) wrkfolder = 0;
  return wrkfolder;
}

folder_rec* chooser_choice(int line) {
  if (line < 0 || line >= folders_num || !mailbox[line]) return nullptr;
  wrkfolder = line;
  return mailbox[line];
}

std::vector<folder_menu_item> folder_menu() {
  std::vector<folder_menu_item> items;
  for (int i = 0; i < folders_num && i < FOLDER_MENU_MAX; ++i) {
    folder_rec* f = mailbox[i];
    char label[FOLDER_MENU_WIDTH + 1];
    // Pads or cuts the name to 16 characters, so labels line up.
    std::snprintf(label, sizeof label, "%-16.16s", get_folder_full_name(f));
    items.push_back({label, (f->status & FF_SYSTEM) != 0, f});
  }
  return items;
}

folder_rec* folder_menu_choice(int n) {
  if (n < 1 || n > folders_num || n > FOLDER_MENU_MAX) return nullptr;
  return mailbox[n - 1];
}

folder_rec* create_folder_named(std::string name, int kind) {
  // Trailing blanks are a slip of the keyboard, not part of the name.
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  if (name.empty()) return nullptr;
  if (name.size() > NEW_FOLDER_NAME_MAX) {
    display_msg(MSG_WARN, "create", "Folder name too long");
    return nullptr;
  }
  for (unsigned char c : name)
    if (!std::isalnum(c) && !std::ispunct(c)) {
      display_msg(MSG_WARN, "create", "Illegal character in folder name");
      return nullptr;
    }
  // This branch returns before the leading-dot test, which therefore applies to local folders
  // alone.
  if (kind == qu::NEW_FOLDER_IMAP) {
    if (!imap_isconnected()) {
      display_msg(MSG_WARN, "create", "Not connected to the IMAP server");
      return nullptr;
    }
    return create_imap_folder(nullptr, name.c_str());
  }
  // A leading dot would make a hidden folder, which the lists never show.
  if (name[0] == '.') {
    display_msg(MSG_WARN, "create", "Illegal character in folder name");
    return nullptr;
  }
  return create_mh_folder(nullptr, name.c_str());
}

folder_rec* create_folder(const char* name, int kind) {
  std::optional<qu::new_folder_answer> a = qu::port().ask_new_folder(name, kind);
  // No answer means the user cancelled, so nothing is reported.
  if (!a) return nullptr;
  return create_folder_named(a->name, a->kind);
}
