// The daemon and its session processes over the socket-service stand-in:
// Debian's ssh through the key exchange, the refusals, a port held
// elsewhere, and a session ended by the daemon's end or its kill code.
// The test's process makes the daemon as the main process does; a stand-in
// of the main process answers the hook-ups.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ksl_fixture.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"
#include "ssh/sshd_checks.h"
#include "ssh/sshd_daemon.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_hostkey.h"
#include "ssh/sshd_kex.h"
#include "ssh/sshd_main.h"
#include "ssh/sshd_signals.h"
#include "ssh/sshd_util.h"
#include "user_keys.h"
#include "utils/cfgutil.h"
#include "utils/text.h"

namespace ssh {
namespace {

using kosInetApi::test::Program;

constexpr uint32_t kRejectEvent = 0x270002;

// The main process's part: each hook-up answered, and the daemon check
// run at the daemon's wake-up (the server is up once it listens).
void main_standin() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::SIGSELECT number = ose::get32(sig, 0);
    if (number == SSHD_HOOKUP_SESSION_SIG) {
      ose::send(&sig, ose::sender(&sig));
      continue;
    }
    ose::free_buf(&sig);
    if (number == SSHD_WAKEUP) {
      sshd_GetOperPtr()->operBgDataCheck = 0;
      sshd_CheckDaemonData();
    }
  }
}

bool within(const std::function<bool()>& done, ose::OSTIME ms = 20000) {
  for (ose::OSTIME waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    ose::delay(10);
  }
  return true;
}

// A raw client on a Linux socket: what it reads until the server closes
// or `enough` holds (20 s at most).
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // Reads until `enough` holds of what came, or the end; true at the end.
  bool read(const std::function<bool(const std::string&)>& enough) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!enough(got_) && std::chrono::steady_clock::now() < deadline) {
      ose::wait_fd(fd_, EPOLLIN, 100);
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n > 0) got_.append(buffer, size_t(n));
    }
    return false;
  }
  const std::string& got() const { return got_; }
  // The server's end of this connection: the descriptor of this Linux
  // process (where the socket-service stand-in keeps its sockets) whose
  // peer is this client; -1 when none is.
  int served_socket() const {
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::atoi(entry.path().filename().c_str());
      sockaddr_in peer{};
      length = sizeof peer;
      if (fd != fd_ && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
          peer.sin_family == AF_INET && peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr)
        return fd;
    }
    return -1;
  }
  // Connected, sends its line and reads the server's line and KEXINIT:
  // true once the key exchange is on.
  bool in_key_exchange() {
    if (!connected_) return false;
    send("SSH-2.0-probe\r\n");
    const auto kexinit = [](const std::string& got) { return got.find("curve25519") != got.npos; };
    read(kexinit);
    return kexinit(got_);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string got_;
};

class SshdDaemon : public kosInetApi::test::SocketTest {
 protected:
  static void SetUpTestSuite() { host_key_ = EVP_RSA_gen(2048); }
  static void TearDownTestSuite() { EVP_PKEY_free(host_key_); }

  // Runs `body` with the family's records published, a host key loaded,
  // the server up on a port of its own and `configure` applied before the
  // daemon is made.
  void with_daemon(const std::function<void(SshdConfig&)>& configure, const std::function<void()>& body) {
    run([&] {
      auto env = std::make_unique<SshdEnv>();
      sshd_SetEnvPtr(env.get());
      SshdConfig& config = *env->SshdEnvGetConfigPtr();
      SshdOper& oper = *env->SshdEnvGetOperPtr();
      SshdData& data = *env->SshdEnvGetDataPtr();
      SshdServerKey key{serving_key_ ? serving_key_ : host_key_, !serving_key_ || EVP_PKEY_is_a(serving_key_, "RSA")};
      data.serverKey = &key;
      config.adminState = 1;
      const int probe = kosInetApi::test::bound_socket(SOCK_STREAM, &port_);
      ::close(probe);
      config.sshdPort = port_;
      configure(config);
      sshd_OperUpdate(&config, &oper, &data, legacy_kex_);
      data.pidMain = ose::test::spawn("sshd:0.0", 20, main_standin);
      sshd_SetDaemonEntry(sshd_daemon);
      daemon_ = data.pidDaemon = create_sshd_proc(0, 0);
      env_ = env.get();
      body();
      sshd_SetDaemonEntry(nullptr);
      end(daemon_);
      for (uint32_t i = 0; i < kSshdSessions; ++i) end(env->SshdEnvGetSessionPtr(i)->spawnPid);
      end(data.pidMain);
      data.serverKey = nullptr;
      sshd_SetEnvPtr(nullptr);
    });
  }
  static void end(ose::PROCESS pid) {
    if (pid && !(ose::get_ptype(pid) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL))) ose::kill_proc(pid);
  }
  SshdOper& oper() { return *env_->SshdEnvGetOperPtr(); }
  bool listening() {
    return within([&] { return oper().listening == 1 && oper().operState == 1; });
  }
  std::string ssh(const std::string& options = "") {
    Program p(
        "ssh -vv -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "-o ConnectTimeout=20 -p " +
        std::to_string(port_) + " " + options + " probe@127.0.0.1 true 2>&1");
    return p.output();
  }

  static EVP_PKEY* host_key_;
  EVP_PKEY* serving_key_ = nullptr;  // the host key in place of host_key_
  bool legacy_kex_ = false;          // the legacy exchange offered
  SshdEnv* env_ = nullptr;
  ose::PROCESS daemon_ = 0;
  uint16_t port_ = 0;
  int holder_ = -1;  // a Linux socket that holds the port
};
EVP_PKEY* SshdDaemon::host_key_ = nullptr;

