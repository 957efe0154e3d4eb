// The output patterns: each one's exact text, strings from the
// configuration read back unchanged by a real Tcl interpreter, and the
// written program files.
#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/eli/strings.h"
#include "kit/eli/deftbl.h"
#include "strata/babel/zorm/analysis.h"
#include "strata/babel/zorm/driver.h"
#include "strata/babel/zorm/matcher.h"
#include "strata/babel/zorm/parser.h"
#include "strata/babel/zorm/properties.h"
#include "strata/babel/zorm/tree.h"
#include "strata/babel/zorm/ptg.h"
#include "strata/babel/zorm/report.h"

namespace zorm {
namespace {

// Checks output at three levels: single patterns as text, strings as a Tcl interpreter reads them,
// and the files of whole compilations, for which the fixtures derived from this one add a
// directory and hooks. Output nodes, reports and strings are global, so they are reset after each
// test. No tree is opened here, because building and printing a pattern needs none.
class ZormOutput : public ::testing::Test {
 protected:
  void TearDown() override {
    ResetPtg();
    ResetReports();
    eli::ResetStringTables();
  }
};

// The node is built by a function, not held ready made, so that the loop makes each one just
// before printing it.
struct PatternCase {
  const char* name;
  std::function<PTGNode()> build;
  std::string text;
};

// Operands in the table are plain words made with this, so an expected text shows exactly what the
// pattern itself adds around them.
PTGNode t(const char* text) { return PTGText(text); }

TEST_F(ZormOutput, EveryPatternPrintsItsText) {
  // Spacing counts to the byte: loc is followed by two blanks where locP has one. PTGpolicySingle
  // leaves its bracket open on purpose, and PTGpolicyPair closes it with the running $rp.
  // PTGtransformProgram prints its argument right behind "set rp 0", so the text "0" gives "set rp
  // 00", which the file tests below meet again.
  const PatternCase cases[] = {
      {"PTGNULL", [] { return PTGNULL; }, ""},
      {"PTGText", [] { return t("iEQ"); }, "iEQ"},
      {"PTGString", [] { return PTGString("abc"); }, "abc"},
      {"PTGBracedString", [] { return PTGBracedString("GET"); }, "{GET}"},
      {"PTGConcat", [] { return PTGConcat(t("a"), t("b")); }, "ab"},
      {"PTGConcat of empties", [] { return PTGConcat(PTGNULL, PTGNULL); }, ""},
      {"PTGspaceConcat", [] { return PTGspaceConcat(t("a"), t("b")); }, "a b"},
      {"PTGPair", [] { return PTGPair(t("a"), t("b")); }, "a\nb"},
      {"PTGConstant", [] { return PTGConstant(-42); }, "-42"},
      {"PTGfieldReference", [] { return PTGfieldReference(3); }, "$dr(3)"},
      {"PTGFieldName", [] { return PTGFieldName(eli::MakeName("METHOD")); }, "$::DR(METHOD)"},
      {"PTGL4", [] { return PTGL4(-1062731775, 24); }, "-1062731775 24"},
      {"PTGbinopSPE", [] { return PTGbinopSPE(t("iEQ"), PTGConstant(80), t("f")); }, "iEQ 80 f"},
      {"PTGquotedUnop", [] { return PTGquotedUnop(t("NOT"), t("p")); }, "NOT [p]"},
      {"PTGand", [] { return PTGand(t("a"), t("b")); }, "AND [a] [b]"},
      {"PTGor", [] { return PTGor(t("a"), t("b")); }, "OR [a] [b]"},
      {"PTGStrExtraction", [] { return PTGStrExtraction(t("sEQ"), PTGString("id"), PTGBracedString("x")); },
       "sHAS id [sEQ {x}]"},
      {"PTGIntExtraction", [] { return PTGIntExtraction(t("iGT"), PTGString("id"), PTGConstant(3)); },
       "iHAS id [iGT 3]"},
      {"PTGallPorts", [] { return PTGallPorts(t("f")); }, "APR f"},
      {"PTGonePort", [] { return PTGonePort(t("f")); }, "OPR f"},
      {"PTGpolicy", [] { return PTGpolicy(t("p"), t("b")); }, "OPP [p] b"},
      {"PTGtransformPolicy", [] { return PTGtransformPolicy(t("p"), t("[NOP]")); }, "TP [p] [NOP]"},
      {"PTGpolicySingle", [] { return PTGpolicySingle(t("e")); }, "set rp [e"},
      {"PTGpolicyPair", [] { return PTGpolicyPair(PTGpolicySingle(t("e")), t("L")); }, "L\nset rp [e $rp]"},
      {"PTGverbPair", [] { return PTGverbPair(t("CO"), PTGNULL); }, "[CO ]"},
      {"PTGfpid", [] { return PTGfpid(3); }, "fpID 3"},
      {"PTGloc", [] { return PTGloc("u"); }, "loc  $::DR(LOCATION) {u} $::DR(RxData)"},
      {"PTGlocP", [] { return PTGlocP("u"); }, "locP $::DR(LOCATION) {u} $::DR(RxData)"},
      {"PTGcookie", [] { return PTGcookie("c"); }, "cookie c"},
      {"PTGquery", [] { return PTGquery("q"); }, "query q"},
      {"PTGcookiePersist", [] { return PTGcookiePersist("a", "b"); }, "cookiePersist [pSMC {a} {b}]"},
      {"PTGdynamicCookiePersist", [] { return PTGdynamicCookiePersist("a", "b", 9); },
       "cookiePersist [pDSMC {a} {b} 9]"},
      {"PTGdeleteHeader", [] { return PTGdeleteHeader(t("f")); }, "hd f"},
      {"PTGlocationHeader", [] { return PTGlocationHeader(t("f")); }, "tLM f"},
      {"PTGinsertHeader", [] { return PTGinsertHeader("X: 1"); }, "hiCH $::DR(EoH) {X: 1}"},
      {"PTGsourceipHeader", [] { return PTGsourceipHeader("X-IP"); }, "hiSIP $::DR(EoH) X-IP"},
      {"PTGsslcipherHeader", [] { return PTGsslcipherHeader("X-SSL"); }, "hiSSL $::DR(EoH) X-SSL"},
      {"PTGstickyHeader", [] { return PTGstickyHeader("a", "b"); }, "hiSH  $::DR(EoH) {a} {b}"},
      {"PTGdstickyHeader", [] { return PTGdstickyHeader(); }, "hiSHWD  $::DR(EoH)"},
      {"PTGrequestProgram", [] { return PTGrequestProgram("prg", 20000, "hostname", 80, t("\nL")); },
       "set rp 0\nL\nset qp [QP prg $rp]\nprg rcvLimit 20000\nprg host {hostname}\nprg port 80\nreturn $qp\n"},
      {"PTGresponseProgram", [] { return PTGresponseProgram(PTGNULL); }, "set rp 0\nreturn [RSP $rp]\n"},
      {"PTGtransformProgram", [] { return PTGtransformProgram(t("0")); }, "set rp 00\nreturn [TPgm $rp]\n"},
  };
  for (const PatternCase& c : cases) EXPECT_EQ(PTGToString(c.build()), c.text) << c.name;
}

TEST_F(ZormOutput, AnUndefinedFieldNameRaisesAnErrorWhereItIsRead) {
  // Printing goes on without a report; the error command stands in the index of the variable,
  // where Tcl runs it on substituting the word.
  EXPECT_EQ(PTGToString(PTGFieldName(0)), "$::DR([error {No symbol defined}])");
}

TEST_F(ZormOutput, ChoicesPrintFromTheLastToTheFirst) {
  // The list of a selection is built from its last element: the last one's line comes first.
  PTGNode list = PTGNULL;
  // A pair prints its list before its own line, so c2, wrapped first, comes out above c1. When
  // run, rp goes from 0 to [c2 0] and then to [c1 [c2 0]]: the first choice of the source ends up
  // outermost.
  for (const char* e : {"c2", "c1"}) list = PTGpolicyPair(PTGpolicySingle(t(e)), list);
  EXPECT_EQ(PTGToString(PTGrequestProgram("x", 20000, "h", 8080, list)),
            "set rp 0\nset rp [c2 $rp]\nset rp [c1 $rp]\nset qp [QP x $rp]\nx rcvLimit 20000\nx host {h}\n"
            "x port 8080\nreturn $qp\n");
}

TEST_F(ZormOutput, DeepTextsPrintWithoutRecursion) {
  PTGNode list = PTGNULL;
  // Ids of one digit keep each line at 20 characters, newline included, so the whole size is a
  // plain product. The list starts with the line of i = 0 and ends with that of i = 99999, whose
  // id is 9.
  for (int i = 0; i < 100000; ++i) list = PTGpolicyPair(PTGpolicySingle(PTGfpid(i % 10)), list);
  std::string text = PTGToString(list);
  EXPECT_EQ(text.size(), 100000 * std::string("\nset rp [fpID 0 $rp]").size());
  EXPECT_EQ(text.substr(0, 20), "\nset rp [fpID 0 $rp]");
  EXPECT_EQ(text.substr(text.size() - 20), "\nset rp [fpID 9 $rp]");
}

// How strings that cannot stay braced or bare are written.
TEST_F(ZormOutput, StringsAreQuotedWhereTheyWouldChangeTheWord) {
  // Braces are enough for blanks, dollars, square brackets and semicolons, but not for a string
  // holding a brace, a backslash or a control or high byte: there the braced form falls back to
  // backslashes and equals the bare one. Bytes are written with three octal digits, tab as \011,
  // so that a digit following in the string cannot join the escape. The empty string needs {} even
  // when bare, or its word would vanish from the command.
  struct Case {
    const char* s;
    const char* braced;
    const char* bare;
  } const cases[] = {
      {"a b", "{a b}", "a\\ b"},        {"", "{}", "{}"},
      {"[x]", "{[x]}", "\\[x\\]"},      {"$x;", "{$x;}", "\\$x\\;"},
      {"a}b{", "a\\}b\\{", "a\\}b\\{"}, {"\\", "\\\\", "\\\\"},
      {"\"#", "{\"#}", "\\\"\\#"},      {"a\tb\x7f\xff", "a\\011b\\177\\377", "a\\011b\\177\\377"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PTGToString(PTGBracedString(c.s)), c.braced) << c.s;
    EXPECT_EQ(PTGToString(PTGString(c.s)), c.bare) << c.s;
  }
}

// A safe interpreter whose commands record their arguments; "pwned" marks
// that a string ran as a command.
class RecordingTcl {
 public:
  RecordingTcl() {
    // Sets up the Tcl library and has to come before the first interpreter is created.
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    Tcl_MakeSafe(interp_);
    // The cookie patterns hand their strings to a nested pSMC or pDSMC command, whose arguments
    // rec never sees, so these two record as well.
    for (const char* name : {"rec", "pSMC", "pDSMC"}) Tcl_CreateObjCommand(interp_, name, record, this, nullptr);
    Tcl_CreateObjCommand(interp_, "pwned", pwn, this, nullptr);
    // The patterns read these variables; without them substitution would fail before rec is even
    // called.
    Tcl_Eval(interp_, "set ::DR(LOCATION) l; set ::DR(RxData) r; set ::DR(EoH) e");
  }
  // The commands hold the address of this object as their client data and the destructor deletes
  // the interpreter, so a copy would record into the wrong object and delete the interpreter
  // twice.
  RecordingTcl(const RecordingTcl&) = delete;
  RecordingTcl& operator=(const RecordingTcl&) = delete;
  ~RecordingTcl() { Tcl_DeleteInterp(interp_); }

