// The audit log: records become events of the front end's kind, long texts
// are split, the switches decide, and no password reaches an event.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audit_test_tables.h"
#include "cairn/cairn/cairnaudit.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"

namespace cairn {
namespace {

using ose::test::Sel;

// Rows can be filled once their table is laid out, which table_init does when the group "cairn0"
// starts, so this runs before the first test.
class LayOutTables : public testing::Environment {
 public:
  void SetUp() override { module::startup("cairn0"); }
};
// The initialiser registers the environment before main runs, and googletest owns and deletes the
// object. The pointer itself is not used again.
testing::Environment* const lay_out_tables = testing::AddGlobalTestEnvironment(new LayOutTables);

// One audit event as it left.
struct Seen {
  // The five texts keep the order of the event's arguments, so args[3] is the piece of text and
  // args[4] the status in every check below.
  uint32_t id;
  uint32_t level;
  std::vector<std::string> args;  // application, device, user, text, status
};

// Copies one fixed-size text field out of a signal. The offset counts bytes from the start of the
// signal, header included, and the copy stays valid after the buffer is freed.
std::string text_at(ose::SIGNAL* sig, uint32_t offset, uint32_t size) {
  return std::string(reinterpret_cast<const char*>(sig) + offset, ose::text_length(sig, offset, size));
}

// The events raised so far, each taken from the test process's queue.
std::vector<Seen> raised() {
  std::vector<Seen> seen;
  // A timeout of 0 makes the receive return null at once when no event is queued, which ends the
  // loop. The queue is left empty, so each call of raised() returns just the events since the
  // previous call.
  while (ose::SIGNAL* sig = ose::receive_w_tmo(0, Sel{loadmod::EVT_SIGNAL})) {
    const uint32_t H = loadmod::EVT_HEADER_BYTES;
    // The fields lie back to back after the header with widths 32, 64, 64, 256 and 12, hence the
    // offsets 0, 32, 96, 160 and 416. Each width is one more than the longest text of its
    // argument, such as 256 for a piece of 255 characters.
    seen.push_back({ose::get32(sig, loadmod::EVT_OFF_ID),
                    ose::get32(sig, loadmod::EVT_OFF_LEVEL),
                    {text_at(sig, H, 32), text_at(sig, H + 32, 64), text_at(sig, H + 96, 64),
                     text_at(sig, H + 160, 256), text_at(sig, H + 416, 12)}});
    // Freed once its texts are copied; the receiver owns the buffer.
    ose::free_buf(&sig);
  }
  return seen;
}

// The body runs as the event manager of a fresh module, every switch off.
class Audit : public testing::Test {
 protected:
  // The process takes the event manager's role before the body runs, so that the events the body
  // raises reach its own queue, where raised() finds them. A failed ASSERT in a body leaves that
  // lambda alone, but the test still counts as failed.
  void run(const std::function<void()>& body) {
    EXPECT_EQ(loadmod::test::in_fresh_kernel_to_the_end([&](const std::string&) {
                loadmod::test::be_the_event_manager();
                body();
              }),
              0);
  }
  void TearDown() override {
    // The switches are globals, so one left on by a body that ended early would change what the
    // next test sees written.
    for (bool* s : {&amiget_audit, &amiset_audit, &httpget_audit, &httpset_audit, &xmlget_audit, &xmlset_audit,
                    &snmpget_audit, &snmpset_audit})
      *s = false;
  }

  // Builds the requester that the events name: the first argument arrives as the user, the second
  // as the application and the fourth as the device. The type selects the event and the switches,
  // and has no influence on those three texts.
  static refp<cairn_env> session(cairn_app_type type) {
    refp<cairn_env> env = new cairn_env(true, type);
    env->set_profile("alice", "telnet", "local", "10.0.0.9", "systemAdmin");
    return env;
  }
};

// 600 characters make pieces of 255, 255 and 90, starting at positions 0, 255 and 510.
TEST_F(Audit, ALongTextIsWrittenIn255CharacterPieces) {
  run([] {
    amiset_audit = true;
    refp<cairn_env> env = session(CAIRN_APP_CLI);
    std::string text;
    // The alphabet's 26 letters do not divide 255, so the pieces start with different letters,
    // 'a', 'v' and 'q', and a swapped or repeated piece would fail the comparison.
    for (int i = 0; i < 600; ++i) text += char('a' + i % 26);
    cairnaudit(env.get(), text, AUDIT_SUCCESS);
    const std::vector<Seen> seen = raised();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].args[3], text.substr(0, 255));
    EXPECT_EQ(seen[1].args[3], text.substr(255, 255));
    EXPECT_EQ(seen[2].args[3], text.substr(510));
    // Every piece repeats the requester and the outcome, so each event can be read without the
    // others.
    for (const Seen& s : seen) {
      EXPECT_EQ(s.id, 0x003E0000u);
      EXPECT_EQ(s.level, 6u);
      EXPECT_EQ(s.args[0], "telnet");
      EXPECT_EQ(s.args[1], "10.0.0.9");
      EXPECT_EQ(s.args[2], "alice");
      EXPECT_EQ(s.args[4], "Success");
    }
    // The splitting has to yield one piece even for no characters, or the outcome of such a
    // request would be lost.
    cairnaudit(env.get(), "", AUDIT_ERROR);
    const std::vector<Seen> empty = raised();
    ASSERT_EQ(empty.size(), 1u) << "an empty text is one event";
    EXPECT_EQ(empty[0].args[4], "Error");
  });
}

