// The FTP client's protocol engine (RFC 959), its control connection: one
// `ftp_connection` per session with a server, the commands sent on it and
// the numbered replies read back, and the command operations that need no
// data connection. Lines for the user go to the connection's `lines`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace oselib::ftp {

class FtpAction;

// Where a connection's lines for its user go (none: nowhere).
using FtpLines = std::function<void(const char* text)>;

// How much a connection tells its user.
inline constexpr uint8_t kFtpSilent = 0, kFtpMessages = 1, kFtpEveryLine = 2;

// A reply line is read into this many bytes; longer lines are cut.
inline constexpr int kFtpLineBytes = 256;

// What a name listing for mget and mdelete collects at the most.
inline constexpr size_t kFtpCaptureBytes = 2000;

// How long a reply, and each of its bytes, is awaited.
inline constexpr int kFtpAnswerWaitMs = 5000;

struct ftp_connection {
  uint32_t reply = 0;   // code of the last reply read
  int32_t ctrl = -1;    // control socket
  uint32_t server = 0;  // the server's IPv4 address
  int32_t data = -1;    // the active-mode listening socket
  int32_t data_conn = -1;
  uint32_t local = 0;  // the box's own address on the control connection
  uint32_t data_process = 0;
  // The last data process, whose lines may still be on their way after its
  // end.
  uint32_t last_data_process = 0;
  uint32_t terminal = 0;
  uint16_t port = 0;  // data port: listening (active) or the server's (after PASV)
  uint32_t pasv_addr = 0;
  uint8_t type = 0;  // 0 none, 1 binary, 2 ascii
  uint8_t verbose = kFtpEveryLine;
  uint8_t connected = 0;
  uint8_t debug = 0;
  uint8_t cr = 0;
  uint8_t hash = 0;
  // The fields of an operator's session (ftp_tables.h); 0 elsewhere.
  uint32_t mgmt_app = 0;        // the session's key: the operator's management application
  uint32_t agent = 0;           // the agent that pushes the session's lines
  uint32_t mgmt_attach = 0;     // attach on the management application (0x4703)
  FtpAction* action = nullptr;  // the action that runs or ran last
  uint32_t session_proc = 0;
  uint32_t session_attach = 0;  // attach on the session process (0x4701)
  uint8_t busy = 0;             // an action is handed to the session process
  std::string capture;          // a name listing collected for mget and mdelete
  bool capture_on = false;
  uint8_t passive = 0;
  FtpLines lines;
  // Bytes of the control connection read past the last reply.
  std::string pending;
};

// The server port: the process variable "OSE_FTP_PORT" (decimal, its low
// 16 bits), else 21.
uint16_t get_ftp_port();

