// The outgoing door and the sendmail route.
#include "transport/outgoing.h"

#include <strings.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "config/identity.h"
#include "base/fileutil.h"
#include "base/report.h"
#include "config/cfgfile.h"
#include "store/fmail.h"
#include "store/folders.h"
#include "store/header.h"
#include "transport/child.h"
#include "transport/pop.h"
#include "transport/smtp.h"

int offline = 0;

namespace {

constexpr size_t MAX_SENDMAIL_LINE = 2046;  // the command with all its arguments

const char* const stripfields[] = {"QUENDAstatus", "X-RDate", "X-Forwarded", "X-Replied",
                                   "X-Bounced"};

void (*sent_hook)(msg_rec* msg) = nullptr;

// What the sendmail child's record carries.
struct sendmail_job {
  std::string temp;               // the private copy of the message
  bool background = false;
  msg_rec* msg = nullptr;         // held with MF_LOCKED until the program ended
  folder_rec* folder = nullptr;
  bool ended = false;             // sendmail_exit ran
};

std::string printable(const std::string& s) {
  std::string r;
  for (unsigned char c : s) r += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  return r;
}

// Delivered: into "sent_mail", or deleted.
void file_sent(msg_rec* msg) {
  folder_rec* from = msg->folder;
  if (b_getcfg_int(conf_name, "smtpsave", 0) && sentm) {
    if (sentm->move(msg, sentm) != 0)
      display_msg(MSG_WARN, "send", "The message was sent, but could not be moved to %s",
                  sentm->sname.c_str());
  } else {
    msg->flags |= MF_DELETE | MF_DELETE_PERMANENT;
    if (msg->has_op(&qu::message_ops::mdelete)) msg->mdelete(msg);
  }
  if (sent_hook) sent_hook(nullptr);
  (void)from;
}

bool still_listed(folder_rec* f, msg_rec* msg) {
  if (!f) return false;
  for (msg_rec* m = f->messages; m; m = m->next)
    if (m == msg) return true;
  return false;
}

// One address list as recipients, refused ones named.
bool check_list(addr_rec* list, bool for_sendmail) {
  for (addr_rec* a = list; a; a = a->next)
    if (const char* why = qu::bad_recipient(a->addr, for_sendmail)) {
      display_msg(MSG_WARN, "send", "Recipient \"%s\" refused: %s", printable(a->addr).c_str(),
                  why);
      return false;
    }
  return true;
}

// The fields every sent message carries, each replacing one of the same name.
void set_sent_fields(msg_rec* msg, time_t now) {
  msg_head* h = msg->header;
  const char* from = h->from->addr.c_str();
  // The sender list is replaced, so that exactly one Sender goes out.
  discard_address(h->sender);
  h->sender = get_address(sender_name, ADDR_SINGLE);
  for (field_rec* f = h->other_fields; f;) {
    field_rec* next = f->next;
    if (!is_raw_line(f) && qu::field_name_is(f->f_name, "Sender")) delete_field(msg, f);
    f = next;
  }
  if (msg->flags & MF_CONFIRM_DELIVERY) {
    replace_field(msg, "Return-Receipt-To", from);
    msg->flags &= ~MF_CONFIRM_DELIVERY;
  }
  if (msg->flags & MF_CONFIRM_READ) {
    for (const char* n : {"X-Quenda-Return-To", "X-Chameleon-Return-To", "X-Confirm-Reading-To",
                          "Disposition-Notification-To"})
      replace_field(msg, n, from);
    msg->flags &= ~MF_CONFIRM_READ;
  }
  if (msg->flags & MF_URGENT) {
    replace_field(msg, "Priority", "urgent");
    replace_field(msg, "X-PRIORITY", "2 (High)");
  }
  struct utsname u;
  const char* sys = ::uname(&u) == 0 ? u.sysname : "Unix";
  char mailer[256];
  std::snprintf(mailer, sizeof mailer, "Quenda %s [%s] on %s", QUENDA_VERSION, QUENDA_PATCHLEVEL,
                sys);
  replace_field(msg, "X-Mailer", mailer);
  replace_field(msg, "Message-ID", qu::make_message_id(now, from).c_str());
  unsigned long body =
      msg->msg_len > h->header_len ? msg->msg_len - h->header_len : 0;
  replace_field(msg, "Content-Length", std::to_string(body).c_str());
  msg->flags |= MF_MODIFIED;
}

// Writes the copy the sendmail program reads: the header as for SMTP (no Bcc), then the body
// as it is. Returns the open descriptor positioned at the start, or -1.
int write_sendmail_copy(msg_rec* msg, std::string* path) {
  const char* t = std::getenv("TMPDIR");
  int fd = qu::make_private_temp(t && *t ? t : "/tmp", "quendasend", path);
  if (fd < 0) return -1;
  int wfd = ::dup(fd);
  FILE* fp = wfd >= 0 ? ::fdopen(wfd, "w") : nullptr;
  bool ok = fp != nullptr;
  if (ok) {
    qu::data_out out(fp);
    ok = smtp_header(msg, out, false) == 0 && print_message_body(msg, fp) == 0;
    ok = std::fflush(fp) == 0 && ok;
  } else if (wfd >= 0) {
    ::close(wfd);
  }
  if (fp && std::fclose(fp) != 0) ok = false;
  if (!ok || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    ::unlink(path->c_str());
    return -1;
  }
  return fd;
}

}  // namespace