// Runs the same calls for each front end, first with its set switch alone and then with its get
// switch alone.
TEST_F(Audit, EachFrontEndHasItsEventAndItsSwitches) {
  run([] {
    struct Case {
      cairn_app_type type;
      bool* get;
      bool* set;
      uint32_t id;
    };
    for (const Case& c : {Case{CAIRN_APP_CLI, &amiget_audit, &amiset_audit, 0x3E0000},
                          Case{CAIRN_APP_SNMP, &snmpget_audit, &snmpset_audit, 0x3E0001},
                          Case{CAIRN_APP_HTTP, &httpget_audit, &httpset_audit, 0x3E0002},
                          Case{CAIRN_APP_XML, &xmlget_audit, &xmlset_audit, 0x3E0003}}) {
      refp<cairn_env> env = session(c.type);
      *c.set = true;
      // With just the set switch on, three of these six calls are written: the general record, for
      // which either switch is enough, the write, and the one with status 7. The read lacks its
      // switch, and the pending and never-logged statuses are dropped.
      cairnaudit(env.get(), "general", AUDIT_SUCCESS);
      cairngetaudit(env.get(), "read", AUDIT_SUCCESS);
      cairnsetaudit(env.get(), "write", AUDIT_SUCCESS);
      cairnsetaudit(env.get(), "pending", AUDIT_PENDING);
      cairnsetaudit(env.get(), "never", AUDIT_DONT_LOG);
      // 7 lies above AUDIT_ERROR, so the record is written, with no status text.
      cairnsetaudit(env.get(), "other", 7);
      std::vector<Seen> seen = raised();
      ASSERT_EQ(seen.size(), 3u) << c.type;
      EXPECT_EQ(seen[0].args[3], "general");
      EXPECT_EQ(seen[1].args[3], "write");
      EXPECT_EQ(seen[2].args[3], "other");
      EXPECT_EQ(seen[2].args[4], "") << "a status without a text";
      for (const Seen& s : seen) EXPECT_EQ(s.id, c.id);
      *c.set = false;
      *c.get = true;
      // The switches are now reversed, so the same two calls give the opposite result: the read is
      // written and the write is not.
      cairngetaudit(env.get(), "read", AUDIT_SUCCESS);
      cairnsetaudit(env.get(), "write", AUDIT_SUCCESS);
      seen = raised();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].args[3], "read");
      *c.get = false;
    }
    // The CLI pair alone is on here, so an empty queue shows that a null environment and the types
    // without switches do not fall back to the CLI's.
    amiget_audit = amiset_audit = true;
    cairnaudit(nullptr, "no environment", AUDIT_SUCCESS);
    // The temporary reference lives until the end of the full expression, so the environment
    // outlasts the call that uses its raw pointer.
    cairnaudit(session(CAIRN_APP_SNMPTRAP).get(), "not audited", AUDIT_SUCCESS);
    cairnaudit(session(CAIRN_APP_INTERNAL).get(), "not audited", AUDIT_SUCCESS);
    EXPECT_TRUE(raised().empty());
  });
}

