// The running-configuration writer: the command list bound and ordered at
// start, a whole script from test tables with nested contexts and their
// "exit;" lines, the text of each row's lines, private data, key pairs, the
// profile's rights and the walk's filters.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cairn/platform/ppc/startup_module.h"
#include "cairn/external/externalize.h"
#include "cairn/external/rc_secret.h"
#include "loadmod/event.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/test_kernel.h"
#include "rc_fakes.h"
#include "rc_test_tables.h"
#include "runtime_fixture.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {
namespace {

using namespace test;

// --- The tables the tests write, and their commands

// A creatable table with a field that can only be modified, defaults, and
// a type-based view chosen by field 1.
constexpr uint32_t kCM = FIELD_CREATABLE | FIELD_MODIFIABLE;
// A size of 5 equals this default and is left out of the script unless defaultValues is set; rows
// "a" and "d" below show both cases.
const char* const size_default[] = {"5", nullptr};
// The first two fields match those of hand_fields in place and type. The view iterator made in the
// view test relies on that when it copies field 0 and sets field 1 by index.
const field_properties view_fields[] = {
    {FIELD_CREATABLE | FIELD_REQUIRED, "name", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kCM, "mode", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kCM, "extra", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
};
table_properties view_record{{1, 2, 0, 0},
                             TABLE_CREATABLE | TABLE_MODIFIABLE,
                             0,
                             0,
                             "rcHandView",
                             "a view",
                             view_fields,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};
smdb_table view_table(view_record);
// A row whose mode is "special" is written through view_table; other modes keep the base table's
// own fields. The null pair ends the list.
const tbview hand_views[] = {{"special", &view_table}, {nullptr, nullptr}};
// The order counts, since tests fill rows by position: {"b", "x", "n1", "", "a b"} is name, mode,
// note, no size, label. The note lacks FIELD_CREATABLE, so it cannot stand on the creating line.
const field_properties hand_fields[] = {
    {FIELD_CREATABLE | FIELD_REQUIRED, "name", nullptr, "", &smdb_type_keyText_instance, nullptr, nullptr},
    {kCM, "mode", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {FIELD_MODIFIABLE, "note", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kCM, "size", nullptr, "", &smdb_type_unsigned_instance, size_default, nullptr},
    {kCM, "label", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kCM, "doc", nullptr, "", &smdb_type_mlText_instance, nullptr, nullptr},
};
table_properties hand_record{{1, 5, 0, 0},
                             TABLE_CREATABLE | TABLE_MODIFIABLE | 1,
                             0,
                             0,
                             "rcHand",
                             "hand made",
                             hand_fields,
                             nullptr,
                             nullptr,
                             nullptr,
                             hand_views,
                             nullptr,
                             nullptr};
smdb_table hand_table(hand_record);

// The records are not const: start-up sets bits such as BOUND in their flags and links them
// through `next`. The fifth value is the number of entries in the dependency array, so it must
// change together with that array.
externalize_arg rec_user{&smdb_table__rcUser, "user", nullptr, nullptr, 0, 0, nullptr};
externalize_arg rec_vswitch{&smdb_table__rcVSwitch, "vSwitch", nullptr, nullptr, 0, 0, nullptr};
externalize_arg rec_vrouter{&smdb_table__rcVRouter, "vSwitch vRouter", nullptr, nullptr, 0, 0, nullptr};
externalize_arg rec_vlan{&smdb_table__rcVlan, "vSwitch vRouter vlan", nullptr, nullptr, 0, 0, nullptr};
// By path alone "ip interface" would come before "vlan"; this dependency turns the two round in
// the expected order.
externalize_arg* const ipif_deps[] = {&rec_vlan};
externalize_arg rec_ipif{&smdb_table__rcIpIf, "vSwitch vRouter ip interface", ipif_deps, nullptr, 1, 0, nullptr};
externalize_arg rec_action{&smdb_table__rcAction, "vSwitch other action", nullptr, nullptr, 0, 0, nullptr};
externalize_arg rec_export{&smdb_table__rcExport, "vSwitch tessera export", nullptr, nullptr, 0, 0, nullptr};
externalize_arg rec_hand{&hand_table, "hand", nullptr, nullptr, 0, 0, nullptr};
externalize_arg rec_defaults{&smdb_table__rcDefaults, "session defaults", nullptr, nullptr, 0, 0, nullptr};
// Commands the walk never writes: a table without writes, two that depend
// on each other, one the CLI does not know, and one that it knows only as
// "zz made new" (a table that is made and never modified).
extern externalize_arg rec_b;
externalize_arg* const a_deps[] = {&rec_b};
// Together with b_deps this closes a cycle. The extern declaration above is needed because the
// address of rec_b is taken before its definition.
externalize_arg rec_a{&smdb_table__rcStatus, "zz a", a_deps, nullptr, 1, 0, nullptr};
externalize_arg* const b_deps[] = {&rec_a};
externalize_arg rec_b{&smdb_table__rcStatus, "zz b", b_deps, nullptr, 1, 0, nullptr};
externalize_arg rec_unknown{&smdb_table__rcStatus, "zz unknown", nullptr, nullptr, 0, 0, nullptr};
externalize_arg rec_made{&smdb_table__rcStatus, "zz made", nullptr, nullptr, 0, 0, nullptr};

// The generated command unit: its records, appended in array order.
externalize_arg* const unit_records[] = {&rec_ipif,   &rec_vlan,    &rec_vrouter,  &rec_vswitch, &rec_user,
                                         &rec_action, &rec_export,  &rec_hand,     &rec_a,       &rec_b,
                                         &rec_made,   &rec_unknown, &rec_defaults, nullptr};
// The flag exists to run append during static initialisation, ahead of main and of StartUp::SetUp.
// The array is not in path order, so the sorted list asserted below is the work of start-up.
const bool appended = (externalize::append(unit_records), true);

// --- Start-up: the framework's modules in a kernel, the log lines kept

std::vector<std::string> startup_log;

std::string text_at(ose::SIGNAL* sig, uint32_t offset) {
  // The search for the end of the text is limited to the bytes left in the signal, so a text
  // without a terminator is cut at the signal's end.
  const size_t size = ose::sigsize(&sig);
  return std::string(reinterpret_cast<const char*>(sig) + offset, ose::text_length(sig, offset, size - offset));
}

// Runs `body` as a process of a fresh module that is its own event
// manager; the log lines it raised come back.
std::vector<std::string> in_module(const std::function<void()>& body) {
  std::vector<std::string> lines;
  EXPECT_EQ(loadmod::test::in_fresh_kernel_to_the_end([&](const std::string&) {
              loadmod::test::be_the_event_manager();
              body();
              // A timeout of zero takes the events already queued and stops at the first empty
              // answer. This has to come after `body`, and each signal is freed here once its text
              // is copied.
              while (ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::test::Sel{loadmod::EVT_SIGNAL})) {
                lines.push_back(text_at(sig, loadmod::EVT_HEADER_BYTES));
                ose::free_buf(&sig);
              }
            }),
            0);
  return lines;
}

// GoogleTest runs SetUp once before the first test, so the bound and ordered list is shared by the
// whole test program rather than rebuilt per test.
class StartUp : public testing::Environment {
 public:
  void SetUp() override {
    // The tree must stand before module::startup looks the commands up. True marks a command that
    // opens a context. "zz unknown" is absent, and "zz made" appears only as the beginning of a
    // longer command.
    install_command_tree({{"user", false},
                          {"vSwitch", true},
                          {"vSwitch vRouter", true},
                          {"vSwitch vRouter vlan", false},
                          {"vSwitch vRouter ip interface", false},
                          {"vSwitch other action", false},
                          {"vSwitch tessera export", false},
                          {"hand", false},
                          {"session defaults", false},
                          {"zz a", false},
                          {"zz b", false},
                          {"zz made new", false}});
    startup_log = in_module([] { module::startup("cairn0"); });
  }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. Registering it from a
// static initialiser puts it in place before the tests are run.
testing::Environment* const start_up = testing::AddGlobalTestEnvironment(new StartUp);

std::vector<std::string> ordered_paths() {
  std::vector<std::string> paths;
  for (const externalize_arg* r = externalize::first(); r; r = r->next) paths.push_back(r->getCommandPath());
  return paths;
}

TEST(RunningConfigList, BoundAndOrderedAtStart) {
  // Paths sort as text, with dependencies pulled forward. In the cycle, "zz b" comes first
  // although it names "zz a" as its own dependency: that link is the one given up, and the log
  // names "zz a".
  EXPECT_EQ(ordered_paths(),
            (std::vector<std::string>{"hand", "session defaults", "user", "vSwitch", "vSwitch other action",
                                      "vSwitch tessera export", "vSwitch vRouter", "vSwitch vRouter vlan",
                                      "vSwitch vRouter ip interface", "zz b", "zz a", "zz made", "zz unknown"}))
      << "by path, a dependency before its dependants";
  EXPECT_EQ(startup_log, (std::vector<std::string>{"externalize command not found: zz unknown",
                                                   "circular dependency in externalize commands: zz a"}));
  EXPECT_TRUE(rec_vswitch.flags & externalize_arg::BOUND);
  EXPECT_TRUE(rec_vswitch.isContext());
  EXPECT_FALSE(rec_unknown.flags & externalize_arg::BOUND) << "walked under its path";
  EXPECT_FALSE(rec_made.flags & externalize_arg::BOUND) << "no command at its path, and none missing";
  EXPECT_EQ(rec_unknown.getCommandPath(), "zz unknown");
  EXPECT_EQ(externalize::find("vSwitch vRouter"), &rec_vrouter);
  // find wants the whole path, unlike the walk's filter, which accepts its first characters.
  EXPECT_EQ(externalize::find("vSwitch vRout"), nullptr);
}

TEST(RunningConfigList, ARecordAddedAtRunTimeJoinsTheOrder) {
  std::vector<std::string> log = in_module([] {
    static externalize_arg* const deps[] = {&rec_user};
    // The record is static because the list keeps pointing at it after this function returns. It
    // also stays there for later tests, so the test of the start-up order has to run before this
    // one in the same program.
    static externalize_arg late{&smdb_table__rcStatus, "aaa late", deps, nullptr, 1, 0, nullptr};
    externalize::addToList(&late);
  });
  const std::vector<std::string> paths = ordered_paths();
  ASSERT_GE(paths.size(), 3u);
  // "user" sorted after "hand" at start; as a dependency of "aaa late", which sorts first, it now
  // moves to the very front.
  EXPECT_EQ(paths[0], "user");
  EXPECT_EQ(paths[1], "aaa late") << "after its dependency";
  EXPECT_EQ(paths[2], "hand");
  EXPECT_EQ(log.front(), "externalize command not found: aaa late");
}

TEST(RunningConfigList, TheShellCommandListsThePathsAndTheContexts) {
  std::string listed;
  in_module([&] {
    const int fd = ose::open("/ram/cmdlist", ose::EFS_O_CREAT | ose::EFS_O_RDWR | ose::EFS_O_TRUNC);
    ASSERT_GE(fd, 0);
    // The command prints to standard output, so descriptor 1 is pointed at the file. The flush
    // below has to come before the read, or text still buffered would not be in the file, and the
    // seek returns to its beginning.
    ose::dup2(fd, 1);
    char name[] = "runningconfig_cmdlist", prefix[] = "vSwitch v";
    char* argv[] = {name, prefix};
    EXPECT_EQ(runningconfig_cmdlist(2, argv), 0);
    ose::fflush(nullptr);
    char buffer[512] = {};
    ose::lseek(fd, 0, 0);
    listed.assign(buffer, size_t(ose::read(fd, buffer, sizeof buffer - 1)));
  });
  // The prefix "vSwitch v" is compared with its letter case and its blank, so "vSwitch" itself,
  // "vSwitch other action" and "vSwitch tessera export" stay out.
  EXPECT_EQ(listed, "\nvSwitch vRouter -- context\nvSwitch vRouter vlan\nvSwitch vRouter ip interface\n");
}

// --- Writing

// The configuration of the script: users, two vSwitches with a vRouter
// each, VLANs and an interface.
struct Configuration {
  fake_broker broker{smdb_table__rcExport};
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_CLI);
  fake_contexts contexts;
  rc_args_t args;

  Configuration() {
    env->set_profile("admin", "console", "local", "localhost", "systemAdmin");
    // args holds plain pointers to this object's env and contexts, so a Configuration must outlive
    // the walks that use its args, and a copy would still point into the first one.
    args.env = env.get();
    args.contexts = &contexts;
    // The third value is the private one: it is left out without an export password and sealed
    // with one. Empty strings stand for fields that the row does not have, as the script for this
    // user shows.
    broker.store(smdb_table__rcUser).put({"admin", "3", "adm1n pw", "main admin", "", "", "7"});
    broker.store(smdb_table__rcUser).put({"guest", "1"});
    broker.store(smdb_table__rcVSwitch).put({"sw1", "1"});
    broker.store(smdb_table__rcVSwitch).put({"sw2", "2"});
    broker.store(smdb_table__rcVRouter).put({"sw1", "r1"});
    broker.store(smdb_table__rcVRouter).put({"sw2", "r1"});
    // Child rows begin with the keys of their contexts, and those keys decide under which vSwitch
    // and vRouter a row is written. sw2 gets a VLAN but no interface, which produces the lone
    // blank line before its vRouter's "exit;".
    broker.store(smdb_table__rcVlan).put({"sw1", "r1", "v10", "10"});
    broker.store(smdb_table__rcVlan).put({"sw1", "r1", "v20", "20"});
    broker.store(smdb_table__rcVlan).put({"sw2", "r1", "v30", "30"});
    broker.store(smdb_table__rcIpIf).put({"sw1", "r1", "if1", "10.0.0.1"});
  }
};

void in_process(const std::function<void()>& body) { in_module(body); }

// The driver writes a blank line after a table that wrote rows before it
// knows whether the next table has any: the one before "    exit;" of sw2.
TEST(RunningConfig, AScriptInDependencyOrderWithNestedContexts) {
  in_process([] {
    Configuration c;
    // A context row gives two commands: "vSwitch sw1 1" creates it and "vSwitch sw1" enters it.
    // Each level indents by four blanks. Since the password is skipped, the next value no longer
    // stands in its place and needs its name, "remark".
    EXPECT_EQ(write_config(c.args, c.contexts),
              "user admin 3 remark {main admin} \n"
              "user guest \n"
              "\n"
              "vSwitch sw1 1 \n"
              "vSwitch sw1 \n"
              "    vRouter r1 \n"
              "        vlan v10 10 \n"
              "        vlan v20 20 \n"
              "\n"
              "        ip interface if1 10.0.0.1 \n"
              "    exit;\n"
              "\n"
              "exit;\n"
              "\n"
              "vSwitch sw2 2 \n"
              "vSwitch sw2 \n"
              "    vRouter r1 \n"
              "        vlan v30 30 \n"
              "\n"
              "    exit;\n"
              "\n"
              "exit;\n"
              "\n");
    EXPECT_TRUE(c.args.privateDataLeftOut) << "the password was left out";
  });
}

TEST(RunningConfig, WithTheFullCommandPathEveryLineStandsAlone) {
  in_process([] {
    Configuration c;
    c.args.fullCommandPath = true;
    // Context keys follow their own words, as in "vSwitch sw1 vRouter r1 vlan v10 10", so no line
    // depends on an earlier one. Indentation and "exit;" lines disappear, while the blank lines
    // after tables and contexts remain.
    EXPECT_EQ(write_config(c.args, c.contexts),
              "user admin 3 remark {main admin} \n"
              "user guest \n"
              "\n"
              "vSwitch sw1 1 \n"
              "vSwitch sw1 vRouter r1 \n"
              "vSwitch sw1 vRouter r1 vlan v10 10 \n"
              "vSwitch sw1 vRouter r1 vlan v20 20 \n"
              "\n"
              "vSwitch sw1 vRouter r1 ip interface if1 10.0.0.1 \n"
              "\n"
              "\n"
              "vSwitch sw2 2 \n"
              "vSwitch sw2 vRouter r1 \n"
              "vSwitch sw2 vRouter r1 vlan v30 30 \n"
              "\n"
              "\n"
              "\n");
  });
}

TEST(RunningConfig, AVSwitchProfileWritesNoVSwitchCommandButWhatIsInIt) {
  in_process([] {
    Configuration c;
    c.args.systemScope = false;
    const std::string script = write_config(c.args, c.contexts);
    EXPECT_EQ(script.find("vSwitch sw1 1"), std::string::npos);
    // Without an enclosing vSwitch context, the vRouter command has to carry the vSwitch key
    // itself: both keys follow the full path, "vSwitch vRouter sw1 r1".
    EXPECT_NE(script.find("vSwitch vRouter sw1 r1 \n"), std::string::npos);
    EXPECT_NE(script.find("    vlan v10 10 \n"), std::string::npos);
  });
}

TEST(RunningConfig, APasswordIsSealedUnderTheExportPasswordOrLeftOut) {
  in_process([] {
    Configuration c;
    c.args.exportPassword = "export secret";
    // The 8-character password seals to 53 bytes, 72 characters of base64 and 82 with the prefix.
    // A narrow width could wrap the line and upset the comparisons by position below.
    c.args.lineWidth = 200;
    externalize walk(nullptr, "user");
    std::string description, lines;
    bool keys;
    // The calls build on each other: nexttable chooses the table, nextcmd moves to a row of it,
    // and givecmd writes that row's lines.
    ASSERT_TRUE(walk.nexttable(description, c.args, keys));
    EXPECT_EQ(description, "Users");
    ASSERT_TRUE(walk.nextcmd(c.args));
    ASSERT_TRUE(walk.givecmd(lines, c.args));
    EXPECT_EQ(lines.find("adm1n"), std::string::npos) << lines;
    const std::string prefix = "user admin 3 ";
    ASSERT_EQ(lines.compare(0, prefix.size(), prefix), 0) << lines;
    // Base64 has no blanks, so the sealed value runs from the end of the prefix to the next blank.
    // The remark after it needs no name this time, because the password's position is filled.
    const std::string sealed = lines.substr(prefix.size(), lines.find(' ', prefix.size()) - prefix.size());
    EXPECT_EQ(lines.substr(prefix.size() + sealed.size()), " {main admin} \n") << "the value's place is kept";
    EXPECT_FALSE(c.args.privateDataLeftOut);

    std::string opened;
    rc_secret_opener opener("export secret");
    ASSERT_TRUE(opener.open(sealed, opened));
    EXPECT_EQ(opened, "adm1n pw");
    // One letter in another case gives another key under the same salt, so the value still has the
    // right form and fails at the tag check.
    rc_secret_opener wrong("export secreT");
    EXPECT_FALSE(wrong.open(sealed, opened));
  });
}

// The lines of one row of the hand-made table.
std::string hand_lines(Configuration& c, const std::vector<std::string>& fields) {
  memory_store& store = c.broker.store(hand_table);
  // Rows stay in the store between calls on one Configuration, so callers use a new name each time
  // and the loop below writes just the row with that name.
  store.put(fields);
  externalize walk(nullptr, "hand");
  std::string description, lines;
  bool keys;
  // The fatal ASSERT macros return without a value and cannot be used in a function that returns a
  // string, so a failure here is recorded and the function goes on.
  EXPECT_TRUE(walk.nexttable(description, c.args, keys));
  while (walk.nextcmd(c.args))
    if (walk.iterator()->row().toString(0) == fields[0]) walk.givecmd(lines, c.args);
  return lines;
}

TEST(RunningConfig, TheTextOfARowsLines) {
  in_process([] {
    Configuration c;
    EXPECT_EQ(hand_lines(c, {"a", "", "", "5"}), "hand a \n") << "defaults only: the keys, one line";
    // x takes its position unnamed. The size is absent, so the label after it is written with its
    // name, and braces hold its blank together.
    EXPECT_EQ(hand_lines(c, {"b", "x", "n1", "", "a b"}), "hand b x label {a b} \nhand b n1 \n")
        << "a field that can only be modified repeats the command on a line of its own";
    // A multi-line text starts below its command and ends with the "(ctrl-z)" line, so its own
    // line breaks need no escaping.
    EXPECT_EQ(hand_lines(c, {"c", "", "", "", "", "first\nsecond"}), "hand c doc \nfirst\nsecond\n(ctrl-z)\n\n");

    c.args.defaultValues = true;
    EXPECT_EQ(hand_lines(c, {"d", "say \"hi\"", "", "5"}), "hand d {say \"hi\"} size 5 \n")
        << "a default written on request; after the absent note, with its name";
    c.args.nameValuePairs = true;
    // defaultValues is still set from the step above, yet no size appears: the row has none, and
    // the writer does not fill in 5 by itself.
    EXPECT_EQ(hand_lines(c, {"e", "y"}), "hand name e mode y \n");
  });
}

TEST(RunningConfig, EmptyTextsAndLineBreaks) {
  in_process([] {
    Configuration c;
    memory_store& store = c.broker.store(hand_table);
    store.put({"f"});
    std::unique_ptr<smdb_row> key(smdb_row::newInstance(hand_table));
    key->fromString(0, "f");
    // The row found is the stored one, so changes to it show up in the walk. Setting the field
    // here makes it present but empty, written as {}, whereas an empty string given to put leaves
    // the field out.
    smdb_row* row = store.find(*key);
    ASSERT_TRUE(row->fromString(1, ""));
    refp<smdb_iterator> any = hand_table.makeIterator(nullptr);
    const std::string broken = "one\ntwo";
    ASSERT_TRUE(row->fromCDB(
        4, smdb_bytes(reinterpret_cast<const unsigned char*>(broken.data()), int(broken.size()), false), *any));
    externalize walk(nullptr, "hand");
    std::string description, lines;
    bool keys;
    ASSERT_TRUE(walk.nexttable(description, c.args, keys));
    ASSERT_TRUE(walk.nextcmd(c.args));
    ASSERT_TRUE(walk.givecmd(lines, c.args));
    // A value with a line break goes on lines of its own: a backslash continues the command before
    // it and another after it, and the braces keep both halves in one value.
    EXPECT_EQ(lines, "hand f {} label \\\n{one\ntwo}\\\n\n");
  });
}

TEST(RunningConfig, LongLinesAreWrappedAtTheWidth) {
  in_process([] {
    Configuration c;
    c.args.lineWidth = 20;
    c.args.indentation = "  ";
    // The braced value takes 18 characters, 22 with its indentation, which is over the width of
    // 20. It still stays whole: wrapping happens between words of the command and not inside a
    // value.
    EXPECT_EQ(hand_lines(c, {"g", "alpha", "", "", "beta gamma delta"}),
              "  hand g alpha \\\n    label \\\n    {beta gamma delta} \n");

    std::string line = "tessera import paste keyId k1 pairHalf privateKey";
    externalize::insertBackslashNewline(line, c.args);
    // "tessera import paste" is exactly 20 characters and still fits. On the next line "     keyId
    // k1" takes 13, and " pairHalf" would make it 22, so that word moves down.
    EXPECT_EQ(line, "tessera import paste\\\n     keyId k1\\\n     pairHalf\\\n     privateKey");
    std::string unbroken = "averyveryverylongwordwithoutablank and more";
    externalize::insertBackslashNewline(unbroken, c.args);
    // The first word has 34 characters and no blank inside the width, so the break falls at the
    // first blank after it rather than inside the word.
    EXPECT_EQ(unbroken, "averyveryverylongwordwithoutablank\\\n     and more");
  });
}

TEST(RunningConfig, ARowOfATypeBasedViewIsWrittenAsTheView) {
  std::vector<std::string> log = in_module([] {
    Configuration c;
    EXPECT_EQ(hand_lines(c, {"h", "special", "", "", "ignored"}), "") << "no view iterator: no line";
    // The hook is a global function pointer, so the lambda cannot capture anything. It is set back
    // to null at the end, as otherwise later tests would run with this iterator.
    rc_makeViewIterator = [](smdb_table& view, cairn_env* env, const smdb_iterator& base) -> smdb_iterator* {
      smdb_iterator* it = new smdb_iterator(view, env);
      it->row().copyfield(0, base.row(), 0);
      // Field numbers now follow view_fields: 1 is mode and 2 is extra. The line written for row
      // "i" therefore ends with the view's text, which the base row does not contain.
      it->row().fromString(1, "special");
      it->row().fromString(2, "from the view");
      return it;
    };
    EXPECT_EQ(hand_lines(c, {"i", "special"}), "hand i special {from the view} \n");
    rc_makeViewIterator = nullptr;
  });
  EXPECT_NE(
      std::find(log.begin(), log.end(), "error: failed allocating view_iterator  for type-based view: rcHandView"),
      log.end());
}

TEST(RunningConfig, OnlyTheTablesTheProfileMayAccess) {
  in_process([] {
    Configuration c;
    memory_store& rights = c.broker.store(smdb_table__profile);
    // A rights row holds the profile, the table and the access. "none" shuts the table out, while
    // "readonly" is enough to have it written.
    rights.put({"ops", "rcUser", "none"});
    rights.put({"ops", "rcVSwitch", "readonly"});
    c.args.profileName = "ops";
    const std::string script = write_config(c.args, c.contexts);
    EXPECT_EQ(script.find("user"), std::string::npos);
    // The contexts are still entered and closed with "exit;" although nothing is written inside
    // them, as the vRouter table has no rights row for "ops".
    EXPECT_EQ(script, "vSwitch sw1 1 \nvSwitch sw1 \nexit;\n\nvSwitch sw2 2 \nvSwitch sw2 \nexit;\n\n")
        << "tables without a row of the profile are left out too";
  });
}

TEST(RunningConfig, TheFilterSelectsCommandsByTheirFirstCharacters) {
  in_process([] {
    Configuration c;
    std::vector<std::string> walked;
    externalize walk(nullptr, "vSwitch vR");
    std::string description;
    bool keys;
    while (walk.nexttable(description, c.args, keys)) walked.push_back(walk.current()->getCommandPath());
    // The filter also picks up the longer paths that begin with it, and they come in dependency
    // order, with the VLANs ahead of the interfaces.
    EXPECT_EQ(walked,
              (std::vector<std::string>{"vSwitch vRouter", "vSwitch vRouter vlan", "vSwitch vRouter ip interface"}));
    EXPECT_FALSE(walk.nexttable(description, c.args, keys)) << "the cursor only moves forward";

    externalize exact(nullptr, "");
    // Here the path must be the command's own: the walk stops at the VLAN record and not at the
    // vRouter whose path begins the same way. `keys` is false since no context supplies any key.
    ASSERT_TRUE(exact.findTableByCmd(description, c.args, keys, "vSwitch vRouter vlan"));
    EXPECT_EQ(exact.current(), &rec_vlan);
    EXPECT_FALSE(keys);
  });
}

TEST(RunningConfig, KeysFromTheContextsSelectTheRows) {
  in_process([] {
    Configuration c;
    std::unique_ptr<smdb_row> sw(smdb_row::newInstance(smdb_table__rcVRouter));
    sw->fromString(0, "sw2");
    sw->fromString(1, "r1");
    // A context is its command path plus a row holding its keys. The walk matches them with the
    // keys of the tables below it.
    c.contexts.push("vSwitch vRouter", *sw);
    externalize walk(nullptr, "vSwitch vRouter");
    std::string description, lines;
    bool keys;
    ASSERT_TRUE(walk.findTableByCmd(description, c.args, keys, "vSwitch vRouter"));
    EXPECT_TRUE(keys) << "both keys come from the context";
    ASSERT_TRUE(walk.nexttable(description, c.args, keys));
    // The VLAN table has a key of its own beyond the two from the context, so rows remain to be
    // walked. sw2 and r1 narrow them to v30, and the sw1 VLANs are passed over.
    EXPECT_FALSE(keys);
    while (walk.nextcmd(c.args)) walk.givecmd(lines, c.args);
    EXPECT_EQ(lines, "vlan v30 30 \n");
  });
}

// An owner that answers 46 for its first row "bad" (and, when stuck,
// never moves past it).
class skipping_rows : public smdb_iterator {
 public:
  skipping_rows(smdb_table& table, cairn_env* env, bool stuck) : smdb_iterator(table, env), stuck_(stuck) {}

 protected:
  cairn_err next_imp() override {
    static const char* const names[] = {"bad", "c", "d"};
    const std::string at = row().haveField(0) ? row().toString(0) : "";
    for (const char* name : names) {
      // Names up to the current one are skipped, so the normal run answers bad, c, d and then no
      // entry. When stuck, "bad" is not skipped at "bad", and every further step gives that same
      // row and answer.
      if (at >= name && !(stuck_ && at == "bad")) continue;
      row().fromString(0, name);
      row().fromString(1, "1");
      return std::string(name) == "bad" ? CAIRN_CONTINUE_QUERY : CAIRN_SUCCESS;
    }
    return CAIRN_NO_ENTRY;
  }

 private:
  bool stuck_;
};

TEST(RunningConfig, ARowThatAnswers46IsPassedOver) {
  in_process([] {
    Configuration c;
    for (bool stuck : {false, true}) {
      // Static, because a lambda turned into a function pointer cannot capture the loop variable.
      // It must be set before the walk asks for its iterator.
      static bool stuck_now;
      stuck_now = stuck;
      smdb_table::defaultMakeIterator = [](cairn_env* env, smdb_table& table) -> smdb_iterator* {
        return new skipping_rows(table, env, stuck_now);
      };
      externalize walk(nullptr, "vSwitch");
      std::string description, lines;
      bool keys;
      ASSERT_TRUE(walk.findTableByCmd(description, c.args, keys, "vSwitch"));
      while (walk.nextcmd(c.args)) walk.givecmd(lines, c.args);
      // The normal run loses just the row that asked to be passed over. In the stuck run, reaching
      // this line at all shows that the walk gives up on a row that does not advance.
      EXPECT_EQ(lines, stuck ? "" : "vSwitch c 1 \nvSwitch c \nvSwitch d 1 \nvSwitch d \n")
          << (stuck ? "a row that never moves on ends the table" : "");
    }
  });
}

// An iterator of a stored table without keys that asks the broker at each
// step: the broker answers every request with the table's one row, as it
// has nothing to step past. It has no row after `kAnswers` answers, which
// ends a walk that would otherwise not end.
class keyless_rows : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  static constexpr int kAnswers = 20;
  // The walk creates the iterator itself and the test has no handle on it, so the count is static.
  // It has to be reset before each walk that is to be measured.
  static inline int answers = 0;

 protected:
  cairn_err get_imp() override { return answer(); }
  cairn_err next_imp() override { return answer(); }
  cairn_err nextseq_imp() override { return answer(); }

 private:
  cairn_err answer() {
    // The count goes up before the comparison, so 20 requests are answered and the 21st gets no
    // entry.
    if (++answers > kAnswers) return CAIRN_NO_ENTRY;
    row().fromString(0, "30");
    row().fromString(1, "box");
    return CAIRN_SUCCESS;
  }
};

TEST(RunningConfig, AStoredTableWithoutKeysGivesItsRowOnce) {
  in_process([] {
    Configuration c;
    smdb_table::defaultMakeIterator = [](cairn_env* env, smdb_table& table) -> smdb_iterator* {
      return new keyless_rows(table, env);
    };
    keyless_rows::answers = 0;
    externalize walk(nullptr, "session defaults");
    std::string description, lines;
    bool keys;
    ASSERT_TRUE(walk.findTableByCmd(description, c.args, keys, "session defaults"));
    EXPECT_FALSE(keys);
    while (walk.nextcmd(c.args)) walk.givecmd(lines, c.args);
    EXPECT_EQ(lines, "session defaults 30 box \n");
    // Staying below the limit shows that the walk stopped by itself. Had it run until the iterator
    // refused, the count would have passed 20.
    EXPECT_LT(keyless_rows::answers, keyless_rows::kAnswers) << "the walk ends after the row";
  });
}

TEST(RunningConfig, KeyPairsExportedUnderThePasswordOnly) {
  in_process([] {
    Configuration c;
    memory_store& pairs = c.broker.store(smdb_table__tessera_keypairs);
    for (const char* pair :
         {"k1 certifiedPair", "k2 publicKey", "k3 privateKey", "k4 empty", "k5 malformed", "k6 certificate"}) {
      const std::string text = pair;
      // "k1 certifiedPair" is cut into the id "k1" and the state from position 3 on; the field
      // between them stays empty.
      pairs.put({text.substr(0, 2), "", text.substr(3)});
    }
    // The lambda holds the Configuration by reference, so later changes to args, contexts and
    // profile apply to the next call. Each call starts a new walk, since a used one does not go
    // back.
    auto exported = [&c] {
      externalize walk(nullptr, "vSwitch tessera");
      std::string description, lines;
      bool keys;
      if (!walk.nexttable(description, c.args, keys)) return std::string("(none)");
      while (walk.nextcmd(c.args)) walk.givecmd(lines, c.args);
      return lines;
    };

    c.args.exportPassword = "pw";
    // A certified pair gives two blocks, the private key first and then the certificate. A public
    // key is exported as a certificate, and the empty and malformed pairs give nothing.
    EXPECT_EQ(exported(),
              "tessera import paste k1 privateKey internalTessera\n\nBLOCK k1 privateKey SEALED\n(ctrl-z)\n\n"
              "tessera import paste k1 certificate internalTessera\n\nBLOCK k1 certificate SEALED\n(ctrl-z)\n\n"
              "tessera import paste k2 certificate internalTessera\n\nBLOCK k2 certificate SEALED\n(ctrl-z)\n\n"
              "tessera import paste k3 privateKey internalTessera\n\nBLOCK k3 privateKey SEALED\n(ctrl-z)\n\n"
              "tessera import paste k6 certificate internalTessera\n\nBLOCK k6 certificate SEALED\n(ctrl-z)\n\n");
    EXPECT_FALSE(c.args.privateDataLeftOut);

    c.args.exportPassword = nullptr;
    // The first run recorded its passwords here; clearing them lets the later check speak for the
    // run without one.
    c.broker.passwordsExported.clear();
    // k1 is dropped together with its certificate and k3 has nothing else to offer. Leaving them
    // out sets privateDataLeftOut, which was still false after the first run.
    EXPECT_EQ(exported(),
              "tessera import paste k2 certificate internalTessera\n\nBLOCK k2 certificate\n(ctrl-z)\n\n"
              "tessera import paste k6 certificate internalTessera\n\nBLOCK k6 certificate\n(ctrl-z)\n\n")
        << "pairs with a private key are skipped whole";
    EXPECT_TRUE(c.args.privateDataLeftOut);
    EXPECT_TRUE(c.broker.passwordsExported.empty());

    c.args.nameValuePairs = c.args.fullCommandPath = true;
    c.args.lineWidth = 200;
    std::unique_ptr<smdb_row> sw(smdb_row::newInstance(smdb_table__rcVSwitch));
    sw->fromString(0, "sw1");
    // With fullCommandPath the line has to name its vSwitch, and that key comes from this context.
    // The first pair written is k2, since the export password is still null.
    c.contexts.push("vSwitch", *sw);
    const std::string named = exported();
    EXPECT_EQ(named.substr(0, named.find('\n')),
              "vSwitch sw1 tessera import paste keyId k2 pairHalf certificate format internalTessera");

    // args points at this same environment, so the new profile applies without touching args. No
    // table is then offered for the filter, which the lambda reports as "(none)".
    c.env->set_profile("ops", "console", "local", "localhost", "vSwitchOperator");
    EXPECT_EQ(exported(), "(none)") << "only administrators export keys";
  });
}

}  // namespace
}  // namespace cairn
