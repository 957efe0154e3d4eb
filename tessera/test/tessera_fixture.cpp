/*
 * Boots a simulated card, lets a test drive the real key manager on it, and builds the key and
 * certificate bytes such tests feed in. The run goes in a fixed order: debug ring, board, platform
 * process, broker tables, random service, then the test body, which starts the key manager itself.
 * After that a test can exchange signals with the manager from outside, or pass a closure through
 * a shared variable to run inside its process. The free functions at the end assemble DER, in part
 * through shell calls to openssl.
 */
#include "tessera_fixture.h"

#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>

#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "appmgr/signals/platproc_signals.h"
#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "tessera/tessera.h"
#include "tessera/tessera_keyRep.h"
#include "tessera/tessera_sigHandlers.h"
#include "utils/dispatch.h"
#include "utils/platinfo.h"

namespace tessera::test {
namespace {

constexpr size_t kRingBytes = 1 << 20;
constexpr ose::SIGSELECT kStep = 0x7E31;
constexpr ose::SIGSELECT kStepDone = 0x7E32;

// The kStep signal carries no data, so the closure travels through this variable. There is one
// slot, which suffices because inTessera blocks until its step has answered or timed out.
std::function<void()> gStep;

// Runs the test's step inside the key manager's process.
int runStep(ose::SIGNAL* sig, uint32_t) {
  // The sender has to be read before the signal is freed, since the reply goes to it.
  const ose::PROCESS from = ose::sender(&sig);
  ose::free_buf(&sig);
  gStep();
  send_new(kStepDone, from);
  return 1;
}
constexpr utils::dispatch_map_s kStepEntry[] = {{kStep, runStep}};

}  // namespace

void KeyManagerTest::runBox(const std::function<void()>& body) {
  modules = {{0, "corral"}, {kFulcrumSlot, "fulcrum"}};
  run([&] {
    // The ring comes first because the board BIOS is installed with its handle, and ring() later
    // reads through the same one.
    ring_ = board::debug_ring_format(ose::arena::alloc_pages(kRingBytes), kRingBytes);
    board::install_board_bios(ring_, root.path());
    // Static storage lets the profile outlive this lambda; a later runBox with platProc set
    // overwrites it.
    static appmgr::Profile profile;
    if (platProc) {
      std::string error;
      profile = *appmgr::parse_profile("system.name = sys\nsystem.platform = " + std::to_string(platformType) +
                                           "\ncard.0.kind = management\ncard.0.serial = MGT00000001\n",
                                       &error);
      appmgr::start_platproc(profile, *profile.card(0), root.path());
      // The profile above already gives the card this serial, so the stored record is patched only
      // for a different one.
      if (serial != "MGT00000001") {
        // The serial as the board's record holds it: its field is filled
        // without a NUL by a text of 12 characters.
        uint8_t hw[appmgr::kHwConfigBytes];
        // A failed ASSERT here returns from the lambda, so neither the broker nor the test body
        // starts.
        ASSERT_EQ(utils::platGetHwConfigInfo(utils::PLAT_LOCAL_SLOT, hw), utils::PLAT_OK);
        // Clearing the whole field first keeps a short serial from ending in the old one's tail:
        // "AB" alone would leave nine characters of the eleven-character default behind it.
        std::memset(hw + appmgr::hw_config::kSerialNumber, 0, appmgr::hw_config::kSerialNumberBytes);
        std::memcpy(hw + appmgr::hw_config::kSerialNumber, serial.data(),
                    std::min(serial.size(), appmgr::hw_config::kSerialNumberBytes));
        ASSERT_EQ(utils::platPutHwConfigInfo(utils::PLAT_LOCAL_SLOT, hw), utils::PLAT_OK);
      }
    }
    declareTables();
    broker.start();
    if (randomService) random.start();
    settle();
    body();
    // A fatal assertion in the body returns only from the body, so the key manager is still
    // stopped here.
    stopTessera();
  });
}

// The outcome of the wait is dropped: the pid comes back even if the process ended or never
// published, so a test that cares must check published() or running().
ose::PROCESS KeyManagerTest::startTessera() {
  spawnTessera();
  within([&] { return published() || !running(); }, 10000);
  return tesseraPid;
}

bool KeyManagerTest::published() const {
  // This is a prefix match, so a registered name with something after the service name counts too;
  // the pid comparison rules out other holders.
  for (const appmgr::NameRegistry::Holder& h : registry.holders)
    if (h.name.rfind(kTesseraServiceName, 0) == 0 && h.pid == tesseraPid) return true;
  return false;
}

void KeyManagerTest::inTessera(const std::function<void()>& step) {
  auto* dispatcher = reinterpret_cast<utils::Dispatcher*>(ose::get_envp(tesseraPid, utils::DISPATCH_HANDLE));
  ASSERT_NE(dispatcher, nullptr) << "the key manager's dispatcher";
  uint32_t registration = 0;
  // The handler must be registered before kStep is sent, or the key manager's loop could meet a
  // signal it has no entry for.
  utils::dispatch_Register(dispatcher, kStepEntry, 1, &registration, 0);
  gStep = step;
  send_new(kStep, tesseraPid);
  ose::SIGNAL* done = ose::receive_from(60000, Sel{kStepDone}, tesseraPid);
  // Deregistering comes before the assertion so that it also happens when no reply arrived within
  // 60 s.
  utils::dispatch_Deregister(dispatcher, registration);
  ASSERT_NE(done, nullptr) << "the key manager ran the step";
  ose::free_buf(&done);
}

// The request is given away by the send, and the caller must free the answer. Matching is by
// number and sender, not by tag.
ose::SIGNAL* KeyManagerTest::ask(ose::SIGNAL* request, ose::SIGSELECT reply) {
  ose::send(&request, tesseraPid);
  return ose::receive_from(2000, Sel{reply}, tesseraPid);
}

ose::SIGNAL* KeyManagerTest::newRequest(ose::SIGSELECT number, ose::OSBUFSIZE size, uint8_t subscriber, uint16_t index,
                                        const char* name) {
  ose::SIGNAL* sig = ose::alloc(size, number);
  // The first four bytes hold the signal number that alloc set, so clearing starts after them. The
  // size must cover the fields written below.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
  ose::put32(sig, TesseraRequest::kWord, 1);
  ose::put32(sig, TesseraRequest::kTag, 4660);
  ose::put8(sig, TesseraRequest::kVSwitch, subscriber);
  // A request selects its pair by name or by index; when a name is given, the index argument is
  // ignored.
  if (name)
    ose::put_text(sig, TesseraRequest::kName, kTesseraNameBytes, name);
  else
    ose::put16(sig, TesseraRequest::kIndex, index);
  return sig;
}

int KeyManagerTest::count(const loadmod::EventRecord& record, std::optional<uint8_t> subscriber) const {
  int n = 0;
  for (const cairn::test::SeenEvent& e : seenEvents)
    n += e.id == record.id && (!subscriber || e.subscriber == *subscriber);
  return n;
}

std::vector<cairn::test::SeenEvent> KeyManagerTest::tesseraEvents() const {
  std::vector<cairn::test::SeenEvent> out;
  // The module number is the upper half of an event id: 0x00210005 >> 16 gives 0x21.
  for (const cairn::test::SeenEvent& e : seenEvents)
    if (e.id >> 16 == 0x21) out.push_back(e);
  return out;
}

bool KeyManagerTest::within(const std::function<bool()>& done, ose::OSTIME ms) {
  // The condition is tested before the first delay and again at the limit, so 2000 ms means up to
  // 201 tests and 200 delays, and 0 ms still tests once.
  for (ose::OSTIME waited = 0; !done(); waited += 10) {
    if (waited >= ms) return false;
    ose::delay(10);
  }
  return true;
}

std::string KeyManagerTest::ring() const { return board::debug_ring_text(ring_); }

// Finds the row by its key's first byte, the vSwitch, and by the text at offset 12, then walks its
// fields. If a matching row lacks the tag, the search goes on to the next row; nullopt means that
// none had it.
std::optional<std::vector<uint8_t>> KeyManagerTest::storedField(uint8_t subscriber, const std::string& name,
                                                                uint32_t tag) {
  for (const auto& [key, row] : keypairs->rows) {
    if (key.empty() || key[0] != subscriber || row.size() < 12 ||
        std::string(reinterpret_cast<const char*>(row.data()) + 12) != name)
      continue;
    for (size_t at = 0; at + 8 <= row.size();) {
      const uint32_t length = ose::get32(row.data(), at + 4);
      if ((ose::get32(row.data(), at) & 0xFFFFFF) == tag)
        return std::vector<uint8_t>(row.begin() + long(at) + 8, row.begin() + long(at + 8 + length));
      // Each field is an 8-byte header and a value padded to four bytes: a length of 5 advances by
      // 8 + 8 = 16. The returned value excludes the padding.
      at += 8 + ((length + 3) & ~3u);
    }
  }
  return std::nullopt;
}

KeyManagerTest::Shown KeyManagerTest::show(uint8_t subscriber, uint16_t index, bool verbose) {
  Shown shown;
  inTessera([&] {
    BUF_MEM* text = nullptr;
    uint16_t at = index;
    shown.rc = tessera_handleShow(false, verbose, subscriber, &at, &shown.algo, &shown.keyLen, &shown.type, &text);
    // strnlen stops at the first NUL or at the buffer's length, so the text need not be
    // terminated.
    if (text) shown.text = std::string(text->data, strnlen(text->data, text->length));
    BUF_MEM_free(text);
  });
  return shown;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Argument-dependent lookup searches only std for these operands, so callers need this namespace
// in scope.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Lengths take the shortest DER form: 100 is 64, 200 is 81 C8, 300 is 82 01 2C. Contents must stay
// below 65536 bytes, as at most two length bytes are written.
std::vector<uint8_t> derOf(uint8_t tag, const std::vector<uint8_t>& contents) {
  std::vector<uint8_t> out = {tag};
  const size_t n = contents.size();
  if (n < 0x80)
    out.push_back(uint8_t(n));
  else if (n < 0x100)
    out.insert(out.end(), {0x81, uint8_t(n)});
  else
    out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
  return out + contents;
}

std::vector<uint8_t> seqOf(const std::vector<uint8_t>& contents) { return derOf(0x30, contents); }
std::vector<uint8_t> octetsOf(const std::vector<uint8_t>& contents) { return derOf(0x04, contents); }

std::vector<uint8_t> iis4KeyOf(const std::string& dir, const std::vector<uint8_t>& pkcs1, const std::string& password,
                               bool sgc) {
  static const std::vector<uint8_t> kRsaAlgorithm =
      seqOf({0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00});
  static const std::vector<uint8_t> kRc4Algorithm =
      seqOf({0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x03, 0x04, 0x05, 0x00});
  const std::string d = dir + "/";
  writeFile(d + "iis4.plain", seqOf(std::vector<uint8_t>{0x02, 0x01, 0x00} + kRsaAlgorithm + octetsOf(pkcs1)));
  // OpenSSL 3 keeps RC4 in the legacy provider, and naming one provider stops the default from
  // loading by itself, so both are named. Without a salt the output has no header and the key
  // depends on the password alone.
  std::string rc4 = "openssl enc -rc4 -nosalt -provider legacy -provider default -in " + d + "iis4.plain -out " + d +
                    "iis4.enc 2>/dev/null";
  if (sgc) {
    // EVP_BytesToKey of one MD5 round: the key is MD5(MD5(password) "SGCKEYSALT").
    const std::string inner = sh("printf '%s' '" + password + "' | openssl dgst -md5 -binary");
    writeFile(d + "iis4.k", bytesOf(inner + "SGCKEYSALT"));
    // The first 32 hex digits are the 16-byte MD5 key; the cut also drops the newline.
    rc4 += " -K " + sh("openssl dgst -md5 -binary " + d + "iis4.k | xxd -p").substr(0, 32);
  } else {
    rc4 += " -md md5 -pass pass:" + password;
  }
  sh(rc4);
  return seqOf(octetsOf(bytesOf("private-key")) + seqOf(kRc4Algorithm + octetsOf(readFile(d + "iis4.enc"))));
}

std::vector<uint8_t> privateBlobOf(EVP_PKEY* key) {
  uint8_t* blob = nullptr;
  uint32_t length = 0;
  const tessera_rc rc = EVP_PKEY_get_base_id(key) == EVP_PKEY_DSA ? tessera_Dsa2Pkey(&blob, &length, key)
                                                                  : tessera_Rsa2Pkey(&blob, &length, key);
  EXPECT_EQ(rc, TESSERA_OK);
  std::vector<uint8_t> bytes(blob, blob + length);
  // The blob belongs to the key manager's allocator, so it is released there, after the copy.
  tessera_freePkey(0, blob, length);
  return bytes;
}

// The certificate must already be a complete DER element, because it is appended without a further
// wrapper.
std::vector<uint8_t> iis4CertOf(const std::vector<uint8_t>& cert) {
  return seqOf(octetsOf(bytesOf("certificate")) + cert);
}

std::string fingerprintText(const uint8_t* fingerprint) {
  std::string text;
  for (size_t i = 0; i < kTesseraFingerprintBytes; ++i) text += (i ? ":" : "") + hex({fingerprint[i]});
  return text;
}

}  // namespace tessera::test
