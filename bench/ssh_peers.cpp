// The SSH benchmarks' two servers (see ssh_peers.h).

#include "ssh_peers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "hw/testing/free_port.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
using appmgr::test::eventually;
using appmgr::test::output_of;

// The CPU seconds of `pid` and the children it reaped: utime, stime,
// cutime and cstime of its stat line, in clock ticks.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const size_t end_of_name = line.rfind(')');
  if (end_of_name == std::string::npos) return 0;
  std::istringstream fields(line.substr(end_of_name + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double ticks = 0, value = 0;
  for (int i = 0; i < 4 && fields >> value; ++i) ticks += value;
  return ticks / double(sysconf(_SC_CLK_TCK));
}

void keygen(const fs::path& key) { output_of("ssh-keygen -q -t rsa -b 2048 -N '' -f " + key.string() + " </dev/null"); }

}  // namespace

double cpu_seconds(const std::vector<pid_t>& pids) {
  double seconds = 0;
  for (pid_t pid : pids) seconds += cpu_seconds(pid);
  return seconds;
}

bool connections_on(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char local[64], state[8];
  while (std::getline(in, line)) {
    unsigned local_port = 0;
    if (std::sscanf(line.c_str(), " %*d: %63[0-9A-Fa-f]:%x %*s %7s", local, &local_port, state) == 3 &&
        local_port == port && std::strcmp(state, "0A") != 0)
      return true;
  }
  return false;
}

std::string user_name() {
  const std::string name = output_of("id -un");
  return name.substr(0, name.find('\n'));
}

bool ssh_tools_present(const std::vector<const char*>& tools) {
  for (const char* tool : tools)
    if (access(tool, X_OK) != 0) {
      std::fprintf(stderr, "no %s (tools/setup installs openssh-client and openssh-server)\n", tool);
      return false;
    }
  return true;
}

OpenSshd::OpenSshd(const fs::path& dir, uint16_t port, const std::string& settings, const fs::path& host_key)
    : dir_(dir), port_(port) {
  if (host_key.empty()) {
    keygen(dir / "host");
  } else {
    fs::copy_file(host_key, dir / "host");
    fs::permissions(dir / "host", fs::perms::owner_read | fs::perms::owner_write);
  }
  keygen(dir / "client");
  fs::copy_file(dir / "client.pub", dir / "authorized_keys");
  std::ofstream(dir / "sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey "
                                     << (dir / "host").string() << "\nPidFile " << (dir / "sshd.pid").string()
                                     << "\nAuthorizedKeysFile " << (dir / "authorized_keys").string()
                                     << "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                        "PrintMotd no\nPrintLastLog no\n"
                                     << settings;
  // Run as root, sshd wants its privilege separation directory, which the
  // system's unit would make.
  if (getuid() == 0 && mkdir("/run/sshd", 0755) == 0) made_run_dir_ = true;
  pid_ = fork();
  if (pid_ == 0) {
    const int log = ::open((dir / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(log, 2);
    execl(kSshd, kSshd, "-D", "-e", "-f", (dir / "sshd_config").c_str(), nullptr);
    _exit(127);
  }
}

OpenSshd::~OpenSshd() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (made_run_dir_) rmdir("/run/sshd");
}

bool OpenSshd::up() const {
  return pid_ > 0 && eventually([&] { return hw::testing::tcp_listening(port_); }, 30) &&
         waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::string OpenSshd::log() const { return output_of("tail -5 " + (dir_ / "sshd.log").string()); }

uint16_t profile_port(const std::string& profile, const std::string& key) {
  const std::string line = "\n" + key + " = ";
  const size_t at = profile.find(line);
  return at == std::string::npos ? 0 : uint16_t(std::atoi(profile.c_str() + at + line.size()));
}

bool enable_box_server(const appmgr::test::BoxRun& box, uint16_t telnet, uint16_t ssh_port, const std::string& user,
                       const std::string& account_options, BoxSshServer* server) {
  const fs::path flash = box.root() / "card0" / "ftl0";
  server->port = ssh_port;
  server->user = user;
  server->key = flash / (user == "op" ? "benchLogin" : "bench_" + user);
  server->host_key = flash / "sshKexKey";  // telnet_session.py's
  // op's password is the one telnet_session.py logs in with; another
  // account's is never typed.
  std::string made =
      output_of("printf 'op-secret-1\\n' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
                box.root().string() + " --create --stdin op systemAdmin");
  if (user != "op")
    made +=
        output_of("printf '" + user + "-secret-9\\n' | ACCOUNT_PROGRAM=" ACCOUNT_PROGRAM " " ACCOUNT_SCRIPT " --root " +
                  box.root().string() + " --create --stdin " + account_options + " " + user + " systemAdmin");
  const std::string enabled = eventually([&] { return hw::testing::tcp_listening(telnet); }, 180)
                                  ? output_of("python3 " TELNET_SESSION " sshbench " + std::to_string(telnet) + " " +
                                              flash.string() + " " + std::to_string(server->port) + " " + user)
                                  : "no telnet";
  const size_t sets = user == "op" ? 1 : 2;
  size_t set = 0;
  for (size_t at = made.find("set\n"); at != std::string::npos; at = made.find("set\n", at + 1)) ++set;
  if (set == sets && enabled == "OK\n") return true;
  std::fprintf(stderr, "the box's SSH server did not start: %s%s\n%s\n", made.c_str(), enabled.c_str(),
               box.box_log().c_str());
  return false;
}

std::vector<pid_t> box_processes(const appmgr::test::BoxRun& box) {
  std::vector<pid_t> pids = box.module_pids();
  pids.push_back(box.pid());
  return pids;
}

}  // namespace bench
