// An FTP virtual service between network namespaces: curl in the client's
// namespace through the fast path's FTP control and data engines on the
// slice's model (the TTE's sockets in the card's namespace) to vsftpd and
// pyftpdlib in the back ends'; passive (PASV, the 227 rewritten) and
// active (PORT rewritten) transfers both ways, listings, every file equal
// to its source.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "box/service_netns.h"
#include "engine_road.h"

namespace duza::box_test {
namespace {

using namespace std::chrono_literals;
using test::EngineRoad;
using test::RoadPlaces;

constexpr uint16_t kPassiveLow = 40000;
constexpr uint16_t kPassivePorts = 8;
constexpr const char* kPython = "/usr/bin/python3";  // Debian's, with python3-pyftpdlib

// vsftpd on its own configuration: standalone, anonymous (no user of the
// machine's), uploads into upload/ of its root, passive ports of its own.
std::unique_ptr<Child> start_vsftpd(const ServiceNetns& net, const TempDir& dir, uint32_t address) {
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

// pyftpdlib's FTP server, anonymous with write rights (-w), on its root.
std::unique_ptr<Child> start_pyftpdlib(const ServiceNetns& net, const TempDir& dir, uint32_t address) {
  const std::string root = dir / "pyftpdlib";
  std::filesystem::create_directories(root + "/upload");
  return std::make_unique<Child>(net.in_servers({kPython, "-m", "pyftpdlib", "-i", dotted(address), "-p", "21", "-w",
                                                 "-d", root, "-r", "51000-51100"}),
                                 dir / "pyftpdlib.log");
}

// One curl in the client's namespace through the road: its exit status.
int curl(EngineRoad& road, const ServiceNetns& net, std::vector<std::string> args, const std::string& log) {
  args.insert(args.begin(), {"curl", "-sSv", "--max-time", "110"});
  return run_through(road, net.in_client(args), log);
}

struct Mode {
  const char* name;
  std::vector<std::string> options;
};
const Mode kModes[] = {{"passive", {"--disable-epsv"}}, {"active", {"-P", "-", "--disable-eprt"}}};

// Lists pub/, then moves each file down and up in each mode; each copy
// equal to its source, and after each transfer nothing left on the road.
void transfers(EngineRoad& road, const ServiceNetns& net, const TempDir& dir, const std::string& root,
               const std::vector<std::pair<std::string, size_t>>& files) {
  const std::string url = "ftp://" + dotted(kVip) + "/";
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    std::vector<std::string> list = mode.options;
    list.insert(list.end(), {"-o", dir / "listing", url + "pub/"});
    ASSERT_EQ(curl(road, net, list, dir / "curl.log"), 0) << read_file(dir / "curl.log") << road.state();
    for (const auto& [name, bytes] : files)
      EXPECT_NE(read_file(dir / "listing").find(name), std::string::npos) << read_file(dir / "listing");
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      std::vector<std::string> down = mode.options;
      down.insert(down.end(), {"-o", dir / "down", cat(url, "pub/", name)});
      ASSERT_EQ(curl(road, net, down, dir / "curl.log"), 0) << read_file(dir / "curl.log");
      const std::string source = read_file(cat(root, "/pub/", name));
      EXPECT_EQ(read_file(dir / "down").size(), bytes);
      EXPECT_TRUE(read_file(dir / "down") == source) << "down byte for byte";

      const std::string upName = cat(std::string(mode.name), "_", name);
      std::vector<std::string> up = mode.options;
      up.insert(up.end(), {"-T", cat(root, "/pub/", name), cat(url, "upload/", upName)});
      ASSERT_EQ(curl(road, net, up, dir / "curl.log"), 0) << read_file(dir / "curl.log");
      EXPECT_TRUE(read_file(cat(root, "/upload/", upName)) == source) << "up byte for byte";
      EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
    }
  }
}

RoadPlaces box_places(const ServiceNetns& net, uint32_t server) {
  RoadPlaces p;
  p.vip = kVip;
  p.proxy = kCardServer;
  p.netns = net.card();
  p.ftpPort = 21;
  p.passiveLow = kPassiveLow;
  p.passivePorts = kPassivePorts;
  p.ftpServer = {server, 21};
  p.l4Servers = {{server, 9}};
  p.catMask = 0;  // every client translated: the proxy address
  return p;
}

TEST(FtpBox, CurlMovesFilesThroughTheServiceBothWaysInBothModesUnchanged) {
  ServiceNetns net;
  if (!net.made()) GTEST_SKIP() << net.why();
  for (const char* tool : {"curl", "vsftpd"})
    if (!has(tool)) GTEST_SKIP() << tool << " is not installed";
  if (std::system((std::string(kPython) + " -c 'import pyftpdlib' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "python3-pyftpdlib is not installed";
  if (::getpwnam("ftp") == nullptr) GTEST_SKIP() << "no user ftp (vsftpd's anonymous user)";
  TempDir dir("ftpbox");
  struct Server {
    const char* name;
    std::unique_ptr<Child> (*start)(const ServiceNetns&, const TempDir&, uint32_t);
    uint32_t address;
  };
  const Server servers[] = {{"vsftpd", start_vsftpd, kBackEnd}, {"pyftpdlib", start_pyftpdlib, kBackEnd + 1}};
  const std::vector<std::pair<std::string, size_t>> files = {{"one_mib", 1 << 20}, {"hundred_mib", 100u << 20}};
  for (const Server& s : servers) {
    SCOPED_TRACE(s.name);
    const std::string root = dir / s.name;
    std::filesystem::create_directories(root + "/pub");
    for (const auto& [name, bytes] : files) write_pattern(cat(root, "/pub/", name), bytes);
    std::unique_ptr<Child> daemon = s.start(net, dir, s.address);
    ASSERT_NE(daemon, nullptr);
    ASSERT_TRUE(await_server(net, *daemon, s.address, 21)) << read_file(dir / (std::string(s.name) + ".log"));
    test::in_card_module([&](const auto& ring) {
      EngineRoad road(box_places(net, s.address));
      ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
      transfers(road, net, dir, root, files);
      if (HasFailure()) ADD_FAILURE() << "the card's events:\n" << ring();
    });
  }
}

}  // namespace
}  // namespace duza::box_test
