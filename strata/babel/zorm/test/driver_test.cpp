// The compiler driver: reports to the ".err" listing, the result, abandoned
// compilations, the globals after a compilation, and two compilations at
// once under the module's semaphore.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/eli/envmod.h"
#include "kit/eli/input.h"
#include "kit/eli/strings.h"
#include "ose/ose.h"
#include "ose/test_kernel.h"
#include "strata/babel/zorm/command_line.h"
#include "strata/babel/zorm/driver.h"
#include "strata/babel/zorm/field_lists.h"
#include "strata/babel/zorm/parser.h"
#include "strata/babel/zorm/report.h"
#include "strata/babel/zorm/tree.h"

namespace zorm {
namespace {

std::vector<std::string>* g_events = nullptr;
// Installed as the event sink in SetUp. Without a vector the event is dropped.
void record_event(const char* text) {
  if (g_events) g_events->push_back(text);
}

// A stand-in for the parser: each line of the source is one step.
//   report <severity> <line> <column> <text>   (line -1: no position)
//   tree <n>      builds n nodes and an extraction list
//   panic         abandons the compilation
//   exhaust       asks the tree for more memory than there is
//   yield         hands the processor to another process
void fake_parser() {
  // The driver has already read the source; the steps come from its text in memory. A failed
  // ASSERT_NE leaves just this function, and the driver carries on.
  eli::InputFile* input = eli::CurrentInput();
  ASSERT_NE(input, nullptr);
  std::istringstream lines(input->text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string step;
    words >> step;
    if (step == "report") {
      int severity = 0;
      eli::POSITION pos{0, 0};
      words >> severity >> pos.line >> pos.col;
      std::string text;
      // Skips the blanks before the text and then takes the rest of the line, inner blanks
      // included.
      std::getline(words >> std::ws, text);
      // Stored in the string table, because the local text is gone when this step ends.
      const char* stored = eli::StringTable(eli::stostr(text.data(), static_cast<int>(text.size())));
      message(severity, stored, 0, pos.line < 0 ? nullptr : &pos);
    } else if (step == "tree") {
      int n = 0;
      words >> n;
      NODEPTR partial = nullptr;
      // Each round hangs one new set onto the sequence built so far, so a large n makes a long
      // chain on the left side.
      for (int i = 0; i < n; ++i) partial = Mk2Sequence(nullptr, partial, Mkset(nullptr, i));
      MkSequence(nullptr, partial);
      // Gives expect_all_clear a list whose removal it can notice.
      NewExtractionList();
    } else if (step == "panic") {
      OSEpanic("inconsistent %s", "tree");
    } else if (step == "exhaust") {
      // One byte more than the largest block, so the request cannot be met; the compilation is
      // abandoned with the event "out of memory".
      TreeNodeAlloc(eli::Obstack::kMaxBlock + 1);
    } else if (step == "yield") {
      ose::delay(1);
    }
  }
}

class ZormDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs at the same time out of each other's files.
    dir_ = "/tmp/i118-zorm-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    // A compilation writes its programs into the working directory.
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    SetSourceParser(fake_parser);
    g_events = &events_;
    SetEventSink(record_event);
  }
  void TearDown() override {
    SetSourceParser(ParseSource);
    // Null brings back the sink that writes to stderr; record_event would otherwise stay installed
    // after this test.
    SetEventSink(nullptr);
    SetCompilationSemaphore(nullptr);
    g_events = nullptr;
    // The working directory has to be left before it is deleted.
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
  }
  std::string source(const std::string& name, const std::string& text) const {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  static std::uint32_t compile(std::vector<std::string> args) {
    // The program name goes in before the pointers are taken, since an insertion could move the
    // strings.
    args.insert(args.begin(), "zorm");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return zorm_main(static_cast<int>(args.size()), argv.data());
  }
  static std::string read(const std::string& path) {
    std::ifstream f(path);
    std::ostringstream text;
    text << f.rdbuf();
    return text.str();
  }
  // Holds after a finished compilation and after an abandoned one alike: options, tables, inputs,
  // tree and reports are all empty. A cleared string table still counts one string.
  static void expect_all_clear() {
    EXPECT_EQ(RequestPolicy, 0);
    EXPECT_EQ(ResponsePolicy, 0);
    EXPECT_EQ(OutputBaseKey, eli::NoKey);
    EXPECT_EQ(OutputBaseKey_count, 0);
    EXPECT_EQ(Subscriber, eli::NoKey);
    EXPECT_EQ(TempDir, eli::NoKey);
    EXPECT_EQ(SourceFile, eli::NoKey);
    EXPECT_EQ(CLP_InputFile, eli::NoKey);
    EXPECT_EQ(error_count, 0);
    EXPECT_EQ(eli::RootEnv, eli::NoEnv);
    EXPECT_EQ(eli::NumberOfKeys(), 0);
    EXPECT_EQ(eli::NumberOfStrings(), 1);
    EXPECT_EQ(eli::NumberOfInputs(), 0);
    EXPECT_EQ(NumberOfExtractionLists(), 0);
    EXPECT_EQ(TreeSpace.bytes(), 0U);
    EXPECT_TRUE(Reports().empty());
    for (int count : ErrorCount) EXPECT_EQ(count, 0);
  }
  std::string dir_;
  std::filesystem::path home_;
  std::vector<std::string> events_;
};

TEST_F(ZormDriver, ReportsAreListedByPositionAndErrorsCounted) {
  std::string path = source("web.policy.zs",
                            "report 2 5 1 second error\n"
                            "report 1 2 7 a warning\n"
                            "report 0 -1 0 no position\n"
                            "report 2 2 3 first error\n"
                            "report 3 5 1 deadly after the error at the same place\n"
                            "report 5 9 9 odd severity\n");
  // The result counts the two reports of severity ERROR. The two DEADLY ones, one of them made
  // from the unknown severity 5, do not add to it.
  EXPECT_EQ(compile({"-c", "-o", "4352", path}), 2U);
  // Sorted by line and column, with the report without a position first as 0:0. At 5:1 the error
  // stays ahead of the deadly report because it was made earlier. "web.policy.zs" is cut at its
  // first dot, giving web.err.
  EXPECT_EQ(read(dir_ + "/web.err"),
            "0:0: NOTE: no position\n"
            "2:3: ERROR: first error\n"
            "2:7: WARNING: a warning\n"
            "5:1: ERROR: second error\n"
            "5:1: DEADLY: deadly after the error at the same place\n"
            "9:9: DEADLY: odd severity\n");
  // The one event is the notice about the unknown severity; ordinary reports raise none.
  ASSERT_EQ(events_.size(), 1U);
  EXPECT_NE(events_[0].find("severity 5"), std::string::npos);
  expect_all_clear();
}

TEST_F(ZormDriver, EventTextsAreCutAt4096Characters) {
  std::string long_text(5000, 'e');
  evtprintf("%s", long_text.c_str());
  // The text is 5001 characters long, so the exclamation mark is lost in the cut and both events
  // come out equal. The event is raised before the exception is thrown.
  EXPECT_THROW(OSEpanic("%s!", long_text.c_str()), CompilationAbandoned);
  ASSERT_EQ(events_.size(), 2U);
  EXPECT_EQ(events_[0], long_text.substr(0, 4096));
  EXPECT_EQ(events_[1], long_text.substr(0, 4096));
}

TEST_F(ZormDriver, ListingNames) {
  EXPECT_STREQ(ListingName("web.zs"), "web.err");
  EXPECT_STREQ(ListingName("a.b.c"), "a.err");
  // The dot in the directory x.d is left alone: the cut is at the first dot of the last path
  // component.
  EXPECT_STREQ(ListingName("/tmp/x.d/web.zs"), "/tmp/x.d/web.err");
  EXPECT_STREQ(ListingName("plain"), "plain.err");
  // No driver run clears the string tables for this test.
  eli::ResetStringTables();
}

TEST_F(ZormDriver, PanicAndExhaustionAbandonTheCompilation) {
  struct Case {
    const char* text;
    const char* listing;  // what was reported before
    const char* event;
  };
  // Reports made before the break still reach the listing, and the step after it is never run.
  const Case cases[] = {
      {"report 2 1 1 before\npanic\nreport 2 2 2 never\n", "1:1: ERROR: before\n", "inconsistent tree"},
      {"tree 10\nexhaust\nreport 2 2 2 never\n", "", "out of memory"},
  };
  for (const Case& c : cases) {
    // Emptied for each row, since the comparison below expects exactly one event.
    events_.clear();
    std::string path = source("p.zs", c.text);
    EXPECT_EQ(compile({path}), kCompilationAbandoned) << c.text;
    EXPECT_EQ(read(dir_ + "/p.err"), c.listing) << c.text;
    EXPECT_EQ(events_, std::vector<std::string>{c.event});
    expect_all_clear();
  }
}

TEST_F(ZormDriver, BadCommandLineEndsTheCompilationNotTheProcess) {
  std::string path = source("web.zs", "report 2 1 1 not reached\n");
  EXPECT_EQ(compile({"-o42", path}), kCompilationAbandoned);
  std::string listing = read(dir_ + "/web.err");
  // rfind from position 0 can match nowhere but at the start, so this checks the beginning of the
  // listing: the message, then the usage text.
  EXPECT_EQ(listing.rfind("-o must not have a joined value\nUsage: zorm [options] parameters\n", 0), 0U);
  EXPECT_NE(listing.find("    SourceFile      \n"), std::string::npos);
  expect_all_clear();
  EXPECT_EQ(compile({"--help"}), kCompilationAbandoned);  // no source: no listing
  expect_all_clear();
  EXPECT_EQ(compile({}), 0U);  // the source is standard input, which this parser leaves unread
  expect_all_clear();
}

TEST_F(ZormDriver, MissingSourceIsAnError) {
  std::string path = dir_ + "/absent.zs";
  // Not abandoned: the missing file is an ordinary ERROR without a position, so the result is 1
  // and the listing shows 0:0.
  EXPECT_EQ(compile({path}), 1U);
  EXPECT_EQ(read(dir_ + "/absent.err"), "0:0: ERROR: can not open the source file " + path + "\n");
  expect_all_clear();
}

TEST_F(ZormDriver, NoParserAbandons) {
  SetSourceParser(nullptr);
  std::string path = source("a.zs", "");
  EXPECT_EQ(compile({path}), kCompilationAbandoned);
  // Abandoning without a parser must be announced by one event; its wording is left open.
  EXPECT_EQ(events_.size(), 1U);
  expect_all_clear();
}

TEST_F(ZormDriver, TwoCompilationsInARowAreAlike) {
  // The large tree makes memory that was not released show up in expect_all_clear. The result is
  // 1, because the note is not counted.
  std::string path = source("same.zs", "tree 100000\nreport 2 3 4 an error\nreport 0 1 1 a note\n");
  EXPECT_EQ(compile({"-s", "-o", "4352", path}), 1U);
  std::string first = read(dir_ + "/same.err");
  expect_all_clear();
  EXPECT_EQ(compile({"-s", "-o", "4352", path}), 1U);
  EXPECT_EQ(read(dir_ + "/same.err"), first);
  EXPECT_EQ(first, "1:1: NOTE: a note\n3:4: ERROR: an error\n");
  expect_all_clear();
}

// The real parser and evaluation leave nothing of a compilation behind:
// the same source twice gives the same listing.
TEST_F(ZormDriver, ARealCompilationLeavesNothingBehind) {
  SetSourceParser(ParseSource);
  std::string path = source("real.zs",
                            "namespace user;\nheader :user:Host text \"Host\";\nparse R \"(a)(b)\";\n"
                            "field P from Host extract 2 parse R type int;\nderived D { P } type int;\n"
                            "function policy { int x; x = x + 1; decide { when P == \"x\" or D > 1 { tunnel; } } }\n"
                            "use Gone;\n");
  // The comparison of the integer field P with a string and the unknown name Gone make two errors.
  // P is at column 51, after 50 characters. The use of D as an integer passes.
  EXPECT_EQ(compile({"-c", "-o", "4352", path}), 2U);
  std::string first = read(dir_ + "/real.err");
  EXPECT_EQ(first,
            "6:51: ERROR: Cannot use string expression with integer field: P\n"
            "7:5: ERROR: identifier is not defined: Gone\n");
  expect_all_clear();
  EXPECT_EQ(compile({"-c", "-o", "4352", path}), 2U);
  EXPECT_EQ(read(dir_ + "/real.err"), first);
  expect_all_clear();
}

TEST_F(ZormDriver, TwoProcessesCompileOneAtATime) {
  std::string a = source("a.zs", "report 2 1 1 a one\nyield\nreport 2 2 2 a two\nyield\nreport 1 3 3 a three\n");
  std::string b = source("b.zs", "report 0 1 5 b one\nyield\nreport 2 1 6 b two\n");
  std::uint32_t result_a = 0, result_b = 0;
  // First both sources are compiled one after the other, to have listings and results that no
  // other process could have touched.
  ose::test::in_kernel([&] {
    result_a = compile({a});
    result_b = compile({b});
  });
  ASSERT_EQ(result_a, 2U);
  ASSERT_EQ(result_b, 1U);
  // Read now, because the second round writes the same files again.
  std::string alone_a = read(dir_ + "/a.err");
  std::string alone_b = read(dir_ + "/b.err");
  // Zeroed, so the checks at the end cannot pass on results of the first round.
  result_a = result_b = 0;
  ose::test::in_kernel([&] {
    // A count of 1 lets one compilation in at a time. The yield steps give up the processor
    // halfway; without the semaphore the other process would then add to the same reports, strings
    // and tree.
    ose::SEMAPHORE* sem = ose::create_sem(1);
    SetCompilationSemaphore(sem);
    // Starts at 0 and is signalled once by each compiler, so the two waits below return after both
    // have finished. The processes use locals of this function, which must not end sooner.
    ose::SEMAPHORE* done = ose::create_sem(0);
    ose::test::spawn("compilerA", 16, [&] {
      result_a = compile({a});
      ose::signal_sem(done);
    });
    ose::test::spawn("compilerB", 16, [&] {
      result_b = compile({b});
      ose::signal_sem(done);
    });
    ose::wait_sem(done);
    ose::wait_sem(done);
    // The driver must not keep a semaphore that was created inside this kernel run.
    SetCompilationSemaphore(nullptr);
  });
  EXPECT_EQ(result_a, 2U);
  EXPECT_EQ(result_b, 1U);
  EXPECT_EQ(read(dir_ + "/a.err"), alone_a);
  EXPECT_EQ(read(dir_ + "/b.err"), alone_b);
  expect_all_clear();
}

}  // namespace
}  // namespace zorm
