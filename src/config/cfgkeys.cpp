/*
 * Keeps the default of each setting as text and supplies it whenever a setting is read. A read
 * looks the key up in the table, fills in the placeholders of its default and hands the result to
 * the configuration store together with conf_name. The functions here change no state of their
 * own, but they use homedir, user_n and conf_name, so setup_user, setup_configdir and
 * setup_conf_name have to run, in that order, before the first read. An earlier read would offer
 * the store a default built from empty names.
 */
#include "config/cfgkeys.h"

#include <cstdlib>
#include <cstring>

#include "config/identity.h"
#include "config/cfgfile.h"

namespace {
// The unnamed namespace gives these internal linkage, so names this short cannot collide with
// those of another source file.
constexpr cfg_type T = cfg_type::text;
constexpr cfg_type I = cfg_type::integer;
constexpr cfg_type B = cfg_type::boolean;
}  // namespace

// A default is text whatever the type: a boolean is "0" or "1", an integer is decimal digits with
// an optional minus sign. It must not be null, because cfg_default reads it as a string. Keys must
// be unique, since the lookup stops at the first match. Renaming one means changing its readers
// too: the password code, for example, builds an account from popuser, pophost and poport by name,
// and an unknown key silently gets an empty default. The default of imapextra is two quote
// characters, not an empty string.
const cfg_key cfg_keys[] = {
    // Application and main window
    {"from", T, "", "the user's own address, as in a From field"},
    {"hostname", T, "", "canonical host name"},
    {"organization", T, "", "text of the Organization field of new messages"},
    {"maildir", T, "%h/Mail", "mail directory holding the folders"},
    {"addrdir", T, "%h", "old location of the address books"},
    {"mincache", I, "512", "folders with more messages than this use the header cache"},
    {"emptytrash", B, "1", "empty the trash folders on exit"},
    {"cexit", B, "0", "ask before exiting"},
    {"bugaddr", T, "quenda-bugs@bugs.quenda.invalid", "where Help > Bug report is addressed"},
    {"listaddr", T, "quenda-request@lists.quenda.invalid", "the mailing list's request address"},
    {"starticon", B, "0", "start iconified"},
    {"startlog", B, "0", "open the log window at start"},
    {"tooltips", B, "1", "show tooltips on the button bar"},
    {"wplace", B, "1", "restore window positions, not only sizes"},
    {"placement", T, "100 100 800 415", "main window x, y, width, height"},
    {"msgformsize", T, "800 600", "message window width and height"},
    {"fbrowser", I, "180", "width of the folder list in pixels, 80..300"},
    {"sfolder", T, "inbox", "folder shown at start"},
    {"lpr", T, "/usr/bin/lpr", "printing command"},
    {"printer", T, "lp", "printer name given to the printing command"},
    {"quendaversion", T, "", "version of the program that wrote the file"},
    // Lists and sorting
    {"sort", I, "16", "message sort code"},
    {"fsort", I, "16", "folder sort code"},
    {"statlen", I, "2", "width of the status column"},
    {"datelen", I, "13", "width of the date column"},
    {"sizelen", I, "5", "width of the size column"},
    {"fromlen", I, "18", "width of the sender column"},
    {"subjlen", I, "100", "width of the subject column"},
    {"foldlen", I, "11", "width of the folder name column"},
    {"fnumlen", I, "4", "width of the folder message count"},
    {"funrlen", I, "4", "width of the folder unread count"},
    // Retrieval and timers
    {"spoolretr", B, "1", "retrieve from the spool file"},
    {"spool", T, "/usr/spool/mail/%u", "spool file"},
    {"popretr", B, "0", "retrieve from POP3 accounts"},
    {"imapretr", B, "0", "retrieve from the IMAP server"},
    {"inconstart", B, "0", "retrieve once at start"},
    {"incresults", B, "1", "show a box with the counts after a retrieval"},
    {"beep", I, "1", "new-mail signal: 1 bell, 2 sound, 3 none"},
    {"play", T, "", "sound file or command for the sound signal"},
    {"saveaddr", B, "0", "add the senders of incoming mail to the address book"},
    {"vacdays", I, "7", "days before a sender gets a second vacation reply"},
    {"inctime", I, "180", "seconds between retrievals; 0 = none"},
    {"incwhenicon", B, "0", "timed jobs only while the main window is iconified"},
    {"sendtime", I, "0", "seconds between sending the outbox; 0 = never"},
    {"trashtime", I, "0", "minutes between emptyings of the trash folders; 0 = never"},
    {"asavetime", I, "180", "interval of the automatic saving of messages being composed"},
    // Network waits
    {"nettimeout", I, "120", "seconds a connection, a read or a write may wait; 0 = no limit"},
    {"tlscafile", T, "", "PEM file of certificates trusted besides the system's"},
    {"clearpwlocal", B, "1", "passwords may go unencrypted to a server on a loopback address"},
    // POP3
    {"pophost", T, "localhost", "POP3 server"},
    {"poport", T, "110", "POP3 port"},
    {"popuser", T, "%u", "POP3 user"},
    {"popasswd", T, "", "POP3 password; always written empty, the password is kept in memory"},
    {"popstorpwd", B, "0", "remember the POP3 password for the run"},
    {"pop2", B, "0", "use POP2"},
    {"popdelete", B, "0", "delete retrieved messages from the server"},
    {"popdmark", B, "0", "don't mark retrieved"},
    {"popcheckretr", B, "0", "check whether a message was retrieved before"},
    {"popgetstat", B, "0", "decide by status instead of unique id"},
    {"popmaxmsg", I, "-1", "size limit in kilobytes for big messages; -1 = none"},
    {"popmaxact", I, "0", "what to do with a big message"},
    {"poppasscmd", T, "", "command that prints the POP3 password (first line)"},
    {"poptls", I, "1", "TLS: 0 never, 1 STLS unless on loopback, 2 STLS always, 3 implicit"},
    {"popclearpw", B, "0", "the POP3 password may go over an unencrypted link"},
    // IMAP4
    {"imaphost", T, "127.0.0.1", "IMAP server"},
    {"imaport", T, "143", "IMAP port"},
    {"imapuser", T, "%u", "IMAP user"},
    {"imapwd", T, "", "IMAP password; always written empty, the password is kept in memory"},
    {"imapstorpwd", B, "0", "remember the IMAP password for the run"},
    {"imappasscmd", T, "", "command that prints the IMAP password (first line)"},
    {"imaptls", I, "1", "TLS: 0 never, 1 STARTTLS unless on loopback, 2 STARTTLS always, 3 implicit"},
    {"imapclearpw", B, "0", "the IMAP password may go over an unencrypted link"},
    {"imapautocon", B, "0", "connect at start"},
    {"imapextra", T, "\"\"", "references for the mailbox listing"},
    {"imapusetrash", B, "0", "use a trash mailbox on the server"},
    // Sending
    {"smtpsend", I, "0", "delivery: 0 sendmail program, 1 SMTP, 2 POP3 server"},
    {"smtphost", T, "127.0.0.1", "SMTP relay"},
    {"smtport", T, "25", "SMTP port"},
    {"smtpuser", T, "", "user for SMTP authentication; empty: none"},
    {"sendmail", T, "/usr/sbin/sendmail", "sendmail program"},
    {"smtpbg", B, "0", "run the sendmail program in the background"},
    {"smtpsave", B, "0", "save to 'sent_mail'"},
    {"smtpbcc", B, "0", "Bcc to myself"},
    {"smtpoffl", B, "0", "queue in the outbox instead of sending"},
    {"smtppasscmd", T, "", "command that prints the SMTP password (first line)"},
    {"smtptls", I, "1", "TLS: 0 never, 1 STARTTLS unless on loopback, 2 STARTTLS always, 3 implicit"},
    {"smtpclearpw", B, "0", "the SMTP password may go over an unencrypted link"},
    // Reply and forward
    {"include", I, "2", "include the message replied to"},
    {"inclmime", I, "1", "include attachments"},
    {"inclrecp", I, "2", "include all recipients"},
    {"prefix", T, ">", "prefix of quoted lines"},
    {"replystr", T, "On %d %f wrote:%n", "line that precedes the quotation"},
    {"replyex", B, "1", "exclude myself from the recipients"},
    {"replyexand", T, "", "further addresses to exclude"},
    {"fwdinclude", I, "2", "how the forwarded message is included"},
    {"fwdstr", T, "-----FW: %i-----%n%n", "line that precedes a forwarded message"},
    // Viewer
    {"extview", T, "/usr/bin/X11/xedit", "external viewer command"},
    {"intview", B, "0", "use the internal viewer"},
    {"viewrap", I, "80", "wrap column of the viewer"},
    {"vconfirm", B, "1", "confirm reading"},
    {"viewexit", B, "0", "close the viewer after Move or Delete"},
    {"switchfold", B, "1", "next/previous unread may move to another folder"},
    {"sheader", I, "0", "show the full header"},
    {"markincl", B, "0", "mark included (quoted) text"},
    {"headcolor", I, "4", "colour of header lines"},
    {"urlview", T, "", "URL viewer command"},
    // Editor
    {"extedit", T, "/usr/bin/X11/xedit", "external editor"},
    {"extspell", T, "/usr/bin/X11/xterm -e /usr/local/bin/ispell", "spelling checker command"},
    {"editwrap", I, "80", "word-wrap column"},
    // Signatures, faces, PGP, character sets
    {"sattach", I, "2", "when signatures are attached"},
    {"signprefix", B, "0", "put a separator line before the signature"},
    {"fortune", T, "/usr/games/fortune -s", "command that produces a random text"},
    {"usefaces", B, "0", "display X-Face pictures"},
    {"facepath", T, "/usr/local/faces", "picture database directory"},
    {"faceupdate", B, "0", "update the picture database"},
    {"preferxbm", B, "0", "check bitmap first"},
    {"myface", T, "", "the user's own face picture file"},
    {"pgp", T, "/usr/local/bin/pgp", "PGP program"},
    {"pgpuser", T, "%u", "PGP user id"},
    {"pgpsign", B, "0", "sign every message automatically"},
    {"pgpmime", B, "0", "use application/pgp"},
    {"charset", I, "0", "index of the default character set"},
    {"encoding", I, "4", "index of the default transfer encoding"},
    {"encheader", B, "1", "encode 8-bit header text"},
};
// The header declares the array without a size, so other files cannot apply sizeof to it and need
// this count to walk the table. It follows the rows by itself when one is added or removed.
const int cfg_keys_num = sizeof cfg_keys / sizeof cfg_keys[0];

