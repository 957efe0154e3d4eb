// A session's messages, the flow of its texts into lines, its Tcl result
// and its CLI log.

#include <gtest/gtest.h>

#include <string>

#include "ami_testing.h"
#include "ose/files.h"
#include "tcl.h"

namespace cairn::test {
namespace {

// Four paths of a session's text are checked: the message queue, the flow into lines, the Tcl
// result and the CLI log. Messages are queued by error or receiveMessage and come out, prefixed by
// level, when report_errors runs or a line ends. The flow is tested twice, to the terminal with
// flowmsg and into a string with flowErrorMsg. The log tests compare the file with what the
// terminal showed. In_session returns the terminal text, in which a bell comes before errors but
// not before warnings alone.
const std::string kBell = "\a";

TEST(AmiMessages, TheQueueIsReportedOnceWithLevelPrefixes) {
  struct Case {
    const char* what;
    std::function<void(ami&)> queue;
    std::string shown;
  };
  const Case cases[] = {
      {"a repeated text once",
       [](ami& s) {
         s.error("same", 0xFFFFFFFF, 3);
         // Only the text is compared: another position and the warning level do not make it a new
         // message, and the first one's level stays.
         s.error("same", 4, 4);
       },
       kBell + "ERROR: same\r\n"},
      {"two errors share the prefix",
       [](ami& s) {
         s.error("first", 0xFFFFFFFF, 3);
         s.error("second", 0xFFFFFFFF, 3);
       },
       kBell + "ERROR: first\r\n       second\r\n"},
      {"an error then a warning",
       [](ami& s) {
         // A prefix is left out only when the message before had the same level, so the error
         // after the warning has its own again.
         s.error("broken", 0xFFFFFFFF, 3);
         s.error("careful", 0xFFFFFFFF, 4);
         s.error("again", 0xFFFFFFFF, 3);
       },
       kBell + "ERROR: broken\r\nWARNING: careful\r\nERROR: again\r\n"},
      {"level 8 is an error", [](ami& s) { s.receiveMessage(8, "eight"); }, kBell + "ERROR: eight\r\n"},
      {"a warning rings no bell", [](ami& s) { s.receiveMessage(4, "w"); }, "WARNING: w\r\n"},
      {"the levels' prefixes",
       [](ami& s) {
         // Level 9 has no prefix, and however many messages ring it, the bell sounds once, ahead
         // of the first.
         for (int level : {0, 1, 2, 5, 6, 7, 9}) s.receiveMessage(level, "m" + std::to_string(level));
       },
       kBell + "EMERGENCY: m0\r\nALERT: m1\r\nCRITICAL: m2\r\nNOTICE: m5\r\nINFO: m6\r\nDEBUG: m7\r\nm9\r\n"},
      {"a long message wraps under its text",
       [](ami& s) { s.error(std::string(60, 'a') + " " + std::string(20, 'b'), 0xFFFFFFFF, 3); },
       kBell + "ERROR: " + std::string(60, 'a') + "\r\n       " + std::string(20, 'b') + "\r\n"},
  };
  for (const Case& k : cases) {
    const std::string shown = in_session([&](ami& s) {
      k.queue(s);
      s.report_errors(amicmd::done);
      EXPECT_FALSE(s.messagesPending || s.beepPending) << k.what;
      EXPECT_TRUE(s.messages.empty()) << k.what;
      EXPECT_EQ(s.errorPos, 0xFFFFFFFFu) << k.what;
      // A second report must print nothing; anything left in the queue would show up twice in the
      // expected text.
      s.report_errors(amicmd::done);  // nothing left
    });
    EXPECT_EQ(shown, k.shown) << k.what;
  }
}

TEST(AmiMessages, AFailedLineUnderTclSetsItsResult) {
  test_tree tree;
  tree.add("fail").run = [](ami_words&, ami* s) {
    s->error("first", 0xFFFFFFFF, 3);
    s->error(std::string(100, 'x'), 0xFFFFFFFF, 3);
    return amicmd::failed;
  };
  tree.add("warn").run = [](ami_words&, ami* s) {
    s->error("careful", 0xFFFFFFFF, 4);
    return amicmd::done;
  };
  exact_search search;
  std::string failed;
  // A start value other than the empty string tells a result that was empty from one that was
  // never read.
  std::string succeeded = "unset";
  std::string helped = "unset";
  const std::string shown = in_session([&](ami& s) {
    tcl_interpreter tcl;
    s.tclInterp = tcl.get();
    int state = 0;
    s.process("fail", rline::lineDone, 0, &state);
    failed = tcl.result();
    // Without this the failure's text would still be the result after the next command, which sets
    // none.
    Tcl_ResetResult(tcl.get());
    s.process("warn", rline::lineDone, 0, &state);
    succeeded = tcl.result();
    s.rl->insert("fail ");
    s.process("fail ", rline::helpRequest, 0, &state);
    helped = tcl.result();
    // The interpreter ends with this function while the session goes on, so the session must not
    // keep the pointer.
    s.tclInterp = nullptr;
  });
  // Without a blank a line takes one character more than the width.
  EXPECT_EQ(failed, "ERROR: first\n       " + std::string(73, 'x') + "\n       " + std::string(27, 'x') + "\n");
  // A warning on a line that succeeds goes to the terminal and leaves the Tcl result empty, as
  // does an error during help.
  EXPECT_EQ(succeeded, "");
  EXPECT_EQ(helped, "");
  // The errors of the first line are missing here because they went into the Tcl result; the ones
  // shown come from the help request, after the warning.
  EXPECT_EQ(shown, "WARNING: careful\r\n" + kBell + "ERROR: first\r\n       " + std::string(73, 'x') + "\r\n       " +
                       std::string(27, 'x') + "\r\n");
}

TEST(AmiMessages, TextsFlowIntoLinesOf79Columns) {
  struct Case {
    const char* what;
    std::string text;
    unsigned indent;
    bool indentFirst;
    std::string shown;
  };
  // The break is at the last blank that fits, and that blank is dropped: "bb" ends at column 73
  // and the ten c would reach 84, so they start the next line.
  const Case cases[] = {
      {"100 characters without blanks: 80, then the rest", std::string(100, 'x'), 0, false,
       std::string(80, 'x') + "\r\n" + std::string(20, 'x') + "\r\n"},
      {"at the last blank within the width", std::string(70, 'a') + " bb " + std::string(10, 'c'), 0, false,
       std::string(70, 'a') + " bb\r\n" + std::string(10, 'c') + "\r\n"},
      {"a line feed within the width", "one\ntwo", 2, false, "one\r\n  two\r\n"},
      {"the first line indented too", "one two", 3, true, "   one two\r\n"},
      {"an empty text ends the line", "", 5, true, "\r\n"},
      {"a blank line", "a\n\nb", 0, false, "a\r\n\r\nb\r\n"},
      {"an indentation beyond the width", "abc", 90, false, "ab\r\n" + std::string(90, ' ') + "c\r\n"},
  };
  for (const Case& k : cases) {
    const std::string shown = in_session([&](ami& s) { s.flowmsg(k.text, k.indent, k.indentFirst, false, nullptr); });
    EXPECT_EQ(shown, k.shown) << k.what;
    std::string acc;
    in_session([&](ami& s) { s.flowErrorMsg(k.text, k.indent, acc, k.indentFirst, false, nullptr); });
    std::string expected = k.shown;
    // Both functions must break the text alike and differ only in the line end, so the same
    // expectation serves once each "\r\n" is made "\n".
    for (size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.replace(at, 2, "\n");
    EXPECT_EQ(acc, expected) << k.what;
  }
  std::string rest = "unset";
  const std::string shown = in_session([&](ami& s) {
    s.flowmsg(std::string(70, 'a') + " short", 4, false, true, &rest);
    // With the fourth argument true the last piece is not printed but handed back with its
    // indentation, for the caller to go on with. If no text is left over, the 4 blanks come back
    // alone.
    EXPECT_EQ(rest, "    short");
    s.flowmsg(std::string(70, 'a'), 4, false, true, &rest);
    EXPECT_EQ(rest, "    ");
  });
  EXPECT_EQ(shown, std::string(70, 'a') + "\r\n" + std::string(70, 'a') + "\r\n");
}

TEST(AmiMessages, TheQueuesAreDroppedOnRequest) {
  in_session([](ami& s) {
    const auto fill = [&s] {
      s.help("h", "t");
      s.help("-o", "");
      s.choice("c");
      s.error("e", 3, 3);
    };
    fill();
    // Drops the messages and their position but leaves the choices; reset then drops the choices
    // and leaves the help entries.
    s.clear_error();
    EXPECT_TRUE(s.messages.empty());
    EXPECT_FALSE(s.messagesPending || s.beepPending);
    EXPECT_EQ(s.errorPos, 0xFFFFFFFFu);
    EXPECT_EQ(s.choices.size(), 1u);
    s.reset();
    EXPECT_TRUE(s.choices.empty());
    EXPECT_EQ(s.helpNames.size(), 1u);
    fill();
    // The flag spares the help for one clearAll, which also clears the flag, so the second call
    // below drops everything.
    s.keepHelp = true;
    s.clearAll();
    EXPECT_FALSE(s.keepHelp);
    EXPECT_EQ(s.helpNames.size(), 1u);
    // The second fill added "-o" again, since options are not checked for repeats, while the
    // repeated entry "h" was left out.
    EXPECT_EQ(s.optionHelp.size(), 2u);
    EXPECT_TRUE(s.choices.empty() && s.messages.empty());
    s.clearAll();
    EXPECT_TRUE(s.helpNames.empty() && s.helpTexts.empty() && s.optionHelp.empty());
  });
}

TEST(AmiMessages, TheCliLogClosesAtItsSizeWithAWarning) {
  test_tree tree;
  tree.add("chat").run = [](ami_words&, ami* s) {
    s->out.paginate(std::string(300, 'c'));
    s->out << std::endl;
    return amicmd::done;
  };
  exact_search search;
  std::string log;
  const std::string warning = "\r\nWARNING: reached the cli log maximum size, closing the file\r\n";
  const std::string shown = in_session([&](ami& s) {
    EXPECT_TRUE(s.openCliLog("/ram/cli.log"));
    // A session has one log at a time; a second is refused without a message.
    EXPECT_FALSE(s.openCliLog("/ram/other.log"));
    EXPECT_FALSE(s.messagesPending);
    s.logMaxSize = 1024;
    int state = 0;
    // Each line puts 302 characters into the file. Three make 906, below 1024; the fourth makes
    // 1208, so the log closes behind it with the warning and the fifth line reaches only the
    // terminal.
    for (int i = 0; i < 5; ++i) s.process("chat", rline::lineDone, 0, &state);
    EXPECT_FALSE(s.logOpen);
    EXPECT_FALSE(s.io.logging);
    EXPECT_EQ(s.logPath, "");
    log = read_file("/ram/cli.log");
  });
  const std::string line = std::string(300, 'c') + "\r\n";
  EXPECT_EQ(log, line + line + line + line + warning);
  EXPECT_EQ(shown, line + line + line + line + warning + line);
}

TEST(AmiMessages, TheCliLogNeverTakesASecretStore) {
  struct Case {
    const char* path;
    bool opens;
  };
  // The same file is named in several spellings, so comparing the path as plain text would not be
  // enough. The path that opens comes last, because an open log would refuse those after it.
  const Case cases[] = {
      {"/ftl0/shellAccount", false}, {"/ftl0//shellAccount", false}, {"/ftl0/./shellAccount", false},
      {"/ftl0/cdb.tmp", false},      {"/ftl0/cdb.dat", false},       {"/nowhere/cli.log", false},
      {"/ram/old.log", true},
  };
  std::string account;
  std::string old;
  bool tmpLeft = true;
  const std::string shown = in_session([&](ami& s) {
    // The files get contents first, so that a refused path can be shown to have left them as they
    // were.
    write_file("/ftl0/shellAccount", "op:hash\n");
    write_file("/ftl0/cdb.dat", "the saved configuration");
    write_file("/ram/old.log", "an old log");
    for (const Case& k : cases) {
      EXPECT_EQ(s.openCliLog(k.path), k.opens) << k.path;
      // Reporting after each path gives each refusal its own "ERROR:" prefix, which the search
      // below relies on.
      s.report_errors(amicmd::failed);
    }
    s.closeCliLog();
    account = read_file("/ftl0/shellAccount");
    old = read_file("/ram/old.log");
    ose::Stat st;
    // A refused path must not be created either, so the file has to be missing afterwards.
    tmpLeft = ose::stat("/ftl0/cdb.tmp", &st) == 0;
    EXPECT_EQ(read_file("/ftl0/cdb.dat"), "the saved configuration");
  });
  EXPECT_EQ(account, "op:hash\n");
  EXPECT_EQ(old, "");  // an ordinary file is made empty
  EXPECT_FALSE(tmpLeft);
  for (const Case& k : cases) {
    const bool refused =
        shown.find("ERROR: Cannot open output file: " + std::string(k.path) + "\r\n") != std::string::npos;
    EXPECT_EQ(refused, !k.opens) << k.path;
  }
}

}  // namespace
}  // namespace cairn::test
