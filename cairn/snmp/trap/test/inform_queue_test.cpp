// The inform queue on the virtual clock, against a scripted receiver: the
// steps of an inform (probe, synchronisation, inform) as the reports and
// the response come or do not, their time-outs and repeats, what strangers'
// answers change (nothing), the 2000 limit, and the traps that never wait.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/snmp_engines.h"
#include "cairn/snmp/snmp/transport.h"
#include "cairn/snmp/trap/inform_queue.h"
#include "cairn/snmp/trap/trapd.h"
#include "cairn/snmp/trap/traps.h"
#include "ose/test_kernel.h"

namespace cairn {
namespace {

using Octets = asnStrObj<unsigned char, 4>;

const IpAddress kReceiverIp{{192, 0, 2, 7}};
constexpr uint16_t kReceiverPort = 1162;
const unsigned char kReceiverEngine[] = {0x80, 0x00, 0x1F, 0x88, 0x04, 't', 'r', 'a', 'p', 'd'};

// One message the queue handed out: its kind, message ID and time (ms).
struct Step {
  std::string kind;
  uint32_t messageId;
  ose::OSTICK at;
  uint32_t engineIdLength = 0, boots = 0, time = 0;
};

// The scripted receiver: it records what the queue sends; the test answers.
class Receiver : public InformTransmitter {
 public:
  void sendTrap(const snmpInformQueueElement& e) override {
    steps.push_back({e.inform ? "inform" : "trap", e.messageId, ose::get_ticks(), e.engineId.length(), e.engineBoots,
                     e.engineTime});
  }
  bool requestReport(const snmpInformQueueElement& e, bool probe) override {
    steps.push_back({probe ? "probe" : "sync", e.messageId, ose::get_ticks()});
    return encodes;
  }
  bool localEngine(EngineView& view) override {
    if (!engineReadable) return false;
    const unsigned char id[] = {0x80, 0x00, 0x7E, 0xD9, 0x03};
    view.engineId = Octets(id, sizeof id);
    view.boots = 3;
    view.time = 77;
    return true;
  }
  std::string kinds() const {
    std::string text;
    for (const Step& s : steps) text += (text.empty() ? "" : " ") + s.kind;
    return text;
  }

  std::vector<Step> steps;
  bool encodes = true, engineReadable = true;
};

// A datagram's transport as the trap socket read it from `from`.
class Received : public snmpTransportMap {
 public:
  Received(uint32_t address, uint16_t port) : snmpTransportMap(1450, nullptr), address_(address), port_(port) {}
  bool RecvFrom(unsigned char*, uint32_t) override { return false; }
  int32_t SendTo(const unsigned char*, uint32_t length) override { return int32_t(length); }
  void IdMsg(int) override {}
  std::string Identify() override { return "receiver"; }
  uint32_t MsgAddress() const override { return address_; }
  uint16_t MsgPort() const override { return port_; }

 private:
  uint32_t address_;
  uint16_t port_;
};

constexpr uint32_t kFromReceiver = 0xC0000207;

const asnObjId kUnknownEngineIds{1, 3, 6, 1, 6, 3, 15, 1, 1, 4, 0};
const asnObjId kNotInTimeWindows{1, 3, 6, 1, 6, 3, 15, 1, 1, 2, 0};

class InformQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    Traps::addAll();
    snmpInformXmit::db().clear();
    snmpInformXmit::setTransmitter(&receiver);
  }
  void TearDown() override {
    snmpInformXmit::db().clear();
    snmpInformXmit::setTransmitter(nullptr);
  }

  // Runs `body` as the trap process of a kernel on the virtual clock, its
  // engine with the queue's two applications.
  void run(const std::function<void()>& body) {
    ASSERT_EQ(ose::test::in_kernel([&] {
                TrapEngine engine;
                snmpAppInformHandler informHandler(engine);
                snmpAppReportHandler reportHandler(engine);
                informs = &informHandler;
                reports = &reportHandler;
                body();
              }),
              0);
  }

