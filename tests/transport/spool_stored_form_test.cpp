// The files that incorporation stores for a fixed spool, compared byte for byte with the files
// an earlier version stored for it (only the time of receipt differs from run to run): a change
// to how a message is written must not change what is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/report.h"
#include "transport/spool.h"
#include "transport/spool_fixture.h"

namespace {

using qu::test::read_file;

// Each message shows one trait of what the filing chain does to a header.
const char* const spool_messages[] = {
    // plain
    "From a@example.org Mon Jan  1 00:00:00 2024\nFrom: A <a@example.org>\nTo: u@example.org\n"
    "Subject: plain\nDate: Mon, 01 Jan 2024 00:00:00 +0000\nMessage-ID: <1@x>\n\nbody\n\n",
    // read already, and a priority in both spellings
    "From b@example.org Mon Jan  1 00:00:00 2024\nFrom: b@example.org\nTo: u@example.org\n"
    "Subject: read\nStatus: RO\nX-Priority: 1 (Highest)\nPriority: urgent\n"
    "Date: Mon, 01 Jan 2024 01:00:00 +0100\n\nread body\n\n",
    // fields that belong to this program, forged by the sender
    "From c@example.org Mon Jan  1 00:00:00 2024\nFrom: c@example.org\nTo: u@example.org\n"
    "Subject: forged\nQUENDAstatus: 00ff\nX-RDate: Mon, 01 Jan 2024 00:00:00 +0000\n"
    "Date: Mon, 01 Jan 2024 00:00:00 +0000\n\nforged\n\n",
    // no To, but Apparently-To; a PGP body type
    "From d@example.org Mon Jan  1 00:00:00 2024\nFrom: d@example.org\n"
    "Apparently-To: u@example.org\nSubject: pgp\nContent-Type: application/pgp; format=text\n"
    "Date: Tue, 02 Jan 2024 00:00:00 +0000\n\n-----BEGIN PGP MESSAGE-----\nx\n"
    "-----END PGP MESSAGE-----\n\n",
    // a body with a separator line kept by its Content-Length, and a folded subject
    "From e@example.org Mon Jan  1 00:00:00 2024\nFrom: e@example.org\nTo: u@example.org\n"
    "Subject: a subject that is folded\n over two lines\nContent-Length: 23\n"
    "Date: Wed, 03 Jan 2024 00:00:00 +0000\n\nFrom the start\nof it\n\n\n",
    // carriage returns, and no body at all
    "From f@example.org Mon Jan  1 00:00:00 2024\r\nFrom: f@example.org\r\nTo: u@example.org\r\n"
    "Subject: crlf\r\nDate: Thu, 04 Jan 2024 00:00:00 +0000\r\n\r\nline\r\n\r\n",
    "From g@example.org Mon Jan  1 00:00:00 2024\nFrom: g@example.org\nSubject: no body\n"
    "Date: Fri, 05 Jan 2024 00:00:00 +0000\n\n",
};

// The time of receipt is the one part that differs between runs.
std::string without_receipt_time(std::string file) {
  size_t p = file.find("X-RDate: ");
  if (p != std::string::npos) file.replace(p + 9, file.find('\n', p) - p - 9, "(time of receipt)");
  return file;
}

TEST(StoredForm, IncorporationStoresTheSameBytesAsBefore) {
  qu::test::capture_sink sink;
  qu::test::mail_store store;
  std::string spool;
  for (const char* m : spool_messages) spool += m;
  store.write_spool(spool);
  int notify = 0;
  ASSERT_EQ(inc_mail(store.spool.c_str(), 1, &notify), 7);
  std::vector<std::string> got = store.inbox_files();
  ASSERT_EQ(got.size(), 7u);
  const std::string dir = std::string(QUENDA_TEST_DATA) + "/filing/";
  const bool write = std::getenv("QUENDA_WRITE_GOLDEN") != nullptr;
  for (size_t i = 0; i < got.size(); ++i) {
    std::string name = dir + "stored-" + std::to_string(i + 1) + ".msg";
    std::string text = without_receipt_time(got[i]);
    if (write) std::ofstream(name, std::ios::binary) << text;
    EXPECT_EQ(text, read_file(name)) << name;
  }
}

}  // namespace
