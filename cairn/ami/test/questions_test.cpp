// The questions an owner asks through a session, answered on the test
// terminal, and multi-line input from a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ami_testing.h"
#include "cairn/smdb/qrelem.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace cairn::test {
namespace {

// The first unanswered question of the session's environment, or null.
refp<qrelem> first_question(ami& s) {
  refp<qrelem> q;
  s.env.getunanswered(q);
  return q;
}

std::string answer_of(ami& s, const std::string& text) {
  for (const refp<qrelem>& q : s.env.questions())
    if (q->text == text) return q->answer;
  return "<none>";
}

// The local answer is dropped: the tests call confirm() afterwards and read the answer from the
// environment's list.
void ask_free_text(ami& s, const std::string& text) {
  std::string answer;
  s.env.ask(text, answer, false, true, 0, 0, 0);
}

void ask_yes_no(ami& s, const std::string& text, bool echo) {
  std::string answer;
  s.env.ask(text, answer, true, echo, 0, 0, 0);
}

TEST(AmiQuestions, NoOneToAskOrNothingToAsk) {
  in_session([](ami& s) {
    s.nonInteractive = true;
    s.env.confirm("Really?", 0, 0);
    // With nobody to ask, confirm() gives true and leaves the question open; an interactive
    // session without questions gives false.
    EXPECT_TRUE(s.confirm());
    EXPECT_TRUE(first_question(s).get());  // still unanswered
    s.nonInteractive = false;
    s.env.clearQuestions();
    EXPECT_FALSE(s.confirm());
  });
}

TEST(AmiQuestions, YesNoAndContinueStyleAnswers) {
  const std::string shown = in_session([](ami& s) {
    ask_yes_no(s, "Overwrite the file", false);
    // "maybe" is not taken and the question is put again; "YES" is accepted in capitals and stored
    // as "y".
    s.rl->giveinput("maybe\rYES\r");
    EXPECT_TRUE(s.confirm());
    EXPECT_EQ(answer_of(s, "Overwrite the file"), "y");

    s.env.clearQuestions();
    s.env.confirm("Delete everything?", 0, 0);
    s.rl->giveinput("n\r");
    EXPECT_FALSE(s.confirm());  // a refused continue-style question
    EXPECT_EQ(answer_of(s, "Delete everything?"), "n");
  });
  EXPECT_NE(shown.find("Overwrite the file (y or n): "), std::string::npos) << shown;
  EXPECT_NE(shown.find("Delete everything? (y or n): "), std::string::npos) << shown;
}

TEST(AmiQuestions, FreeTextAndALabel) {
  const std::string shown = in_session([](ami& s) {
    ask_free_text(s, "Warning: the name of the new file");
    // The bare return is an empty answer, which brings the "Please give answer: " prompt; the
    // second line is then taken.
    s.rl->giveinput("\rnotes.txt\r");
    EXPECT_TRUE(s.confirm());
    EXPECT_EQ(answer_of(s, "Warning: the name of the new file"), "notes.txt");
  });
  EXPECT_NE(shown.find("Warning: t"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Please give answer: "), std::string::npos) << shown;
}

TEST(AmiQuestions, AnInterruptCancelsTheQuestions) {
  in_session([](ami& s) {
    ask_yes_no(s, "Go on", true);
    ask_yes_no(s, "And on", true);
    // A single Ctrl-C ends both questions: the second stays in the list with an empty answer.
    s.rl->giveinput("\x03");
    EXPECT_FALSE(s.confirm());
    EXPECT_EQ(answer_of(s, "And on"), "");
  });
}

TEST(AmiQuestions, MultiLineInputFromAFile) {
  in_session([](ami& s) {
    // The carriage return must come back as a newline, and reading stops after the "(ctrl-z)"
    // line, which is itself kept.
    write_file("/ram/ml.txt", "first\rline\nsecond\n(ctrl-z)\nnot read\n");
    ose::FILE* f = ose::fopen("/ram/ml.txt", "r");
    ASSERT_NE(f, nullptr);
    ose::set_envp(ose::current_process(), "AMI_RC_IN_FILE", ose::OSADDRESS(f));
    char* text = nullptr;
    EXPECT_TRUE(s.getMlInput(&text));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "first\nline\nsecond\n(ctrl-z)\n");
    // The text is allocated for the caller, who must free it.
    std::free(text);
    // Cleared before the file is closed, so the variable does not hold a dead pointer.
    ose::set_envp(ose::current_process(), "AMI_RC_IN_FILE", 0);
    ose::fclose(f);
  });
}

}  // namespace
}  // namespace cairn::test