  // Runs "rec" before the text; the words every recording command received.
  std::vector<std::string> run(const std::string& text, std::string* error) {
    // Cleared on each run, so that a word found afterwards came from this text. The error is
    // assigned only on failure, so the caller has to pass in an empty string.
    words_.clear();
    if (Tcl_Eval(interp_, ("rec " + text).c_str()) != TCL_OK) *error = Tcl_GetStringResult(interp_);
    return words_;
  }
  bool pwned = false;

 private:
  static int record(ClientData self, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    // The first object is the command's own name and is skipped. Words of a nested command land in
    // the list before those of rec, because Tcl runs the substitution first.
    for (int i = 1; i < objc; ++i) {
      int length = 0;
      // Read as bytes and not as a Tcl string: a character such as \377 takes two bytes in UTF-8,
      // and the comparison with the single byte of the source string would fail.
      unsigned char* bytes = Tcl_GetByteArrayFromObj(objv[i], &length);
      static_cast<RecordingTcl*>(self)->words_.emplace_back(reinterpret_cast<char*>(bytes), length);
    }
    return TCL_OK;
  }
  static int pwn(ClientData self, Tcl_Interp*, int, Tcl_Obj* const[]) {
    // Reached only if Tcl ran [pwned] as a command instead of passing it on as text.
    static_cast<RecordingTcl*>(self)->pwned = true;
    return TCL_OK;
  }
  Tcl_Interp* interp_;
  std::vector<std::string> words_;
};

TEST_F(ZormOutput, StringsReachTclAsTheirBytes) {
  std::vector<std::string> strings = {"}", "{",  "a}b{", "\\", "]",  "[pwned]", "$x", "$::env(HOME)",
                                      ";", "\"", " ",    "",   "#x", "a\\\nb",  "{}", "plain"};
  // The loop appends to the vector it walks, so the count is taken first; otherwise the long
  // strings would be lengthened in turn. Each string that is not empty is repeated until it has at
  // least 512 bytes: "plain" goes in 103 times and makes 515. The empty one is left out, as
  // repeating it would never reach the length.
  for (std::size_t i = 0, n = strings.size(); i < n; ++i) {
    std::string s;
    while (!strings[i].empty() && s.size() < 512) s += strings[i];
    if (!s.empty()) strings.push_back(s);
  }
  std::string every;
  // Byte 0 cannot take part, since the patterns take C strings, which end there.
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
  strings.push_back(every);
  const std::function<PTGNode(const char*)> patterns[] = {
      PTGString,
      PTGBracedString,
      PTGloc,
      PTGlocP,
      PTGcookie,
      PTGquery,
      [](const char* s) { return PTGcookiePersist(s, s); },
      [](const char* s) { return PTGdynamicCookiePersist(s, s, 1); },
      PTGinsertHeader,
      PTGsourceipHeader,
      PTGsslcipherHeader,
      [](const char* s) { return PTGstickyHeader(s, s); },
  };
  RecordingTcl tcl;
  for (const std::string& s : strings) {
    for (std::size_t p = 0; p < std::size(patterns); ++p) {
      // Each string goes through each pattern and is run once.
      std::string text = PTGToString(patterns[p](s.c_str())), error;
      std::vector<std::string> words = tcl.run(text, &error);
      EXPECT_EQ(error, "") << text;
      // The string has to arrive as one whole word, byte for byte. Its position is left open,
      // because the patterns put words of their own around it, such as the value of LOCATION.
      EXPECT_NE(std::find(words.begin(), words.end(), s), words.end()) << "pattern " << p << ": " << text;
    }
  }
  // The flag is never cleared, so one check after the loops covers all the runs.
  EXPECT_FALSE(tcl.pwned);
}

// The event sink captures nothing and reaches the running test's vector through this pointer,
// which is null outside such a test.
std::vector<std::string>* g_events = nullptr;

// Compilations write their programs into the working directory: each case
// runs in a directory of its own.
class ZormOutputFiles : public ZormOutput {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time in separate processes
    // out of each other's files.
    dir_ = "/tmp/i120-zorm-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    // Saved before the change, because TearDown has to leave the directory before removing it.
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    g_events = &events_;
    SetEventSink([](const char* text) { g_events->push_back(text); });
  }
  void TearDown() override {
    // The sink goes before the pointer it writes through, and the working directory is left before
    // it is deleted. The base class comes last and resets the global tables.
    SetEventSink(nullptr);
    g_events = nullptr;
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
    ZormOutput::TearDown();
  }
  std::uint32_t compile(std::vector<std::string> args, const std::string& text) {
    return run(std::move(args), text).result;
  }
  Compilation run(std::vector<std::string> args, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before the compilation opens it. Each run replaces the source of the one before.
    std::ofstream(dir_ + "/web.zs") << text;
    args.insert(args.begin(), "zorm");
    args.push_back(dir_ + "/web.zs");
    // The pointers lead into the strings of args, so they are collected only once nothing more is
    // added, as an insertion could move the strings. The closing null is not counted in the
    // argument count.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return RunCompilation(static_cast<int>(args.size()), argv.data());
  }
  // A directory whose name ends in .tcl is listed too, which a test below relies on. The names are
  // sorted because directory iteration has no fixed order.
  std::vector<std::string> tcl_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().extension() == ".tcl") names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path home_;
  std::vector<std::string> events_;
  // Opened as binary so that the bytes compare unchanged. A file that cannot be opened reads as an
  // empty string, so a missing program shows up as a text mismatch.
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(ZormOutputFiles, AFileIsReplacedByTheWholeText) {
  std::string name = dir_ + "/0000000a.tcl";
  // The old content has 37 bytes and the new text 28, so anything left of the old file would show
  // at the end.
  std::ofstream(name) << "an older and much longer program text";
  EXPECT_TRUE(PTGOutFile(name.c_str(), PTGtransformProgram(PTGText("0"))));
  EXPECT_EQ(read(name), "set rp 00\nreturn [TPgm $rp]\n");
  EXPECT_EQ(ErrorCount[DEADLY], 0);
}

// A compile again of the same configuration writes nothing: a file that
// holds the text already keeps its time; one that differs, even by a byte
// at its end, is written.
TEST_F(ZormOutputFiles, AFileThatHoldsTheTextAlreadyIsLeftAsItIs) {
  const std::string text = "set rp 00\nreturn [TPgm $rp]\n";
  // Four ways to relate to the new text: equal, one byte longer, one byte shorter, and of equal
  // length with one byte changed. Comparing only the length, or only a common beginning, would get
  // at least one of them wrong.
  struct Case {
    std::string held;
    bool written;
  } const cases[] = {{text, false},
                     {text + "\n", true},
                     {text.substr(0, text.size() - 1), true},
                     {"set rp 01\nreturn [TPgm $rp]\n", true}};
  // A day back is far enough that a write shows in the file time whatever the resolution of the
  // clock.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  for (const Case& c : cases) {
    const std::string name = dir_ + "/0000000b.tcl";
    std::ofstream(name) << c.held;
    std::filesystem::last_write_time(name, old);
    EXPECT_TRUE(PTGOutFile(name.c_str(), PTGtransformProgram(PTGText("0")))) << c.held;
    EXPECT_EQ(read(name), text) << c.held;
    // PTGOutFile returns true whether it wrote or not, so the file time is the only sign of which
    // of the two happened.
    EXPECT_EQ(std::filesystem::last_write_time(name) != old, c.written) << c.held;
  }
  // A directory holds no text, not even an empty one.
  EXPECT_FALSE(PTGOutText(dir_.c_str(), ""));
  // The four cases above raised nothing; the one deadly report comes from the directory.
  EXPECT_EQ(ErrorCount[DEADLY], 1);
}

