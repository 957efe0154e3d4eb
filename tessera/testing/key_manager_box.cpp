/*
 * Sets up a box for tests of the tessera process and makes the key data those tests use. The box
 * is a directory tree with flash and NVRAM files, a broker with declared tables, and spawned
 * processes, one of which answers requests for random bytes. Keys, certificates and digests come
 * from the openssl and ssh-keygen command lines, run through one shell helper. A stored private
 * key is encrypted under a key derived from the secret file and the passphrase's digest, so the
 * secret must exist before such a row is built.
 */
#include "tessera/key_manager_box.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "tessera/tessera.h"
#include "tessera/tessera_sigHandlers.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/platinfo.h"

namespace tessera::test {

using ose::test::number_of;
using ose::test::spawn;
using ose::test::TempDir;

const std::tuple<const char*, uint32_t, uint32_t> kOperatorTables[] = {
    {"TESSERA_salt", 0, 0},      {"TESSERA_genkeypair", 1, 1}, {"TESSERA_importpaste", 0, 1},
    {"TESSERA_importurl", 0, 1}, {"TESSERA_export", 0, 1},     {"TESSERA_sslcsr", 0, 1},
    {"TESSERA_show", 1, 1},      {"TESSERA_showverbose", 1, 1}};

// Writes the row as tagged fields numbered from 256: the index has 256, algo 257, rowType 258,
// onbox 259, keyLen 260, privkey 261, pubkey 262, pubkeyType 263 and the CA certificates 264
// onwards.
void KeyPairRow::fill(cairn::cairn_SignalBuffer& b) const {
  uint32_t tag = 256;
  const auto u32 = [&](const std::optional<uint32_t>& v) {
    if (v) {
      b.putTag(tag);
      cairn::toSignal(*v, b);
    }
    // The tag moves on for an absent field too, so later fields keep their numbers: without algo,
    // rowType is still 258.
    ++tag;
  };
  const auto bytes = [&](const std::optional<std::vector<uint8_t>>& v) {
    if (v) {
      b.putTag(tag);
      cairn::toSignal(*v, b);
    }
    ++tag;
  };
  b.putTag(tag++);
  cairn::toSignal(cairn::cairn_NamedIndex_t(index, name.empty() ? nullptr : name.c_str()), b);
  u32(algo);
  u32(rowType);
  if (onbox) {
    b.putTag(tag);
    cairn::toSignal(*onbox, b);
  }
  ++tag;
  u32(keyLen);
  bytes(privkey);
  bytes(pubkey);
  u32(pubkeyType);
  for (const auto& ca : caCerts) bytes(ca);
}

// The bytes are copied out before the signal is freed, since data points into it. Only the area is
// kept, not what lies before kArea.
std::vector<uint8_t> KeyPairRow::area() const {
  cairn::cairn_SignalBuffer b;
  fill(b);
  cairn::cairn_Signal_t* sig = b.signalBuffer();
  const auto* data = reinterpret_cast<const uint8_t*>(sig);
  std::vector<uint8_t> out(data + cairn::kArea, data + cairn::kArea + ose::get32(sig, cairn::kAreaLength));
  cairn::cairn_free_buf(&sig);
  return out;
}

// The process reads this object's fields while it runs, so the object must outlive it. delivered,
// fill and silent are read anew for each request, answersHunt only once at the start.
void RandomStandIn::start() {
  pid = spawn("rndmgr", 20, [this] {
    utils::Dispatcher* dispatcher = nullptr;
    utils::EZNS* ezns = nullptr;
    utils::dispatch_Init(&dispatcher);
    utils::ezns_Init(&ezns, dispatcher);
    if (!answersHunt) ose::delay(5000);
    utils::ezns_RegisterName(ezns, "randomService");
    // The fixed seed repeats the same bytes in each new process.
    std::mt19937 bits(7);
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      if (utils::dispatch_Offer(dispatcher, &sig)) continue;
      if (number_of(sig) != utils::RND_REQUEST || silent) {
        ose::free_buf(&sig);
        continue;
      }
      ++requests;
      // The reply has 20 bytes before the random data, so delivered = 16 gives 36 bytes. Offset 8
      // echoes the request's word and offset 16 holds the length.
      ose::SIGNAL* reply = ose::alloc(20 + delivered, utils::RND_REPLY);
      ose::put32(reply, 4, 1);
      ose::put32(reply, 8, ose::get32(sig, 8));
      ose::put32(reply, 12, 0);
      ose::put32(reply, 16, delivered);
      for (uint32_t i = 0; i < delivered; ++i)
        reinterpret_cast<uint8_t*>(reply)[20 + i] = fill ? *fill : uint8_t(bits());
      ose::send(&reply, ose::sender(&sig));
      ose::free_buf(&sig);
    }
  });
}

