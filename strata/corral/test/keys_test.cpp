// The key manager's client, on the box's own key manager (its pairs stored
// for its start-up replay, made by the openssl command): the key manager
// found by its name and forgotten at its end, the fetch of a service's
// private key and certificate in the engines' forms and as it stores them,
// the chains it refuses, the key manager's results as the layer tells them,
// the key-pair events; and on the stand-in of tessera_testing, what the real
// one never gives: exact sizes at the limits, another tag, answers too short
// or with lengths beyond them, none at all, a key manager that ends, a
// certificate refused as DSA, an unknown result; and the names that do not
// resolve.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "corral_fixture.h"
#include "l4_fixture.h"
#include "ose/services.h"
#include "strata/corral/corral_evt.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_vs.h"
#include "tessera/fake_tessera.h"
#include "tessera/key_manager_box.h"
#include "tessera/tessera_signals.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace strata::test {
namespace {

using tessera::test::FakeKeyPair;
using tessera::test::FakeTessera;
using tessera::test::KeyPairRow;
using tessera::test::material;
using namespace tessera;

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(seed + i);
  return out;
}

// The fetch for `record` of the pair "kp": whether it stored.
bool fetch(CorralProcess& process, VirtServiceTableStruct& record, const char* name = "kp") {
  bool stored = false;
  process.act([&] { stored = process.corral->corralTesseraGetKeyAndCert(name, record); });
  return stored;
}

// The event manager as the layer meets it: it publishes "eventMgrService",
// keeps the registrations it gets, and relays what the test raises.
class TestEvtMgr {
 public:
  void start() {
    pid_ = ose::create_process(
        ose::OS_PRI_PROC, "testEvtMgr", [this] { run(); }, 0, 15, 0, 0, nullptr, 0, 0);
    ose::start(pid_);
  }
  ose::PROCESS pid() const { return pid_; }
  // The key-pair event `id` of `vSwitch` for `name` to `to`, from the
  // manager or from `from`; `terminated` false leaves the name without its
  // NUL at the signal's end.
  void relay(ose::PROCESS to, uint32_t id, uint8_t vSwitch, const std::string& name, ose::PROCESS from = 0,
             bool terminated = true) {
    const size_t size = 80 + name.size() + (terminated ? 1 : 0);
    ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(size), 0x505);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, size - 4);
    ose::put32(sig, 12, id);
    ose::put8(sig, 24, vSwitch);
    std::memcpy(reinterpret_cast<uint8_t*>(sig) + 80, name.data(), name.size());
    ose::send_w_s(&sig, from ? from : pid_, to);
  }
  std::vector<uint32_t> registered;

 private:
  void run() {
    utils::Dispatcher* dispatcher = nullptr;
    utils::EZNS* ezns = nullptr;
    utils::dispatch_Init(&dispatcher);
    utils::ezns_Init(&ezns, dispatcher);
    utils::ezns_RegisterName(ezns, "eventMgrService");
    for (;;) {
      ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
      if (utils::dispatch_Offer(dispatcher, &sig)) continue;
      if (ose::get32(sig, 0) == 0x501) registered.push_back(ose::get32(sig, 8));
      ose::free_buf(&sig);
    }
  }
  ose::PROCESS pid_ = 0;
};

// What both key managers' tests do through the broker.
class CorralKeysBase : public CorralL4Services {
 protected:
  // Names the pair `pair` in the field `fx` of the row `index` `row` (its
  // key field `keyFx`) of `table`: the answer's message, 0xFFFFFFFF when the
  // request failed.
  uint32_t namePair(const char* table, unsigned keyFx, uint32_t index, const char* row, unsigned fx,
                    const std::string& pair) {
    uint32_t message = 0;
    const uint32_t answer = ask(
        cairn::CAIRN_MODIFY, table, kTestVSwitch,
        [&](cairn_SignalBuffer& b) {
          key(b, keyFx, index, row);
          key(b, fx, 0, pair.c_str());
        },
        &message);
    return answer == 0 ? message : 0xFFFFFFFF;
  }
};

