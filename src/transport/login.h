// The one way every login (POP3, SMTP authentication, IMAP) gets its password and hands it to
// the connection. The password comes from the account's "<proto>passcmd" command when one is
// set (its first line of output), else from the secrets of this run (config/secrets.h), else by
// asking the user through the secret asker. Timed jobs never ask; an empty password is never
// handed out.
//
//   qu::login_account la;
//   la.acc = {"pop", user, host, port};  la.title = "POP account";  la.label = "POP account on";
//   la.keep = cfg_int("popstorpwd");    la.timed = supress_errors != 0;
//   la.sock = popsock;                  // the link the password is for
//   qu::secret_text pw;
//   if (qu::login_password(&la, &pw) != 0) -> no login (the reason was reported)
//   ... qu::login_send_secret(sock, line) for the line that holds it ("PASS ..."), logging the
//   command masked yourself ...
//   refused: qu::login_refused(la); la.again = true; login_password(&la, &pw) again
//   accepted: qu::login_accepted(la, pw)
#pragma once

#include <string>

#include "config/secrets.h"

namespace qu {

struct login_account {
  secret_account acc;  // acc.user may be changed by the form
  std::string title;   // the form's title, "POP account"
  std::string label;   // its first line, "POP account on"
  bool keep = false;   // "Store Password": the password of this run is used without asking
  bool timed = false;  // a timed job (new-mail timer, send timer, start-up): never asks
  bool again = false;  // the server refused the last password: ask (not for timed jobs)
  int sock = -1;       // the connection the password goes over; checked before asking
};

// Whether a password of `proto` ("pop", "imap", "smtp") may go over a link: an encrypted one
// always; an unencrypted one to a loopback peer while "clearpwlocal" is 1, or to any peer when
// "<proto>clearpw" is 1.
bool password_link_ok(const char* proto, bool encrypted, bool loopback);

// Fills *pw (never empty) and returns 0, or -1 when there is no password to send: the link of
// la->sock may not carry it ("Password not sent: the connection to <host> is not encrypted",
// titled by the protocol; nothing is asked or run), the command
// failed (a warning naming it), the form was cancelled (the silent port without windows
// cancels) or left empty, or a
// timed job does not know the password yet (a log line says the source is skipped).
int login_password(login_account* la, secret_text* pw);
// The server took it: keeps it for the rest of the run (a command's password is not kept).
void login_accepted(const login_account& la, const secret_text& pw);
// The server refused it: it is forgotten (zeroed).
void login_refused(const login_account& la);

// Runs the password command `command` (split into words, no shell) with the connection time
// limit and returns the first line of what it printed in *out. 0, or -1 (non-zero exit, no
// output, a time-out or no start) after a warning titled `title` that names the command.
int run_pass_command(const char* command, const char* title, secret_text* out);

// Sends `line` (a command that holds a secret) and CR LF on the connection, copying it nowhere.
// 0, -1 or -2 as putline. Refused (-1, nothing sent) unless the link is encrypted or
// login_password found that it may carry the password.
int login_send_secret(int sock, const char* line);

}  // namespace qu
