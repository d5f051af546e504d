// The outgoing door: every message that leaves the program goes through send_message, which
// checks it, completes its header, hands it to the route of "smtpsend" (the sendmail program,
// SMTP or the POP server's XTND XMIT) and files it afterwards in "sent_mail" or deletes it.
//
// While a message is being sent it carries MF_LOCKED: no window opens it, no folder update
// sends, moves or deletes it, and closing its folder keeps the record. In background mode
// ("smtpbg") it keeps the lock until the sendmail program has ended.
#pragma once

#include <string>
#include <vector>

struct msg_rec;
struct field_rec;
struct pinfo;

// While 1, send_message queues in the outbox instead of sending.
extern int offline;

// 1 when the field never leaves the program (the status field and the program's own marks).
int strip_when_send(const field_rec* field);

// 0 when the message was sent (or queued while offline, or handed to the sendmail program in
// the background), -1 otherwise; the message then stays where it was.
int send_message(msg_rec* msg);
// The sendmail route: 0 sent, 1 started in the background, -1 failed.
int sendmail_send_message(msg_rec* msg);
// The sendmail child's completion: removes the private copy of the message and, in background
// mode, files the message or marks it MF_SEND_FAILED.
void sendmail_exit(pinfo* p);

namespace qu {

// Why an address cannot be given to a delivery route, or null when it can: a control
// character, a blank outside a quoted local part, an empty address, or (for the sendmail
// program, where it would read as an option) a leading "-".
const char* bad_recipient(const std::string& addr, bool for_sendmail);

// The argument vector after the sendmail setting's words: "-i", "--", then every recipient.
std::vector<std::string> sendmail_args(msg_rec* msg);

// A new Message-ID text for `from` at time `t`: unique also for many messages in one second.
std::string make_message_id(time_t t, const char* from);

// Installs the door: update_folder's sender and the send timer's job. Once at start-up.
void outgoing_init();

// What the windows do after a message left a folder (redraw lists); may be null.
void set_sent_hook(void (*hook)(msg_rec* msg));

}  // namespace qu
