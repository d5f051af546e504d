// Sending from the windows and the send timer: one message now or into the outbox, and the
// whole outbox. The delivery itself is the outgoing door's (transport/outgoing.h).
#pragma once

struct msg_rec;
struct folder_rec;

// Sends one message with the windows deactivated; `queue_only` nonzero only queues it in the
// outbox. 0, or -1 after the warning "Failed to send".
int send_msg(msg_rec* msg, int queue_only);
// Sends every message of the outbox (the send timer's job and "Send All").
void send_all();

namespace qu {

// Installs the door for folder updates, the composer and the send timer's job (the lists are
// redrawn through the window port afterwards), and takes the off-line mode
// from "smtpoffl". Once at start-up, after the configuration was read.
void sending_init();

}  // namespace qu
