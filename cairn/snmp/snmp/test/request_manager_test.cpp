// The wait list of the requests a process sends: IDs, matching a response
// by ID, owner and peer, time-outs on the virtual clock, clearing an owner's
// requests.

#include "cairn/snmp/snmp/request_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "cairn/snmp/security/sec_profile.h"
#include "cairn/snmp/snmp/engine.h"
#include "cairn/system/timeout.h"
#include "snmp_test_log.h"

namespace cairn {
namespace {

using namespace loadmod::test;
using namespace snmp_test;

constexpr uint32_t kPeer = 0x7F000001;
constexpr uint16_t kPort = 16200;

struct Call {
  int status, id;
  bool withPdu;
  const void* owner;
};
std::vector<Call> calls;

void record(int status, int id, snmpPdu* pdu, const void* owner) {
  calls.push_back({status, id, pdu != nullptr, owner});
}

int ownerA, ownerB;  // two owners, by address

struct Sent {
  refp<snmpMsgProfile> msg = new snmpMsgProfile(snmpMP::snmpV2c, 0, 1450, 0);
  refp<snmpSecProfile> sec = new snmpSecProfile();
  uint32_t id = 0;
};

Sent send(const void* owner, uint32_t timeoutMs, snmpCallOut callOut = record, uint16_t port = kPort) {
  Sent s;
  s.id = request_manager::mkRequest(s.msg.get(), s.sec.get(), callOut, owner, timeoutMs, kPeer, port);
  return s;
}

class SnmpRequestIds : public testing::Test {
 protected:
  void SetUp() override { calls.clear(); }
  void TearDown() override {
    request_manager::clearAllRequests(&ownerA);
    request_manager::clearAllRequests(&ownerB);
    request_manager::scheduleTimeout = timeout_Schedule;
  }
};

TEST_F(SnmpRequestIds, ConsecutiveIdsWrittenIntoTheirProfilesAndNeverZero) {
  in_module([] {
    Sent a = send(&ownerA, 10000), b = send(&ownerA, 10000);
    EXPECT_NE(a.id, 0u);
    EXPECT_EQ(b.id, a.id + 1);
    EXPECT_EQ(a.msg->msgId, a.id);
    EXPECT_EQ(b.msg->msgId, b.id);
    request_manager::clearAllRequests(&ownerA);  // ID 1 is free again
    request_manager::curIndex = 4294967295u;
    Sent last = send(&ownerA, 10000), wrapped = send(&ownerA, 10000);
    EXPECT_EQ(last.id, 4294967295u);
    EXPECT_EQ(wrapped.id, 1u) << "0 is never an ID";
    request_manager::clearAllRequests(&ownerA);
    ose::delay(10100);
    EXPECT_TRUE(calls.empty()) << "cleared requests call nothing";
  });
}

TEST_F(SnmpRequestIds, LookupMatchesIdOwnerAndPeer) {
  in_module([] {
    Sent a = send(&ownerA, 1000);
    EXPECT_FALSE(request_manager::lookup(a.id, &ownerB, kPeer, kPort)) << "another owner";
    EXPECT_FALSE(request_manager::lookup(a.id, &ownerA, kPeer, kPort + 1)) << "another port";
    EXPECT_FALSE(request_manager::lookup(a.id, &ownerA, kPeer + 1, kPort)) << "another address";
    EXPECT_FALSE(request_manager::lookup(a.id + 1, &ownerA, kPeer, kPort)) << "another ID";
    refp<message_id> found = request_manager::lookup(a.id, &ownerA, kPeer, kPort);
    ASSERT_TRUE(found) << "the misses left it waiting";
    EXPECT_EQ(found->id, a.id);
    EXPECT_EQ(found->msgProfile.get(), a.msg.get());
    EXPECT_FALSE(request_manager::lookup(a.id, &ownerA, kPeer, kPort)) << "taken off the list";
    ose::delay(1500);
    EXPECT_TRUE(calls.empty()) << "its time-out was cancelled";
  });
}

TEST_F(SnmpRequestIds, ATimeOutCallsOnceAndALateResponseFindsNothing) {
  in_module([] {
    Sent a = send(&ownerA, 200);
    ose::delay(150);
    EXPECT_TRUE(calls.empty());
    ose::delay(100);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, 2);
    EXPECT_EQ(uint32_t(calls[0].id), a.id);
    EXPECT_FALSE(calls[0].withPdu);
    EXPECT_EQ(calls[0].owner, &ownerA);
    EXPECT_FALSE(request_manager::lookup(a.id, &ownerA, kPeer, kPort));
    ose::delay(1000);
    EXPECT_EQ(calls.size(), 1u);
  });
}

TEST_F(SnmpRequestIds, ClearingOneOwnerLeavesTheOthers) {
  in_module([] {
    Sent a1 = send(&ownerA, 100), b = send(&ownerB, 100), a2 = send(&ownerA, 100);
    request_manager::clearAllRequests(&ownerA);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(request_manager::lookup(a1.id, &ownerA, kPeer, kPort));
    EXPECT_FALSE(request_manager::lookup(a2.id, &ownerA, kPeer, kPort));
    ose::delay(200);
    ASSERT_EQ(calls.size(), 1u) << "only B's request was left to time out";
    EXPECT_EQ(uint32_t(calls[0].id), b.id);
  });
}

int refuse(timeout_callback, void*, uint32_t, bool, timeout_struct** handle) {
  if (handle) *handle = nullptr;
  return -1;
}

TEST_F(SnmpRequestIds, AFailedSchedulingEntersNothing) {
  in_module([] {
    be_the_event_manager();
    request_manager::scheduleTimeout = refuse;
    Sent a = send(&ownerA, 100);
    EXPECT_EQ(a.id, 0u);
    const Logged l = logged();
    EXPECT_EQ(l.id, logEvent(3));
    EXPECT_EQ(l.text, "snmp: requestid: timout scheduled failed.");
    request_manager::scheduleTimeout = timeout_Schedule;
    EXPECT_FALSE(request_manager::lookup(a.msg->msgId, &ownerA, kPeer, kPort));
    ose::delay(200);
    EXPECT_TRUE(calls.empty());
  });
}

// A call-out that sends again: the wait list's mutex lets it in.
uint32_t resent = 0;
void sendAgain(int status, int id, snmpPdu* pdu, const void* owner) {
  record(status, id, pdu, owner);
  if (calls.size() == 1) resent = send(&ownerA, 100).id;
}

TEST_F(SnmpRequestIds, ACallOutMayEnterANewRequest) {
  in_module([] {
    Sent a = send(&ownerA, 100, sendAgain);
    ose::delay(150);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(resent, a.id + 1);
    ose::delay(150);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(uint32_t(calls[1].id), resent);
  });
}

}  // namespace
}  // namespace cairn