TEST_F(Audit, ARowChangeNamesItsValuesAndNoPassword) {
  run([] {
    amiset_audit = true;
    refp<cairn_env> env = session(CAIRN_APP_CLI);
    smdb_iterator it(test::smdb_table__auditUsers, env.get());
    smdb_row& row = it.row();
    ASSERT_TRUE(row.fromString(0, "bob"));
    ASSERT_TRUE(row.fromString(1, "s3cr3t!"));
    // The value holds a line break, which would put a plain text in braces. It appears as
    // <suppressed>, so the field's kind is decided before the value is looked at.
    ASSERT_TRUE(row.fromString(2, "line one\nline two"));
    // The row holds this value, yet the expected list goes from notes to remark without it,
    // because the list leaves out fields the operator does not set.
    ASSERT_TRUE(row.fromString(3, "active"));
    // A double quote inside the value would end a quoted text early, so this one is listed in
    // braces.
    ASSERT_TRUE(row.fromString(4, "says \"hi\""));
    ASSERT_TRUE(row.fromString(5, "3"));
    // The password has two ways into the record, the command text and the row's own field, and
    // both must be masked. The text starts with "vSwitch ", but a CLI environment adds no
    // vSwitchId prefix.
    cairnsetaudit(CAIRN_OPER_CREATE, it, "vSwitch sales user bob password s3cr3t! level 3", AUDIT_SUCCESS);
    const std::vector<Seen> seen = raised();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].args[3],
              "create :: vSwitch sales user bob password ******** level 3 name \"bob\" password \"********\" "
              "notes <suppressed> remark {says \"hi\"} level \"3\"");
    // Searches for the beginning of the password, so a mask that covered just its end would be
    // noticed too.
    EXPECT_EQ(seen[0].args[3].find("s3cr3t"), std::string::npos);
    EXPECT_EQ(seen[0].args[4], "Success");
  });
}

TEST_F(Audit, ARowChangeIsWrittenOnlyUnderItsFrontEndsWriteSwitchAndAFinalStatus) {
  run([] {
    struct Case {
      cairn_app_type type;
      bool* on;  // the one switch on, or none
      uint32_t status;
      const char* record;  // null: nothing written
    };
    // The parts in order are the operation, the virtualization prefix, the caller's text and the
    // name-value list. There is no vRouterId, since the text does not go on with "vRouter ".
    const char* const written = "modify :: vSwitchId 3 :: vSwitch user name \"bob\" level \"3\"";
    // The first two rows have the right switch and a final status. Each row after them breaks one
    // condition: no switch, the read switch, another front end's switch, a status that is not
    // final, or a type that has no switches.
    const Case cases[] = {
        {CAIRN_APP_XML, &xmlset_audit, AUDIT_SUCCESS, written},
        {CAIRN_APP_HTTP, &httpset_audit, AUDIT_ERROR, written},
        {CAIRN_APP_XML, nullptr, AUDIT_SUCCESS, nullptr},
        {CAIRN_APP_XML, &xmlget_audit, AUDIT_SUCCESS, nullptr},
        {CAIRN_APP_XML, &httpset_audit, AUDIT_SUCCESS, nullptr},
        {CAIRN_APP_XML, &xmlset_audit, AUDIT_PENDING, nullptr},
        {CAIRN_APP_XML, &xmlset_audit, AUDIT_DONT_LOG, nullptr},
        {CAIRN_APP_INTERNAL, &xmlset_audit, AUDIT_SUCCESS, nullptr},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << ", status " << c.status);
      refp<cairn_env> env = session(c.type);
      // The vSwitch number sits above the low eight bits and the vRouter number within them, so
      // this is vSwitch 3 with vRouter 0.
      env->subRealm = 3 << 8;
      smdb_iterator it(test::smdb_table__auditUsers, env.get());
      ASSERT_TRUE(it.row().fromString(0, "bob"));
      ASSERT_TRUE(it.row().fromString(5, "3"));
      if (c.on) *c.on = true;
      cairnsetaudit(CAIRN_OPER_MODIFY, it, "vSwitch user", c.status);
      // Switched off before the checks, because the continue below would skip a later reset and
      // leave the switch on for the next case.
      if (c.on) *c.on = false;
      const std::vector<Seen> seen = raised();
      if (!c.record) {
        EXPECT_TRUE(seen.empty());
        continue;
      }
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].args[3], c.record);
    }
  });
}