int strip_when_send(const field_rec* field) {
  if (!field || is_raw_line(field)) return 0;
  for (const char* n : stripfields)
    if (qu::field_name_is(field->f_name, n)) return 1;
  return 0;
}

namespace qu {

const char* bad_recipient(const std::string& addr, bool for_sendmail) {
  if (addr.empty()) return "empty address";
  for (unsigned char c : addr)
    if (c < 0x20 || c == 0x7f) return "it holds a control character";
  if (for_sendmail && addr[0] == '-') return "it begins with \"-\"";
  size_t i = 0;
  if (addr[0] == '"') {
    // A quoted local part may hold blanks; the rest may not.
    for (i = 1; i < addr.size() && addr[i] != '"'; ++i)
      if (addr[i] == '\\') ++i;
    if (i >= addr.size()) return "an unfinished quoted local part";
    ++i;
  }
  if (addr.find_first_of(" \t", i) != std::string::npos) return "it holds a blank";
  return nullptr;
}

std::vector<std::string> sendmail_args(msg_rec* msg) {
  std::vector<std::string> args = {"-i", "--"};
  if (!msg || !msg->header) return args;
  for (addr_rec* list : {msg->header->to, msg->header->cc, msg->header->bcc})
    for (addr_rec* a = list; a; a = a->next) args.push_back(a->addr);
  return args;
}

std::string make_message_id(time_t t, const char* from) {
  static unsigned counter = 0;
  char stamp[32];
  struct tm tmv;
  localtime_r(&t, &tmv);
  std::strftime(stamp, sizeof stamp, "%y%m%d%H%M%S", &tmv);
  unsigned rnd = 0;
  if (::getrandom(&rnd, sizeof rnd, GRND_NONBLOCK) != sizeof rnd)
    rnd = static_cast<unsigned>(t) ^ (static_cast<unsigned>(::getpid()) << 16) ^ (counter * 2654435761u);
  char buf[512];
  std::snprintf(buf, sizeof buf, "<Quenda.%s.%d.%u.%08x.%.300s>", stamp,
                static_cast<int>(::getpid()), ++counter, rnd, from ? from : "");
  return buf;
}

void set_sent_hook(void (*hook)(msg_rec* msg)) { sent_hook = hook; }

void outgoing_init() { set_send_function(send_message); }

}  // namespace qu

