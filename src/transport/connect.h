// Network connections for POP3, SMTP and IMAP: host look-up in a child process,
// non-blocking connects, and reading and writing lines and blocks. Every wait
// goes through the event-loop seam (wait_io), so the windows stay alive, Abort
// works at any time, and a silent server gives up after the time limit of the
// setting "nettimeout".
//
// The protocol code talks only through the functions below; the bytes pass
// through a conn_transport under each connection (plain TCP, or TLS from the
// first byte or after the protocol's STARTTLS step), so the protocol code reads
// and writes the same way over both.
#pragma once

#include <netdb.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr int MAX_CONNECTIONS = 4;
constexpr int CONN_HOST_LEN = 127;        // longest host name kept for messages
constexpr int MAX_PUTLINE = 509;          // longest line putline sends (plus CR LF)

namespace qu {

// What carries a connection's bytes. Results other than a byte count: 0 from
// recv means the peer closed; -1 an error (errno set); WANT_READ / WANT_WRITE
// that the call would block and must be repeated once the socket is readable /
// writable (a TLS layer may need either). The connection always calls recv
// before it waits, so bytes a transport holds already decrypted are never stuck
// behind a wait for the socket.
class conn_transport {
 public:
  static constexpr long WANT_READ = -10;
  static constexpr long WANT_WRITE = -11;
  virtual ~conn_transport() = default;
  virtual long recv(char* buf, size_t len) = 0;
  virtual long send(const char* buf, size_t len) = 0;
  // Orderly end before the socket is closed (a TLS close alert); must not
  // block.
  virtual void shutdown() {}
  // Whether the bytes travel encrypted with a verified peer.
  virtual bool encrypted() const { return false; }
};

// The plain TCP transport over a non-blocking socket.
std::unique_ptr<conn_transport> plain_transport(int sock);
// Replaces the transport of an open connection. Bytes already received and not
// yet handed out are kept (conn_start_tls refuses to start with any). Returns
// 0, or -1 when `sock` has no record.
int set_conn_transport(int sock, std::unique_ptr<conn_transport> t);
conn_transport* get_conn_transport(int sock);

// The time limit for one wait (look-up, connect, every read and write), in
// milliseconds, from "nettimeout" in seconds; 0 there means no limit (returns
// -1).
long net_timeout_ms();
// How the last network operation ended: 0 fine, -1 error, -2 Abort, -3 time
// limit. Lets a caller of getline (which returns only a line or none) tell an
// Abort from a failure.
int net_status();

// TLS modes of "poptls", "imaptls" and "smtptls".
constexpr int TLS_NEVER = 0;      // the plain dialogue
constexpr int TLS_AUTO = 1;       // STARTTLS required unless the server is on loopback
constexpr int TLS_STARTTLS = 2;   // STARTTLS always required
constexpr int TLS_IMPLICIT = 3;   // TLS from the first byte
// The mode set in `key`; a value outside 0..3 counts as TLS_AUTO.
int tls_mode(const char* key);
// Whether the dialogue on `sock` must be upgraded with STARTTLS in `mode`.
bool tls_upgrade_required(int mode, int sock);
// Whether an address is a loopback one (127/8, ::1, ::ffff:127/104), and whether
// the peer of `sock` has one.
bool address_is_loopback(const struct sockaddr* sa);
bool conn_peer_is_loopback(int sock);
// Whether `sock` is an open connection whose bytes go encrypted.
bool conn_encrypted(int sock);
// Starts TLS on the open connection `sock` for the host it was opened to: the
// certificate chain (system store and "tlscafile") and its name are checked,
// the host goes out as SNI, TLS 1.2 at least. Refused when bytes already came
// after the last line handed out (they came with or after the STARTTLS answer).
// The handshake waits through wait_io, so Abort and the time limit hold. 0, or
// -1 after a warning titled "TLS" (nothing was sent then), -2 Abort, -3 time
// limit. The caller ends the connection on failure, sending nothing more.
int conn_start_tls(int sock);
// Warns (title "TLS") that the server of `sock` does not offer STARTTLS.
void tls_not_offered(int sock);

// Only for tests: the look-up the child process runs (returns 0 and the address
// in network order, or -1). Null restores the system resolver.
using resolver_fn = int (*)(const char* name, unsigned* addr);
void set_resolver(resolver_fn fn);
// Only for tests: a look-up that answers with numeric addresses (IPv4 or IPv6) in this order;
// none means unknown. Null restores the system resolver.
using resolver_list_fn = std::vector<std::string> (*)(const char* name);
void set_resolver_list(resolver_list_fn fn);

}  // namespace qu

