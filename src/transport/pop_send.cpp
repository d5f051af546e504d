// Sending through the POP server (XTND XMIT): the server is given the message alone and takes
// the recipients from its header, so the Bcc field goes with it on this route.
#include "base/report.h"
#include "store/records.h"
#include "transport/pop.h"
#include "transport/smtp.h"

int pop_send_message(msg_rec* msg) {
  if (!msg || !msg->header) return -1;
  if (pop_init() != 0) return -1;
  if (!pop_command("XTND XMIT")) {
    display_msg(MSG_WARN, "Transmit command failed!", "Probably it's not supported on this POP server");
    pop_end();
    return -1;
  }
  qu::data_out out(popsock);
  if (smtp_message(msg, out, true) != 0 || out.flush() != 0) {
    pop_close();
    return -1;
  }
  if (!pop_command(".")) {
    display_msg(MSG_WARN, "POP Send", "Failed to send message");
    pop_end();
    return -1;
  }
  pop_end();
  return 0;
}
