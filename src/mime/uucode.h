// uuencoded blocks in message text: the composer's "uuencode a file into the text" and the
// viewer's "save the uuencoded files of this message".
#pragma once

#include <string>

#include "store/records.h"

// Puts the uuencoded form of `file` in front of the content of `textfile`. 0 or -1.
int uuencode(const char* textfile, const char* file);
// Finds every uuencoded block in the message's text part and offers to save each one through
// the chooser. 0 when the text part was scanned (whatever was saved), -1 on failure.
int uudecode(msg_rec* msg);

// Asks where to save a block ("Save uuencoded part as", proposing the name of its begin line);
// returns the chosen path, or an empty text when the user cancels. The windows install the
// file selector; without a chooser every block is passed over.
using uud_chooser = std::string (*)(const char* proposed);
uud_chooser set_uud_chooser(uud_chooser chooser);

// The name of a begin line ("begin 644 name"), bounded, or empty when the line is none.
std::string uu_begin_name(const std::string& line);
