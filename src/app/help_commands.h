// Commands of the main window that write to people outside: the bug report and the mailing
// list requests (Help menu), and deleting the server copies of messages (Message menu).
// Each message is put into the outbox and opened in the composer, so nothing leaves before
// the user has seen where it goes.
#pragma once

#include <string>
#include <vector>

#include "app/commands.h"

namespace qu {

// The configured addresses ("bugaddr", "listaddr"); their defaults are a placeholder in a
// reserved domain that cannot receive mail.
std::string bug_report_address();
std::string mailing_list_address();

// The files of the configuration directory that go with a bug report, in this order, and
// the description each attachment gets. Only these names are attached.
struct report_file {
  const char* name;
  const char* descr;
};
std::vector<report_file> bug_report_files();

// Help > Bug report: an outbox message to the bug-report address with the report template and
// the configuration files, the configuration itself as a copy without its passwords. 0 or -1.
int cmd_bug_report(command_context& ctx);
// Help > Subscribe / Unsubscribe: the request to the list server, after a question.
int cmd_subscribe(command_context& ctx);
int cmd_unsubscribe(command_context& ctx);
// Message > Delete from POP: deletes the server copy of every chosen message that came as
// header only (by the server's UID), in one session.
int cmd_delete_from_pop(command_context& ctx);

}  // namespace qu
