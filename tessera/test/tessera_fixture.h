// Running the key manager in a test: a fresh kernel on the virtual clock
// whose own slot is corral's (so the test's processes are key-service
// clients), the card's platform process (its platform type, serial number
// and NVRAM under the test's root), the debug ring, and the key manager's
// box (tessera/key_manager_box.h) on the fake broker.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "loadmod/event.h"
#include "tessera/key_manager_box.h"
#include "tessera/tessera_signals.h"

struct evp_pkey_st;

namespace tessera::test {

using namespace ose::test;
using cairn::test::settle;

// The slot of a module that does not use keys.
inline constexpr uint32_t kFulcrumSlot = 5;

class KeyManagerTest : public cairn::test::AgentTest, public KeyManagerBox {
 public:
  KeyManagerTest() : KeyManagerBox(broker, root.path()) {}

  // Runs `body` on a box of the members below (set them first).
  void runBox(const std::function<void()>& body);

  // Starts "tessera:255.0" and waits until it published "tesseraService" or
  // ended (up to 10 s of the virtual clock).
  ose::PROCESS startTessera();
  bool published() const;
  // Runs `step` in the key manager's process (between two signals of its
  // loop) and waits until it is done.
  void inTessera(const std::function<void()>& step);

  // Sends `request` to the key manager from the calling process and takes
  // its answer of number `reply` (null when none came within 2 s).
  ose::SIGNAL* ask(ose::SIGNAL* request, ose::SIGSELECT reply);
  // A zeroed request of `size` bytes with the common fields.
  static ose::SIGNAL* newRequest(ose::SIGSELECT number, ose::OSBUFSIZE size, uint8_t subscriber, uint16_t index,
                                 const char* name = nullptr);

  // The key manager's events: how many of `record` (of the vSwitch when
  // given), and the seen events of module 0x21.
  int count(const loadmod::EventRecord& record, std::optional<uint8_t> subscriber = {}) const;
  std::vector<cairn::test::SeenEvent> tesseraEvents() const;
  // Waits until `done` holds or 2 s passed.
  static bool within(const std::function<bool()>& done, ose::OSTIME ms = 2000);

  // The stored rows of `tessera_keypairs`, by vSwitch and name.
  std::optional<std::vector<uint8_t>> storedField(uint8_t subscriber, const std::string& name, uint32_t tag);
  // The show text of a pair (empty when it answers other than 0), and its
  // type, algorithm and length.
  struct Shown {
    uint32_t rc = 0, type = 0, algo = 0, keyLen = 0;
    std::string text;
  };
  Shown show(uint8_t subscriber, uint16_t index, bool verbose = false);
  // The card's debug ring.
  std::string ring() const;

  uint32_t platformType = 5;
  bool platProc = true;
  bool randomService = true;

 private:
  uint32_t ring_ = 0;
};

// A box of the test's own secret, its salt set from kTestSalt.
class SaltedKeyManagerTest : public KeyManagerTest {
 public:
  void SetUp() override {
    presetBoxSecret();
    writeSaltArea(saltRecord(kTestSalt));
  }
  KeyPairRow certifiedRow(const std::string& name, uint32_t index) const {
    return KeyManagerBox::certifiedRow(name, index, kTestSalt);
  }
  KeyPairRow chainRow(const std::string& name, uint32_t index) const {
    return KeyManagerBox::chainRow(name, index, kTestSalt);
  }
};

// Bytes and DER the openssl command does not write.
std::vector<uint8_t> bytesOf(const std::string& text);
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b);
// A DER element of the tag; a SEQUENCE, an OCTET STRING.
std::vector<uint8_t> derOf(uint8_t tag, const std::vector<uint8_t>& contents);
std::vector<uint8_t> seqOf(const std::vector<uint8_t>& contents);
std::vector<uint8_t> octetsOf(const std::vector<uint8_t>& contents);

// A key object's private-key blob (the manager's DER of an RSA or DSA key).
std::vector<uint8_t> privateBlobOf(evp_pkey_st* key);

// IIS 4 objects: the private key (PKCS#1 DER) under the password, or in the
// SGC form, RC4 by the openssl command in `dir`; a certificate's wrapper.
std::vector<uint8_t> iis4KeyOf(const std::string& dir, const std::vector<uint8_t>& pkcs1, const std::string& password,
                               bool sgc);
std::vector<uint8_t> iis4CertOf(const std::vector<uint8_t>& cert);

// A fingerprint as the show text prints it ("aa:bb:...").
std::string fingerprintText(const uint8_t* fingerprint);

}  // namespace tessera::test
