// The line editor on a pseudo-terminal: what the keys do to the line, what
// reaches the screen, the requests handed back, history, masking, idle time
// and events.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cairn/platform/ppc/fake_cli_event.h"
#include "cairn/util/session_fixture.h"

namespace cairn::test {
namespace {

// The results and lines of the session's reads.
struct Reads {
  std::vector<rline::type> results;
  std::vector<std::string> lines;
  std::vector<ose::OSTICK> when;
};

// A session that reads lines until the test stops it, each read going on
// from the previous one's result, and records them; a finished line is
// taken off the screen's care and emptied for the next command.
ose::PROCESS line_reader(Reads& reads, unsigned long timeout = 0, bool annoy = false,
                         std::function<void(rline&)> prepare = {}) {
  return start_session(
      [&reads, prepare = std::move(prepare)](kos_io&, rline& editor) {
        if (prepare) prepare(editor);
        rline::type previous = rline::none;
        for (;;) {
          previous = editor.readLine(true, previous, false);
          reads.results.push_back(previous);
          reads.lines.push_back(editor.getLine());
          reads.when.push_back(ose::get_ticks());
          if (previous == rline::lineDone) {
            editor.newline();
            editor.erase();
          }
          if (previous == rline::inputClosed) return;
        }
      },
      timeout, annoy);
}

TEST(LineEditor, EditingKeysChangeTheLine) {
  struct Case {
    const char* keys;
    const char* line;
  };
  const Case cases[] = {
      {"abc\x02\x02X", "aXbc"},      // Ctrl-B
      {"abc\x01Y", "Yabc"},          // Ctrl-A
      {"abc\x1b[D\x1bODZ", "aZbc"},  // the left arrows
      {"abc\x1b[H!", "!abc"},        // Home: ESC [ and a key the arrows do not name
      {"ab\x02\x05!", "ab!"},        // Ctrl-E
      {"ab\x1b[Cc", "abc"},          // right at the end stays there
      {"abc\x7f\x08", "a"},          // DEL and Ctrl-H
      {"abc\x01\x04", "bc"},         // Ctrl-D
      {"abc\x01\x1b[P", "bc"},       // ESC [ P
      {"one two\x1b"
       "bX",
       "one Xtwo"},  // word left
      {"one two\x01\x1b"
       "fX",
       "oneX two"},                 // word right
      {"one two\x1b\x08", "one "},  // delete word left
      {"one two\x01\x1b"
       "d",
       " two"},                    // delete word right
      {"abc\x01\x0b", ""},         // Ctrl-K at the start cuts everything
      {"abc\x01\x0b\x19", "abc"},  // ... and Ctrl-Y pastes it
      {"abc\x15\x19", "abc"},      // Ctrl-U, Ctrl-Y
      {"a\x1bxb", "ab"},           // an unknown ESC sequence is dropped
      {"a\x1b\x1b"
       "b",
       "ab"},  // ESC ESC
      {"a\x0f"
       "b",
       "ab"},  // an unmatched control byte
      {"a\x12\x0c"
       "b",
       "ab"},  // redraw and clear screen keep the line
  };
  for (const Case& c : cases) {
    in_kernel([&] {
      Terminal t;
      Reads reads;
      line_reader(reads);
      t.settle();
      t.type(std::string(c.keys) + "\r");
      ASSERT_EQ(reads.lines.size(), 1u) << c.keys;
      EXPECT_EQ(reads.results[0], rline::lineDone);
      EXPECT_EQ(reads.lines[0], c.line) << ::testing::PrintToString(std::string(c.keys));
    });
  }
}

TEST(LineEditor, OnlyWhatChangedIsRedrawn) {
  in_kernel([] {
    Terminal t;
    Reads reads;
    line_reader(reads);
    EXPECT_EQ(t.output(), "> ");
    t.type("a");
    EXPECT_EQ(t.output(), "a");  // a key at the end writes one character
    t.type("bc");
    EXPECT_EQ(t.output(), "bc");
    t.type("\x02\x02");
    EXPECT_EQ(t.output(), "\b\b");
    t.type("X");
    EXPECT_EQ(t.output(), "Xbc\b\b");  // the tail is rewritten, the cursor goes back
    t.type("\x7f");
    EXPECT_EQ(t.output(), "\bbc \b\b\b");  // and the old end blanked
    t.type("\r");
    t.type("x");
    EXPECT_EQ(t.output(), "bc\r\n> x");  // to the line's end first
  });
}

TEST(LineEditor, ALongLineTakesTwoRowsAndGivesBackTheSecond) {
  in_kernel([] {
    Terminal t;
    Reads reads;
    line_reader(reads);
    t.settle();
    t.type(std::string(98, 'x'));  // with "> ": 100 characters, 79 on the first row
    std::string out = t.output();
    EXPECT_EQ(out, "> " + std::string(77, 'x') + "\n\r" + std::string(21, 'x'));
    for (int n = 0; n < 21; ++n) t.type("\x7f", 1);  // typed one by one: each is shown
    out = t.output();
    EXPECT_EQ(out.find("\x1b[A"), out.size() - 78 - 3) << ::testing::PrintToString(out);  // back up at the end
    t.type("\x12");  // redraw: one row is all there is
    EXPECT_EQ(t.output(), "> " + std::string(77, 'x'));
    t.type("\r");
    EXPECT_EQ(reads.lines.back(), std::string(77, 'x'));
  });
}

TEST(LineEditor, HelpAndCompletionComeBackWithTheLineIntact) {
  in_kernel([] {
    Terminal t;
    std::vector<std::string> seen;
    start_session([&](kos_io&, rline& editor) {
      rline::type r = editor.readLine(true, rline::none, false);
      seen.push_back(std::to_string(r) + ":" + editor.getLine());
      editor.insert("ing ");  // the caller's completion
      r = editor.readLine(true, r, false);
      seen.push_back(std::to_string(r) + ":" + editor.getLine());
      r = editor.readLine(true, r, false);
      seen.push_back(std::to_string(r) + ":" + editor.getLine());
    });
    t.settle();
    t.type("show\t");
    ASSERT_EQ(seen, (std::vector<std::string>{"3:show"}));
    EXPECT_EQ(t.output(), "> showing ");  // the line stays on its row
    t.type("x?");
    EXPECT_EQ(seen.back(), "4:showing x");
    EXPECT_EQ(t.output(), "x?\r\n> showing x");  // drawn again below what the caller wrote
    t.type("\r");
    EXPECT_EQ(seen.back(), "2:showing x");
  });
}

TEST(LineEditor, AQuestionMarkIsTextInQuotesBracesExprAndFtpMode) {
  struct Case {
    const char* keys;
    bool ftp;
    const char* line;  // null: a help request
  };
  const Case cases[] = {
      {"?", false, nullptr},
      {"show ?", false, nullptr},
      {"echo \"a?", false, "echo \"a?"},
      {"echo \\\"a?", false, nullptr},  // an escaped quote opens nothing
      {"set {a?", false, "set {a?"},
      {"set {a}?", false, nullptr},
      {"set {\x08?", false, nullptr},  // the brace deleted again
      {"expr 1?", false, "expr 1?"},
      {"ls?", true, "ls?"},
      {"?", true, nullptr},
  };
  for (const Case& c : cases) {
    in_kernel([&] {
      Terminal t;
      Reads reads;
      line_reader(reads, 0, false, [&](rline& editor) { editor.ftpMode = c.ftp; });
      t.settle();
      t.type(std::string(c.keys) + (c.line ? "\r" : ""));
      ASSERT_EQ(reads.results.size(), 1u) << c.keys;
      EXPECT_EQ(reads.results[0], c.line ? rline::lineDone : rline::helpRequest) << c.keys;
      if (c.line) {
        EXPECT_EQ(reads.lines[0], c.line);
      }
    });
  }
}

TEST(LineEditor, MaskedTypingShowsAsterisksAndEntersTheHistoryMasked) {
  in_kernel([] {
    Terminal t;
    std::string line, recalled;
    start_session([&](kos_io&, rline& editor) {
      editor.readLine(true, rline::none, false);
      line = editor.getLine();
      editor.push_cmd();
      editor.getbynum(1, recalled);
    });
    t.settle();
    t.output();
    t.type(
        "\x16"
        "abc\x16"
        "d");
    EXPECT_EQ(t.output(), "***d");
    t.type("\r");
    EXPECT_EQ(line, "abcd");
    EXPECT_EQ(recalled, "***d");
  });
}

TEST(LineEditor, HistoryKeysRecallAndSearch) {
  in_kernel([] {
    Terminal t;
    Reads reads;
    line_reader(reads, 0, false, [](rline& editor) {
      for (const char* l : {"show a", "set b", "show c"}) editor.push(l);
    });
    t.settle();
    t.output();
    struct Step {
      const char* keys;
      const char* line;
    };
    const Step steps[] = {
        {"\x1b[A", "show c"}, {"\x10", "set b"},  {"\x1bOA", "show a"}, {"\x1b[A", "show a"},
        {"\x1b[B", "set b"},  {"\x0e", "show c"}, {"\x0e", ""},
    };
    for (const Step& s : steps) {
      t.type(s.keys);
      t.type("\x12");  // redraw: the line shows whole
      t.type("\x05");
      std::string out = t.output();
      EXPECT_NE(out.find(std::string("> ") + s.line), std::string::npos) << s.keys << " " << out;
    }
    t.type("\x1b[A\x1b[A\x1b[A\x1b[A");
    EXPECT_NE(t.output().find('\a'), std::string::npos);  // nothing older: the bell
    t.type("\x03sh\x1bp");                                // Ctrl-C ends the walk: the search is for "sh"
    t.type("\r");
    EXPECT_EQ(reads.lines.back(), "show c");
    t.type("sh\x1bp\x1bP\x1bn\x1bN\r");  // back twice, forward twice: the typed text
    EXPECT_EQ(reads.lines.back(), "sh");
  });
}

TEST(LineEditor, UpOnAnEmptyHistoryRingsAndRecallEndsMasking) {
  in_kernel([] {
    Terminal t;
    Reads reads;
    line_reader(reads);
    t.settle();
    t.output();
    t.type("\x1b[A");
    EXPECT_EQ(t.output(), "\a");
    t.type("\x16secret\r");
    EXPECT_EQ(t.output(), "******\r\n> ");
    t.type("\x1b[A");  // the recalled line is not masked: it was pushed by nobody
    EXPECT_EQ(t.output(), "\a");
  });
}

TEST(LineEditor, ACommandSpansLinesAndCtrlCDropsIt) {
  in_kernel([] {
    Terminal t;
    std::vector<std::string> seen;
    start_session([&](kos_io&, rline& editor) {
      rline::type r = editor.readLine(true, rline::none, false);
      r = editor.readLine(true, r, true);  // the command goes on
      seen.push_back(editor.getLine());
      seen.push_back(std::to_string(editor.lineBreaks));
      r = editor.readLine(true, r, false);
      seen.push_back(std::to_string(r) + ":" + editor.getLine());
    });
    t.settle();
    t.output();
    t.type("set x {\r");
    EXPECT_EQ(t.output(), "set x {\n\r");  // the command goes on in the next row
    t.type("b}\r");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "set x {\nb}");
    EXPECT_EQ(seen[1], "1");
    t.type("half\x03");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], "1:");
  });
}