// Debian's ssh agrees on the modern algorithms, is told the signature
// algorithms of user keys (EXT_INFO) and logs in with the key configured
// for its user: RSA (signing rsa-sha2-512), or DSA for an older client's
// "ssh-dss"; with no authentication process here to give the user's SSH
// privilege, it is none, and the session ends at once.
TEST_F(SshdDaemon, DebianSshAgreesOnTheKeyExchangeAndLogsInWithItsConfiguredKey) {
  if (access("/usr/bin/ssh", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/ssh (tools/setup installs openssh-client)";
  struct Case {
    const char* keygen;
    const char* options;
    const char* signed_with;
  };
  for (const Case c : {Case{"-t rsa -b 2048", "", "rsa-sha2-512"},
                       Case{"-t dsa", " -o PubkeyAcceptedAlgorithms=+ssh-dss", "ssh-dss"}}) {
    SCOPED_TRACE(c.keygen);
    ose::test::TempDir dir;
    const std::string key = dir.path() + "/probe";
    ASSERT_EQ(
        std::system(("ssh-keygen -q " + std::string(c.keygen) + " -N '' -C probe -f " + key + " </dev/null >/dev/null")
                        .c_str()),
        0);
    std::string pub;
    {
      std::ifstream in(key + ".pub");
      in >> pub >> pub;
    }
    testing::internal::CaptureStderr();
    with_daemon([&](SshdConfig&) { ASSERT_EQ(sshd_install_OperClientKeyData(0, "probe", pub.c_str(), 1), 1); },
                [&] {
                  ASSERT_TRUE(listening());
                  const std::string log = ssh("-i " + key + " -o IdentitiesOnly=yes" + c.options);
                  const std::string accepted = std::string("Server accepts key: ") + key;
                  // Whole lines: curve25519-sha256 begins its @libssh.org name.
                  for (const std::string& seen :
                       {std::string("Remote protocol version 2.0, remote software version Application_Switch_1.0.0\r"),
                        std::string("kex: algorithm: curve25519-sha256\r"),
                        std::string("kex: host key algorithm: rsa-sha2-512"),
                        std::string("kex: server->client cipher: aes128-ctr MAC: hmac-sha2-256"),
                        std::string("kex: client->server cipher: aes128-ctr MAC: hmac-sha2-256"),
                        std::string("SSH2_MSG_NEWKEYS received"),
                        std::string("server-sig-algs=<ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss>"),
                        std::string("Authentications that can continue: publickey,password\r"), accepted,
                        std::string("Authenticated to 127.0.0.1"), std::string("user-privileges are 'insufficient'.")})
                    EXPECT_NE(log.find(seen), std::string::npos) << seen << "\n" << log;
                  EXPECT_NE(log.find(std::string("Will attempt key: ") + key), std::string::npos) << log;
                  EXPECT_NE(log.find(c.signed_with), std::string::npos) << log;
                  EXPECT_EQ(oper().operTotalSessions, 1u);
                  EXPECT_EQ(oper().operTcpPort, port_);
                });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[sshd] serves ssh on 127.0.0.1:" + std::to_string(port_) + "\n"), std::string::npos) << err;
  }
}

// With the card's key "SSHD_LEGACY_KEX" at 1 and a DSA host key, an old
// client's algorithms are agreed on: diffie-hellman-group1-sha1, ssh-dss and
// 3des-cbc. Without the key the legacy exchange is not offered.
TEST_F(SshdDaemon, TheCardsLegacyKeyAndADsaHostKeyServeAnOldClient) {
  if (access("/usr/bin/ssh", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/ssh (tools/setup installs openssh-client)";
  EVP_PKEY* dsa = ssh2::test::dsa_key();
  ASSERT_NE(dsa, nullptr);
  serving_key_ = dsa;
  for (const bool legacy : {true, false}) {
    SCOPED_TRACE(legacy);
    ose::test::TempDir root;
    std::filesystem::create_directories(root.path() + "/ftl0");
    std::filesystem::create_directories(root.path() + "/ram");
    std::ofstream(root.path() + "/ftl0/cfgUtil") << "SSHD_LEGACY_KEX \"" << (legacy ? 1 : 0) << "\"\n";
    config_.root = root.path();
    testing::internal::CaptureStderr();
    with_daemon(
        [&](SshdConfig& config) {
          utils::cfgUtilInit();
          legacy_kex_ = sshd_LegacyKexAllowed();
          utils::strlcpy(config.confEncryption, "aes128-ctr,3des-cbc", sizeof config.confEncryption);
        },
        [&] {
          ASSERT_TRUE(listening());
          EXPECT_EQ(std::string(oper().operKeyex).find("diffie-hellman-group1-sha1") != std::string::npos, legacy)
              << oper().operKeyex;
          EXPECT_STREQ(oper().operPublicKey, "ssh-dss");
          const std::string log =
              ssh("-o KexAlgorithms=diffie-hellman-group1-sha1 -o HostKeyAlgorithms=+ssh-dss -c 3des-cbc");
          for (const char* seen : {"kex: algorithm: diffie-hellman-group1-sha1\r", "kex: host key algorithm: ssh-dss\r",
                                   "kex: server->client cipher: 3des-cbc MAC: ",
                                   "kex: client->server cipher: 3des-cbc MAC: ", "SSH2_MSG_NEWKEYS received"})
            EXPECT_EQ(log.find(seen) != std::string::npos, legacy) << seen << "\n" << log;
          if (!legacy) {
            EXPECT_NE(log.find("no matching key exchange method found"), std::string::npos) << log;
          }
        });
    testing::internal::GetCapturedStderr();
  }
  serving_key_ = nullptr;
  EVP_PKEY_free(dsa);
}

// A refused connection is counted by its cause and closed without a word;
// the refusals' event comes once an interval.
TEST_F(SshdDaemon, ConnectionsFromOtherHostsOrBeyondMaxSessionsAreClosedAndCounted) {
  struct Case {
    const char* name;
    uint32_t maxSessions;
    const char* hosts;
    uint32_t badHost, tooMany;
  };
  const Case cases[] = {{"maxSessions 0", 0, "none", 0, 2}, {"host outside the patterns", 4, "{ 10.9.9.9 }", 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_daemon(
        [&](SshdConfig& config) {
          config.maxSessions = c.maxSessions;
          config.globalEventInterval = 3600;
          utils::strlcpy(config.hostAuthentication, c.hosts, sizeof config.hostAuthentication);
        },
        [&] {
          loadmod::test::be_the_event_manager();
          ASSERT_TRUE(listening());
          for (uint32_t refused = 1; refused <= 2; ++refused) {
            RawClient client(port_);
            ASSERT_TRUE(client.connected());
            client.send("SSH-2.0-probe\r\n");
            EXPECT_TRUE(client.read([](const std::string&) { return false; })) << "closed";
            EXPECT_EQ(client.got(), "");
            EXPECT_TRUE(within([&] { return oper().operRejectTotal == refused; }));
          }
          EXPECT_EQ(oper().operRejectBadHost, c.badHost);
          EXPECT_EQ(oper().operRejectTooMany, c.tooMany);
          EXPECT_EQ(oper().operTotalSessions, 0u);
          unsigned events = 0;
          while (ose::SIGNAL* sig = ose::receive_w_tmo(500, ose::test::Sel{loadmod::EVT_SIGNAL})) {
            events += ose::get32(sig, loadmod::EVT_OFF_ID) == kRejectEvent;
            ose::free_buf(&sig);
          }
          EXPECT_EQ(events, 1u) << "one event in the interval";
        });
  }
}

// A session ends at once, telling its client why, when its daemon ends or
// its slot gets a kill code, also in the middle of the key exchange.
TEST_F(SshdDaemon, ASessionEndsWithItsDaemonOrItsKillCode) {
  struct Case {
    const char* name;
    bool killDaemon;
    const char* reason;
  };
  const Case cases[] = {{"the daemon ends", true, "server is going down"},
                        {"kill code admin", false, "session was 'administratively killed'."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_daemon([](SshdConfig&) {},
                [&] {
                  ASSERT_TRUE(listening());
                  RawClient client(port_);
                  ASSERT_TRUE(client.in_key_exchange()) << client.got();
                  SshdSession* slot = sshd_GetSessionPtr(0);
                  ASSERT_TRUE(slot && slot->inUse);
                  if (c.killDaemon)
                    ose::kill_proc(daemon_);
                  else
                    sshd_SetKillState(slot, SSHD_KILL_ADMIN);
                  EXPECT_TRUE(client.read([](const std::string&) { return false; })) << "closed";
                  EXPECT_NE(client.got().find(c.reason), std::string::npos) << client.got();
                });
  }
}

// A session's connection sends what it has at once: waiting for the
// client's acknowledgement of its last packet (Nagle), an SFTP session's
// window adjustment behind an answer waited for the client's delayed ACK,
// some 40 ms a write of a put.
TEST_F(SshdDaemon, ASessionSendsItsPacketsWithoutWaitingForTheClientsAcknowledgement) {
  with_daemon([](SshdConfig&) {},
              [&] {
                ASSERT_TRUE(listening());
                RawClient client(port_);
                ASSERT_TRUE(client.in_key_exchange()) << client.got();
                const int served = client.served_socket();
                ASSERT_GE(served, 0) << "the server's end of the connection";
                int on = 0;
                socklen_t length = sizeof on;
                ASSERT_EQ(::getsockopt(served, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
                EXPECT_EQ(on, 1);
              });
}

// A port change as the main process's check applies it: every session is
// told it was killed by the administrator, the daemon ends, and the one
// made next listens on the new port.
TEST_F(SshdDaemon, APortChangeEndsEverySessionAndTheNextDaemonListensOnTheNewPort) {
  with_daemon([](SshdConfig&) {},
              [&] {
                ASSERT_TRUE(listening());
                RawClient client(port_);
                ASSERT_TRUE(client.in_key_exchange()) << client.got();
                const int probe = kosInetApi::test::bound_socket(SOCK_STREAM, &port_);
                ::close(probe);
                env_->SshdEnvGetConfigPtr()->sshdPort = port_;
                oper().restartRequest = 2;
                oper().operBgDataCheck = 0;
                sshd_CheckDaemonData();
                EXPECT_TRUE(client.read([](const std::string&) { return false; })) << "closed";
                EXPECT_NE(client.got().find("session was 'administratively killed'."), std::string::npos)
                    << client.got();
                static const ose::SIGSELECT kEnded[] = {1, SSHD_DAEMON_ATTACH_SIG};
                ose::SIGNAL* ended = ose::receive_from(20000, kEnded, daemon_);
                ASSERT_NE(ended, nullptr) << "the daemon ends";
                ose::free_buf(&ended);
                daemon_ = env_->SshdEnvGetDataPtr()->pidDaemon = create_sshd_proc(0, 0);
                ASSERT_TRUE(listening());
                EXPECT_EQ(oper().operTcpPort, port_);
                RawClient next(port_);
                ASSERT_TRUE(next.connected());
                EXPECT_FALSE(next.read([](const std::string& got) { return got.find("\r\n") != got.npos; }));
                EXPECT_EQ(next.got().substr(0, 8), "SSH-2.0-");
              });
}

// While another program holds the port the daemon says so and ends after
// 5 s; the one made next serves once the port is free.
TEST_F(SshdDaemon, APortHeldElsewhereIsTriedAgainByTheNextDaemon) {
  testing::internal::CaptureStderr();
  with_daemon(
      [&](SshdConfig& config) {
        holder_ = kosInetApi::test::bound_socket(SOCK_STREAM, &port_);
        ::listen(holder_, 1);
        config.sshdPort = port_;
      },
      [&] {
        static const ose::SIGSELECT kEnded[] = {1, SSHD_DAEMON_ATTACH_SIG};
        ose::SIGNAL* ended = ose::receive_from(20000, kEnded, daemon_);
        ASSERT_NE(ended, nullptr) << "the daemon ends";
        ose::free_buf(&ended);
        EXPECT_EQ(oper().listening, 0u);
        ::close(holder_);
        daemon_ = env_->SshdEnvGetDataPtr()->pidDaemon = create_sshd_proc(0, 0);
        EXPECT_TRUE(listening());
      });
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string where = "127.0.0.1:" + std::to_string(port_);
  EXPECT_NE(err.find("[sshd] cannot serve ssh on " + where + ": address already in use; trying again in 5 s\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[sshd] serves ssh on " + where + "\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace ssh
