// The account form a login shows ("POP account", "IMAP account"): the account's host on two
// text lines, the user name, a secret password input and "Ok".
#pragma once

#include <optional>
#include <string>

#include <forms.h>

// Shows the form modally, filled with *user and `current`, the focus on the password. "Ok" (or
// Return) gives the password typed and stores the user name in *user; closing the window gives
// nothing. The typed text is cleared from the input before the form goes.
std::optional<std::string> run_account_form(const char* title, const char* label,
                                            const char* host, std::string* user,
                                            const char* current);

// The form while it is shown (for tests), else null.
struct account_form {
  FL_FORM* form;
  FL_OBJECT* user;
  FL_OBJECT* password;
  FL_OBJECT* ok;
};
const account_form* shown_account_form();
