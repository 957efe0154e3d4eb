// Keyword tables and the general parse procedures, driven through the
// commands a policy text uses, and run on fields as the engine runs them.
#include "duza/fastpath/ope_parse.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace ObjectProcessing {
namespace {

// Builds keyword tables, fields, parsers and processors with the Tcl commands that a policy text
// uses, then runs the C++ objects behind them on text. A command returns a handle as a decimal
// number, and the fixture's object() and field() turn it into a pointer through registry_, which
// owns what is registered. Fields are cut from strings held by the test and are then given to a
// procedure or processor. Where the order of calls matters, a Recorder logs them in g_calls, which
// a test clears before the run it checks. Initialize takes this function as its printf-like
// output, so nothing is printed.
int quiet(const char*, ...) { return 0; }

class ParseCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_ = Tcl_CreateInterp();
    // Both sets of commands share one interpreter and one registry, so a handle made by either can
    // be passed to the other.
    ASSERT_TRUE(Initialize(interp_, registry_, quiet));
    ASSERT_TRUE(Parse::Initialize(interp_, registry_));
  }
  void TearDown() override { Tcl_DeleteInterp(interp_); }

  // Copies the result at once, as the next evaluation replaces the interpreter's own. The "ERROR:
  // " prefix lets a test compare failures as text too.
  std::string run(const std::string& script) {
    const int code = Tcl_Eval(interp_, script.c_str());
    const std::string result = Tcl_GetStringResult(interp_);
    return code == TCL_OK ? result : "ERROR: " + result;
  }

  template <class T>
  T* object(const std::string& script, HandleKind kind) {
    const std::string result = run(script);
    // An error text is looked up as handle 0, so a failed script is reported below with its
    // message instead of making stoll throw.
    T* found = registry_.find<T>(std::stoll(result.find("ERROR") == 0 ? "0" : result), kind);
    EXPECT_NE(found, nullptr) << script << ": " << result;
    return found;
  }

  // Also sets a Tcl variable of the same name to the handle, so that later scripts can write both
  // "f set x" and $f.
  Field* field(const std::string& name) {
    return object<Field>("set " + name + " [field " + name + "]", HandleKind::Field);
  }

  // Null data means the field was not filled, which is not the same as an empty text.
  static std::string textOf(const Field* f) { return f->data ? std::string(f->data, f->size) : "(absent)"; }

  Tcl_Interp* interp_ = nullptr;
  HandleRegistry registry_;
};

// Records each text a field receives, and when it was asked to parse or
// process it.
std::vector<std::string> g_calls;

// One call operator overrides that of both bases, so the same class can be hung on a field as its
// parser or its processor. It copies the text, because the field may be cut anew later, and
// returns true so that the caller carries on.
struct Recorder final : Parse::Procedure, Parse::Processor {
  explicit Recorder(const char* what) : what(what) {}
  bool operator()(Field* f) override {
    g_calls.push_back(std::string(what) + ":" + std::string(f->data ? f->data : "", f->size));
    return true;
  }
  const char* what;
};

using OpeKeywordTable = ParseCommands;