int send_message(msg_rec* msg) {
  time_t now = time(nullptr);
  if (!msg) return -1;
  if ((msg->flags & MF_SHORT_HEADER) && msg->has_op(&qu::message_ops::get_header))
    msg->get_header(msg);
  msg_head* h = msg->header;
  if (!h) return -1;
  if (!h->to) {
    display_msg(MSG_WARN, "send", "Must specify at least one recipient");
    return -1;
  }
  if (!h->from) {
    display_msg(MSG_WARN, "send", "Can not send mail from Ghost!");
    return -1;
  }
  if (offline) {
    if (!outbox || !outbox->move) return -1;
    return outbox->move(msg, outbox) == 0 ? 0 : -1;
  }
  if (!msg->has_op(&qu::message_ops::get_file) || !msg->get_file(msg)) return -1;
  if (msg->flags & MF_LOCKED) {
    // Held by a window, or already on its way (a background send).
    display_msg(MSG_WARN, "send", "The message is in use or being sent");
    return -1;
  }
  int route = b_getcfg_int(conf_name, "smtpsend", 0);
  bool to_sendmail = route != 1 && route != 2;
  if (const char* why = qu::bad_recipient(h->from->addr, false)) {
    display_msg(MSG_WARN, "send", "Sender \"%s\" refused: %s", printable(h->from->addr).c_str(),
                why);
    return -1;
  }
  if (!check_list(h->to, to_sendmail) || !check_list(h->cc, to_sendmail) ||
      !check_list(h->bcc, to_sendmail))
    return -1;

  // The file holds what goes out before it goes: a crash during the delivery leaves the
  // message as it was sent.
  set_sent_fields(msg, now);
  if (!msg->has_op(&qu::message_ops::update) || msg->update(msg) != 0) return -1;

  msg->flags |= MF_LOCKED;
  int r;
  if (route == 1) {
    r = smtp_send_message(msg);
  } else if (route == 2) {
    r = pop_send_message(msg);
  } else {
    r = sendmail_send_message(msg);
  }
  if (r == 1) return 0;  // the sendmail program runs on; its end files the message
  msg->flags &= ~MF_LOCKED;
  if (r != 0) return -1;
  file_sent(msg);
  return 0;
}

int sendmail_send_message(msg_rec* msg) {
  if (!msg || !msg->header) return -1;
  std::string path;
  int fd = write_sendmail_copy(msg, &path);
  if (fd < 0) {
    display_msg(MSG_WARN, "send", "Can not open file %s", path.empty() ? "for sending" : path.c_str());
    return -1;
  }
  std::string command = b_getcfg_str(conf_name, "sendmail", "/usr/sbin/sendmail");
  std::vector<std::string> args = qu::sendmail_args(msg);
  size_t total = command.size();
  for (const std::string& a : args) {
    total += 1 + a.size();
    if (total > MAX_SENDMAIL_LINE) {
      display_msg(MSG_WARN, "send", "address list too long");
      ::close(fd);
      ::unlink(path.c_str());
      return -1;
    }
  }
  bool background = b_getcfg_int(conf_name, "smtpbg", 0) != 0;
  auto* job = new sendmail_job;
  job->temp = path;
  job->background = background;
  job->msg = msg;
  job->folder = msg->folder;
  pinfo p;
  init_pinfo(&p);
  p.flags = background ? CHILD_NOWAIT : CHILD_WAIT;
  p.data = job;
  p.on_exit = sendmail_exit;
  p.fd_in = fd;
  int r = exec_child(command.c_str(), args, &p);
  if (r == -1 && !job->ended) {
    // Not started: the copy goes, and nothing else of the child is left to clean up after.
    ::close(fd);
    ::unlink(path.c_str());
    delete job;
    msg->flags |= MF_SEND_FAILED;
    return -1;
  }
  if (background) return 1;
  delete job;
  return r == 0 ? 0 : -1;
}

void sendmail_exit(pinfo* p) {
  if (!p || !p->data) return;
  auto* job = static_cast<sendmail_job*>(p->data);
  p->data = nullptr;
  job->ended = true;
  if (!job->temp.empty()) ::unlink(job->temp.c_str());
  // Waiting, the caller takes the exit code and frees the job.
  if (!job->background) return;
  msg_rec* msg = job->msg;
  if (!still_listed(job->folder, msg)) {
    display_msg(MSG_LOG, "send", "A message sent in the background is no longer listed");
  } else {
    msg->flags &= ~MF_LOCKED;
    if (p->status == 0) {
      file_sent(msg);
    } else {
      // A non-zero exit, a signal, or the program ending first: the message stays.
      msg->flags |= MF_SEND_FAILED;
      if (msg->has_op(&qu::message_ops::update)) msg->update(msg);
      display_msg(MSG_LOG, "send", "Sending failed; the message stays in %s",
                  job->folder ? job->folder->sname.c_str() : "its folder");
      if (sent_hook) sent_hook(msg);
    }
  }
  delete job;
}
