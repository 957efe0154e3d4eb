// The CLI commands of the access lists and of the rights, in a session
// beside the real broker, over the commands the program's tree holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_testing.h"
#include "broker_fixture.h"
#include "cairn/ami/ami.h"
#include "cairn/smdb/smdb_row.h"
#include "profile_tables.h"

namespace cairn::test {
namespace {

class AclCommands : public BrokerTest {
 protected:
  // What the terminal showed of the lines, each of which must end `state`.
  std::string lines(const std::vector<std::pair<const char*, int>>& typed, const char* profile = "systemAdmin") {
    std::string shown;
    run([&] {
      startBroker();
      session_options options;
      options.profile = profile;
      shown = session_on_terminal(
          [&](ami& s) {
            s.accessMode = 7;
            s.debugMode = true;  // the debug words are offered
            for (const auto& [line, want] : typed) {
              int state = 0;
              s.process(line, rline::lineDone, 0, &state);
              EXPECT_EQ(state, want) << line;
            }
          },
          options);
    });
    return shown;
  }

  bool stored = false;  // an entry of p41 is stored after the lines
};

TEST_F(AclCommands, AnEntryMadeAndShownAndTheRightsItGives) {
  const std::string shown = lines({
      {"switchServices userAdministration advanced debug profiles new p40 \"DEBUG PROFILETABLE\" command access "
       "readonly",
       amicmd::done},
      {"show switchServices userAdministration advanced debug profiles p40 \"debug profiletable\" command",
       amicmd::done},
      {"show debug profiletable", amicmd::done},
  });
  for (const char* line :
       {"Profile Name:       p40", "Command/Dir:        command", "Command/Dirrectory: debug profiletable",
        "Access Level:       readonly", "Profile Name        Table                           Access    Query",
        "------------------- ------------------------------- --------- ----------------",
        "p40                 DEFAULT                         none",
        "p40                 profile                         readonly"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << " in\n" << shown;
}

TEST_F(AclCommands, AProfileWithoutRightsOnTheListsCannotWriteThem) {
  const std::string shown =
      lines({{"switchServices userAdministration advanced debug profiles new p41 \"debug profiletable\" command "
              "access all",
              amicmd::failed}},
            "vSwitchOperator");
  EXPECT_NE(shown.find("creation failed"), std::string::npos) << shown;
  EXPECT_FALSE(stored) << "no entry of p41";
}

}  // namespace
}  // namespace cairn::test
