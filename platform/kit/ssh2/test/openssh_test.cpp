// The kit against Debian's OpenSSH client over loopback: the client's own
// account of what was agreed, and its first packet under the new keys read
// with a good MAC.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/dsa.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kit/ssh2/crypto.h"
#include "kit/ssh2/kex.h"
#include "kit/ssh2/transport.h"
#include "user_keys.h"

namespace ssh2 {
namespace {

// SERVICE_REQUEST is the first thing the client asks for after the key exchange, so its arrival in
// readable form shows that the client-to-server keys match.
constexpr uint8_t kMsgServiceRequest = 5;

// A listening socket on a port of its own.
int listen_loopback(uint16_t& port) {
  // The port stays 0 in the zeroed address, which lets the system choose a free one; getsockname()
  // then reads back which. Runs side by side therefore don't collide. Returns -1 if a step fails,
  // with `port` unchanged.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return -1;
  port = ntohs(address.sin_port);
  return fd;
}

// Pumps bytes between `fd` and `transport` until `done` holds, the
// connection closes or the deadline passes.
template <typename Done>
void pump(int fd, Transport& transport, Done done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  uint8_t buffer[4096];
  while (!done() && !transport.closed() && std::chrono::steady_clock::now() < deadline) {
    const std::string_view out = transport.pending_output();
    if (!out.empty()) {
      // MSG_NOSIGNAL turns a write to a client that has gone into an error return; the default
      // SIGPIPE would end the whole test program.
      const ssize_t sent = send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      // send() may take only part of the output. Just that part is consumed, and the rest goes out
      // on the next round.
      transport.consume_output(size_t(sent));
    }
    pollfd readable{fd, POLLIN, 0};
    // Waits at most 100 ms, so that `done` and the deadline are looked at again even when the
    // client stays silent.
    if (poll(&readable, 1, 100) <= 0) continue;
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    transport.feed(buffer, size_t(got));
  }
}

std::string read_file(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), {}};
}

// If the setup fails or no client connects, the fields keep their defaults, and the callers' check
// for "ssh-userauth" fails on the empty service.
struct Session {
  std::string log;      // the client's -vv account
  std::string service;  // the service it asked for under the new keys
  unsigned completed = 0;
  std::string close_reason;
};

// Runs `ssh -vv <options>` against a Transport and ServerKex on a loopback
// port of its own, until the client's SERVICE_REQUEST arrives under the new
// keys or 30 s pass.
Session run_openssh(EVP_PKEY* host_key, const std::vector<std::string>& options,
                    const std::string& host_keys = "rsa-sha2-512,rsa-sha2-256") {
  Session session;
  uint16_t port = 0;
  const int listener = listen_loopback(port);
  char log_path[] = "/tmp/kit_ssh2_openssh_XXXXXX";
  const int log_fd = mkstemp(log_path);
  if (listener < 0 || log_fd < 0) return session;
  // The options cut the client off from the machine it runs on: no configuration files, no
  // prompts, and no known hosts that could reject the test's host key.
  std::vector<std::string> args = {"ssh", "-vv",
                                   "-F",  "/dev/null",
                                   "-o",  "BatchMode=yes",
                                   "-o",  "StrictHostKeyChecking=no",
                                   "-o",  "UserKnownHostsFile=/dev/null",
                                   "-o",  "ConnectTimeout=20",
                                   "-p",  std::to_string(port)};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"kit@127.0.0.1", "true"});
  std::vector<char*> argv;
  // argv points into the strings of `args`, so `args` must not change from here until execv(). The
  // closing null marks the end of the list.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t client = fork();
  if (client == 0) {
    // ssh writes its -vv account to stderr, which is sent to the log file here.
    dup2(log_fd, 2);
    execv("/usr/bin/ssh", argv.data());
    // Reached only when execv() fails. _exit() leaves at once, without running the exit handlers
    // the child inherited from the test program.
    _exit(127);
  }
  pollfd incoming{listener, POLLIN, 0};
  // The wait is bounded because a client that fails to start never connects; `fd` is then -1 and
  // the exchange is passed over.
  const int fd = poll(&incoming, 1, 30000) == 1 ? accept(listener, nullptr, nullptr) : -1;
  if (fd >= 0) {
    Transport transport("KitTest_1.0.0");
    KexInit proposal;
    proposal.lists = {
        "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group14-sha256,diffie-hellman-group1-sha1",
        host_keys,
        "aes128-ctr,aes192-ctr,aes256-ctr,3des-cbc",
        "aes128-ctr,aes192-ctr,aes256-ctr,3des-cbc",
        "hmac-sha2-256,hmac-sha2-512,hmac-sha1,hmac-md5",
        "hmac-sha2-256,hmac-sha2-512,hmac-sha1,hmac-md5",
        "none",
        "none",
        "",
        ""};
    ServerKex kex(transport, proposal, [host_key](std::string_view) { return host_key; });
    transport.set_handler(kMsgServiceRequest, [&session](Transport&, std::span<const uint8_t> payload) {
      // The payload is the message number, a four-byte length and the name, which starts at byte
      // 5: "ssh-userauth" makes 17 bytes. The size check keeps the subtraction from wrapping
      // round.
      if (payload.size() >= 5)
        session.service.assign(reinterpret_cast<const char*>(payload.data()) + 5, payload.size() - 5);
    });
    // The server's KEXINIT goes once the client's line is in.
    pump(
        fd, transport, [&] { return transport.phase() == Transport::Phase::packets; }, std::chrono::seconds(30));
    if (kex.start())
      pump(
          fd, transport, [&] { return !session.service.empty(); }, std::chrono::seconds(30));
    // Result and close reason are taken before the disconnect below, so that a failure reports
    // what ended the exchange and not "test over".
    session.completed = kex.completed();
    session.close_reason = transport.close_reason();
    transport.disconnect(kByApplication, "test over");
    pump(
        fd, transport, [&] { return transport.pending_output().empty(); }, std::chrono::seconds(5));
    close(fd);
  }
  close(listener);
  int status = 0;
  // Without a connection the client might still be running, and waitpid() would block on it.
  if (fd < 0) kill(client, SIGKILL);
  // The log is read only after the client has ended, when its account is complete.
  waitpid(client, &status, 0);
  session.log = read_file(log_path);
  unlink(log_path);
  close(log_fd);
  return session;
}

