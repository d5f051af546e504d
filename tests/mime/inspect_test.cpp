/*
 * Checks two digests and the text form that qu::inspect_object gives a message. A message_file
 * writes the mail text to a fresh folder and loads it, inspect() turns the loaded record into one
 * string, and the tests search that string for fragments. The capture_sink is built before the
 * message, so reports made while loading fall within its lifetime.
 */
#include "mime/mime_inspect.h"

#include <gtest/gtest.h>

#include <string>

#include "mime_support.h"

namespace {

TEST(Sha256, StandardVectors) {
  struct row {
    std::string in;
    const char* hex;
  } rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: two final blocks
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Failures name the input by its size, since the last row is a million characters long.
  for (const row& r : rows) EXPECT_EQ(qu::sha256_hex(r.in), r.hex) << r.in.size() << " bytes";
}

TEST(InspectText, LineEndsDoNotMatter) {
  EXPECT_EQ(qu::normalized_text("a\r\nb\r\n\r\n"), "a\nb");
  EXPECT_EQ(qu::normalized_text("a\nb\n\n"), "a\nb");
  EXPECT_EQ(qu::normalized_text("a\rb"), "a\rb") << "a lone carriage return stays";
  EXPECT_EQ(qu::part_flag_list(PF_ATTACH | PF_TEXT), (std::vector<std::string>{"PF_ATTACH", "PF_TEXT"}));
}

std::string inspect(msg_rec* msg) {
  return qu::inspect_object({"m", msg}, qu::mime_inspect_members());
}

TEST(InspectMembers, DecodedSubjectAndPartsOfAMultipart) {
  qu::test::capture_sink sink;
  qu::test::message_file mf(
      "From: a@b\nSubject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=zz\n\n"
      "--zz\nContent-Type: text/plain; charset=UTF8\nContent-Transfer-Encoding: base64\n\n"
      "aGkNCnRoZXJlDQo=\n"
      "--zz\nContent-Type: Image/GIF; name=\"p.gif\"\n\nGIF89a\n--zz--\n");
  ASSERT_NE(mf.msg(), nullptr);
  std::string out = inspect(mf.msg());
  EXPECT_NE(out.find("\"subject_decoded\":\"Gr\\u00c3\\u00bc\\u00c3\\u009fe\""), std::string::npos) << out;
  // The text part decodes to "hi\r\nthere\r\n": its text digest is that of "hi\nthere".
  std::string text_part = "{\"type\":\"text/plain\",\"encoding\":\"base64\",\"charset\":\"utf-8\",\"name\":null,";
  size_t at = out.find(text_part);
  ASSERT_NE(at, std::string::npos) << out;
  std::string rest = out.substr(at);
  // The length 11 is 2 + 2 + 5 + 2 and counts both CRLFs. The raw digest covers those bytes, the
  // text digest the 8 left after normalizing.
  EXPECT_NE(rest.find("\"flags\":[\"PF_ATTACH\",\"PF_TEXT\"],\"decoded_len\":11,\"sha256\":\"" +
                      qu::sha256_hex("hi\r\nthere\r\n") + "\",\"sha256_text\":\"" +
                      qu::sha256_hex("hi\nthere") + "\""),
            std::string::npos)
      << rest;
  EXPECT_NE(out.find("{\"type\":\"image/gif\",\"encoding\":\"8bit\",\"charset\":\"us-ascii\",\"name\":\"p.gif\""),
            std::string::npos)
      << "type in lower case";
  EXPECT_NE(out.find("\"flags\":[\"PF_EPILOGUE\"]"), std::string::npos);
}

TEST(InspectMembers, NoSubjectIsNull) {
  qu::test::capture_sink sink;
  qu::test::message_file mf("From: a@b\n\nbody\n");
  std::string out = inspect(mf.msg());
  // Position 0 also pins the member order, with subject_decoded before parts.
  EXPECT_EQ(out.find("{\"subject_decoded\":null,\"parts\":[{\"type\":\"text/plain\""), 0u) << out;
  EXPECT_NE(out.find("\"flags\":[\"PF_TEXT\"],\"decoded_len\":5"), std::string::npos) << out;
}

}  // namespace
