// The viewer's commands that answer or file a message: Reply and Forward (the message is built
// in the outbox and opened in a composer through the window port), the address book items, the
// read receipt, and the Move button's move by the rules.
#pragma once

struct msg_rec;

namespace qu {

// Installs them into the viewer's feature table; once at start-up.
void install_answer_features();

// Reply (to all with `all`, quoting `selection` when given) and Forward: the new message opens
// in a composer. 0, or -1 when nothing could be built.
int answer_reply(msg_rec* msg, const char* selection, int all);
int answer_forward(msg_rec* msg);
// "Save From Field" (all 0) and "Save All Addr" (all 1): into the address book, which is saved.
int answer_save_addresses(msg_rec* msg, int all);
// Whether the viewer sends the receipt of an unread `msg` that asks for one, as "vconfirm"
// says (1 always, 2 ask, 3 never). With 1 it goes without a question only when the feature
// table's confirm_without_asking says so (a request that names the sender alone, mail that is
// not list or automatic mail); otherwise the user is asked.
bool receipt_wanted(msg_rec* msg);
// The rules on one message at the user's request: the message now standing where it stood.
msg_rec* move_message_byrule(msg_rec* msg);
// After a reply was sent or its composer closed: the original is no longer held for it.
void release_reply_link(msg_rec* reply);
// The same for an original whose reply has gone (it was sent).
void release_original(msg_rec* orig);

}  // namespace qu
