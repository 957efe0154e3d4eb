// The running-configuration writer: the text a session's runningConfig
// prints (header, context levels, "exit;" lines, the full command path,
// started inside a context, Ctrl-C), and the files it writes to.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ami_rc_tables.h"
#include "amitables_tables.h"
#include "ami_testing.h"
#include "broker_fixture.h"
#include "cairn/ami/ami.h"
#include "cairn/ami/amidir.h"
#include "cairn/ami/running_config.h"
#include "cairn/external/rc_secret.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/qrelem.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "memory_store.h"
#include "runtime_fixture.h"
#include "served_owner.h"
#include "ose/files.h"

namespace cairn::test {
namespace {

// Runs the running-configuration writer over a small set of rows and compares the text it prints
// or the file it leaves. make_commands binds the command tree and the records to the writer, the
// configuration object holds the rows in memory stores, and run_config types lines into a session
// and returns its text with line ends and the date made uniform. The stores must outlive the
// command that reads them, so each test makes them in the same scope. One class repeats the root
// text with rows held by the broker, and the RcFiles tests call the iterator and the file
// functions directly.
const externalize_command* command_at(const char* path) { return amidir::findCommandByFullPath(path); }

// Each record ties a table to the full path of the command that writes its rows. They are
// file-scope objects because the writer's list is given their addresses.
externalize_arg rec_user{&smdb_table__rcUser, "user", nullptr, nullptr, 0, 0, nullptr};
externalize_arg rec_vswitch{&smdb_table__rcSwitch, "vSwitch", nullptr, nullptr, 0, 0, nullptr};
externalize_arg rec_vrouter{&smdb_table__rcRouter, "vSwitch vRouter", nullptr, nullptr, 0, 0, nullptr};
externalize_arg rec_vlan{&smdb_table__rcVlan, "vSwitch vRouter vlan", nullptr, nullptr, 0, 0, nullptr};
externalize_arg rec_setting{&smdb_table__rcSetting, "setting", nullptr, nullptr, 0, 0, nullptr};

// The commands of the tests' configuration, made once for the process:
// the writer's list stays bound to them.
void make_commands() {
  // The static initializer runs the block once however many tests call this, so no record is added
  // twice. The tree is never deleted, as the commands in it stay in use.
  static test_tree* const tree = [] {
    auto* made = new test_tree;
    // These two become context commands: a row of theirs opens a level with a line of its own, and
    // "exit;" closes it. The other commands only write lines.
    for (const char* path : {"vSwitch", "vSwitch vRouter"}) made->add(path).contextCmd = true;
    made->add("vSwitch vRouter vlan");
    made->add("user");
    made->add("setting");
    externalize::findCommandByFullPath = command_at;
    // The expected texts follow this order, with users ahead of vSwitches although the tree above
    // names them the other way round.
    for (externalize_arg* record : {&rec_user, &rec_vswitch, &rec_vrouter, &rec_vlan, &rec_setting})
      externalize::addToList(record);
    return made;
  }();
  (void)tree;
}

// The configuration: users, two vSwitches, a vRouter and its VLANs.
std::vector<std::pair<smdb_table*, std::vector<std::string>>> configuration_rows() {
  // Values stand in field order. The password contains a space, so the sealing test also shows
  // that such a value comes back whole. Parents stand before their children, which matters when
  // the rows are created one by one through the broker.
  return {{&smdb_table__rcUser, {"admin", "s3cret pw", "3"}},
          {&smdb_table__rcSwitch, {"sw1", "1"}},
          {&smdb_table__rcSwitch, {"sw2", "2"}},
          {&smdb_table__rcRouter, {"sw1", "r1"}},
          {&smdb_table__rcVlan, {"sw1", "r1", "v10", "10"}},
          {&smdb_table__rcVlan, {"sw1", "r1", "v20", "20"}},
          {&smdb_table__rcSetting, {"unset"}}};  // writes no line: no header, no blank line
}

// The configuration's rows, kept in memory while it lives.
struct configuration {
  // Declared ahead of the stores and therefore initialized first, so it keeps the factory that was
  // in place before any store existed. Moving it below them could save the wrong one.
  smdb_iterator* (*const factory)(cairn_env*, smdb_table&) = smdb_table::defaultMakeIterator;
  memory_store users{smdb_table__rcUser}, switches{smdb_table__rcSwitch}, routers{smdb_table__rcRouter},
      vlans{smdb_table__rcVlan}, settings{smdb_table__rcSetting};