// Writes the bytes 0xA0, 0xA1, 0xA2 and so on, so keys derived from this secret can be repeated.
void KeyManagerBox::presetBoxSecret() const {
  std::filesystem::create_directories(flashPath(""));
  std::vector<uint8_t> secret(kTesseraBoxSecretBytes);
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = uint8_t(0xA0 + i);
  writeFile(flashPath("tesseraBoxSecret"), secret);
}

void KeyManagerBox::writeSaltArea(const std::vector<uint8_t>& bytes) const {
  std::filesystem::create_directories(root_ + "/nvram");
  writeFile(root_ + "/nvram/slot0-area1", bytes);
}

std::vector<uint8_t> KeyManagerBox::saltArea() const { return readFile(root_ + "/nvram/slot0-area1"); }

std::string KeyManagerBox::flashPath(const std::string& name) const { return root_ + "/ftl0/" + name; }

std::vector<uint8_t> KeyManagerBox::boxSecret() const { return readFile(flashPath("tesseraBoxSecret")); }

void KeyManagerBox::declareTables() {
  // The pointer is used again after the loop below, so later declarations must leave this table
  // where it is.
  keypairs = &broker_.declare("tessera_keypairs", 1, true, 1);
  // The operators' tables: keyed by a pair's name or by nothing.
  for (const auto& [name, keys, level] : kOperatorTables) broker_.declare(name, keys, false, level);
  keypairs->named = keypairs->perVSwitch = true;
  keypairs->low = 1;
  keypairs->high = 65535;
}

// The subscriber goes in bits 8 to 15 of the last argument: subscriber 3 gives 0x300.
void KeyManagerBox::storeRow(uint8_t subscriber, const KeyPairRow& row) {
  broker_.store("tessera_keypairs", row.area(), uint32_t(subscriber) << 8);
}

ose::PROCESS KeyManagerBox::spawnTessera() {
  tesseraPid = spawn("tessera:255.0", 20, [] { tessera_main(0, nullptr); });
  return tesseraPid;
}

bool KeyManagerBox::running() const {
  const uint32_t type = ose::get_ptype(tesseraPid);
  return type != ose::OS_ZOOMBIE && type != ose::OS_ILLEGAL;
}

// Clearing the pid makes a second call do nothing. The check keeps a process that has already died
// from being killed again.
void KeyManagerBox::stopTessera() {
  if (tesseraPid && running()) ose::kill_proc(tesseraPid);
  tesseraPid = 0;
}

// Reads the secret file on each call, so it follows a secret that changes during a test. The salt
// is the passphrase's SHA-1 digest.
std::vector<uint8_t> KeyManagerBox::boxKeyOf(const std::string& passphrase) const {
  return opensslBoxKey(boxSecret(), sha1Of(passphrase), serial);
}

std::vector<uint8_t> KeyManagerBox::storedKey(const std::vector<uint8_t>& der, const std::string& passphrase) const {
  return opensslEncrypt(material().dir, boxKeyOf(passphrase), der);
}

// The certificate is self-signed with the same RSA key that is stored encrypted, so the two halves
// match.
KeyPairRow KeyManagerBox::certifiedRow(const std::string& name, uint32_t index, const std::string& passphrase) const {
  KeyPairRow row;
  row.name = name;
  row.index = index;
  row.privkey = storedKey(material().rsa.der, passphrase);
  row.pubkey = material().rsaCert;
  row.pubkeyType = 2;
  return row;
}

