// The FTP engine's data connections: the data process that owns one (in
// active mode the box listens and the server connects, in passive mode the
// box connects to the server), the signals between it and the engine, and
// the transfer commands that run over it.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "kosInetApi/ksl.h"
#include "ftp_sockets.h"
#include "oselib/ftp/ftp_engine.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "utils/dbg.h"
#include "utils/fileutil.h"
#include "utils/kalloc.h"
#include "utils/process_variables.h"
#include "utils/secret_stores.h"

namespace oselib::ftp {

using namespace kosInetApi;

namespace {
constexpr int kBacklog = 10;
constexpr int kRetryWaitMs = 1000;  // a wait of a data connection, tried again when it ends
}  // namespace

// Each wait of `s` ends after a second, and is tried again: the socket
// layer serves the engine's commands meanwhile.
void limit_waits(int s) {
  const ksl_timeval wait{kRetryWaitMs / 1000, kRetryWaitMs % 1000 * 1000};
  ksl_setsockopt(s, BSD_SOL_SOCKET, BSD_SO_RCVTIMEO, &wait, int(sizeof wait));
}

bool would_block() { return *ksl_errno() == ose::BSD_EAGAIN; }

// Active mode: a socket listening on any address and a port of the
// system's choice, whose port goes to the connection.
int listen_for_server(ftp_connection& c) {
  const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  if (s < 0) ose::error2(0x6f2001, ose::OSERRCODE(*ksl_errno()));
  const ksl_sockaddr any = ksl_sockaddr_in(0, 0);
  if (ksl_bind(s, any.data(), KSL_SOCKADDR_IN_BYTES) < 0 || ksl_listen(s, kBacklog) < 0)
    ose::error2(0x6f2002, ose::OSERRCODE(*ksl_errno()));
  ksl_sockaddr bound{};
  int length = KSL_SOCKADDR_IN_BYTES;
  if (ksl_getsockname(s, bound.data(), &length) < 0) ose::error2(0x6f2003, ose::OSERRCODE(*ksl_errno()));
  c.port = ose::get16(bound.data(), 2);
  c.data = s;
  limit_waits(s);
  return s;
}

// The server's data connection in active mode: only one from the control
// connection's peer is taken; others are closed and the wait goes on.
int accept_from_server(const ftp_connection& c) {
  for (;;) {
    ksl_sockaddr from{};
    int length = KSL_SOCKADDR_IN_BYTES;
    const int s = ksl_accept(c.data, from.data(), &length);
    if (s < 0 && would_block()) continue;
    if (s < 0) return -1;
    limit_waits(s);
    if (ose::get32(from.data(), 4) == c.server) return s;
    utils::dbgprintf("ftp_data_process: a data connection from %s refused.\n", ksl_ntoa(ose::get32(from.data(), 4)));
    ksl_close(s);
  }
}

namespace {

constexpr ose::SIGSELECT kFtpDataReady = 0x7c07;    // engine to data process, and back when ready
constexpr ose::SIGSELECT kFtpDataReceive = 0x7c08;  // the task: receive from the server
constexpr ose::SIGSELECT kFtpDataSend = 0x7c09;     // the task: send a local file to the server
constexpr ose::SIGSELECT kFtpDataUp = 0x7c0a;       // the data connection is ready
constexpr ose::SIGSELECT kFtpDataFailed = 0x7c0b;   // the data connection or the local file failed
constexpr ose::OSADDRESS kDataStack = 8192;
constexpr int kStep = 1024;
constexpr char kDone[] = "done                         \n";

// The connection and engine of each data process: the process finds its
// connection here, and takes its signals only from that engine.
struct DataProcess {
  ftp_connection* connection;
  ose::PROCESS engine;
};
std::map<ose::PROCESS, DataProcess>& data_processes() {
  static std::map<ose::PROCESS, DataProcess> processes;
  return processes;
}

ose::SIGNAL* signal_of(ose::SIGSELECT number, size_t bytes = 8) { return utils::kalloc(bytes, number); }

void answer(ose::SIGSELECT number, ose::PROCESS to) {
  ose::SIGNAL* sig = signal_of(number, 4);
  ose::send(&sig, to);
}

// A data process that may not go on halts where it is: the engine ends it.
[[noreturn]] void halt() {
  for (;;) ose::stop(ose::current_process());
}

// Passive mode: the data connection goes to the control connection's peer
// with the port of the 227 (another address the 227 named is traced).
int connect_to_server(const ftp_connection& c) {
  if (c.pasv_addr != c.server)
    utils::dbgprintf("ftp_data_process: the passive reply named %s; connecting to the server.\n",
                     ksl_ntoa(c.pasv_addr));
  const int s = ksl_socket(BSD_AF_INET, BSD_SOCK_STREAM, 0);
  if (s < 0) ose::error2(0x6f2001, ose::OSERRCODE(*ksl_errno()));
  const ksl_sockaddr to = ksl_sockaddr_in(c.server, c.port);
  if (ksl_connect(s, to.data(), KSL_SOCKADDR_IN_BYTES) == 0) {
    limit_waits(s);
    return s;
  }
  ksl_close(s);
  return -1;
}

// The progress of a transfer on a verbose connection: a "#" per 1024 bytes
// in hash mode, else the total once a second; the closing lines.
struct Progress {
  const ftp_connection& c;
  const char* verb;  // "received", "transmitted"
  ose::OSTICK start = ose::get_ticks();
  time_t shown = time(nullptr);
  unsigned long total = 0, since_hash = 0;
  int hashes = 0;

