// Running the key manager in a test: a fresh kernel on the virtual clock
// whose own slot is corral's (so the test's processes are key-service
// clients), the card's platform process (its platform type, serial number
// and NVRAM under the test's root), the debug ring, the fake broker with
// the key-pair table, a stand-in random service, and "tessera:255.0" running
// tessera_main. Keys and certificates come from the openssl command.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "agent_fixture.h"
#include "loadmod/event.h"
#include "tessera/tessera_signals.h"

struct evp_pkey_st;

namespace tessera::test {

using namespace ose::test;
using cairn::test::settle;

// The operators' tables of the key manager as the broker knows them (name,
// key fields, level), in their registration order.
extern const std::tuple<const char*, uint32_t, uint32_t> kOperatorTables[8];

// The slot of a module that does not use keys.
inline constexpr uint32_t kFulcrumSlot = 5;

// A row of `tessera_keypairs` as the broker keeps it: the fields given, in
// their tags' order.
struct KeyPairRow {
  std::string name;
  uint32_t index = 0;
  std::optional<uint32_t> algo = 2, rowType = 1, keyLen = 1024, pubkeyType;
  std::optional<bool> onbox = false;
  std::optional<std::vector<uint8_t>> privkey, pubkey;
  std::optional<std::vector<uint8_t>> caCerts[5];
  void fill(cairn::cairn_SignalBuffer& b) const;
  std::vector<uint8_t> area() const;
};

// The random service as the key manager sees it: "randomService", which
// answers 0x4D00 with `delivered` bytes of `fill` (random when none), or
// never.
struct RandomStandIn {
  void start();
  ose::PROCESS pid = 0;
  uint32_t delivered = 256;
  std::optional<uint8_t> fill;
  bool silent = false;
  bool answersHunt = true;  // publishes its name only after a delay otherwise
  int requests = 0;
};

class KeyManagerTest : public cairn::test::AgentTest {
 public:
  // Runs `body` on a box of the members below (set them first).
  void runBox(const std::function<void()>& body);

  // Starts "tessera:255.0" and waits until it published "tesseraService" or
  // ended (up to 10 s of the virtual clock).
  ose::PROCESS startTessera();
  bool published() const;
  bool running() const;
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

  // The card's debug ring.
  std::string ring() const;
  // The NVRAM user-salt area, written before the run.
  void writeSaltArea(const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> saltArea() const;
  // A file of the flash volume "/ftl0".
  std::string flashPath(const std::string& name) const;
  std::vector<uint8_t> boxSecret() const;

  // The stored rows of `tessera_keypairs`, by vSwitch and name.
  std::optional<std::vector<uint8_t>> storedField(uint8_t subscriber, const std::string& name, uint32_t tag);
  // Stores a row of the vSwitch for the replay (in the body, before the start).
  void storeRow(uint8_t subscriber, const KeyPairRow& row);

  // A box secret of the test's own in the flash, before the run; the box key
  // that it and the salt of `passphrase` give on this board.
  void presetBoxSecret();
  std::vector<uint8_t> boxKeyOf(const std::string& passphrase) const;
  // A private key as the key manager stores it under that key.
  std::vector<uint8_t> storedKey(const std::vector<uint8_t>& der, const std::string& passphrase) const;

  // A certified RSA pair of the material (the self-signed certificate), its
  // key stored under the salt of `passphrase`.
  KeyPairRow certifiedRow(const std::string& name, uint32_t index, const std::string& passphrase) const;

  // The show text of a pair (empty when it answers other than 0), and its
  // type, algorithm and length.
  struct Shown {
    uint32_t rc = 0, type = 0, algo = 0, keyLen = 0;
    std::string text;
  };
  Shown show(uint8_t subscriber, uint16_t index, bool verbose = false);

  uint32_t platformType = 5;
  std::string serial = "MGT00000001";
  bool platProc = true;
  bool randomService = true;
  RandomStandIn random;
  cairn::test::FakeTable* keypairs = nullptr;
  ose::PROCESS tesseraPid = 0;

 private:
  uint32_t ring_ = 0;
};

std::vector<uint8_t> saltRecord(const std::string& passphrase);

// A box of the test's own secret, its salt set from kTestSalt.
inline constexpr const char* kTestSalt = "correct horse";
class SaltedKeyManagerTest : public KeyManagerTest {
 public:
  void SetUp() override {
    presetBoxSecret();
    writeSaltArea(saltRecord(kTestSalt));
  }
  KeyPairRow certifiedRow(const std::string& name, uint32_t index) const {
    return KeyManagerTest::certifiedRow(name, index, kTestSalt);
  }
  // A pair of the material's second RSA key certified by the leaf of its
  // chain, the intermediate and the root in the first two CA slots.
  KeyPairRow chainRow(const std::string& name, uint32_t index) const;
};

// The SHA-1 of a passphrase by the openssl command (the salt record holds it).
std::vector<uint8_t> sha1Of(const std::string& text);
// The salt record of a passphrase.
std::vector<uint8_t> saltRecord(const std::string& passphrase);

// ---------------------------------------------------------------------------
// The openssl command

// Runs a shell command; its standard output, and whether it exited 0.
std::string sh(const std::string& command, bool* ok = nullptr);
std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string hex(const std::vector<uint8_t>& bytes);

// A key made by `openssl genpkey` in `dir`: its PEM file, and its
// traditional DER private key and SubjectPublicKeyInfo.
struct OpensslKey {
  std::string pem;
  std::vector<uint8_t> der, spki;
};
// "rsa" or "dsa", of `bits`.
OpensslKey makeKey(const std::string& dir, const std::string& name, const std::string& alg, int bits);
// A self-signed certificate of the key (DER).
std::vector<uint8_t> selfSigned(const std::string& dir, const OpensslKey& key, const std::string& cn);

// The box key: the TLS 1.0 PRF of the box secret xor the salt, "key
// expansion" and the serial, as the openssl command derives it.
std::vector<uint8_t> opensslBoxKey(const std::vector<uint8_t>& secret, const std::vector<uint8_t>& salt,
                                   const std::string& serial);
// A private key encrypted as the key manager stores it (IV, DES-EDE3-CBC).
std::vector<uint8_t> opensslEncrypt(const std::string& dir, const std::vector<uint8_t>& key,
                                    const std::vector<uint8_t>& clear);
// A stored private key decrypted by the openssl command.
std::vector<uint8_t> opensslDecrypt(const std::string& dir, const std::vector<uint8_t>& key,
                                    const std::vector<uint8_t>& stored, bool* ok = nullptr);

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

// Keys and certificates made once per test program by the openssl command:
// RSA and DSA keys, a self-signed certificate of the first, and a chain (a
// leaf of the second RSA key, issued by an intermediate CA, issued by a
// root), with the MD5 fingerprints ssh-keygen gives the keys.
struct Material {
  std::string dir;
  OpensslKey rsa, rsa2, dsa;
  std::vector<uint8_t> rsaCert, leaf, inter, root;
  std::string rsaMd5, rsa2Md5, dsaMd5;
};
const Material& material();
// A fingerprint as the show text prints it ("aa:bb:...").
std::string fingerprintText(const uint8_t* fingerprint);

}  // namespace tessera::test