class CorralKeys : public CorralKeysBase {
 protected:
  // The key manager is there and known to the layer.
  void startKeyManager(CorralProcess& process) {
    tesseraMgr.start();
    ASSERT_TRUE(await([&] { return process.corral->tesseraPid == tesseraMgr.pid(); }));
  }
  // The row `index` named `name` of the key-pair table, as the key manager
  // would store it.
  void keyPairRow(uint32_t index, const char* name) {
    broker.declare("tessera_keypairs", 1, true).named = true;
    cairn::cairn_Signal_t* row = cairn::test::make_request(
        {cairn::CAIRN_CREATE, tableId("tessera_keypairs"), kTestVSwitch << 8, 0, cairn::CAIRN_SIG_VERSION, 1,
         [&](cairn::cairn_SignalBuffer& b) { key(b, 0, index, name); }});
    const auto* area = reinterpret_cast<const uint8_t*>(row) + cairn::kArea;
    broker.store("tessera_keypairs", std::vector<uint8_t>(area, area + ose::get32(row, cairn::kAreaLength)));
    ose::free_buf(&row);
  }
  // The pair 5 "kp" with a key and a certificate of these sizes.
  void pair(size_t key, size_t cert) {
    keyPairRow(5, "kp");
    tesseraMgr.keyPairs[5] = FakeKeyPair{0, 2048, bytes(key, 1), bytes(cert, 7), {}, {}};
  }

  FakeTessera tesseraMgr;
};

// The tag is the fetch's own: an answer with another is not taken.
TEST_F(CorralKeys, AnAnswerWithAnotherTagIsNotTaken) {
  start([&](CorralProcess& process) {
    startKeyManager(process);
    pair(600, 900);
    VirtServiceTableStruct record;
    ASSERT_TRUE(fetch(process, record));
    const uint32_t tag = tesseraMgr.last(tessera_GetKeyAndCertSig)->u32(TesseraRequest::kTag);
    tesseraMgr.strayFirst = true;
    tesseraMgr.keyPairs[5].key = bytes(300, 3);
    ASSERT_TRUE(fetch(process, record));
    EXPECT_NE(tesseraMgr.last(tessera_GetKeyAndCertSig)->u32(TesseraRequest::kTag), tag);
    EXPECT_TRUE(hasLine("TESSERA answer 0x1592 of another request freed"));
    EXPECT_EQ(record.keys.key, bytes(300, 3));
  });
}

// The engines take a key and certificate of 7500 bytes together; a refused
// answer stores nothing and leaves the material there was.
TEST_F(CorralKeys, KeyAndCertificateOverTheirLimitTogetherAreRefused) {
  struct Case {
    size_t key, cert;
    bool stored;
  };
  const Case cases[] = {{4000, 3500, true}, {4000, 3501, false}, {4000, 3600, false}, {7501, 0, false}};
  start([&](CorralProcess& process) {
    startKeyManager(process);
    for (const Case& c : cases) {
      pair(c.key, c.cert);
      VirtServiceTableStruct record;
      record.keys.key = bytes(10, 42);
      const int refusals = events(corral_evt_tessera_too_big.id);
      EXPECT_EQ(fetch(process, record), c.stored) << c.key << "+" << c.cert;
      EXPECT_EQ(events(corral_evt_tessera_too_big.id), refusals + (c.stored ? 0 : 1)) << c.key << "+" << c.cert;
      EXPECT_EQ(record.keys.key, c.stored ? bytes(c.key, 1) : bytes(10, 42)) << c.key << "+" << c.cert;
    }
    ASSERT_NE(last(corral_evt_tessera_too_big.id), nullptr);
    EXPECT_EQ(last(corral_evt_tessera_too_big.id)->text(loadmod::EVT_HEADER_BYTES + 4), "key+certificate");
  });
}

// A real service's chain: the engines take 6988 bytes.
TEST_F(CorralKeys, ARealServicesChainOf6988BytesIsTakenAndOneMoreRefused) {
  start([&](CorralProcess& process) {
    startKeyManager(process);
    for (const auto& [length, stored] : {std::pair<size_t, bool>{6988, true}, {6989, false}}) {
      pair(0, length);
      RealServiceTableStruct rs;
      rs.certName = "kp";
      bool got = false;
      process.act([&] { got = process.corral->corralTesseraGetCert("kp", rs); });
      EXPECT_EQ(got, stored) << length;
      EXPECT_EQ(rs.sslAuth.certPresent, stored ? 1 : 0) << length;
      EXPECT_EQ(rs.sslAuth.cert, stored ? bytes(length, 7) : std::vector<uint8_t>{}) << length;
      EXPECT_EQ(rs.sslAuth.keyPairIndex, 5u);
      const ose::test::SeenSignal* asked = tesseraMgr.last(tessera_GetCertSig);
      EXPECT_EQ(asked->size(), TesseraGetCert::kSize);
      EXPECT_EQ(asked->u32(TesseraGetCert::kFormat), kTesseraFormatCertChain);
    }
    EXPECT_EQ(events(corral_evt_tessera_cert_success.id), 1);
    ASSERT_NE(last(corral_evt_tessera_too_big.id), nullptr);
    EXPECT_EQ(last(corral_evt_tessera_too_big.id)->text(loadmod::EVT_HEADER_BYTES + 4), "certificate");
  });
}

