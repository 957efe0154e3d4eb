// The back ends' daemons of the box's layer-4 and FTP tests and of the
// layer-4 service's benchmark, each on a configuration of its own in the
// test's directory.
#pragma once

#include <pwd.h>
#include <unistd.h>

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

// vsftpd on its own configuration: standalone, anonymous (no user of the
// machine's), uploads into upload/ of its root, passive ports of its own.
inline std::unique_ptr<Child> start_vsftpd(const ServiceNetns& net, const TempDir& dir, uint32_t address) {
  const passwd* ftp = ::getpwnam("ftp");
  const std::string root = dir / "vsftpd";
  std::filesystem::create_directories(root + "/upload");
  std::filesystem::create_directories(dir / "empty");
  if (ftp != nullptr && ::chown((root + "/upload").c_str(), ftp->pw_uid, ftp->pw_gid) != 0) return nullptr;
  std::ofstream(dir / "vsftpd.conf") << "listen=YES\nlisten_ipv6=NO\nbackground=NO\n"
                                     << "listen_address=" << dotted(address) << "\nlisten_port=21\n"
                                     << "anonymous_enable=YES\nno_anon_password=YES\nanon_root=" << root << "\n"
                                     << "local_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
                                     << "anon_umask=022\npasv_enable=YES\npasv_min_port=50000\npasv_max_port=50100\n"
                                     << "port_enable=YES\nconnect_from_port_20=YES\nseccomp_sandbox=NO\n"
                                     << "isolate_network=NO\nisolate=NO\nsecure_chroot_dir=" << (dir / "empty")
                                     << "\nxferlog_enable=NO\ndirmessage_enable=NO\nftpd_banner=box vsftpd\n";
  return std::make_unique<Child>(net.in_servers({"vsftpd", dir / "vsftpd.conf"}), dir / "vsftpd.log");
}

}  // namespace duza::box_test