  // A notification to the receiver: an SNMPv3 inform of `level` by default.
  void enqueue(uint32_t level, uint32_t retryCount, uint32_t timeout, bool inform = true,
               uint32_t securityModel = snmpSecurity::USM) {
    const uint32_t mpModel = securityModel == snmpSecurity::USM ? 3 : securityModel - 1;
    snmpInformXmit::Enqueue({}, 0, 0, mpModel, securityModel, "v3inform", level, inform,
                            UdpAddress(kReceiverIp, kReceiverPort), retryCount, timeout, new snmpPdu(TRP2_REQ_MSG),
                            Traps::lookup("coldStart"), 0xFF00);
  }

  // Lets `ms` of virtual time pass, each time-out to the queue as the
  // process's handler gives it.
  static void passTime(ose::OSTIME ms) {
    const ose::OSTICK end = ose::get_ticks() + ms;
    for (;;) {
      const auto left = int32_t(end - ose::get_ticks());
      if (left <= 0) return;
      ose::SIGNAL* sig = ose::receive_w_tmo(ose::OSTIME(left), ose::test::Sel{TRAP_INFORM_TIMEOUT});
      if (!sig) return;
      snmpInformXmit::timeoutHandler(ose::get32(sig, 4));
      ose::free_buf(&sig);
    }
  }

  // A report of `bindings` for `messageId` from `address`:`port`, with the
  // receiver's engine, boots 9 and time 400.
  void report(uint32_t messageId, const std::vector<asnObjId>& bindings, uint32_t address = kFromReceiver,
              uint16_t port = kReceiverPort) {
    refp<snmpMsgProfile> msg = new snmpMsgProfile(3, messageId, 1450, 0);
    refp<snmpSecProfile> sec =
        new snmpSecProfile(Octets(kReceiverEngine, sizeof kReceiverEngine), asnIntObj<int, 2>(9),
                           asnIntObj<int, 2>(400), Octets(), Octets(), Octets(), 0, snmpSecurity::USM, 1, nullptr);
    refp<snmpPdu> pdu = new snmpRRPdu(REPORT_REQ_MSG, 0);
    for (const asnObjId& name : bindings) {
      asnObj count;
      count.setUnsigned(1, COUNTER32);
      pdu->append(new snmpVarBind(name, count));
    }
    Received from(address, port);
    snmpStats::Type outcome = snmpStats::noError;
    reports->Process(outcome, msg.get(), sec.get(), nullptr, pdu.get(), from);
  }
  void response(uint32_t messageId, uint32_t address = kFromReceiver, uint16_t port = kReceiverPort) {
    refp<snmpMsgProfile> msg = new snmpMsgProfile(3, messageId, 1450, 0);
    refp<snmpPdu> pdu = new snmpRRPdu(GET_RSP_MSG, 3);
    Received from(address, port);
    snmpStats::Type outcome = snmpStats::noError;
    informs->Process(outcome, msg.get(), nullptr, nullptr, pdu.get(), from);
  }
  uint32_t lastId() const { return receiver.steps.back().messageId; }

  Receiver receiver;
  snmpAppInformHandler* informs = nullptr;
  snmpAppReportHandler* reports = nullptr;
};

TEST_F(InformQueue, AnAuthenticatedInformIsProbedSynchronisedSentAndDoneOnItsResponse) {
  run([&] {
    enqueue(snmpSecProfile::authPriv, 2, 100);
    ASSERT_EQ(receiver.kinds(), "probe");
    const uint32_t id = lastId();
    report(id, {kUnknownEngineIds});
    ASSERT_EQ(receiver.kinds(), "probe sync");
    EXPECT_EQ(lastId(), id) << "the same message ID through the discovery";
    report(id, {kNotInTimeWindows});
    ASSERT_EQ(receiver.kinds(), "probe sync inform");
    const Step& inform = receiver.steps.back();
    EXPECT_EQ(inform.messageId, id);
    EXPECT_EQ(inform.engineIdLength, sizeof kReceiverEngine) << "the receiver's engine";
    EXPECT_EQ(inform.boots, 9u);
    EXPECT_EQ(inform.time, 400u);
    EXPECT_EQ(snmpInformXmit::db().size(), 1u) << "waiting for its response";
    response(id);
    EXPECT_EQ(snmpInformXmit::db().size(), 0u);
    passTime(10000);
    EXPECT_EQ(receiver.kinds(), "probe sync inform") << "no time-out after the response";
  });
}