// A certificate the key manager refuses for a DSA pair is told as such (the
// box's manager hands out a DSA pair's certificate and refuses only its
// public key in the engines' form).
TEST_F(CorralKeys, ARealServicesCertificateRefusedAsDsaIsTold) {
  start([&](CorralProcess& process) {
    ready(process);
    startKeyManager(process);
    sslRealService();
    keyPairRow(20, "dsa");
    tesseraMgr.keyPairs[20] = FakeKeyPair{14, 1024, {}, bytes(900, 7), bytes(140, 3), {}};
    EXPECT_EQ(namePair("Real_Svc_Table", RS::name_fx, 6, "ssl", RS::certName_fx, "dsa"), 11u);
    EXPECT_EQ(realService(process, 6)->sslAuth.certPresent, 0);
    ASSERT_NE(last(corral_evt_rs_tessera_request_failed.id), nullptr);
    EXPECT_EQ(last(corral_evt_rs_tessera_request_failed.id)->text(loadmod::EVT_HEADER_BYTES),
              "TESSERA keypair is DSA, SSL requires RSA");
  });
}

TEST_F(CorralKeys, ANameThatDoesNotResolveSetsResultTwoAndSendsNothing) {
  start([&](CorralProcess& process) {
    startKeyManager(process);
    keyPairRow(0xFFFFFFFF, "none");
    for (const char* name : {"none", "unknown"}) {
      VirtServiceTableStruct record;
      EXPECT_FALSE(fetch(process, record, name)) << name;
      EXPECT_EQ(record.keys.result, 2u) << name;
    }
    EXPECT_EQ(tesseraMgr.count(tessera_GetKeyAndCertSig), 0);
  });
}

// A result the layer has no event of is told by the generic one.
TEST_F(CorralKeys, AnUnknownResultIsKeptWithTheGenericEvent) {
  start([&](CorralProcess& process) {
    startKeyManager(process);
    pair(600, 900);
    tesseraMgr.keyPairs[5].result = 99;
    VirtServiceTableStruct record;
    EXPECT_FALSE(fetch(process, record));
    EXPECT_EQ(record.keys.result, 99u);
    EXPECT_EQ(record.keys.present, 0);
    ASSERT_EQ(events(corral_evt_bad_tessera.id), 1);
    EXPECT_EQ(int32_t(last(corral_evt_bad_tessera.id)->word(loadmod::EVT_HEADER_BYTES)), 99);
  });
}

// Answers that cannot be what they say are refused whole.
TEST_F(CorralKeys, AnAnswerShorterThanItsFieldsOrItsLengthsStoresNothing) {
  start([&](CorralProcess& process) {
    startKeyManager(process);
    pair(600, 900);
    tesseraMgr.answerSize = 40;
    VirtServiceTableStruct record;
    EXPECT_FALSE(fetch(process, record));
    EXPECT_TRUE(hasLine("TESSERA answer 0x1592 too short"));
    tesseraMgr.answerSize.reset();
    tesseraMgr.keyPairs[5].claimedLength = 5000;
    EXPECT_FALSE(fetch(process, record));
    EXPECT_TRUE(hasLine("TESSERA answer claims 4400 bytes beyond its size"));
    EXPECT_EQ(record.keys.present, 0);
    EXPECT_TRUE(record.keys.key.empty());
    EXPECT_EQ(events(corral_evt_bad_tessera.id), 2);
  });
}

// A key manager that stays silent or ends does not hold the layer: the
// fetch fails after 5 s, or at the end.
TEST_F(CorralKeys, ASilentOrEndingKeyManagerFailsTheFetch) {
  start([&](CorralProcess& process) {
    startKeyManager(process);
    pair(600, 900);
    tesseraMgr.silent = true;
    VirtServiceTableStruct record;
    ose::OSTICK before = ose::get_ticks();
    EXPECT_FALSE(fetch(process, record));
    EXPECT_GE(ose::get_ticks() - before, 5000u);
    EXPECT_EQ(events(corral_evt_bad_tessera.id), 1);
    EXPECT_TRUE(hasLine("TESSERA gave no answer 0x1592"));

    tesseraMgr.silent = false;
    tesseraMgr.endAt = tessera_GetKeyAndCertSig;
    before = ose::get_ticks();
    EXPECT_FALSE(fetch(process, record));
    EXPECT_LT(ose::get_ticks() - before, 5000u);
    EXPECT_EQ(events(corral_evt_bad_tessera.id), 2);
    EXPECT_EQ(record.keys.present, 0);
  });
}

