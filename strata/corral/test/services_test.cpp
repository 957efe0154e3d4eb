// The real-service and service-group tables through the broker: their
// checks, what they keep of a row, their questions, their disable delays,
// and the address database that the real services of every vSwitch share.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/transport.h"
#include "corral_fixture.h"
#include "duza/fastpath/crc32.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_sg.h"

namespace strata::test {
namespace {

using cairn::cairn_SignalBuffer;
using RS = Real_Svc_TableBaseTable;
using SG = SG_TableBaseTable;
using Fill = std::function<void(cairn_SignalBuffer&)>;

constexpr uint32_t kOtherVSwitch = 7;
constexpr uint32_t kWeb = 0x0A000001;

class ServicesTest : public CorralRowsTest {
 protected:
  // A row request of the real-service table: the key, the host (none: not
  // sent) and what `more` adds.
  uint32_t rs(ose::SIGSELECT op, uint32_t index, const std::string& name, const char* hostName, const Fill& more = {},
              uint32_t* message = nullptr, uint32_t* question = nullptr, uint32_t vSwitch = kTestVSwitch) {
    return ask(
        op, "Real_Svc_Table", vSwitch,
        [=](cairn_SignalBuffer& b) {
          key(b, RS::name_fx, index, name.c_str());
          if (hostName) key(b, RS::hostName_fx, 1, hostName);
          if (more) more(b);
        },
        message, question);
  }
  // A row request of the service-group table with its configured real
  // services (none: not sent) and, on a create, the selection method; what
  // `more` adds follows (fields go in their order).
  uint32_t sg(ose::SIGSELECT op, uint32_t index, const std::string& name,
              const std::optional<std::vector<std::string>>& cfg, const Fill& more = {}, uint32_t* message = nullptr) {
    return ask(
        op, "SG_Table", kTestVSwitch,
        [=](cairn_SignalBuffer& b) {
          key(b, SG::name_fx, index, name.c_str());
          if (op == cairn::CAIRN_CREATE) word(b, SG::loadBalanceType_fx, kLbWeightedHash);
          if (cfg) names(b, SG::cfgRealServices_fx, *cfg);
          if (more) more(b);
        },
        message);
  }
  static std::vector<std::string> numbered(const char* prefix, size_t count) {
    std::vector<std::string> out;
    for (size_t i = 1; i <= count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
  }
  static void flag(cairn_SignalBuffer& b, unsigned fx, bool value) {
    b.putTag(256 + fx);
    toSignal(value, b);
  }
  static Fill enabled(bool value) {
    return [=](cairn_SignalBuffer& b) { flag(b, RS::adminState_fx, value); };
  }
  static Fill words(const std::vector<std::pair<unsigned, uint32_t>>& fields) {
    return [=](cairn_SignalBuffer& b) {
      for (const auto& [fx, value] : fields) word(b, fx, value);
    };
  }
  // The vSwitch, its vRouter "default" and the host "web" in it.
  void provisionWithHost() {
    provision();
    ASSERT_EQ(host(cairn::CAIRN_CREATE, kTestVSwitch, 1, "web", kWeb), 0u);
  }
  static RealServiceTableStruct* realService(CorralProcess& process, const char* name) {
    return process.corral->realServices->entities.findEntity(name);
  }
  static ServiceGroupTableStruct* group(CorralProcess& process, const char* name) {
    return process.corral->serviceGroups->entities.findEntity(name);
  }
  static std::vector<std::string> listed(const _corralNameList* list) {
    std::vector<std::string> out;
    for (; list; list = list->next) out.push_back(list->name);
    return out;
  }
};

class CorralRealServices : public ServicesTest {};

TEST_F(CorralRealServices, ACreateNeedsItsHostAndANameKeyOfItsOwn) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    EXPECT_EQ(rs(cairn::CAIRN_CREATE, 1, "rs1", nullptr), 37u);
    EXPECT_EQ(failuresOf(corral_evt_rs_config_failed).back(), "Missing parameters");
    EXPECT_EQ(realService(process, "rs1"), nullptr);

    // Two names of one CRC-32: the second conflicts with the first.
    ASSERT_EQ(duza::stringCRC32("rs29685295"), duza::stringCRC32("rs32060020"));
    ASSERT_EQ(rs(cairn::CAIRN_CREATE, 1, "rs29685295", "web"), 0u);
    EXPECT_TRUE(hasLine("Generated CRC key for RealService rs29685295, id 1 = " +
                        std::to_string(duza::stringCRC32("rs29685295"))));
    uint32_t message = 0;
    EXPECT_EQ(rs(cairn::CAIRN_CREATE, 2, "rs32060020", "web", words({{RS::port_fx, 81}}), &message), 36u);
    EXPECT_EQ(message, 1u);
    ASSERT_EQ(events(corral_evt_rs_crc_name_clash.id), 1);
    EXPECT_EQ(last(corral_evt_rs_crc_name_clash.id)->text(0x50), "rs32060020");
    EXPECT_EQ(realService(process, "rs32060020"), nullptr);