// Lines of a paste, and the paste: each line ended by a carriage return.
std::vector<std::string> pasted_lines(size_t bytes, std::string* paste) {
  std::vector<std::string> lines;
  for (int n = 0; paste->size() < bytes; ++n) {
    lines.push_back("set name line" + std::to_string(n));
    *paste += lines.back() + "\r";
  }
  return lines;
}

// A session that reads lines as they come: each to `take`, until a read
// ends otherwise.
std::function<void(kos_io&, rline&)> line_taker(const std::function<void(const std::string&)>& take) {
  return [take](kos_io&, rline& editor) {
    for (rline::type r = rline::none;;) {
      r = editor.readLine(true, r, false);
      if (r != rline::lineDone) return;
      take(editor.getLine());
      editor.newline();
      editor.erase();
    }
  };
}

// The terminal's master types a paste as fast as the terminal takes it, as
// a telnet server beside the box does (its priority above the session's).
// The editor takes a bounded amount ahead of the line: when it hands back
// the first line of a 64 KB paste, most of the paste has not been typed yet;
// then every line comes once, in order.
TEST(LineEditor, APasteIsTakenABoundedAmountAtATimeAndEveryLineOnce) {
  EXPECT_EQ(in_kernel([] {
              ose::set_pri(12);
              Terminal t;
              std::string paste;
              const std::vector<std::string> pasted = pasted_lines(64 * 1024, &paste);
              std::vector<std::string> lines;
              size_t piecesAtFirstLine = 0;
              start_session(line_taker([&](const std::string& line) {
                if (lines.empty()) piecesAtFirstLine = t.piecesTaken;
                lines.push_back(line);
              }));
              t.settle();
              ASSERT_TRUE(t.paste(paste));
              t.settle();
              EXPECT_LE(piecesAtFirstLine, 4u) << "of 16: the editor took the paste before its first line";
              EXPECT_EQ(lines, pasted);
            }),
            0);
}

