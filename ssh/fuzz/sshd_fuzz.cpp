// libFuzzer over a session's messages after the key exchange: user
// authentication, then the connection service once a method succeeds (or
// from the start), over a transport without keys (the packets in the
// clear, so that mutated messages reach the handlers). Each input is the
// client's stream after its version line: its first byte chooses where the
// session starts (bit 0: authenticated), whether "none" is enabled (bit 1)
// and how much client data the relay takes (bit 2: none, else all); its
// second byte the size of the pieces it comes in. Every input must end with
// the bytes taken or a disconnect with a reason, and the server's output
// within the transport's bound.
// Build with the fuzz preset and run by hand, seeded with the sessions in
// fuzz/seeds/ (hex text the build writes as bytes to seeds/):
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4 --target sshd_fuzz sshd_fuzz_seeds
//   build/fuzz/ssh/sshd_fuzz -max_total_time=600 corpus build/fuzz/ssh/seeds
//
// Events and traces need a kernel, so every input runs in a process of one
// kernel that lives for the whole session.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_family.h"
#include "kit/ssh2/kex.h"
#include "kit/ssh2/transport.h"
#include "ose/fuzz_kernel.h"
#include "ose/ose.h"
#include "ssh/sshd_auth.h"
#include "ssh/sshd_connection.h"
#include "ssh/sshd_env.h"

namespace {

ssh2::KexInit proposal() {
  ssh2::KexInit p;
  p.lists = {"curve25519-sha256", "rsa-sha2-256", "aes128-ctr", "aes128-ctr", "hmac-sha2-256",
             "hmac-sha2-256",     "none",         "none",       "",           ""};
  return p;
}

// The family's environment, made once, and its first configuration and
// slot, which each input starts from.
ssh::SshdEnv* gEnv = nullptr;
ssh::SshdConfig gFirstConfig;
ssh::SshdSession gFirstSlot;

void set_up() {
  gEnv = ssh::fuzz::make_family();
  gFirstConfig = *gEnv->SshdEnvGetConfigPtr();
  gFirstSlot = *gEnv->SshdEnvGetSessionPtr(0);
}

void take(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const uint8_t choice = data[0];
  const size_t piece = 1 + data[1];
  data += 2;
  size -= 2;

  ssh::sshd_SetEnvPtr(gEnv);
  *gEnv->SshdEnvGetConfigPtr() = gFirstConfig;
  ssh::SshdSession* slot = gEnv->SshdEnvGetSessionPtr(0);
  *slot = gFirstSlot;
  slot->inUse = 1;
  slot->clientIp = 0x7F000001;
  slot->clientPort = 5000;
  std::strcpy(slot->clientAddrText, "127.0.0.1");
  if (choice & 2) std::strcpy(gEnv->SshdEnvGetConfigPtr()->userAuthentication, "none,password");

  ssh2::Transport transport("Fuzz_1.0.0");
  ssh2::ServerKex kex(transport, proposal(), [](std::string_view) { return nullptr; });
  const std::string line = "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n";
  transport.feed(reinterpret_cast<const uint8_t*>(line.data()), line.size());
  transport.consume_output(transport.pending_output().size());

  ssh::SshdConnection::Relay relay;
  relay.to_app = [choice](std::span<const uint8_t> bytes) { return choice & 4 ? size_t(0) : bytes.size(); };
  std::unique_ptr<ssh::SshdConnection> connection;
  const auto connect = [&] { connection = std::make_unique<ssh::SshdConnection>(transport, kex, slot, relay); };
  std::unique_ptr<ssh::SshdUserAuth> auth;
  if (choice & 1)
    connect();
  else
    auth = std::make_unique<ssh::SshdUserAuth>(transport, kex, slot, connect);

  for (size_t at = 0; at < size && !transport.closed(); at += piece) {
    const size_t length = std::min(piece, size - at);
    if (transport.feed(data + at, length) != length && !transport.closed()) std::abort();
    if (connection) {
      connection->poll();
      connection->keep_alive();
    }
    if (transport.pending_output().size() > ssh2::kMaxPendingOutput) std::abort();
    transport.consume_output(transport.pending_output().size());
    ssh::fuzz::drain();
  }
  if (transport.closed() && transport.close_reason().empty()) std::abort();
  connection.reset();
  auth.reset();
  ssh::sshd_SetEnvPtr(nullptr);
  ssh::fuzz::drain();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ose::fuzz::start_kernel(set_up, take);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ose::fuzz::hand_over(data, size);
  return 0;
}