// ---------------------------------------------------------------------------
// On the box's own key manager: the kernel's own slot is corral's, so the
// manager takes the layer for its client, as in the box.

using tessera::test::kTestSalt;

// The key-pair table's certificate list of these certificates: its total
// length, and each certificate behind its own, in three bytes.
std::vector<uint8_t> certificateList(const std::vector<std::vector<uint8_t>>& certs) {
  const auto putLength = [](std::vector<uint8_t>& out, size_t n) {
    for (int shift : {16, 8, 0}) out.push_back(uint8_t(n >> shift));
  };
  std::vector<uint8_t> body;
  for (const std::vector<uint8_t>& cert : certs) {
    putLength(body, cert.size());
    body.insert(body.end(), cert.begin(), cert.end());
  }
  std::vector<uint8_t> list;
  putLength(list, body.size());
  list.insert(list.end(), body.begin(), body.end());
  return list;
}

// The first bytes of a key in the engines' forms.
std::vector<uint8_t> head(const std::vector<uint8_t>& key, size_t from, size_t n) {
  if (key.size() < from + n) return {};
  return std::vector<uint8_t>(key.begin() + long(from), key.begin() + long(from + n));
}
const std::vector<uint8_t> kCrtHeader = {0, 3, 0, 0, 0, 0, 0, 0};
// e = 65537 as the public form's second field begins.
const std::vector<uint8_t> kExponentWord = {0, 0, 0, 0, 0, 1, 0, 1};

// Certificates the material does not hold: a self-signed one of its DSA key,
// and one of some 1,350 bytes (long subject names) for the CA slots: five
// of them make a chain past both limits whose row still fits the broker's
// 8 KB signals.
const std::vector<uint8_t>& dsaCertificate() {
  static const std::vector<uint8_t> cert = tessera::test::selfSigned(material().dir, material().dsa, "dsaself");
  return cert;
}
const std::vector<uint8_t>& bulkyCertificate() {
  static const std::vector<uint8_t> cert = [] {
    std::string names;
    for (int i = 0; i < 24; ++i) names += (i ? ",DNS:" : "DNS:") + std::string(24, char('a' + i % 26)) + ".example";
    const std::string der = material().dir + "/bulky.der";
    tessera::test::sh("openssl req -x509 -new -key " + material().rsa2.pem + " -subj /CN=bulky -days 30 -addext " +
                      "subjectAltName=" + names + " -outform DER -out " + der);
    return tessera::test::readFile(der);
  }();
  return cert;
}

class CorralKeysOnTheManager : public CorralKeysBase, public tessera::test::KeyManagerBox {
 protected:
  CorralKeysOnTheManager() : KeyManagerBox(broker, root.path()) {
    modules = {{0, "corral"}};
    presetBoxSecret();
    writeSaltArea(tessera::test::saltRecord(kTestSalt));
  }
  // Runs `body` with the key manager started on `rows` (of the vSwitch
  // given) and known to the layer.
  void withManager(const std::vector<std::pair<uint8_t, KeyPairRow>>& rows,
                   const std::function<void(CorralProcess&)>& body) {
    start([&](CorralProcess& process) {
      declareTables();
      for (const auto& [vSwitch, row] : rows) storeRow(vSwitch, row);
      random.start();
      spawnTessera();
      ASSERT_TRUE(await([&] { return process.corral->tesseraPid == tesseraPid; }, 10000)) << "the layer found it";
      body(process);
      stopTessera();
    });
  }

 public:
  // Pairs of the material, their keys stored under the box's salt: certified
  // (the self-signed certificate), a certificate alone, a key alone, a DSA
  // pair, an RSA key with its bare public key, and a certified pair whose
  // key was stored under another salt.
  KeyPairRow certified(const std::string& name, uint32_t index) const { return certifiedRow(name, index, kTestSalt); }
  KeyPairRow certificateAlone(const std::string& name, uint32_t index) const {
    KeyPairRow row = certified(name, index);
    row.privkey.reset();
    return row;
  }
  KeyPairRow keyAlone(const std::string& name, uint32_t index) const {
    KeyPairRow row = certified(name, index);
    row.pubkey.reset();
    row.pubkeyType.reset();
    return row;
  }
  KeyPairRow dsaPair(const std::string& name, uint32_t index) const {
    KeyPairRow row = certified(name, index);
    row.algo = 1;
    row.privkey = storedKey(material().dsa.der, kTestSalt);
    row.pubkey = dsaCertificate();
    return row;
  }
  KeyPairRow uncertified(const std::string& name, uint32_t index) const {
    KeyPairRow row = certified(name, index);
    row.pubkey = material().rsa.spki;
    row.pubkeyType = 1;
    return row;
  }
  KeyPairRow underAnotherSalt(const std::string& name, uint32_t index) const {
    return certifiedRow(name, index, "an old salt");
  }

