// The table commands in a session beside the real broker: every row the
// commands read or write travels as a request to "CAIRNBroker", which passes
// it to the owner that serves the table through the agent.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ami_replay_tables.h"
#include "broker_test_tables.h"
#include "cli_settings_tables.h"
#include "ami_served_schema.h"
#include "ami_testing.h"
#include "broker_fixture.h"
#include "cairn/ami/ami.h"
#include "cairn/ami/amicmd.h"
#include "cairn/ami/amidir.h"
#include "cairn/external/externalize.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "served_owner.h"

namespace cairn::test {

// A row as the failures show it.
void PrintTo(const ServedOwner::Row& row, std::ostream* out) { *out << "{" << row.size << ", \"" << row.note << "\"}"; }

namespace {

class BrokerSession : public BrokerTest {
 protected:
  struct Line {
    const char* text;
    int state;
    const char* shows;  // what the terminal shows next ("": nothing asked)
  };
  using Rows = std::map<std::string, ServedOwner::Row>;

  std::vector<std::string> probed;  // the hosts the probe's owner was asked for, in order
  std::vector<std::string> traced;  // and the trace's

  // Runs the lines in one session whose tables reach the broker, with the
  // owner serving `rows` and `answers` typed to the lines' questions; the
  // rows the owner serves afterwards.
  Rows run_lines(const Rows& rows, const std::vector<Line>& lines, const std::vector<std::string>& answers = {}) {
    Rows left;
    run([&] {
      broker_route route(startBroker());
      OwnerOf<ServedOwner> owner("servedOwner");
      OwnerOf<ProbeOwner> prober("probeOwner");
      OwnerOf<TraceOwner> tracer("traceOwner");
      owner.process.act([&] { owner.table->rows = rows; });
      std::vector<int> states(lines.size());
      const std::string shown = session_on_terminal(
          [&](ami& s) {
            broker_route::route(ose::current_process());
            s.accessMode = 7;                   // every mode
            s.env.subRealm = kDefaultSubRealm;  // the broker's vSwitch and vRouter, where the owner registered
            for (size_t n = 0; n < lines.size(); ++n) s.process(lines[n].text, rline::lineDone, 0, &states[n]);
          },
          {}, answers);
      size_t at = 0;
      for (size_t n = 0; n < lines.size(); ++n) {
        EXPECT_EQ(states[n], lines[n].state) << lines[n].text;
        at = shown.find(lines[n].shows, at);
        EXPECT_NE(at, std::string::npos) << lines[n].text << " shows \"" << lines[n].shows << "\" in\n" << shown;
        if (at == std::string::npos) break;
      }
      owner.process.act([&] { left = owner.table->rows; });
      prober.process.act([&] { probed = prober.table->probed; });
      tracer.process.act([&] { traced = tracer.table->traced; });
    });
    return left;
  }
};

TEST_F(BrokerSession, TableCommandsReachTheOwnerThroughTheBroker) {
  const Rows left =
      run_lines({{"locked", {1, ""}}},
                {{"served rows new a size 5", amicmd::done, ""},
                 {"served rows new b size 7 note hello", amicmd::done, ""},
                 {"show served rows", amicmd::done, "a        5\r\nb        7      hello"},
                 {"served rows a size 6", amicmd::modeEntered, ""},
                 {"served rows locked size 2", amicmd::failed, "modification failed: Row locked is locked."},
                 {"no served rows locked", amicmd::failed, "deletion failed: Row locked is locked."},
                 {"no served rows b", amicmd::done, ""},
                 {"served rows * size 3", amicmd::queryModeEntered,
                  "modification failed: Row locked is locked. for entry \"locked\"\r\n1 entry was modified."},
                 {"show served rows nosuch", amicmd::noMatch, "There are no entries matching your query."},
                 {"no served rows nosuch", amicmd::failed, "deletion failed: entry doesn't exist"}});
  EXPECT_EQ(left, (Rows{{"a", {3, ""}}, {"locked", {1, ""}}}));
}

TEST_F(BrokerSession, DeletingAllRowsAsksFirst) {
  const Rows left =
      run_lines({{"a", {1, ""}}, {"b", {2, ""}}, {"locked", {3, ""}}, {"z", {4, ""}}},
                {{"no served rows *", amicmd::aborted, "Do you really want to delete all entries:"},
                 {"no served rows *", amicmd::done,
                  "deletion failed: Row locked is locked. for entry \"locked\"\r\n2 entries were deleted."}},
                {"n\r", "y\r"});
  // The refusal ends the walk: the rows after it stay, the rows before it
  // are counted.
  EXPECT_EQ(left, (Rows{{"locked", {3, ""}}, {"z", {4, ""}}}));
}

// An action's results come back from its owner with the answer and are
// printed after its success; a failure prints the owner's message alone.
TEST_F(BrokerSession, AnActionPrintsTheResultsItsOwnerAnswers) {
  run_lines({}, {{"served probe new host alpha", amicmd::done, "5\r\nalpha answers\r\n"},
                 {"served probe new host silent", amicmd::failed, "action failed: No replies from silent."}});
  EXPECT_EQ(probed, (std::vector<std::string>{"alpha", "silent"}));
}

// An action's key names what it acts on, not a row: the command goes to
// the owner as the action, with no get before it (which no owner of an
// action serves).
TEST_F(BrokerSession, AnActionWithAKeyActsOnWhatItNames) {
  run_lines({}, {{"served trace new alpha", amicmd::done, "5"}});
  EXPECT_EQ(traced, (std::vector<std::string>{"alpha"}));
}

TEST_F(BrokerSession, AnEmptyTableShowsItsText) {
  run_lines({}, {{"show served rows", amicmd::tableEmpty, "No row is served."}});
}

using kept_rows = std::vector<std::vector<std::string>>;  // name, size, note, secret
const std::string kHidden = "********";                   // a password as it is shown

// Replaces the rows of the broker's table with these.
void keep(ami& s, const kept_rows& rows) {
  for (refp<smdb_iterator> it(smdb_table__amiKept.makeIterator(&s.env)); it->next();) {
    refp<smdb_iterator> gone(smdb_table__amiKept.makeIterator(&s.env));
    gone->row().fromString(0, it->row().toString(0));
    EXPECT_TRUE(gone->remove()) << gone->getErrorText(false);
  }
  for (const auto& fields : rows) {
    refp<smdb_iterator> it(smdb_table__amiKept.makeIterator(&s.env));
    for (size_t fx = 0; fx < fields.size(); ++fx)
      if (!fields[fx].empty()) it->row().fromString(unsigned(fx), fields[fx]);
    EXPECT_TRUE(it->create()) << it->getErrorText(false);
  }
}

// The rows the broker keeps, every field as text ("" when absent).
kept_rows kept(ami& s) {
  kept_rows rows;
  for (refp<smdb_iterator> it(smdb_table__amiKept.makeIterator(&s.env)); it->next();) {
    rows.emplace_back();
    for (unsigned fx = 0; fx < 4; ++fx) rows.back().push_back(it->row().haveField(fx) ? it->row().toString(fx) : "");
  }
  return rows;
}

// Binds the writer's records to the commands of the tree once, as the
// framework's start-up does.
void bind_records() {
  static const bool bound = [] {
    externalize::findCommandByFullPath = [](const char* path) -> const externalize_command* {
      return amidir::findCommandByFullPath(path);
    };
    return externalize::initList();
  }();
  ASSERT_TRUE(bound);
}

// The running configuration written to a file and read back with import
// rebuilds the rows the broker keeps, the password sealed under the
// import's password: each line names its row with the modify command,
// which creates the row that does not exist yet.
TEST_F(BrokerSession, TheRunningConfigurationReadBackRebuildsTheRows) {
  const kept_rows stored{{"a", "5", "", "s3cret pw"},
                         {"a0", "", "", ""},  // a line of keys alone, lines follow it
                         {"b", "7", "two words", ""},
                         {"c", "", "x\"y", ""}};
  struct replay_case {
    const char* name;
    std::string options;  // of the running configuration written
    kept_rows before;     // what the broker keeps when the file is read back
    kept_rows after;
  };
  const kept_rows all{{"a", "5", "", kHidden}, stored[1], stored[2], stored[3]};
  const replay_case cases[] = {
      {"into an empty table", "", {}, all},
      {"beside rows kept and changed",
       "",
       {{"a", "1", "old", ""}, {"z", "9", "", ""}},
       {{"a", "5", "old", kHidden}, stored[1], stored[2], stored[3], {"z", "9", "", ""}}},
      // Written with every command's path, read back without entering
      // the rows' modes.
      {"every line with its full path", " fullCommandPath true", {}, all},
  };
  bind_records();
  for (const replay_case& c : cases) {
    kept_rows written, rebuilt;
    std::vector<int> states;
    std::string shown, file;
    run([&] {
      broker_route route(startBroker());
      tcl_interpreter tcl;
      shown = session_on_terminal([&](ami& s) {
        broker_route::route(ose::current_process());
        s.accessMode = 7;
        s.env.interactive = false;
        s.env.subRealm = kDefaultSubRealm;
        pass_lines_to(s, tcl);
        const auto run_line = [&](const char* line) {
          int state = 0;
          s.process(line, rline::lineDone, 0, &state);
          states.push_back(state);
        };
        keep(s, stored);
        written = kept(s);
        run_line(("show runningConfig saveToFile /ram/replay.cfg password export-pw" + c.options).c_str());
        file = read_file("/ram/replay.cfg");
        keep(s, c.before);
        run_line("import runningConfig fromFile /ram/replay.cfg password export-pw");
        rebuilt = kept(s);
        s.tclInterp = nullptr;
      });
    });
    EXPECT_EQ(states, (std::vector<int>{amicmd::done, amicmd::done})) << c.name;
    EXPECT_EQ(file.find("s3cret"), std::string::npos) << "the password is sealed\n" << file;
    ASSERT_EQ(written, all);
    EXPECT_EQ(rebuilt, c.after) << c.name << "\n" << shown << file;
  }
}

// The stored CLI defaults, a table without keys, are written once, with
// the values that differ from the defaults; at their defaults they write no
// line. Read back, the file sets them again, though their command is a
// hidden debug one, which a line typed outside debug mode does not find.
TEST_F(BrokerSession, TheStoredCliDefaultsAreWrittenOnceAndReadBack) {
  bind_records();
  struct defaults_case {
    const char* rows;
    const char* prompt;
    std::string lines;  // of the stored defaults in the file
  };
  const std::string other = "debug aclhack tables amicfgdefault 25 defaultPrompt other \n";
  const defaults_case cases[] = {
      {"30", "next", "debug aclhack tables amicfgdefault 30 defaultPrompt next \n"},
      {"24", "veyco", ""},
  };
  const auto set_defaults = [](const char* rows, const char* prompt) {
    refp<smdb_iterator> it = smdb_table__amicfgdefault.makeIterator(nullptr);
    EXPECT_TRUE(it->row().fromString(0, rows) && it->row().fromString(4, prompt) && it->modify());
  };
  for (const defaults_case& c : cases) {
    std::vector<int> states;
    // The stored defaults' lines: written, after the typed line, after the import.
    std::vector<std::string> lines;
    std::string file;
    run([&] {
      broker_route route(startBroker());
      tcl_interpreter tcl;
      session_on_terminal([&](ami& s) {
        broker_route::route(ose::current_process());
        s.accessMode = 7;
        s.env.interactive = false;
        pass_lines_to(s, tcl);
        const auto run_line = [&](const std::string& line) {
          int state = 0;
          s.process(line.c_str(), rline::lineDone, 0, &state);
          states.push_back(state);
        };
        const auto stored_lines = [&](const std::string& path) {
          run_line("show runningConfig saveToFile " + path);
          file = read_file(path.c_str());
          std::string found;
          for (size_t at = file.find("debug aclhack"); at != std::string::npos; at = file.find("debug aclhack", at + 1))
            found += file.substr(at, file.find('\n', at) + 1 - at);
          lines.push_back(found);
        };
        set_defaults(c.rows, c.prompt);
        stored_lines("/ram/defaults.cfg");
        set_defaults("25", "other");
        run_line("debug aclhack tables amicfgdefault 31 defaultPrompt typed");
        stored_lines("/ram/typed.cfg");
        run_line("import runningConfig fromFile /ram/defaults.cfg");
        stored_lines("/ram/imported.cfg");
        s.tclInterp = nullptr;
      });
    });
    const int saved = amicmd::done;
    EXPECT_EQ(states, (std::vector<int>{saved, amicmd::notFound, saved, amicmd::done, saved})) << c.rows;
    EXPECT_EQ(lines, (std::vector<std::string>{c.lines, other, c.lines.empty() ? other : c.lines})) << file;
  }
}

// A vSwitch administrator's running configuration holds the rows of its
// own vSwitch only, and no vSwitch command.
TEST_F(BrokerSession, AVSwitchAdministratorWritesItsOwnVSwitchsRows) {
  bind_records();
  std::string shown;
  int state = 0;
  run([&] {
    broker_route route(startBroker());
    for (uint32_t vSwitch : {1u, 3u}) {
      cairn_Signal_t* answer =
          ask({CAIRN_CREATE, smdb_table__subscriberConfig.id(), 0, 0, 6, 1, [=](cairn_SignalBuffer& b) {
                 put_named(b, 256, "vs" + std::to_string(vSwitch), vSwitch);
                 put_u32(b, 257, vSwitch);
               }});
      EXPECT_EQ(answer ? result_of(answer) : 0xFFFFFFFF, CAIRN_SUCCESS) << vSwitch;
      cairn_free_buf(&answer);
    }
    shown = session_on_terminal(
        [&](ami& s) {
          broker_route::route(ose::current_process());
          refp<cairn_env> internal(new cairn_env(false, CAIRN_APP_INTERNAL));
          for (uint32_t vSwitch : {1u, 3u}) {
            internal->subRealm = vSwitch << 8;
            refp<smdb_iterator> it(smdb_table__amiSwitchKept.makeIterator(internal.get()));
            it->row().fromString(0, "in" + std::to_string(vSwitch));
            EXPECT_TRUE(it->create()) << it->getErrorText(false);
          }
          s.env.interactive = false;
          s.env.subRealm = (s.env.subRealm & 0xFF000000) | 3 << 8;  // bound to vSwitch 3, there
          s.process("show runningConfig showHeaders false", rline::lineDone, 0, &state);
        },
        {.profile = "vSwitchAdmin", .subscriberId = 3, .pageLength = 0});
  });
  EXPECT_EQ(state, amicmd::done) << shown;
  EXPECT_NE(shown.find("kept perSwitch in3 \r\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("in1"), std::string::npos) << shown;
}

// The redundant configuration holds the tables that the profile
// "redundancy" may access, as the broker's profile table says.
TEST_F(BrokerSession, TheRedundantConfigurationHoldsWhatRedundancyMaySee) {
  bind_records();
  struct right_case {
    const char* access;  // of "redundancy" to the table, null: no row
    bool written;
  };
  const right_case cases[] = {{"all", true}, {"readonly", true}, {"none", false}, {nullptr, false}};
  for (const right_case& c : cases) {
    std::string shown;
    int state = 0;
    run([&] {
      broker_route route(startBroker());
      shown = session_on_terminal([&](ami& s) {
        broker_route::route(ose::current_process());
        s.env.interactive = false;
        s.env.subRealm = kDefaultSubRealm;
        keep(s, {{"r1", "2", "", ""}});
        if (c.access) {
          refp<smdb_iterator> right(smdb_table::lookupTableByName("profile")->makeIterator(&s.env));
          right->row().fromString(0, "redundancy");
          right->row().fromString(1, "amiKept");
          right->row().fromString(2, c.access);
          EXPECT_TRUE(right->create()) << right->getErrorText(false);
        }
        s.process("show redundantConfig showHeaders false", rline::lineDone, 0, &state);
      });
    });
    const std::string access = c.access ? c.access : "no row";
    EXPECT_EQ(state, amicmd::done) << access;
    EXPECT_EQ(shown.find("kept rows r1 2 ") != std::string::npos, c.written) << access << "\n" << shown;
  }
}

}  // namespace
}  // namespace cairn::test
