// The CLI settings tables beside the real broker, which keeps the stored
// defaults: the settings of the session that asks, the defaults a new
// session applies, and the CLI commands over their views.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_testing.h"
#include "broker_fixture.h"
#include "cairn/ami/ami.h"
#include "cairn/ami/ami_registry.h"
#include "cairn/ami/cli_settings.h"
#include "cairn/cairn/cairnaudit.h"
#include "cairn/platform/ppc/cli_event.h"
#include "cairn/smdb/smdb_row.h"
#include "cli_settings_tables.h"
#include "served_owner.h"

namespace cairn::test {
namespace {

// The event level the CLI shell service would keep.
int g_level = 0;
const cli::CliEventFilter kFilter = {[] { return g_level; }, [](int level) { g_level = level; }};

class CliSettings : public BrokerTest {
 protected:
  void SetUp() override {
    // g_level outlives a test, so a level left by one session would otherwise be seen by the next
    // test.
    g_level = 0;
    cli::cli_CliEvent_RegisterFilter(&kFilter);
  }
  void TearDown() override { cli::cli_CliEvent_RegisterFilter(nullptr); }

  // Runs `body` in a session beside the broker; what the terminal showed.
  std::string in_broker_session(const std::function<void(ami&)>& body) {
    std::string shown;
    run([&] {
      broker_route route(startBroker());
      shown = session_on_terminal([&](ami& s) {
        broker_route::route(ose::current_process());
        s.accessMode = 7;
        body(s);
      });
    });
    return shown;
  }