  void add(int n) {
    // A socket request answered at once does not pass the processor: each
    // step gives the others their turn (the main process pushes the lines
    // and hears the operator's interrupt meanwhile).
    ose::yield();
    total += unsigned(n);
    since_hash += unsigned(n);
    if (!c.verbose) return;
    const time_t now = time(nullptr);
    if (c.hash && since_hash >= unsigned(kStep)) {
      since_hash -= unsigned(kStep);
      if (now == shown) {
        hashes = std::min(hashes + 1, 999);
        return;
      }
      ftp_say(c, "%s", std::string(size_t(hashes), '#').c_str());
      shown = now;
      hashes = 0;
      return;
    }
    if (now == shown) return;
    shown = now;
    ftp_say(c, "bytes %s %lu.\r", verb, total);
  }
  void done(const char* summary) const {
    const uint32_t elapsed = uint32_t(ose::get_ticks() - start) * ose::system_tick() / 1000;
    ftp_tell(c, "%s", kDone);
    ftp_tell(c, "%s %lu bytes in %lu.%lu seconds.\n", summary, total, static_cast<unsigned long>(elapsed / 1000),
             static_cast<unsigned long>(elapsed / 100 % 10));
    if (elapsed)
      ftp_tell(c, "%s %lu bytes/second.\n", summary, static_cast<unsigned long>(uint64_t(total) * 1000 / elapsed));
  }
};

// Received bytes without a local file: into the capture buffer (what
// does not fit is dropped) when one is set, else to the user.
void show_or_capture(ftp_connection& c, const char* bytes, int n) {
  if (!c.capture_on) return ftp_say(c, "%.*s", n, bytes);
  const size_t room = kFtpCaptureBytes - std::min(kFtpCaptureBytes, c.capture.size());
  c.capture.append(bytes, std::min(size_t(n), room));
}

// A short write ends the transfer: a full volume leaves no part of the file.
void write_failed(const ftp_connection& c, ose::FILE* file, const char* path) {
  const bool full = errno == 28;
  ftp_say(c, full ? "No space left on device.\n" : "Write failed.\n");
  ose::fclose(file);
  if (full) ose::unlink(path);
}

void receive_from_server(ftp_connection& c, int s, const char* path) {
  ose::FILE* file = nullptr;
  if (*path && !(file = ose::fopen(path, "w"))) {
    ftp_say(c, "Failed to open local file '%s'.\n", path);
    return;
  }
  Progress progress{c, "received"};
  char buffer[kStep];
  for (;;) {
    const int n = ksl_recv(s, buffer, kStep, 0);
    if (n == 0) break;
    if (n < 0) {
      if (would_block()) continue;
      ftp_say(c, "Communication error %s (errno %lu)\n", std::strerror(*ksl_errno()),
              static_cast<unsigned long>(*ksl_errno()));
      break;
    }
    if (!file) {
      show_or_capture(c, buffer, n);
    } else if (ose::fwrite(buffer, 1, size_t(n), file) != size_t(n)) {
      write_failed(c, file, path);
      return;
    }
    progress.add(n);
  }
  if (file) {
    ose::fclose(file);
    progress.done("Received");
  } else if (!c.capture_on && c.hash) {
    ftp_tell(c, "%s", kDone);
  }
}

void send_to_server(ftp_connection& c, int s, ose::FILE* file) {
  Progress progress{c, "transmitted"};
  char buffer[kStep];
  for (size_t n; (n = ose::fread(buffer, 1, kStep, file)) > 0;) {
    int sent = ksl_send(s, buffer, int(n), 0);
    while (sent < 0 && would_block()) sent = ksl_send(s, buffer, int(n), 0);
    if (sent <= 0) {
      if (sent < 0)
        ftp_say(c, "Communication error %s (errno %lu)\n", std::strerror(*ksl_errno()),
                static_cast<unsigned long>(*ksl_errno()));
      break;
    }
    progress.add(sent);
  }
  progress.done("Transmitted");
}

// Waits for a signal of `numbers` from `from`: the first such.
ose::SIGNAL* from_process(std::initializer_list<ose::SIGSELECT> numbers, ose::PROCESS from) {
  ose::SIGSELECT sel[4] = {ose::SIGSELECT(numbers.size())};
  std::copy(numbers.begin(), numbers.end(), sel + 1);
  return ose::receive_from(ose::OS_NO_TIMEOUT, sel, from);
}

// Ends the connection's data process (killed, its death awaited) and
// forgets it.
void end_data_process(ftp_connection& c) {
  if (!c.data_process) return;
  ose::kill_proc(c.data_process);
  ose::SIGNAL* died = from_process({ose::OS_ATTACH_SIG}, c.data_process);
  ose::free_buf(&died);
  data_processes().erase(c.data_process);
  c.data_process = 0;
  c.data = -1;
}

// The path a transfer may read or write: refused when it names a secret
// store of the box.
bool allowed_local(const ftp_connection& c, const std::string& path) {
  ose::Stat st;
  if (ose::stat(path.c_str(), &st) != 0 || !utils::is_secret_store(st)) return true;
  ftp_say(c, "Permission denied.\n");
  return false;
}

}  // namespace

void ftp_data_process() {
  ose::SIGNAL* ready = ose::receive(std::array<ose::SIGSELECT, 2>{1, kFtpDataReady}.data());
  const auto entry = data_processes().find(ose::current_process());
  if (entry == data_processes().end() || ose::sender(&ready) != entry->second.engine) {
    utils::dbgprintf("ftp_data_process: 0x%x from 0x%x freed.\n", kFtpDataReady, ose::sender(&ready));
    ose::free_buf(&ready);
    halt();
  }
  ftp_connection& c = *entry->second.connection;
  const ose::PROCESS engine = entry->second.engine;
  if (!c.passive) listen_for_server(c);
  ose::send(&ready, engine);
  ose::SIGNAL* task = from_process({kFtpDataReceive, kFtpDataSend}, engine);
  const bool receiving = ose::get32(task, 0) == kFtpDataReceive;
  const std::string path = reinterpret_cast<const char*>(task) + 5;
  ose::free_buf(&task);
  ose::FILE* file = nullptr;
  ose::SIGSELECT outcome = kFtpDataUp;
  if (!receiving && !(file = ose::fopen(path.c_str(), "r"))) {
    ftp_say(c, "Failed to open local file %s.\n", path.c_str());
    outcome = kFtpDataFailed;
  }
  int s = -1;
  if (c.passive && outcome == kFtpDataUp && (s = connect_to_server(c)) < 0) outcome = kFtpDataFailed;
  answer(outcome, engine);
  if (outcome == kFtpDataFailed) halt();
  if (!c.passive && (s = accept_from_server(c)) < 0) halt();
  // The bytes move once the server took the transfer's command: before,
  // a server may drop what comes on the data connection.
  ose::SIGNAL* go = from_process({kFtpDataReady}, engine);
  ose::free_buf(&go);
  if (receiving)
    receive_from_server(c, s, path.c_str());
  else
    send_to_server(c, s, file);
  ksl_close(s);
  if (c.data >= 0) ksl_close(c.data);
  c.data = -1;
  if (file) ose::fclose(file);
  ose::kill_proc(ose::current_process());
}

int dhook(ftp_connection& c) {
  ksl_sockaddr local{};
  int length = KSL_SOCKADDR_IN_BYTES;
  if (ksl_getsockname(c.ctrl, local.data(), &length) < 0) return 0;
  c.local = ose::get32(local.data(), 4);
  const ose::PROCESS self = ose::current_process();
  const ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, "ftp_data_process", ftp_data_process, kDataStack,
                                               ose::get_pri(self), 0, ose::get_bid(self), nullptr, 0, 0);
  if (!pid) return 0;
  ose::efs_clone(pid);
  // The session's record, where its lines find their operator.
  ose::set_envp(pid, "FTP_ENV", ose::get_envp(self, "FTP_ENV"));
  for (const char* name : {"VAZI_SUBSCRIBER", "VAZI_REALM"}) utils::copy_process_variable(self, pid, name);
  data_processes()[pid] = {&c, self};
  c.data_process = c.last_data_process = pid;
  ose::attach(nullptr, pid);
  ose::start(pid);
  ose::SIGNAL* ready = signal_of(kFtpDataReady);
  ose::send(&ready, pid);
  ose::SIGNAL* back = from_process({kFtpDataReady, ose::OS_ATTACH_SIG}, pid);
  const bool up = ose::get32(back, 0) == kFtpDataReady;
  ose::free_buf(&back);
  if (up) return 1;
  data_processes().erase(pid);
  c.data_process = 0;
  return 0;
}