TEST_F(OpeKeywordTable, TheHashFoldsCaseAndStopsAtSpaceOrColon) {
  const KeywordTable* table = object<KeywordTable>("keyword_table t 4", HandleKind::KeywordTable);
  // Adding a keyword returns the table's own handle, the same one the bare command gives.
  EXPECT_EQ(run("t gzip 1"), run("t"));
  EXPECT_EQ(run("t Chunked 2").find("ERROR"), std::string::npos);
  EXPECT_EQ(run("t x-y 3").find("ERROR"), std::string::npos);
  // value -1 stands for an unknown word. Unlike a space or colon, a semicolon or line end does not
  // stop the word, so "gzip;q=1" is read whole, up to 8, and is not found.
  const struct {
    const char* word;
    int32_t value;
    size_t stop;  // where the cursor stops
  } cases[] = {
      {"GZIP", 1, 4},    {"gzip x", 1, 4}, {"gzip:x", 1, 4}, {"gzip;q=1", -1, 8}, {"gzi", -1, 3},
      {"CHUNKED", 2, 7}, {"X-Y", 3, 3},    {"", -1, 0},      {"gzip\r\n", -1, 6},
  };
  for (const auto& c : cases) {
    const char* cursor = c.word;
    int32_t left = static_cast<int32_t>(std::strlen(c.word));
    EXPECT_EQ(table->lookup(cursor, left), c.value) << c.word;
    EXPECT_EQ(static_cast<size_t>(cursor - c.word), c.stop) << c.word;
    // The cursor and the remaining length move together: for "gzip x" the cursor stops at 4 and 2
    // bytes are left.
    EXPECT_EQ(left, static_cast<int32_t>(std::strlen(c.word) - c.stop)) << c.word;
  }
  // Each step multiplies by 33 and then XORs the character: 5381 * 33 is 177573, and XOR 97 for
  // 'a' gives 177604. An upper-case letter is folded first.
  EXPECT_EQ(KeywordTable::hash("a", 1), (5381u * 33) ^ 'a');
  EXPECT_EQ(KeywordTable::hash("A", 1), KeywordTable::hash("a", 1));
  EXPECT_EQ(KeywordTable::hash("1", 1), (5381u * 33) ^ '1');
  // GZIP hashes like gzip, whose place is taken, so it is refused and the first value stays.
  EXPECT_EQ(run("t GZIP 9"), "ERROR: Collision adding keyword GZIP to table t");
}

TEST_F(OpeKeywordTable, CommandRefusals) {
  run("keyword_table t 2");
  const struct {
    const char* script;
    const char* error;
  } cases[] = {
      {"keyword_table t2 40", "ERROR: bits must be 0 to 31"},
      {"keyword_table t2 -1", "ERROR: bits must be 0 to 31"},
      {"keyword_table t2 x", "ERROR: expected integer but got \"x\""},
      {"keyword_table t2", "ERROR: wrong # args: should be \"keyword_table name bits\""},
      {"t a", "ERROR: wrong # args: should be \"t keyword value\""},
      {"t a b", "ERROR: expected integer but got \"b\""},
  };
  // Taken once t exists, so it shows that the refused scripts register nothing; the check on t2
  // shows that they leave no command either.
  const size_t live = registry_.live();
  for (const auto& c : cases) EXPECT_EQ(run(c.script), c.error) << c.script;
  EXPECT_EQ(registry_.live(), live);
  EXPECT_EQ(run("info commands t2"), "");
}

TEST_F(OpeKeywordTable, KeywordProcessors) {
  // The id 40 is there because it has no place in a 32-bit set.
  run("set enc [keyword_table enc 4]; enc gzip 1; enc chunked 2; enc deflate 40");
  Field* f = field("f");
  auto* single = object<Parse::Processor>("keyword_processor $enc", HandleKind::Processor);
  auto* set = object<Parse::Processor>("keywordset_processor $enc", HandleKind::Processor);
  run("f set Chunked");
  (*single)(f);
  EXPECT_EQ(f->value, 2u);
  run("f set unknown");
  (*single)(f);
  // The lookup's -1 as an unsigned value: an unknown keyword overwrites the 2 from before.
  EXPECT_EQ(f->value, 0xffffffffu);
  // The clear is needed because the set processor adds bits to the value: over the 0xffffffff left
  // above, no new bit would show.
  run("f clear; f set gzip");
  (*set)(f);
  run("f set chunked");
  (*set)(f);
  run("f set deflate");
  (*set)(f);  // id 40: no bit
  run("f set nothing");
  (*set)(f);
  // gzip (1) gives 2 and chunked (2) gives 4, 6 together. Setting a new text keeps the value, so
  // the bits add up over the runs.
  EXPECT_EQ(f->value, (1u << 1) | (1u << 2));
  EXPECT_EQ(run("keyword_processor 12345").rfind("ERROR: bad handle", 0), 0u);
}

