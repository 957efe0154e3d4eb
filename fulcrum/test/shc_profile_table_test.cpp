// The health-check profile table in its owner process, its rows coming
// through the fake broker as a front end sends them: the limit of profiles,
// what a create copies into the record, modifies against the stored record,
// and deletes that ask first when a service group uses the profile.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "shc_rows.h"
#include "cairn/embmgt/signal_buffer.h"
#include "fulcrum/shc_cfg.h"
#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_service_group.h"
#include "fulcrum/shc_utility.h"
#include "ose/bytes.h"

namespace fulcrum {
namespace {

using cairn::cairn_SignalBuffer;
using cairn::test::RowAnswer;

// The owner in withTable() is created with this value and the requests carry it in their header,
// so change both uses together.
constexpr uint32_t kSubRealm = 0x0100;  // vSwitch 1

// The length goes to the string constructor explicitly, so the result does not depend on a
// terminating zero inside the field.
std::string text_at(const uint8_t* record, size_t at, size_t width) {
  return std::string(reinterpret_cast<const char*>(record) + at, ose::text_length(record, at, width));
}

class ShcProfileTable : public cairn::test::AgentTest {
 protected:
  // The realm master's part: the table with the built-in profile and the
  // service groups, its rows registered with the broker.
  void withTable(const std::function<void()>& body) {
    // The order matters: the table type is declared and the broker started before the owner
    // registers rows for it. A failed ASSERT in a test returns only from that test's body lambda,
    // so the teardown below still runs.
    run([&] {
      broker.declare("ServerHealthCheckType", 1, false, 1);
      broker.start();
      cairn::test::Owner owner("shcRealmMaster.1", kSubRealm);
      // Points at a local of this lambda, so ask(), stored(), profiles() and useProfile() may be
      // called only from within body.
      owner_ = &owner;
      owner.act([&] {
        table_ = std::make_unique<ServerHealthCheckConfig>(&owner.agent());
        auto* none = static_cast<uint8_t*>(shc_bmalloc(kShcProfileSize));
        ose::put_text(none, kShcProfileName, kShcProfileNameWidth, kShcProfileNone);
        ose::put32(none, kShcProfileType, kShcTypeNone);
        table_->AddHealthCheckListEntry(none);
        groups_ = std::make_unique<ServiceGroupConfig>();
        // The table gets a plain pointer while groups_ keeps ownership, so the groups have to
        // outlive the table.
        table_->shc_cfgSetRmRawGroupListPtr(groups_.get());
        EXPECT_EQ(table_->registerRows(), cairn::CAIRN_SUCCESS);
      });
      // Lets the registration settle before body sends its first row.
      cairn::test::settle();
      body();
      // Both objects are destroyed while the owner still exists, the table first because it holds
      // the plain pointer to the groups. Left to the fixture's destructor, the members would go in
      // reverse order of declaration, groups before table.
      owner.act([&] {
        table_.reset();
        groups_.reset();
      });
    });
  }

  // A request through the broker; the changed record it left, as the realm
  // master reads it before it clears it.
  RowAnswer ask(ose::SIGSELECT op, const Fill& fill, uint16_t flags = 0) {
    // The request number is raised before use, so the first request carries 1 and no two requests
    // of a test share a number.
    RowAnswer a = cairn::test::askRow(broker.pid(), {op, broker.table("ServerHealthCheckType")->id, kSubRealm, flags,
                                                     cairn::CAIRN_SIG_VERSION, ++requests_, fill});
    cairn::test::settle();
    owner_->act([&] {
      // Emptied on each request, so an empty changed_ afterwards means that this request left no
      // changed record, not that an older one is still there.
      changed_.clear();
      // The bytes are copied out before ClearList(), so the tests compare their own copy and hold
      // no pointer into the table. Clearing then keeps this record from being taken for the result
      // of the next request.
      if (uint8_t* c = table_->ServeChangedEntriesList()) changed_.assign(c, c + kShcProfileSize);
      table_->ClearList();
    });
    return a;
  }
  // A copy of the stored record of `name`, empty when there is none.
  std::vector<uint8_t> stored(const char* name) {
    std::vector<uint8_t> out;
    owner_->act([&] {
      if (const uint8_t* r = table_->SearchForProfile(nullptr, name)) out.assign(r, r + kShcProfileSize);
    });
    return out;
  }
  uint32_t profiles() {
    uint32_t n = 0;
    owner_->act([&] { n = table_->count_CurrentProfiles(); });
    return n;
  }
  // A service group using `profile`.
  void useProfile(uint32_t id, const char* profile) {
    owner_->act([&] {
      // The vector starts zeroed, so everything in the group but its id and profile name is zero.
      std::vector<uint8_t> group(shcRealServiceGroupSize(0));
      ose::put32(group.data(), kShcGroupId, id);
      ose::put_text(group.data(), kShcGroupProfileName, kShcGroupNameWidth, profile);
      groups_->AddGroupListEntry(group.data(), kShcOperCreate);
      groups_->ClearList();
    });
  }

