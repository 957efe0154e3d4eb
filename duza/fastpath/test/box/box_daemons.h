// The back ends' daemons of the box's layer-4 and FTP tests and of the
// layer-4 service's benchmark, each on a configuration of its own in the
// test's directory.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "box/service_netns.h"

namespace duza::box_test {

inline constexpr uint16_t kServicePort = 80;

// Back end `i`'s nginx, answering "b<i>" to every request but "/status",
// which its connection counters answer (stub_status).
inline std::unique_ptr<Child> start_nginx(const ServiceNetns& net, const TempDir& dir, uint32_t i) {
  const std::string prefix = dir / cat("nginx", std::to_string(i));
  std::filesystem::create_directories(prefix + "/logs");
  std::ofstream(prefix + "/nginx.conf") << "worker_processes 1;\npid " << prefix << "/nginx.pid;\nerror_log " << prefix
                                        << "/error.log;\nevents { worker_connections 256; }\n"
                                        << "http { access_log off; server { listen " << dotted(kBackEnd + i) << ":"
                                        << kServicePort << "; location / { return 200 \"b" << i << "\\n\"; }"
                                        << " location = /status { stub_status; } } }\n";
  return std::make_unique<Child>(
      net.in_servers({"nginx", "-p", prefix, "-c", prefix + "/nginx.conf", "-g", "daemon off;"}), prefix + "/out.log");
}

// An FTP login: a user and its password; no user, the anonymous one.
struct FtpLogin {
  std::string user, password;
};

// A local user of the machine's, made for a test (useradd and chpasswd, as
// root) with a random password and its home `home`, and removed with the
// object (userdel); `why` tells why there is none.
class LocalFtpUser {
 public:
  explicit LocalFtpUser(const std::string& home) {
    login_.user = cat("ftpbox", std::to_string(::getpid()));
    if (::geteuid() != 0) {
      why_ = "not root: no local user can be made";
      return;
    }
    std::ifstream random("/dev/urandom", std::ios::binary);
    for (int i = 0; i < 16; ++i) {
      const auto byte = static_cast<unsigned char>(random.get());
      login_.password += "0123456789abcdef"[byte >> 4];
      login_.password += "0123456789abcdef"[byte & 15];
    }
    // A user of this name left by a run killed before it removed it.
    if (::getpwnam(login_.user.c_str()) != nullptr) remove();
    const std::string add = cat("useradd -M -d '", home, "' -s /bin/sh ", login_.user, " >/dev/null 2>&1");
    const std::string password = cat("echo '", login_.user, ":", login_.password, "' | chpasswd >/dev/null 2>&1");
    made_ = std::system(add.c_str()) == 0;
    if (!made_ || std::system(password.c_str()) != 0) why_ = "useradd or chpasswd failed";
  }
  ~LocalFtpUser() {
    if (made_) remove();
  }
  LocalFtpUser(const LocalFtpUser&) = delete;
  LocalFtpUser& operator=(const LocalFtpUser&) = delete;
  const FtpLogin& login() const { return login_; }
  const std::string& why() const { return why_; }

 private:
  void remove() const { std::system(cat("userdel ", login_.user, " >/dev/null 2>&1").c_str()); }
  FtpLogin login_;
  bool made_ = false;
  std::string why_;
};

// vsftpd on its own configuration: standalone, uploads into upload/ of its
// root, passive ports of its own; `local` logs in as that local user of the
// machine's (through Debian's PAM service "vsftpd", in its root), none as
// the anonymous one.
inline std::unique_ptr<Child> start_vsftpd(const ServiceNetns& net, const TempDir& dir, uint32_t address,
                                           const FtpLogin& local = {}) {
  const passwd* owner = ::getpwnam(local.user.empty() ? "ftp" : local.user.c_str());
  const std::string root = dir / "vsftpd";
  std::filesystem::create_directories(root + "/upload");
  std::filesystem::create_directories(dir / "empty");
  if (owner != nullptr && ::chown((root + "/upload").c_str(), owner->pw_uid, owner->pw_gid) != 0) return nullptr;
  const std::string logins = local.user.empty() ? cat("anonymous_enable=YES\nno_anon_password=YES\nanon_root=", root,
                                                      "\nlocal_enable=NO\nanon_upload_enable=YES\nanon_umask=022\n")
                                                : cat("anonymous_enable=NO\nlocal_enable=YES\nlocal_root=", root,
                                                      "\nlocal_umask=022\npam_service_name=vsftpd\n");
  std::ofstream(dir / "vsftpd.conf") << "listen=YES\nlisten_ipv6=NO\nbackground=NO\n"
                                     << "listen_address=" << dotted(address) << "\nlisten_port=21\n"
                                     << logins
                                     << "write_enable=YES\npasv_enable=YES\npasv_min_port=50000\npasv_max_port=50100\n"
                                     << "port_enable=YES\nconnect_from_port_20=YES\nseccomp_sandbox=NO\n"
                                     << "isolate_network=NO\nisolate=NO\nsecure_chroot_dir=" << (dir / "empty")
                                     << "\nxferlog_enable=NO\ndirmessage_enable=NO\nftpd_banner=box vsftpd\n";
  return std::make_unique<Child>(net.in_servers({"vsftpd", dir / "vsftpd.conf"}), dir / "vsftpd.log");
}

}  // namespace duza::box_test
