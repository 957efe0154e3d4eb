// Commands: the built-ins and their attributes, the argument check of a
// command without words, a directory typed as a command, and the running
// configuration writer over the tree and a session's contexts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ami_test_tables.h"
#include "ami_testing.h"
#include "cairn/ami/builtins.h"
#include "cairn/ami/command_choice.h"
#include "cairn/external/externalize.h"
#include "cairn/smdb/smdb_row.h"
#include "runtime_fixture.h"

namespace cairn::test {
namespace {

TEST(AmiCommands, TheBuiltinsAndWhatTheyNeed) {
  // name, help, in every directory, mode, admin only, profile, visible, scope, not listed first
  struct Builtin {
    const char* name;
    const char* help;
    bool inModes;
    uint32_t minMode;
    uint32_t adminOnly;
    const char* minProfile;
    bool visible;
    const char* scope;
    bool listFlag;
  };
  const char* all = "ALLOVER";
  const char* vso = "vSwitchOperator";
  // The list is compared with the registry by position, so the rows stand in the registry's
  // alphabetical order and a new built-in needs a row at its own place.
  const Builtin expected[] = {
      {"clear", "Clear the counters for a specific statistic", true, 3, 1, vso, true, all, false},
      {"cliLog", "Turn on|off the log for CLI output", false, 3, 1, vso, true, all, false},
      {"commandModeEntry", "Allow/Disallow the entry of a contextual command mode on creation or modification", false,
       1, 1, vso, true, all, false},
      {"configure", "Enter configuration mode", true, 1, 1, vso, true, all, false},
      {"dbg", "Turn internal debug commands on/off", false, 3, 1, vso, false, all, false},
      {"enable", "Turn on privileged commands", true, 1, 1, vso, true, all, false},
      {"end", "Go to the top-level directory", true, 1, 1, vso, true, all, false},
      {"exit", "Exit the session or terminate a mode", true, 1, 1, vso, true, all, false},
      {"getField", "Return the field values of rows for a given query", true, 3, 1, vso, true, all, false},
      {"getKey", "Return a TCL list of keys", false, 3, 1, vso, true, all, false},
      {"getRow", "Return a TCL list of values", true, 3, 1, vso, true, all, false},
      {"getRowCount", "Return the number of rows for a given query", true, 3, 1, vso, true, all, false},
      {"history", "Show the history of commands for this CLI session", false, 1, 1, vso, true, all, false},
      {"import", "Import running/redundant configuration from a file", false, 1, 1, "vSwitchAdmin", true, "", false},
      {"install", "Update software", false, 7, 3, "systemAdmin", true, all, false},
      {"interactive", "Show/Set the interactive mode for this CLI session", false, 1, 1, vso, true, all, false},
      {"mode", "Return the current session user mode", false, 1, 1, vso, true, all, false},
      {"monitor", "Set the monitoring on a given field", true, 3, 3, "systemAdmin", true, all, false},
      {"no", "Negate a command or set its defaults", true, 3, 1, vso, true, all, false},
      {"quit", "Quit the session or terminate a mode", true, 1, 1, vso, true, all, false},
      {"redo", "Execute a previous command", false, 1, 1, vso, true, all, false},
      {"redundantConfig", "Show redundant configuration", false, 1, 1, vso, true, all, true},
      {"rows", "Show/Set the rows for this CLI session", false, 1, 1, vso, true, all, false},
      {"runningConfig", "Show running configuration", false, 1, 1, vso, true, all, true},
      {"saveCfg", "Save configuration to flash", false, 1, 1, "vSwitchAdmin", true, all, false},
      {"show", "Show running system information", true, 1, 1, vso, true, all, false},
      {"vn", "Get the vSwitch name for this CLI session", false, 1, 1, vso, false, all, false},
  };
  // Both asserts guard the loop: without them a missing registry would be dereferenced and a
  // shorter one read past its end.
  ASSERT_NE(command_choice::internal_cmds, nullptr);
  ASSERT_EQ(command_choice::internal_cmds->size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Builtin& b = expected[i];
    const amidir::entry& e = (*command_choice::internal_cmds)[i];
    // An entry holds a plain amicmd pointer. The cast is unchecked and relies on the registry
    // holding amicmd_internal objects only.
    const auto* cmd = static_cast<const amicmd_internal*>(e.cmd);
    EXPECT_EQ(e.name, b.name);
    EXPECT_EQ(cmd->path, b.name);
    EXPECT_EQ(cmd->name, b.name);
    EXPECT_STREQ(cmd->help_, b.help) << b.name;
    EXPECT_EQ(bool(cmd->inModes), b.inModes) << b.name;
    EXPECT_EQ(cmd->minMode, b.minMode) << b.name;
    EXPECT_EQ(cmd->adminOnly, b.adminOnly) << b.name;
    EXPECT_EQ(cmd->minProfile, b.minProfile) << b.name;
    EXPECT_EQ(e.visible, b.visible) << b.name;
    EXPECT_EQ(cmd->scope, b.scope) << b.name;
    EXPECT_EQ(bool(cmd->listFlag), b.listFlag) << b.name;
    EXPECT_EQ(cmd->type(), amicmd::command) << b.name;
    EXPECT_FALSE(cmd->contextCmd) << b.name;
  }
  EXPECT_STREQ(importRunningConfigHelp, "Import running configuration from a file");
  EXPECT_STREQ(importRedundantConfigHelp, "Import redundant configuration from a file");
}

// A second built-in of a name is not registered.
class second_enable final : public amicmd_internal {
 public:
  second_enable() : amicmd_internal("enable", false, "another", true) {}
  cmdState execute(ami_words&, ami*) const override { return done; }
};

TEST(AmiCommands, ABuiltinNameIsRegisteredOnce) {
  const second_enable again;
  command_choice root(amirootp, false, false, nullptr);
  ASSERT_TRUE(root.seek("enable"));
  // The lookup still lands on the command registered first, and its entry stays visible. The
  // rejected object is complete all the same: its path is set although this entry does not point
  // to it.
  EXPECT_NE(root.current()->cmd, &again);
  EXPECT_TRUE(root.current()->visible);
  EXPECT_EQ(again.path, "enable");
}

TEST(AmiCommands, ShowRunningConfigWritesTheConfiguration) {
  int state = 0;
  const std::string shown = in_session([&](ami& s) {
    s.accessMode = 3;
    s.env.interactive = false;  // no question about private data
    s.process("show runningConfig", rline::lineDone, 0, &state);
  });
  EXPECT_EQ(state, amicmd::done);
  // The terminal ends lines with \r\n, so the two lines must appear with exactly one empty line
  // between them.
  EXPECT_NE(shown.find("\r\ncommandModeEntry on\r\n\r\nconfig\r\n"), std::string::npos) << shown;
}

TEST(AmiCommands, ACommandWithoutWords) {
  struct Case {
    std::vector<std::pair<const char*, token::action>> words;
    bool accepted;
    const char* shown;  // after the line's report
  };
  // No words is the one accepted case. Asking for help with nothing typed reports a complete
  // command, two words are reported by the first alone, and a completion request on an unexpected
  // word is refused without a message. \a rings the terminal bell before an error.
  const Case cases[] = {
      {{}, true, ""},
      {{{"", token::help}}, false, "  command is complete         \r\n"},
      {{{"x", token::none}}, false, "\aERROR: \"x\" was not expected\r\n"},
      {{{"x", token::none}, {"y", token::none}}, false, "\aERROR: \"x\" was not expected\r\n"},
      {{{"x", token::completion}}, false, ""},
      {{{"x", token::help}}, false, "\aERROR: \"x\" was not expected\r\n"},
  };
  test_tree tree;
  test_command& plain = tree.add("plain");
  for (const Case& k : cases) {
    // Starts as the opposite of what is expected, so the check below fails if the session body did
    // not run.
    bool accepted = !k.accepted;
    const std::string shown = in_session([&](ami& s) {
      ami_words words;
      for (const auto& [text, action] : k.words) words.push_back(new token(text, 0, action, token::plain, true));
      accepted = plain.check_noargs(words, &s);
      // The text of `shown` comes from these two calls, which print the errors and then the help
      // collected for the line; they have to run while the session is open.
      s.report_errors(amicmd::done);
      s.list_help();
    });
    EXPECT_EQ(accepted, k.accepted) << k.words.size();
    EXPECT_EQ(shown, k.shown) << k.words.size();
  }
}

TEST(AmiCommands, ADirectoryTypedAsACommandIsEntered) {
  test_tree tree;
  // Adding this one path also creates the directory vSwitch vRouter, which getDir() finds below.
  test_command& plain = tree.add("vSwitch vRouter ip");
  in_session([&](ami& s) {
    // Two contexts of which only the first lies on the way to the directory entered: vSwitch
    // begins the path vSwitch vRouter, other does not.
    s.addContext(new test_context("vSwitch", context::SUBSCRIBER, "vs1", "vSwitch"));
    s.addContext(new test_context("other", context::REALM, "o", "other"));
    s.curDir = "other";
    ami_words none;
    amicmd::cmdtype type = amicmd::command;
    // A command added with nothing but its path gives no context, so the call fails.
    EXPECT_EQ(plain.createContext(none, &s, type), amicmd::failed);
    EXPECT_EQ(amidir::getDir("vSwitch vRouter")->execute(none, &s), amicmd::done);
    // Entering replaces the current directory, counts its two words as the depth, and drops the
    // context that is not on its path.
    EXPECT_EQ(s.curDir, "vSwitch vRouter");
    EXPECT_EQ(s.dirDepth, 2u);
    ASSERT_EQ(s.contexts.size(), 1u);
    EXPECT_EQ(s.contexts[0]->name, "vSwitch");
  });
}

TEST(AmiCommands, TheRunningConfigurationWriterRunsOnTheTreeAndTheContextStack) {
  loadmod::test::in_module([] {  // a record without its command is logged
    test_tree tree;
    // vSwitch vRouter is a command and, through ports, a directory as well; users has nothing
    // below it. isContext() tells the two apart further down.
    tree.add("vSwitch");
    tree.add("vSwitch vRouter");
    tree.add("vSwitch vRouter ports");
    tree.add("users");
    ami::initCmdTree();
    // The tests' start-up (cairn/smdb/test/lay_out_tables.cpp) ran the group
    // "cairn0", and amicmdtree_init with it, which gave the writer the tree.
    ASSERT_NE(externalize::findCommandByFullPath, nullptr);
    // The writer's list keeps them.
    static externalize_arg vRouter{&smdb_table__amiTestVRouter, "vSwitch vRouter", nullptr, nullptr, 0, 0, nullptr};
    static externalize_arg users{&smdb_table__amiTestVSwitch, "users", nullptr, nullptr, 0, 0, nullptr};
    static externalize_arg missing{&smdb_table__amiTestVSwitch, "no such", nullptr, nullptr, 0, 0, nullptr};
    // addToList() looks each path up in the tree and binds the record to its command. "no such"
    // names none, so that record stays without BOUND.
    for (externalize_arg* r : {&vRouter, &users, &missing}) externalize::addToList(r);
    EXPECT_TRUE(vRouter.flags & externalize_arg::BOUND);
    EXPECT_TRUE(vRouter.isContext());
    EXPECT_EQ(vRouter.bound->getFullPath(), "vSwitch vRouter");
    EXPECT_TRUE(users.flags & externalize_arg::BOUND);
    EXPECT_FALSE(users.isContext());
    EXPECT_FALSE(missing.flags & externalize_arg::BOUND);

    // The session's stack re-enters its contexts for the writer.
    SessionContextsVector stack;
    const externalize_contexts& contexts = stack;
    std::string text;
    contexts.getContextCommandString(text, true);
    EXPECT_EQ(text, "");
    EXPECT_EQ(contexts.getCommandPathOfLastContext(), "");
    // Outer context first: the order on the stack is the order in which the command text enters
    // them. Each row carries its key fields first and then a number that is not a key.
    stack.push_back(new test_context("vSwitch", context::GENERIC, "vs", "vSwitch", nullptr, "",
                                     row_of(smdb_table__amiTestVSwitch, {"sw1", "1"}).get()));
    stack.push_back(new test_context("vRouter", context::GENERIC, "vr", "vSwitch vRouter", nullptr, "",
                                     row_of(smdb_table__amiTestVRouter, {"sw1", "vr1", "1"}).get()));
    // With true the text enters the whole stack. The vRouter row has its own vSwitch key, but sw1
    // is already given by the outer context, so it is written once: vSwitch sw1 vRouter vr1. With
    // false only the last context is written.
    contexts.getContextCommandString(text, true);
    EXPECT_EQ(text, "vSwitch sw1 vRouter vr1");
    text.clear();
    contexts.getContextCommandString(text, false);
    EXPECT_EQ(text, "vRouter vr1");
    EXPECT_EQ(contexts.getCommandPathOfLastContext(), "vSwitch vRouter");
    EXPECT_TRUE(contexts.keyComesFromContext("vSwitch", -1));
    EXPECT_TRUE(contexts.keyComesFromContext("vRouter", -1));
    // With -1 a key is found on either context. With 1 vRouter is not, since it is the context at
    // index 1 that gives it.
    EXPECT_FALSE(contexts.keyComesFromContext("vRouter", 1));
    EXPECT_FALSE(contexts.keyComesFromContext("vSwitchNumber", -1));  // not a key
    // An empty row to be filled. The count is of copies, not fields: vSwitch is written twice with
    // the same value, so two filled fields count as 3.
    refp<smdb_iterator> it = row_of(smdb_table__amiTestVRouter, {});
    EXPECT_EQ(contexts.copyKeysFromContext(*it, false), 3u);  // vSwitch from both, vRouter from the second
    EXPECT_EQ(it->row().toString(0), "sw1");
    EXPECT_EQ(it->row().toString(1), "vr1");
    EXPECT_TRUE(stack.haveVSwitchContext());
    EXPECT_TRUE(stack.haveVRouterContext());
    EXPECT_TRUE(stack.haveThisContext("VROUTER"));

    // The writer's list outlives this test's tree: leave no record bound to
    // a command that dies with it. The paths stay those they were ordered by.
    for (externalize_arg* r : {&vRouter, &users}) {
      // The flag and the pointer are cleared together, since BOUND tells that `bound` can be
      // followed. `missing` was not bound and needs nothing.
      r->flags &= ~externalize_arg::BOUND;
      r->bound = nullptr;
    }
  });
}

}  // namespace
}  // namespace cairn::test
