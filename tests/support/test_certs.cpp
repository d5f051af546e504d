/*
 * Makes two self-signed certificates for localhost with the openssl command and shares them within
 * the process. The first call of certificates() builds them in a temporary directory, later calls
 * return the same object, and the directory is removed when static objects are destroyed at exit.
 * A failure sets the error text instead of throwing.
 */
#include "support/test_certs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace qu::test {

namespace {

// Runs the openssl command with `args`, its output discarded. True on success.
bool openssl(const std::vector<std::string>& args) {
  std::vector<char*> a;
  std::string prog = "openssl";
  a.push_back(prog.data());
  for (auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execvp("openssl", a.data());
    // Reached only when exec failed. _exit skips the exit handlers and buffers copied from the
    // parent, and 127 makes the status check report failure.
    _exit(127);
  }
  int st = 0;
  // A signal can interrupt waitpid, so it is repeated until it delivers the status.
  while (::waitpid(pid, &st, 0) < 0) {
  }
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

bool make(const std::string& dir, const std::string& name, tls_files* out) {
  out->cert = dir + "/" + name + "-cert.pem";
  out->key = dir + "/" + name + "-key.pem";
  // -nodes leaves the key without a passphrase, so a server can load it unattended.
  bool ok = openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-days", "30", "-subj", "/CN=localhost", "-addext",
                     "subjectAltName=DNS:localhost", "-keyout", out->key, "-out", out->cert});
  // the servers read them under their own users
  ::chmod(out->cert.c_str(), 0644);
  ::chmod(out->key.c_str(), 0644);
  return ok;
}

struct holder {
  test_certs certs;
  std::string dir;
  holder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/quenda-certs-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
      certs.error = "mkdtemp failed";
      return;
    }
    dir = buf.data();
    ::chmod(dir.c_str(), 0755);
    if (!make(dir, "trusted", &certs.trusted) || !make(dir, "stranger", &certs.stranger)) {
      certs.error = "the openssl command could not make the test certificates";
      // Clears both pairs, so no path is handed out when only one certificate was made.
      certs.trusted = certs.stranger = {};
    }
  }
  ~holder() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

const test_certs& certificates() {
  static holder h;
  return h.certs;
}

}  // namespace qu::test