    // The key leaves with its real service.
    ASSERT_EQ(rs(cairn::CAIRN_DELETE, 1, "rs29685295", nullptr), 0u);
    EXPECT_EQ(realService(process, "rs29685295"), nullptr);
    EXPECT_EQ(rs(cairn::CAIRN_CREATE, 2, "rs32060020", "web"), 0u);
  });
}

TEST_F(CorralRealServices, ClientAddressTranslationNeedsAContiguousMaskAPoolAndTcp) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    const auto pool = [](cairn_SignalBuffer& b) { key(b, RS::proxyIpPool_fx, 1, "pool"); };
    struct Case {
      uint32_t mask;
      bool withPool;
      uint32_t protocol;
      uint32_t result;
      uint32_t message;
      const char* event;
    };
    const Case cases[] = {
        {0xFFFF00FF, true, 1, 35, 0, "Client Address Translation Mask does not have contiguous 1's and 0's"},
        {0xFFFFFF00, false, 1, 36, 18, "ProxyIpPool not defined and clientAddressTranslation enabled"},
        {0xFFFFFF00, true, 2, 36, 21, "clientAddressTranslation cannot be enabled over UDP"},
        {0xFFFFFF00, true, 1, 0, 0, nullptr},
        {0xFFFFFFFF, false, 2, 0, 0, nullptr},
        {0, true, 1, 0, 0, nullptr},
    };
    uint32_t index = 0;
    for (const Case& c : cases) {
      ++index;
      const std::string name = "cat" + std::to_string(index);
      uint32_t message = 0;
      const uint32_t result = rs(
          cairn::CAIRN_CREATE, index, name, "web",
          [&](cairn_SignalBuffer& b) {
            word(b, RS::port_fx, 1000 + index);
            word(b, RS::protocol_fx, c.protocol);
            if (c.withPool) pool(b);
            word(b, RS::clientAddressTranslationMask_fx, c.mask);
          },
          &message);
      EXPECT_EQ(result, c.result) << std::hex << c.mask;
      EXPECT_EQ(message, c.message) << std::hex << c.mask;
      EXPECT_EQ(realService(process, name.c_str()) != nullptr, c.result == 0) << std::hex << c.mask;
      if (c.event) {
        EXPECT_EQ(failuresOf(corral_evt_rs_config_failed).back(), c.event);
      }
    }
    EXPECT_EQ(realService(process, "cat4")->catMask, 0xFFFFFF00u);
    EXPECT_EQ(realService(process, "cat4")->proxyPool, "pool");
    // A modify that drops the pool while the mask translates is refused.
    uint32_t message = 0;
    EXPECT_EQ(rs(
                  cairn::CAIRN_MODIFY, 4, "cat4", nullptr,
                  [](cairn_SignalBuffer& b) { key(b, RS::proxyIpPool_fx, 0, ""); }, &message),
              36u);
    EXPECT_EQ(message, 18u);
    EXPECT_EQ(realService(process, "cat4")->proxyPool, "pool");
  });
}

// The offending field is named in the answer of a refused mask.
TEST_F(CorralRealServices, ANonContiguousMaskIsTheFieldNamed) {
  start([&](CorralProcess&) {
    provisionWithHost();
    const cairn::test::RowAnswer answer =
        cairn::test::askRow(broker.pid(), {cairn::CAIRN_CREATE, tableId("Real_Svc_Table"), kTestVSwitch << 8, 0,
                                           cairn::CAIRN_SIG_VERSION, 1, [](cairn_SignalBuffer& b) {
                                             key(b, RS::name_fx, 1, "rs1");
                                             key(b, RS::hostName_fx, 1, "web");
                                             word(b, RS::clientAddressTranslationMask_fx, 0xFFFF00FF);
                                           }});
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.result, 35u);
    EXPECT_EQ(answer.errors, std::vector<uint32_t>{RS::clientAddressTranslationMask_fx});
  });
}