// A linear search with an exact, case-sensitive comparison: "popuser" is found, "PopUser" is not.
// `key` must not be null, as strcmp reads it. The result points into the constant table, so it
// stays valid for the whole run and is not to be freed.
const cfg_key* find_cfg_key(const char* key) {
  for (const cfg_key& k : cfg_keys)
    if (std::strcmp(k.key, key) == 0) return &k;
  return nullptr;
}

// Works in one pass over the default. With homedir "/home/ann" and user_n "ann", "%h/Mail" becomes
// "/home/ann/Mail" and "/usr/spool/mail/%u" becomes "/usr/spool/mail/ann". Inserted text is not
// scanned again, so a '%' inside the home path stays as it is.
std::string cfg_default(const char* key) {
  const cfg_key* k = find_cfg_key(key);
  if (!k) return "";
  std::string out;
  for (const char* p = k->def; *p; ++p) {
    // Looking at p[1] stays in bounds even for a final '%', where it reads the terminating zero.
    // The extra ++p steps over the letter, which would otherwise be copied after the inserted
    // text.
    if (p[0] == '%' && p[1] == 'h') {
      out += homedir;
      ++p;
    } else if (p[0] == '%' && p[1] == 'u') {
      out += user_n;
      ++p;
    } else {
      // A '%' before another character is plain text here, so "On %d %f wrote:%n" keeps its own
      // placeholders. There is no escape for a literal "%h": in "%%h" the first '%' is copied and
      // the rest is still expanded.
      out += *p;
    }
  }
  return out;
}

const char* cfg_str(const char* key) {
  // The temporary string lives until the call has returned, so the default's text is valid for the
  // store during the call.
  return b_getcfg_str(conf_name, key, cfg_default(key).c_str());
}

int cfg_int(const char* key) {
  std::string d = cfg_default(key);
  // The default is parsed in base 10: "-1" for popmaxmsg gives -1, and the empty default of an
  // unknown key gives 0. The type column is not checked, so a text setting such as poport can be
  // read as a number too, with 110 as its default.
  return b_getcfg_int(conf_name, key, static_cast<int>(std::strtol(d.c_str(), nullptr, 10)));
}
