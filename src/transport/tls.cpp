// TLS under a connection: the one file that calls the TLS library. A conn_transport over an
// SSL object on the connection's non-blocking socket, and the handshake that puts it there,
// with the peer's certificate chain and name checked. The library is loaded at the first secure
// connection: bound at every start, its thousands of symbols cost more than a millisecond.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "base/evloop.h"
#include "base/report.h"
#include "config/cfgkeys.h"
#include "transport/child.h"
#include "transport/connect.h"

namespace {

#define QU_TLS_FUNCTIONS(X)                                                                   \
  X(ERR_clear_error) X(ERR_error_string_n) X(ERR_get_error) X(ERR_reason_error_string)       \
  X(SSL_CIPHER_get_name) X(SSL_CTX_ctrl) X(SSL_CTX_free) X(SSL_CTX_load_verify_locations)     \
  X(SSL_CTX_new) X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_set_options)                   \
  X(SSL_CTX_set_verify) X(SSL_connect) X(SSL_ctrl) X(SSL_free) X(SSL_get0_param)              \
  X(SSL_get_current_cipher) X(SSL_get_error) X(SSL_get_verify_result) X(SSL_get_version)      \
  X(SSL_new) X(SSL_read_ex) X(SSL_set1_host) X(SSL_set_fd) X(SSL_shutdown) X(SSL_write_ex)    \
  X(TLS_client_method) X(X509_VERIFY_PARAM_set1_ip_asc) X(X509_VERIFY_PARAM_set_hostflags)    \
  X(X509_verify_cert_error_string)

// The library's functions, found once by name in the loaded library.
struct tls_library {
#define QU_TLS_MEMBER(name) decltype(&::name) name = nullptr;
  QU_TLS_FUNCTIONS(QU_TLS_MEMBER)
#undef QU_TLS_MEMBER
};

#define QU_STR2(x) #x
#define QU_STR(x) QU_STR2(x)
constexpr const char* kTlsLibrary = "libssl.so." QU_STR(OPENSSL_SHLIB_VERSION);

const tls_library* lib = nullptr;

// Loads the TLS library (and the crypto library it needs) once; null after a warning.
const tls_library* load_tls_library() {
  static tls_library table;
  static bool tried = false;
  if (tried) return lib;
  tried = true;
  void* h = dlopen(kTlsLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    display_msg(MSG_WARN, "TLS", "Can not load the TLS library %s: %s", kTlsLibrary,
                why ? why : "not found");
    return nullptr;
  }
  const char* missing = nullptr;
#define QU_TLS_FIND(name)                                                  \
  table.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name));       \
  if (!table.name && !missing) missing = #name;
  QU_TLS_FUNCTIONS(QU_TLS_FIND)
#undef QU_TLS_FIND
  if (missing) {
    display_msg(MSG_WARN, "TLS", "The TLS library %s has no %s", kTlsLibrary, missing);
    return nullptr;
  }
  lib = &table;
  return lib;
}

struct ctx_free {
  void operator()(SSL_CTX* c) const { lib->SSL_CTX_free(c); }
};
struct ssl_free {
  void operator()(SSL* s) const { lib->SSL_free(s); }
};
using ctx_ptr = std::unique_ptr<SSL_CTX, ctx_free>;
using ssl_ptr = std::unique_ptr<SSL, ssl_free>;

// The library's reasons still queued, joined; `fallback` when there are none.
std::string queued_reasons(const char* fallback) {
  std::string out;
  while (unsigned long e = lib->ERR_get_error()) {
    const char* r = lib->ERR_reason_error_string(e);
    char buf[256];
    if (!r) {
      lib->ERR_error_string_n(e, buf, sizeof buf);
      r = buf;
    }
    if (out.find(r) != std::string::npos) continue;
    if (!out.empty()) out += "; ";
    out += r;
  }
  return out.empty() ? fallback : out;
}

class tls : public qu::conn_transport {
 public:
  explicit tls(ssl_ptr ssl) : ssl_(std::move(ssl)) {}
  long recv(char* buf, size_t len) override {
    size_t n = 0;
    lib->ERR_clear_error();
    if (lib->SSL_read_ex(ssl_.get(), buf, len, &n) == 1) return static_cast<long>(n);
    return failed(lib->SSL_get_error(ssl_.get(), 0));
  }
  long send(const char* buf, size_t len) override {
    size_t n = 0;
    lib->ERR_clear_error();
    if (lib->SSL_write_ex(ssl_.get(), buf, len, &n) == 1) return static_cast<long>(n);
    return failed(lib->SSL_get_error(ssl_.get(), 0));
  }
  void shutdown() override {
    // one close alert, without waiting for the peer's
    lib->ERR_clear_error();
    if (!broken_) lib->SSL_shutdown(ssl_.get());
    lib->ERR_clear_error();
  }
  bool encrypted() const override { return true; }

 private:
  long failed(int err) {
    switch (err) {
      case SSL_ERROR_WANT_READ:
        return WANT_READ;
      case SSL_ERROR_WANT_WRITE:
        return WANT_WRITE;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      case SSL_ERROR_SYSCALL:
        broken_ = true;
        if (errno == 0) errno = ECONNRESET;
        lib->ERR_clear_error();
        return -1;
      default:
        broken_ = true;
        display_msg(MSG_LOG, "TLS", "%s", queued_reasons("TLS failure").c_str());
        errno = EPROTO;
        return -1;
    }
  }
  ssl_ptr ssl_;
  bool broken_ = false;
};

