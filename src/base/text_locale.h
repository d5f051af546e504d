// The character type locale the program runs in, and the assembly of typed bytes into UTF-8
// characters. The toolkit's input method hands over what a key produced in the locale's
// encoding, one byte per key event; the text objects keep UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qu {

// Sets LC_CTYPE (only that category: numbers and messages stay "C") so that the X input method
// produces UTF-8: the environment's locale when its encoding is UTF-8, else the same language
// and territory with UTF-8, else "C.UTF-8". When none can be set the environment's locale
// (or "C") stays. Call before the toolkit opens the display. Returns the encoding in force
// (nl_langinfo(CODESET)).
std::string setup_text_locale();

// Turns bytes in one encoding into UTF-8 characters, a byte at a time.
class key_text_decoder {
 public:
  // `codeset` as nl_langinfo(CODESET) names it; empty: the current LC_CTYPE's. The C locale's
  // "ANSI_X3.4-1968" is read as ISO-8859-1, which is what the X input method produces there.
  explicit key_text_decoder(std::string codeset = "");
  key_text_decoder(const key_text_decoder&) = delete;
  key_text_decoder& operator=(const key_text_decoder&) = delete;
  ~key_text_decoder();

  // Feeds one byte. Returns a whole character in UTF-8 once one is complete, "" while a
  // sequence is unfinished. A byte that cannot start or continue a character is dropped
  // together with the unfinished sequence before it; a byte that starts a new character ends
  // an unfinished one the same way.
  std::string feed(unsigned char byte);
  // Forgets an unfinished sequence (another key, the focus went).
  void reset();
  bool pending() const { return !pending_.empty(); }
  const std::string& codeset() const { return codeset_; }

 private:
  std::string convert(std::string_view bytes, bool* incomplete);
  std::string codeset_;
  bool utf8_ = true;
  void* cd_ = nullptr;  // iconv_t for other encodings
  std::string pending_;
};

}  // namespace qu

namespace qu {
// ISO-8859-1 text in UTF-8.
std::string latin1_to_utf8(std::string_view s);
// UTF-8 text in ISO-8859-1 for clients that know nothing else: a character outside it becomes
// '?', a byte that is not part of a UTF-8 sequence stays as it is.
std::string utf8_to_latin1(std::string_view s);
}  // namespace qu
