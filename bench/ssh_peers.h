// The two SSH servers the SSH benchmarks set side by side: the default box's
// server, enabled over telnet with a client key of an account in force, and
// OpenSSH's sshd on a port, host key, client key and configuration of its
// own in a temporary directory (never the system's), for the user the
// benchmark runs as. And what both sides are measured by: the CPU seconds
// of their processes, and whether a connection of their port is still up.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "box_fixture.h"

namespace bench {

inline constexpr const char* kSshd = "/usr/sbin/sshd";
inline constexpr const char* kSsh = "/usr/bin/ssh";
inline constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";
inline constexpr const char* kSshKeyscan = "/usr/bin/ssh-keyscan";

// The CPU seconds `pids` and the children they reaped have used, from their
// stat lines; a process that is gone counts 0.
double cpu_seconds(const std::vector<pid_t>& pids);

// True while a TCP connection of the local port `port` is in any state but
// listening.
bool connections_on(uint16_t port);

// The user the benchmark runs as.
std::string user_name();

// The tools the benchmarks start; false, with what is missing on standard
// error, when one is.
bool ssh_tools_present(const std::vector<const char*>& tools);

// OpenSSH's sshd in `dir`: host and client keys of its own (RSA, 2048 bits,
// as the box's; the host key a copy of `host_key` when one is named), the
// client key authorized, no PAM, and `settings` (lines of sshd_config: what
// serves a connection).
class OpenSshd {
 public:
  OpenSshd(const std::filesystem::path& dir, uint16_t port, const std::string& settings,
           const std::filesystem::path& host_key = {});
  ~OpenSshd();
  OpenSshd(const OpenSshd&) = delete;
  OpenSshd& operator=(const OpenSshd&) = delete;
  // Listening within 30 s and still running.
  bool up() const;
  pid_t pid() const { return pid_; }
  std::filesystem::path client_key() const { return dir_ / "client"; }
  // The end of its log.
  std::string log() const;

 private:
  std::filesystem::path dir_;
  uint16_t port_;
  pid_t pid_ = -1;
  bool made_run_dir_ = false;
};

// The default box's SSH server and the account whose client key it takes.
struct BoxSshServer {
  uint16_t port = 0;
  std::string user;
  std::filesystem::path key;       // the client key, on the box's flash volume
  std::filesystem::path host_key;  // its RSA host key's file there
};

// The port `key` (such as "port.tftp") of a box profile; 0 without one.
uint16_t profile_port(const std::string& profile, const std::string& key);

// The port.ssh of a box profile; 0 without one.
inline uint16_t ssh_port_of(const std::string& profile) { return profile_port(profile, "port.ssh"); }

// Enables the box's SSH server (port.ssh `ssh_port`) over telnet (port
// `telnet`) and puts a client key of `user` in force, after making the account with `account_options`
// (those of tools/account before the user, such as "--ssh sftpWrite") and the
// profile systemAdmin; false, and why on standard error, when it did not come
// up.
bool enable_box_server(const appmgr::test::BoxRun& box, uint16_t telnet, uint16_t ssh_port, const std::string& user,
                       const std::string& account_options, BoxSshServer* server);

// Every process of the box: its modules and the box itself.
std::vector<pid_t> box_processes(const appmgr::test::BoxRun& box);

}  // namespace bench