TEST_F(CorralRealServices, AVersionOneRowThatTranslatedClientAddressesGetsTheMaskOfNone) {
  start([&](CorralProcess& process) {
    const auto upgrade = [&](bool translated) {
      return cairn::test::askRow(process.pid, {cairn::CAIRN_UPGRADE, tableId("Real_Svc_Table"), kTestVSwitch << 8, 0,
                                               cairn::CAIRN_SIG_VERSION, 1, [=](cairn_SignalBuffer& b) {
                                                 key(b, RS::name_fx, 1, "rs1");
                                                 flag(b, RS::clientAddressTranslation_fx, translated);
                                               }});
    };
    const cairn::test::RowAnswer on = upgrade(true);
    ASSERT_TRUE(on.answered);
    EXPECT_EQ(on.result, 0u);
    ASSERT_TRUE(on.fields.count(256 + RS::clientAddressTranslationMask_fx));
    EXPECT_EQ(on.u32(256 + RS::clientAddressTranslationMask_fx), 0u);
    const cairn::test::RowAnswer off = upgrade(false);
    ASSERT_TRUE(off.answered);
    EXPECT_EQ(off.fields.count(256 + RS::clientAddressTranslationMask_fx), 0u);
  });
}

TEST_F(CorralRealServices, APortChangeOfAnActiveOneAndAnyHostChangeAsk) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    ASSERT_EQ(host(cairn::CAIRN_CREATE, kTestVSwitch, 2, "www", 0x0A000002), 0u);
    ASSERT_EQ(rs(cairn::CAIRN_CREATE, 1, "rs1", "web"), 0u);
    flags = cairn::CAIRN_FLAG_INTERACTIVE;
    const auto port = [](uint32_t value) { return words({{RS::port_fx, value}}); };
    struct Case {
      bool active;
      ose::SIGSELECT op;
      const char* hostName;
      Fill more;
      uint32_t result, question;
    };
    const Case cases[] = {
        {false, cairn::CAIRN_MODIFY, nullptr, port(81), 0, 0},  // inactive: no question
        {true, cairn::CAIRN_MODIFY, nullptr, port(81), 0, 0},   // the port it has
        {true, cairn::CAIRN_MODIFY, nullptr, port(82), 1, 7},
        {false, cairn::CAIRN_MODIFY, "www", {}, 1, 7},  // another host: asked even inactive
        {true, cairn::CAIRN_DELETE, nullptr, {}, 1, 6},
    };
    for (const Case& c : cases) {
      process.act([&] {
        uint16_t& f = realService(process, "rs1")->flags;
        f = c.active ? (f | kEntityActive) : (f & ~kEntityActive);
      });
      uint32_t question = 0;
      EXPECT_EQ(rs(c.op, 1, "rs1", c.hostName, c.more, nullptr, &question), c.result) << c.op;
      EXPECT_EQ(question, c.question) << c.op;
    }
    EXPECT_EQ(realService(process, "rs1")->port, 81);
    EXPECT_EQ(realService(process, "rs1")->hostName, "web");
    EXPECT_TRUE(hasLine("expecting confirm"));
  });
}

// The address, port and protocol of a real service are its own in its
// vRouter, whichever vSwitch holds the other one: part of a shared vRouter.
TEST_F(CorralRealServices, AnAddressPortAndProtocolAreTakenOncePerVrouterOfAnyVSwitch) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    ASSERT_EQ(rs(cairn::CAIRN_CREATE, 1, "rs1", "web"), 0u);
    const corralIpAddrMgmtStruct* stored =
        process.corral->ipAddrDb.getIpAddressDbEntry(kTestVSwitch, kKindRealService, 1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->address, kWeb);
    EXPECT_EQ(stored->vrouter, "vs3:default");

    uint32_t message = 0;
    EXPECT_EQ(rs(cairn::CAIRN_CREATE, 2, "rs2", "web", {}, &message), 36u);
    EXPECT_EQ(message, 3u);
    EXPECT_EQ(failuresOf(corral_evt_rs_config_failed).back(), "IP address/vrouter/port/protocol defined on another RS");
    EXPECT_EQ(rs(cairn::CAIRN_CREATE, 2, "rs2", "web", words({{RS::port_fx, 81}})), 0u) << "another port";
    EXPECT_EQ(rs(cairn::CAIRN_CREATE, 3, "rs3", "web", words({{RS::protocol_fx, 2}})), 0u) << "another protocol";
    // A modify onto the taken port is refused, and the record keeps its own.
    EXPECT_EQ(rs(cairn::CAIRN_MODIFY, 2, "rs2", nullptr, words({{RS::port_fx, 80}}), &message), 36u);
    EXPECT_EQ(message, 3u);
    EXPECT_EQ(realService(process, "rs2")->port, 81);

    // Another vSwitch's host in this vSwitch's vRouter, with a real service.
    ASSERT_EQ(
        host(cairn::CAIRN_CREATE, kOtherVSwitch, 1, "far", 0x0A000009, "vs3:default", kDefault + 256 * kTestVSwitch),
        0u);
    rs(cairn::CAIRN_CREATE, 1, "farRs", "far", words({{RS::port_fx, 8080}}), nullptr, nullptr, kOtherVSwitch);
    ASSERT_NE(process.corral->ipAddrDb.getIpAddressDbEntry(kOtherVSwitch, kKindRealService, 1), nullptr);
    ASSERT_EQ(host(cairn::CAIRN_CREATE, kTestVSwitch, 2, "near", 0x0A000009), 0u);
    EXPECT_EQ(rs(cairn::CAIRN_CREATE, 4, "rs4", "near", words({{RS::port_fx, 8080}}), &message), 36u);
    EXPECT_EQ(message, 3u);
    EXPECT_EQ(rs(cairn::CAIRN_CREATE, 4, "rs4", "near", words({{RS::port_fx, 8081}})), 0u);
    // The observer follows a port change and a remove of the other vSwitch.
    rs(cairn::CAIRN_MODIFY, 1, "farRs", nullptr, words({{RS::port_fx, 9090}}), nullptr, nullptr, kOtherVSwitch);
    EXPECT_EQ(process.corral->ipAddrDb.getIpAddressDbEntry(kOtherVSwitch, kKindRealService, 1)->port, 9090);
    rs(cairn::CAIRN_DELETE, 1, "farRs", nullptr, {}, nullptr, nullptr, kOtherVSwitch);
    EXPECT_EQ(process.corral->ipAddrDb.getIpAddressDbEntry(kOtherVSwitch, kKindRealService, 1), nullptr);
  });
}