// Both halves are replaced together, because the leaf certifies rsa2 and not rsa. The issuers
// follow in order, the intermediate first.
KeyPairRow KeyManagerBox::chainRow(const std::string& name, uint32_t index, const std::string& passphrase) const {
  KeyPairRow chain = certifiedRow(name, index, passphrase);
  chain.privkey = storedKey(material().rsa2.der, passphrase);
  chain.pubkey = material().leaf;
  chain.caCerts[0] = material().inter;
  chain.caCerts[1] = material().root;
  return chain;
}

// Built once, on the first call, and shared afterwards. The directory is static as well, so it
// lasts for later calls such as storedKey(), which writes its work files there.
const Material& material() {
  static Material m = [] {
    Material made;
    static TempDir dir;
    made.dir = dir.path();
    const std::string d = made.dir + "/";
    made.rsa = makeKey(made.dir, "rsa", "rsa", 1024);
    made.rsa2 = makeKey(made.dir, "rsa2", "rsa", 1024);
    made.dsa = makeKey(made.dir, "dsa", "dsa", 1024);
    made.rsaCert = selfSigned(made.dir, made.rsa, "self");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // openssl reads it. The ca section is what marks the intermediate as a CA.
    std::ofstream(d + "ca.cnf") << "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign,cRLSign\n";
    sh("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + d +
       "root.key -subj /CN=Root -days 30"
       " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign -out " +
       d + "root.pem");
    sh("openssl req -new -newkey rsa:1024 -nodes -keyout " + d + "inter.key -subj /CN=Inter -out " + d + "inter.csr");
    sh("openssl x509 -req -in " + d + "inter.csr -CA " + d + "root.pem -CAkey " + d +
       "root.key -set_serial 2 -days 30 -extfile " + d + "ca.cnf -extensions ca -out " + d + "inter.pem");
    sh("openssl req -new -key " + made.rsa2.pem + " -subj /CN=leaf -out " + d + "leaf.csr");
    sh("openssl x509 -req -in " + d + "leaf.csr -CA " + d + "inter.pem -CAkey " + d +
       "inter.key -set_serial 3 -days 30 -out " + d + "leaf.pem");
    const auto toDer = [&](const std::string& cert) {
      sh("openssl x509 -in " + d + cert + ".pem -outform DER -out " + d + cert + ".der");
    };
    toDer("root");
    toDer("inter");
    toDer("leaf");
    made.root = readFile(d + "root.der");
    made.inter = readFile(d + "inter.der");
    made.leaf = readFile(d + "leaf.der");
    // The fingerprint is 16 hex pairs with 15 colons, 47 characters, after the four of "MD5:".
    const auto md5 = [&](const OpensslKey& key, const std::string& name) {
      sh("openssl pkey -in " + key.pem + " -pubout -out " + d + name + ".pub.pem");
      sh("ssh-keygen -i -m PKCS8 -f " + d + name + ".pub.pem > " + d + name + ".ssh");
      const std::string line = sh("ssh-keygen -l -E md5 -f " + d + name + ".ssh");
      const size_t at = line.find("MD5:");
      return at == std::string::npos ? std::string() : line.substr(at + 4, 47);
    };
    made.rsaMd5 = md5(made.rsa, "rsa");
    made.rsa2Md5 = md5(made.rsa2, "rsa2");
    made.dsaMd5 = md5(made.dsa, "dsa");
    return made;
  }();
  return m;
}

// The text stands in single quotes in the shell command, so it must hold none itself. printf adds
// no newline, which would change the digest.
std::vector<uint8_t> sha1Of(const std::string& text) {
  const std::string digest = sh("printf '%s' '" + text + "' | openssl dgst -sha1 -binary");
  return std::vector<uint8_t>(digest.begin(), digest.end());
}

std::vector<uint8_t> saltRecord(const std::string& passphrase) {
  std::vector<uint8_t> record = {0, 0, 1};
  const std::vector<uint8_t> salt = sha1Of(passphrase);
  record.insert(record.end(), salt.begin(), salt.end());
  return record;
}

// Returns the standard output. Without ok, a failed command shows only in what it leaves behind.
// With a pipe in the command, the status is that of its last part.
std::string sh(const std::string& command, bool* ok) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) {
    if (ok) *ok = false;
    return out;
  }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (ok) *ok = status == 0;
  return out;
}

