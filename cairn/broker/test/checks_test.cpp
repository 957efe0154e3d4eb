// The broker's checks of a user's request: the vSwitch and vRouter of its
// context exist, a user bound to a vSwitch sees only that vSwitch's row of
// the subscriber view, and which failures deserve the error-level event.
#include "cairn/broker/checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/smdb/named_index_value.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"

namespace cairn::test {
namespace {

// Sends requests to a running broker under a chosen user profile and compares the result codes
// that come back. Two tests skip the request path and call a check directly on an iterator built
// here, so that one header word or one result can be varied alone. The tests that depend on
// vSwitches start the broker first and then call provision(), whose rows are themselves created by
// requests to brokerPid. An empty profile marks a request from inside the system, which is how the
// rows get created without the user checks.
class Checks : public BrokerTest {
 protected:
  // The request sent with `profile` in its header; its answer (null after
  // 5 s).
  cairn_Signal_t* ask_as(const std::string& profile, const Request& r) {
    cairn_Signal_t* sig = make_request(r);
    // The profile is written into the finished signal and has to be there before the send, which
    // hands the buffer over. The caller frees the answer returned.
    ose::put_text(sig, kProfile, kProfileBytes, profile.c_str());
    cairn_send(&sig, brokerPid);
    cairn_Signal_t* answer = nullptr;
    cairn_receive_w_tmo(5000, Sel{CAIRN_RESPONSE}, &answer);
    return answer;
  }
  uint32_t code_as(const std::string& profile, const Request& r) {
    cairn_Signal_t* answer = ask_as(profile, r);
    // A timeout reads as 0xFFFFFFFF, so a missing answer shows up as a wrong code instead of a
    // read through null.
    const uint32_t code = answer ? result_of(answer) : 0xFFFFFFFF;
    cairn_free_buf(&answer);
    return code;
  }
  void create(const char* table, uint32_t word, std::function<void(cairn_SignalBuffer&)> fill) {
    // A failed creation is reported with its table name but does not stop the test. The table must
    // be registered, since the lookup's result is used unchecked.
    EXPECT_EQ(code_as("", {CAIRN_CREATE, smdb_table::lookupTableByName(table)->id(), word, 0, 6, 1, std::move(fill)}),
              CAIRN_SUCCESS)
        << table;
  }
  // vSwitches 3 and 4, vRouter 2 of vSwitch 3, and both vSwitches in the
  // subscriber view.
  void provision() {
    for (uint32_t vSwitch : {3u, 4u}) {
      const std::string name = "vs" + std::to_string(vSwitch);
      create("subscriberConfig", 0, [=](cairn_SignalBuffer& b) {
        // Name and index agree: vSwitch 3 is "vs3" with index 3, and field 257 repeats the number.
        // The view's row below is given by name alone.
        put_named(b, 256, name, vSwitch);
        put_u32(b, 257, vSwitch);
      });
      create("subscriberView", 0, [=](cairn_SignalBuffer& b) { put_named(b, 256, name); });
    }
    // The word carries the vSwitch in its second-lowest byte and the vRouter in the lowest, so
    // 0x0300 puts the row in vSwitch 3.
    create("realmConfig", 0x0300, [](cairn_SignalBuffer& b) {
      put_named(b, 256, "vr2", 2);
      put_u32(b, 257, 2);
    });
    smdb_type_NamedIndex_class::setSubscriberTablePtr();
  }
};

uint32_t id_of(const char* table) { return smdb_table::lookupTableByName(table)->id(); }

// The name of the named-index field `tag` of an answer's row; empty when
// absent.
std::string name_of(cairn_Signal_t* answer, uint32_t tag) {
  const uint32_t length = ose::get32(answer, kAreaLength);
  const auto* area = reinterpret_cast<const char*>(answer) + kArea;
  // A field is a tag word, a length word and the value padded to four bytes: a value of 7 bytes
  // gives a step of 8 + 8 = 16. The name starts after the value's first four bytes, hence offset
  // 12 and the demand for a length above 4. An empty area ends the loop at once.
  for (uint32_t at = 0; at + 8 <= length; at += 8 + ((ose::get32(area, at + 4) + 3) & ~3u))
    if (ose::get32(area, at) == tag && ose::get32(area, at + 4) > 4) return std::string(area + at + 12);
  return {};
}

std::function<void(cairn_SignalBuffer&)> named_row(const std::string& name) {
  // The name is captured by value, so the filler stays valid after the caller's string is gone.
  return [name](cairn_SignalBuffer& b) { put_text(b, 256, name); };
}

TEST_F(Checks, TheVSwitchAndVRouterOfAUsersRequestMustExist) {
  struct Case {
    const char* what;
    const char* profile;
    const char* table;
    uint32_t word;
    uint32_t code;
  };
  // vRouter 2 exists in vSwitch 3 only. 0x0402 therefore fails although vSwitch 4 exists and a
  // vRouter 2 exists elsewhere, which shows that the pair is checked and not each half.
  const Case cases[] = {
      {"a vRouter of the vSwitch", "systemOperator", "checksTestRouted", 0x0302, CAIRN_SUCCESS},
      {"a vRouter missing from its vSwitch", "systemOperator", "checksTestRouted", 0x0305, CAIRN_CMD_FAILED},
      {"a vRouter of another vSwitch", "systemOperator", "checksTestRouted", 0x0402, CAIRN_CMD_FAILED},
      {"from inside the system: not checked", "", "checksTestRouted", 0x0305, CAIRN_SUCCESS},
      {"a vSwitch that exists", "systemOperator", "checksTestSwitched", 0x0300, CAIRN_SUCCESS},
      {"a vSwitch that does not", "systemOperator", "checksTestSwitched", 0x0900, CAIRN_CMD_FAILED},
      {"a table of level 0 is never checked", "systemOperator", "checksTestSystem", 0x0905, CAIRN_SUCCESS},
  };
  run([&] {
    startBroker();
    provision();
    int n = 0;
    for (const Case& c : cases) {
      // Each case creates a row of its own name, so an expected success cannot turn into a
      // duplicate of an earlier case's row.
      const std::string row = "row" + std::to_string(n++);
      cairn_Signal_t* answer = ask_as(c.profile, {CAIRN_CREATE, id_of(c.table), c.word, 0, 6, 1, named_row(row)});
      ASSERT_NE(answer, nullptr) << c.what;
      EXPECT_EQ(result_of(answer), c.code) << c.what;
      cairn_free_buf(&answer);
    }
  });
}

TEST_F(Checks, AUserBoundToAVSwitchSeesOnlyItsRowOfTheSubscriberView) {
  run([&] {
    startBroker();
    provision();
    // The top byte binds the user to vSwitch 3; the low bytes, which name the request's context,
    // stay 0.
    const uint32_t bound3 = 3u << 24;
    auto get = [&](const char* profile, uint32_t word, const char* vSwitch) {
      return code_as(profile, {CAIRN_GET, id_of("subscriberView"), word, 0, 6, 1,
                               [=](cairn_SignalBuffer& b) { put_named(b, 256, vSwitch); }});
    };
    EXPECT_EQ(get("vSwitchAdmin", bound3, "vs4"), CAIRN_NOT_AUTHORIZED);
    EXPECT_EQ(get("vSwitchAdmin", bound3, "vs3"), CAIRN_SUCCESS);
    EXPECT_EQ(get("systemOperator", bound3, "vs4"), CAIRN_NOT_AUTHORIZED) << "bound by its byte";
    // The same profile and row as in the line before, with only the top byte cleared: the row
    // exists, and the refusal came from the binding.
    EXPECT_EQ(get("systemOperator", 0, "vs4"), CAIRN_SUCCESS) << "bound to none";

    // The listing: vs3 only.
    std::vector<std::string> listed;
    std::string after;
    // Two rounds are expected: the first, without a key, returns vs3, and the second, after vs3,
    // ends the listing. The limit of four keeps a listing that never ends from hanging the test.
    for (int i = 0; i < 4; ++i) {
      cairn_Signal_t* answer =
          ask_as("vSwitchAdmin", {CAIRN_NEXT, id_of("subscriberView"), bound3, 0, 6, 1, [&](cairn_SignalBuffer& b) {
                                    if (!after.empty()) put_named(b, 256, after);
                                  }});
      ASSERT_NE(answer, nullptr);
      const uint32_t code = result_of(answer);
      // The name is copied out before the answer is freed, and becomes the key of the next
      // request.
      if (code == CAIRN_SUCCESS) after = name_of(answer, 256);
      cairn_free_buf(&answer);
      if (code != CAIRN_SUCCESS) break;
      listed.push_back(after);
    }
    EXPECT_EQ(listed, std::vector<std::string>{"vs3"});
  });
}

// A front end names a vSwitch by its name alone, without the index: the
// check reads the name of the user's vSwitch, in a broker that has not
// looked the vSwitches' table up before.
TEST_F(Checks, ARowNamedWithoutItsIndexIsTheUsersByItsName) {
  struct Case {
    const char* name;
    uint32_t index;  // NamedIndex::kNoIndex: the name alone
    bool passes;
  };
  // vs5 was never provisioned. In the last case the name fits but index 4 contradicts it, so a
  // matching name does not outweigh a wrong index.
  const Case cases[] = {
      {"vs3", NamedIndex::kNoIndex, true},
      {"vs4", NamedIndex::kNoIndex, false},
      {"vs5", NamedIndex::kNoIndex, false},
      {"vs3", 3, true},
      {"vs3", 4, false},
  };
  run([&] {
    startBroker();
    provision();
    for (const Case& c : cases) {
      // Cleared for each case, so that none profits from a pointer set by provision() or by the
      // case before.
      smdb_type_NamedIndex_class::subscriber_tablep = nullptr;
      refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
      refp<smdb_iterator> it = smdb_table::lookupTableByName("subscriberView")->makeIterator(env.get());
      ASSERT_TRUE(it->row().fromString(0, c.name));
      if (c.index != NamedIndex::kNoIndex) static_cast<NamedIndex*>(it->row().value(0))->setIndex(c.index);
      CairnHeader header;
      ose::put_text(header.bytes, CairnHeader::kProfile, CairnHeader::kProfileChars, "vSwitchOperator");
      ose::put32(header.bytes, CairnHeader::kSubRealm, 3u << 24);
      EXPECT_EQ(subscriberViewAuth(it, header, false), c.passes) << c.name << " " << c.index;
      // A refusal must also leave its code in the iterator, not just return false.
      EXPECT_EQ(it->result(), c.passes ? CAIRN_SUCCESS : CAIRN_NOT_AUTHORIZED) << c.name << " " << c.index;
    }
  });
}

TEST_F(Checks, WhichFailuresDeserveTheErrorLevelEvent) {
  struct Case {
    ose::SIGSELECT number;
    cairn_err code;
    const char* profile;
    bool event;
  };
  // The verdict depends on request, code and profile together: a missing entry is silent for get,
  // next and delete but not for modify, and a duplicate is silent for create but not for modify.
  // The first two cases differ in the profile alone.
  const Case cases[] = {
      {CAIRN_CREATE, CAIRN_CMD_FAILED, "", true},      {CAIRN_CREATE, CAIRN_CMD_FAILED, "systemOperator", false},
      {CAIRN_MODIFY, CAIRN_APP_BUSY, "", false},       {CAIRN_GET, CAIRN_NO_ENTRY, "", false},
      {CAIRN_NEXT, CAIRN_NO_ENTRY, "", false},         {CAIRN_DELETE, CAIRN_NO_ENTRY, "", false},
      {CAIRN_MODIFY, CAIRN_NO_ENTRY, "", true},        {CAIRN_CREATE, CAIRN_DUPLICATE_ENTRY, "", false},
      {CAIRN_MODIFY, CAIRN_DUPLICATE_ENTRY, "", true}, {CAIRN_DELETE, CAIRN_CMD_FAILED, "", true},
  };
  run([&] {
    for (const Case& c : cases) {
      refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
      env->profile = c.profile;
      refp<smdb_iterator> it = smdb_table::lookupTableByName("brokerTestStored")->makeIterator(env.get());
      // The result is set by hand; no request is served, so the table's rows play no part.
      it->setResult(c.code);
      EXPECT_EQ(generateEvent(c.number, *it), c.event)
          << std::hex << c.number << " " << std::dec << c.code << " '" << c.profile << "'";
    }
  });
}

}  // namespace
}  // namespace cairn::test