  cairn::test::Owner* owner_ = nullptr;
  std::unique_ptr<ServerHealthCheckConfig> table_;
  std::unique_ptr<ServiceGroupConfig> groups_;
  // The changed record of the latest ask(), kShcProfileSize bytes long, or empty. Tests assert the
  // size before they read fields at fixed offsets.
  std::vector<uint8_t> changed_;
  uint32_t requests_ = 0;
};

TEST_F(ShcProfileTable, TheBuiltInAnd511CreatedProfilesAreTheLimit) {
  withTable([&] {
    // The built-in profile from withTable() counts too: 1 + 511 = 512, the limit checked below.
    for (int i = 1; i <= 511; ++i) {
      ASSERT_EQ(ask(cairn::CAIRN_CREATE, row(profile("p" + std::to_string(i), kShcTypeTcp))).result, 0u) << i;
    }
    EXPECT_EQ(profiles(), 512u);
    const RowAnswer full = ask(cairn::CAIRN_CREATE, row(profile("p512", kShcTypeTcp)));
    EXPECT_EQ(full.result, cairn::CAIRN_RESOURCE_LIMIT);
    EXPECT_EQ(full.message, 20u);
    EXPECT_TRUE(changed_.empty());
    EXPECT_EQ(profiles(), 512u);
    // Deleting one leaves 511, so the same name that was just refused now fits as number 512.
    ASSERT_EQ(ask(cairn::CAIRN_DELETE, row({"p7", {}, {}, {}})).result, 0u);
    EXPECT_EQ(ask(cairn::CAIRN_CREATE, row(profile("p512", kShcTypeTcp))).result, 0u) << "room again";
  });
}

TEST_F(ShcProfileTable, ACreateCopiesThePresentFieldsIntoTheRecord) {
  withTable([&] {
    Fields web = profile("web", kShcTypeHttp);
    // The HTTP mode and the DNS mode below compete for the one mode field of the record, as the
    // two response strings do for the one response field. The profile type decides which is
    // stored: 5 and not 2.
    web.words.push_back({Row::HTTPMode_fx, 5});
    web.words.push_back({Row::passiveActivityThreshold_fx, 20});
    // Four characters are sent: a, a backslash, t and b. The record holds three, with a real tab
    // in the middle.
    web.texts.push_back({Row::responseString_fx, "a\\tb"});
    // Another method's fields: checked, never stored.
    web.words.push_back({Row::DNSMode_fx, 2});
    web.texts.push_back({Row::dnsRspString_fx, "10.1.1.1"});
    const RowAnswer a = ask(cairn::CAIRN_CREATE, row(web));
    ASSERT_EQ(a.result, 0u);
    ASSERT_EQ(changed_.size(), kShcProfileSize);
    const uint8_t* r = changed_.data();
    EXPECT_EQ(text_at(r, kShcProfileName, kShcProfileNameWidth), "web");
    EXPECT_EQ(ose::get32(r, kShcProfileType), kShcTypeHttp);
    // Interval, retries and timeout are not set in this test; the values come with profile().
    EXPECT_EQ(ose::get32(r, kShcProfileInterval), 5u);
    EXPECT_EQ(ose::get32(r, kShcProfileRetries), 3u);
    EXPECT_EQ(ose::get32(r, kShcProfileTimeout), 2u);
    // The action field tells which operation left the record: 1 here, 2 after a modify and 3 after
    // a delete, as the later tests check.
    EXPECT_EQ(ose::get32(r, kShcProfileAction), 1u);
    EXPECT_EQ(ose::get32(r, kShcProfilePassiveActivityThreshold), 20u);
    EXPECT_EQ(text_at(r, kShcProfileRequest, kShcProfileRequestWidth), "GET /index.html HTTP/1.0\r\nHOST: \r\n\r\n")
        << "expanded";
    EXPECT_EQ(text_at(r, kShcProfileResponse, kShcProfileResponseWidth), "a\tb") << "escapes replaced only";
    EXPECT_EQ(ose::get32(r, kShcProfileMode), 5u) << "the HTTP mode, not the DNS one";
    EXPECT_EQ(stored("web"), changed_);

    // Escapes first, then the terminator of a simple request, then the
    // expansion; a full request is kept as given.
    Fields typed = profile("typed", kShcTypeHttp);
    // Assigning replaces the texts that came with profile() instead of adding to them. The escapes
    // become two line ends, these are cut off to leave "GET-1.1 /a", and the expansion then adds
    // the version, an empty HOST line and a single terminator.
    typed.texts = {{Row::requestString_fx, "GET-1.1 /a\\r\\n\\r\\n"}};
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, row(typed)).result, 0u);
    EXPECT_EQ(text_at(changed_.data(), kShcProfileRequest, kShcProfileRequestWidth),
              "GET /a HTTP/1.1\r\nHOST: \r\n\r\n");
    Fields full = profile("full", kShcTypeHttp);
    // Only the escapes change here: $SvrIP stays in the record as literal text.
    full.texts = {{Row::requestString_fx, "HEAD / HTTP/1.0\\r\\nHost: $SvrIP\\r\\n\\r\\n"}};
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, row(full)).result, 0u);
    EXPECT_EQ(text_at(changed_.data(), kShcProfileRequest, kShcProfileRequestWidth),
              "HEAD / HTTP/1.0\r\nHost: $SvrIP\r\n\r\n");
  });
}