// The module's processes share one address database: another vSwitch's
// records are written by that vSwitch's own process of the module while it
// runs (here its book, made in the module beside the Corral), and read by
// this process's checks; once it ends, this process's observer writes them.
TEST_F(CorralRealServices, AnotherVSwitchsRecordsAreWrittenByItsOwnProcessOfTheModuleWhileItRuns) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    const CorralAddressBook& db = process.corral->ipAddrDb;
    ASSERT_EQ(
        host(cairn::CAIRN_CREATE, kOtherVSwitch, 1, "far", 0x0A000009, "vs3:default", kDefault + 256 * kTestVSwitch),
        0u);
    std::unique_ptr<CorralAddressBook> other;
    process.act([&] { other = std::make_unique<CorralAddressBook>(uint8_t(kOtherVSwitch)); });
    rs(cairn::CAIRN_CREATE, 1, "farRs", "far", words({{RS::port_fx, 8080}}), nullptr, nullptr, kOtherVSwitch);
    EXPECT_EQ(db.getIpAddressDbEntry(kOtherVSwitch, kKindRealService, 1), nullptr)
        << "left to the other vSwitch's process";
    process.act([&] {
      other->addToIpAddressDatabase(uint8_t(kOtherVSwitch), kKindRealService, 1, 0x0A000009, 8080, 1, "vs3:default", {},
                                    "far");
    });
    ASSERT_EQ(host(cairn::CAIRN_CREATE, kTestVSwitch, 2, "near", 0x0A000009), 0u);
    uint32_t message = 0;
    EXPECT_EQ(rs(cairn::CAIRN_CREATE, 4, "rs4", "near", words({{RS::port_fx, 8080}}), &message), 36u)
        << "its record is this process's too";
    EXPECT_EQ(message, 3u);

    process.act([&] { other.reset(); });
    rs(cairn::CAIRN_MODIFY, 1, "farRs", nullptr, words({{RS::port_fx, 9090}}), nullptr, nullptr, kOtherVSwitch);
    const corralIpAddrMgmtStruct* far = db.getIpAddressDbEntry(kOtherVSwitch, kKindRealService, 1);
    ASSERT_NE(far, nullptr) << "the records outlive their vSwitch's process";
    EXPECT_EQ(far->port, 9090);
  });
}