using OpeParsePrograms = ParseCommands;

TEST_F(OpeParsePrograms, TheHttpProgramFillsItsSlots) {
  // A keyword's value is the slot its header goes to: host fills slot 1, cookie 2 and user-agent
  // 3, while slot 0 takes the start line.
  run("set h [keyword_table h 4]; h host 1; h cookie 2; h user-agent 3");
  Field* line = field("line");
  Field* host = field("host");
  Field* cookie = field("cookie");
  Field* agent = field("agent");
  Field* message = field("message");
  auto* http = object<Parse::Procedure>("http_parser p 4 $h", HandleKind::ParseProcedure);
  EXPECT_EQ(run("p field 0 $line; p field 1 $host; p field 2 $cookie; p field 3 $agent").find("ERROR"),
            std::string::npos);
  // A line end is part of a name: the blank line's CR LF and the next name
  // form one word, which a table can hold.
  EXPECT_EQ(run("h \"\r\nlate\" 1").find("ERROR"), std::string::npos);
  // Host is filled twice. "hOsT:" first gives it a bare line end; then "\r\nlate", which the table
  // also maps to 1, replaces that with "body". The space before the colon in "User-Agent : z" does
  // not become part of the value.
  const std::string text =
      "GET / HTTP/1.1\r\nUser-Agent : z\r\nhOsT:\r\nCookie: after\r\n\r\nCookie: a\r\n\r\nlate: body\r\n";
  // cut() sets the field to the bytes between two pointers, here with no parent, so the string has
  // to stay alive while the fields are read.
  message->cut(text.data(), text.data() + text.size(), nullptr);
  ASSERT_TRUE((*http)(message));
  EXPECT_EQ(textOf(line), "GET / HTTP/1.1\r\n");
  EXPECT_EQ(textOf(agent), "z\r\n");
  // The walk goes past the blank line (the Cookie behind it is part of the
  // word "\r\nCookie", unknown), to the end of the text.
  EXPECT_EQ(textOf(cookie), "after\r\n");
  EXPECT_EQ(textOf(host), "body\r\n");
  EXPECT_EQ(cookie->parent, message);

  const std::string folded = "GET / HTTP/1.1\r\nCookie: a=1\r\n\tb=2\r\n c=3\r\n";
  message->cut(folded.data(), folded.data() + folded.size(), nullptr);
  ASSERT_TRUE((*http)(message));
  // The line that starts with a tab is taken into the value together with the line end before it;
  // the value stops before the line that starts with a space.
  EXPECT_EQ(textOf(cookie), "a=1\r\n\tb=2\r\n");
  const std::string empty = "GET / HTTP/1.1\r\nhOsT:\r\n";
  message->cut(empty.data(), empty.data() + empty.size(), nullptr);
  ASSERT_TRUE((*http)(message));
  // An empty header still fills its slot, with the line end alone, so it can be told from a
  // missing one.
  EXPECT_EQ(textOf(host), "\r\n");

  // With no line end at all, the start line is the whole text.
  const std::string alone = "GET / HTTP/1.1";
  message->cut(alone.data(), alone.data() + alone.size(), nullptr);
  ASSERT_TRUE((*http)(message));
  EXPECT_EQ(textOf(line), alone);

  // A known name without a colon fills its slot from after the name; a
  // header's parser sees the value, and the field then holds the line.
  auto* recorder = new Recorder("parser");
  // The registry takes over the recorder, and its handle is what ties it to the cookie field.
  run("cookie parser " +
      std::to_string(registry_.add(HandleKind::ParseProcedure, std::unique_ptr<Parse::Procedure>(recorder))));
  g_calls.clear();
  const std::string bare = "GET / HTTP/1.1\r\nHost x\r\nCookie: v\r\n";
  message->cut(bare.data(), bare.data() + bare.size(), nullptr);
  ASSERT_TRUE((*http)(message));
  // The colon is what has the blanks before a value skipped; without one the space after the name
  // stays in the text.
  EXPECT_EQ(textOf(host), " x\r\n");
  EXPECT_EQ(g_calls, std::vector<std::string>{"parser:v\r\n"});
  EXPECT_EQ(textOf(cookie), "Cookie: v\r\n");
}

