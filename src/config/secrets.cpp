#include "config/secrets.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/report.h"
#include "config/cfgfile.h"
#include "config/cfgkeys.h"

namespace qu {

void wipe_bytes(void* p, size_t n) {
  if (!p || !n) return;
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

void wipe_string(std::string* s) {
  if (!s) return;
  wipe_bytes(s->data(), s->size());
  s->clear();
}

void secret_text::assign(const char* s) { assign(s, s ? std::strlen(s) : 0); }

void secret_text::assign(const char* s, size_t n) {
  clear();
  // Reserve first so the bytes are written once, into a buffer that is wiped later.
  s_.reserve(n);
  if (s) s_.append(s, n);
}

void secret_text::clear() { wipe_string(&s_); }

namespace {

struct stored_secret {
  secret_account acc;
  secret_text secret;
};

// The store of the run. Its destructor zeroes what is left at exit.
struct secret_store {
  std::vector<stored_secret> items;
  ~secret_store() { items.clear(); }
};

secret_store& store() {
  static secret_store s;
  return s;
}

bool same(const secret_account& a, const secret_account& b) {
  return a.proto == b.proto && a.user == b.user && a.host == b.host && a.port == b.port;
}

// The secret keys whose move into memory was logged since the store was last cleared.
std::set<std::string> told;

// The secret keys of the configuration file and the settings naming their account.
struct secret_key_def {
  const char* key;
  const char* proto;
  const char* user_key;
  const char* host_key;
  const char* port_key;
};
const secret_key_def secret_keys[] = {
    {"popasswd", "pop", "popuser", "pophost", "poport"},
    {"imapwd", "imap", "imapuser", "imaphost", "imaport"},
};

}  // namespace

void secret_put(const secret_account& acc, const char* secret) {
  if (!secret || !*secret) return;
  for (stored_secret& s : store().items)
    if (same(s.acc, acc)) {
      s.secret.assign(secret);
      return;
    }
  store().items.push_back({acc, secret_text(secret)});
}

bool secret_find(const secret_account& acc, secret_text* out) {
  for (const stored_secret& s : store().items)
    if (same(s.acc, acc)) {
      if (out) *out = s.secret;
      return true;
    }
  return false;
}

bool secret_known(const secret_account& acc) { return secret_find(acc, nullptr); }

void secret_forget(const secret_account& acc) {
  auto& v = store().items;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (same(it->acc, acc)) {
      it->secret.clear();
      v.erase(it);
      return;
    }
}

void secrets_clear() {
  for (stored_secret& s : store().items) s.secret.clear();
  store().items.clear();
  told.clear();
}

int secrets_count() { return static_cast<int>(store().items.size()); }

bool secret_key_account(const char* key, secret_account* acc) {
  if (!key) return false;
  for (const secret_key_def& d : secret_keys) {
    if (std::strcmp(d.key, key) != 0) continue;
    if (acc) {
      acc->proto = d.proto;
      acc->user = cfg_str(d.user_key);
      acc->host = cfg_str(d.host_key);
      acc->port = cfg_str(d.port_key);
    }
    return true;
  }
  return false;
}

void secret_take_from_config(const char* key, const char* value) {
  if (!value || !*value) return;
  secret_account acc;
  if (!secret_key_account(key, nullptr)) return;
  // Reading the account's settings may add their defaults; that is no change of the user's.
  int was_changed = changed;
  secret_key_account(key, &acc);
  changed = was_changed;
  secret_put(acc, value);
  if (told.insert(key).second)
    display_msg(MSG_LOG, "config",
                "The password in \"%s\" is kept in memory for this run; the file keeps the key "
                "empty from the next save",
                key);
}

}  // namespace qu

namespace {

struct key_flags {
  const char* key;
  int flags;
};

// Every run-time flag bound to a key by name. The password keys are written empty, never
// copied (the bug-report attachment), and their value never counts as a change; window sizes,
// positions and the last folder do not make the exit question appear.
const key_flags flag_table[] = {
    {"popasswd", CFG_SECRET | CFG_NOCOPY | CFG_NOCHANGE},
    {"imapwd", CFG_SECRET | CFG_NOCOPY | CFG_NOCHANGE},
    {"fbrowser", CFG_NOCHANGE},
    {"placement", CFG_NOCHANGE},
    {"msgformsize", CFG_NOCHANGE},
    {"sfolder", CFG_NOCHANGE},
};

}  // namespace

int cfg_key_flags(const char* key) {
  if (!key) return 0;
  size_t n = std::strcspn(key, "=");
  for (const key_flags& k : flag_table)
    if (std::strlen(k.key) == n && std::strncmp(k.key, key, n) == 0) return k.flags;
  return 0;
}

bool cfg_key_private(const char* key) {
  if (!key) return false;
  std::string name(key, std::strcspn(key, "="));
  if (qu::secret_key_account(name.c_str(), nullptr)) return true;
  return name.size() > 7 && name.ends_with("passcmd");
}
