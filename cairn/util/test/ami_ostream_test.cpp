// The paginated output and its questions, on a pseudo-terminal.

#include "cairn/util/ami_ostream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairn/util/session_fixture.h"

namespace cairn::test {
namespace {

const std::string kPrompt = "Press <return> or <space bar> for more, or 'q' to quit... ";
const std::string kWipe = "\r" + std::string(79, ' ') + "\r";

std::string lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

std::string shown(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n\r";
  return text;
}

// Runs `body` in a session with a paginated stream of `rows` rows.
void with_output(int rows, const std::function<void(ami_ostream&)>& body, bool* done = nullptr) {
  start_session([rows, body, done](kos_io& io, rline& editor) {
    ami_ostream out(&io, refp<rline>(&editor));
    out.screenRows = rows;
    body(out);
    if (done) *done = true;
  });
}

TEST(Pager, StopsAtTheScreensRowsAndGoesOnForABlank) {
  in_kernel([] {
    Terminal t;
    bool done = false;
    with_output(
        24, [](ami_ostream& out) { out.paginate(lines(1, 30)); }, &done);
    EXPECT_EQ(t.output(), shown(1, 23) + kPrompt);
    EXPECT_FALSE(done);
    t.type(" ");
    EXPECT_EQ(t.output(), kWipe + shown(24, 30));
    EXPECT_TRUE(done);
  });
}

TEST(Pager, QStopsTheListingAndAllLaterOutputButKeepsTypedKeys) {
  in_kernel([] {
    Terminal t;
    bool enabled = true;
    std::string kept;
    with_output(5, [&](ami_ostream& out) {
      out.paginate(lines(1, 10));
      out.paginate("more\n");
      out.paginate_char('x');
      out << std::endl;
      enabled = out.enabled;
      out.editor->readLine(true, rline::none, false);
      kept = out.editor->getLine();
    });
    EXPECT_EQ(t.output(), shown(1, 4) + kPrompt);
    t.type("qab");
    EXPECT_EQ(t.output(), "q\n\r> ab");  // the next read has the keys typed with the q
    EXPECT_FALSE(enabled);
    t.type("c\r");
    EXPECT_EQ(kept, "abc");  // what came with the q is the editor's
  });
}

TEST(Pager, OtherKeysAreIgnoredAndReturnGoesOn) {
  in_kernel([] {
    Terminal t;
    bool done = false;
    with_output(
        3, [](ami_ostream& out) { out.paginate(lines(1, 3)); }, &done);
    EXPECT_EQ(t.output(), shown(1, 2) + kPrompt);
    t.type("x");
    EXPECT_FALSE(done);
    t.type("\r");
    EXPECT_TRUE(done);
    EXPECT_EQ(t.output(), kWipe + shown(3, 3));
  });
}

TEST(Pager, WithoutRowsNothingIsAskedAndAnOpenLineIsNotCounted) {
  in_kernel([] {
    Terminal t;
    int counted = -1;
    with_output(0, [&](ami_ostream& out) {
      out.paginate(lines(1, 100) + "tail");
      int count = 0;
      for (int i = 0; i < 50; ++i) out.promptToContinue(count);
      counted = out.linesShown;
    });
    std::string out = t.output();
    EXPECT_EQ(out, shown(1, 100) + "tail");
    EXPECT_EQ(counted, 100);
  });
}

TEST(Pager, CharactersAndLineEndsCountAsLines) {
  in_kernel([] {
    Terminal t;
    bool done = false;
    with_output(
        3,
        [](ami_ostream& out) {
          for (char c : std::string("ab\ncd\n")) out.paginate_char(c);
          out << std::endl;
        },
        &done);
    EXPECT_EQ(t.output(), "ab\n\rcd\n\r" + kPrompt);
    t.type(" ");
    EXPECT_EQ(t.output(), kWipe + "\r\n");  // the line end counts on the new screen
    EXPECT_TRUE(done);
  });
}

// A listing that fills the screen to its last line and ends there asks
// nothing: the prompt comes only before more output.
TEST(Pager, AFullScreenThatEndsTheListingAsksNothing) {
  in_kernel([] {
    Terminal t;
    bool done = false;
    with_output(
        3,
        [](ami_ostream& out) {
          out.paginate("line 1");
          out << std::endl;
          out.paginate_char('2');
          out.paginate_char('\n');
        },
        &done);
    EXPECT_EQ(t.output(), "line 1\r\n2\n\r");
    EXPECT_TRUE(done);
  });
}

TEST(Pager, CallersThatCountTheirLinesAreAskedEveryScreenful) {
  in_kernel([] {
    Terminal t;
    std::vector<bool> answers;
    with_output(4, [&](ami_ostream& out) {
      int count = 0;
      for (int i = 0; i < 4; ++i) answers.push_back(out.promptToContinue(count));
    });
    EXPECT_EQ(t.output(), kPrompt);
    t.type("q");
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false, true}));
  });
}

TEST(Pager, YesOrNoQuestions) {
  struct Case {
    std::string keys;
    bool answer;
  };
  const Case cases[] = {
      {"y\r", true},
      {"Y\r", true},
      {"n\r", false},
      {"y"
       "n\r",
       false},
      {"\ry\r", true},
      {"xy\r", true},
      {"y\x03", false},
      {"yx\ry\r", true},
  };
  for (const Case& c : cases) {
    in_kernel([&] {
      Terminal t;
      int answered = -1;
      with_output(24, [&](ami_ostream& out) {
        std::string question = "Delete the rows";
        answered = out.promptYesNo(question) ? 1 : 0;
      });
      t.settle();
      EXPECT_EQ(t.output(), "Delete the rows (y or n)? ");
      for (char k : c.keys) t.type(std::string(1, k));
      EXPECT_EQ(answered, c.answer ? 1 : 0) << ::testing::PrintToString(c.keys);
    });
  }
}

TEST(Pager, AQuestionShowsTheAnswerAndEndsWithTwoLineEnds) {
  in_kernel([] {
    Terminal t;
    bool answered = false;
    with_output(24, [&](ami_ostream& out) {
      std::string question = "Go";
      answered = out.promptYesNo(question);
    });
    t.settle();
    t.output();
    t.type("y");
    EXPECT_EQ(t.output(), "\rGo (y or n)? y");  // the question again, with the answer
    t.type("\r");
    EXPECT_EQ(t.output(), "\r\n\r\n");
    EXPECT_TRUE(answered);
  });
}

TEST(Pager, TheTerminalsLossAnswersNoAndEndsAListing) {
  in_kernel([] {
    Terminal t;
    std::vector<int> results;
    ose::PROCESS parent = spawn("parent", 16, [] { ose::delay(1000000); });
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", parent);
    start_session([&](kos_io& io, rline& editor) {
      ami_ostream out(&io, refp<rline>(&editor));
      out.screenRows = 2;
      out.paginate(lines(1, 5));
      results.push_back(out.enabled);
      std::string question = "Sure";
      results.push_back(out.promptYesNo(question));
    });
    // The session's parent is in its process variable before its stream
    // binds: the spawn above runs after this body waits.
    ose::PROCESS session = 0;
    ose::hunt("session", 0, &session, nullptr);
    ose::set_env(session, "PARENT", id);
    t.settle();
    ose::kill_proc(parent);
    t.settle(3000);
    EXPECT_EQ(results, (std::vector<int>{0, 0}));
  });
}

}  // namespace
}  // namespace cairn::test