TEST_F(CorralRealServices, TheRowIsKeptWithItsCiphersInOrderAndItsTuning) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    const std::list<uint32_t> ciphers = {0x0064, 0x0003, 0x002F, 0x0004, 0x0062, 0x0005, 0x000A, 0x0009, 0x0008};
    ASSERT_EQ(rs(cairn::CAIRN_CREATE, 1, "rs1", "web",
                 [&](cairn_SignalBuffer& b) {
                   word(b, RS::port_fx, 443);
                   word(b, RS::weight_fx, 7);
                   b.putTag(256 + RS::persistName_fx);
                   toSignal(std::string("stick"), b);
                   b.putTag(256 + RS::sslProto_fx);
                   toSignal(std::list<uint32_t>{0x0301, 0x0300}, b);
                   b.putTag(256 + RS::sslCiphers_fx);
                   toSignal(ciphers, b);
                   word(b, RS::RcvWnd_fx, 4096);
                   word(b, RS::XmtMss_fx, 1200);
                 }),
              0u);
    const RealServiceTableStruct* record = realService(process, "rs1");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->cipherCount, 9u);
    EXPECT_EQ(std::vector<uint16_t>(record->ciphers.begin(), record->ciphers.end()),
              (std::vector<uint16_t>{0x0064, 0x0003, 0x002F, 0x0004, 0x0062, 0x0005, 0x000A, 0x0009, 0x0008}));
    EXPECT_EQ(record->sslProtoCount, 2u);
    EXPECT_EQ(record->sslProto[0], 0x0301);
    EXPECT_EQ(record->port, 443);
    EXPECT_EQ(record->weight, 7u);
    EXPECT_EQ(record->tcb.rcvWnd, 4096u);
    EXPECT_EQ(record->tcb.xmtMss, 1200u);
    EXPECT_EQ(record->tcb.valid, 1);
    EXPECT_EQ(record->flags & kEntityEnabled, kEntityEnabled);
    EXPECT_EQ(record->persistKey, duza::stringCRC32("stick"));
    // Another real service may not take the persistence name.
    uint32_t message = 0;
    EXPECT_EQ(rs(
                  cairn::CAIRN_CREATE, 2, "rs2", "web",
                  [](cairn_SignalBuffer& b) {
                    b.putTag(256 + RS::persistName_fx);
                    toSignal(std::string("stick"), b);
                  },
                  &message),
              36u);
    EXPECT_EQ(message, 1u);
  });
}

TEST_F(CorralRealServices, ADisableWaitsOutItsDelay) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    ASSERT_EQ(rs(cairn::CAIRN_CREATE, 1, "rs1", "web", words({{RS::disableDelay_fx, 30}})), 0u);
    uint32_t message = 0;
    ASSERT_EQ(rs(cairn::CAIRN_MODIFY, 1, "rs1", nullptr, enabled(false), &message), 0u);
    EXPECT_EQ(message, 8u);
    EXPECT_EQ(realService(process, "rs1")->quiescing, 1);
    EXPECT_EQ(process.corral->quiesceQueue.count(corral_queue_key(kKindRealService, 1)), 1u);
    // A delay of 0 ends the quiesce now.
    ASSERT_EQ(rs(cairn::CAIRN_MODIFY, 1, "rs1", nullptr, words({{RS::disableDelay_fx, 0}})), 0u);
    EXPECT_EQ(realService(process, "rs1")->quiescing, 0);
    EXPECT_EQ(process.corral->quiesceQueue.count(corral_queue_key(kKindRealService, 1)), 0u);

    // Unlimited: quiescing without a timer, until it is enabled again.
    ASSERT_EQ(rs(cairn::CAIRN_MODIFY, 1, "rs1", nullptr,
                 [](cairn_SignalBuffer& b) {
                   flag(b, RS::adminState_fx, true);
                   word(b, RS::disableDelay_fx, 9999);
                 }),
              0u);
    ASSERT_EQ(rs(cairn::CAIRN_MODIFY, 1, "rs1", nullptr, enabled(false), &message), 0u);
    EXPECT_EQ(message, 9u);
    EXPECT_EQ(realService(process, "rs1")->quiescing, 1);
    EXPECT_EQ(process.corral->quiesceQueue.count(corral_queue_key(kKindRealService, 1)), 0u);
    // From unlimited to a finite delay: the timer starts.
    ASSERT_EQ(rs(cairn::CAIRN_MODIFY, 1, "rs1", nullptr, words({{RS::disableDelay_fx, 20}})), 0u);
    EXPECT_EQ(process.corral->quiesceQueue.count(corral_queue_key(kKindRealService, 1)), 1u);
    ASSERT_EQ(rs(cairn::CAIRN_MODIFY, 1, "rs1", nullptr, enabled(true)), 0u);
    EXPECT_EQ(realService(process, "rs1")->quiescing, 0);
    EXPECT_EQ(process.corral->quiesceQueue.count(corral_queue_key(kKindRealService, 1)), 0u);
  });
}