 protected:
  // The pairs of the cases, "kp<index>" from `first` on, in the layer's
  // vSwitch.
  static std::string pairName(long index) { return "kp" + std::to_string(index); }
  template <class Case, size_t N>
  std::vector<std::pair<uint8_t, KeyPairRow>> rowsOf(const Case (&cases)[N], uint16_t first) const {
    std::vector<std::pair<uint8_t, KeyPairRow>> rows;
    uint32_t index = first;
    for (const Case& c : cases) {
      rows.emplace_back(kTestVSwitch, (this->*c.pair.make)(pairName(index), index));
      ++index;
    }
    return rows;
  }
  // The certificate of the pair the real service names: whether it stored.
  static bool fetchCert(CorralProcess& process, RealServiceTableStruct& rs) {
    bool got = false;
    process.act([&] { got = process.corral->corralTesseraGetCert(rs.certName.c_str(), rs); });
    return got;
  }
};

TEST_F(CorralKeysOnTheManager, TheKeyManagerIsFoundByItsNameAndForgottenAtItsEnd) {
  start([&](CorralProcess& process) {
    VirtServiceTableStruct record;
    EXPECT_FALSE(fetch(process, record));
    EXPECT_EQ(events(corral_evt_invalid_tessera_pid.id), 1) << "no key manager yet";
    declareTables();
    storeRow(kTestVSwitch, certified("kp", 5));
    random.start();
    spawnTessera();
    ASSERT_TRUE(await([&] { return process.corral->tesseraPid == tesseraPid; }, 10000));
    EXPECT_TRUE(hasLine("CORRAL detected TESSERA process " + std::to_string(int(tesseraPid))));
    EXPECT_TRUE(fetch(process, record));
    stopTessera();
    ASSERT_TRUE(await([&] { return process.corral->tesseraPid == 0; }));
    EXPECT_FALSE(fetch(process, record));
    EXPECT_EQ(events(corral_evt_invalid_tessera_pid.id), 2);
  });
}

// The key manager's events about a pair reach the services that use it:
// a delete takes the material away, a create brings it back; events of
// another vSwitch, from another process or without a name change nothing.
TEST_F(CorralKeysOnTheManager, KeyPairEventsReachTheServicesThatUseThePair) {
  constexpr uint32_t kAppL4FulcrumSsl = 2, kCreated = 0x210000, kDeleted = 0x210001;
  withManager({{kTestVSwitch, certified("kp", 5)}}, [&](CorralProcess& process) {
    TestEvtMgr evtMgr;
    evtMgr.start();
    ASSERT_TRUE(await([&] { return process.corral->evtMgrPid == evtMgr.pid(); }));
    ASSERT_TRUE(await([&] { return evtMgr.registered.size() == 3; }));
    EXPECT_EQ(evtMgr.registered, (std::vector<uint32_t>{kCreated, kDeleted, 0x210002}));
    ready(process);
    ASSERT_EQ(service({"v1",
                       1,
                       kAppL4FulcrumSsl,
                       kVip,
                       443,
                       kVsProtocolTcp,
                       "sg",
                       {},
                       [](cairn_SignalBuffer& b) { key(b, VS::tesseraKeyName_fx, 0, "kp"); }}),
              0u);
    ASSERT_EQ(vs(process, 1)->keys.present, 1);
    const std::vector<uint8_t> material = vs(process, 1)->keys.key;
    EXPECT_EQ(head(material, 0, 8), kCrtHeader);

    const ose::PROCESS corral = process.pid;
    evtMgr.relay(corral, kDeleted, kTestVSwitch + 1, "kp");
    evtMgr.relay(corral, kDeleted, kTestVSwitch, "kp", ose::current_process());
    evtMgr.relay(corral, kDeleted, kTestVSwitch, "kp", 0, false);
    evtMgr.relay(corral, 0x210005, kTestVSwitch, "kp");
    ASSERT_TRUE(await([&] { return events(corral_evt_tessera_unexpected_event.id) == 1; }));
    EXPECT_EQ(vs(process, 1)->keys.present, 1);
    EXPECT_TRUE(hasLine("Event 0x210001 without a key-pair name ignored"));
    char stranger[64];
    std::snprintf(stranger, sizeof stranger, "Event from 0x%x ignored", unsigned(ose::current_process()));
    EXPECT_TRUE(hasLine(stranger));

    evtMgr.relay(corral, kDeleted, kTestVSwitch, "kp");
    ASSERT_TRUE(await([&] { return vs(process, 1)->keys.present == 0; }));
    EXPECT_TRUE(hasLine("Received delete event from TESSERA for kp"));
    EXPECT_TRUE(vs(process, 1)->keys.key.empty());
    ASSERT_NE(last(corral_evt_vs_tessera_disable.id), nullptr);
    EXPECT_EQ(last(corral_evt_vs_tessera_disable.id)->text(loadmod::EVT_HEADER_BYTES), "v1");
    EXPECT_TRUE(hasLine("Configuring Virtual Service v1, ID 1"));

    evtMgr.relay(corral, kCreated, kTestVSwitch, "kp");
    ASSERT_TRUE(await([&] { return vs(process, 1)->keys.present == 1; }));
    EXPECT_EQ(vs(process, 1)->keys.key, material) << "fetched again";
  });
}