TEST_F(OpeParsePrograms, AFailingStartLineParserFailsTheProgram) {
  run("set h [keyword_table h 2]");
  field("line");
  Field* message = field("message");
  // One slot is enough, as the start line goes to slot 0 without a look at the table.
  auto* http = object<Parse::Procedure>("http_parser p 1 $h", HandleKind::ParseProcedure);
  // The expression has one group, bound to the same field that it parses.
  run("p field 0 $line; set re [re_parser {(POST) } $line]; line parser $re");
  const std::string text = "GET / HTTP/1.1\r\n";
  message->cut(text.data(), text.data() + text.size(), nullptr);
  // The start line goes to slot 0 and its parser (on the slot's own text)
  // does not match.
  EXPECT_FALSE((*http)(message));
}

TEST_F(OpeParsePrograms, TheListParserCutsPieces) {
  // An empty piece between two commas is reported, but nothing follows a trailing comma, and an
  // empty list calls neither recorder. A line end stays in its piece, as in "c\r\n", and ends the
  // list: split at "\n", "a\nb\nc" gives "a" alone.
  const struct {
    std::string text;
    const char* split;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,b,c\r\n", ",", {"a", "b", "c\r\n"}},
      {"a,,b,", ",", {"a", "", "b"}},
      {"", ",", {}},
      {"a,b", ",", {"a", "b"}},
      {"a\nb\nc", "\n", {"a"}},
      {"a b", "", {"a b"}},
  };
  field("piece");
  Field* list = field("list");
  auto* parserRecorder = new Recorder("parser");
  auto* processorRecorder = new Recorder("processor");
  run("piece parser " +
      std::to_string(registry_.add(HandleKind::ParseProcedure, std::unique_ptr<Parse::Procedure>(parserRecorder))));
  run("piece processor " +
      std::to_string(registry_.add(HandleKind::Processor, std::unique_ptr<Parse::Processor>(processorRecorder))));
  for (const auto& c : cases) {
    // The braces pass the separator to Tcl as it stands, a real line feed included.
    auto* parser =
        object<Parse::Procedure>("list_parser {" + std::string(c.split) + "} $piece", HandleKind::ParseProcedure);
    list->cut(c.text.data(), c.text.data() + c.text.size(), nullptr);
    g_calls.clear();
    EXPECT_TRUE((*parser)(list));
    std::vector<std::string> expected;
    // Each piece is cut into the same field and handled before the next one, so the expected calls
    // come in pairs.
    for (const std::string& p : c.pieces) {
      expected.push_back("parser:" + p);  // the parser first, then the processor
      expected.push_back("processor:" + p);
    }
    EXPECT_EQ(g_calls, expected) << c.text;
  }
  // The length is checked, so two separators are refused rather than the second being ignored.
  EXPECT_EQ(run("list_parser {,;} $piece"), "ERROR: splitChar for list must be only 1 char");
}