  configuration() {
    make_commands();
    // The stores are members and exist before the constructor's body runs, so each table's store
    // can be looked up here.
    for (const auto& [table, fields] : configuration_rows()) memory_store::of(*table)->put(fields);
  }
  // Puts the earlier factory back so that later tests do not make iterators over stores that are
  // gone.
  ~configuration() { smdb_table::defaultMakeIterator = factory; }
};

// What the terminal showed, with "\r\n" as "\n" and the date line's time
// as "<date>".
std::string text_of(const std::string& shown) {
  // Line ends are replaced first, so the expected texts can be written with plain newlines. The
  // pattern below then takes the date only in its fixed form: weekday, month, day padded with a
  // space, time, four-digit year.
  std::string text = std::regex_replace(shown, std::regex("\r\n"), "\n");
  return std::regex_replace(
      text, std::regex("(#  Date       : )[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d [0-9:]{8} \\d{4}"), "$1<date>");
}

const std::string kHashes = std::string(80, '#') + "\n";
// The short form of the header: the system name and the serial number appear only in the test that
// provides them.
const std::string kHeader = kHashes + "#  Date       : <date>\n" + kHashes;

struct line_case {
  const char* name;
  std::vector<std::string> lines;  // typed after the configuration is made
  std::string text;                // the last line's text, from its header on
};

// Runs the lines in a non-interactive session (no question is asked) over
// the configuration; what the terminal showed.
std::string run_config(const std::vector<std::string>& lines, const std::function<void(ami&)>& prepare = nullptr,
                       std::vector<int>* states = nullptr) {
  // A page length of 0 keeps page prompts out of the text. The configuration is made inside the
  // session's body, so it is there for each line and gone when the body ends.
  return text_of(in_session(
      [&](ami& s) {
        configuration c;
        s.accessMode = 7;
        s.env.interactive = false;
        // Called once the rows exist and before the first line, so a test can set up the session,
        // or do all its work here with no lines at all.
        if (prepare) prepare(s);
        for (const std::string& line : lines) {
          int state = 0;
          s.process(line.c_str(), rline::lineDone, 0, &state);
          if (states) states->push_back(state);
        }
      },
      {.pageLength = 0}));
}

// The configuration's text at the root without table headers.
const std::string kRootText =
    "commandModeEntry on\n\nconfig\n"
    "user admin level 3 \n"
    "\n"
    "vSwitch sw1 1 \n"
    "vSwitch sw1 \n"
    "    vRouter r1 \n"
    "        vlan v10 10 \n"
    "        vlan v20 20 \n"
    "    exit;\n"
    "\n"
    "exit;\n"
    "\n"
    "vSwitch sw2 2 \n"
    "vSwitch sw2 \n"
    "exit;\n"
    "\n";

TEST(RcWriter, TheTextOfEachContextLevel) {
  // The same rows in three forms. With the full path, each line repeats its parents, so the lines
  // that enter and leave a level disappear, but the blank line that ends a level stays: two after
  // v20, for the vRouter and for the vSwitch, and one after sw2.
  const line_case cases[] = {
      {"at the root, indented and closed by exit lines", {"show runningConfig showHeaders false"}, kHeader + kRootText},
      {"with the full command path no exit lines",
       {"show runningConfig showHeaders false fullCommandPath true"},
       kHeader + "end\ncommandModeEntry off\n\nconfig\n"
                 "user admin level 3 \n"
                 "\n"
                 "vSwitch sw1 1 \n"
                 "vSwitch sw1 vRouter r1 \n"
                 "vSwitch sw1 vRouter r1 vlan v10 10 \n"
                 "vSwitch sw1 vRouter r1 vlan v20 20 \n"
                 "\n"
                 "\n"
                 "vSwitch sw2 2 \n"
                 "\n"},
      {"headers before the first row of each table",
       {"show runningConfig"},
       kHeader + "commandModeEntry on\n\nconfig\n"
                 "#\n# Users\n#\n"
                 "user admin level 3 \n"
                 "\n"
                 "#\n# vSwitches\n#\n"
                 "vSwitch sw1 1 \n"
                 "vSwitch sw1 \n"
                 "    #\n    # vRouters\n    #\n"
                 "    vRouter r1 \n"
                 "        #\n        # VLANs\n        #\n"
                 "        vlan v10 10 \n"
                 "        vlan v20 20 \n"
                 "    exit;\n"
                 "\n"
                 "exit;\n"
                 "\n"
                 "vSwitch sw2 2 \n"
                 "vSwitch sw2 \n"
                 "exit;\n"
                 "\n"},
  };
  for (const line_case& c : cases) {
    const std::string shown = run_config(c.lines);
    const size_t at = shown.find(kHashes);
    // Has to stop the test here: substr with npos as its start would throw.
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << shown;
    EXPECT_EQ(shown.substr(at), c.text) << c.name;
  }
}

TEST(RcWriter, TheHeaderNamesTheSystemAndItsSerialNumber) {
  // Supplies the header's "Serial No" line. It is a static hook shared by the whole process, so it
  // is reset below; otherwise the other tests would see a header they do not expect.
  runningconfig_iterator::serialNumber = [] { return std::string("SN-0042"); };
  const std::string shown = text_of(in_session(
      [](ami& s) {
        configuration c;
        memory_store system(smdb_table__system_persistent);
        // The second value is the one the header shows as the system name.
        system.put({"ops", "edge-1"});
        s.env.interactive = false;
        int state = 0;
        s.process("show runningConfig", rline::lineDone, 0, &state);
      },
      {.pageLength = 0}));
  runningconfig_iterator::serialNumber = nullptr;
  EXPECT_NE(shown.find(kHashes + "#  System Name: edge-1\n#  Date       : <date>\n#  Serial No  : SN-0042\n" + kHashes),
            std::string::npos)
      << shown;
}

TEST(RcWriter, InsideAVSwitchOnlyWhatLiesBelowIt) {
  const std::string shown = run_config({"show runningConfig showHeaders false"}, [](ami& s) {
    // Puts the session inside sw1, as if the operator had entered it. The context stack and
    // `curDir` are set together so that they describe the same place.
    s.contexts.push_back(
        refp<context>(new genericContext(row_of(smdb_table__rcSwitch, {"sw1", "1"}), nullptr, "vSwitch",
                                         amidir::findCommandByFullPath("vSwitch"), 2, false)));
    s.curDir = "vSwitch";
  });
  const size_t at = shown.find("config\n");
  ASSERT_NE(at, std::string::npos) << shown;
  // Users and sw2 are absent. The vRouter level is closed by "exit;", but the vSwitch level the
  // session already stands in is not.
  EXPECT_EQ(shown.substr(at),
            "config\n"
            "vSwitch sw1 1 \n"
            "vSwitch sw1 \n"
            "    vRouter r1 \n"
            "        vlan v10 10 \n"
            "        vlan v20 20 \n"
            "    exit;\n"
            "\n");
}

TEST(RcWriter, CtrlCEndsTheTextAtTheNextRowQuietly) {
  std::vector<int> states;
  const std::string shown = text_of(in_session(
      [&](ami& s) {
        configuration c;
        s.accessMode = 7;
        s.env.interactive = false;
        // Ctrl-C while the first vSwitch is read.
        c.switches.answer = [&s](const std::string& hook, int) {
          if (hook == "next_imp") s.interruptState = true;
          return cairn_err(0);
        };
        int state = 0;
        s.process("show runningConfig showHeaders false", rline::lineDone, 0, &state);
        states.push_back(state);
      },
      {.pageLength = 0}));
  // An interrupt counts as a normal end of the command, not as an error.
  EXPECT_EQ(states, std::vector<int>{amicmd::done});
  const size_t at = shown.find("config\n");
  ASSERT_NE(at, std::string::npos) << shown;
  // The level opened for sw1 is still closed with "exit;", so the text stays balanced, but its
  // vRouters and sw2 are missing.
  EXPECT_EQ(shown.substr(at), "config\nuser admin level 3 \n\nvSwitch sw1 1 \nvSwitch sw1 \nexit;\n\n")
      << "the row being read is written, then nothing more";
}

// The pager's 'q' stops the output: the walk stops reading rows too.
TEST(RcWriter, AVSwitchProfileWritesNoVSwitchCommand) {
  const std::string shown = text_of(in_session(
      [](ami& s) {
        configuration c;
        s.env.interactive = false;
        int state = 0;
        s.process("show runningConfig showHeaders false", rline::lineDone, 0, &state);
      },
      {.profile = "vSwitchAdmin", .pageLength = 0}));
  EXPECT_EQ(shown.find("vSwitch sw1 1"), std::string::npos) << shown;
  // With no vSwitch line to enter a level, the vRouter line has to stand alone: the whole command
  // path first, then both keys, sw1 and r1.
  EXPECT_NE(shown.find("vSwitch vRouter sw1 r1 \n"), std::string::npos) << shown;
}

TEST(RcWriter, TheRedundantConfigurationHoldsWhatItsProfileMaySee) {
  const std::string shown = text_of(in_session(
      [](ami& s) {
        configuration c;
        memory_store rights(smdb_table__profile);
        // One right per table for the profile "redundancy". The tables for vRouters, VLANs and
        // settings have no row here, and that keeps them out just as "none" does for the users.
        rights.put({"redundancy", "rcUser", "none"});
        rights.put({"redundancy", "rcSwitch", "all"});
        s.env.interactive = false;
        int state = 0;
        s.process("show redundantConfig showHeaders false", rline::lineDone, 0, &state);
        EXPECT_EQ(state, amicmd::done);
      },
      {.pageLength = 0}));
  const size_t at = shown.find("config\n");
  ASSERT_NE(at, std::string::npos) << shown;
  // Both vSwitches open and close a level with nothing in it, since the tables below them may not
  // be seen.
  EXPECT_EQ(shown.substr(at), "config\nvSwitch sw1 1 \nvSwitch sw1 \nexit;\n\nvSwitch sw2 2 \nvSwitch sw2 \nexit;\n\n")
      << "no users, no table without a right of the profile";
}

TEST(RcWriter, ATerminalThatStopsReadingEndsTheWalk) {
  int state = 0, reads = 0;
  in_session(
      [&](ami& s) {
        configuration c;
        // Enough rows that a walk which ignored the stopped output would go far past 50 reads.
        for (int n = 0; n < 10000; ++n) c.users.put({"u" + std::to_string(100000 + n)});
        c.users.answer = [&](const std::string&, int call) {
          // Keeps the number of the latest call, so after the command it tells how far the walk
          // got.
          reads = call;
          if (call == 50) s.out.enabled = false;  // what the pager's 'q' does
          return cairn_err(0);
        };
        s.env.interactive = false;
        s.process("show runningConfig showHeaders false", rline::lineDone, 0, &state);
      },
      {.pageLength = 0});
  EXPECT_EQ(state, amicmd::done);
  EXPECT_EQ(reads, 50) << "no row read after the terminal stopped";
}

TEST(RcWriter, APasswordIsSealedOrLeftOut) {
  // Without a password the field is left out of the line altogether, and the rest of the line is
  // written as usual.
  const std::string plain = run_config({"show runningConfig showHeaders false"});
  EXPECT_EQ(plain.find("s3cret"), std::string::npos);
  EXPECT_NE(plain.find("user admin level 3 \n"), std::string::npos) << plain;

  const std::string sealed = run_config({"show runningConfig showHeaders false password exportpw"});
  EXPECT_EQ(sealed.find("s3cret"), std::string::npos) << sealed;
  // The match keeps iterators into `sealed`, which is why that string is a named variable that
  // lives to the end of the test. The pattern expects the sealed line broken over three rows by
  // backslashes, with the sealed text on the second.
  const std::smatch found = [&] {
    std::smatch m;
    std::regex_search(sealed, m, std::regex("user admin \\\\\n  (\\S+) \\\\\n  3 \n"));
    return m;
  }();
  ASSERT_FALSE(found.empty()) << sealed;
  std::string opened;
  const std::string sealedPassword = found[1];
  // Opening with the same password must give back the original, which shows that the field was
  // sealed and not merely hidden.
  loadmod::test::in_module([&] { EXPECT_TRUE(rc_secret_opener("exportpw").open(sealedPassword, opened)); });
  EXPECT_EQ(opened, "s3cret pw");

  // Three characters here and 256 below lie just outside the limits of 4 and 255.
  EXPECT_NE(run_config({"show runningConfig password abc"}).find("Password must be between 4 and 255 characters long"),
            std::string::npos);
  EXPECT_NE(run_config({"show runningConfig password " + std::string(256, 'p')})
                .find("Password must be between 4 and 255 characters long"),
            std::string::npos);
}

TEST(RcWriter, TheSessionIsAHandleOfItsOwnProcess) {
  // The error text of a create that names the session by `handle`, made
  // by the session's process or by another one.
  auto create_with = [](ami& s, uint32_t handle, bool elsewhere) {
    std::string error;
    auto create = [&] {
      refp<runningconfig_iterator> it(new runningconfig_iterator(smdb_table__runningconfig, &s.env));
      // The session is named by its handle, written as a decimal number into the row, and not by a
      // pointer.
      it->row().fromString(runningconfig_iterator::amiptr_fx, std::to_string(handle));
      it->row().fromString(runningconfig_iterator::password_fx, "exportpw");
      // An empty text stands for success, which is why `own` starts as "not run" further down.
      error = it->create() ? "" : it->getErrorText(false);
    };
    if (!elsewhere) {
      create();
      return error;
    }
    bool done = false;
    // The new process works on this call's locals by reference, so the loop below waits for it to
    // finish before they go away.
    ose::test::spawn("elsewhere", 16, [&] {
      create();
      done = true;
    });
    for (int waits = 0; !done && waits < 500; ++waits) ose::delay(10);
    return error;
  };
  std::string unknown, otherProcess, own = "not run";
  // No lines are typed; the three creates run from the prepare step, while the rows are in place
  // for the one that succeeds.
  run_config({}, [&](ami& s) {
    unknown = create_with(s, s.handle() + 1000, false);
    otherProcess = create_with(s, s.handle(), true);
    own = create_with(s, s.handle(), false);
  });
  // With no session accepted and no file named, the text has nowhere to go, so the refusal asks
  // for a filename.
  const std::string noSession = "Must specify a filename to save running config.";
  EXPECT_EQ(unknown, noSession) << "an unknown handle is no session";
  EXPECT_EQ(otherProcess, noSession) << "nor is the handle of another process's session";
  EXPECT_EQ(own, "") << "the session's own process writes to it";
}

// The same configuration stored by the real broker: every row the writer
// reads is a request to "CAIRNBroker".
class RcThroughTheBroker : public BrokerTest {
 protected:
  using rows = std::vector<std::pair<smdb_table*, std::vector<std::string>>>;