// Names about the length of a named index's text: the table sets no limit
// on its key or its host; a certificate name is cut to 64 characters.
TEST_F(CorralRealServices, NamesOfSixtyFourCharactersAndTheirNeighbours) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    for (uint32_t length : {63u, 64u, 65u}) {
      const std::string name(length, 'r'), hostName(length, 'h'), cert(length, 'c');
      EXPECT_EQ(rs(cairn::CAIRN_CREATE, length, name, hostName.c_str(),
                   [&](cairn_SignalBuffer& b) { key(b, RS::certName_fx, 1, cert.c_str()); }),
                0u)
          << length;
      const RealServiceTableStruct* record = realService(process, name.c_str());
      ASSERT_NE(record, nullptr) << length;
      // An unknown host is stored: the real service waits for it.
      EXPECT_EQ(record->hostName, hostName);
      EXPECT_EQ(record->certName, cert.substr(0, 64));
    }
  });
}

class CorralServiceGroups : public ServicesTest {
 protected:
  // Real services rs1..rsN on ports 1..N of the host "web", with `weight`.
  void realServices(size_t count, uint32_t weight = 1) {
    for (uint32_t i = 1; i <= count; ++i)
      ASSERT_EQ(rs(cairn::CAIRN_CREATE, i, "rs" + std::to_string(i), "web",
                   words({{RS::port_fx, i}, {RS::weight_fx, weight}})),
                0u);
  }
};

TEST_F(CorralServiceGroups, TheListsAreKeptConfiguredThenStandby) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    realServices(3);
    ASSERT_EQ(sg(cairn::CAIRN_CREATE, 1, "sg1", std::vector<std::string>{"rs1", "rs2"},
                 [](cairn_SignalBuffer& b) {
                   names(b, SG::standbyRealServices_fx, {"rs3"});
                   word(b, SG::retryCount_fx, 2);
                 }),
              0u);
    const ServiceGroupTableStruct* record = group(process, "sg1");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(listed(record->allRs), (std::vector<std::string>{"rs1", "rs2", "rs3"}));
    EXPECT_EQ(record->rsCount, 3u);
    EXPECT_EQ(record->cfgCount, 2u);
    EXPECT_EQ(record->lbType, kLbWeightedHash);
    EXPECT_EQ(record->retryCount, 2u);
    EXPECT_EQ(record->flags & kEntityEnabled, kEntityEnabled);

    // A name in both lists.
    uint32_t message = 0;
    EXPECT_EQ(sg(cairn::CAIRN_MODIFY, 1, "sg1", std::vector<std::string>{"rs1", "rs3"}, {}, &message), 35u);
    EXPECT_EQ(message, 15u);
    EXPECT_EQ(listed(group(process, "sg1")->allRs), (std::vector<std::string>{"rs1", "rs2", "rs3"}));
    EXPECT_EQ(sg(
                  cairn::CAIRN_CREATE, 2, "sg2", std::vector<std::string>{"rs1"},
                  [](cairn_SignalBuffer& b) { names(b, SG::standbyRealServices_fx, {"rs1"}); }, &message),
              35u);
    EXPECT_EQ(message, 15u);
    EXPECT_EQ(group(process, "sg2"), nullptr);
    // Removed: nothing carries it.
    ASSERT_EQ(sg(cairn::CAIRN_DELETE, 1, "sg1", std::nullopt), 0u);
    EXPECT_EQ(group(process, "sg1"), nullptr);
  });
}

// Names about the length of a named index's text, in the group's key and
// in its list: kept whole; real services not there yet are stored.
TEST_F(CorralServiceGroups, NamesOfSixtyFourCharactersAndTheirNeighbours) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    for (uint32_t length : {63u, 64u, 65u}) {
      const std::string name(length, 'g'), member(length, 'r');
      EXPECT_EQ(sg(cairn::CAIRN_CREATE, length, name, std::vector<std::string>{member}), 0u) << length;
      const ServiceGroupTableStruct* record = group(process, name.c_str());
      ASSERT_NE(record, nullptr) << length;
      EXPECT_EQ(record->name, name);
      EXPECT_EQ(listed(record->allRs), std::vector<std::string>{member}) << length;
    }
  });
}

