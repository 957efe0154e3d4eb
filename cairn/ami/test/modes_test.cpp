// A session's command modes, prompt and contexts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_test_tables.h"
#include "ami_testing.h"

namespace cairn::test {
namespace {

// The names of the open contexts.
std::vector<std::string> open_contexts(const ami& s) {
  // Each entry pairs a name with its data, in the order of the session's list, so a comparison
  // checks the order too and tells two contexts of one kind apart, such as vRouter=vr2 and
  // vRouter=vr3.
  std::vector<std::string> names;
  for (const refp<context>& c : s.contexts) names.push_back(c->name + "=" + c->getContextData());
  return names;
}

// Both helpers return a new object for addContext; the session's list then holds it through a
// refp. The last argument is the mode path, and the vRouter's lies under the vSwitch's, which is
// what the closing rules below work on.
context* vSwitch(const char* data = "vs1") { return new test_context("vSwitch", context::SUBSCRIBER, data, "vSwitch"); }
context* vRouter(const char* data = "vr2") {
  return new test_context("vRouter", context::REALM, data, "vSwitch vRouter");
}

TEST(AmiModes, ThePromptShowsTheModeAndItsContexts) {
  struct Case {
    const char* curDir;
    uint32_t accessMode;
    bool contexts;
    const char* prompt;
  };
  // Mode 7 adds "config" and ends in #, 3 ends in #, and 1 in >. A directory word gives way to the
  // data of its open context: "vSwitch vRouter" in mode 7 becomes config-vs1 vr2. With no context
  // open the words stay, as does a vRouter that comes before its vSwitch. DIRCTXb turns into b-
  // and the vRouter's data.
  const Case cases[] = {
      {"vSwitch vRouter", 3, true, "box(vs1 vr2)# "},
      {"vSwitch vRouter", 7, true, "box(config-vs1 vr2)# "},
      {"vSwitch vRouter", 1, true, "box(vs1 vr2)> "},
      {"vSwitch vRouter", 1, false, "box(vSwitch vRouter)> "},
      {"a DIRCTXb", 3, true, "box(a b-vr2)# "},
      {"vRouter vSwitch", 3, true, "box(vRouter vs1)# "},
      {"", 7, false, "box(config)# "},
      {"", 7, true, "box(config)# "},
      {"", 3, false, "box# "},
      {"", 1, false, "box> "},
  };
  in_session([&](ami& s) {
    s.setPrompt("box");
    for (const Case& k : cases) {
      s.contexts.clear();
      if (k.contexts) {
        s.addContext(vSwitch());
        s.addContext(vRouter());
      }
      s.curDir = k.curDir;
      s.accessMode = k.accessMode;
      EXPECT_EQ(s.buildPrompt(), k.prompt) << k.curDir << " " << k.accessMode;
    }
    // The built text comes back only as buildPrompt's result; getPrompt is still empty after
    // setPrompt and all the builds.
    EXPECT_STREQ(s.getPrompt(), "");
    EXPECT_EQ(ami::set_prompt_mode(1), 0u);
    EXPECT_EQ(ami::set_prompt_mode(3), 1u);
    EXPECT_EQ(ami::set_prompt_mode(7), 2u);
  });
}

TEST(AmiModes, UpDownAndTop) {
  test_tree tree;
  tree.add("vSwitch");
  tree.add("vSwitch vRouter");
  tree.add("vSwitch vRouter ip");
  in_session([&](ami& s) {
    s.dir_down("vSwitch");
    EXPECT_EQ(s.curDir, "vSwitch");
    EXPECT_EQ(s.dirDepth, 1u);
    s.dir_up();
    EXPECT_EQ(s.curDir, "");
    EXPECT_EQ(s.dirDepth, 0u);

    // One call may go down several words; dirDepth counts the words of curDir, while dir_up takes
    // off one at a time.
    s.dir_down("vSwitch vRouter");
    EXPECT_EQ(s.dirDepth, 2u);
    s.addContext(vSwitch());
    s.addContext(vRouter());
    s.dir_up();  // leaves the vRouter mode and its context
    EXPECT_EQ(s.curDir, "vSwitch");
    EXPECT_EQ(s.dirDepth, 1u);
    EXPECT_EQ(open_contexts(s), std::vector<std::string>{"vSwitch=vs1"});
    s.dir_down("ip");
    s.dir_up();  // no mode of its own: the contexts stay
    EXPECT_EQ(open_contexts(s), std::vector<std::string>{"vSwitch=vs1"});
    s.dir_top();
    EXPECT_EQ(s.curDir, "");
    EXPECT_EQ(s.dirDepth, 0u);
  });
}

TEST(AmiModes, TheTopModeOfASession) {
  struct Case {
    const char* profile;
    int subscriberId;
    const char* curDir;
    size_t contexts;
  };
  // A system profile with no subscriber ends at the root with no context. A vSwitch profile, or a
  // subscriber id other than 0 under any profile here, ends in the vSwitch mode, one deep, and
  // keeps one context.
  const Case cases[] = {
      {"systemAdmin", 0, "", 0},         {"systemOperator", 0, "", 0},     {"vSwitchOperator", 0, "vSwitch", 1},
      {"vSwitchAdmin", 2, "vSwitch", 1}, {"systemAdmin", 2, "vSwitch", 1},  // logged in to a vSwitch
  };
  for (const Case& k : cases) {
    session_options options;
    options.profile = k.profile;
    options.subscriberId = k.subscriberId;
    in_session(
        [&](ami& s) {
          for (uint32_t mode : {7u, 3u, 1u}) {
            // dir_end changes the directory, depth, contexts and access mode, so each round first
            // puts the session back two modes deep.
            s.curDir = "vSwitch vRouter";
            s.dirDepth = 2;
            s.contexts.clear();
            s.addContext(vSwitch());
            s.addContext(vRouter());
            s.accessMode = mode;
            s.dir_end();
            EXPECT_EQ(s.curDir, k.curDir) << k.profile;
            EXPECT_EQ(s.dirDepth, *k.curDir ? 1u : 0u) << k.profile;
            EXPECT_EQ(s.contexts.size(), k.contexts) << k.profile;
            // Leaving by dir_end also leaves the configuration mode: 7 drops to 3, while 3 and 1
            // stay as they were.
            EXPECT_EQ(s.accessMode, mode == 7 ? 3u : mode) << k.profile;
          }
        },
        options);
  }
}

TEST(AmiModes, OpeningAContextReplacesOneOfItsKind) {
  test_tree tree;
  test_command& realService = tree.add("vSwitch realService");
  test_command& pathless = tree.add("vSwitch pathless");
  // A command without a path gives its context no place below any other, which the last addContext
  // of the first half relies on.
  pathless.path.clear();
  in_session([&](ami& s) {
    s.addContext(vSwitch());
    s.addContext(vRouter());
    // The second vRouter takes the place of vr2 and leaves the vSwitch above it open.
    s.addContext(vRouter("vr3"));
    EXPECT_EQ(open_contexts(s), (std::vector<std::string>{"vSwitch=vs1", "vRouter=vr3"}));
    s.addContext(new test_context("realService", context::GENERIC, "rs", "vSwitch realService", &realService));
    EXPECT_EQ(s.contexts.size(), 3u);
    // Replacing the vSwitch also closes what was opened beneath it: vr3 and rs go with vs1, since
    // they belonged to the old vSwitch.
    s.addContext(vSwitch("vs9"));
    EXPECT_EQ(open_contexts(s), std::vector<std::string>{"vSwitch=vs9"});
    s.addContext(new test_context("x", context::GENERIC, "x", "", &pathless));
    EXPECT_EQ(open_contexts(s), std::vector<std::string>{"x=x"});

    s.contexts.clear();
    s.addContext(vSwitch());
    s.addContext(vRouter());
    s.addContext(new test_context("realService", context::GENERIC, "rs", "vSwitch vRouter realService", &realService));
    // Contexts along the given path stay and the others close. The path ends in ip, so realService
    // goes while vSwitch and vRouter remain; "other" shares no word with them and closes both.
    s.cleanUpContext("vSwitch vRouter ip");
    EXPECT_EQ(open_contexts(s), (std::vector<std::string>{"vSwitch=vs1", "vRouter=vr2"}));
    s.cleanUpContext("vSwitch vRouter");
    EXPECT_EQ(s.contexts.size(), 2u);
    s.cleanUpContext("other");
    EXPECT_TRUE(s.contexts.empty());
  });
}

TEST(AmiModes, ModeCommandsThatNameNoDirectory) {
  test_tree tree;
  tree.add("switchServices ftp open");
  tree.add("vSwitch x");
  const std::string output = in_session([&](ami& s) {
    // Each word may be shortened: switchS and f resolve to switchServices and ftp.
    s.dir_execute("switchS f", token::none);  // from the current directory
    EXPECT_EQ(s.curDir, "switchServices ftp");
    s.dir_execute("vSwitch", token::none);  // from the root
    EXPECT_EQ(s.curDir, "vSwitch");
    // Neither vSwitch nor the root holds an ftp, so the search goes on into the root's directories
    // and finds it under switchServices.
    s.dir_execute("ftp", token::none);  // below the root
    EXPECT_EQ(s.curDir, "switchServices ftp");
    s.dir_execute("open", token::none);  // a command, not a directory
    EXPECT_EQ(s.curDir, "switchServices ftp");
    s.report_errors(amicmd::failed);
    s.dir_execute("nowhere at all", token::none);
    s.report_errors(amicmd::failed);
    // The open quote stops the line before any lookup, hence a parse error in place of the "not a
    // recognized directory" one. No failed call moves the session.
    s.dir_execute("a \"b", token::none);
    s.report_errors(amicmd::failed);
    EXPECT_EQ(s.curDir, "switchServices ftp");
  });
  EXPECT_NE(output.find("ERROR: \"open\" is not a recognized directory\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("ERROR: \"nowhere at all\" is not a recognized directory\r\n"), std::string::npos) << output;
  EXPECT_NE(output.find("ERROR: Unable to parse the argument\r\n"), std::string::npos) << output;
}

TEST(AmiModes, TheFileTransferModeIsOffWhileAHiddenCommandRuns) {
  in_session([&](ami& s) {
    EXPECT_FALSE(s.isFtpMode());
    // The directory is matched without regard to case; the tree above spells it switchServices
    // ftp.
    s.curDir = "SwitchServices FTP";
    EXPECT_TRUE(s.isFtpMode());
    s.internalRun = true;
    EXPECT_FALSE(s.isFtpMode());
    s.internalRun = false;
    s.curDir = "";
    // The flag alone turns the mode on, even at the root.
    s.ftpCommand = true;
    EXPECT_TRUE(s.isFtpMode());
  });
}

TEST(AmiModes, TheVSwitchNameIsLookedUpByAHiddenCommand) {
  // The built-in refuses a line typed by the user; run hidden it takes the
  // line of a system session quietly, without an echo.
  bool afterwards = true;
  // Both flags start as the opposite of what is expected, so a session body that never ran would
  // fail the test.
  bool echoAfterwards = false;
  int state = -1;
  session_options options;
  options.subscriberId = 3;
  const std::string shown = in_session(
      [&](ami& s) {
        s.cmdEcho = true;
        state = s.findVsName();
        // Any error the lookup left would be written here and show up in the output, which must be
        // empty.
        s.report_errors(state);
        afterwards = s.internalRun;
        echoAfterwards = s.cmdEcho;
      },
      options);
  EXPECT_EQ(state, amicmd::done);
  EXPECT_EQ(shown, "");
  EXPECT_FALSE(afterwards);
  EXPECT_TRUE(echoAfterwards);
}

TEST(AmiModes, TheEchoNamesTheKeysOfTheContexts) {
  struct Case {
    const char* command;
    const char* echo;
  };
  // The first word, in any case, is matched to an open generic context and followed by that
  // context's keys, here rs1 80. A line of several words gains a leading space; a single word, or
  // a line that does not parse, is left untouched.
  const Case cases[] = {
      {"realService port 8080", " realService rs1 80 port 8080"},
      {"RealService x", " realService rs1 80 x"},
      {"vSwitch x", " vSwitch x"},  // not a generic context
      {"port", "port"},
      {"a \"b", "a \"b"},
  };
  in_session([&](ami& s) {
    s.addContext(new test_context("vSwitch", context::SUBSCRIBER, "vs1", "vSwitch"));
    s.addContext(new test_context("realService", context::GENERIC, "rs1", "vSwitch realService", nullptr, "rs1 80"));
    for (const Case& k : cases) {
      // buildCmdEcho rewrites its argument in place, so it needs a string of its own.
      std::string cmd = k.command;
      s.buildCmdEcho(cmd);
      EXPECT_EQ(cmd, k.echo) << k.command;
    }
    s.setContextData(row_of(smdb_table__amiTestVRouter, {"sw1", "vr1", "7"}));
    // The row id joins the first two values with a hyphen; the third, 7, is left out.
    EXPECT_EQ(s.contextRowId, "sw1-vr1");
  });
}

TEST(AmiModes, TheCommandModesAreSetUpOnce) {
  test_tree tree;
  tree.add("vSwitch");
  tree.add("vSwitch ports");
  tree.add("debug counters");
  in_session([&](ami& s) {
    // The words become reserved only through initCmdTree, which also takes those below the root;
    // the lookup ignores case, so PORTS finds ports.
    std::string word = "PORTS";
    EXPECT_FALSE(s.findReservedWord(word));
    ami::initCmdTree();
    EXPECT_TRUE(ami::initTree);
    EXPECT_TRUE(s.findReservedWord(word));
    amidir::debugCmd(true, nullptr);
    ami::initCmdTree();  // once: the debug entries stay as they are now
    // Only a vSwitch that is a directory is hidden at the root. The debug entry must be visible,
    // which shows that the second initCmdTree did not undo debugCmd.
    for (const amidir::entry& e : amirootp->contents)
      EXPECT_EQ(e.visible, e.name != "vSwitch" || e.cmd->type() != amicmd::directory) << e.name;
  });
}

}  // namespace
}  // namespace cairn::test
