// The secrets of the run: account passwords kept in memory only, never in a configuration
// entry, never in a file, never in the log.
//
//   secret_text        an owned secret that is overwritten with zeros when dropped
//   secret_put/find    the store, keyed by protocol ("pop", "imap", "smtp"), user, host, port
//   secret_forget      a refused password: zeroed and dropped, so the next login asks again
//   secrets_clear      everything zeroed and dropped (at exit; the store's destructor too)
//   cfg_key_flags      the run-time flags bound to key names (CFG_NOSAVE/CFG_NOCOPY/
//                      CFG_NOCHANGE/CFG_SECRET), applied by the store on every load, put, save
//
// Logins do not call the store directly: they go through login_password() in
// transport/login.h, which also runs the "<proto>passcmd" command and asks the user through
// the window port (base/window_port.h, ask_account).
#pragma once

#include <string>

namespace qu {

// A secret in memory: its bytes are zeroed when it is cleared, reassigned or destroyed.
class secret_text {
 public:
  secret_text() = default;
  explicit secret_text(const char* s) { assign(s); }
  secret_text(const secret_text& o) { assign(o.s_.c_str()); }
  secret_text& operator=(const secret_text& o) {
    if (this != &o) assign(o.s_.c_str());
    return *this;
  }
  ~secret_text() { clear(); }
  void assign(const char* s);
  void assign(const char* s, size_t n);
  void clear();
  const char* c_str() const { return s_.c_str(); }
  size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }

 private:
  std::string s_;
};

// Overwrites `n` bytes at `p` with zeros in a way the compiler does not drop.
void wipe_bytes(void* p, size_t n);
// Zeroes a std::string's bytes and empties it.
void wipe_string(std::string* s);

// The account a secret belongs to. `port` is the text of the port setting ("110", "pop3").
struct secret_account {
  std::string proto;
  std::string user;
  std::string host;
  std::string port;
};

// Keeps `secret` for `acc` for the rest of the run (replacing, and zeroing, an older one).
// An empty secret is not kept.
void secret_put(const secret_account& acc, const char* secret);
// Copies the secret of `acc` into *out; false when none is known.
bool secret_find(const secret_account& acc, secret_text* out);
bool secret_known(const secret_account& acc);
// Zeroes and drops the secret of `acc`.
void secret_forget(const secret_account& acc);
// Zeroes and drops every secret.
void secrets_clear();
int secrets_count();

// Keys whose value is a secret: a non-empty value put into them (from an old file, a reload, a
// dialog) is taken into the store and the entry keeps "" (so "popasswd=" is written empty).
// Returns the store account of such a key (built from the account's other settings) or false.
bool secret_key_account(const char* key, secret_account* acc);
// Hands the non-empty value of a secret key to the store; logs once per key and run.
void secret_take_from_config(const char* key, const char* value);

}  // namespace qu

// Flag: the entry's value is a secret that never stays in the table (see above).
constexpr int CFG_SECRET = 8;

// The run-time flags bound to `key` by name (0 for most keys). The configuration store ORs
// them into the entry's own flags on every load, put and save, so no reload drops them.
int cfg_key_flags(const char* key);
// True for the keys a copy of the configuration never carries, by name and whatever their
// flags: the password keys, and the password commands (a command line may hold a password).
bool cfg_key_private(const char* key);
