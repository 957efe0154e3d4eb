// Compiled programs run in a real Tcl 8.6 interpreter: each file the
// compiler writes is loaded into a fresh safe interpreter beside the model
// of the policy engine (policy_model.tcl) and must evaluate to a handle; the
// decisions of the programs over a table of HTTP messages are the model's
// `decide`. With ZORM_KEEP_OUTPUT naming a directory, the compiled files and
// the model are left there for tclsh8.6.
#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "strata/babel/zorm/driver.h"
#include "strata/babel/zorm/model_interpreter.h"

namespace zorm {
namespace {

using test::read_file;
// Within this namespace the name hides the POSIX `read` that unistd.h declares, so the calls below
// that pass a path reach the test helper.
const auto read = read_file;

// The model of the engine beside each program.
class ModelInterpreter : public test::ModelInterpreter {
 public:
  // The model path comes from the build as a string literal; TclshRunsTheKeptFiles relies on that
  // when it pastes the macro between two other literals.
  ModelInterpreter() : test::ModelInterpreter(ZORM_POLICY_MODEL) {}
};

// Gives a test its own scratch directory and runs it with that directory as the working one. The
// working directory belongs to the whole process, so these tests can not share a process with
// others running at the same time.
class ZormTcl : public ::testing::Test {
 protected:
  // The process id and the test's name together form the directory name, so parallel test
  // processes do not write over each other's web.zs. The move into dir_ matters because compile
  // names no output directory to the compiler, yet looks for the results in dir_.
  void SetUp() override {
    dir_ = "/tmp/i120-zorm-tcl-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    // Taken before the move, since TearDown needs the old directory to go back to.
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Goes back first, so that the process is not left standing in a directory that the next line
    // deletes.
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
  }
  // Compiles text with mode ("-c" or "-s") into the files 00000104 ...
  // 00000106 and gives them back by their offset.
  std::map<int, std::string> compile(const std::string& mode, const std::string& text, const std::string& name) {
    // The temporary stream is closed at the end of this statement, so the whole source is on disk
    // before the compiler opens it.
    std::ofstream(dir_ + "/web.zs") << text;
    // The base 256 is 0x100 and the file names are in hexadecimal: offset 5 gives 261, which is
    // 0x105, hence 00000105.tcl.
    std::vector<std::string> args = {"zorm", mode, "-o", "256", dir_ + "/web.zs"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not grow or change until zorm_main has
    // returned. The null pushed afterwards ends the vector in the usual way and is not counted in
    // the size passed on.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // An EXPECT, because the ASSERT macros return without a value and can not stand in a function
    // that gives back a map. After a failure the loop below still runs, with whatever files there
    // are.
    EXPECT_EQ(zorm_main(static_cast<int>(args.size()), argv.data()), 0U) << name << "\n" << read(dir_ + "/web.err");
    std::map<int, std::string> files;
    for (int offset : {4, 5, 6}) {
      std::string file = dir_ + "/0000010" + std::to_string(offset) + ".tcl";
      files[offset] = read(file);
      // The kept name joins the case and the offset, as in "glob-5.tcl". Cases that share a name
      // overwrite each other: of EveryActionIsChosenAsWritten, which passes "action" throughout,
      // the last program is what stays.
      keep(file, name + "-" + std::to_string(offset) + ".tcl");
    }
    return files;
  }
  // Does nothing unless ZORM_KEEP_OUTPUT names an existing directory. The form of copy_file used
  // here throws when it fails, so with the variable set a file that was not written ends the test
  // with an exception.
  static void keep(const std::string& file, const std::string& name) {
    const char* keep_dir = std::getenv("ZORM_KEEP_OUTPUT");
    if (!keep_dir || !std::filesystem::is_directory(keep_dir)) return;
    auto overwrite = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(file, std::string(keep_dir) + "/" + name, overwrite);
    std::filesystem::copy_file(ZORM_POLICY_MODEL, std::string(keep_dir) + "/policy_model.tcl", overwrite);
  }
  std::filesystem::path home_;
  std::string dir_;
};

// Fields the policies name, as the engine publishes them.
constexpr const char* kFields =
    "header METHOD; header URI; header COOKIE; header REFERER; header RESPONSE_CODE; header LOCATION;\n"
    "header H; parse R \"(a)\"; field CLIENT from H parse R type ipv4;\n";

// Stands in place of kFields and can not be joined to it, as both declare H, R and METHOD. Here
// METHOD is a parsed keyword field, which lets the policy ask `METHOD is POST`, instead of a plain
// header compared with a string.
constexpr const char* kKeywordMethod =
    "header H; parse R \"(a)\"; field METHOD from H parse R type keyword keywords { GET POST };\n";

// The messages, as `decide` takes them.
const std::vector<std::string> kMessages = {
    "method GET uri / client 10.0.0.1",
    "method POST uri / client 10.0.0.1",
    "method GET uri /images/a.png client 10.0.0.1 status 302",
    "method GET uri / client 10.0.0.1 headers {Cookie {other=1; session=abc}}",
    "method GET uri / client 192.168.0.7",
    "method GET uri / client 10.0.0.1 headers {Referer http://a/ Cookie {session=abcd}}",
    "method GET uri /" + std::string(119, 'a') + " client 10.0.0.1",
    "method POST uri /x client 10.0.0.1",
};

// One program and the answers wanted from it. Its three files are all loaded, but decisions are
// asked of the one that `file` names.
struct DecisionCase {
  const char* name;
  const char* mode;
  std::string source;
  int file;                            // 5 the policy, 6 the transform
  std::vector<std::string> decisions;  // one per message
};

// Puts the choices, written as complete `case` clauses, into one select after the common fields.
// Cases for the transform append their own function to the result, so those programs have a policy
// too.
std::string request_policy(const std::string& choices) {
  return std::string(kFields) + "function policy { select { " + choices + " } }\n";
}

// The model's answer when no case of the program holds for the message.
const std::string kNone = "none";

// Goes through the cases in three steps: compile the source, load each written file in an
// interpreter of its own, then put the messages to the handle of the file under test.
TEST_F(ZormTcl, ProgramsDecideAsTheirPoliciesSay) {
  // Some rows worth tracing. In "precedence", `and` binds tighter than `or`: POST of / fails both
  // sides and gives none, while GET of / passes on the left alone. In "first", the image request
  // is also a GET, but the earlier case wins with fpID 10. In "long", the seventh URI has 1 + 119
  // = 120 characters, above 100. In "cookie", session=abcd is not equal to abc, so the sixth
  // message gets none.
  const DecisionCase cases[] = {
      {"methods",
       "-c",
       request_policy("case METHOD == \"GET\" { forward 1; } case METHOD == \"POST\" { forward 2; }"),
       5,
       {"fpID 1", "fpID 2", "fpID 1", "fpID 1", "fpID 1", "fpID 1", "fpID 1", "fpID 2"}},
      {"glob",
       "-c",
       request_policy("case URI matches \"/images/*\" { forward 3; }"),
       5,
       {kNone, kNone, "fpID 3", kNone, kNone, kNone, kNone, kNone}},
      {"cookie",
       "-c",
       request_policy("case COOKIE has \"session\" == \"abc\" { forward 4; }"),
       5,
       {kNone, kNone, kNone, "fpID 4", kNone, kNone, kNone, kNone}},
      {"address",
       "-c",
       request_policy("case CLIENT matches 192.168.0.0/24 { forward 5; }"),
       5,
       {kNone, kNone, kNone, kNone, "fpID 5", kNone, kNone, kNone}},
      {"keyword",
       "-c",
       std::string(kKeywordMethod) + "function policy { select { case METHOD is POST { forward 6; } } }\n",
       5,
       {kNone, "fpID 6", kNone, kNone, kNone, kNone, kNone, "fpID 6"}},
      {"absent",
       "-c",
       request_policy("case REFERER absent { forward 7; }"),
       5,
       {"fpID 7", "fpID 7", "fpID 7", "fpID 7", "fpID 7", kNone, "fpID 7", "fpID 7"}},
      {"long",
       "-c",
       request_policy("case length(URI) > 100 { forward 8; }"),
       5,
       {kNone, kNone, kNone, kNone, kNone, kNone, "fpID 8", kNone}},
      {"precedence",
       "-c",
       request_policy("case METHOD == \"GET\" or METHOD == \"POST\" and URI == \"/x\" { forward 9; }"),
       5,
       {"fpID 9", kNone, "fpID 9", "fpID 9", "fpID 9", "fpID 9", "fpID 9", "fpID 9"}},
      {"first",
       "-c",
       request_policy("case URI matches \"/images/*\" { forward 10; } case METHOD == \"GET\" { forward 11; tunnel; }"),
       5,
       {"tunnel; fpID 11", kNone, "fpID 10", "tunnel; fpID 11", "tunnel; fpID 11", "tunnel; fpID 11", "tunnel; fpID 11",
        kNone}},
      {"present",
       "-c",
       request_policy("case REFERER matches \"*\" { forward 12; } case REFERER matches \"**\" { close; }"),
       5,
       {"CO", "CO", "CO", "CO", "CO", "fpID 12", "CO", "CO"}},
      {"response",
       "-s",
       request_policy("case RESPONSE_CODE == \"302\" { forward 1; } case true { forward 2; }"),
       5,
       {"fpID 2", "fpID 2", "fpID 1", "fpID 2", "fpID 2", "fpID 2", "fpID 2", "fpID 2"}},
      {"transform",
       "-c",
       request_policy("case true { forward 1; }") +
           "function transform { decide { when COOKIE present { deleteHeader COOKIE; } when true { insertHeader "
           "\"X-Seen: 1\"; } } }\n",
       6,
       {"hiCH EoH X-Seen: 1", "hiCH EoH X-Seen: 1", "hiCH EoH X-Seen: 1", "hd COOKIE; hiCH EoH X-Seen: 1",
        "hiCH EoH X-Seen: 1", "hd COOKIE; hiCH EoH X-Seen: 1", "hiCH EoH X-Seen: 1", "hiCH EoH X-Seen: 1"}},
  };
  for (const DecisionCase& c : cases) {
    std::map<int, std::string> files = compile(c.mode, c.source, c.name);
    // The companion files are loaded as well, so a program whose policy is right still fails here
    // if another of its files does not load.
    for (const auto& [offset, text] : files) {
      // A new interpreter per file keeps the commands and objects made by one file from hiding
      // something that the next one lacks.
      ModelInterpreter tcl;
      std::string error;
      std::string handle = tcl.load(text, &error);
      EXPECT_EQ(error, "") << c.name << " file " << offset << ":\n" << text;
      // An eval that fails gives back text beginning with "error". rfind with position 0 tests
      // just the start of the answer, so 0 would mean that the handle names no object.
      EXPECT_NE(tcl.eval("::model::object " + handle).rfind("error", 0), 0U) << c.name << " file " << offset;
      if (offset != c.file) continue;
      // Must stop the test and not merely record a failure, because the loop below indexes
      // decisions by message number. A message added to kMessages needs a new entry in each row of
      // the table.
      ASSERT_EQ(c.decisions.size(), kMessages.size()) << c.name;
      for (std::size_t m = 0; m < kMessages.size(); ++m)
        EXPECT_EQ(tcl.eval("decide " + handle + " {" + kMessages[m] + "}"), c.decisions[m])
            << c.name << " over " << kMessages[m] << "\n"
            << text;
    }
  }
}

// Every action, alone in its rule, loads and is what the rule chooses.
TEST_F(ZormTcl, EveryActionIsChosenAsWritten) {
  // `transform` picks two things together: which function the action is written into, and which
  // file is asked, 6 for the transform or 5 for the policy.
  struct Case {
    const char* action;
    bool transform;
    const char* decision;
  } const cases[] = {
      {"tunnel;", false, "tunnel"},
      {"close;", false, "CO"},
      {"forward 3;", false, "fpID 3"},
      {"redirect \"http://o\";", false, "loc LOCATION http://o RxData"},
      {"redirectPrefix \"http://o:8080\";", false, "locP LOCATION http://o:8080 RxData"},
      {"query \"u\";", false, "query u"},
      {"cookie \"SID\";", false, "cookie SID"},
      {"cookiePersist \"a\" \"b\";", false, "cookiePersist pSMC a b"},
      {"dynamicCookiePersist \"a\" \"b\" 9;", false, "cookiePersist pDSMC a b 9"},
      {"deleteHeader COOKIE;", true, "hd COOKIE"},
      {"locationHeader LOCATION;", true, "tLM LOCATION"},
      {"insertHeader \"X: 1\";", true, "hiCH EoH X: 1"},
      {"sourceipHeader \"X-IP\";", true, "hiSIP EoH X-IP"},
      {"sslcipherHeader \"X-C\";", true, "hiSSL EoH X-C"},
      {"stickyHeader \"p\" \"s\";", true, "hiSH EoH p s"},
      {"dstickyHeader;", true, "hiSHWD EoH"},
      {"endOfHeaders;", true, "hiC EoH"},
  };
  for (const Case& c : cases) {
    // A transform action still gets a policy that forwards to 1. Both forms use the condition
    // `true`, so the outcome depends on the action and not on the message.
    std::string source = c.transform ? request_policy("case true { forward 1; }") +
                                           "function transform { decide { when true { " + c.action + " } } }\n"
                                     : request_policy(std::string("case true { ") + c.action + " }");
    std::map<int, std::string> files = compile("-c", source, "action");
    ModelInterpreter tcl;
    std::string error;
    std::string handle = tcl.load(files[c.transform ? 6 : 5], &error);
    EXPECT_EQ(error, "") << c.action;
    // The message carries no cookie, yet deleteHeader COOKIE is expected as "hd COOKIE": the
    // decision reports the chosen action, whether or not the message has the header.
    EXPECT_EQ(tcl.eval("decide " + handle + " {method GET uri /}"), c.decision) << c.action;
  }
}

// Two header actions of one decision nest as verbs do, the second around
// the first; the engine's "hd" takes its field alone, so such a program is
// refused when it is installed.
TEST_F(ZormTcl, TwoHeaderActionsOfOneDecisionAreRefused) {
  std::map<int, std::string> files =
      compile("-c",
              request_policy("case true { forward 1; }") +
                  "function transform { decide { when SCI { insertHeader \"a\"; deleteHeader COOKIE; } } }\n",
              "two-actions");
  ModelInterpreter tcl;
  std::string error;
  // The compiler accepts the program, as compile checks for a result of 0; the refusal comes from
  // Tcl while the file is loaded. The returned handle is therefore ignored and the message is what
  // counts.
  tcl.load(files[6], &error);
  EXPECT_EQ(error, "wrong # args: should be \"hd delineation\"") << files[6];
}

// What the decisions rest on: the model answers as the engine does.
TEST_F(ZormTcl, TheModelAnswersAsTheEngine) {
  // A Tcl command and the exact text that eval gives for it, where a Tcl error is turned into text
  // after "error: ".
  struct Case {
    const char* command;
    const char* result;
  } const cases[] = {
      {"iEQ", "error: wrong # args: should be \"iEQ value dr\""},
      {"iEQ 1 2 3", "error: wrong # args: should be \"iEQ value dr\""},
      {"iEQ abc $::DR(URI_PORT)", "error: expected integer but got \"abc\""},
      {"fpID abc", "error: invalid policyID"},
      {"lindex [::model::object [fpID 65537]] 3", "1"},
      {"CD x", "error: wrong # args: should be \"CD\""},
      {"::model::object [T x y]", "constant 1"},
      {"lindex [::model::object [kC gzip $::DR(TRANSFER_ENCODING)]] 1", "2"},
      {"lindex [::model::object [kC Keep-Alive]] 1", "2"},
      {"lindex [::model::object [kC head]] 1", "4"},
      {"kC foo", "error: unknown keyword"},
      {"QP vs1 0; vs1 port 8080; lrange [::model::object [vs1]] 5 6", "8080 8080"},
      {"QP vs1 0; vs1 color red", "error: Unknown command for requestPolicy"},
      {"QP vs1 0; vs1 host", "error: wrong # args: should be \"vs1 command value\""},
      {"decide [RSP [OPP [matches * $::DR(URI)] [fpID 1] 0]] {}", "none"},
      {"decide [RSP [OPP [matches ** $::DR(URI)] [fpID 1] 0]] {}", "fpID 1"},
      {"decide [RSP [OPP [iNE 5 $::DR(URI)] [fpID 1] 0]] {}", "none"},
      {"decide [RSP [OPP [lNE 5 $::DR(URI)] [fpID 1] 0]] {}", "fpID 1"},
      {"decide [RSP [OPP [iGT 1 $::DR(URI)] [fpID 1] 0]] {uri 4294967295}", "fpID 1"},
      {"decide [RSP [OPP [sLT a $::DR(URI)] [fpID 1] 0]] {uri B}", "fpID 1"},
      {"decide [RSP [OPP [sGE ba $::DR(URI)] [fpID 1] 0]] {uri ab}", "none"},
      {"decide [RSP [OPP [iHAS SID [iEQ 7]] [fpID 1] 0]] {headers {Cookie {SID=0x1f; SID=7}}}", "none"},
      {"decide [RSP [OPP [iHAS SID [iEQ 31]] [fpID 1] 0]] {headers {Cookie {SID=0x1f; SID=7}}}", "fpID 1"},
      {"decide [RSP [OPP [sHAS name [sEQ {v 1}]] [fpID 1] 0]] {headers {Cookie {name=\"v 1\"}}}", "fpID 1"},
      {"decide [RSP [OPP [ipM 167772160 8] [fpID 1] 0]] {client 10.1.2.3}", "fpID 1"},
      {"decide [RSP [OPP [ipM 167772160 0] [fpID 1] 0]] {client 192.0.2.1}", "fpID 1"},
      {"decide [RSP [OPP [contains 6 $::DR(URI)] [fpID 1] 0]] {uri 1}", "none"},
  };
  ModelInterpreter tcl;
  for (const Case& c : cases) EXPECT_EQ(tcl.eval(c.command), c.result) << c.command;
  // The glob automaton's answers, a full backtracking glob's differing.
  const char* const globs[][3] = {
      {"", "", "1"},
      {"", "a", "0"},
      {"*", "", "1"},
      {"*", "abc", "1"},
      {"a", "A", "0"},
      {"a", "ab", "0"},
      {"ab*", "ab", "1"},
      {"ab*", "abcd", "1"},
      {"ab*", "a", "0"},
      {"*.gif", "a.b.gif", "1"},
      {"*.gif", "x..gif", "0"},
      {"*.html", "a.htm.html", "0"},
      {"*/cgi-bin/*", "/x/cgi-bin/y", "1"},
      {"*/cgi-bin/*", "/cgi/cgi-bin/y", "0"},
      {"*abc", "ababc", "0"},
      {"*ab", "xab", "1"},
      {"*ab", "aab", "0"},
      {"a*b", "ab", "1"},
      {"a*b", "abb", "1"},
      {"a*b", "acbd", "0"},
      {"?", "", "0"},
      {"?", "ab", "0"},
      {"a?c", "abc", "1"},
      {"a?c", "ac", "0"},
      {"*?a", "xa", "1"},
      {"*?a", "xya", "0"},
      {"a*b*", "axxbyy", "1"},
  };
  // The zeros come from how a broken run after a star is handled: the byte that breaks it goes to
  // the star and is not tried as a new start. With *.gif, a.b.gif matches, because b breaks the
  // first run and .gif then follows whole. In x..gif the second dot breaks the run and is used up,
  // leaving gif without its dot, so the answer is 0. Likewise *ab refuses aab. A general glob
  // matcher would accept both.
  for (const auto& g : globs)
    EXPECT_EQ(tcl.eval(std::string("::model::glob_match [::model::glob_build {") + g[0] + "}] {" + g[1] + "}"), g[2])
        << g[0] << " against " << g[1];
}

// The same files and model run by Debian's tclsh8.6.
TEST_F(ZormTcl, TclshRunsTheKeptFiles) {
  // A machine without the shell skips the test; the embedded interpreter covers the other tests
  // there.
  if (std::system("command -v tclsh8.6 >/dev/null 2>&1") != 0) GTEST_SKIP() << "tclsh8.6 is not installed";
  std::map<int, std::string> files =
      compile("-c", request_policy("case URI matches \"/images/*\" { forward 3; } case true { tunnel; }"), "tclsh");
  std::ofstream(dir_ + "/policy.tcl") << files[5];
  // In Tcl, `source` returns the value of the last command in the file, here the handle, which
  // goes straight to decide. The policy is sourced once per message, and the braces keep a model
  // path with spaces in one piece.
  std::ofstream(dir_ + "/run.tcl") << "source {" ZORM_POLICY_MODEL "}\n"
                                   << "puts [decide [source policy.tcl] {method GET uri /images/a.png}]\n"
                                   << "puts [decide [source policy.tcl] {method GET uri /}]\n";
  // Error output goes into out.txt as well, so a failing run shows Tcl's own message in the test
  // report.
  std::string command = "cd '" + dir_ + "' && tclsh8.6 run.tcl > out.txt 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << read(dir_ + "/out.txt");
  // /images/a.png takes the first case and gives fpID 3; / misses the glob and falls to `case
  // true`, which tunnels.
  EXPECT_EQ(read(dir_ + "/out.txt"), "fpID 3\ntunnel\n");
}

// Every byte in a string of the source is refused by the scanner with a
// report, or reaches the program as itself.
TEST_F(ZormTcl, EveryByteOfAStringIsRefusedOrKept) {
  int kept = 0;
  // Starts at 1, so the zero byte is not tried.
  for (int b = 1; b <= 255; ++b) {
    std::string value = "a" + std::string(1, static_cast<char>(b)) + "b";
    std::string source = request_policy("case true { forward 1; }") +
                         "function transform { decide { when true { insertHeader \"" + value + "\"; } } }\n";
    // Binary mode, so that bytes such as the line feed reach the file unchanged on any platform.
    std::ofstream(dir_ + "/web.zs", std::ios::binary) << source;
    // Calls the compiler directly, as compile would count a nonzero result as a failure and here a
    // refusal is one of the two permitted outcomes.
    std::vector<std::string> args = {"zorm", "-c", "-o", "256", dir_ + "/web.zs"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::uint32_t result = zorm_main(static_cast<int>(args.size()), argv.data());
    // A refusal must be explained: a nonzero result without a syntax error in the report file
    // fails the test.
    if (result != 0) {
      EXPECT_NE(read(dir_ + "/web.err").find("syntax error"), std::string::npos) << "byte " << b;
      continue;
    }
    ++kept;
    ModelInterpreter tcl;
    std::string error;
    std::string handle = tcl.load(read(dir_ + "/00000106.tcl"), &error);
    ASSERT_EQ(error, "") << "byte " << b;
    // The header argument of the one transform, character by character.
    std::string codes = tcl.eval(
        "set codes {}; foreach c [split [lindex [::model::object [lindex [::model::object "
        "[lindex [::model::object " +
        handle + "] 2]] 2]] 3] {}] { lappend codes [scan $c %c] }; set codes");
    // Byte 200, for example, must come back as "97 200 98": one character with the byte's own
    // value between a and b. A byte lost, escaped or decoded together with its neighbour would
    // change the list.
    EXPECT_EQ(codes, "97 " + std::to_string(b) + " 98") << "byte " << b;
  }
  // The printable characters but the quote and the backslash, and the
  // bytes above 127, are kept.
  EXPECT_EQ(kept, 93 + 128);
}

}  // namespace
}  // namespace zorm
