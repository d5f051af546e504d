#include "app/rule_actions.h"

#include <fcntl.h>
#include <unistd.h>

#include "abook/addr_book.h"
#include "base/report.h"
#include "filter/rules.h"
#include "msgwin/reply.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/header.h"
#include "transport/outgoing.h"
#include "store/records.h"
#include "transport/child.h"

namespace {

void save_addresses(msg_rec* msg) { add_msg_addr(msg); }

// The command runs in the background with the stored message on its standard input; the file
// is closed when the child has ended (or at once when it cannot start).
int execute(msg_rec* msg, const char* command) {
  if (!msg || !msg->has_op(&qu::message_ops::get_file) || !command || !*command) return -1;
  const char* file = msg->get_file(msg);
  if (!file) return -1;
  int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    display_msg(MSG_WARN, "rules", "Can not open %s", file);
    return -1;
  }
  pinfo p;
  init_pinfo(&p);
  p.fd_in = fd;
  if (exec_child(command, &p) < 0) {
    ::close(fd);
    return -1;
  }
  return 0;
}

// Marks a message the rules made, so that it is never answered or passed on by our own rules
// again, and sends it; a message that cannot be sent is removed again.
int send_made(msg_rec* made) {
  add_field(made, "X-Loop", qu::rule_loop_address().c_str());
  made->flags |= MF_MODIFIED;
  if (send_message(made) == 0) return 0;
  made->flags |= MF_DELETE_PERMANENT;
  if (made->has_op(&qu::message_ops::mdelete)) made->mdelete(made);
  return -1;
}

int forward(msg_rec* msg, addr_rec* to) {
  msg_rec* fwd = get_fwd_msg(msg);
  if (!fwd) return -1;
  discard_address(fwd->header->to);
  fwd->header->to = copy_address_list(to);
  return send_made(fwd);
}

int vacation(msg_rec* msg, const char* data) {
  msg_rec* vac = get_vac_msg(msg, data);
  if (!vac) return -1;
  return send_made(vac);
}

int resend(msg_rec* msg, addr_rec* to) {
  if (!outbox) return -1;
  msg->flags |= MF_LOCKED;
  msg_rec* copy = copy_to_folder(msg, outbox);
  msg->flags &= ~MF_LOCKED;
  if (!copy || copy == msg || !copy->header) return -1;
  copy->flags &= ~(MF_LOCKED | MF_UNREAD);
  copy->flags |= MF_NEW;
  msg_head* h = copy->header;
  for (addr_rec** list : {&h->to, &h->cc, &h->bcc}) {
    discard_address(*list);
    *list = nullptr;
  }
  h->to = copy_address_list(to);
  return send_made(copy);
}

}  // namespace

void install_rule_actions() {
  auto& h = qu::rule_actions();
  h.save_addresses = save_addresses;
  h.execute = execute;
  h.forward = forward;
  h.vacation = vacation;
  h.resend = resend;
}