TEST_F(OpeParsePrograms, RegularExpressionsBindTheirGroups) {
  Field* method = field("method");
  Field* path = field("path");
  Field* line = field("line");
  auto* processor = new Recorder("processor");
  auto* parser = new Recorder("parser");
  run("method processor " +
      std::to_string(registry_.add(HandleKind::Processor, std::unique_ptr<Parse::Processor>(processor))));
  run("method parser " +
      std::to_string(registry_.add(HandleKind::ParseProcedure, std::unique_ptr<Parse::Procedure>(parser))));
  // The braces keep Tcl from taking [A-Z] for a command. Groups are bound to the fields in order:
  // the first to method, the second to path.
  auto* re = object<Parse::Procedure>("re_parser {([A-Z]+) (/[^ ]*)} $method $path", HandleKind::ParseProcedure);
  const std::string text = "GET /index.html HTTP/1.1";
  line->cut(text.data(), text.data() + text.size(), nullptr);
  g_calls.clear();
  ASSERT_TRUE((*re)(line));
  EXPECT_EQ(textOf(method), "GET");
  EXPECT_EQ(textOf(path), "/index.html");
  // A bound field remembers the field it was cut from.
  EXPECT_EQ(path->parent, line);
  // The processor first, then the parser.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"processor:GET", "parser:GET"}));

  // Anchored at the first byte: a match further on does not count, and the
  // fields keep what they held.
  const std::string later = " GET /x";
  line->cut(later.data(), later.data() + later.size(), nullptr);
  // The text starts with a space, so the match at the first byte fails although "GET /x" would fit
  // one byte later.
  EXPECT_FALSE((*re)(line));
  EXPECT_EQ(textOf(method), "GET");

  const size_t live = registry_.live();
  EXPECT_EQ(run("re_parser {(a)(b)} $method"), "ERROR: Wrong field count for this RE");
  EXPECT_EQ(run("re_parser {(a} $method"), "ERROR: missing closing parenthesis");
  EXPECT_EQ(run("re_parser"), "ERROR: wrong # args: should be \"re_parser regexp vars...\"");
  // A handle of the wrong kind is refused like an unknown one. The i_processor is made first, as
  // Tcl runs the inner command before the outer one.
  EXPECT_EQ(run("re_parser {(a)} [i_processor]").rfind("ERROR: bad handle", 0), 0u);
  EXPECT_EQ(registry_.live(), live + 1);  // only the i_processor
}

TEST_F(OpeParsePrograms, AHostilePatternHitsItsLimitAndDoesNotMatch) {
  field("a");
  Field* text = field("text");
  // limitHits() belongs to RegExp, so the procedure is cast to its real type.
  auto* re =
      dynamic_cast<Parse::RegExp*>(object<Parse::Procedure>("re_parser {(?:a+)+(b)} $a", HandleKind::ParseProcedure));
  ASSERT_NE(re, nullptr);
  // The required 'b' is there, so the pattern really runs.
  const std::string hostile = std::string(64, 'a') + "cb";
  // The 64 a's can be split into runs in 2^63 ways, and 'c' comes where the group needs a 'b', so
  // a backtracking matcher would have to go through them before it could give up.
  text->cut(hostile.data(), hostile.data() + hostile.size(), nullptr);
  EXPECT_FALSE((*re)(text));
  // Tells a match stopped by the limit from a plain mismatch, as both return false.
  EXPECT_EQ(re->limitHits(), 1u);
}

// Seeded patterns and texts: a pattern compiles or is refused with a
// message, and a match returns within the limit, whatever the pair.
TEST_F(OpeParsePrograms, SeededPatternsAndTextsStayWithinTheirLimits) {
  // The fixed seed repeats the same patterns and texts on each run with the same standard library,
  // so a failure can be found again.
  std::mt19937 random(1210);
  const std::string pieces[] = {"a", "b", "(", ")", "*", "+", "?", "|", "[ab]", ".", "\\", "{2,}", "(?:", "^", "$"};
  // Gives an index from 0 to n - 1, so n must not be 0.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  Field* group = field("group");
  Field* subject = field("subject");
  int built = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string pattern;
    // At most 9 pieces, each opening at most one group, so the field counts 0 to 9 tried below
    // cover any pattern built here.
    for (size_t n = pick(10); n > 0; --n) pattern += pieces[pick(std::size(pieces))];
    std::string text(pick(200), 'a');
    for (char& c : text) c = "ab\r\n "[pick(5)];
    std::string error;
    std::unique_ptr<Parse::RegExp> re;
    // As many fields as the pattern has groups: one count fits.
    for (size_t groups = 0; !re && groups < 10; ++groups) {
      error.clear();
      // The one field stands for every group, since this test looks at how the match ends and not
      // at what it binds.
      re.reset(Parse::RegExp::create(pattern.c_str(), std::vector<Field*>(groups, group), error));
      // A wrong count is the one refusal worth another try; any other error belongs to the pattern
      // itself and has to be kept for the check below.
      if (error != "Wrong field count for this RE") break;
    }
    if (!re) {
      EXPECT_FALSE(error.empty()) << pattern;
      continue;
    }
    ++built;
    subject->cut(text.data(), text.data() + text.size(), nullptr);
    (*re)(subject);
    // The expression is new for each pattern and run once, so it can reach its limit at most once.
    EXPECT_LE(re->limitHits(), 1u);
  }
  // Keeps the loop from passing without having tested a match, should nearly all patterns be
  // refused.
  EXPECT_GT(built, 100);
}