TEST(Ssh2Kex, OpenSshAgreesAndSpeaksUnderTheNewKeys) {
  if (access("/usr/bin/ssh", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/ssh (tools/setup installs openssh-client)";
  EVP_PKEY* host_key = EVP_RSA_gen(2048);
  ASSERT_TRUE(host_key);
  struct Case {
    std::vector<std::string> options;
    std::string kex, cipher, mac;
  };
  // The first case passes no options and so shows what the client picks by default from this
  // server's offer. The others each force one method, cipher and MAC, down to the old group 1 set.
  const Case cases[] = {
      {{}, "curve25519-sha256", "aes128-ctr", "hmac-sha2-256"},
      {{"-o", "KexAlgorithms=curve25519-sha256@libssh.org", "-c", "aes192-ctr", "-m", "hmac-sha2-512"},
       "curve25519-sha256@libssh.org",
       "aes192-ctr",
       "hmac-sha2-512"},
      {{"-o", "KexAlgorithms=diffie-hellman-group14-sha256", "-c", "aes256-ctr", "-m", "hmac-sha1"},
       "diffie-hellman-group14-sha256",
       "aes256-ctr",
       "hmac-sha1"},
      {{"-o", "KexAlgorithms=diffie-hellman-group1-sha1", "-c", "3des-cbc", "-m", "hmac-md5"},
       "diffie-hellman-group1-sha1",
       "3des-cbc",
       "hmac-md5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kex);
    const Session session = run_openssh(host_key, c.options);
    EXPECT_EQ(session.service, "ssh-userauth") << session.close_reason << "\n" << session.log;
    EXPECT_EQ(session.completed, 1u);
    // The whole name: curve25519-sha256 is a prefix of the @libssh.org one.
    const std::string agreed = "kex: algorithm: " + c.kex;
    const size_t at = session.log.find(agreed);
    // Has to be an assertion: the next line indexes the log at `at`, which would be out of range
    // if nothing was found.
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(std::isspace(static_cast<unsigned char>(session.log[at + agreed.size()])));
    EXPECT_NE(session.log.find("kex: host key algorithm: rsa-sha2-512"), std::string::npos);
    // The client logs each direction on a line of its own, and both must name the same pair, since
    // -c and -m apply to both.
    for (const char* direction : {"server->client", "client->server"})
      EXPECT_NE(session.log.find(std::string("kex: ") + direction + " cipher: " + c.cipher + " MAC: " + c.mac),
                std::string::npos);
    EXPECT_NE(session.log.find("SSH2_MSG_NEWKEYS received"), std::string::npos);
  }
  EVP_PKEY_free(host_key);
}

// The legacy set a stored configuration may still ask for: OpenSSH checks
// the DSA signature over the SHA-1 exchange hash and speaks under the keys.
TEST(Ssh2Kex, OpenSshAgreesOnTheLegacySetWithADsaHostKey) {
  if (access("/usr/bin/ssh", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/ssh (tools/setup installs openssh-client)";
  EVP_PKEY* host_key = test::dsa_key();
  ASSERT_TRUE(host_key);
  // The plus sign adds ssh-dss to the client's own host key list instead of replacing it. As the
  // server offers nothing else here, it is the only name the two can share.
  const Session session = run_openssh(host_key,
                                      {"-o", "KexAlgorithms=diffie-hellman-group1-sha1", "-o",
                                       "HostKeyAlgorithms=+ssh-dss", "-c", "3des-cbc", "-m", "hmac-sha1"},
                                      "ssh-dss");
  EXPECT_EQ(session.service, "ssh-userauth") << session.close_reason << "\n" << session.log;
  EXPECT_NE(session.log.find("kex: host key algorithm: ssh-dss"), std::string::npos) << session.log;
  EXPECT_NE(session.log.find("kex: algorithm: diffie-hellman-group1-sha1"), std::string::npos);
  EXPECT_NE(session.log.find("kex: client->server cipher: 3des-cbc MAC: hmac-sha1"), std::string::npos);
  EVP_PKEY_free(host_key);
}

}  // namespace
}  // namespace ssh2