TEST_F(ShcProfileTable, AListIsJoinedBySingleSpacesAndRefusedWhenTooLong) {
  withTable([&] {
    Fields list = profile("lst", kShcTypeList);
    // The separating space counts towards the limit: 64 + 1 + 63 = 128 still fits, while 64 + 1 +
    // 64 = 129 below is refused.
    list.list = {std::string(64, 'a'), std::string(63, 'b')};  // 128 joined
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, row(list)).result, 0u);
    EXPECT_EQ(text_at(changed_.data(), kShcProfileRequest, kShcProfileRequestWidth),
              std::string(64, 'a') + " " + std::string(63, 'b'));
    Fields longer = profile("lst2", kShcTypeList);
    longer.list = {std::string(64, 'a'), std::string(64, 'b')};  // 129 joined
    const RowAnswer refused = ask(cairn::CAIRN_CREATE, row(longer));
    EXPECT_EQ(refused.result, cairn::CAIRN_INVALID_FIELD);
    EXPECT_EQ(refused.message, 10u);
    EXPECT_EQ(refused.errors, std::vector<uint32_t>{Row::profileList_fx});
    EXPECT_TRUE(stored("lst2").empty()) << "nothing stored";
    EXPECT_TRUE(changed_.empty());
    // Names with blanks and empty names: the words the list then holds.
    Fields odd = profile("lst3", kShcTypeList);
    // The empty name still gets its separators, hence two spaces before c. Read back by words the
    // list is a, b and c, so the blank inside the first name can no longer be told from a
    // separator.
    odd.list = {"a b", "", "c"};
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, row(odd)).result, 0u);
    EXPECT_EQ(text_at(stored("lst3").data(), kShcProfileRequest, kShcProfileRequestWidth), "a b  c");
  });
}

