// The real key manager in a test's kernel, for its own module tests and its
// clients': what it needs of the box (the broker's key-pair and operators'
// tables, a stand-in random service, the box secret in the flash and the
// user salt in the NVRAM under the test's root), key-pair rows stored for
// its start-up replay, and "tessera:255.0" running tessera_main. The card's
// platform process and the debug ring are the test fixture's. Keys and
// certificates come from the openssl command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cairn/embmgt/signal_buffer.h"
#include "fake_broker.h"
#include "ose/ose.h"

namespace tessera::test {

// The operators' tables of the key manager as the broker knows them (name,
// key fields, level), in their registration order.
extern const std::tuple<const char*, uint32_t, uint32_t> kOperatorTables[8];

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

// The salt every test box is given unless a test says otherwise.
inline constexpr const char* kTestSalt = "correct horse";

// The key manager of a box whose broker and root are the test's.
class KeyManagerBox {
 public:
  KeyManagerBox(cairn::test::FakeBroker& broker, const std::string& root) : broker_(broker), root_(root) {}

  // Before the run: a box secret of the test's own in the flash; the NVRAM
  // user-salt area.
  void presetBoxSecret() const;
  void writeSaltArea(const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> saltArea() const;
  // A file of the flash volume "/ftl0".
  std::string flashPath(const std::string& name) const;
  std::vector<uint8_t> boxSecret() const;

  // In the run, before the key manager starts: the broker's tables of the
  // key manager (`keypairs` is the key-pair table), and a row of the vSwitch
  // for the replay.
  void declareTables();
  void storeRow(uint8_t subscriber, const KeyPairRow& row);

  // Spawns "tessera:255.0"; whether it runs; ends it when it runs.
  ose::PROCESS spawnTessera();
  bool running() const;
  void stopTessera();

  // The box key that the secret and the salt of `passphrase` give on this
  // board (its `serial`); a private key as the key manager stores it under
  // that key.
  std::vector<uint8_t> boxKeyOf(const std::string& passphrase) const;
  std::vector<uint8_t> storedKey(const std::vector<uint8_t>& der, const std::string& passphrase) const;
  // A certified RSA pair of the material (its self-signed certificate), its
  // key stored under the salt of `passphrase`; a pair of the material's
  // second RSA key certified by the leaf of its chain, the intermediate and
  // the root in the first two CA slots.
  KeyPairRow certifiedRow(const std::string& name, uint32_t index, const std::string& passphrase) const;
  KeyPairRow chainRow(const std::string& name, uint32_t index, const std::string& passphrase) const;

  std::string serial = "MGT00000001";
  RandomStandIn random;
  cairn::test::FakeTable* keypairs = nullptr;
  ose::PROCESS tesseraPid = 0;

 private:
  cairn::test::FakeBroker& broker_;
  std::string root_;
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

}  // namespace tessera::test
