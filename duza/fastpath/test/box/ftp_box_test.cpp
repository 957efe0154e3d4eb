// An FTP virtual service between network namespaces: curl in the client's
// namespace through the fast path's FTP control and data engines on the
// slice's model (the TTE's sockets in the card's namespace) to vsftpd and
// pyftpdlib in the back ends'; passive (PASV, the 227 rewritten) and
// active (PORT rewritten) transfers both ways, listings, every file equal
// to its source; clients that misbehave leave nothing behind.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "box/box_daemons.h"
#include "box/service_netns.h"
#include "engine_road.h"
#include "ose/ose.h"

namespace duza::box_test {
namespace {

using namespace std::chrono_literals;
using test::EngineRoad;
using test::RoadPlaces;

// Below the kernel's ephemeral range: a port it picks for the control
// listener (port 0) could otherwise take one of them.
constexpr uint16_t kPassiveLow = 30000;
constexpr uint16_t kPassivePorts = 8;
constexpr const char* kPython = "/usr/bin/python3";  // Debian's, with python3-pyftpdlib

// pyftpdlib's FTP server with write rights (-w) on its root, its one user
// the login's.
std::unique_ptr<Child> start_pyftpdlib(const ServiceNetns& net, const TempDir& dir, uint32_t address,
                                       const FtpLogin& login) {
  const std::string root = dir / "pyftpdlib";
  std::filesystem::create_directories(root + "/upload");
  return std::make_unique<Child>(
      net.in_servers({kPython, "-m", "pyftpdlib", "-i", dotted(address), "-p", "21", "-w", "-d", root, "-r",
                      "51000-51100", "-u", login.user, "-P", login.password}),
      dir / "pyftpdlib.log");
}

// curl's arguments in the client's namespace, logging in with `login`.
std::vector<std::string> curl_argv(const ServiceNetns& net, const FtpLogin& login, std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-sSv", "--max-time", "110", "-u", cat(login.user, ":", login.password)});
  return net.in_client(args);
}

// One curl through the road: its exit status.
int curl(EngineRoad& road, const ServiceNetns& net, const FtpLogin& login, const std::vector<std::string>& args,
         const std::string& log) {
  return run_through(road, curl_argv(net, login, args), log);
}

struct Mode {
  const char* name;
  std::vector<std::string> options;
};
const Mode kModes[] = {{"passive", {"--disable-epsv"}}, {"active", {"-P", "-", "--disable-eprt"}}};

// Lists pub/, then moves each file down and up in each mode; each copy
// equal to its source, and after each transfer nothing left on the road.
// The uploads' names begin with `tag`.
void transfers(EngineRoad& road, const ServiceNetns& net, const FtpLogin& login, const TempDir& dir,
               const std::string& root, const std::vector<std::pair<std::string, size_t>>& files,
               const std::string& tag) {
  const std::string url = "ftp://" + dotted(kVip) + "/";
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    std::vector<std::string> list = mode.options;
    list.insert(list.end(), {"-o", dir / "listing", url + "pub/"});
    ASSERT_EQ(curl(road, net, login, list, dir / "curl.log"), 0) << read_file(dir / "curl.log") << road.state();
    for (const auto& [name, bytes] : files)
      EXPECT_NE(read_file(dir / "listing").find(name), std::string::npos) << read_file(dir / "listing");
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      std::vector<std::string> down = mode.options;
      down.insert(down.end(), {"-o", dir / "down", cat(url, "pub/", name)});
      ASSERT_EQ(curl(road, net, login, down, dir / "curl.log"), 0) << read_file(dir / "curl.log");
      const std::string source = read_file(cat(root, "/pub/", name));
      EXPECT_EQ(read_file(dir / "down").size(), bytes);
      EXPECT_TRUE(read_file(dir / "down") == source) << "down byte for byte";

      const std::string upName = cat(tag, "_", std::string(mode.name), "_", name);
      std::vector<std::string> up = mode.options;
      up.insert(up.end(), {"-T", cat(root, "/pub/", name), cat(url, "upload/", upName)});
      ASSERT_EQ(curl(road, net, login, up, dir / "curl.log"), 0) << read_file(dir / "curl.log");
      EXPECT_TRUE(read_file(cat(root, "/upload/", upName)) == source) << "up byte for byte";
      EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
    }
  }
}

// The client translated to the proxy address (mask 0), or keeping its own
// (every bit: the client is not on the back ends' subnet).
RoadPlaces box_places(const ServiceNetns& net, uint32_t server, uint32_t catMask = 0) {
  RoadPlaces p;
  p.vip = kVip;
  p.proxy = kCardServer;
  p.netns = net.card();
  p.ftpPort = 21;
  p.passiveLow = kPassiveLow;
  p.passivePorts = kPassivePorts;
  p.ftpServer = {server, 21};
  p.l4Servers = {{server, 9}};
  p.catMask = catMask;
  return p;
}

