/*
 * Runs real syslog receivers as child processes and reads what they took from files in a temporary
 * directory of their own. Each constructor picks a port, starts its program and polls until it
 * receives, recording the outcome in ready_ instead of failing, so callers check ready() before
 * sending. Received data is read afresh from the file on every call, and callers poll for what
 * they expect. The destructors end the process before they remove its directory.
 */
#include "syslog_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "hw/testing/free_port.h"

namespace sysLogger::test {

namespace {

constexpr char kRsyslogd[] = "/usr/sbin/rsyslogd";
constexpr char kRsyslogAddress[] = "127.0.0.2";
constexpr char kEnd[] = "<END>";

// Gives an empty string when the file does not exist yet, which lets callers poll before the
// receiver has created it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// mkdtemp replaces the X characters in place, so the pattern must be a writable string.
std::string temp_dir(const char* what) {
  std::string pattern = std::string("/tmp/") + what + "-XXXXXX";
  return mkdtemp(pattern.data());
}

// TZ is set in the child alone. The pointers in args refer to argv's strings, which stay alive
// until execv replaces the process. If that fails, _exit ends the child without running the exit
// handlers copied from the test.
pid_t spawn(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("TZ", "UTC", 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  // kill with 0 or -1 would signal the test's own process group or every process it may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

bool eventually(const std::function<bool()>& done) {
  // Waits about five seconds in all, then tries one last time.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Whether a UDP socket is bound to address:port (/proc/net/udp).
bool listening(const char* address, uint16_t port) {
  in_addr a{};
  inet_pton(AF_INET, address, &a);
  char local[32];
  std::snprintf(local, sizeof local, "%08X:%04X", a.s_addr, port);
  return read_file("/proc/net/udp").find(local) != std::string::npos;
}

}  // namespace

void send_datagram(const char* address, uint16_t port, const std::string& bytes) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  close(s);
}

// ---------------------------------------------------------------------------
// rsyslogd

bool Rsyslogd::installed() { return access(kRsyslogd, X_OK) == 0; }

Rsyslogd::Rsyslogd() : dir_(temp_dir("rsyslogd")), port_(hw::testing::test_port()) {
  // Each datagram as it came (no trailing LF dropped, no control character
  // escaped), after its facility and severity, ended by a mark.
  std::ofstream(dir_ + "/rsyslog.conf")
      << "global(workDirectory=\"" << dir_
      << "\" parser.escapeControlCharactersOnReceive=\"off\" parser.dropTrailingLFOnReception=\"off\")\n"
         "module(load=\"imudp\")\n"
         "input(type=\"imudp\" address=\""
      << kRsyslogAddress << "\" port=\"" << port_
      << "\")\n"
         "template(name=\"raw\" type=\"list\") {\n"
         "  property(name=\"syslogfacility\") constant(value=\" \") property(name=\"syslogseverity\")\n"
         "  constant(value=\" \") property(name=\"rawmsg\") constant(value=\""
      << kEnd
      << "\")\n"
         "}\n"
         "*.* action(type=\"omfile\" file=\""
      << dir_ << "/datagrams\" template=\"raw\")\n";
  // With -n rsyslogd stays in the foreground, so pid_ is the daemon itself and stop reaches it.
  pid_ = spawn({kRsyslogd, "-n", "-f", dir_ + "/rsyslog.conf", "-i", dir_ + "/pid"});
  ready_ = eventually([&] {
    // Sent again on each try, as a datagram that arrives before the socket is bound is lost. These
    // lines remain in the file, so datagrams is asked with a marker that tells them apart.
    send_datagram(kRsyslogAddress, port_, "<13>rsyslogd-ready");
    return read_file(dir_ + "/datagrams").find("rsyslogd-ready") != std::string::npos;
  });
}

Rsyslogd::~Rsyslogd() {
  stop(pid_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<Datagram> Rsyslogd::datagrams(const std::string& marker) const {
  std::vector<Datagram> found;
  std::string all = read_file(dir_ + "/datagrams");
  for (size_t at = 0, end; (end = all.find(kEnd, at)) != std::string::npos; at = end + std::strlen(kEnd)) {
    std::string record = all.substr(at, end - at);
    Datagram d{};
    int consumed = 0;
    // %n is not counted in the result, hence 2. For "16 6 <134> Dec" it stores 5, the start of the
    // raw bytes. A record without its end mark yet is left for a later call.
    if (std::sscanf(record.c_str(), "%d %d %n", &d.facility, &d.severity, &consumed) != 2) continue;
    d.raw = record.substr(size_t(consumed));
    if (d.raw.find(marker) != std::string::npos) found.push_back(d);
  }
  return found;
}

// ---------------------------------------------------------------------------
// socat

UdpSink::UdpSink(const char* address) : dir_(temp_dir("udp-sink")), port_(hw::testing::test_port()) {
  pid_ = spawn({"/usr/bin/socat", "-u", "UDP4-RECV:" + std::to_string(port_) + ",bind=" + address,
                "OPEN:" + dir_ + "/bytes,creat,trunc"});
  // Looks for the bound socket instead of sending a probe, whose bytes would end up in bytes().
  ready_ = eventually([&] { return listening(address, port_); });
}

UdpSink::~UdpSink() {
  stop(pid_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string UdpSink::bytes() const { return read_file(dir_ + "/bytes"); }

}  // namespace sysLogger::test