TEST_F(ShcProfileTable, AModifyIsCheckedAgainstTheStoredRecordAndCopiesOnlyItsMethod) {
  withTable([&] {
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, row(profile("web", kShcTypeHttp))).result, 0u);
    const std::vector<uint8_t> before = stored("web");
    // The row carries no interval, so the timeout can only be checked against the stored one. A
    // timeout of 5 is refused at interval 5; the 4 sent next is accepted.
    RowAnswer a = ask(cairn::CAIRN_MODIFY, row({"web", {{Row::timeout_fx, 5}}, {}, {}}));
    EXPECT_EQ(a.result, cairn::CAIRN_INVALID_FIELD);
    EXPECT_EQ(a.message, 1u) << "the stored interval 5";
    EXPECT_EQ(stored("web"), before) << "a refused modify changes nothing";
    EXPECT_TRUE(changed_.empty());

    // The raw fields do not belong to an HTTP profile. They do not make the request fail, but they
    // are left out of the record while the timeout in the same row is stored.
    a = ask(cairn::CAIRN_MODIFY,
            row({"web", {{Row::timeout_fx, 4}, {Row::RAWMode_fx, 2}}, {{Row::rawRspString_fx, "0a"}}, {}}));
    ASSERT_EQ(a.result, 0u);
    std::vector<uint8_t> after = stored("web");
    EXPECT_EQ(ose::get32(after.data(), kShcProfileTimeout), 4u);
    EXPECT_EQ(ose::get32(after.data(), kShcProfileAction), 2u);
    EXPECT_EQ(ose::get32(after.data(), kShcProfileMode), 0u) << "no raw mode in an HTTP profile";
    EXPECT_EQ(text_at(after.data(), kShcProfileResponse, kShcProfileResponseWidth), "");
    EXPECT_EQ(changed_, after);

    EXPECT_EQ(ask(cairn::CAIRN_MODIFY, row({"web", {{Row::type_fx, kShcTypeHttp}}, {}, {}})).result, 0u)
        << "the type is not refused";
    EXPECT_EQ(ask(cairn::CAIRN_MODIFY, row({"nothing", {{Row::timeout_fx, 1}}, {}, {}})).result, cairn::CAIRN_NO_ENTRY);
  });
}

TEST_F(ShcProfileTable, AScriptFileFoundOrNotReachesTheRecord) {
  std::filesystem::create_directories(root.path() + "/ftl0/usr/home");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // create looks for it.
  std::ofstream(root.path() + "/ftl0/usr/home/probe.tcl") << "set shc_exit_code 0\n";
  withTable([&] {
    Fields found = profile("script", kShcTypeScript);
    found.texts = {{Row::scriptFile_fx, "probe.tcl"}};
    RowAnswer a = ask(cairn::CAIRN_CREATE, row(found));
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.message, 0u);
    ASSERT_EQ(changed_.size(), kShcProfileSize);
    EXPECT_EQ(text_at(changed_.data(), kShcScriptFile, kShcText65), "probe.tcl");
    // The directory is stored without the test's root path in front.
    EXPECT_EQ(text_at(changed_.data(), kShcScriptDescriptor, kShcScriptDescriptorWidth), "/ftl0/usr/home/");
    EXPECT_EQ(changed_[kShcScriptFound], 1);

    Fields missing = profile("script2", kShcTypeScript);
    missing.texts = {{Row::scriptFile_fx, "missing.tcl"}};
    // A missing file does not refuse the create: the result is 0, the message carries the warning,
    // and the record has an empty directory and a cleared found flag.
    a = ask(cairn::CAIRN_CREATE, row(missing));
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(a.message, 56u) << "Script file not found.";
    EXPECT_EQ(text_at(changed_.data(), kShcScriptDescriptor, kShcScriptDescriptorWidth), "");
    EXPECT_EQ(changed_[kShcScriptFound], 0);
  });
}

TEST_F(ShcProfileTable, ReadsAreTheBrokersNotTheTables) {
  withTable([&] {
    const uint32_t id = broker.table("ServerHealthCheckType")->id;
    for (ose::SIGSELECT op : {cairn::CAIRN_GET, cairn::CAIRN_NEXT}) {
      // Sent straight to the owner's process, past the broker. The profile "none" exists in the
      // table, so the failure is not due to an unknown name.
      const RowAnswer a = cairn::test::askRow(
          owner_->pid, {op, id, kSubRealm, 0, cairn::CAIRN_SIG_VERSION, 1, row({"none", {}, {}, {}})});
      EXPECT_EQ(a.result, cairn::CAIRN_CMD_FAILED);
    }
  });
}