TEST_F(ZormOutputFiles, AFileThatCannotBeWrittenIsReported) {
  // The first two names fail on opening, one being a directory and the other lying in a directory
  // that does not exist. /dev/full opens normally and refuses the data, so it reaches the other
  // message, the one for writing.
  struct Case {
    std::string name;
    std::string report;
  } const cases[] = {
      {dir_, "ERROR: PTGOutFile: output file '" + dir_ + "' can't be opened.\n"},
      {dir_ + "/missing/00000004.tcl",
       "ERROR: PTGOutFile: output file '" + dir_ + "/missing/00000004.tcl' can't be opened.\n"},
      {"/dev/full", "ERROR: PTGOutFile: output file '/dev/full' can't be written.\n"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the count of one below means this case's report alone.
    ResetReports();
    EXPECT_FALSE(PTGOutFile(c.name.c_str(), PTGText("return [GPP 0]\n"))) << c.name;
    ASSERT_EQ(Reports().size(), 1U) << c.name;
    EXPECT_EQ(Reports()[0].severity, DEADLY);
    EXPECT_EQ(std::string(Reports()[0].text), c.report);
  }
  // The failed attempts neither replaced the directory nor created the missing one.
  EXPECT_TRUE(std::filesystem::is_directory(dir_));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
}

// 331776 is 0x00051000.
TEST_F(ZormOutputFiles, ACompilationWritesItsThreePrograms) {
  // The file names are the output base plus 4, 5 and 6 in eight hexadecimal digits, for the parse,
  // policy and transform programs. The source defines neither a policy nor a transform, so each
  // program is the empty form: with -c the policy file raises an error when run, with -s it is a
  // response program without choices.
  struct Case {
    std::vector<std::string> args;
    std::string policy;
  } const cases[] = {
      {{"-c", "-o", "331776"}, "error {No Policy program}\n"},
      {{"-s", "-o", "331776"}, "set rp 0\nreturn [RSP $rp]\n"},
  };
  for (const Case& c : cases) {
    // Both cases share the fixture's vector, and the comparison below is with the events of one
    // compilation.
    events_.clear();
    EXPECT_EQ(compile(c.args, "function other { }\n"), 0U) << c.args[0];
    EXPECT_EQ(tcl_files(), (std::vector<std::string>{"00051004.tcl", "00051005.tcl", "00051006.tcl"}));
    EXPECT_EQ(read(dir_ + "/00051004.tcl"), "return [GPP 0]\n");
    EXPECT_EQ(read(dir_ + "/00051005.tcl"), c.policy) << c.args[0];
    EXPECT_EQ(read(dir_ + "/00051006.tcl"), "set rp 00\nreturn [TPgm $rp]\n");
    EXPECT_EQ(events_, (std::vector<std::string>{"Policy Register count = 0", "Header count = 0", "Field count = 0",
                                                 "pid is " + std::to_string(::getpid())}));
  }
}

TEST_F(ZormOutputFiles, WithoutAnOutputBaseNothingIsWritten) {
  // Leaving out -o drops the files but not the analysis: the same four events are raised as with
  // an output base.
  EXPECT_EQ(compile({"-c"}, "function other { }\n"), 0U);
  EXPECT_EQ(tcl_files(), std::vector<std::string>{});
  EXPECT_EQ(events_, (std::vector<std::string>{"Policy Register count = 0", "Header count = 0", "Field count = 0",
                                               "pid is " + std::to_string(::getpid())}));
}

TEST_F(ZormOutputFiles, ErrorsStillWriteTheProgramsAndAreCounted) {
  // y has no declaration, which makes one error. The result is that count, and all three files are
  // there in spite of it.
  EXPECT_EQ(compile({"-c", "-o", "331776"}, "function f { y = 1; }\n"), 1U);
  EXPECT_EQ(tcl_files(), (std::vector<std::string>{"00051004.tcl", "00051005.tcl", "00051006.tcl"}));
}

// The transform file comes first, then the policy file: a policy file that
// cannot be written leaves the parse file unwritten, and the result says so.
TEST_F(ZormOutputFiles, AFileThatCannotBeWrittenEndsTheOutput) {
  // A directory under the policy file's name makes opening that file fail, while the names around
  // it stay free.
  std::filesystem::create_directory(dir_ + "/00051005.tcl");
  EXPECT_EQ(compile({"-c", "-o", "331776"}, "function other { }\n"), 1U);
  // The policy name listed here is the blocking directory itself; the parse file, 00051004.tcl, is
  // the one that is absent.
  EXPECT_EQ(tcl_files(), (std::vector<std::string>{"00051005.tcl", "00051006.tcl"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/00051005.tcl"));
  EXPECT_EQ(read(dir_ + "/00051006.tcl"), "set rp 00\nreturn [TPgm $rp]\n");
  // The programs lie beside the source.
  EXPECT_NE(read(dir_ + "/web.err")
                .find("DEADLY: ERROR: PTGOutFile: output file '" + dir_ + "/00051005.tcl' can't be opened."),
            std::string::npos);
}

// The compiler process serves the programs from what the compilation hands
// over: each text as its file holds it, and a file not written whole
// marked so.
TEST_F(ZormOutputFiles, ACompilationHandsOverTheProgramsItWroteAndItsListing) {
  // The source has an error on purpose, so that the listing has something in it and the programs
  // are seen to be handed over even so.
  const Compilation done = run({"-c", "-o", "331776"}, "function f { y = 1; }\n");
  EXPECT_EQ(done.result, 1U);
  EXPECT_EQ(done.listing, read(dir_ + "/web.err"));
  EXPECT_NE(done.listing.find("ERROR"), std::string::npos) << done.listing;
  ASSERT_EQ(done.programs.size(), 3U);
  // Programs are handed over in the order of writing: transform, policy, parse.
  const std::uint32_t handles[] = {0x00051006, 0x00051005, 0x00051004};
  for (std::size_t i = 0; i < 3; ++i) {
    char name[16];
    // Eight digits with leading zeros, so 0x00051006 gives /00051006.tcl. With the closing null
    // that is 14 characters, which fit in the 16.
    std::snprintf(name, sizeof name, "/%08x.tcl", unsigned(handles[i]));
    EXPECT_EQ(done.programs[i].handle, handles[i]);
    EXPECT_TRUE(done.programs[i].whole) << name;
    EXPECT_EQ(done.programs[i].text, read(dir_ + name)) << name;
  }

  // The first run left a real file under this name, which has to go before a directory can take
  // its place.
  std::filesystem::remove(dir_ + "/00051005.tcl");
  std::filesystem::create_directory(dir_ + "/00051005.tcl");
  const Compilation blocked = run({"-c", "-o", "331776"}, "function other { }\n");
  // The program that failed is still handed over, with an empty text and not marked whole; the
  // parse program after it is not attempted and has no entry, so there are two and not three.
  ASSERT_EQ(blocked.programs.size(), 2U);
  EXPECT_TRUE(blocked.programs[0].whole);
  EXPECT_EQ(blocked.programs[1].handle, 0x00051005U);
  EXPECT_FALSE(blocked.programs[1].whole);
  EXPECT_EQ(blocked.programs[1].text, "");

  // Without an output base nothing is written, so there is nothing to hand over.
  EXPECT_TRUE(run({"-c"}, "function other { }\n").programs.empty());
}

// The fields every case below may name.
constexpr const char* kHeaders =
    "header METHOD text \"Method\";\nheader COOKIE text \"Cookie\";\nheader H; parse R \"(a)\";\n"
    "field PORT from H parse R type int;\nfield ADDR from H parse R type ipv4;\n"
    "field KS from H parse R type keywordSet keywords { k1 };\nfield KW from H parse R type keyword keywords { w1 };\n";

// The file member is the last digit of the file name: "5" completes /0005100 to /00051005.tcl.
struct ProgramCase {
  const char* policy;
  const char* file;  // 5 the policy, 6 the transform
  std::string text;
};

TEST_F(ZormOutputFiles, ProgramsHoldTheTextsOfTheirConstructs) {
  const std::string request_end =
      "\nset qp [QP prg $rp]\nprg rcvLimit 20000\nprg host {hostname}\nprg port 80\nreturn $qp\n";
  const ProgramCase cases[] = {
      {"function policy { select { case METHOD == \"GET\" { forward 3; } } }", "5",
       "set rp 0\nset rp [OPP [sEQ {GET} $::DR(METHOD)] [fpID 3 ] $rp]" + request_end},
      {"function policy { select { case METHOD == \"GET\" { forward 1; } case METHOD != \"GET\" { forward 2; } } }",
       "5",
       "set rp 0\nset rp [OPP [sNE {GET} $::DR(METHOD)] [fpID 2 ] $rp]\nset rp [OPP [sEQ {GET} $::DR(METHOD)] [fpID 1 "
       "] "
       "$rp]" +
           request_end},
      {"function transform { decide { when COOKIE present { } } }", "6",
       "set rp 0\nset rp [TP [present $::DR(COOKIE)] [NOP] $rp]\nreturn [TPgm $rp]\n"},
      {"function policy { select { case not COOKIE present and PORT == 80 { tunnel; } } }", "5",
       "set rp 0\nset rp [OPP [AND [NOT [present $::DR(COOKIE)]] [iEQ 80 $::DR(PORT)]] [tunnel ] $rp]" + request_end},
      {"function policy { select { case ADDR matches 192.168.0.1/24 { close; } } }", "5",
       "set rp 0\nset rp [OPP [ipM -1062731775 24] [CO ] $rp]" + request_end},
      {"pragma program \"x\"; pragma port 8080;\nfunction policy { select { case true { close; } } }", "5",
       "set rp 0\nset rp [OPP [T] [CO ] $rp]\nset qp [QP x $rp]\nx rcvLimit 20000\nx host {hostname}\nx port 8080\n"
       "return $qp\n"},
      {"function policy { select { case CD or CI or SSLI { tunnel; } } }", "5",
       "set rp 0\nset rp [OPP [OR [OR [CD] [CI]] [SSLI]] [tunnel ] $rp]" + request_end},
      {"function transform { decide { when SCI { insertHeader \"a\"; deleteHeader COOKIE; } } }", "6",
       "set rp 0\nset rp [TP [SCI] [hd $::DR(COOKIE) [hiCH $::DR(EoH) {a} ]] $rp]\nreturn [TPgm $rp]\n"},
  };
  for (const ProgramCase& c : cases) {
    // The result must be 0 as well as the text right: programs are written even when there are
    // errors, so a matching file alone would not show a clean compile.
    EXPECT_EQ(compile({"-c", "-o", "331776"}, std::string(kHeaders) + c.policy + "\n"), 0U) << read(dir_ + "/web.err");
    EXPECT_EQ(read(dir_ + "/0005100" + c.file + ".tcl"), c.text) << c.policy << "\n" << read(dir_ + "/web.err");
  }
}

// Each source form and the text it gives in a program.
struct FormCase {
  // A source is only a fragment, which the test sets into a small program; the text is what stands
  // inside the square brackets of the result.
  const char* source;
  const char* text;
};

TEST_F(ZormOutputFiles, EveryRelationAndConditionHasItsText) {
  const FormCase cases[] = {
      {"METHOD == \"a\"", "sEQ {a} $::DR(METHOD)"},
      {"METHOD != \"a\"", "sNE {a} $::DR(METHOD)"},
      {"METHOD > \"a\"", "sGT {a} $::DR(METHOD)"},
      {"METHOD < \"a\"", "sLT {a} $::DR(METHOD)"},
      {"METHOD <= \"a\"", "sLE {a} $::DR(METHOD)"},
      {"METHOD >= \"a\"", "sGE {a} $::DR(METHOD)"},
      {"PORT == 1", "iEQ 1 $::DR(PORT)"},
      {"PORT != 1", "iNE 1 $::DR(PORT)"},
      {"PORT > 1", "iGT 1 $::DR(PORT)"},
      {"PORT < 1", "iLT 1 $::DR(PORT)"},
      {"PORT <= 1", "iLE 1 $::DR(PORT)"},
      {"PORT >= -1", "iGE -1 $::DR(PORT)"},
      {"length(METHOD) == 3", "lEQ 3 $::DR(METHOD)"},
      {"length(METHOD) != 3", "lNE 3 $::DR(METHOD)"},
      {"length(METHOD) > 3", "lGT 3 $::DR(METHOD)"},
      {"length(METHOD) < 3", "lLT 3 $::DR(METHOD)"},
      {"length(METHOD) <= 3", "lLE 3 $::DR(METHOD)"},
      {"length(METHOD) >= 3", "lGE 3 $::DR(METHOD)"},
      {"METHOD present", "present $::DR(METHOD)"},
      {"METHOD absent", "absent $::DR(METHOD)"},
      {"METHOD matches \"a.*\"", "sM {a.*} $::DR(METHOD)"},
      {"METHOD ~ \"a.*\"", "sM {a.*} $::DR(METHOD)"},
      {"ADDR matches 10.0.0.0/255.0.0.0", "ipM 167772160 8"},
      {"ADDR matches 167772161", "ipM 167772161 32"},
      {"KS contains k1", "kC k1 $::DR(KS)"},
      {"KS includes k1", "kC k1 $::DR(KS)"},
      {"KW is w1", "kC w1 $::DR(KW)"},
      {"COOKIE has \"id\" == \"x\"", "sHAS id [sEQ {x}]"},
      {"COOKIE has \"id\" == 3", "iHAS id [iEQ 3]"},
      {"oneport(PORT)", "OPR $::DR(PORT)"},
      {"allports(PORT)", "APR $::DR(PORT)"},
      {"true", "T"},
      {"false", "F"},
      {"CD", "CD"},
      {"CI", "CI"},
      {"SSLI", "SSLI"},
      {"SCI", "SCI"},
      {"(CD || CI) && !SSLI", "AND [OR [CD] [CI]] [NOT [SSLI]]"},
      {"CD and CI and SSLI", "AND [AND [CD] [CI]] [SSLI]"},
      {"CD or CI and SSLI", "OR [CD] [AND [CI] [SSLI]]"},
  };
  for (const FormCase& c : cases) {
    // The fragment becomes the condition of the only choice, with tunnel as a fixed action, so
    // that nothing but the condition varies.
    std::string source = std::string(kHeaders) + "function policy { select { case " + c.source + " { tunnel; } } }\n";
    EXPECT_EQ(compile({"-c", "-o", "331776"}, source), 0U) << c.source << "\n" << read(dir_ + "/web.err");
    std::string policy = read(dir_ + "/00051005.tcl");
    // Cut before the qp line, because the ending is the same for each fragment and is compared in
    // the test above.
    EXPECT_EQ(policy.substr(0, policy.find("\nset qp")),
              std::string("set rp 0\nset rp [OPP [") + c.text + "] [tunnel ] $rp]")
        << c.source;
  }
}

TEST_F(ZormOutputFiles, EveryActionHasItsVerb) {
  // Some verbs brace their string and some write it bare: insertHeader gives {t}, while
  // sourceipHeader, query and cookie give t. The difference shows only with strings like these,
  // which need no quoting.
  const FormCase cases[] = {
      {"tunnel;", "tunnel"},
      {"close;", "CO"},
      {"forward 3;", "fpID 3"},
      {"redirect \"u\";", "loc  $::DR(LOCATION) {u} $::DR(RxData)"},
      {"deleteHeader COOKIE;", "hd $::DR(COOKIE)"},
      {"locationHeader COOKIE;", "tLM $::DR(COOKIE)"},
      {"insertHeader \"t\";", "hiCH $::DR(EoH) {t}"},
      {"sourceipHeader \"t\";", "hiSIP $::DR(EoH) t"},
      {"sslcipherHeader \"t\";", "hiSSL $::DR(EoH) t"},
      {"cookiePersist \"a\" \"b\";", "cookiePersist [pSMC {a} {b}]"},
      {"dynamicCookiePersist \"a\" \"b\" 9;", "cookiePersist [pDSMC {a} {b} 9]"},
      {"stickyHeader \"a\" \"b\";", "hiSH  $::DR(EoH) {a} {b}"},
      {"dstickyHeader;", "hiSHWD  $::DR(EoH)"},
      {"endOfHeaders;", "hiC $::DR(EoH)"},
      {"redirectPrefix \"t\";", "locP $::DR(LOCATION) {t} $::DR(RxData)"},
      {"query \"t\";", "query t"},
      {"cookie \"t\";", "cookie t"},
  };
  for (const FormCase& c : cases) {
    // The transform is used because its program has no qp lines, so the whole file can be
    // compared. The blank before the closing bracket is where a further action would stand; with a
    // single one it is followed by nothing.
    std::string source = std::string(kHeaders) + "function transform { decide { when true { " + c.source + " } } }\n";
    EXPECT_EQ(compile({"-c", "-o", "331776"}, source), 0U) << c.source << "\n" << read(dir_ + "/web.err");
    EXPECT_EQ(read(dir_ + "/00051006.tcl"),
              std::string("set rp 0\nset rp [TP [T] [") + c.text + " ] $rp]\nreturn [TPgm $rp]\n")
        << c.source;
  }
}

// Large sources compile to complete programs: the selection's lines in
// order, and a deeply nested predicate closed bracket for bracket.
TEST_F(ZormOutputFiles, LargeAndDeepPoliciesGiveWholePrograms) {
  std::string choices;
  // The forward number tells the choices apart: number 9999 has to be on the first line after "set
  // rp 0", and number 0 on the last one before qp.
  for (int i = 0; i < 10000; ++i) choices += "case true { forward " + std::to_string(i) + "; } ";
  EXPECT_EQ(compile({"-c", "-o", "331776"}, "function policy { select { " + choices + "} }\n"), 0U);
  std::string policy = read(dir_ + "/00051005.tcl");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix test
  // that does not scan the large text.
  EXPECT_EQ(policy.rfind("set rp 0\nset rp [OPP [T] [fpID 9999 ] $rp]\n", 0), 0U);
  EXPECT_NE(policy.find("\nset rp [OPP [T] [fpID 0 ] $rp]\nset qp [QP prg $rp]\n"), std::string::npos);

  std::string deep = "CD", text = "CD";
  // Source and expected text grow together: after one round they are (CD and CI) and AND [CD]
  // [CI], and each further round puts what is there into the left operand, 50 levels in the end.
  for (int i = 0; i < 50; ++i) {
    deep = "(" + deep + " and CI)";
    text = "AND [" + text + "] [CI]";
  }
  EXPECT_EQ(compile({"-c", "-o", "331776"}, "function policy { select { case " + deep + " { close; } } }\n"), 0U);
  policy = read(dir_ + "/00051005.tcl");
  EXPECT_EQ(policy.substr(0, policy.find("\nset qp")), "set rp 0\nset rp [OPP [" + text + "] [CO ] $rp]");
}

// The counts of the parse configuration, raised as events before the files
// are written.
using ZormParseConfig = ZormOutputFiles;

TEST_F(ZormParseConfig, CountsOfWhatThePolicyUses) {
  const std::string pid = "pid is " + std::to_string(::getpid());
  const std::string prelude = "header H; parse R \"(a)(b)\";\n";
  // Headers count without being used: enum 0, 1 and 1 make a Header count of 2 even under an empty
  // policy, and once the policy tests all three they are also 3 fields. A field brings its parent
  // along, so using only KW gives 2 fields, H and KW. Unused KU adds neither a field nor a keyword
  // count. Keyword counts follow the declarations and not the uses: KS is tested first, but the 2
  // of KW comes before its 3.
  struct Case {
    std::string source;
    std::vector<std::string> events;
  } const cases[] = {
      {"function policy { select { case true { tunnel; } } }",
       {"Policy Register count = 0", "Header count = 0", "Field count = 0", pid}},
      {"header A enum 0; header B enum 1; header C enum 1;\nfunction policy { }",
       {"Policy Register count = 0", "Header count = 2", "Field count = 0", pid}},
      {"header A enum 0; header B enum 1; header C enum 1;\n"
       "function policy { select { case A present and B present and C present { tunnel; } } }",
       {"Policy Register count = 0", "Header count = 2", "Field count = 3", pid}},
      {"field KW from H parse R type keyword keywords { GET POST };\n"
       "field KU from H extract 2 parse R type keyword keywords { A B C };\n"
       "function policy { select { case KW is GET { tunnel; } } }",
       {"Policy Register count = 0", "Header count = 0", "Field count = 2", "Keyword count = 2", pid}},
      {"field KW from H parse R type keyword keywords { GET POST };\n"
       "field KS from H extract 2 parse R type keywordSet keywords { A B C };\n"
       "function policy { select { case KS contains C or KW is GET { tunnel; } } }",
       {"Policy Register count = 0", "Header count = 0", "Field count = 3", "Keyword count = 2", "Keyword count = 3",
        pid}},
  };
  for (const Case& c : cases) {
    // Events pile up in the fixture's vector, so those of the case before have to go first.
    events_.clear();
    compile({"-c"}, prelude + c.source + "\n");
    EXPECT_EQ(events_, c.events) << c.source << "\n" << read(dir_ + "/web.err");
  }
}

// Field numbers are read while the tree still stands: each defined name
// with the number its field got, -1 for none.
std::vector<std::pair<std::string, int>>* g_field_numbers = nullptr;

void field_number_reading_parser() {
  // Static so that the hook, which captures nothing, can reach it. It keeps its content between
  // calls and is therefore emptied before each parse, or it would still hold nodes of an earlier
  // tree.
  static std::vector<NODEPTR> names;
  names.clear();
  VS1MAP[RULE_rule_042] = [](NODEPTR n) { names.push_back(n); };
  ParseSource();
  // Taken out again at once, so that compilations with another parser do not go on collecting.
  VS1MAP[RULE_rule_042] = nullptr;
  for (NODEPTR n : names) {
    // A node without attributes is recorded as -2, which keeps it apart from a name that has a key
    // but no field number, recorded as -1.
    const NodeAttributes* a = AttributesOf(n);
    g_field_numbers->emplace_back(eli::StringTable(TreeTerminal(n, 1)),
                                  a ? eli::Getint(prop::FieldNumber, a->key, -1) : -2);
  }
}

TEST_F(ZormParseConfig, FieldsAreNumberedInSourceOrder) {
  using Numbers = std::vector<std::pair<std::string, int>>;
  // Numbers follow the declarations and not the uses: C is tested first and still gets 2. X is
  // unused and takes no number, so B after it gets 1 and not 2. H is numbered although the policy
  // names only F, because F is taken from it.
  struct Case {
    const char* source;
    Numbers numbers;
  } const cases[] = {
      {"header A; header B; header C;\n"
       "function policy { select { case C present and A present and B present { tunnel; } } }",
       {{"A", 0}, {"B", 1}, {"C", 2}}},
      {"header A; header X; header B;\nfunction policy { select { case B present or A present { tunnel; } } }",
       {{"A", 0}, {"X", -1}, {"B", 1}}},
      {"header H; parse R \"(a)\"; field F from H parse R type int; header G;\n"
       "function policy { select { case G present or F == 1 { tunnel; } } }",
       {{"H", 0}, {"F", 1}, {"G", 2}}},
  };
  Numbers numbers;
  // The parser is a plain function without arguments, so it finds this vector through the global;
  // that has to be set before the first compile.
  g_field_numbers = &numbers;
  SetSourceParser(field_number_reading_parser);
  for (const Case& c : cases) {
    numbers.clear();
    EXPECT_EQ(compile({"-c"}, std::string(c.source) + "\n"), 0U) << read(dir_ + "/web.err");
    EXPECT_EQ(numbers, c.numbers) << c.source;
  }
  // The source parser is global, so the usual one is put back for later tests. The checks in the
  // loop are EXPECTs, which do not leave the function, so these lines are reached even after a
  // failure.
  SetSourceParser(ParseSource);
  g_field_numbers = nullptr;
}

// Registers are read while the compilation's tree still stands: the parser
// below records each variable name as it is built and reads its register
// once the evaluation is done.
std::vector<NODEPTR>* g_variable_names = nullptr;
// One register for each recorded name, in the same order; -1 where a name has no attributes or no
// register.
std::vector<int>* g_registers = nullptr;

// Takes the text that describe_target writes. It is overwritten when a TargetPolicy node is
// visited and keeps its old value otherwise.
std::string* g_selected = nullptr;

std::string key_name(eli::DefTableKey key) { return eli::StringTable(eli::Getint(prop::Sym, key, 0)); }

// An instruction as its rule and operands, a register as the instruction
// computing it.
std::string instruction(NODEPTR n) {
  // Puts the rule's own name in front, so that the cases below supply only operands: x + 1 becomes
  // iRI_ADD(ld_int(x),1).
  auto call = [&](const std::string& args) { return std::string(RuleOf(n).name) + "(" + args + ")"; };
  // Children, terminals and keys are counted separately, each from 1. In iRI_ADD the register is
  // child 1 and the literal terminal 1; in CJump the condition is child 1 and the label key 1.
  switch (n->_prod) {
    case RULE_Ignore: return call(instruction(TreeChild(n, 1)));
    case RULE_set: return call(std::to_string(TreeTerminal(n, 1)));
    case RULE_ld_int:
    case RULE_Label: return call(key_name(TreeKey(n, 1)));
    case RULE_iRI_ADD: return call(instruction(TreeChild(n, 1)) + "," + std::to_string(TreeTerminal(n, 1)));
    case RULE_iRR_ADD:
    case RULE_ble: return call(instruction(TreeChild(n, 1)) + "," + instruction(TreeChild(n, 2)));
    case RULE_CJump: return call(instruction(TreeChild(n, 1)) + "," + key_name(TreeKey(n, 1)));
    // A rule without a case prints its name with a question mark, so it shows up as a mismatch and
    // is not dropped silently.
    default: return call("?");
  }
}

// Each Sequence of the policy target tree in brackets.
void describe_target(NODEPTR target) {
  // Just one procedure is expected. If the count differs, the assertion leaves only this function,
  // and the selected text stays as empty as the caller made it.
  std::vector<NODEPTR> procedures = ListElements(TreeChild(target, 1));
  ASSERT_EQ(procedures.size(), 1U);
  // A sequence without instructions still prints its pair of brackets, so the number of pairs is
  // the number of sequences.
  for (NODEPTR sequence : ListElements(TreeChild(procedures[0], 1))) {
    std::string text;
    for (NODEPTR i : ListElements(sequence)) text += (text.empty() ? "" : " ") + instruction(i);
    *g_selected += "[" + text + "]";
  }
}

void register_reading_parser() {
  // Both hooks are set anew on each compile and stay in place afterwards; TearDown of the fixture
  // below removes them.
  VS1MAP[RULE_rule_053] = [](NODEPTR n) { g_variable_names->push_back(n); };
  VS1MAP[RULE_TargetPolicy] = [](NODEPTR n) {
    *g_selected = "";
    describe_target(n);
  };
  // Registers are given out during this call, so the names are only collected while it runs and
  // looked up after it.
  ParseSource();
  for (NODEPTR n : *g_variable_names)
    g_registers->push_back(AttributesOf(n) ? eli::Getint(prop::Register, AttributesOf(n)->key, -1) : -1);
}

// Adds to the file fixture a view into the compilation: variable names, their registers and the
// instructions selected. Some tests compile a source and read these, others call the matcher's TP_
// functions directly on trees they build themselves.
class ZormCodeSelect : public ZormOutputFiles {
 protected:
  void SetUp() override {
    ZormOutputFiles::SetUp();
    g_variable_names = &names_;
    g_registers = &registers_;
    g_selected = &selected_;
    SetSourceParser(register_reading_parser);
    TP_init();  // for the matcher's own cases, as the driver opens it
  }
  void TearDown() override {
    // The parser and the hooks go first, because they write through the three pointers that are
    // cleared after them. The file fixture's own TearDown comes last, as in SetUp it came first.
    SetSourceParser(ParseSource);
    VS1MAP[RULE_rule_053] = nullptr;
    VS1MAP[RULE_TargetPolicy] = nullptr;
    g_selected = nullptr;
    g_variable_names = nullptr;
    g_registers = nullptr;
    TP_finalize();
    ZormOutputFiles::TearDown();
  }
  // The event a panicking call raised; "" when it returned.
  std::string panic_of(const std::function<void()>& call) {
    // Emptied first, so that the last event found afterwards was raised by this call.
    events_.clear();
    try {
      call();
    } catch (const CompilationAbandoned&) {
      // A panic raises its event and then throws; "no event" tells a throw that raised nothing
      // apart from a normal return.
      return events_.empty() ? "no event" : events_.back();
    }
    return "";
  }
  std::vector<NODEPTR> names_;
  std::vector<int> registers_;
  // No selection can produce this word, since a selection is either empty or in brackets, so
  // finding it means that the hook did not run.
  std::string selected_ = "none";
};

TEST_F(ZormCodeSelect, VariablesGetRegistersInSourceOrder) {
  // The three variables sit in three scopes: global, local to a function, and inside an if.
  // Numbering runs on across them, and the array c takes a single register, which makes the count
  // 3.
  EXPECT_EQ(compile({"-c"}, "int a;\nfunction policy { }\nfunction later { int b; if (1) { int c[4]; } }\n"), 0U)
      << read(dir_ + "/web.err");
  EXPECT_EQ(registers_, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(events_.at(0), "Policy Register count = 3");
}

TEST_F(ZormCodeSelect, BodiesSelectTheirInstructions) {
  const std::string prelude = "header METHOD text \"Method\";\nint x;\n";
  // A literal operand goes into the add itself whichever side it is on: x + 1 and 1 + x give the
  // same iRI_ADD, 2 + 3 loads the 2 and adds 3, and only x + x takes two registers. Generated
  // labels avoid declared names: with a variable _L0, the outer if gets _L1 and the inner one _L2,
  // whose label comes first because the inner if ends first. Each function gives one sequence, in
  // source order.
  struct Case {
    const char* body;
    const char* selected;
  } const cases[] = {
      {"function policy { select { case METHOD == \"GET\" { forward 3; } } }", "[]"},
      {"function f { x + 1; }", "[Ignore(iRI_ADD(ld_int(x),1))]"},
      {"function f { 1 + x; 2 + 3; x + x; }",
       "[Ignore(iRI_ADD(ld_int(x),1)) Ignore(iRI_ADD(set(2),3)) Ignore(iRR_ADD(ld_int(x),ld_int(x)))]"},
      {"function f { x; ; \"s\"; x - 1; x = 2; }", "[Ignore(ld_int(x))]"},
      {"function f { if (x) { 5; } }", "[Ignore(ld_int(x)) Ignore(set(5)) Label(_L0)]"},
      {"int _L0; function f { if (1) { if (x) { } } }", "[Ignore(set(1)) Ignore(ld_int(x)) Label(_L2) Label(_L1)]"},
      {"function f { x; } function policy { forward 1; } function g { 7; }", "[Ignore(ld_int(x))][][Ignore(set(7))]"},
  };
  for (const Case& c : cases) {
    // Put back before each compile, so that the selection of the case before cannot pass for this
    // one's.
    selected_ = "none";
    EXPECT_EQ(compile({"-c"}, prelude + c.body + "\n"), 0U) << c.body << "\n" << read(dir_ + "/web.err");
    EXPECT_EQ(selected_, c.selected) << c.body;
  }
}

TEST_F(ZormCodeSelect, AnUncoverableBodyAbandonsTheCompilation) {
  // A comparison can be derived only as a Cond, while Seq needs an Item on its right; x > 1 as a
  // statement of its own therefore has no cover. In the second body the comparison sits deeper,
  // and the nodes above it fail as a consequence of it.
  struct Case {
    const char* body;
    const char* listing;
  } const cases[] = {
      {"function f { x > 1; }",
       "0:0: ERROR: No rule matches \"Seq(Empty,Greater)\"\n"
       "0:0: DEADLY: No \"Seq(Empty,Greater)\" rule builds ItemSeq\n"},
      // Only the lowest unmatched node is reported.
      {"function f { if (x > 1) { } }",
       "0:0: ERROR: No rule matches \"Seq(Greater,Empty)\"\n"
       "0:0: DEADLY: Can't parse a tree with errors\n"
       "0:0: DEADLY: No \"Seq(Empty,Seq)\" rule builds ItemSeq\n"},
  };
  for (const Case& c : cases) {
    events_.clear();
    // An output base is given on purpose, so that the absence of files below is due to the
    // abandonment and not to a missing -o.
    EXPECT_EQ(compile({"-c", "-o", "16"}, std::string("int x;\n") + c.body + "\n"), kCompilationAbandoned) << c.body;
    EXPECT_EQ(read(dir_ + "/web.err"), c.listing) << c.body;
    // Rule 0 is the matcher's answer for "no rule", and using it to walk down the tree is what
    // raises the panic that ends the compilation.
    EXPECT_EQ(events_.back(), "Unknown Rule 0 in TP_kids;\n") << c.body;
    EXPECT_TRUE(tcl_files().empty()) << c.body;
  }
}

TEST_F(ZormCodeSelect, EachNodeIsLabelledWithItsCheapestRules) {
  // Each call makes a new leaf, so the shapes below do not share nodes.
  auto lit = [] { return TP_int_leaf(IntegerValue, 2); };
  auto var = [] { return TP_key_leaf(IntegerVariable, eli::NewKey()); };
  // A 0 means that no rule derives the nonterminal. A literal is an IntLit by rule 1, an IntReg by
  // 6, through that an Item by 14 and so an ItemSeq by 18. Adding two literals takes rule 4, the
  // one for a literal on the right; rule 5 is left for a literal on the left alone. Comparisons
  // are a Cond and nothing else until CJump makes an Item of one.
  struct Case {
    const char* shape;
    TPNodePtr node;
    std::vector<int> rules;  // for IntLit, IntMem, IntReg, Cond, Item, ItemSeq
  } const cases[] = {
      {"IntegerValue", lit(), {1, 0, 6, 0, 14, 18}},
      {"IntegerVariable", var(), {0, 2, 7, 0, 14, 18}},
      {"Label", TP_key_leaf(Label, eli::NewKey()), {0, 0, 0, 0, 15, 18}},
      {"Empty", TP_leaf(Empty), {0, 0, 0, 0, 0, 17}},
      {"iADD(var,var)", TP_binary(iADD, var(), var()), {0, 0, 3, 0, 14, 18}},
      {"iADD(var,lit)", TP_binary(iADD, var(), lit()), {0, 0, 4, 0, 14, 18}},
      {"iADD(lit,var)", TP_binary(iADD, lit(), var()), {0, 0, 5, 0, 14, 18}},
      {"iADD(lit,lit)", TP_binary(iADD, lit(), lit()), {0, 0, 4, 0, 14, 18}},
      {"Greater", TP_binary(Greater, var(), lit()), {0, 0, 0, 8, 0, 0}},
      {"Lesser", TP_binary(Lesser, var(), lit()), {0, 0, 0, 9, 0, 0}},
      {"GreaterEqual", TP_binary(GreaterEqual, var(), lit()), {0, 0, 0, 10, 0, 0}},
      {"LesserEqual", TP_binary(LesserEqual, var(), lit()), {0, 0, 0, 11, 0, 0}},
      {"Equal", TP_binary(Equal, var(), lit()), {0, 0, 0, 12, 0, 0}},
      {"NotEqual", TP_binary(NotEqual, var(), lit()), {0, 0, 0, 13, 0, 0}},
      {"CJump(Greater)", TP_unary(CJump, TP_binary(Greater, var(), var()), eli::NewKey()), {0, 0, 0, 0, 16, 18}},
      {"Seq(Empty,lit)", TP_binary(Seq, TP_leaf(Empty), lit()), {0, 0, 0, 0, 0, 19}},
      {"Seq(Empty,Greater)", TP_binary(Seq, TP_leaf(Empty), TP_binary(Greater, var(), var())), {0, 0, 0, 0, 0, 0}},
  };
  std::set<int> states;
  for (const Case& c : cases) {
    std::vector<int> rules;
    // The nonterminals are consecutive numbers from IntLit to ItemSeq, so the results line up with
    // the six columns of the table.
    for (int nt = IntLit; nt <= ItemSeq; ++nt) rules.push_back(TP_rule(TP_state_label(c.node), nt));
    EXPECT_EQ(rules, c.rules) << c.shape;
    // There are 17 shapes for 16 states: iADD(var,lit) and iADD(lit,lit) have the same rules and
    // share one, while the other rows all differ.
    states.insert(TP_state_label(c.node));
  }
  // Every state of the matcher is met once: 0 and the fifteen others.
  EXPECT_EQ(states.size(), 16U);
  // The set is ordered, so this is the highest state met. Together with the count it shows that no
  // number from 0 up to it was left out.
  EXPECT_EQ(*states.rbegin(), kLastState);
  // Labelling a shape that no rule covers, like the last one in the table, raises no error by
  // itself.
  EXPECT_EQ(ErrorCount[ERROR] + ErrorCount[DEADLY], 0);
}

TEST_F(ZormCodeSelect, ANodeOfTheWrongArityIsDeadly) {
  // IntegerValue is a leaf, iADD and Seq take two operands. A wrong count is reported but does not
  // panic: each call returns and the next one still runs, so three reports are left.
  TP_binary(IntegerValue, TP_leaf(Empty), TP_leaf(Empty));
  TP_leaf(iADD);
  TP_unary(Seq, TP_leaf(Empty), eli::NoKey);
  std::vector<std::string> texts;
  // The severity is put in front of the text, so that one comparison checks both.
  for (const Report& r : Reports()) texts.push_back(std::to_string(r.severity) + " " + r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"3 IntegerValue used with arity 2", "3 iADD used with arity 0",
                                             "3 Seq used with arity 1"}));
}

TEST_F(ZormCodeSelect, EachMisuseIsAPanic) {
  TPNodePtr leaf = TP_leaf(Empty);
  // Filled in by hand, because the TP_ builders label a node as they make it: TP_leaf(0) in the
  // table below already panics inside TP_label. Its operator is one past the last.
  TPNode bad_op{kLastIrOperator + 1, 0, {nullptr, nullptr}, 0, eli::NoKey};
  TPNodePtr kids[2] = {};
  // Most cases step just outside a range: rule 20, child 2 or -1, state 16 or -1, nonterminal 7 or
  // 0, operator 14 or 0. The other arguments are valid, so the event names the one that is wrong.
  // TP_rule and TP_state are also called on their highest state at the end, and TP_child on index
  // 1 of a leaf, which is accepted although a leaf has no operands.
  struct Case {
    std::function<void()> call;
    const char* text;
  } const cases[] = {
      {[] { TP_label(nullptr); }, "NULL pointer passed to TP_label\n"},
      {[&] { TP_label(&bad_op); }, "Bad op 14 in TP_label\n"},
      {[&] { TP_kids(nullptr, 17, kids); }, "NULL node pointer passed to TP_kids\n"},
      {[&] { TP_kids(leaf, 17, nullptr); }, "NULL kids pointer passed to TP_kids\n"},
      {[&] { TP_kids(leaf, 20, kids); }, "Unknown Rule 20 in TP_kids;\n"},
      {[&] { TP_kids(leaf, 0, kids); }, "Unknown Rule 0 in TP_kids;\n"},
      {[] { TP_child(nullptr, 0); }, "NULL pointer passed to TP_child\n"},
      {[&] { TP_child(leaf, 2); }, "Bad index 2 in TP_child;\n"},
      {[&] { TP_child(leaf, -1); }, "Bad index -1 in TP_child;\n"},
      {[] { TP_op_label(nullptr); }, "NULL pointer passed to TP_op_label\n"},
      {[] { TP_state_label(nullptr); }, "NULL pointer passed to TP_state_label\n"},
      {[] { TP_rule(16, ItemSeq); }, "Bad state 16 passed to TP_rule\n"},
      {[] { TP_rule(-1, ItemSeq); }, "Bad state -1 passed to TP_rule\n"},
      {[] { TP_rule(1, 7); }, "Unknown nonterminal 7 in TP_rule;\n"},
      {[] { TP_rule(1, 0); }, "Unknown nonterminal 0 in TP_rule;\n"},
      {[] { TP_state(Seq, 16, 0); }, "Bad state 16 passed to TP_state\n"},
      {[] { TP_state(Seq, 0, -1); }, "Bad state -1 passed to TP_state\n"},
      {[] { TP_state(14, 0, 0); }, "Unknown op 14 in TP_state\n"},
      {[] { TP_state(0, 0, 0); }, "Unknown op 0 in TP_state\n"},
      {[] { TP_leaf(0); }, "Bad op 0 in TP_label\n"},
  };
  // A call that returns gives an empty string here, so a check that fails to panic is seen as a
  // mismatch.
  for (const Case& c : cases) EXPECT_EQ(panic_of(c.call), c.text);
  // The bounds themselves are no misuse.
  for (const Case& c : {Case{[] { TP_rule(kLastState, IntLit); }, ""}, Case{[&] { TP_child(leaf, 1); }, ""},
                        Case{[] { TP_state(Seq, kLastState, kLastState); }, ""}})
    EXPECT_EQ(panic_of(c.call), c.text);
}

}  // namespace
}  // namespace zorm