// A line to the connection's user: `say` when it is verbose, `tell` always.
void ftp_say(const ftp_connection& c, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ftp_tell(const ftp_connection& c, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The IPv4 address (host order) of `host`: a dotted quad, else a name the
// system's resolver knows; 0 for none.
uint32_t ftp_host_address(const char* host);

// Connects the control socket to `host` (a dotted quad or a name) and `port`: while
// the connect is in progress up to 10 rounds of 1 s (a "." after each idle
// one), then "Connected to %s.\n" and the greeting read. 1 when a greeting
// came, 0 otherwise (no socket left open).
int hookup(ftp_connection& c, const char* host, uint16_t port);

// Sends "command\r\n" or "command argument\r\n" and reads the reply with
// `level`: its code, 0 when none was read (or no command was given). With
// debug on a verbose connection shows "Command: ..." without the argument
// of "PASS".
uint32_t ftpSendCmd(ftp_connection& c, const char* command, const char* argument, uint8_t level);

// Reads one complete reply (multi-line replies to their closing line) and
// answers its code, 0 on a failure. A 227 reply's six numbers give
// `pasv_addr` and `port`; numbers outside 0..255 make it a failure.
uint32_t ftpReadAnswer(ftp_connection& c, uint8_t level);

// One reply as its lines come (CR LF cut): the code of its first coded
// line; a line whose code is followed by "-" opens a block, which the line
// of the same code followed by a space closes (RFC 959).
class FtpReply {
 public:
  // Takes the next line: true once the reply is complete.
  bool take(const std::string& line);
  uint32_t code() const { return code_; }
  // The 227's address and port from its last line: false when they do not
  // read whole (no data connection goes to a wrapped address).
  bool passive(uint32_t* address, uint16_t* port) const;

 private:
  uint32_t code_ = 0, block_ = 0;
  std::string last_;
};

// Adds a byte of the control connection to `line`: true when the line
// ended (after CR LF, which is cut).
bool ftp_line_ends(std::string* line, char byte);

// The code at the start of a reply line (three digits), or 0; whether it
// opens a multi-line block ("ddd-").
uint32_t ftp_reply_code(const std::string& line, bool* opens_block = nullptr);

// The server's data address and port of a 227 line ("(h1,h2,h3,h4,p1,p2)"
// after the first "("): false when they are missing or out of 0..255.
bool ftp_parse_pasv(const std::string& line, uint32_t* address, uint16_t* port);

// Closes both sockets and forgets the session.
void ftp_close_sockets(ftp_connection& c);

// The data process of a connection's transfer ("ftp_data_process"):
// started by `dhook` (1 when it is ready, 0 when not), handed its task by
// `ftpCreateDataConnection` (0x7c08 receive into `path`, none: to the user
// or the capture; 0x7c09 send `path`): 1 once the data connection is up,
// else 0 with the process ended. In passive mode it connects to the
// control connection's peer (the port of the 227); in active mode it takes
// the data connection only from that peer. `ftpi_wait_datadone` waits for
// its end and reads the transfer's final reply.
void ftp_data_process();
int dhook(ftp_connection& c);
int ftpCreateDataConnection(ftp_connection& c, uint32_t task, const char* path);
void ftpi_wait_datadone(ftp_connection& c);

// "PORT" with the box's address and the listening port, "PASV": the reply
// (200 or 227 on success).
uint32_t ftpPort(ftp_connection& c);
uint32_t ftpPasv(ftp_connection& c);

// The absolute local path of `name` in the working directory (a copy when
// it is absolute); empty for none.
std::string ftpMakeFullPath(const ftp_connection& c, const char* name);

// The transfer commands: 2 while the transfer runs (the caller waits with
// ftpi_wait_datadone), else the reply that ended it, or 0. A local file
// that is one of the box's secret stores is refused.
int ftpi_get(ftp_connection& c, int argc, const char* const* argv);
int ftpi_put(ftp_connection& c, int argc, const char* const* argv);
int ftpi_ls(ftp_connection& c, int argc, const char* const* argv);
int ftpi_nlist(ftp_connection& c, int argc, const char* const* argv);

// Many files by a pattern: mget and mdelete over the server's "NLST"
// listing of it (at most kFtpCaptureBytes of it), mput over the local
// working directory's matching files. mget and mdelete answer 0 once the
// list was worked through, else the listing's reply; mput 2.
int ftpi_mget(ftp_connection& c, int argc, const char* const* argv);
int ftpi_mdelete(ftp_connection& c, int argc, const char* const* argv);
int ftpi_mput(ftp_connection& c, int argc, const char* const* argv);

// The local name of a name the server listed: its last component; false
// (skipped) when that is empty, "." or "..", so that a listing decides no
// other place of the volume.
bool ftp_local_name(const std::string& listed, std::string* name);

// Reads every reply still queued on the control connection ("Queue
// empty.\n" once none comes within a quarter second): 1, or 0 on a socket
// error.
int ftpi_reset(ftp_connection& c, int argc, const char* const* argv);

// Changes the local working directory: 1, or 0 with its cause; without a
// directory tells the current one.
int ftpi_lcd(ftp_connection& c, int argc, const char* const* argv);

// The programmatic calls of a process of the box. ftp_open: a silent
// session logged in with the four values (the port a decimal text, none:
// get_ftp_port), also after a refused login (not connected, `reply` the
// refusal); none when no host, no connection or no login reply came.
// ftp_close: the session ended and freed, QUIT's reply or 1. ftp_get and
// ftp_put: a whole transfer, the final reply. ftp_open_file: a data
// connection of the caller in active mode for "RETR" ('r'), "STOR" ('w') or
// "APPE" ('a'): the reply, 125 or 150 with the server's data connection in
// `data_conn` (taken only from the server's address); another mode sends
// only "PORT". ftp_read and ftp_write: one receive or send on it (a count of
// 0 or less answered unchanged). ftp_close_file: the data connection
// closed and the transfer's final reply read; 1.
ftp_connection* ftp_open(const char* host, const char* port, const char* user, const char* password);
int ftp_close(ftp_connection* c);
int ftp_delete(ftp_connection* c, const char* name);
int ftp_cd(ftp_connection* c, const char* directory);
int ftp_quote(ftp_connection* c, const char* line);
int ftp_get(ftp_connection* c, const char* local, const char* remote);
int ftp_put(ftp_connection* c, const char* remote, const char* local);
int ftp_open_file(ftp_connection* c, const char* remote, char mode);
int ftp_read(ftp_connection* c, void* buffer, int count);
int ftp_write(ftp_connection* c, const void* bytes, int count);
int ftp_close_file(ftp_connection* c);

// Command operations that need no data connection: (connection, argc,
// argv), argv[1] and argv[2] the arguments. They answer the last reply
// code, 1 for done without a reply, 0 for a failure before any reply.
int ftpi_setpeer(ftp_connection& c, int argc, const char* const* argv);
int ftpi_user(ftp_connection& c, int argc, const char* const* argv);
int ftpi_account(ftp_connection& c, int argc, const char* const* argv);
int ftpi_cd(ftp_connection& c, int argc, const char* const* argv);
int ftpi_cdup(ftp_connection& c, int argc, const char* const* argv);
int ftpi_pwd(ftp_connection& c, int argc, const char* const* argv);
int ftpi_makedir(ftp_connection& c, int argc, const char* const* argv);
int ftpi_removedir(ftp_connection& c, int argc, const char* const* argv);
int ftpi_delete(ftp_connection& c, int argc, const char* const* argv);
int ftpi_renamefile(ftp_connection& c, int argc, const char* const* argv);
int ftpi_quote(ftp_connection& c, int argc, const char* const* argv);
int ftpi_rmthelp(ftp_connection& c, int argc, const char* const* argv);
int ftpi_rmtstatus(ftp_connection& c, int argc, const char* const* argv);
int ftpi_syst(ftp_connection& c, int argc, const char* const* argv);
int ftpi_setascii(ftp_connection& c, int argc, const char* const* argv);
int ftpi_setbinary(ftp_connection& c, int argc, const char* const* argv);
int ftpi_disconnect(ftp_connection& c, int argc, const char* const* argv);
int ftpi_quit(ftp_connection& c, int argc, const char* const* argv);
int ftpi_status(ftp_connection& c, int argc, const char* const* argv);
int ftpi_setverbose(ftp_connection& c, int argc, const char* const* argv);
int ftpi_setpassive(ftp_connection& c, int argc, const char* const* argv);
int ftpi_sethash(ftp_connection& c, int argc, const char* const* argv);
int ftpi_debug(ftp_connection& c, int argc, const char* const* argv);
int ftpi_setcr(ftp_connection& c, int argc, const char* const* argv);

}  // namespace oselib::ftp