// Calls the masking directly, with no environment and no switch. A word is masked for one of two
// reasons: it follows the name of a password field, or it equals a password the row holds.
TEST_F(Audit, EveryPasswordFieldIsMaskedInTheCommandText) {
  run([] {
    struct Case {
      const char* what;
      const char* password;  // the row's password, null: none (refused or not given)
      const char* history;   // the row's list of passwords
      const char* text;
      const char* masked;
    };
    // The one-character case shows that whole words are compared: with the password "e", the words
    // remark, hello and level stay as they are. Quotes and braces are kept around the mask, and a
    // quote left open gets no closing one. In "{a b}x" the x touches the closing brace, so the
    // word cannot be read and the mask takes the rest, "level 3" included.
    const Case cases[] = {
        {"named", "s3cr3t!", nullptr, "user bob password s3cr3t! level 3", "user bob password ******** level 3"},
        {"refused, so not in the row", nullptr, nullptr, "user bob password ****x level 3",
         "user bob password ******** level 3"},
        {"one character", "e", nullptr, "user bob password e remark hello level 3",
         "user bob password ******** remark hello level 3"},
        {"positional", "s3cr3t!", nullptr, "user bob s3cr3t! 3", "user bob ******** 3"},
        {"abbreviated, any case", nullptr, nullptr, "user bob PASS x1 hist y2", "user bob PASS ******** hist ********"},
        {"quoted", "two words", nullptr, "user bob password \"two words\"", "user bob password \"********\""},
        {"braced", nullptr, nullptr, "user bob password {a b} level 3", "user bob password {********} level 3"},
        {"never closed", nullptr, nullptr, "user bob password \"never closed", "user bob password \"********"},
        {"a list", nullptr, "old1; old2", "user bob history old1; old2 level 3", "user bob history ******** level 3"},
        {"a list's element alone", nullptr, "old1; old2", "user bob old2 level 3", "user bob ******** level 3"},
        {"unreadable from there on", nullptr, nullptr, "user bob password {a b}x level 3",
         "user bob password ********"},
        {"the name last", nullptr, nullptr, "user bob password", "user bob password"},
    };
    for (const Case& c : cases) {
      // A new iterator for each case, so that no password of an earlier case is still in the row.
      smdb_iterator it(test::smdb_table__auditUsers, nullptr);
      ASSERT_TRUE(it.row().fromString(0, "bob"));
      if (c.password) {
        ASSERT_TRUE(it.row().fromString(1, c.password));
      }
      if (c.history) {
        ASSERT_TRUE(it.row().fromString(6, c.history));
      }
      EXPECT_EQ(cairnauditMaskSecrets(it, c.text), c.masked) << c.what;
    }
  });
}

TEST_F(Audit, AListOfPasswordsIsMaskedInTheNameValueList) {
  run([] {
    amiset_audit = true;
    refp<cairn_env> env = session(CAIRN_APP_CLI);
    smdb_iterator it(test::smdb_table__auditUsers, env.get());
    ASSERT_TRUE(it.row().fromString(0, "bob"));
    ASSERT_TRUE(it.row().fromString(6, "old1; old2"));
    // The command has the list without a space and the row was filled with one, yet both are
    // masked. The password field is empty here and so does not appear in the name-value list.
    cairnsetaudit(CAIRN_OPER_MODIFY, it, "user bob history old1;old2", AUDIT_SUCCESS);
    const std::vector<Seen> seen = raised();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].args[3], "modify :: user bob history ******** name \"bob\" history \"********\"");
  });
}

TEST_F(Audit, AWebRequestInAVSwitchNamesIt) {
  run([] {
    httpset_audit = true;
    refp<cairn_env> env = session(CAIRN_APP_HTTP);
    // 3 << 8 | 2 is vSwitch 3 and vRouter 2.
    env->subRealm = 3 << 8 | 2;
    // The web names the table by its command path.
    EXPECT_EQ(cairnauditBuildVirtualization(env.get(), "vSwitch vRouter ip"), "vSwitchId 3 vRouterId 2 :: ");
    // The environment still has vRouter 2, but the text decides which numbers are named, so the
    // vRouter is left out here and both are in the next check.
    EXPECT_EQ(cairnauditBuildVirtualization(env.get(), "vSwitch ip"), "vSwitchId 3 :: ");
    EXPECT_EQ(cairnauditBuildVirtualization(env.get(), "ip route"), "");
    EXPECT_EQ(cairnauditBuildVirtualization(session(CAIRN_APP_CLI).get(), "vSwitch ip"), "");

    smdb_iterator it(test::smdb_table__auditUsers, env.get());
    it.row().fromString(0, "bob");
    // A failed request is written as well, since AUDIT_ERROR is a final status.
    cairnsetaudit(CAIRN_OPER_REMOVE, it, "vSwitch vRouter user", AUDIT_ERROR);
    const std::vector<Seen> seen = raised();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, 0x3E0002u);
    EXPECT_EQ(seen[0].args[3], "remove :: vSwitchId 3 vRouterId 2 :: vSwitch vRouter user name \"bob\"");
    // The enum has a fixed underlying type, so converting 9 to it is well defined although no
    // enumerator has that value.
    EXPECT_STREQ(cairnauditOperToString(CairnOperType(9)), "");
  });
}

}  // namespace
}  // namespace cairn