TEST_F(ShcProfileTable, ADeleteAsksFirstWhenAGroupUsesTheProfileOrItsList) {
  withTable([&] {
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, row(profile("idle", kShcTypeTcp))).result, 0u);
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, row(profile("web1", kShcTypeHttp))).result, 0u);
    Fields list = profile("lst", kShcTypeList);
    list.list = {"web1"};
    ASSERT_EQ(ask(cairn::CAIRN_CREATE, row(list)).result, 0u);
    // The group names only the list, so web1 is in use indirectly, through its membership in lst.
    useProfile(7, "lst");

    RowAnswer a = ask(cairn::CAIRN_DELETE, row({"idle", {}, {}, {}}), cairn::CAIRN_FLAG_INTERACTIVE);
    EXPECT_EQ(a.result, 0u) << "not in use: no question";
    EXPECT_FALSE(a.fields.count(18));
    ASSERT_EQ(changed_.size(), kShcProfileSize);
    EXPECT_EQ(ose::get32(changed_.data(), kShcProfileAction), 3u);
    EXPECT_TRUE(stored("idle").empty());

    a = ask(cairn::CAIRN_DELETE, row({"web1", {}, {}, {}}), cairn::CAIRN_FLAG_INTERACTIVE);
    EXPECT_EQ(a.result, cairn::CAIRN_CONFIRM_NEEDED);
    ASSERT_TRUE(a.fields.count(18));
    // Guards the index below and the eight bytes that answered copies from this field.
    ASSERT_GE(a.fields.at(18).size(), 8u);
    EXPECT_EQ(a.fields.at(18)[4], 21u) << "the question of an active profile";
    EXPECT_TRUE(changed_.empty());
    EXPECT_FALSE(stored("web1").empty());

    // Builds the reply from the question: its first eight bytes with bit 0x10 set in the first,
    // then the answer and three zero bytes, so "yes" gives 14 bytes. It reads a by reference, so
    // it must be called before a is assigned again.
    const auto answered = [&](const std::string& answer) {
      std::string value(reinterpret_cast<const char*>(a.fields.at(18).data()), 8);
      value[0] = char(value[0] | 0x10);
      value += answer + '\0' + '\0' + '\0';
      // The value is captured by copy because the returned function runs after this one has ended.
      // It writes the normal row first and then appends field 18 with its length, zeros included.
      return [value](cairn_SignalBuffer& b) {
        row({"web1", {}, {}, {}})(b);
        b.putTag(18);
        b.put(uint32_t(value.size()), value.data());
      };
    };
    // Any outcome but deletion would do for a "no"; here the same question comes back.
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, answered("no"), cairn::CAIRN_FLAG_INTERACTIVE).result,
              cairn::CAIRN_CONFIRM_NEEDED);
    EXPECT_FALSE(stored("web1").empty()) << "kept";
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, answered("yes"), cairn::CAIRN_FLAG_INTERACTIVE).result, 0u);
    EXPECT_TRUE(stored("web1").empty());
    ASSERT_EQ(changed_.size(), kShcProfileSize);
    EXPECT_EQ(text_at(changed_.data(), kShcProfileName, kShcProfileNameWidth), "web1");
    EXPECT_EQ(ose::get32(changed_.data(), kShcProfileAction), 3u);
    EXPECT_EQ(ose::get32(changed_.data(), kShcProfileType), 0u) << "built from the request, not the stored record";

    // Deleting an unknown name succeeds and leaves no changed record, unlike a modify, which
    // answers CAIRN_NO_ENTRY.
    a = ask(cairn::CAIRN_DELETE, row({"unknown", {}, {}, {}}), cairn::CAIRN_FLAG_INTERACTIVE);
    EXPECT_EQ(a.result, 0u);
    EXPECT_TRUE(changed_.empty());
    // Group 7 still uses lst, so only the absent interactive flag lets this delete through
    // unasked.
    EXPECT_EQ(ask(cairn::CAIRN_DELETE, row({"lst", {}, {}, {}})).result, 0u) << "not interactive: no question";
  });
}

}  // namespace
}  // namespace fulcrum
