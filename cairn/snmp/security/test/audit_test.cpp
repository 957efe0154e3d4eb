// The audit of SNMP sets and reads: the records' texts and statuses as the
// framework's audit writer raises them, and its SNMP switches.

#include "cairn/snmp/security/audit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/cairn/cairnaudit.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "runtime_fixture.h"

namespace cairn {
namespace {

// One audit record as the writer raised it.
struct Record {
  // Filled from fixed-width fields of the event, 256 bytes for the text and 12 for the status.
  std::string text;
  std::string status;
};

// The SNMP audit events the test process took so far.
std::vector<Record> recorded() {
  // Takes every event waiting at the moment of the call, so a second call returns just what was
  // raised in between. The tests rely on this to look at one group of audits at a time.
  std::vector<Record> seen;
  const uint32_t h = loadmod::EVT_HEADER_BYTES;
  // A timeout of 0 ends the loop as soon as no event is waiting. The text starts 160 bytes after
  // the event header and the status follows it directly, at 160 + 256 = 416.
  while (ose::SIGNAL* sig = ose::receive_w_tmo(0, loadmod::test::Sel{loadmod::EVT_SIGNAL})) {
    if (ose::get32(sig, loadmod::EVT_OFF_ID) == 0x003E0001u)
      seen.push_back({loadmod::test::text_at(sig, h + 160, 256), loadmod::test::text_at(sig, h + 416, 12)});
    // Events with another ID are dropped here, but their buffers are freed just the same.
    ose::free_buf(&sig);
  }
  return seen;
}

// Builds a GET response whose binding i is 1.3.6.1.2.1.1.i.0 with the string "v" and i, so an
// expected record can be read off the number of bindings. `index` counts from 1, as SNMP's error
// index does.
refp<snmpRRPdu> response(uint32_t id, unsigned bindings, uint32_t status = 0, uint32_t index = 0) {
  refp<snmpRRPdu> pdu = new snmpRRPdu(GET_RSP_MSG, id, status, index);
  for (unsigned i = 1; i <= bindings; ++i) {
    const std::string value = "v" + std::to_string(i);
    pdu->append(
        new snmpVarBind(asnObjId{1, 3, 6, 1, 2, 1, 1, i, 0},
                        asnObj(reinterpret_cast<const unsigned char*>(value.data()), unsigned(value.size()), STRING)));
  }
  return pdu;
}

class SnmpAudit : public testing::Test {
 protected:
  // Runs the body in a fresh kernel and expects 0 from it. The process takes the event manager's
  // role before anything is audited, because recorded() receives the events itself.
  void run(const std::function<void(const snmpSecProfile&)>& body) {
    EXPECT_EQ(loadmod::test::in_fresh_kernel_to_the_end([&](const std::string&) {
                loadmod::test::be_the_event_manager();
                refp<cairn_env> env = new cairn_env(false, CAIRN_APP_SNMP);
                env->set_profile("public", "snmp", "community", "10.1.2.77", "systemAdmin");
                env->vSwitchName = "vs1";
                env->vRouterName = "vr1";
                // The name stays empty: the vSwitch and vRouter in the records come from the
                // environment, not from the profile's name.
                const asnStrObj<unsigned char, 4> name;
                const refp<snmpSecProfile> profile =
                    new snmpSecProfile(name, 2, snmpSecProfile::noAuthNoPriv, env.get());
                body(*profile);
              }),
              0);
  }
  // Turns both switches back off, so no test depends on what the one before it left on.
  void TearDown() override { snmpget_audit = snmpset_audit = false; }
};

TEST_F(SnmpAudit, SetRecords) {
  run([](const snmpSecProfile& profile) {
    snmpset_audit = true;
    const refp<snmpRRPdu> one = response(0x1a, 1);
    snmpSetAudit(profile, one.get()).audit(false);
    // Status 12 at index 3 of three bindings: the error appears at the third binding alone and in
    // hexadecimal, as "error c". The request ID is hexadecimal too.
    const refp<snmpRRPdu> failed = response(0x1b, 3, 12, 3);
    snmpSetAudit(profile, failed.get()).audit(true);
    snmpSetAudit(profile, failed.get()).audit(false);
    // Three audits were made, but the pending one raises no record.
    const std::vector<Record> seen = recorded();
    ASSERT_EQ(seen.size(), 2u) << "the pending record is dropped";
    EXPECT_EQ(seen[0].text, "vSwitch vs1 vRouter vr1 :: request id 1a :: set :: 1 ::  :: .1.3.6.1.2.1.1.1.0 :: v1");
    EXPECT_EQ(seen[0].status, "Success");
    EXPECT_EQ(seen[1].text,
              "vSwitch vs1 vRouter vr1 :: request id 1b :: set :: 1 ::  :: .1.3.6.1.2.1.1.1.0 :: v1 :: 2 ::  :: "
              ".1.3.6.1.2.1.1.2.0 :: v2 :: 3 :: error c :: .1.3.6.1.2.1.1.3.0 :: v3");
    EXPECT_EQ(seen[1].status, "Error");

    uint32_t status = 0;
    // record() returns the text without raising an event, which lets the pending form be checked.
    // It leaves the error out although the response carries status 12.
    const std::string pending = snmpSetAudit(profile, failed.get()).record(true, status);
    EXPECT_EQ(pending.find("error"), std::string::npos) << pending;
    EXPECT_EQ(status, AUDIT_PENDING);
    const asnStrObj<unsigned char, 4> name;
    // A profile without an environment has no vSwitch and vRouter to name, so its text begins at
    // the request ID.
    const refp<snmpSecProfile> engine = new snmpSecProfile(name, 3, snmpSecProfile::noAuthNoPriv, nullptr);
    EXPECT_EQ(snmpSetAudit(*engine, one.get()).record(false, status),
              "request id 1a :: set :: 1 ::  :: .1.3.6.1.2.1.1.1.0 :: v1");
    EXPECT_EQ(status, AUDIT_SUCCESS);
    snmpSetAudit(*engine, one.get()).audit(false);
    // With no bindings the text ends after the operation.
    const refp<snmpRRPdu> none = response(0x1c, 0);
    EXPECT_EQ(snmpSetAudit(profile, none.get()).record(false, status),
              "vSwitch vs1 vRouter vr1 :: request id 1c :: set");
    EXPECT_TRUE(recorded().empty()) << "without an environment the writer records nothing";

    // The switches trade places to show that the get switch does not turn on the audit of sets.
    snmpset_audit = false;
    snmpget_audit = true;
    snmpSetAudit(profile, one.get()).audit(false);
    EXPECT_TRUE(recorded().empty()) << "the set switch is off";
  });
}

TEST_F(SnmpAudit, ReadRecords) {
  run([](const snmpSecProfile& profile) {
    snmpget_audit = true;
    // A read gives one record per binding, where a set gives one for the whole request. The
    // binding's number is hexadecimal, so the twelfth is "c", while its identifier still shows 12.
    const refp<snmpRRPdu> bulk = response(0x2f, 12);
    snmpGetAudit(profile, bulk.get(), snmpGetAudit::getbulk).audit();
    std::vector<Record> seen = recorded();
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(seen[0].text, "2f :: 1 :: getbulk ::  :: .1.3.6.1.2.1.1.1.0 :: v1");
    EXPECT_EQ(seen[11].text, "2f :: c :: getbulk ::  :: .1.3.6.1.2.1.1.12.0 :: v12");
    for (const Record& r : seen) EXPECT_EQ(r.status, "Success") << r.text;

    // Status 2 at index 2 marks the second and the third binding as errors; the first, before the
    // index, stays a success.
    const refp<snmpRRPdu> get = response(0x30, 3, 2, 2);
    snmpGetAudit(profile, get.get(), snmpGetAudit::get).audit();
    snmpGetAudit(profile, get.get(), snmpGetAudit::getnext).audit();
    // An operation of 7 is none of those named above, and its records leave the operation's part
    // out.
    snmpGetAudit(profile, get.get(), 7).audit();
    seen = recorded();
    ASSERT_EQ(seen.size(), 9u);
    const char* const texts[] = {
        "30 :: 1 :: get ::  :: .1.3.6.1.2.1.1.1.0 :: v1",
        "30 :: 2 :: get :: error 2 :: .1.3.6.1.2.1.1.2.0 :: v2",
        "30 :: 3 :: get :: error 2 :: .1.3.6.1.2.1.1.3.0 :: v3",
        "30 :: 1 :: getnext ::  :: .1.3.6.1.2.1.1.1.0 :: v1",
        "30 :: 2 :: getnext :: error 2 :: .1.3.6.1.2.1.1.2.0 :: v2",
        "30 :: 3 :: getnext :: error 2 :: .1.3.6.1.2.1.1.3.0 :: v3",
        "30 :: 1 ::  :: .1.3.6.1.2.1.1.1.0 :: v1",
        "30 :: 2 :: error 2 :: .1.3.6.1.2.1.1.2.0 :: v2",
        "30 :: 3 :: error 2 :: .1.3.6.1.2.1.1.3.0 :: v3",
    };
    // The records come in three groups of three, so i % 3 == 0 picks the first binding of each
    // group, the one ahead of the error index.
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].text, texts[i]);
      EXPECT_EQ(seen[i].status, i % 3 == 0 ? "Success" : "Error") << texts[i];
    }

    snmpget_audit = false;
    snmpset_audit = true;
    snmpGetAudit(profile, get.get(), snmpGetAudit::get).audit();
    EXPECT_TRUE(recorded().empty()) << "the get switch is off";
  });
}

}  // namespace
}  // namespace cairn