int ftpCreateDataConnection(ftp_connection& c, uint32_t task, const char* path) {
  const size_t length = path ? std::strlen(path) : 0;
  ose::SIGNAL* sig = signal_of(ose::SIGSELECT(task), 8 + length);
  ose::put8(sig, 4, c.type);
  if (length) std::memcpy(reinterpret_cast<char*>(sig) + 5, path, length);
  reinterpret_cast<char*>(sig)[5 + length] = '\0';
  ose::send(&sig, c.data_process);
  ose::SIGNAL* back = from_process({kFtpDataUp, kFtpDataFailed, ose::OS_ATTACH_SIG}, c.data_process);
  const ose::SIGSELECT number = ose::get32(back, 0);
  ose::free_buf(&back);
  if (number == kFtpDataUp) return 1;
  if (number == ose::OS_ATTACH_SIG) {
    data_processes().erase(c.data_process);
    c.data_process = 0;
    c.data = -1;
  } else {
    end_data_process(c);
  }
  return 0;
}

void ftpi_wait_datadone(ftp_connection& c) {
  if (!c.data_process) return;
  ose::SIGNAL* died = from_process({ose::OS_ATTACH_SIG}, c.data_process);
  ose::free_buf(&died);
  data_processes().erase(c.data_process);
  c.data_process = 0;
  if (c.reply != 553) ftpReadAnswer(c, c.verbose);
}

