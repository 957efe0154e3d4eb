// The client against Debian's chronyd on loopback, and its packets as tshark
// decodes them.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

#include "chronyd_conf.h"
#include "hw/testing/free_port.h"
#include "ntp_fixture.h"
#include "ntp_impl.h"
#include "ose/bytes.h"

namespace ntpk::test {
namespace {

// A program of the test, its output in `log`; ended by its id.
class Child {
 public:
  Child(std::vector<std::string> args, const std::string& log) {
    ose::blocking([&] { return pid_ = spawn_logged(std::move(args), log); });
  }
  ~Child() { stop(SIGTERM); }
  void stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ose::blocking([&] { return ::waitpid(pid_, nullptr, 0); });
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Outside the kernel.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* f = ::popen(command.c_str(), "r");
  if (!f) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  ::pclose(f);
  return out;
}

// Carries datagrams between the box and chronyd on a port of its own; runs
// `before_reply` (once) before it passes the next reply on.
class Relay {
 public:
  explicit Relay(uint16_t chronyd) {
    fd_ = loopback_udp_socket(&port_);
    chronyd_.sin_family = AF_INET;
    chronyd_.sin_addr.s_addr = htonl(kLoopback);
    chronyd_.sin_port = htons(chronyd);
  }
  ~Relay() { ::close(fd_); }
  uint16_t port() const { return port_; }
  void start() {
    spawn("relay", 16, [this] {
      for (;;) {
        ose::wait_fd(fd_, EPOLLIN);
        uint8_t data[512];
        sockaddr_in from{};
        socklen_t l = sizeof from;
        const ssize_t n = ::recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &l);
        if (n < 0) continue;
        const bool reply = from.sin_port == chronyd_.sin_port;
        if (reply && before_reply) std::exchange(before_reply, nullptr)();
        if (!reply) box_ = from;
        const sockaddr_in& to = reply ? box_ : chronyd_;
        ::sendto(fd_, data, size_t(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      }
    });
  }
  std::function<void()> before_reply;

 private:
  int fd_;
  uint16_t port_;
  sockaddr_in chronyd_{}, box_{};
};

class ChronydTest : public NtpTest {
 protected:
  ChronydTest() { config_.virtual_clock = false; }  // chronyd keeps the real time
  // Waits up to `seconds` for `done`.
  bool within(int seconds, const std::function<bool()>& done) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (done()) return true;
      pass(100);
    }
    return done();
  }
};

TEST_F(ChronydTest, RepliesOfChronydAreSamplesOfTheBoxesOffsetAuthenticWithTheRightKey) {
  if (!installed("/usr/sbin/chronyd")) GTEST_SKIP() << "chronyd is not installed (tools/setup installs chrony)";
  TempDir dir;
  const uint16_t port = hw::testing::test_port();
  Relay relay(port);
  remote_port_ = relay.port();
  const std::string conf = write_chronyd_conf(dir.path(), port);
  const std::string capture = dir.path() + "/ntp.pcap";
  const bool can_capture = installed("/usr/bin/tshark") && ::geteuid() == 0;

  run([&] {
    Child chronyd({"/usr/sbin/chronyd", "-x", "-d", "-f", conf}, dir.path() + "/chronyd.log");
    std::unique_ptr<Child> tshark;
    if (can_capture) {
      tshark = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/tshark", "-i", "lo", "-f",
                                                                "udp port " + std::to_string(port), "-w", capture},
                                       dir.path() + "/tshark.log");
      // Once its capture child has the device open ("Capturing on" comes before).
      within(10, [&] { return file_text(dir.path() + "/tshark.log").find("Capture started.") != std::string::npos; });
    }
    relay.start();
    ASSERT_EQ(start_service(), NTP_OK);
    configure(1, 3);
    pass(100);
    ose::TimePair now;
    ose::rtc_get_time(&now);
    now.seconds += 5;  // the box's calendar runs 5 s ahead of chronyd's
    ose::rtc_set_time(&now);
    ASSERT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, kLoopback, 4, 6, 4, 0, true), NTP_OK);
    Peer* server = ntpFindExistingIp(kLoopback, nullptr, MODE_CLIENT);

    // The samples as they come into the server's filter.
    std::vector<Sample> samples;
    uint32_t seen = 0;
    auto look = [&] {
      if (server->filterNext != seen) samples.push_back(newest_sample(server));
      seen = server->filterNext;
      return samples.size();
    };
    ASSERT_TRUE(within(45, [&] { return look() >= 2; }))
        << "responses " << server->responses << ", flash " << server->flash << "\n"
        << file_text(dir.path() + "/chronyd.log");
    EXPECT_GE(server->responses, 2u);
    EXPECT_EQ(server->requestState, REQUEST_ANSWERED);

    ASSERT_EQ(set_key(1, "secret"), NTP_OK);
    ASSERT_EQ(add_ip(NTP_ADD_IP_SERVER_REQUEST, kLoopback, 4, 6, 4, 1, true), NTP_OK);
    const size_t plain = look();
    ASSERT_TRUE(within(10, [&] { return look() > plain; }));
    EXPECT_TRUE(server->flags & PEER_AUTHENTIC);
    EXPECT_EQ(server->flash, 0u);

    // Chronyd drops requests with a wrong digest: the text changes on our
    // side once a request it took is answered, before we check the answer.
    relay.before_reply = [&] { EXPECT_EQ(set_key(1, "wrong"), NTP_OK); };
    EXPECT_TRUE(within(10, [&] { return server->flash == FLASH_AUTH; })) << server->flash;
    for (const Sample& s : samples) {
      EXPECT_NEAR(s.offset, -5, 0.05);
      EXPECT_GE(s.delay, -0.05);
      EXPECT_LT(s.delay, 0.05);
    }
    pass(1500);  // tshark writes what it captured
    chronyd.stop(SIGTERM);
    if (tshark) tshark->stop(SIGINT);
  });

  if (!can_capture) GTEST_SKIP() << "the packets are not checked: capturing on lo needs tshark and root";
  const std::string fields = command_output("/usr/bin/tshark -r " + capture + " -d udp.port==" + std::to_string(port) +
                                            ",ntp -Y 'udp.dstport==" + std::to_string(port) +
                                            "' -T fields -e udp.length -e ntp.flags.vn -e ntp.flags.mode 2>/dev/null");
  std::istringstream lines(fields);
  int plain = 0, keyed = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    int udp_length = 0, version = 0, mode = 0;
    words >> udp_length >> version >> mode;
    EXPECT_EQ(version, 4) << line;
    EXPECT_EQ(mode, 3) << line;
    if (udp_length == 8 + 48)
      ++plain;
    else if (udp_length == 8 + 68)
      ++keyed;
    else
      ADD_FAILURE() << "a request of " << udp_length - 8 << " bytes: " << line;
  }
  EXPECT_GE(plain, 2) << fields;
  EXPECT_GE(keyed, 2) << fields;
}

}  // namespace
}  // namespace ntpk::test