TEST_F(OpeParsePrograms, ProcessorsAndGroups) {
  Field* f = field("f");
  auto* integer = object<Parse::Processor>("i_processor ignored words", HandleKind::Processor);
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {{"123abc", 123}, {"", 0}, {"x1", 0}, {"4294967296", 0}, {"4294967297", 1}};
  // The number ends at the first character that is no digit, and no digits give 0. Larger numbers
  // wrap at 32 bits: 4294967296 is 2^32 and gives 0, one more gives 1.
  for (const auto& c : cases) {
    // The braces keep the empty text an argument of its own.
    run(std::string("f set {") + c.text + "}");
    (*integer)(f);
    EXPECT_EQ(f->value, c.value) << c.text;
  }
  Field* first = field("first");
  Field* second = field("second");
  // The inner commands run first and hand their handles to the group, which runs its parsers on
  // the same field.
  auto* group = object<Parse::Procedure>("parser_group [re_parser {(a)} $first] [re_parser {(x)} $second]",
                                         HandleKind::ParseProcedure);
  const std::string text = "ab";
  f->cut(text.data(), text.data() + text.size(), nullptr);
  EXPECT_TRUE((*group)(f));  // the second does not match; the group still holds
  EXPECT_EQ(textOf(first), "a");
  EXPECT_EQ(textOf(second), "(absent)");
  EXPECT_EQ(run("parser_group"), "ERROR: wrong # args: should be \"parser_group parser...\"");
  // A field's handle is live but not of a parse procedure, so the group refuses it.
  EXPECT_EQ(run("parser_group $f").rfind("ERROR: bad handle", 0), 0u);
}

TEST_F(OpeParsePrograms, HttpProgramCommandRefusals) {
  // Size 2 allows the slots 0 and 1, which makes 2 the first index out of range below.
  run("set h [keyword_table h 2]; set f [field f]; http_parser p 2 $h");
  const struct {
    const char* script;
    const char* error;
  } cases[] = {
      {"p field", "ERROR: wrong # args: should be \"p command value...\""},
      {"p frob 1", "ERROR: Unknown command for keyword_table object"},
      {"p field 1", "ERROR: wrong # args: should be \"p field index parser\""},
      {"p field 2 $f", "ERROR: field index out of range"},
      {"p field -1 $f", "ERROR: field index out of range"},
      {"p field x $f", "ERROR: expected integer but got \"x\""},
      {"http_parser q 2", "ERROR: wrong # args: should be \"http_parser name size header-table\""},
      {"http_parser q 2 $f", "ERROR: bad handle"},
  };
  // Compares as far as the expected text goes, as the "bad handle" message says more after it.
  for (const auto& c : cases) EXPECT_EQ(run(c.script).substr(0, std::strlen(c.error)), c.error) << c.script;
  // The result does not depend on the slot that was set.
  EXPECT_EQ(run("p field 1 $f"), run("p field 0 $f"));
}

}  // namespace
}  // namespace ObjectProcessing
