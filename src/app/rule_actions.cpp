#include "app/rule_actions.h"

#include <fcntl.h>
#include <unistd.h>

#include "abook/addr_book.h"
#include "base/report.h"
#include "filter/rules.h"
#include "store/records.h"
#include "transport/child.h"

namespace {

void save_addresses(msg_rec* msg) { add_msg_addr(msg); }

// The command runs in the background with the stored message on its standard input; the file
// is closed when the child has ended (or at once when it cannot start).
int execute(msg_rec* msg, const char* command) {
  if (!msg || !msg->get_file || !command || !*command) return -1;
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

}  // namespace

void install_rule_actions() {
  auto& h = qu::rule_actions();
  h.save_addresses = save_addresses;
  h.execute = execute;
}