const std::vector<std::pair<std::string, size_t>> kFiles = {{"one_mib", 1 << 20}, {"hundred_mib", 100u << 20}};

class FtpBox : public ::testing::Test {
 protected:
  struct Server {
    const char* name;
    std::unique_ptr<Child> (*start)(const ServiceNetns&, const TempDir&, uint32_t, const FtpLogin&);
    uint32_t address;
  };
  static constexpr Server kVsftpd = {"vsftpd", start_vsftpd, kBackEnd};
  static constexpr Server kPyftpdlib = {"pyftpdlib", start_pyftpdlib, kBackEnd + 1};

  void SetUp() override {
    if (!net.made()) GTEST_SKIP() << net.why();
    for (const char* tool : {"curl", "vsftpd"})
      if (!has(tool)) GTEST_SKIP() << tool << " is not installed";
    if (std::system((std::string(kPython) + " -c 'import pyftpdlib' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "python3-pyftpdlib is not installed";
    if (!user.why().empty()) GTEST_SKIP() << user.why();
  }
  // The server's root with kFiles in pub/, the server listening.
  std::string start(const Server& s) {
    std::string root = dir / s.name;
    std::filesystem::create_directories(root + "/pub");
    for (const auto& [name, bytes] : kFiles) write_pattern(cat(root, "/pub/", name), bytes);
    daemons.push_back(s.start(net, dir, s.address, user.login()));
    EXPECT_NE(daemons.back(), nullptr);
    EXPECT_TRUE(daemons.back() != nullptr && await_server(net, *daemons.back(), s.address, 21))
        << read_file(dir / (std::string(s.name) + ".log"));
    return root;
  }

  ServiceNetns net;
  TempDir dir{"ftpbox"};
  // Both servers' login: vsftpd's a local user of the machine's, made for
  // the test (in vsftpd's root) and gone with it.
  LocalFtpUser user{dir / "vsftpd"};
  std::vector<std::unique_ptr<Child>> daemons;
};

TEST_F(FtpBox, CurlMovesFilesThroughTheServiceBothWaysInBothModesUnchanged) {
  const struct {
    const char* name;
    uint32_t catMask;
  } translations[] = {{"translated", 0}, {"own_address", 0xFFFFFFFF}};
  for (const Server& s : {kVsftpd, kPyftpdlib}) {
    SCOPED_TRACE(s.name);
    const std::string root = start(s);
    ASSERT_FALSE(HasFailure());
    for (const auto& t : translations) {
      SCOPED_TRACE(t.name);
      test::in_card_module([&](const auto& ring) {
        EngineRoad road(box_places(net, s.address, t.catMask));
        ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
        transfers(road, net, user.login(), dir, root, kFiles, t.name);
        if (HasFailure()) ADD_FAILURE() << "the card's events:\n" << ring();
      });
    }
  }
}

// The passive port a curl was given, from its log ("" when none).
std::string passive_port(const std::string& log) {
  const std::string text = read_file(log);
  const std::string mark = "Connecting to " + dotted(kVip) + " (" + dotted(kVip) + ") port ";
  const size_t at = text.find(mark);
  return at == std::string::npos ? "" : text.substr(at + mark.size(), text.find('\n', at) - at - mark.size());
}

TEST_F(FtpBox, TwoClientsAtOnceGetDistinctPassivePorts) {
  start(kVsftpd);
  ASSERT_FALSE(HasFailure());
  test::in_card_module([&](const auto&) {
    EngineRoad road(box_places(net, kVsftpd.address));
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    const std::string url = cat("ftp://", dotted(kVip), "/pub/hundred_mib");
    const auto download = [&](const std::string& name) {
      return std::make_unique<Child>(curl_argv(net, user.login(), {"--disable-epsv", "-o", dir / name, url}),
                                     dir / cat(name, ".log"));
    };
    std::unique_ptr<Child> first = download("first"), second = download("second");
    ASSERT_TRUE(road.until([&] { return first->exited() && second->exited(); }, std::chrono::seconds(120)));
    EXPECT_EQ(first->status(), 0) << read_file(dir / "first.log");
    EXPECT_EQ(second->status(), 0) << read_file(dir / "second.log");
    const std::string source = read_file(dir / "vsftpd/pub/hundred_mib");
    EXPECT_TRUE(read_file(dir / "first") == source);
    EXPECT_TRUE(read_file(dir / "second") == source);
    EXPECT_NE(passive_port(dir / "first.log"), "");
    EXPECT_NE(passive_port(dir / "first.log"), passive_port(dir / "second.log"));
    EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
  });
}

// A PORT naming a third host (curl's --ftp-port with another address of
// the client's namespace) or a privileged port is a bounce: curl gets the
// 421 reply, nothing connects to it, and a later client is served.
TEST_F(FtpBox, APortNamingAThirdHostOrAPrivilegedPortGets421AndALaterClientIsServed) {
  start(kVsftpd);
  ASSERT_FALSE(HasFailure());
  const struct {
    const char* name;
    std::string port;
  } bounces[] = {{"a third host", dotted(kThirdHost)}, {"a privileged port", dotted(kClient) + ":600"}};
  test::in_card_module([&](const auto& ring) {
    EngineRoad road(box_places(net, kVsftpd.address));
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    const std::string url = cat("ftp://", dotted(kVip), "/pub/one_mib");
    for (const auto& b : bounces) {
      SCOPED_TRACE(b.name);
      EXPECT_NE(
          curl(road, net, user.login(), {"-P", b.port, "--disable-eprt", "-o", dir / "bounced", url}, dir / "curl.log"),
          0);
      const std::string log = read_file(dir / "curl.log");
      EXPECT_NE(log.find("< 421 Resource Unavailable. Closing control connection."), std::string::npos) << log;
      EXPECT_EQ(log.find("Connection accepted"), std::string::npos) << "nothing connected to it: " << log;
      EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
    }
    EXPECT_EQ(curl(road, net, user.login(), {"--disable-epsv", "-o", dir / "served", url}, dir / "curl.log"), 0)
        << read_file(dir / "curl.log");
    EXPECT_TRUE(read_file(dir / "served") == read_file(dir / "vsftpd/pub/one_mib")) << "the later client's file";
    EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
    if (HasFailure()) ADD_FAILURE() << "the card's events:\n" << ring();
  });
}

// Python's ftplib in the client's namespace: a passive port that another
// host reaches first is refused; the client's own data connection then
// carries the file.
constexpr const char* kThief = R"(import ftplib, socket, sys
vip, third, user, password = sys.argv[1:5]
f = ftplib.FTP()
f.connect(vip, 21, timeout=20)
f.login(user, password)
f.voidcmd('TYPE I')
reply = f.sendcmd('PASV')
numbers = reply[reply.index('(') + 1:reply.index(')')].split(',')
port = int(numbers[4]) * 256 + int(numbers[5])
thief = socket.socket()
thief.bind((third, 0))
thief.settimeout(10)
try:
    thief.connect((vip, port))
    print('thief', 'refused' if thief.recv(1) == b'' else 'served')
except OSError:
    print('thief', 'refused')
data = socket.create_connection((vip, port), timeout=10)
f.putcmd('RETR pub/one_mib')
print('retr', f.getresp()[:3])
got = b''
while True:
    chunk = data.recv(65536)
    if not chunk:
        break
    got += chunk
print('bytes', len(got))
print('done', f.getresp()[:3])
f.quit()
)";

TEST_F(FtpBox, APassivePortThatAnotherHostReachesFirstIsRefused) {
  start(kVsftpd);
  ASSERT_FALSE(HasFailure());
  std::ofstream(dir / "thief.py") << kThief;
  test::in_card_module([&](const auto&) {
    EngineRoad road(box_places(net, kVsftpd.address));
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    const int status = run_through(road,
                                   net.in_client({kPython, dir / "thief.py", dotted(kVip), dotted(kThirdHost),
                                                  user.login().user, user.login().password}),
                                   dir / "thief.log");
    EXPECT_EQ(status, 0) << read_file(dir / "thief.log");
    EXPECT_EQ(read_file(dir / "thief.log"),
              "thief refused\nretr 150\nbytes " + std::to_string(1 << 20) + "\ndone 226\n");
    EXPECT_TRUE(road.until([&] { return road.allReleased(); })) << road.state();
  });
}

// FTP clients that misbehave, in Python's ftplib and sockets: each prints
// how it ended.
constexpr const char* kMisbehavingFtp = R"(import ftplib, socket, struct, sys, time
vip, case, user, password = sys.argv[1:5]
def reset(s):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    s.close()
def read_to_end(s):
    try:
        while s.recv(65536):
            pass
    except TimeoutError:
        return False
    except OSError:
        pass
    return True
if case == 'silent':
    s = socket.create_connection((vip, 21), timeout=20)
    time.sleep(1)
    s.close()
    print('closed')
    sys.exit()
f = ftplib.FTP()
f.connect(vip, 21, timeout=20)
f.login(user, password)
f.voidcmd('TYPE I')
if case == 'long-line':
    f.sock.sendall(b'NOOP ' + b'x' * 65536 + b'\r\n')
    print('ended' if read_to_end(f.sock) else 'open')
elif case == 'close-during-rewrite':
    f.sock.sendall(b'PASV\r\n')
    reset(f.sock)
    print('reset')
elif case in ('data-reset', 'control-reset'):
    data = f.transfercmd('RETR pub/hundred_mib')
    got = 0
    while got < 1 << 20:
        got += len(data.recv(65536))
    if case == 'data-reset':
        reset(data)
        try:
            reply = f.getresp()
        except ftplib.Error as e:
            reply = str(e)
        print('reset', reply[:1] in ('2', '4'))
        f.quit()
    else:
        reset(f.sock)
        print('reset', read_to_end(data))
)";

// Each client misbehaves on a control connection of its own: it says
// nothing, sends a 64 KiB line, resets while its PASV is rewritten, resets
// its data connection or its control connection during a 100 MiB
// download. Nothing of it is left (contexts, sessions, buffers, proxy and
// passive ports), and curl is served after it.
TEST_F(FtpBox, MisbehavingClientsLeaveNothingAndALaterClientIsServed) {
  start(kVsftpd);
  ASSERT_FALSE(HasFailure());
  std::ofstream(dir / "client.py") << kMisbehavingFtp;
  const struct {
    const char* name;
    const char* saw;
  } cases[] = {{"silent", "closed"},
               {"long-line", "ended"},
               {"close-during-rewrite", "reset"},
               {"data-reset", "reset True"},
               {"control-reset", "reset True"}};
  test::in_card_module([&](const auto& ring) {
    EngineRoad road(box_places(net, kVsftpd.address));
    ASSERT_TRUE(road.tte != nullptr && road.tteError.empty()) << road.tteError;
    const FtpPortMgr& passive = road.gd->tables.getVS(test::kRoadDataVs)->portMgr;
    const auto passivePortsFree = [&] {
      for (uint16_t p = kPassiveLow; p < kPassiveLow + kPassivePorts; ++p)
        if (passive.find(p) != nullptr) return false;
      return true;
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const int status = run_through(
          road,
          net.in_client({kPython, dir / "client.py", dotted(kVip), c.name, user.login().user, user.login().password}),
          dir / "client.log");
      EXPECT_EQ(status, 0) << read_file(dir / "client.log");
      EXPECT_EQ(read_file(dir / "client.log"), cat(c.saw, "\n"));
      // The card's clock runs on meanwhile: a passive port whose client went
      // waits out its time for the data connection.
      EXPECT_TRUE(road.until(
          [&] {
            if (road.allReleased() && passivePortsFree()) return true;
            ose::delay(10);
            return false;
          },
          30s))
          << road.state();
      EXPECT_EQ(
          curl(road, net, user.login(),
               {"--disable-epsv", "-o", dir / "served", cat("ftp://", dotted(kVip), "/pub/one_mib")}, dir / "curl.log"),
          0)
          << read_file(dir / "curl.log");
      EXPECT_TRUE(read_file(dir / "served") == read_file(dir / "vsftpd/pub/one_mib")) << "the later client's file";
      EXPECT_TRUE(road.until([&] { return road.allReleased() && passivePortsFree(); })) << road.state();
    }
    if (HasFailure()) ADD_FAILURE() << "the card's events:\n" << ring();
  });
}

// A daemon the test started ends with the test's process, whatever ends it:
// a stand-in of the test starts one and is killed as ctest's time-out
// kills a test, no destructor running.
TEST(BoxChild, ADaemonEndsWithTheTestsProcessWhateverEndsIt) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t stand_in = ::fork();
  ASSERT_GE(stand_in, 0);
  if (stand_in == 0) {
    Child daemon({"sleep", "300"});
    const pid_t pid = daemon.pid();
    (void)!::write(pipe_fds[1], &pid, sizeof pid);
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  pid_t daemon = 0;
  ASSERT_EQ(::read(pipe_fds[0], &daemon, sizeof daemon), ssize_t(sizeof daemon));
  ::close(pipe_fds[0]);
  ASSERT_GT(daemon, 0);
  EXPECT_EQ(::kill(daemon, 0), 0) << "it runs";
  ::kill(stand_in, SIGKILL);
  ::waitpid(stand_in, nullptr, 0);
  bool gone = false;
  for (int tries = 0; tries < 1000 && !gone; ++tries) {
    gone = ::kill(daemon, 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "sleep " << daemon << " outlived the test";
  if (!gone) ::kill(daemon, SIGKILL);
}

}  // namespace
}  // namespace duza::box_test