// A file that cannot be opened yields an empty vector.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Any alg but "rsa" makes a DSA key, which needs its parameters generated first. der gets the
// private key in the traditional form, spki the public half.
OpensslKey makeKey(const std::string& dir, const std::string& name, const std::string& alg, int bits) {
  OpensslKey key;
  key.pem = dir + "/" + name + ".pem";
  const std::string der = dir + "/" + name + ".der", spki = dir + "/" + name + ".pub.der";
  if (alg == "rsa") {
    sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " -out " + key.pem);
  } else {
    const std::string params = dir + "/" + name + ".param";
    sh("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:" + std::to_string(bits) +
       " -pkeyopt dsa_paramgen_q_bits:160 -out " + params);
    sh("openssl genpkey -paramfile " + params + " -out " + key.pem);
  }
  sh("openssl pkey -in " + key.pem + " -traditional -outform DER -out " + der);
  sh("openssl pkey -in " + key.pem + " -pubout -outform DER -out " + spki);
  key.der = readFile(der);
  key.spki = readFile(spki);
  return key;
}

std::vector<uint8_t> selfSigned(const std::string& dir, const OpensslKey& key, const std::string& cn) {
  const std::string out = dir + "/" + cn + ".crt.der";
  sh("openssl req -x509 -new -key " + key.pem + " -subj /CN=" + cn + " -days 30 -outform DER -out " + out);
  return readFile(out);
}

// The salt must not be empty, as its length is the divisor. A 20-byte salt starts over at secret
// byte 20. The mixed secret then feeds the TLS 1 PRF for 24 bytes.
std::vector<uint8_t> opensslBoxKey(const std::vector<uint8_t>& secret, const std::vector<uint8_t>& salt,
                                   const std::string& serial) {
  std::vector<uint8_t> mixed(secret.size());
  for (size_t i = 0; i < secret.size(); ++i) mixed[i] = secret[i] ^ salt[i % salt.size()];
  const std::string out = sh("openssl kdf -keylen 24 -kdfopt digest:MD5-SHA1 -kdfopt hexsecret:" + hex(mixed) +
                             " -kdfopt 'seed:key expansion" + serial + "' TLS1-PRF");
  std::vector<uint8_t> key;
  // Collects hex pairs and skips what stands between them: "1A:2B" gives 0x1A, passes the colon,
  // then gives 0x2B. The inner step moves past a pair's second digit.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (!std::isxdigit(uint8_t(out[i])) || !std::isxdigit(uint8_t(out[i + 1]))) continue;
    key.push_back(uint8_t(std::stoi(out.substr(i, 2), nullptr, 16)));
    ++i;
  }
  return key;
}

// The fixed IV makes equal input give equal output. The result is the IV and then the padded
// ciphertext: 16 clear bytes become 24, or 32 with the IV.
std::vector<uint8_t> opensslEncrypt(const std::string& dir, const std::vector<uint8_t>& key,
                                    const std::vector<uint8_t>& clear) {
  std::vector<uint8_t> iv = {1, 2, 3, 4, 5, 6, 7, 8};
  writeFile(dir + "/clear.bin", clear);
  sh("openssl enc -des-ede3-cbc -K " + hex(key) + " -iv " + hex(iv) + " -in " + dir + "/clear.bin -out " + dir +
     "/cipher.bin");
  const std::vector<uint8_t> cipher = readFile(dir + "/cipher.bin");
  iv.insert(iv.end(), cipher.begin(), cipher.end());
  return iv;
}

std::vector<uint8_t> opensslDecrypt(const std::string& dir, const std::vector<uint8_t>& key,
                                    const std::vector<uint8_t>& stored, bool* ok) {
  if (stored.size() < 8) {
    if (ok) *ok = false;
    return {};
  }
  const std::vector<uint8_t> iv(stored.begin(), stored.begin() + 8);
  writeFile(dir + "/stored.bin", std::vector<uint8_t>(stored.begin() + 8, stored.end()));
  sh("openssl enc -d -des-ede3-cbc -K " + hex(key) + " -iv " + hex(iv) + " -in " + dir + "/stored.bin -out " + dir +
         "/plain.bin",
     ok);
  return readFile(dir + "/plain.bin");
}

}  // namespace tessera::test