// The engines take the key in its CRT form (8 + 5 x 64 bytes for 1024 bits)
// and the certificate with its CA certificates as one list; the pair is the
// one of the layer's vSwitch and index.
TEST_F(CorralKeysOnTheManager, TheFetchStoresTheKeyInTheEnginesCrtFormAndTheCertificateList) {
  withManager({{kTestVSwitch, certified("kp", 5)},
               {kTestVSwitch, chainRow("chain", 6, kTestSalt)},
               {kTestVSwitch + 1, chainRow("kp", 5, kTestSalt)}},
              [&](CorralProcess& process) {
                VirtServiceTableStruct record;
                record.keys.key = bytes(100, 99);
                ASSERT_TRUE(fetch(process, record));
                EXPECT_EQ(record.keys.key.size(), 328u);
                EXPECT_EQ(head(record.keys.key, 0, 8), kCrtHeader);
                EXPECT_EQ(record.keys.cert, certificateList({material().rsaCert}));
                EXPECT_EQ(record.keys.keyBits, 1024);
                EXPECT_EQ(record.keys.present, 1);
                EXPECT_EQ(record.keys.result, 0u);

                VirtServiceTableStruct chained;
                ASSERT_TRUE(fetch(process, chained, "chain"));
                EXPECT_EQ(chained.keys.cert, certificateList({material().leaf, material().inter, material().root}));
                EXPECT_EQ(chained.keys.key.size(), 328u);
                EXPECT_NE(chained.keys.key, record.keys.key) << "the other pair's own key";
                EXPECT_EQ(events(corral_evt_bad_tessera.id), 0);
              });
}

// Literal verification needs the server's public key (the engines' public
// form: the modulus, then e, in 128-byte fields); a service verified by its
// CA never holds one.
TEST_F(CorralKeysOnTheManager, OnlyALiteralRealServiceFetchesThePublicKey) {
  withManager({{kTestVSwitch, certified("kp", 5)}}, [&](CorralProcess& process) {
    for (uint8_t certType : {uint8_t(1), uint8_t(0)}) {
      RealServiceTableStruct rs;
      rs.certName = "kp";
      rs.certType = certType;
      rs.sslAuth.publicKey = bytes(10, 9);
      rs.sslAuth.publicKeyPresent = 1;
      process.act([&] { process.corral->corralTesseraGetBackendCert(rs); });
      const bool literal = certType == 1;
      EXPECT_EQ(rs.sslAuth.publicKeyPresent, literal ? 1 : 0) << int(certType);
      EXPECT_EQ(rs.sslAuth.publicKey.size(), literal ? 256u : 0u) << int(certType);
      if (literal) {
        EXPECT_EQ(head(rs.sslAuth.publicKey, 128, 8), kExponentWord);
      }
      EXPECT_EQ(rs.sslAuth.cert, certificateList({material().rsaCert})) << int(certType);
      EXPECT_EQ(rs.sslAuth.certPresent, 1);
      EXPECT_EQ(rs.sslAuth.keyPairIndex, 5u);
    }
  });
}

