// When a vacation reply may go: never to automatic or list mail, to mail that does not name the
// user, or to a sender already answered within "vacdays" days (kept in ".quendavacation").
#pragma once

#include <ctime>
#include <string>

struct msg_rec;

namespace qu {

// Why no vacation reply may answer `msg`, or null when one may. *sender receives the address
// the reply would answer (lower case).
const char* vacation_refusal(msg_rec* msg, std::string* sender);
// True when `sender` has not been answered within the last "vacdays" days (default 7).
bool vacation_due(const std::string& sender, time_t now);
// Records that `sender` was answered at `now`; entries older than the period are dropped.
void vacation_note(const std::string& sender, time_t now);

}  // namespace qu
