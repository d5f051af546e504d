// Every setting of the program with its type and default, in one table. Code reads a setting
// through cfg_str()/cfg_int(), which pass the table's default to the store (and so store it).
#pragma once

#include <string>

enum class cfg_type { text, integer, boolean };

struct cfg_key {
  const char* key;
  cfg_type type;
  // The default; "%h" stands for the home directory and "%u" for the login name.
  const char* def;
  const char* meaning;
};

extern const cfg_key cfg_keys[];
extern const int cfg_keys_num;

// The table entry of `key`, or null for a key that is not in the table.
const cfg_key* find_cfg_key(const char* key);
// The default of `key` with %h and %u filled in ("" for an unknown key).
std::string cfg_default(const char* key);
// Read a setting with its table default (stored when absent).
const char* cfg_str(const char* key);
int cfg_int(const char* key);