bool is_address(const char* host) {
  unsigned char a[16];
  return inet_pton(AF_INET, host, a) == 1 || inet_pton(AF_INET6, host, a) == 1;
}

// The client context: TLS 1.2 at least, peers verified against the system store and the
// certificates of "tlscafile". Null after a warning.
ctx_ptr make_context(const char* host) {
  ctx_ptr ctx(lib->SSL_CTX_new(lib->TLS_client_method()));
  if (!ctx) {
    display_msg(MSG_WARN, "TLS", "Can not set up TLS for %s: %s", host,
                queued_reasons("no memory").c_str());
    return nullptr;
  }
  lib->SSL_CTX_ctrl(ctx.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  lib->SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // The protocols above end their own data (".", tagged lines, reply codes), so a peer that
  // closes without a close alert is an ordinary end of connection.
  lib->SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  lib->SSL_CTX_ctrl(ctx.get(), SSL_CTRL_MODE,
                    SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
  lib->SSL_CTX_set_default_verify_paths(ctx.get());
  lib->ERR_clear_error();
  std::string ca = cfg_str("tlscafile");
  if (!ca.empty() && lib->SSL_CTX_load_verify_locations(ctx.get(), ca.c_str(), nullptr) != 1) {
    errno = 0;
    display_msg(MSG_WARN, "TLS", "Can not read the certificates of \"tlscafile\" (%s): %s",
                ca.c_str(), queued_reasons("no certificate").c_str());
    return nullptr;
  }
  return ctx;
}

}  // namespace

namespace qu {

int conn_start_tls(int sock) {
  cinfo* c = get_conn(sock);
  if (!c) return -1;
  const char* host = c->host;
  errno = 0;
  c->settle();
  if (!c->buf.empty()) {
    // they would be taken as the server's first words over the encrypted link
    display_msg(MSG_WARN, "TLS", "%s sent more than its answer to STARTTLS: connection ended",
                host);
    c->buf.clear();
    return -1;
  }
  if (c->tr && c->tr->encrypted()) return 0;
  if (!load_tls_library()) return -1;
  ctx_ptr ctx = make_context(host);
  if (!ctx) return -1;
  ssl_ptr ssl(lib->SSL_new(ctx.get()));
  if (!ssl || lib->SSL_set_fd(ssl.get(), sock) != 1) {
    display_msg(MSG_WARN, "TLS", "Can not set up TLS for %s: %s", host,
                queued_reasons("no memory").c_str());
    return -1;
  }
  X509_VERIFY_PARAM* param = lib->SSL_get0_param(ssl.get());
  lib->X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  bool named;
  if (is_address(host)) {
    // a numeric address is matched against the certificate's address entries; it is no SNI
    named = lib->X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1;
  } else {
    named = lib->SSL_set1_host(ssl.get(), host) == 1 &&
            lib->SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                          const_cast<char*>(host)) == 1;
  }
  if (!named) {
    display_msg(MSG_WARN, "TLS", "Can not check a certificate for the name %s", host);
    return -1;
  }

  display_msg(MSG_STAT, nullptr, "TLS handshake with %s", host);
  long limit = net_timeout_ms();
  long long deadline = limit < 0 ? -1 : monotonic_ms() + limit;
  int result = 0;
  for (;;) {
    lib->ERR_clear_error();
    int r = lib->SSL_connect(ssl.get());
    if (r == 1) break;
    int err = lib->SSL_get_error(ssl.get(), r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      long left =
          deadline < 0 ? -1 : static_cast<long>(std::max(0LL, deadline - monotonic_ms()));
      int w = wait_io(sock, err == SSL_ERROR_WANT_WRITE ? 1 : 0, left);
      if (w == 0) continue;
      if (w == -2) {
        display_msg(MSG_LOG, "connect", "TLS handshake with %s aborted by user", host);
        result = -2;
      } else if (w == -3) {
        errno = ETIMEDOUT;
        display_msg(MSG_WARN, "TLS", "%s did not finish the TLS handshake within %ld seconds",
                    host, limit / 1000);
        result = -3;
      } else {
        display_msg(MSG_WARN, "TLS", "TLS handshake with %s failed", host);
        result = -1;
      }
      break;
    }
    long v = lib->SSL_get_verify_result(ssl.get());
    std::string why = v != X509_V_OK ? lib->X509_verify_cert_error_string(v)
                                     : queued_reasons(err == SSL_ERROR_SYSCALL
                                                          ? "the connection was closed"
                                                          : "handshake failure");
    errno = 0;
    display_msg(MSG_WARN, "TLS", "No secure connection to %s: %s", host, why.c_str());
    result = -1;
    break;
  }
  lib->ERR_clear_error();
  display_msg(MSG_STAT, nullptr, "%s", "");
  if (result != 0) return result;
  display_msg(MSG_LOG, "connect", "TLS %s %s with %s", lib->SSL_get_version(ssl.get()),
              lib->SSL_CIPHER_get_name(lib->SSL_get_current_cipher(ssl.get())), host);
  c->tr = std::make_unique<tls>(std::move(ssl));
  return 0;
}

}  // namespace qu
