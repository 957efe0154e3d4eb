// The key manager's side of the TLS box test, a test module in tessera's
// place on the default box (its main named "DEDIDO:tessera", so that the
// application manager starts it), which offers the document of the key
// pairs' table until the key manager's own comes. Its process "tlsKeys"
// waits for the test's key material on the flash: "/ftl0/tlskey" (the
// RSA key in the engines' layout) and "/ftl0/tlscert" (the certificate
// chain as a TLS certificate list), both removed once read; it then runs
// the key manager's stand-in ("tesseraService", tessera_testing) with
// that pair under the first row indexes the broker hands out and logs
// "keys <key bytes> <certificate bytes> <key bits>" into "/ftl0/keys.log".
// A certificate list the test wrote as "/ftl0/tlscert<index>" before the
// key (a CA's, for a real service's back-end SSL) is the certificate of the
// pair of that index (2 to 4) in place of the service's.
#include <cstdint>
#include <string>

#include "box/osm_names.h"
#include "loadmod/lmdef.h"
#include "ose/ose.h"
#include "sim_box.h"
#include "tessera/fake_tessera.h"

namespace tls_box {
namespace {

namespace box_test = strata::box_test;

tessera::test::FakeTessera& keyManager() {
  static tessera::test::FakeTessera fake;
  return fake;
}

// The card's file `path` once the test has written it (files come whole:
// the test renames them into place).
std::string awaitFile(const char* path) {
  for (std::string text;; ose::delay(100))
    if (!(text = osm_box::take_file(path)).empty()) return text;
}

void tlsKeys_main(int, char**) {
  const std::string key = awaitFile("/ftl0/tlskey");
  const std::string cert = awaitFile("/ftl0/tlscert");
  tessera::test::FakeKeyPair pair;
  pair.key.assign(key.begin(), key.end());
  pair.cert.assign(cert.begin(), cert.end());
  // The engines' CRT layout: an 8-byte header and five halves of the modulus.
  pair.keyBits = uint16_t((key.size() - 8) / 5 * 16);
  for (uint16_t index = 1; index <= 4; ++index) keyManager().keyPairs[index] = pair;
  for (uint16_t index = 2; index <= 4; ++index) {
    const std::string own = osm_box::take_file(("/ftl0/tlscert" + std::to_string(index)).c_str());
    if (!own.empty()) keyManager().keyPairs[index].cert.assign(own.begin(), own.end());
  }
  keyManager().start();
  box_test::log("keys " + std::to_string(key.size()) + " " + std::to_string(cert.size()) + " " +
                    std::to_string(pair.keyBits) + "\n",
                "/ftl0/keys.log");
  box_test::idle();
}

}  // namespace

VAZI_POCDEF(tlsKeys_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "tlsKeys", "1.0", 0, tlsKeys_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace tls_box
