// The kit against Debian's OpenSSH client over loopback: the client's own
// account of what was agreed, and its first packet under the new keys read
// with a good MAC.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "kit/ssh2/crypto.h"
#include "kit/ssh2/kex.h"
#include "kit/ssh2/transport.h"

namespace ssh2 {
namespace {

constexpr uint8_t kMsgServiceRequest = 5;

// A listening socket on a port of its own.
int listen_loopback(uint16_t& port) {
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
      const ssize_t sent = send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      transport.consume_output(size_t(sent));
    }
    pollfd readable{fd, POLLIN, 0};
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

TEST(Ssh2Kex, OpenSshAgreesAndSpeaksUnderTheNewKeys) {
  if (access("/usr/bin/ssh", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/ssh (tools/setup installs openssh-client)";
  EVP_PKEY* host_key = EVP_RSA_gen(2048);
  ASSERT_TRUE(host_key);
  uint16_t port = 0;
  const int listener = listen_loopback(port);
  ASSERT_GE(listener, 0);
  char log_path[] = "/tmp/kit_ssh2_openssh_XXXXXX";
  const int log_fd = mkstemp(log_path);
  ASSERT_GE(log_fd, 0);

  const pid_t client = fork();
  if (client == 0) {
    dup2(log_fd, 2);
    const std::string port_text = std::to_string(port);
    execl("/usr/bin/ssh", "ssh", "-vv", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
          "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=20", "-p", port_text.c_str(), "kit@127.0.0.1",
          "true", static_cast<char*>(nullptr));
    _exit(127);
  }
  pollfd incoming{listener, POLLIN, 0};
  ASSERT_EQ(poll(&incoming, 1, 30000), 1) << "the client never connected";
  const int fd = accept(listener, nullptr, nullptr);
  ASSERT_GE(fd, 0);

  Transport transport("KitTest_1.0.0");
  KexInit proposal;
  proposal.lists = {"curve25519-sha256,curve25519-sha256@libssh.org",
                    "rsa-sha2-512,rsa-sha2-256",
                    "aes128-ctr,aes256-ctr",
                    "aes128-ctr,aes256-ctr",
                    "hmac-sha2-256,hmac-sha1",
                    "hmac-sha2-256,hmac-sha1",
                    "none",
                    "none",
                    "",
                    ""};
  ServerKex kex(transport, proposal, [host_key](std::string_view algorithm) {
    return algorithm.starts_with("rsa-sha2-") ? host_key : nullptr;
  });
  std::string service;
  transport.set_handler(kMsgServiceRequest, [&service](Transport&, std::span<const uint8_t> payload) {
    if (payload.size() >= 5) service.assign(reinterpret_cast<const char*>(payload.data()) + 5, payload.size() - 5);
  });
  // The server's KEXINIT goes once the client's line is in.
  pump(
      fd, transport, [&] { return transport.phase() == Transport::Phase::packets; }, std::chrono::seconds(30));
  ASSERT_TRUE(kex.start());
  pump(
      fd, transport, [&] { return !service.empty(); }, std::chrono::seconds(30));
  EXPECT_EQ(service, "ssh-userauth") << transport.close_reason();
  EXPECT_EQ(kex.completed(), 1u);
  EXPECT_EQ(kex.session_id().size(), 32u);
  transport.disconnect(kByApplication, "test over");
  pump(
      fd, transport, [&] { return transport.pending_output().empty(); }, std::chrono::seconds(5));
  close(fd);
  close(listener);
  int status = 0;
  waitpid(client, &status, 0);

  const std::string log = read_file(log_path);
  unlink(log_path);
  close(log_fd);
  EVP_PKEY_free(host_key);
  EXPECT_NE(log.find("kex: algorithm: curve25519-sha256"), std::string::npos) << log;
  EXPECT_NE(log.find("kex: host key algorithm: rsa-sha2-512"), std::string::npos);
  EXPECT_NE(log.find("kex: server->client cipher: aes128-ctr MAC: hmac-sha2-256"), std::string::npos);
  EXPECT_NE(log.find("kex: client->server cipher: aes128-ctr MAC: hmac-sha2-256"), std::string::npos);
  EXPECT_NE(log.find("SSH2_MSG_NEWKEYS received"), std::string::npos);
}

}  // namespace
}  // namespace ssh2