TEST_F(CorralServiceGroups, ListsHaveTheirLimits) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    EXPECT_EQ(sg(cairn::CAIRN_CREATE, 1, "empty", std::vector<std::string>{}), 35u);
    EXPECT_EQ(failuresOf(corral_evt_sg_config_failed).back(), "cfgRealServices list has no entries");
    // Real services that do not exist yet are stored.
    // A list this long makes a request that travels in pieces; the table
    // takes it whole, as its agent hands it over once joined.
    const auto big = [&](uint32_t index, const char* name, size_t count) {
      uint32_t result = 0xFFFFFFFF;
      process.act([&] {
        cairn::cairn_Signal_t* request =
            cairn::test::make_request({cairn::CAIRN_CREATE, tableId("SG_Table"), kTestVSwitch << 8, 0,
                                       cairn::CAIRN_SIG_VERSION, 1, [=](cairn_SignalBuffer& b) {
                                         key(b, SG::name_fx, index, name);
                                         word(b, SG::loadBalanceType_fx, kLbWeightedHash);
                                         names(b, SG::cfgRealServices_fx, numbered("rs", count));
                                       }});
        cairn::cairn_Signal_t* answer = nullptr;
        (*process.corral->sgTable)(request, &answer);
        if (answer) result = ose::get32(answer, cairn::kResult);
        cairn::cairn_free_buf(&answer);
        cairn::cairn_free_buf(&request);
      });
      return result;
    };
    EXPECT_EQ(big(1, "full", 1024), 0u);
    EXPECT_EQ(group(process, "full")->cfgCount, 1024u);
    EXPECT_EQ(big(2, "over", 1025), 35u);
    EXPECT_EQ(failuresOf(corral_evt_sg_config_failed).back(), "cfgRealServices list too long");
    EXPECT_EQ(group(process, "over"), nullptr);

    const auto policies = [](unsigned fx, size_t count) {
      return [=](cairn_SignalBuffer& b) { names(b, fx, numbered("p", count)); };
    };
    EXPECT_EQ(sg(cairn::CAIRN_MODIFY, 1, "full", std::nullopt, policies(SG::responsePolicyList_fx, 128)), 0u);
    EXPECT_EQ(group(process, "full")->ppCount, 128u);
    EXPECT_EQ(sg(cairn::CAIRN_MODIFY, 1, "full", std::nullopt, policies(SG::responsePolicyList_fx, 129)), 35u);
    EXPECT_EQ(failuresOf(corral_evt_sg_config_failed).back(), "responsePolicyList too long");
    EXPECT_EQ(group(process, "full")->ppCount, 128u);
    EXPECT_EQ(sg(cairn::CAIRN_MODIFY, 1, "full", std::nullopt, policies(SG::responseTransformList_fx, 129)), 35u);
    EXPECT_EQ(failuresOf(corral_evt_sg_config_failed).back(), "responseTransformList too long");
    const auto health = [&](size_t length) {
      return sg(cairn::CAIRN_MODIFY, 1, "full", std::nullopt,
                [=](cairn_SignalBuffer& b) { key(b, SG::healthName_fx, 1, std::string(length, 'h').c_str()); });
    };
    EXPECT_EQ(health(63), 0u);
    EXPECT_EQ(health(64), 0u);
    EXPECT_EQ(group(process, "full")->healthName, std::string(64, 'h'));
    EXPECT_EQ(health(65), 35u);
    EXPECT_EQ(failuresOf(corral_evt_sg_config_failed).back(), "health name too long");
    EXPECT_EQ(group(process, "full")->healthName, std::string(64, 'h'));
  });
}

TEST_F(CorralServiceGroups, StaticWeightsStayBelowTheLimitAndDynamicOnesNeedAHealthCheck) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    ASSERT_EQ(rs(cairn::CAIRN_CREATE, 1, "big", "web", words({{RS::weight_fx, 65535}})), 0u);
    ASSERT_EQ(rs(cairn::CAIRN_CREATE, 2, "one", "web", words({{RS::port_fx, 2}, {RS::weight_fx, 1}})), 0u);
    ASSERT_EQ(rs(cairn::CAIRN_CREATE, 3, "almost", "web", words({{RS::port_fx, 3}, {RS::weight_fx, 65534}})), 0u);
    ASSERT_EQ(rs(cairn::CAIRN_CREATE, 4, "dyn", "web", words({{RS::port_fx, 4}, {RS::weight_fx, 0}})), 0u);
    uint32_t message = 0;
    EXPECT_EQ(sg(cairn::CAIRN_CREATE, 1, "sg1", std::vector<std::string>{"big", "one"}, {}, &message), 35u);
    EXPECT_EQ(message, 11u);
    EXPECT_EQ(failuresOf(corral_evt_sg_config_failed).back(), "RS weights exceed limit for SG");
    EXPECT_EQ(sg(cairn::CAIRN_CREATE, 1, "sg1", std::vector<std::string>{"almost", "one"}), 0u);

    EXPECT_EQ(sg(cairn::CAIRN_CREATE, 2, "sg2", std::vector<std::string>{"dyn"}, {}, &message), 35u);
    EXPECT_EQ(message, 5u);
    EXPECT_EQ(sg(cairn::CAIRN_CREATE, 2, "sg2", std::vector<std::string>{"dyn"},
                 [](cairn_SignalBuffer& b) { key(b, SG::healthName_fx, 1, "ping"); }),
              0u);

    // The real service's own weight is checked against each group.
    EXPECT_EQ(rs(cairn::CAIRN_MODIFY, 2, "one", nullptr, words({{RS::weight_fx, 2}}), &message), 35u);
    EXPECT_EQ(message, 5u);
    EXPECT_EQ(realService(process, "one")->weight, 1u);
    EXPECT_EQ(rs(cairn::CAIRN_MODIFY, 3, "almost", nullptr, words({{RS::weight_fx, 0}}), &message), 35u);
    EXPECT_EQ(message, 14u);
    EXPECT_EQ(failuresOf(corral_evt_rs_config_failed).back(), "RS weight is dynamic and no healthCheck defined");
    EXPECT_EQ(rs(cairn::CAIRN_MODIFY, 3, "almost", nullptr, words({{RS::weight_fx, 65533}})), 0u);
  });
}