uint32_t ftpPort(ftp_connection& c) {
  char text[32];
  std::snprintf(text, sizeof text, "%u,%u,%u,%u,%u,%u", c.local >> 24, c.local >> 16 & 0xFF, c.local >> 8 & 0xFF,
                c.local & 0xFF, unsigned(c.port >> 8), unsigned(c.port & 0xFF));
  return ftpSendCmd(c, "PORT", text, kFtpMessages);
}

uint32_t ftpPasv(ftp_connection& c) { return ftpSendCmd(c, "PASV", nullptr, kFtpMessages); }

std::string ftpMakeFullPath(const ftp_connection& c, const char* name) {
  if (!name) return {};
  if (name[0] == '/') return name;
  std::string dir = ose::getcwd();
  if (dir.empty()) {
    ftp_say(c, "Unkonwn error.\n");
    return {};
  }
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

namespace {

// A transfer's set-up and command: the data process, PORT or PASV, its
// task, then `command`. 2 while the transfer runs; else the reply that
// ended it (`port_reply_counts`: also that of PORT or PASV), or 0.
int run_transfer(ftp_connection& c, uint32_t task, const std::string& local, const char* command, const char* argument,
                 bool port_reply_counts) {
  if (!dhook(c)) return 0;
  const uint32_t port = c.passive ? ftpPasv(c) : ftpPort(c);
  if (port != 200 && port != 227) {
    end_data_process(c);
    return port_reply_counts ? int(port) : 0;
  }
  if (!ftpCreateDataConnection(c, task, local.c_str())) return 0;
  const uint32_t reply = ftpSendCmd(c, command, argument, c.verbose);
  if (reply == 125 || reply == 150) {
    ose::SIGNAL* go = signal_of(kFtpDataReady);
    ose::send(&go, c.data_process);
    return 2;
  }
  end_data_process(c);
  return int(reply);
}

}  // namespace

int ftpi_get(ftp_connection& c, int argc, const char* const* argv) {
  const char* remote = argc > 1 ? argv[1] : nullptr;
  if (!remote && !c.verbose) return 0;
  const char* name = argc > 2 ? argv[2] : remote;
  std::string local = name && name[0] != '-' ? ftpMakeFullPath(c, name) : "";
  if (!local.empty() && !allowed_local(c, local)) return 0;
  return run_transfer(c, kFtpDataReceive, local, "RETR", remote, true);
}

int ftpi_put(ftp_connection& c, int argc, const char* const* argv) {
  if (argc < 2 && !c.verbose) return 0;
  const std::string local = ftpMakeFullPath(c, argc > 1 ? argv[1] : nullptr);
  if (local.empty() || !allowed_local(c, local)) return 0;
  const char* remote = argc > 2 ? argv[2] : utils::extract_file(argv[1]);
  return run_transfer(c, kFtpDataSend, local, "STOR", remote, false);
}

int ftpi_ls(ftp_connection& c, int argc, const char* const* argv) {
  return run_transfer(c, kFtpDataReceive, "", "LIST", argc > 1 ? argv[1] : nullptr, false);
}

int ftpi_nlist(ftp_connection& c, int, const char* const*) {
  return run_transfer(c, kFtpDataReceive, "", "NLST", nullptr, false) ? 2 : 0;
}

namespace {

constexpr size_t kNameBytes = 132;  // a listed name is cut to this many bytes, its NUL included

// A transfer run to its end: the command, then the wait for it.
int run_to_end(int (*op)(ftp_connection&, int, const char* const*), ftp_connection& c, int argc,
               const char* const* argv) {
  const int started = op(c, argc, argv);
  if (started == 2) ftpi_wait_datadone(c);
  return started;
}

// The names of the server's listing for `pattern` ("NLST" into the
// capture buffer), or the reply that refused it in *refused.
std::vector<std::string> listed_names(ftp_connection& c, const char* pattern, int* refused) {
  c.capture.clear();
  c.capture_on = true;
  const int started = run_transfer(c, kFtpDataReceive, "", "NLST", pattern, false);
  if (started == 2) ftpi_wait_datadone(c);
  c.capture_on = false;
  std::vector<std::string> names;
  if (started != 2) {
    *refused = started;
    return names;
  }
  for (size_t at = 0; at < c.capture.size();) {
    size_t end = c.capture.find('\n', at);
    if (end == std::string::npos) end = c.capture.size();
    std::string name = c.capture.substr(at, end - at);
    std::erase(name, '\r');
    names.push_back(name.substr(0, kNameBytes - 1));
    at = end + 1;
  }
  return names;
}

// Whether a many-files command has its pattern; "<command> what?" when
// not.
bool given_pattern(const ftp_connection& c, int argc, const char* command) {
  if (argc >= 2) return true;
  ftp_say(c, "%s what?\n", command);
  return false;
}

}  // namespace

bool ftp_local_name(const std::string& listed, std::string* name) {
  const size_t slash = listed.find_last_of('/');
  *name = slash == std::string::npos ? listed : listed.substr(slash + 1);
  return !name->empty() && *name != "." && *name != "..";
}

int ftpi_mget(ftp_connection& c, int argc, const char* const* argv) {
  if (!given_pattern(c, argc, "mget")) return 0;
  int refused = 0;
  for (const std::string& listed : listed_names(c, argv[1], &refused)) {
    std::string name;
    if (!ftp_local_name(listed, &name)) {
      if (!listed.empty()) ftp_say(c, "Skipping '%s'.\n", listed.c_str());
      continue;
    }
    const char* get[] = {"get", listed.c_str(), name.c_str()};
    run_to_end(ftpi_get, c, 3, get);
  }
  return refused;
}

int ftpi_mdelete(ftp_connection& c, int argc, const char* const* argv) {
  if (!given_pattern(c, argc, "mdelete")) return 0;
  int refused = 0;
  for (const std::string& listed : listed_names(c, argv[1], &refused)) {
    if (listed.empty()) continue;
    const char* dele[] = {"delete", listed.c_str()};
    ftpi_delete(c, 2, dele);
  }
  return refused;
}

int ftpi_mput(ftp_connection& c, int argc, const char* const* argv) {
  if (!given_pattern(c, argc, "mput")) return 0;
  const auto put_one = [](const char* name, void* arg) {
    auto& connection = *static_cast<ftp_connection*>(arg);
    const char* put[] = {"put", name};
    run_to_end(ftpi_put, connection, 2, put);
  };
  if (utils::glob_forEach(ose::getcwd().c_str(), argv[1], put_one, &c) == 0)
    ftp_say(c, "No file matching %s\n", argv[1]);
  return 2;
}

}  // namespace oselib::ftp