TEST_F(InformQueue, ANoAuthNoPrivInformSkipsTheSynchronisation) {
  run([&] {
    enqueue(snmpSecProfile::noAuthNoPriv, 1, 100);
    report(lastId(), {kUnknownEngineIds});
    EXPECT_EQ(receiver.kinds(), "probe inform");
  });
}

// Each step waits the target's time-out (hundredths; 0 as 5), repeated up
// to the retry count: at most retry + 1 probes.
TEST_F(InformQueue, UnansweredProbesAreRepeatedOnTheTargetsTimeOutUpToTheRetryCount) {
  const struct {
    uint32_t retry, timeout;
    size_t probes;
    ose::OSTICK apart;
  } cases[] = {{0, 100, 1, 0}, {2, 0, 3, 50}, {1, 1500, 2, 15000}};
  for (const auto& c : cases) {
    receiver.steps.clear();
    run([&] {
      enqueue(snmpSecProfile::authPriv, c.retry, c.timeout);
      passTime(100000);
      ASSERT_EQ(receiver.steps.size(), c.probes) << "retry " << c.retry << ": " << receiver.kinds();
      for (size_t i = 1; i < receiver.steps.size(); ++i) {
        EXPECT_EQ(receiver.steps[i].kind, "probe");
        EXPECT_EQ(receiver.steps[i].at - receiver.steps[i - 1].at, c.apart) << "timeout " << c.timeout;
        EXPECT_EQ(receiver.steps[i].messageId, receiver.steps[0].messageId);
      }
      EXPECT_EQ(snmpInformXmit::db().size(), 0u) << "dropped after the last probe's time-out";
    });
  }
}

// A lost response starts the inform again under a new message ID, the
// probe and synchronisation counts going on; the last inform is not waited
// for. With retry count 0 an answered probe gives one inform, not waited.
TEST_F(InformQueue, ALostResponseStartsACycleUnderANewMessageIdUntilTheRetriesAreSpent) {
  for (const uint32_t retry : {0u, 1u}) {
    receiver.steps.clear();
    run([&] {
      enqueue(snmpSecProfile::authNoPriv, retry, 10);
      for (uint32_t cycle = 0; cycle <= retry; ++cycle) {
        const uint32_t id = lastId();
        report(id, {kUnknownEngineIds});
        report(id, {kNotInTimeWindows});
        passTime(150);  // the response's time-out (100 ms), not the next probe's
      }
      const std::string expected = retry == 0 ? "probe sync inform" : "probe sync inform probe sync inform";
      EXPECT_EQ(receiver.kinds(), expected) << "retry " << retry;
      if (retry == 1) {
        EXPECT_NE(receiver.steps[3].messageId, receiver.steps[0].messageId);
      }
      EXPECT_EQ(snmpInformXmit::db().size(), 0u);
      passTime(10000);
      EXPECT_EQ(receiver.kinds(), expected) << "nothing after the last inform";
    });
  }
}

// A report of two bindings or of another identifier, answers to an earlier
// cycle's message ID, and any answer from another address or port change
// nothing.
TEST_F(InformQueue, StrangersAndStaleAnswersChangeNothing) {
  run([&] {
    enqueue(snmpSecProfile::authPriv, 1, 10);
    const uint32_t first = lastId();
    report(first, {kUnknownEngineIds, kNotInTimeWindows});
    report(first, {asnObjId{1, 3, 6, 1, 6, 3, 15, 1, 1, 3, 0}});
    report(first, {kUnknownEngineIds}, 0xC0000208);
    report(first, {kUnknownEngineIds}, kFromReceiver, 1163);
    response(first, 0x7F000001);
    ASSERT_EQ(receiver.kinds(), "probe");
    EXPECT_EQ(snmpInformXmit::db().size(), 1u);
    report(first, {kUnknownEngineIds});
    report(first, {kNotInTimeWindows});
    passTime(150);  // the response is lost: a new cycle
    ASSERT_EQ(receiver.kinds(), "probe sync inform probe");
    response(first);
    report(first, {kUnknownEngineIds});
    EXPECT_EQ(receiver.kinds(), "probe sync inform probe") << "answers to the old message ID";
    EXPECT_EQ(snmpInformXmit::db().size(), 1u);
  });
}

