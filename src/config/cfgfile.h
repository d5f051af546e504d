// The configuration store: key=value entries in one hash table, loaded from the configuration
// file, written back beside it and renamed into place, and locked for the life of the process.
#pragma once

#include <string>

// Entry flags (run time only, never stored).
constexpr int CFG_NOSAVE = 1;     // not written by b_savecfg
constexpr int CFG_NOCOPY = 2;     // left out of save_cfg_file(path, 1)
constexpr int CFG_NOCHANGE = 4;   // changing it does not set `changed`
constexpr int CFG_ENTRY_LEN = 256;

extern int changed;

int b_loadcfg(const char* path);
int b_savecfg(int ask);
int save_cfg_file(const char* path, int mode);
const char* b_getcfg_str(const char* conf, const char* key, const char* def);
int b_getcfg_int(const char* conf, const char* key, int def);
int b_putcfg_str(const char* conf, const char* key, const char* value);
int b_putcfg_int(const char* conf, const char* key, int value);
int b_delcfg_str(const char* conf, const char* key);
int cfg_exist(const char* key);
void b_setcfg_flags(const char* key, int flags);
int cfg_check_version();
// Takes the exclusive lock that keeps a second copy out; exits with status 1 when another
// process holds it. Returns 0, or -1 when the lock file cannot be opened (no lock then).
int cfg_lock(const char* path);
void cfg_unlock();

// Drops the whole table (and the lock); used at shutdown and by tests.
void cfg_free();
// The loaded file's path ("" when none).
const char* cfg_file_name();
// Number of entries and buckets in the table (for tests and diagnostics).
int cfg_entries();
int cfg_buckets();
// The hash of a key, as used to choose its bucket.
unsigned cfg_hash(const char* key);