// A paste far beyond the terminal's bound: a second session on another
// terminal answers while the paste is still being read.
TEST(LineEditor, AnotherSessionAnswersWhileAPasteIsRead) {
  EXPECT_EQ(in_kernel([] {
              ose::set_pri(12);
              Terminal t;
              ose::PROCESS server = 0;
              ASSERT_TRUE(ose::hunt(ose::term::kServerName, 0, &server, nullptr));
              PseudoTerminal other(server, "/telnet/2");
              std::string paste;
              const std::vector<std::string> pasted = pasted_lines(1024 * 1024, &paste);
              std::vector<std::string> lines;
              size_t linesWhenOtherAnswered = 0;
              std::string otherLine;
              start_session(line_taker([&](const std::string& line) { lines.push_back(line); }));
              start_session(line_taker([&](const std::string& line) {
                              otherLine = line;
                              linesWhenOtherAnswered = lines.size();
                            }),
                            0, false, "/telnet/2");
              t.settle();
              other.settle();
              other.type("show\r", 0);
              ASSERT_TRUE(t.paste(paste));
              t.settle();
              other.settle();
              EXPECT_EQ(lines.size(), pasted.size());
              EXPECT_EQ(otherLine, "show");
              EXPECT_LT(linesWhenOtherAnswered, pasted.size()) << "the other session waited for the whole paste";
            }),
            0);
}