TEST_F(InformQueue, The2001stInformIsDroppedWhile2000Wait) {
  run([&] {
    for (int i = 0; i < 2000; ++i) enqueue(snmpSecProfile::authPriv, 0, 6000);
    ASSERT_EQ(snmpInformXmit::db().size(), 2000u);
    enqueue(snmpSecProfile::authPriv, 0, 6000);
    EXPECT_EQ(snmpInformXmit::db().size(), 2000u);
    EXPECT_EQ(receiver.steps.size(), 2000u) << "no probe for the 2001st";
    passTime(61000);
    EXPECT_EQ(snmpInformXmit::db().size(), 0u);
  });
}

TEST_F(InformQueue, AProbeThatCannotBeEncodedDropsTheInformAtOnce) {
  run([&] {
    receiver.encodes = false;
    enqueue(snmpSecProfile::authPriv, 3, 100);
    EXPECT_EQ(snmpInformXmit::db().size(), 0u);
    passTime(5000);
    EXPECT_EQ(receiver.kinds(), "probe");
  });
}

// Community notifications (an inform to SNMPv2c too) and SNMPv3 traps go
// once at once; an SNMPv3 trap carries the local engine, or is dropped
// when it cannot be read.
TEST_F(InformQueue, TrapsAreSentOnceAndNeverQueued) {
  run([&] {
    enqueue(1, 2, 100, false, snmpSecurity::SNMPv1);
    enqueue(1, 2, 100, true, snmpSecurity::SNMPv2c);
    enqueue(snmpSecProfile::authPriv, 2, 100, false);
    EXPECT_EQ(receiver.kinds(), "trap inform trap");
    EXPECT_EQ(snmpInformXmit::db().size(), 0u);
    EXPECT_EQ(receiver.steps[2].engineIdLength, 5u);
    EXPECT_EQ(receiver.steps[2].boots, 3u);
    EXPECT_EQ(receiver.steps[2].time, 77u);
    receiver.engineReadable = false;
    enqueue(snmpSecProfile::authPriv, 2, 100, false);
    EXPECT_EQ(receiver.steps.size(), 3u);
    passTime(5000);
    EXPECT_EQ(receiver.steps.size(), 3u);
  });
}

// Message IDs start at a random number, another at each start of the
// process: not at the first number of an unseeded std::rand(), which every
// start of the box would share.
TEST_F(InformQueue, MessageIdsStartAtARandomNumberAtEachStart) {
  EXPECT_NE(snmpInformXmit::randomMessageIdStart(), snmpInformXmit::randomMessageIdStart());
  for (int i = 0; i < 64; ++i)
    EXPECT_LE(snmpInformXmit::randomMessageIdStart(), 2147483647u) << "msgID is INTEGER (0..2147483647)";
  std::srand(1);                                // the sequence of a process that never seeded it
  const auto unseeded = uint32_t(std::rand());  // NOLINT(cert-msc30-c,cert-msc50-cpp)
  run([&] {
    enqueue(snmpSecProfile::authPriv, 0, 100);
    // Earlier cases of this process took a few IDs since the start.
    EXPECT_GT(lastId() - unseeded, 10000u) << "the ID counter started at the unseeded first number " << unseeded;
  });
}

// After the last message ID (2147483647) the next is 0: a negative msgID
// would be refused by the receiver.
TEST_F(InformQueue, MessageIdsWrapToZeroAfterTheLast) {
  snmpInformXmit::setNextMessageId(2147483646);
  EXPECT_EQ(snmpInformXmit::newMessageId(), 2147483646u);
  EXPECT_EQ(snmpInformXmit::newMessageId(), 2147483647u);
  EXPECT_EQ(snmpInformXmit::newMessageId(), 0u);
  EXPECT_EQ(snmpInformXmit::newMessageId(), 1u);
}

}  // namespace
}  // namespace cairn