// A chain in the CA slots past what the engines take is refused, for a
// virtual service (key and certificate: 7500 bytes) and for a real service
// (the certificate: 6988 bytes); a shorter one is taken.
TEST_F(CorralKeysOnTheManager, AChainPastTheEnginesLimitIsRefused) {
  KeyPairRow fits = certified("fits", 5), tooLong = certified("long", 6);
  for (int slot = 0; slot < 5; ++slot) {
    if (slot < 2) fits.caCerts[slot] = bulkyCertificate();
    tooLong.caCerts[slot] = bulkyCertificate();
  }
  const size_t fullList = 3 + (3 + material().rsaCert.size()) + 5 * (3 + bulkyCertificate().size());
  ASSERT_GT(fullList, 7500u - 328u) << "five make more than either limit";
  withManager({{kTestVSwitch, fits}, {kTestVSwitch, tooLong}}, [&](CorralProcess& process) {
    VirtServiceTableStruct record;
    EXPECT_TRUE(fetch(process, record, "fits"));
    EXPECT_EQ(record.keys.cert.size(), 3 + (3 + material().rsaCert.size()) + 2 * (3 + bulkyCertificate().size()));
    EXPECT_FALSE(fetch(process, record, "long"));
    EXPECT_EQ(record.keys.cert.size(), 3 + (3 + material().rsaCert.size()) + 2 * (3 + bulkyCertificate().size()))
        << "the material there was stays";
    ASSERT_EQ(events(corral_evt_tessera_too_big.id), 1);
    EXPECT_EQ(last(corral_evt_tessera_too_big.id)->text(loadmod::EVT_HEADER_BYTES + 4), "key+certificate");

    for (const auto& [name, stored] : {std::pair<const char*, bool>{"fits", true}, {"long", false}}) {
      RealServiceTableStruct rs;
      rs.certName = name;
      EXPECT_EQ(fetchCert(process, rs), stored) << name;
      EXPECT_EQ(rs.sslAuth.certPresent, stored ? 1 : 0) << name;
    }
    ASSERT_EQ(events(corral_evt_tessera_too_big.id), 2);
    EXPECT_EQ(last(corral_evt_tessera_too_big.id)->text(loadmod::EVT_HEADER_BYTES + 4), "certificate");
  });
}

// What a pair lacks, as the key manager finds it: a key alone (3 is the
// certificate's lack, 4 the key's), a DSA pair the engines cannot use, a
// bare public key, a key stored under another salt.
struct PairCase {
  const char* what;
  KeyPairRow (CorralKeysOnTheManager::*make)(const std::string&, uint32_t) const;
  uint32_t result;
};

// An SSL service's key pair is fetched when the row names it; a pair the key
// manager cannot give is told in the answer, and the service stays
// incomplete without it.
TEST_F(CorralKeysOnTheManager, AnSslServicesKeyPairIsFetchedWhenNamedAndItsFaultIsTold) {
  struct Case {
    PairCase pair;
    uint32_t message;
  };
  const Case cases[] = {{{"certified", &CorralKeysOnTheManager::certified, 0}, 0},
                        {{"certificate alone", &CorralKeysOnTheManager::certificateAlone, 3}, 20},
                        {{"key alone", &CorralKeysOnTheManager::keyAlone, 4}, 21},
                        {{"DSA", &CorralKeysOnTheManager::dsaPair, 14}, 18},
                        {{"bare public key", &CorralKeysOnTheManager::uncertified, 15}, 19},
                        {{"another salt", &CorralKeysOnTheManager::underAnotherSalt, 27}, 9}};
  constexpr uint32_t kAppL4FulcrumSsl = 2;
  withManager(rowsOf(cases, 10), [&](CorralProcess& process) {
    ready(process);
    ASSERT_EQ(service({"v1", 1, kAppL4FulcrumSsl, kVip, 443}), 0u);
    int refusals = 0;
    for (const Case& c : cases) {
      const std::string name = pairName(10 + (&c - cases));
      EXPECT_EQ(namePair("CORRAL", VS::name_fx, 1, "v1", VS::tesseraKeyName_fx, name), c.message) << c.pair.what;
      const VirtServiceTableStruct* v1 = vs(process, 1);
      EXPECT_EQ(v1->keys.name, name);
      EXPECT_EQ(v1->keys.result, c.pair.result) << c.pair.what;
      EXPECT_EQ(v1->keys.present, c.pair.result == 0 ? 1 : 0) << c.pair.what;
      refusals += c.pair.result != 0;
      EXPECT_EQ(events(corral_evt_vs_tessera_request_failed.id), refusals) << "one for each refusal";
    }
    ASSERT_NE(last(corral_evt_vs_tessera_request_failed.id), nullptr);
    EXPECT_EQ(last(corral_evt_vs_tessera_request_failed.id)->text(loadmod::EVT_HEADER_BYTES),
              "SSL Certificate and Key not defined");
  });
}