  // Creates the rows through the broker, then runs the line in a session;
  // the text from the header on.
  std::string run_line(const rows& stored, const std::string& line) {
    std::string shown;
    run([&] {
      // Covers the process this runs in; the session is another process and sets its own route
      // below.
      broker_route route(startBroker());
      shown = text_of(session_on_terminal(
          [&](ami& s) {
            broker_route::route(ose::current_process());
            // Called directly because no configuration object is made here: the rows are to come
            // from the broker and not from memory stores.
            make_commands();
            s.accessMode = 7;
            s.env.interactive = false;
            s.env.subRealm = kDefaultSubRealm;  // the broker's vSwitch and vRouter
            for (const auto& [table, fields] : stored) {
              // Made through the session's environment, so that the sub-realm set above applies to
              // the rows as they are created.
              refp<smdb_iterator> it(table->makeIterator(&s.env));
              for (size_t fx = 0; fx < fields.size(); ++fx) it->row().fromString(unsigned(fx), fields[fx]);
              EXPECT_TRUE(it->create()) << table->getName() << " " << it->getErrorText(false);
            }
            int state = 0;
            s.process(line.c_str(), rline::lineDone, 0, &state);
            EXPECT_EQ(state, amicmd::done) << line;
          },
          {.pageLength = 0}));
    });
    const size_t at = shown.find(kHashes);
    // Without a header the whole text is returned, so a failed comparison shows what the terminal
    // did say.
    return at == std::string::npos ? shown : shown.substr(at);
  }
};

TEST_F(RcThroughTheBroker, TheTextOfRowsTheBrokerStores) {
  // The expected text is the one the memory stores give, so the writer's output must not depend on
  // where the rows live.
  EXPECT_EQ(run_line(configuration_rows(), "show runningConfig showHeaders false"), kHeader + kRootText);
}

// --- Files

struct file_case {
  const char* name;
  std::string saveToFile;
  std::function<void()> prepare;
  cairn_err result;
  std::string error;  // the error text, or the file's first line when written
};

TEST(RcFiles, WhereTheTextGoes) {
  const std::string longName(300, 'n');
  // Each case ends in a written file or in a refusal with its own text. The database is protected
  // by name: cdb.tmp does not exist when the case runs and is still refused.
  const file_case cases[] = {
      {"a relative name in the home directory", "rc.txt", nullptr, CAIRN_SUCCESS, "/ftl0/usr/home/rc.txt"},
      {"an absolute name unchanged", "/ftl0/other.txt", nullptr, CAIRN_SUCCESS, "/ftl0/other.txt"},
      {"a directory", "/ftl0/usr", nullptr, CAIRN_INVALID_FIELD, "'/ftl0/usr' is not a regular file."},
      {"a device", "/null", nullptr, CAIRN_INVALID_FIELD, "'/null' is not a regular file."},
      {"the configuration database", "/ftl0/config/cdb.dat", [] { write_file("/ftl0/config/cdb.dat", "rows"); },
       CAIRN_INVALID_FIELD, "'/ftl0/config/cdb.dat' is not writeable."},
      {"a new name of the configuration database", "/ftl0/config/cdb.tmp", nullptr, CAIRN_INVALID_FIELD,
       "'/ftl0/config/cdb.tmp' is not writeable."},
      {"a directory that does not exist", "/ftl0/none/rc.txt", nullptr, CAIRN_INVALID_FIELD,
       "Could not open '/ftl0/none/rc.txt' for writing."},
      {"a name of 300 characters", "/ftl0/" + longName, nullptr, CAIRN_INVALID_FIELD,
       "Could not open '/ftl0/" + longName + "' for writing."},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    loadmod::test::in_module([&] {
      // These directories must exist, or the relative name and the database cases would fail for
      // want of a directory and not for the reason under test.
      ose::mkdir("/ftl0/usr");
      ose::mkdir("/ftl0/usr/home");
      ose::mkdir("/ftl0/config");
      if (c.prepare) c.prepare();
      configuration config;
      refp<cairn_env> env(new cairn_env(false, CAIRN_APP_CLI));
      env->set_profile("admin", "console", "local", "localhost", "systemAdmin");
      // No session is named in the row, so the file is the only place the text can go.
      refp<runningconfig_iterator> it(new runningconfig_iterator(smdb_table__runningconfig, env.get()));
      it->row().fromString(runningconfig_iterator::saveToFile_fx, c.saveToFile);
      it->row().fromString(runningconfig_iterator::password_fx, "exportpw");
      it->row().fromString(runningconfig_iterator::showHeaders_fx, "false");
      it->row().fromString(runningconfig_iterator::fullCommandPath_fx, "true");
      // The return value and the result code must agree: true goes with CAIRN_SUCCESS alone.
      EXPECT_EQ(it->create(), c.result == CAIRN_SUCCESS);
      EXPECT_EQ(it->result(), c.result);
      if (c.result != CAIRN_SUCCESS) {
        EXPECT_EQ(it->getErrorText(false), c.error);
        if (c.prepare) {
          // Cases with a prepare step have a file in place beforehand; a refusal must come before
          // that file is opened for writing and emptied.
          EXPECT_NE(read_file(c.saveToFile.c_str()), "") << "the file is kept";
        }
        return;
      }
      // In the successful cases `error` holds the path the row must name afterwards: "rc.txt" has
      // become "/ftl0/usr/home/rc.txt".
      EXPECT_EQ(it->row().toString(runningconfig_iterator::saveToFile_fx), c.error);
      const std::string text = read_file(c.error.c_str());
      EXPECT_EQ(text.substr(0, 80), std::string(80, '#'));
      EXPECT_NE(text.find("\nvSwitch sw1 vRouter r1 vlan v20 20 \n"), std::string::npos) << text;
      const std::string end = "\ncommandModeEntry on\n";
      // With the full path the text turns commandModeEntry off at its start; the file's last line
      // turns it on again.
      EXPECT_EQ(text.substr(text.size() - end.size()), end);
    });
  }
}

// A line the output does not take whole ends the walk with 41: nothing
// after it is read.
TEST(RcFiles, AShortWriteEndsTheWalk) {
  loadmod::test::in_module([] {
    write_file("/ftl0/readonly.txt", "");
    configuration config;
    refp<cairn_env> env(new cairn_env(false, CAIRN_APP_CLI));
    env->set_profile("admin", "console", "local", "localhost", "systemAdmin");
    rc_output_args args;
    args.env = env.get();
    // Points into `args` itself, so this object must not be copied or moved once it is set.
    args.contexts = &args.contextStack;
    // Opened for reading only, which makes the first write to it fail.
    args.output = ose::open("/ftl0/readonly.txt", ose::EFS_O_RDONLY);
    ASSERT_GE(args.output, 0);
    EXPECT_EQ(output_context(args, nullptr), CAIRN_RESOURCE_LIMIT);
    // One user row is read, its line cannot be written, and the walk stops before asking for a
    // second.
    EXPECT_EQ(config.users.calls["next_imp"], 1);
    EXPECT_EQ(config.switches.calls["next_imp"], 0) << "no table after the line that failed";
    ose::close(args.output);

    // Long enough to need more than one piece, so the count returned tells whether the writing
    // stopped at the first or went through them all.
    const std::string text(600, 'x');
    args.output = ose::open("/ftl0/readonly.txt", ose::EFS_O_RDONLY);
    EXPECT_EQ(write_chunks(args, text.data(), unsigned(text.size())), 0u) << "the first piece fails: none is written";
    ose::close(args.output);
    args.output = ose::open("/ftl0/long.txt", ose::EFS_O_CREAT | ose::EFS_O_WRONLY);
    EXPECT_EQ(write_chunks(args, text.data(), unsigned(text.size())), 600u) << "in pieces";
    ose::close(args.output);
    EXPECT_EQ(read_file("/ftl0/long.txt"), text);
  });
}

TEST(RcFiles, AnExistingFileIsReplacedOnlyWhenConfirmed) {
  loadmod::test::in_module([] {
    write_file("/ftl0/old.txt", "old text");
    configuration config;
    // Made with true, unlike the environments above, because this test needs a question to be
    // asked.
    refp<cairn_env> env(new cairn_env(true, CAIRN_APP_CLI));
    env->set_profile("admin", "console", "local", "localhost", "systemAdmin");
    refp<runningconfig_iterator> it(new runningconfig_iterator(smdb_table__runningconfig, env.get()));
    ose::FILE* file = nullptr;
    it->row().fromString(runningconfig_iterator::saveToFile_fx, "/ftl0/old.txt");
    ami session;  // a batch session: the question is the environment's
    // The first call only leaves the question in the environment: no file is handed out and the
    // old text is untouched.
    EXPECT_EQ(openFileForWrite(*it, &session, file), CAIRN_CONFIRM_NEEDED);
    EXPECT_EQ(file, nullptr);
    refp<qrelem> question;
    ASSERT_TRUE(env->findq(qrelem("'/ftl0/old.txt' already exists, overwrite?", 0, 0, 0, 0, 0), question));
    EXPECT_EQ(read_file("/ftl0/old.txt"), "old text");
    // The reference found is the environment's own question, so the answer written here is what
    // the second call meets.
    question->answer = "y";
    EXPECT_EQ(openFileForWrite(*it, &session, file), CAIRN_SUCCESS);
    ASSERT_NE(file, nullptr);
    ose::fclose(file);
    // Opening for writing has already emptied the file, and nothing has been written to it since.
    EXPECT_EQ(read_file("/ftl0/old.txt"), "");
  });
}

TEST(RcFiles, ARelativeNameIsNotedOnTheTerminal) {
  // Both commands get a relative name, so each must tell the operator the full path it was turned
  // into; the two notes differ in the file and in the kind of configuration.
  const std::string shown = run_config({"show runningConfig saveToFile rc.txt password exportpw",
                                        "show redundantConfig saveToFile red.txt password exportpw"},
                                       [](ami&) {
                                         // The home directory has to be there before the first
                                         // line runs, or the file could not be opened.
                                         ose::mkdir("/ftl0/usr");
                                         ose::mkdir("/ftl0/usr/home");
                                       });
  EXPECT_NE(shown.find("\nNote: Opening file \"/ftl0/usr/home/rc.txt\" to write running-config.\n\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("\nNote: Opening file \"/ftl0/usr/home/red.txt\" to write redundant-config.\n\n"),
            std::string::npos)
      << shown;
}

}  // namespace
}  // namespace cairn::test