  // A request on `table` from the calling process: its result, and the row
  // as "name=value" texts of its present fields.
  static std::pair<cairn_err, std::string> request(smdb_table& table, bool modify,
                                                   const std::vector<std::string>& fields = {}) {
    refp<smdb_iterator> it(table.makeIterator(nullptr));
    // The position in `fields` is the field number and an empty text leaves that field absent:
    // {"", "0"} sets field 1 only. An empty value therefore cannot be set through this helper.
    for (size_t fx = 0; fx < fields.size(); ++fx) {
      if (!fields[fx].empty()) {
        EXPECT_TRUE(it->row().fromString(unsigned(fx), fields[fx])) << fields[fx];
      }
    }
    if (modify)
      it->modify();
    else
      it->get();
    // Read from the same iterator after the request, so it holds what the request left there.
    // Absent fields are skipped, and a row with none present gives an empty text.
    std::string row;
    for (unsigned fx = 0; fx < table.nFields(); ++fx)
      if (it->row().haveField(fx))
        row += std::string(row.empty() ? "" : " ") + table.field(fx).name + "=" + it->row().toString(fx);
    return {it->result(), row};
  }
};

TEST_F(CliSettings, ANewSessionAppliesTheStoredDefaults) {
  in_broker_session([&](ami& s) {
    EXPECT_EQ(s.out.screenRows, 24);
    EXPECT_FALSE(s.cmdEcho);
    EXPECT_EQ(s.idleTimeout, 10);
    // The setting counts minutes and the line reader seconds: 10 * 60 = 600.
    EXPECT_EQ(s.rl->getTimeout(), 600u);
    EXPECT_TRUE(s.rl->get_annoy());
    EXPECT_EQ(s.basePrompt, "veyco");
    EXPECT_EQ(s.rl->getLimit(), 50u);
    EXPECT_TRUE(amiset_audit);
    // SetUp put 0 here, so the 1 shows that starting the session wrote the level through kFilter.
    EXPECT_EQ(g_level, 1) << "the event level starts at none";
    // The order of this text is the field order that the other requests count on: rows is 0,
    // autoLogoutTimeout 1, echo 3, Prompt 4, lineWrap 5, historyLength 6 and cliEventFilter 7.
    EXPECT_EQ(request(smdb_table__amicfg, false).second,
              "rows=24 autoLogoutTimeout=10 messageOnAutoLogout=enabled echo=disabled Prompt=veyco lineWrap=79 "
              "historyLength=50 cliEventFilter=none");
  });
}

TEST_F(CliSettings, TheSessionsSettingsThroughTheTable) {
  struct Case {
    std::vector<std::string> fields;
    cairn_err result;
    const char* reads;  // a field afterwards, "name=value"
  };
  // The cases share one session and run in order. 135 is stored by the fourth, so 78 and 136, just
  // outside 79 to 135, must be refused and still read 135; reordering them changes the expected
  // texts.
  const Case cases[] = {
      {{"", "0"}, CAIRN_SUCCESS, "autoLogoutTimeout=0"},
      {{"", "", "", "", "", "", "", "suspend"}, CAIRN_SUCCESS, "cliEventFilter=suspend"},
      {{"", "", "", "", "", "79"}, CAIRN_SUCCESS, "lineWrap=79"},
      {{"", "", "", "", "", "135"}, CAIRN_SUCCESS, "lineWrap=135"},
      {{"", "", "", "", "", "78"}, CAIRN_INVALID_FIELD, "lineWrap=135"},
      {{"", "", "", "", "", "136"}, CAIRN_INVALID_FIELD, "lineWrap=135"},
      {{"12", "", "", "enabled", "", "", "120"}, CAIRN_SUCCESS, "echo=enabled"},
  };
  in_broker_session([&](ami& s) {
    for (const Case& c : cases) {
      EXPECT_EQ(request(smdb_table__amicfg, true, c.fields).first, c.result) << c.reads;
      const std::string row = request(smdb_table__amicfg, false).second;
      EXPECT_NE(row.find(c.reads), std::string::npos) << row;
    }
    // The checks from here on see what the cases left together: the 0 of the first, the width of
    // the fourth, and the 12 rows and history of 120 of the last.
    EXPECT_EQ(s.rl->getTimeout(), 0u) << "0 switches the log-out off";
    EXPECT_EQ(s.out.screenRows, 12);
    EXPECT_EQ(s.rl->getLimit(), 120u);
    EXPECT_EQ(s.rl->getWidth(), 135);
  });
}

TEST_F(CliSettings, TheCommandChangesThePromptBeforeItFailsOnTheLineWidth) {
  const std::string shown = in_broker_session([&](ami& s) {
    int state = 0;
    // lineWrap is typed first and 200 is out of range, yet the prompt is already changed when the
    // command fails; the width keeps its default of 79.
    s.process("switchServices cli lineWrap 200 Prompt other", rline::lineDone, 0, &state);
    EXPECT_EQ(state, amicmd::failed);
    EXPECT_EQ(s.basePrompt, "other");
    EXPECT_EQ(s.rl->getWidth(), 79);
    s.process("show switchServices cli", rline::lineDone, 0, &state);
    EXPECT_EQ(state, amicmd::done);
  });
  EXPECT_NE(shown.find("Prompt:                             other"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Default Prompt:                     veyco"), std::string::npos) << shown;
}

TEST_F(CliSettings, TheVSwitchViewHasNoLogOutAndNoEventLevel) {
  std::vector<std::string> names;
  for (unsigned fx = 0; fx < smdb_table__vswitchCfgView.nFields(); ++fx)
    names.push_back(smdb_table__vswitchCfgView.field(fx).name);
  // The view has its own field order: Prompt is field 2 here and 4 in smdb_table__amicfg, so
  // numbers cannot be carried from one to the other.
  EXPECT_EQ(names,
            (std::vector<std::string>{"rows", "echo", "Prompt", "lineWrap", "messageOnAutoLogout", "historyLength"}));
}

TEST_F(CliSettings, WithoutASessionOfItsOwnAProcessReadsNothingAndChangesNothing) {
  run([&] {
    startBroker();
    // No session, and a handle the registry never gave this process.
    for (bool forged : {false, true}) {
      // Set on the second pass only; the variable stays with the process, so the pass without a
      // session has to come first.
      if (forged) ose::set_envp(ose::current_process(), ami_registry::kSessionVariable, 7);
      const auto got = request(smdb_table__amicfg, false);
      EXPECT_EQ(got.first, CAIRN_SUCCESS);
      EXPECT_EQ(got.second, "") << forged;
      EXPECT_EQ(request(smdb_table__amicfg, true, {"5", "", "", "", "x"}).first, CAIRN_SUCCESS) << forged;
    }
  });
}

TEST_F(CliSettings, ANewDefaultReachesTheNextSession) {
  run([&] {
    broker_route route(startBroker());
    // The default has to be stored before the session opens, because a session takes its settings
    // at its start. Fields 0 and 4 are rows and Prompt.
    EXPECT_EQ(request(smdb_table__amicfgdefault, true, {"30", "", "", "", "next"}).first, CAIRN_SUCCESS);
    session_on_terminal([&](ami& s) {
      EXPECT_EQ(s.basePrompt, "next");
      EXPECT_EQ(s.out.screenRows, 30);
    });
  });
}

}  // namespace
}  // namespace cairn::test
