// Certificates for TLS tests, made once per test program with the openssl command in a private
// directory: two self-signed ones that both name only "localhost". The first is meant to be
// trusted through "tlscafile"; the second (another key) is trusted nowhere.
#pragma once

#include <string>

#include "support/dovecot.h"

namespace qu::test {

struct test_certs {
  tls_files trusted;   // cert.pem is also the file to name in "tlscafile"
  tls_files stranger;  // trusted nowhere
  std::string error;   // why they could not be made (then the files are empty)
};

const test_certs& certificates();

}  // namespace qu::test
