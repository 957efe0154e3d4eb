// The values and predicates a policy text builds, evaluated as the engine
// evaluates them (without the interpreter), and the texts of the
// constructor and field commands' refusals.
#include "duza/fastpath/ope_values.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "duza/fastpath/ope_context.h"
#include "duza/fastpath/ope_programs.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/system/util/duza_ostringstream.h"

namespace ObjectProcessing {
namespace {

// Counts its evaluations: a short cut leaves it untouched.
struct CountingPredicate final : Predicate {
  explicit CountingPredicate(bool answer) : answer(answer) {}
  bool operator()(Context*) override {
    ++calls;
    return answer;
  }
  bool answer;
  int calls = 0;
};

struct CountingInteger final : IntegerCoercion {
  explicit CountingInteger(uint32_t answer) : answer(answer) {}
  uint32_t operator()(Context*) override {
    ++calls;
    return answer;
  }
  uint32_t answer;
  int calls = 0;
};

// Takes the field's text as its value's length, to show "process" ran it.
struct LengthProcessor final : Parse::Processor {
  // The factor of ten keeps the result distinct from a bare length: the five bytes of "hello" give
  // a value of 50.
  bool operator()(Field* field) override {
    field->value = field->size * 10;
    return true;
  }
};

// Global because capture is a plain function with no argument through which a test could pass its
// own buffer. It outlives each fixture, so SetUp empties it.
std::string g_printed;

// Printf-shaped sink handed to Initialize, so a test can read what the commands print. vsnprintf
// cuts a line at 255 characters but returns the full length, so for longer output the returned
// count exceeds what was appended.
int capture(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_printed += line;
  return n;
}

class OpeValues : public ::testing::Test {
 protected:
  // Both Initialize calls get the same interpreter and registry, so handles made by either set of
  // commands resolve in one place. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    g_printed.clear();
    interp_ = Tcl_CreateInterp();
    ASSERT_TRUE(Initialize(interp_, registry_, capture));
    ASSERT_TRUE(Persistence::Initialize(interp_, registry_));
  }
  // Runs before the fixture's members are destroyed, so the registry still exists while Tcl drops
  // the commands that were set up with it.
  void TearDown() override { Tcl_DeleteInterp(interp_); }

  // The script's result; a failure is reported as "ERROR: " + its text.
  std::string run(const std::string& script) {
    const int code = Tcl_Eval(interp_, script.c_str());
    // Copied at once, since the next Tcl_Eval replaces the interpreter's result.
    const std::string result = Tcl_GetStringResult(interp_);
    return code == TCL_OK ? result : "ERROR: " + result;
  }

  // Constructor commands answer with a decimal handle, which is parsed here. EXPECT does not stop
  // the test, so a refused script goes on to stoul, which throws on the leading "ERROR" and ends
  // the test.
  uint32_t handle(const std::string& script) {
    const std::string result = run(script);
    EXPECT_EQ(result.find("ERROR"), std::string::npos) << script << ": " << result;
    return static_cast<uint32_t>(std::stoul(result));
  }

  // Builds the predicate by script, then looks it up by handle and kind and calls it directly on
  // context_. A handle that doesn't resolve gives false, but the EXPECT_NE has already failed the
  // test, so a caller expecting false can't pass by accident.
  bool holds(const std::string& script) {
    Predicate* predicate = registry_.find<Predicate>(handle(script), HandleKind::Predicate);
    EXPECT_NE(predicate, nullptr) << script;
    return predicate != nullptr && (*predicate)(&context_);
  }

  uint32_t integer(const std::string& script) {
    IntegerCoercion* value = registry_.find<IntegerCoercion>(handle(script), HandleKind::IntegerCoercion);
    EXPECT_NE(value, nullptr) << script;
    return value != nullptr ? (*value)(&context_) : 0;
  }

  // Hands back the coercion's own pointer without copying the text. Null comes back if the lookup
  // fails or if the coercion itself returns null.
  const String* text(const std::string& script) {
    StringCoercion* value = registry_.find<StringCoercion>(handle(script), HandleKind::StringCoercion);
    EXPECT_NE(value, nullptr) << script;
    return value != nullptr ? (*value)(&context_) : nullptr;
  }

