// Who the user is and where the configuration lives: the user's name and home, the
// configuration directory and file, the sender address and the host name.
#pragma once

#include <string>

extern char user_n[32];
extern char homedir[256];
extern char configdir[256];
extern char conf_name[256];
extern char sender_name[256];
extern char full_name[32];
extern char myname[128];

// Fills user_n, homedir and full_name from the environment and the password database.
// Returns 0, or -1 when the user is unknown ("Who are you?").
int setup_user();
// Settles configdir (QUENDADIR or ~/.quenda) and creates it when missing (mode 0700).
// Returns 0 and sets *created; on failure prints the reason to standard error and returns -1.
int setup_configdir(bool* created);
// Moves the files of the old home-directory layout into configdir when ".quendarules" exists in
// the home directory. Returns true when the old layout was found.
bool migrate_old_layout();
// Moves the address book files of the old layout (from "addrdir") into configdir.
void migrate_address_books();
// conf_name from configdir and QUENDARC.
void setup_conf_name();
// The first-run default sender address.
std::string default_from_address();
// Checks the stored "from" address: 0 when usable, -1 when it needs fixing.
int check_from_address(const char* from);
// The canonical (dotted) host name, cached. When the system's name has no dot the user is asked
// through the window port (a cancel keeps the system's name).
const char* getmyhostname();
