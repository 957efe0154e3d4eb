// The key manager's client with the stand-in key manager of
// tessera_testing: the key manager found by its name, the fetch of a
// service's private key and certificate as it asks and as it stores, the
// sizes it refuses, the names that do not resolve, the key manager's
// results, and the answers it never takes (another tag, too short, lengths
// beyond the answer, none at all, a key manager that ends).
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
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "tessera/tessera_signals.h"

namespace strata::test {
namespace {

using tessera::test::FakeKeyPair;
using tessera::test::FakeTessera;
using namespace tessera;

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(seed + i);
  return out;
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

class CorralKeys : public CorralL4Services {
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
  // The fetch for `record` of the pair "kp": whether it stored.
  bool fetch(CorralProcess& process, VirtServiceTableStruct& record, const char* name = "kp") {
    bool stored = false;
    process.act([&] { stored = process.corral->corralTesseraGetKeyAndCert(name, record); });
    return stored;
  }
  // The pair 5 "kp" with a key and a certificate of these sizes.
  void pair(size_t key, size_t cert) {
    keyPairRow(5, "kp");
    tesseraMgr.keyPairs[5] = FakeKeyPair{0, 2048, bytes(key, 1), bytes(cert, 7), {}, {}};
  }

  FakeTessera tesseraMgr;
};

TEST_F(CorralKeys, TheKeyManagerIsFoundByItsNameAndForgottenAtItsEnd) {
  start([&](CorralProcess& process) {
    VirtServiceTableStruct record;
    EXPECT_FALSE(fetch(process, record));
    EXPECT_EQ(events(corral_evt_invalid_tessera_pid.id), 1) << "no key manager yet";
    startKeyManager(process);
    EXPECT_TRUE(hasLine("CORRAL detected TESSERA process " + std::to_string(int(tesseraMgr.pid()))));
    tesseraMgr.kill();
    ASSERT_TRUE(await([&] { return process.corral->tesseraPid == 0; }));
  });
}

TEST_F(CorralKeys, TheFetchAsksForTheKeyAndCertificateInTheirFormatsAndStoresThem) {
  start([&](CorralProcess& process) {
    startKeyManager(process);
    pair(600, 900);
    VirtServiceTableStruct record;
    record.keys.key = bytes(100, 99);
    ASSERT_TRUE(fetch(process, record));
    const ose::test::SeenSignal* asked = tesseraMgr.last(tessera_GetKeyAndCertSig);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->size(), TesseraGetKeyAndCert::kSize);
    EXPECT_EQ(asked->u32(TesseraRequest::kWord), 1u);
    EXPECT_EQ(asked->u8(TesseraRequest::kVSwitch), kTestVSwitch);
    EXPECT_EQ(asked->u16(TesseraRequest::kIndex), 5);
    EXPECT_EQ(asked->u8(TesseraGetKeyAndCert::kFlag), 1);
    EXPECT_EQ(asked->u32(TesseraGetKeyAndCert::kKeyFormat), kTesseraFormatRsaKey);
    EXPECT_EQ(asked->u32(TesseraGetKeyAndCert::kCertFormat), kTesseraFormatCertChain);
    EXPECT_EQ(record.keys.key, bytes(600, 1));
    EXPECT_EQ(record.keys.cert, bytes(900, 7));
    EXPECT_EQ(record.keys.keyBits, 2048);
    EXPECT_EQ(record.keys.present, 1);

    // The tag is the fetch's own: an answer with another is not taken.
    const uint32_t tag = asked->u32(TesseraRequest::kTag);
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

// Literal verification needs the server's public key; a service verified by
// its CA never holds one.
TEST_F(CorralKeys, OnlyALiteralRealServiceFetchesThePublicKey) {
  start([&](CorralProcess& process) {
    startKeyManager(process);
    pair(0, 900);
    tesseraMgr.keyPairs[5].publicKey = bytes(140, 3);
    for (uint8_t certType : {uint8_t(1), uint8_t(0)}) {
      RealServiceTableStruct rs;
      rs.certName = "kp";
      rs.certType = certType;
      rs.sslAuth.publicKey = bytes(10, 9);
      rs.sslAuth.publicKeyPresent = 1;
      const int asked = tesseraMgr.count(tessera_GetCertSig);
      process.act([&] { process.corral->corralTesseraGetBackendCert(rs); });
      const bool literal = certType == 1;
      EXPECT_EQ(tesseraMgr.count(tessera_GetCertSig), asked + (literal ? 2 : 1)) << int(certType);
      EXPECT_EQ(tesseraMgr.last(tessera_GetCertSig)->u32(TesseraGetCert::kFormat),
                literal ? kTesseraFormatRsaKey : kTesseraFormatCertChain);
      EXPECT_EQ(rs.sslAuth.publicKeyPresent, literal ? 1 : 0) << int(certType);
      EXPECT_EQ(rs.sslAuth.publicKey, literal ? bytes(140, 3) : std::vector<uint8_t>{}) << int(certType);
      EXPECT_EQ(rs.sslAuth.cert, bytes(900, 7));
    }
  });
}

// An SSL service's key pair is fetched when the row names it; a pair the key
// manager cannot give is told in the answer, and the service stays
// incomplete without it.
TEST_F(CorralKeys, AnSslServicesKeyPairIsFetchedWhenNamedAndItsFaultIsTold) {
  struct Case {
    uint32_t result;
    uint32_t message;
  };
  const Case cases[] = {{0, 0}, {3, 20}, {4, 21}, {14, 18}, {15, 19}, {27, 9}};
  constexpr uint32_t kAppL4FulcrumSsl = 2;
  start([&](CorralProcess& process) {
    ready(process);
    startKeyManager(process);
    ASSERT_EQ(service({"v1", 1, kAppL4FulcrumSsl, kVip, 443}), 0u);
    EXPECT_EQ(tesseraMgr.count(tessera_GetKeyAndCertSig), 0) << "no pair named";
    uint16_t index = 10;
    for (const Case& c : cases) {
      const std::string name = "kp" + std::to_string(index);
      keyPairRow(index, name.c_str());
      tesseraMgr.keyPairs[index] = FakeKeyPair{c.result, 2048, bytes(600, 1), bytes(900, 7), {}, {}};
      uint32_t message = 0;
      EXPECT_EQ(ask(
                    cairn::CAIRN_MODIFY, "CORRAL", kTestVSwitch,
                    [&](cairn_SignalBuffer& b) {
                      key(b, VS::name_fx, 1, "v1");
                      key(b, VS::tesseraKeyName_fx, 0, name.c_str());
                    },
                    &message),
                0u)
          << c.result;
      EXPECT_EQ(message, c.message) << c.result;
      EXPECT_EQ(tesseraMgr.last(tessera_GetKeyAndCertSig)->u16(TesseraRequest::kIndex), index);
      const VirtServiceTableStruct* v1 = vs(process, 1);
      EXPECT_EQ(v1->keys.name, name);
      EXPECT_EQ(v1->keys.present, c.result == 0 ? 1 : 0) << c.result;
      EXPECT_EQ(events(corral_evt_vs_tessera_request_failed.id), int(index) - 10) << "one for each refusal";
      ++index;
    }
    ASSERT_NE(last(corral_evt_vs_tessera_request_failed.id), nullptr);
    EXPECT_EQ(last(corral_evt_vs_tessera_request_failed.id)->text(loadmod::EVT_HEADER_BYTES),
              "SSL Certificate and Key not defined");
  });
}

// The key manager's events about a pair reach the services that use it:
// a delete takes the material away, a create brings it back; events of
// another vSwitch, from another process or without a name change nothing.
TEST_F(CorralKeys, KeyPairEventsReachTheServicesThatUseThePair) {
  constexpr uint32_t kAppL4FulcrumSsl = 2, kCreated = 0x210000, kDeleted = 0x210001;
  start([&](CorralProcess& process) {
    TestEvtMgr evtMgr;
    evtMgr.start();
    ASSERT_TRUE(await([&] { return process.corral->evtMgrPid == evtMgr.pid(); }));
    ASSERT_TRUE(await([&] { return evtMgr.registered.size() == 3; }));
    EXPECT_EQ(evtMgr.registered, (std::vector<uint32_t>{kCreated, kDeleted, 0x210002}));
    ready(process);
    startKeyManager(process);
    pair(600, 900);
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
    EXPECT_EQ(vs(process, 1)->keys.key, bytes(600, 1));
    EXPECT_EQ(tesseraMgr.count(tessera_GetKeyAndCertSig), 2);
  });
}

// A real service with SSL to its server is usable once its key pair gave
// the certificate; a pair that cannot is told in the answer. Literal
// verification holds the server's public key, CA verification drops it.
TEST_F(CorralKeys, ARealServicesCertificateIsFetchedWhenNamedAndMakesItUsable) {
  struct Case {
    uint32_t result;
    uint32_t message;
  };
  const Case cases[] = {{4, 13}, {14, 11}, {15, 12}, {27, 10}, {0, 0}};
  start([&](CorralProcess& process) {
    ready(process);
    startKeyManager(process);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "Real_Svc_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, RS::name_fx, 6, "ssl");
                    key(b, RS::hostName_fx, 1, "web");
                    word(b, RS::port_fx, 1006);
                    word(b, RS::encryption_fx, 1);
                  }),
              0u);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, "SG_Table", kTestVSwitch,
                  [](cairn_SignalBuffer& b) {
                    key(b, SG::name_fx, 2, "sslGroup");
                    word(b, SG::loadBalanceType_fx, kLbWeightedHash);
                    names(b, SG::cfgRealServices_fx, {"ssl"});
                  }),
              0u);
    const auto usable = [&] { return process.corral->countRSinList(group(process, "sslGroup"), true); };
    EXPECT_EQ(usable(), 0u) << "no certificate yet";
    uint16_t index = 20;
    for (const Case& c : cases) {
      const std::string name = "cert" + std::to_string(index);
      keyPairRow(index, name.c_str());
      tesseraMgr.keyPairs[index] = FakeKeyPair{c.result, 2048, {}, bytes(900, 7), bytes(140, 3), {}};
      uint32_t message = 0;
      EXPECT_EQ(ask(
                    cairn::CAIRN_MODIFY, "Real_Svc_Table", kTestVSwitch,
                    [&](cairn_SignalBuffer& b) {
                      key(b, RS::name_fx, 6, "ssl");
                      key(b, RS::certName_fx, 0, name.c_str());
                    },
                    &message),
                0u)
          << c.result;
      EXPECT_EQ(message, c.message) << c.result;
      EXPECT_EQ(realService(process, 6)->sslAuth.certPresent, c.result == 0 ? 1 : 0) << c.result;
      ++index;
    }
    EXPECT_EQ(events(corral_evt_rs_tessera_request_failed.id), 4);
    EXPECT_EQ(usable(), 1u);
    EXPECT_EQ(realService(process, 6)->sslAuth.publicKey, bytes(140, 3)) << "literal by default";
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

TEST_F(CorralKeys, TheKeyManagersResultsAreKeptWithTheirEvents) {
  struct Case {
    uint32_t result;
    const loadmod::EventRecord* event;
  };
  const Case cases[] = {{3, &corral_evt_tessera_pkey_empty},
                        {4, &corral_evt_tessera_cert_empty},
                        {14, &corral_evt_tessera_not_rsa},
                        {15, &corral_evt_tessera_not_certified},
                        {99, &corral_evt_bad_tessera}};
  start([&](CorralProcess& process) {
    startKeyManager(process);
    pair(600, 900);
    for (const Case& c : cases) {
      tesseraMgr.keyPairs[5].result = c.result;
      VirtServiceTableStruct record;
      EXPECT_FALSE(fetch(process, record)) << c.result;
      EXPECT_EQ(record.keys.result, c.result);
      EXPECT_EQ(record.keys.present, 0);
      ASSERT_EQ(events(c.event->id), 1) << c.result;
      EXPECT_EQ(int32_t(last(c.event->id)->word(loadmod::EVT_HEADER_BYTES)), int32_t(c.result));
    }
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

}  // namespace
}  // namespace strata::test