TEST(LineEditor, IdleWarningsFromSixtyDownToTenSecondsThenTheTimeOut) {
  for (bool annoy : {true, false}) {
    in_kernel([annoy] {
      Terminal t;
      Reads reads;
      ose::OSTICK start = ose::get_ticks();
      line_reader(reads, 120, annoy);
      t.settle(125000);
      std::vector<rline::type> expected;
      std::vector<ose::OSTICK> seconds;
      if (annoy) {
        expected.assign(6, rline::timeoutWarning);
        seconds = {60, 70, 80, 90, 100, 110};
      }
      expected.push_back(rline::timedOut);
      seconds.push_back(120);
      EXPECT_EQ(reads.results, expected) << annoy;
      for (ose::OSTICK& w : reads.when) w = (w - start) / 1000;
      EXPECT_EQ(reads.when, seconds);
      std::string out = t.output();
      for (int left : {60, 50, 40, 30, 20, 10}) {
        bool shown =
            out.find("  (Login timeout will occur in " + std::to_string(left) + " seconds)\n") != std::string::npos;
        EXPECT_EQ(shown, annoy) << left;
      }
    });
  }
}

TEST(LineEditor, TypingStartsTheIdleCountAgain) {
  in_kernel([] {
    Terminal t;
    Reads reads;
    line_reader(reads, 100, true);  // warnings from 50 s left
    t.settle(45000);
    t.type("a");
    t.settle(45000);
    EXPECT_TRUE(reads.results.empty());  // 90 s in all, but never 50 without a key
    t.settle(6000);
    EXPECT_EQ(reads.results, (std::vector<rline::type>{rline::timeoutWarning}));
    EXPECT_EQ(reads.lines, (std::vector<std::string>{"a"}));  // the line goes on after it
  });
}