// A real service with SSL to its server is usable once its key pair gave
// the certificate; a pair that cannot is told in the answer. Verified
// literally (by default) it holds the server's public key too, which a DSA
// pair cannot give (its certificate is taken, the result kept); CA
// verification drops the key.
TEST_F(CorralKeysOnTheManager, ARealServicesCertificateIsFetchedWhenNamedAndMakesItUsable) {
  struct Case {
    PairCase pair;
    uint32_t message;
    bool certificate, publicKey;
  };
  const Case cases[] = {{{"key alone", &CorralKeysOnTheManager::keyAlone, 4}, 13, false, false},
                        {{"bare public key", &CorralKeysOnTheManager::uncertified, 15}, 12, false, false},
                        {{"another salt", &CorralKeysOnTheManager::underAnotherSalt, 27}, 10, false, false},
                        {{"DSA", &CorralKeysOnTheManager::dsaPair, 14}, 0, true, false},
                        {{"certified", &CorralKeysOnTheManager::certified, 0}, 0, true, true}};
  withManager(rowsOf(cases, 20), [&](CorralProcess& process) {
    ready(process);
    sslRealService();
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "SG_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, 2, "sslGroup");
                    word(b, SG::loadBalanceType_fx, kLbWeightedHash);
                    names(b, SG::cfgRealServices_fx, {"ssl"});
                  }),
              0u);
    const auto usable = [&] { return process.corral->countRSinList(group(process, "sslGroup"), true); };
    EXPECT_EQ(usable(), 0u) << "no certificate yet";
    for (const Case& c : cases) {
      const std::string name = pairName(20 + (&c - cases));
      EXPECT_EQ(namePair("Real_Svc_Table", RS::name_fx, 6, "ssl", RS::certName_fx, name), c.message) << c.pair.what;
      const RealServiceTableStruct* rs = realService(process, 6);
      EXPECT_EQ(rs->sslAuth.result, c.pair.result) << c.pair.what;
      EXPECT_EQ(rs->sslAuth.certPresent, c.certificate ? 1 : 0) << c.pair.what;
      EXPECT_EQ(rs->sslAuth.publicKeyPresent, c.publicKey ? 1 : 0) << c.pair.what;
      EXPECT_EQ(usable(), c.certificate ? 1u : 0u) << c.pair.what;
    }
    EXPECT_EQ(events(corral_evt_rs_tessera_request_failed.id), 3);
    EXPECT_EQ(realService(process, 6)->sslAuth.cert, certificateList({material().rsaCert}));
    EXPECT_EQ(realService(process, 6)->sslAuth.publicKey.size(), 256u);
    ASSERT_EQ(ask(cairn::CAIRN_MODIFY, "Real_Svc_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, RS::name_fx, 6, "ssl");
                    word(b, RS::certType_fx, 0);
                  }),
              0u);
    EXPECT_EQ(realService(process, 6)->sslAuth.publicKeyPresent, 0);
    EXPECT_TRUE(realService(process, 6)->sslAuth.publicKey.empty());
  });
}

// Each result the key manager gives is kept with the fetch and told by its
// own event.
TEST_F(CorralKeysOnTheManager, TheKeyManagersResultsAreKeptWithTheirEvents) {
  struct Case {
    PairCase pair;
    const loadmod::EventRecord* event;
  };
  const Case cases[] = {
      {{"certificate alone", &CorralKeysOnTheManager::certificateAlone, 3}, &corral_evt_tessera_pkey_empty},
      {{"key alone", &CorralKeysOnTheManager::keyAlone, 4}, &corral_evt_tessera_cert_empty},
      {{"DSA", &CorralKeysOnTheManager::dsaPair, 14}, &corral_evt_tessera_not_rsa},
      {{"bare public key", &CorralKeysOnTheManager::uncertified, 15}, &corral_evt_tessera_not_certified},
      {{"another salt", &CorralKeysOnTheManager::underAnotherSalt, 27}, &corral_evt_tessera_row_corrupt}};
  withManager(rowsOf(cases, 30), [&](CorralProcess& process) {
    for (const Case& c : cases) {
      const std::string name = pairName(30 + (&c - cases));
      VirtServiceTableStruct record;
      EXPECT_FALSE(fetch(process, record, name.c_str())) << c.pair.what;
      EXPECT_EQ(record.keys.result, c.pair.result) << c.pair.what;
      EXPECT_EQ(record.keys.present, 0) << c.pair.what;
      ASSERT_EQ(events(c.event->id), 1) << c.pair.what;
      EXPECT_EQ(int32_t(last(c.event->id)->word(loadmod::EVT_HEADER_BYTES)), int32_t(c.pair.result));
    }
    EXPECT_EQ(events(corral_evt_bad_tessera.id), 0);
  });
}

}  // namespace
}  // namespace strata::test
