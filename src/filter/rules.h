// Filing messages by the user's rules.
#pragma once

struct msg_rec;
struct folder_rec;

// Files `msg` (a new message, or one the user asked to re-file) by the rules; a message no rule
// takes goes to the inbox. With `deferred` set and the message in a folder, the move is only
// scheduled (MF_MOVE). Returns 0 (filed), 1 (filed, but the rule asks for no notification) or
// -1 (nothing done, or the move failed: the record is then unlinked and freed).
int apply_rule(msg_rec* msg, int deferred);

// Puts `msg` into `folder` as a rule does: clears MF_RECENT and MF_RULE_REQUEST, then moves it
// (or schedules the move when `deferred` and the message belongs to a folder). 0 or -1 as above.
int rule_file_message(msg_rec* msg, folder_rec* folder, int deferred);
