// libFuzzer over the server side of one connection: each input is a
// client's stream, given in pieces (its second byte sets their size). Its
// first byte chooses what serves the stream. Modes 0-2 parse and agree on
// the KEXINITs, and a NEWKEYS switches the reading to keys of the mode:
// none, aes128-ctr without a MAC (so that mutated packets still reach the
// handlers) or aes128-ctr with hmac-sha2-256 (a fixed test key). Mode 3 is
// the server's key exchange itself, every method of the kit offered with a
// test RSA and DSA host key: the client's public values (curve25519 points,
// Diffie-Hellman numbers of group 14 and group 1) are taken or refused, and
// the answer signed. Every input must end with the bytes taken or a close
// with a reason, within the layer's bounds. Build with the fuzz preset and
// run by hand, seeded with captures of OpenSSH's client (fuzz/seeds/: a
// curve25519 hello, whole exchanges of group 14 and of group 1 with ssh-dss
// and 3des-cbc; hex text the build writes as bytes to the build directory's
// seeds/; a seed's first two bytes are its mode and piece size):
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4 --target ssh2_fuzz
//   build/fuzz/platform/kit/ssh2/ssh2_fuzz -max_total_time=600 corpus build/fuzz/platform/kit/ssh2/seeds

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "kit/ssh2/crypto.h"
#include "kit/ssh2/kex.h"
#include "kit/ssh2/kexinit.h"
#include "kit/ssh2/transport.h"
#include "user_keys.h"

namespace {

constexpr uint8_t kModes = 4, kServerKex = 3;

ssh2::DirectionKeys test_keys(uint8_t mode) {
  ssh2::DirectionKeys keys;
  if (mode == 0) return keys;
  keys.cipher = "aes128-ctr";
  keys.key.assign(16, 0x11);
  keys.iv.assign(16, 0x22);
  if (mode == 2) {
    keys.mac = "hmac-sha2-256";
    keys.mac_key.assign(32, 0x33);
  }
  return keys;
}

ssh2::KexInit server_proposal() {
  ssh2::KexInit server;
  server.lists = {
      "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group14-sha256,"
      "diffie-hellman-group1-sha1",
      "rsa-sha2-512,rsa-sha2-256,ssh-dss",
      ssh2::supported_ciphers(),
      ssh2::supported_ciphers(),
      ssh2::supported_macs(),
      ssh2::supported_macs(),
      "none",
      "none",
      "",
      ""};
  return server;
}

// The host keys of mode 3, made once.
EVP_PKEY* host_key(std::string_view algorithm) {
  static EVP_PKEY* const rsa = EVP_RSA_gen(2048);
  static EVP_PKEY* const dsa = ssh2::test::dsa_key();
  return algorithm == "ssh-dss" ? dsa : rsa;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % kModes;
  const ssh2::DirectionKeys keys = test_keys(mode);
  const size_t piece = 1 + data[1];
  data += 2;
  size -= 2;

  ssh2::Transport transport("Fuzz_1.0.0");
  static const ssh2::KexInit kServer = server_proposal();
  std::unique_ptr<ssh2::ServerKex> kex;
  if (mode == kServerKex) {
    kex = std::make_unique<ssh2::ServerKex>(transport, kServer, host_key);
  } else {
    transport.set_handler(ssh2::kMsgKexInit, [](ssh2::Transport& t, std::span<const uint8_t> payload) {
      const std::optional<ssh2::KexInit> client = ssh2::parse_kexinit(payload);
      std::string failure = "malformed KEXINIT";
      if (!client || !ssh2::agree_all(*client, kServer, failure)) t.disconnect(ssh2::kProtocolError, failure);
    });
    transport.set_handler(ssh2::kMsgNewKeys, [&keys](ssh2::Transport& t, std::span<const uint8_t>) {
      if (!t.set_input_keys(keys)) std::abort();
    });
  }
  for (size_t at = 0; at < size && !transport.closed(); at += piece) {
    const size_t length = std::min(piece, size - at);
    const size_t taken = transport.feed(data + at, length);
    if (taken != length && !transport.closed()) std::abort();
    if (transport.pending_output().size() > ssh2::kMaxPendingOutput) std::abort();
    transport.consume_output(transport.pending_output().size() / 2);
  }
  if (transport.closed() && transport.close_reason().empty()) std::abort();
  return 0;
}