TEST_F(CorralServiceGroups, ARealServiceLeavingTheListIsActiveNoMoreUnlessAnotherGroupListsIt) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    realServices(3);
    ASSERT_EQ(sg(cairn::CAIRN_CREATE, 1, "sg1", std::vector<std::string>{"rs1", "rs2", "rs3"}), 0u);
    ASSERT_EQ(sg(cairn::CAIRN_CREATE, 2, "sg2", std::vector<std::string>{"rs2"}), 0u);
    process.act([&] {
      for (const char* name : {"rs1", "rs2", "rs3"}) realService(process, name)->flags |= kEntityActive;
    });
    ASSERT_EQ(sg(cairn::CAIRN_MODIFY, 1, "sg1", std::vector<std::string>{"rs3"}), 0u);
    EXPECT_EQ(realService(process, "rs1")->flags & kEntityActive, 0);
    EXPECT_EQ(realService(process, "rs2")->flags & kEntityActive, kEntityActive) << "sg2 lists it";
    EXPECT_EQ(realService(process, "rs3")->flags & kEntityActive, kEntityActive);
    EXPECT_EQ(listed(group(process, "sg1")->allRs), std::vector<std::string>{"rs3"});
  });
}

TEST_F(CorralServiceGroups, RemovingAnActiveGroupAsks) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    realServices(1);
    ASSERT_EQ(sg(cairn::CAIRN_CREATE, 1, "sg1", std::vector<std::string>{"rs1"}), 0u);
    flags = cairn::CAIRN_FLAG_INTERACTIVE;
    process.act([&] { group(process, "sg1")->flags |= kEntityActive; });
    uint32_t question = 0;
    const auto remove = [&] {
      return ask(
          cairn::CAIRN_DELETE, "SG_Table", kTestVSwitch, [](cairn_SignalBuffer& b) { key(b, SG::name_fx, 1, "sg1"); },
          nullptr, &question);
    };
    EXPECT_EQ(remove(), 1u);
    EXPECT_EQ(question, 6u);
    EXPECT_NE(group(process, "sg1"), nullptr);
    // A modify asks nothing, and an inactive group goes without a question.
    EXPECT_EQ(sg(cairn::CAIRN_MODIFY, 1, "sg1", std::nullopt, words({{SG::retryCount_fx, 0}})), 0u);
    process.act([&] { group(process, "sg1")->flags &= ~kEntityActive; });
    EXPECT_EQ(remove(), 0u);
    EXPECT_EQ(question, 0u);
    EXPECT_EQ(group(process, "sg1"), nullptr);
  });
}

TEST_F(CorralServiceGroups, ARealServiceWaitsForTheAcknowledgementsOfItsGroups) {
  start([&](CorralProcess& process) {
    provisionWithHost();
    realServices(1);
    ASSERT_EQ(sg(cairn::CAIRN_CREATE, 1, "sg1", std::vector<std::string>{"rs1"}), 0u);
    process.act([&] { group(process, "sg1")->flags |= kEntityWaitHal; });
    EXPECT_EQ(rs(cairn::CAIRN_MODIFY, 1, "rs1", nullptr, words({{RS::port_fx, 90}})), 42u);
    EXPECT_TRUE(hasLine("Service Group sg1 waiting for ACK, " + std::to_string(group(process, "sg1")->flags)));
    process.act([&] { group(process, "sg1")->flags &= ~kEntityWaitHal; });
    EXPECT_EQ(rs(cairn::CAIRN_MODIFY, 1, "rs1", nullptr, words({{RS::port_fx, 90}})), 0u);
  });
}

}  // namespace
}  // namespace strata::test