  // The registry takes ownership, so a test may keep the raw pointer only to look at the object
  // while it stays registered. T is deduced from the argument, which is why callers cast to the
  // base type first: the unique_ptr must be of the type that find later asks for.
  template <class T>
  std::string add(HandleKind kind, T* object) {
    return std::to_string(registry_.add(kind, std::unique_ptr<T>(object)));
  }

  Tcl_Interp* interp_ = nullptr;
  HandleRegistry registry_;
  Context context_;
};

TEST_F(OpeValues, StringRelationsCompareBytesUnsignedAndFailWithoutText) {
  const struct {
    // An unset left side makes all six relations false, even "ne", so "ne" is not simply the
    // negation of "eq".
    const char* left;  // null: a field never set
    const char* right;
    bool eq, ne, lt, gt, le, ge;
  } cases[] = {
      {nullptr, "x", false, false, false, false, false, false}, {nullptr, "", false, false, false, false, false, false},
      {"abc", "abd", false, true, true, false, true, false},    {"ab", "abc", false, true, true, false, true, false},
      {"abc", "ab", false, true, false, true, false, true},     {"B", "a", false, true, true, false, true, false},
      {"", "", true, false, false, false, true, true},          {"abc", "abc", true, false, false, false, true, true},
      {"\xe9", "z", false, true, false, true, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string f = "f" + std::to_string(n++);
    // Each case gets its own pair of fields, f0 and rf0, then f1 and rf1, so the unset case can't
    // pick up text from another one. The Tcl variable holds the handle, while the command of the
    // same name acts on the field.
    run("set " + f + " [field " + f + "]");
    if (c.left) run(f + " set {" + c.left + "}");
    const std::string left = "[s_field $" + f + "]";
    SCOPED_TRACE(std::string(c.left ? c.left : "(unset)") + " : " + c.right);
    // Same order as ops below; the two arrays are read with one index. The last row shows the
    // unsigned comparison: byte 0xe9 is 233 and "z" is 122, so the left side is greater, whereas
    // signed chars would make it -23 and reverse the answer.
    const bool expected[] = {c.eq, c.ne, c.lt, c.gt, c.le, c.ge};
    const char* ops[] = {"eq", "ne", "lt", "gt", "le", "ge"};
    run("set r" + f + " [field r" + f + "]");
    run("r" + f + " set {" + c.right + "}");
    for (int op = 0; op < 6; ++op) {
      // The "_r_i" form takes its right side as literal text and the "_r_r" form takes a second
      // coercion; both must agree for the same bytes.
      EXPECT_EQ(holds("s_" + std::string(ops[op]) + "_r_i " + left + " {" + c.right + "}"), expected[op]) << ops[op];
      EXPECT_EQ(holds("s_" + std::string(ops[op]) + "_r_r " + left + " [s_field $r" + f + "]"), expected[op])
          << ops[op];
    }
    // Presence depends on the text having been set, not on its length: the row with an empty left
    // side counts as present.
    EXPECT_EQ(holds("s_absent " + left), c.left == nullptr);
    EXPECT_EQ(holds("s_present " + left), c.left != nullptr);
  }
}

TEST_F(OpeValues, ARightSideWithoutTextIsTheEmptyText) {
  run("set a [field a]; a set x; set none [field none]; set empty [field empty]; empty set {}");
  // The missing right side is compared as "", so "x" is unequal to it and greater, and a field set
  // to {} equals it. A missing left side, by contrast, fails every relation.
  EXPECT_FALSE(holds("s_eq_r_r [s_field $a] [s_field $none]"));
  EXPECT_TRUE(holds("s_gt_r_r [s_field $a] [s_field $none]"));
  EXPECT_TRUE(holds("s_eq_r_r [s_field $empty] [s_field $none]"));
}

TEST_F(OpeValues, IntegerRelationsAreUnsignedAndContainsTestsTheMask) {
  // 0x80000000 is 2147483648 unsigned but negative as a signed 32-bit integer, so the comparisons
  // with 1 would turn round if the sign were honoured.
  run("set f [field f]; f value 0x80000000; set one [field one]; one value 1");
  EXPECT_TRUE(holds("i_gt_r_i [i_field $f] 1"));
  EXPECT_TRUE(holds("i_gt_r_r [i_field $f] [i_field $one]"));
  EXPECT_FALSE(holds("i_lt_r_i [i_field $f] 1"));
  EXPECT_TRUE(holds("i_ge_r_i [i_field $one] 1"));
  EXPECT_TRUE(holds("i_le_r_i [i_field $one] 1"));
  EXPECT_FALSE(holds("i_ne_r_r [i_field $one] [i_field $one]"));
  // The negative literal is accepted and becomes the same 32 bits as 0x80000000.
  EXPECT_TRUE(holds("i_eq_r_i [i_field $f] -2147483648"));
  run("f value 4");
  // One shared bit is enough: 4 & 6 is 4, so the predicate holds although bit 2 of the mask is
  // missing from the value. Below, 1 & 6 is 0 and it fails.
  EXPECT_TRUE(holds("i_contains [i_field $f] 6"));
  run("f value 1");
  EXPECT_FALSE(holds("i_contains [i_field $f] 6"));
  run("f set abcde");
  EXPECT_EQ(integer("i_field_length $f"), 5u);
}

TEST_F(OpeValues, JunctionsAndForksEvaluateOnlyWhatDecides) {
  // The raw pointer is kept beside the registered handle so that the test can read and reset the
  // call count.
  auto* right = new CountingPredicate(true);
  const std::string t = add(HandleKind::Predicate, static_cast<Predicate*>(new CountingPredicate(true)));
  const std::string f = add(HandleKind::Predicate, static_cast<Predicate*>(new CountingPredicate(false)));
  const std::string r = add(HandleKind::Predicate, static_cast<Predicate*>(right));
  const struct {
    const char* op;
    const std::string& left;
    bool result;
    // How often the right operand must run: zero when the left one settles the answer. For NAND a
    // false left side already gives true; a true left side leaves it to the right one, here true,
    // so the result is false.
    int rightCalls;
  } cases[] = {
      {"AND", f, false, 0}, {"AND", t, true, 1},   {"OR", t, true, 0},   {"OR", f, true, 1},
      {"NAND", f, true, 0}, {"NAND", t, false, 1}, {"NOR", t, false, 0}, {"NOR", f, false, 1},
  };
  for (const auto& c : cases) {
    // One right operand serves all the rows, so its count must start from zero in each.
    right->calls = 0;
    EXPECT_EQ(holds(std::string(c.op) + " " + c.left + " " + r), c.result) << c.op;
    EXPECT_EQ(right->calls, c.rightCalls) << c.op;
  }
  EXPECT_FALSE(holds("NOT " + t));

  auto* seven = new CountingInteger(7);
  auto* nine = new CountingInteger(9);
  const std::string s = add(HandleKind::IntegerCoercion, static_cast<IntegerCoercion*>(seven));
  const std::string n = add(HandleKind::IntegerCoercion, static_cast<IntegerCoercion*>(nine));
  // A false predicate selects the second coercion, and the first must not run at all.
  EXPECT_EQ(integer("i_fork " + f + " " + s + " " + n), 9u);
  EXPECT_EQ(seven->calls, 0);
  EXPECT_EQ(nine->calls, 1);

  run("set a [field a]; a set A; set b [field b]; b set B");
  EXPECT_EQ(std::string(text("s_fork " + t + " [s_field $a] [s_field $b]")->data), "A");
  EXPECT_EQ(std::string(text("s_fork " + f + " [s_field $a] [s_field $b]")->data), "B");
}

TEST_F(OpeValues, HexdecodeStaysWithinItsBufferAndTheField) {
  const struct {
    const char* in;  // null: no text
    // A std::string rather than a C string, because an expected output may contain a NUL byte. A
    // bad hex digit counts as zero, so "%zz" gives one NUL. In "%%41" the first percent sign takes
    // "%4" as its digits, giving byte 0x04, and the "1" is left as it is. An escape cut off by the
    // end of the text, as in "a%4", is copied unchanged.
    std::string out;
  } cases[] = {
      {"%41%42c", "ABc"},
      {"%4a", "J"},
      {"%zz", std::string(1, '\0')},
      {"", ""},
      {nullptr, ""},
      {"a%4", "a%4"},
      {"%", "%"},
      {"%%41", std::string(1, '\x04') + "1"},
      {"%C3%A9", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    // The field is made anew for each row, so the null row really has no text.
    run("set f [field f]");
    if (c.in) run(std::string("f set {") + c.in + "}");
    // s_hexdecode takes the field's handle itself, not an s_field coercion.
    const String* result = text("s_hexdecode $f");
    ASSERT_NE(result, nullptr);
    // Even a field without text yields a non-null, zero-length result.
    EXPECT_NE(result->data, nullptr) << (c.in ? c.in : "(unset)");
    EXPECT_EQ(std::string(result->data, result->size), c.out) << (c.in ? c.in : "(unset)");
  }
  // The 2000 escapes take 6000 bytes and would decode to 2000; the output stops at kBufferBytes,
  // which the last check pins to 1024.
  run("set long [field long]; long set [string repeat %41 2000]");
  const String* result = text("s_hexdecode $long");
  EXPECT_EQ(result->size, hexdecode::kBufferBytes);
  EXPECT_EQ(std::string(result->data, result->size), std::string(1024, 'A'));
}

TEST_F(OpeValues, ContextPredicatesReadTheContextsFlags) {
  // In the fourth row forceKeepAlive cancels the forced close. In the last row it does not, since
  // keepalive itself is false, and both predicates hold although the version is not 1.1.
  const struct {
    bool forceConnection, forceKeepAlive, keepalive, version11;
    bool dc, ic;
  } cases[] = {
      {true, false, true, true, true, true},    // keep-alive 1.1 request, close asked
      {true, false, true, false, true, false},  // keep-alive 1.0 request: its version already says close
      {false, false, true, true, false, false}, {true, true, true, true, false, false},
      {true, true, false, false, true, true},
  };
  // Each predicate is built once and evaluated for every row, which shows that it reads the flags
  // when called and not when constructed.
  const std::string dc = run("DC");
  const std::string ic = run("IC");
  for (const auto& c : cases) {
    context_.forceConnection = c.forceConnection;
    context_.forceKeepAlive = c.forceKeepAlive;
    context_.keepalive = c.keepalive;
    context_.version11 = c.version11;
    EXPECT_EQ((*registry_.find<Predicate>(std::stoll(dc), HandleKind::Predicate))(&context_), c.dc);
    EXPECT_EQ((*registry_.find<Predicate>(std::stoll(ic), HandleKind::Predicate))(&context_), c.ic);
  }
  context_.insertSetCookie = true;
  context_.isPassive = true;
  context_.clientAddress = 0x0a000001;
  EXPECT_TRUE(holds("ISC"));
  EXPECT_FALSE(holds("ISSL"));
  EXPECT_TRUE(holds("is_passive"));
  EXPECT_EQ(integer("client_address"), 0x0a000001u);
}

// The program that served the request names the host and port a Location
// must carry.
struct ServingProgram final : ObjectPolicy::Program {
  void operator()(Context*) override {}
  const char* locationHost() const override { return "www"; }
  const char* locationPort() const override { return "8080"; }
};

TEST_F(OpeValues, LocationPredicatesCutTheFieldToTheServedHost) {
  // The serving program is reached through a chain: context_ to the request's context, to its
  // evaluation block, to the policy handle, which resolves in the handle registry of ope and not
  // in the fixture's registry_.
  duza::OPE ope;
  EvaluationBlock block;
  block.policy =
      ope.handles().add(HandleKind::PolicyProgram, std::unique_ptr<ObjectPolicy::Program>(new ServingProgram));
  Context request;
  request.evaluationBlock = &block;
  context_.requestContext = &request;
  context_.ope = &ope;
  // LAP takes any port, or none, after the host and cuts the text at the next slash. LOP also
  // demands the program's port in full, so with 8080 both 80801 and 808 fail. The scheme must be
  // http and the host must match in case. When a predicate is false the field keeps its text.
  const struct {
    const char* predicate;
    const char* text;
    bool result;
    const char* after;  // the field's text afterwards
  } cases[] = {
      {"LAP", "http://www:8080/x", true, "http://www:8080"},
      {"LAP", "http://www:9/x/y", true, "http://www:9"},
      {"LAP", "http://www", true, "http://www"},
      {"LAP", "http://ww", false, "http://ww"},
      {"LAP", "https://www/x", false, "https://www/x"},
      {"LAP", "http://WWW/x", false, "http://WWW/x"},
      {"LOP", "http://www:8081/x", false, "http://www:8081/x"},
      {"LOP", "http://www:8080", true, "http://www:8080"},
      {"LOP", "http://www:8080/x", true, "http://www:8080"},
      {"LOP", "http://www:80801", false, "http://www:80801"},
      {"LOP", "http://www:808", false, "http://www:808"},
      {"LOP", "http://www/x", false, "http://www/x"},
  };
  for (const auto& c : cases) {
    run("set f [field f]");
    run(std::string("f set {") + c.text + "}");
    // Evaluation comes first because the predicate itself shortens the field; the "get" below then
    // reads the outcome.
    EXPECT_EQ(holds(std::string(c.predicate) + " $f"), c.result) << c.predicate << " " << c.text;
    EXPECT_EQ(run("f get"), c.after) << c.predicate << " " << c.text;
  }
  run("set unset [field unset]");
  EXPECT_FALSE(holds("LAP $unset"));
  // Without the request's context there is no host to match: no URL names it.
  context_.requestContext = nullptr;
  run("f set {http://www/x}");
  EXPECT_FALSE(holds("LAP $f"));
  EXPECT_FALSE(holds("LOP $f"));
  EXPECT_EQ(run("f get"), "http://www/x");
}

TEST_F(OpeValues, TheFieldCommand) {
  const std::string f = run("field f");
  EXPECT_EQ(run("f get"), "ERROR: can't read f: field not set");
  EXPECT_EQ(run("f value 7"), "7");
  EXPECT_EQ(g_printed, "Setting field value to 7\n");
  EXPECT_EQ(integer("i_field " + f), 7u);
  // "set" answers with the field's handle, the same text that "field f" returned, not with the new
  // text.
  EXPECT_EQ(run("f set hello"), f);
  EXPECT_EQ(run("f get"), "hello");
  duza::duzaOstringstream stream;
  stream << *registry_.find<Field>(std::stoll(f), HandleKind::Field) << " " << Field{};
  EXPECT_EQ(stream.view(), "\"hello\" \"\"");
  // With no processor attached, "process" is an error and not a silent success.
  EXPECT_EQ(run("f process"), "ERROR: processor for field f: can't run");
  EXPECT_EQ(run("f processor " + add(HandleKind::Processor, static_cast<Parse::Processor*>(new LengthProcessor))), f);
  EXPECT_EQ(run("f process"), "hello");
  // 50 is five bytes times ten, written by LengthProcessor; it replaces the 7 set earlier.
  EXPECT_EQ(run("f value"), "50");
  // Clearing resets the value as well as the text, so "get" fails again as it did on the new
  // field.
  EXPECT_EQ(run("f clear"), f);
  EXPECT_EQ(run("f value"), "0");
  EXPECT_EQ(run("f get"), "ERROR: can't read f: field not set");
  EXPECT_EQ(run("f frob"), "ERROR: Unknown command for field");
  EXPECT_EQ(run("f"), "ERROR: wrong # args: should be \"f command [value]\"");
  EXPECT_EQ(run("f value 1 2"), "ERROR: wrong # args: should be \"f command [value]\"");
  EXPECT_EQ(run("f set"), "ERROR: wrong # args: should be \"f command value\"");
  EXPECT_EQ(run("f parser"), "ERROR: wrong # args: should be \"f command value\"");
  EXPECT_EQ(run("f processor"), "ERROR: wrong # args: should be \"f command value\"");
  EXPECT_EQ(run("f process x"), "ERROR: wrong # args: should be \"f command\"");
  EXPECT_EQ(run("f value x"), "ERROR: expected integer but got \"x\"");
  // A predicate is not a processor.
  EXPECT_EQ(run("f processor [is_passive]").rfind("ERROR: bad handle", 0), 0u);
}

TEST_F(OpeValues, ConstructorsRefuseBadArgumentsAndBuildNothing) {
  const std::string fieldHandle = run("field f");
  // Three kinds of wrong handle are prepared: one released here, one live only in another
  // registry, and one of the wrong kind, namely a field where a predicate is wanted.
  const std::string stale = run("is_passive");
  ASSERT_TRUE(registry_.release(std::stoll(stale)));
  HandleRegistry other;
  const std::string foreign =
      std::to_string(other.add(HandleKind::Predicate, std::unique_ptr<Predicate>(new CountingPredicate(true))));
  const size_t live = registry_.live();
  const struct {
    std::string script;
    // Empty where the message would quote a handle made inside the script itself; such a row
    // checks only the start of the error.
    std::string error;
  } cases[] = {
      // Tcl's own message for an empty usage text keeps its space.
      {"is_passive 1", "wrong # args: should be \"is_passive \""},
      {"DC x", "wrong # args: should be \"DC \""},
      {"i_field", "wrong # args: should be \"i_field field\""},
      {"s_eq_r_i " + fieldHandle, "wrong # args: should be \"s_eq_r_i coercion string\""},
      {"i_eq_r_i 1", "wrong # args: should be \"i_eq_r_i coercion int\""},
      {"AND 1", "wrong # args: should be \"AND predicate1 predicate2\""},
      {"i_fork 1 2", "wrong # args: should be \"i_fork predicate coercion coercion\""},
      {"pSMC a", "wrong # args: should be \"pSMC prefix suffix\""},
      {"pDSMC a b", "wrong # args: should be \"pDSMC prefix suffix delta\""},
      {"field", "wrong # args: should be \"field name\""},
      {"i_field abc", "expected integer but got \"abc\""},
      {"i_contains [i_field " + fieldHandle + "] x", "expected integer but got \"x\""},
      {"pDSMC a b x", "expected integer but got \"x\""},
      // The texts go into a Set-Cookie line: a line end or NUL would split it.
      {"pSMC \"SRV=\r\nX-Injected: 1\" s", "text must not hold a line end: should be \"pSMC prefix suffix\""},
      {"pSMC p \"s\n\"", "text must not hold a line end: should be \"pSMC prefix suffix\""},
      {"pDSMC \"p\\0\" s 60", "text must not hold a line end: should be \"pDSMC prefix suffix delta\""},
      {"NOT " + fieldHandle, "bad handle \"" + fieldHandle + "\": should be \"NOT predicate\""},
      {"NOT " + stale, "bad handle \"" + stale + "\": should be \"NOT predicate\""},
      {"NOT " + foreign, "bad handle \"" + foreign + "\": should be \"NOT predicate\""},
      {"NOT 0", "bad handle \"0\": should be \"NOT predicate\""},
      {"s_field [is_passive]", ""},
  };
  for (const auto& c : cases) {
    // Taken afresh for each row, since bracketed commands in earlier rows leave their objects
    // registered. A row runs at most one of these before the refusal, for example the is_passive
    // inside s_field, hence the allowance of one below.
    const size_t before = registry_.live();
    const std::string result = run(c.script);
    if (c.error.empty()) {
      EXPECT_EQ(result.rfind("ERROR: bad handle", 0), 0u) << c.script;
    } else {
      EXPECT_EQ(result, "ERROR: " + c.error) << c.script;
    }
    // Only the commands the script ran before the refused one built anything.
    EXPECT_LE(registry_.live(), before + 1) << c.script;
  }
  EXPECT_GE(registry_.live(), live);
}

TEST_F(OpeValues, CookiePersistenceRecords) {
  // pSMC and pDSMC build the same record type under the same handle kind. They differ in the
  // dynamic flag and in delta, which stays 0 for pSMC and is the third argument, 3600 here, for
  // pDSMC.
  const auto* plain = registry_.find<Persistence::SwitchManagedCookie>(std::stoll(run("pSMC pre suf")),
                                                                       HandleKind::SwitchManagedCookie);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(plain->prefix.data), "pre");
  EXPECT_EQ(std::string(plain->suffix.data), "suf");
  EXPECT_EQ(plain->delta, 0u);
  EXPECT_FALSE(plain->dynamic);
  const auto* dynamic = registry_.find<Persistence::SwitchManagedCookie>(std::stoll(run("pDSMC p s 3600")),
                                                                         HandleKind::SwitchManagedCookie);
  ASSERT_NE(dynamic, nullptr);
  EXPECT_EQ(std::string(dynamic->prefix.data), "p");
  EXPECT_EQ(dynamic->delta, 3600u);
  EXPECT_TRUE(dynamic->dynamic);
}

}  // namespace
}  // namespace ObjectProcessing