TEST(LineEditor, CachedEventsShowWhileNothingIsTyped) {
  in_kernel([] {
    cairn::testing::cli_events() = {};
    Terminal t;
    Reads reads;
    line_reader(reads);
    t.settle();
    t.output();
    cairn::testing::cli_events().cached.push_back("EVENT one\r\n");
    t.settle(1500);
    EXPECT_EQ(t.output(), "EVENT one\r\n");
    t.type("x");
    t.output();
    cairn::testing::cli_events().cached.push_back("EVENT two\r\n");
    t.settle(1500);
    EXPECT_EQ(t.output(), "");  // held while the user types
    EXPECT_EQ(cairn::testing::cli_events().cached.size(), 1u);
    t.type("\x0f");  // Ctrl-O switches the display off
    EXPECT_EQ(cairn::testing::cli_events().toggles, 1);
  });
}

TEST(LineEditor, AFreeTextReadEndsOnEnterCtrlCOrTheTimeOut) {
  in_kernel([] {
    Terminal t;
    std::vector<std::string> texts;
    start_session(
        [&](kos_io&, rline& editor) {
          for (int i = 0; i < 3; ++i) {
            const char* text = editor.readString();
            texts.push_back(text ? std::string("[") + text + "]" : "null");
          }
        },
        30, false);
    t.settle();
    t.type("ab\x02X\r");
    t.type("gone\x03");
    t.settle(31000);
    EXPECT_EQ(texts, (std::vector<std::string>{"[aXb]", "[]", "null"}));
  });
}

TEST(LineEditor, AMultiLineTextEndsWithCtrlZOrATypedCtrlZLine) {
  for (bool typed_end : {false, true}) {
    in_kernel([typed_end] {
      Terminal t;
      rline::type result = rline::none;
      std::string text;
      start_session([&](kos_io&, rline& editor) {
        editor.erase();
        result = editor.readMlBuffer(false);
        text = editor.getLine();
      });
      t.settle();
      t.type("-----BEGIN\r");
      t.type("xy\x7f");
      EXPECT_NE(t.output().find('\a'), std::string::npos);  // no editing here
      t.type(typed_end ? "\r(ctrl-z)\r" : "\x1a");
      EXPECT_EQ(result, rline::inputEnded);
      EXPECT_EQ(text, "-----BEGIN\rxy");  // "\r(ctrl-z)" is not part of it
      EXPECT_NE(t.output().find("(end of input)"), std::string::npos);
    });
  }
}

TEST(LineEditor, AReadOnceKeepsItsLineOnCtrlCAndHasNoHistory) {
  in_kernel([] {
    Terminal t;
    std::vector<std::string> seen;
    start_session([&](kos_io&, rline& editor) {
      editor.push("old");
      rline::type r = editor.readOnce("password: ", false);
      seen.push_back(std::to_string(r) + ":" + editor.getLine());
      r = editor.readOnce("again: ", true);
      seen.push_back(std::to_string(r) + ":" + editor.getLine());
    });
    t.settle();
    EXPECT_EQ(t.output(), "password: ");
    t.type("s3cret\x1b[A?\r");
    EXPECT_EQ(t.output(), "\r\nagain: ");  // nothing of the first was echoed
    t.type("ab\x03");
    EXPECT_EQ(seen, (std::vector<std::string>{"2:s3cret?", "1:ab"}));
  });
}

}  // namespace
}  // namespace cairn::test