// One connection.
struct cinfo {
  int sock;
  std::string buf;  // received beyond the last line or block handed out
  size_t head = 0;  // bytes at the front of buf that next_line handed out last
  // Drops what next_line handed out last.
  void settle() {
    if (head) buf.erase(0, head);
    head = 0;
  }
  char host[CONN_HOST_LEN + 1];
  std::unique_ptr<qu::conn_transport> tr;
  // The login routine found that a password may go over this link.
  bool secret_ok = false;
};

extern cinfo* connections[MAX_CONNECTIONS];
extern int coninprogress;  // 1 while a connection attempt waits
extern int dnspid;         // the running look-up child, 0 when none

// Empties the table; once at start-up.
void init_cinfo();
cinfo* get_conn(int sock);
// The record of `sock`, made if needed (none, after a warning, when all places
// are taken).
cinfo* new_cinfo(int sock, const char* host);
void del_cinfo(int sock);

// Looks `name` up in a child process without blocking the windows. The entry is
// static (one IPv4 address), overwritten by the next call; none when unknown,
// aborted or timed out.
struct hostent* async_gethostbyname(const char* name);
// A dotted IPv4 address as it is, else a look-up of the name.
struct hostent* gethostbystring(const char* text);

// A connected non-blocking socket, or -1 (after a warning; after Abort only a
// log line). Null arguments mean host "127.0.0.1", service "110", protocol
// "tcp".
int host_connect(const char* host, const char* service, const char* proto);
// Closes the connection in *sockp and sets it to -1.
void host_disconnect(int* sockp);

// One line without its line end, or none. maxlen >= 0: into `buf` (maxlen + 1
// bytes), at most maxlen characters; maxlen < 0: allocated with malloc (the
// caller frees it), at most -maxlen characters; an Abort then gives an
// allocated empty string. A longer line comes in pieces.
char* getline(char* buf, int maxlen, int sock);
namespace qu {
// One whole line of any length (up to `max_len` bytes) without its line end (LF, or CR LF)
// into *line. 1: a complete line; 0: the peer closed before a line end (what came after the
// last one is dropped); -1 error or a line longer than max_len; -2 Abort; -3 time limit.
int get_whole_line(int sock, std::string* line, size_t max_len = 64u << 20);
// The same as a view into the connection's buffer, without a copy: valid until the next read
// or write on the connection. The socket is read only when the buffer holds no whole line.
int next_line(int sock, std::string_view* line, size_t max_len = 64u << 20);
// Drops the line next_line handed out last from the buffer (every other read does so first).
void settle_conn(int sock);
}  // namespace qu

// Exactly `len` bytes of the connection: into `buf` (len + 1 bytes, terminated)
// as they came, or appended to `outfile` with the line ends of the local store
// (each CR LF written as LF; a CR on its own is kept). 0, -1 or -2 (Abort).
int getdata(char* buf, long len, int sock, FILE* outfile);
// Sends `line` and CR LF. 0, -1 or -2.
int putline(const char* line, int sock);
// Sends `len` bytes of `data`, or with data null up to `len` bytes of `infile`
// line by line (bare LF sent as CR LF); then CR LF. 0, -1 or -2.
int putdata(const char* data, long len, int sock, FILE* infile);

// The same for code that keeps a stdio stream on the socket: only its
// descriptor is used, never its buffers.
char* getline(char* buf, int maxlen, FILE* stream);
int getdata(char* buf, long len, FILE* stream, FILE* outfile);
int putline(const char* line, FILE* stream);
int putdata(const char* data, long len, FILE* stream, FILE* infile);
