// The lint of a predicate against the compiler's stand-in, on the test
// kernel's virtual clock: the verdict, the error text, the dependency files,
// and what happens when no compiler, a silent one or a dying one answers.

#include <gtest/gtest.h>

#include <string>

#include "ose/files.h"
#include "ose/test_kernel.h"
#include "strata/babel/babel.h"
#include "strata/babel/babel_signals.h"
#include "strata/babel/fake_babel.h"

namespace strata::babel::test {
namespace {

constexpr uint16_t kVSwitch = 3;

// waited is measured on the kernel's virtual clock; the other members are what the lint returned
// or filled in.
struct LintResult {
  bool compiles = false;
  std::string error;
  BabelDependencies deps;
  ose::OSTICK waited = 0;
};

// Runs the lint of `predicate` in a kernel with the stand-in `setup`
// prepares (none: no compiler).
LintResult lint_with(const std::string& predicate, const std::function<void(FakeBabel&)>& setup,
                     bool usePending = false) {
  LintResult out;
  // Declared outside the kernel's run so that the volume's directory lasts until the kernel has
  // ended.
  ose::test::TempDir root;
  ose::KernelConfig config = ose::test::virtual_config();
  config.root = root.path();
  EXPECT_EQ(ose::test::in_kernel(
                [&] {
                  FakeBabel babel(kVSwitch);
                  if (setup) {
                    setup(babel);
                    babel.start();
                    ose::delay(1);
                  }
                  // Seeded so that a lint which merely appended, or left the lists alone on a
                  // refusal, would be caught.
                  out.deps.parsedLists = {"stale"};
                  const ose::OSTICK start = ose::get_ticks();
                  out.compiles = Babel::lint(predicate, usePending, out.error, out.deps, kVSwitch);
                  out.waited = ose::get_ticks() - start;
                  babel.kill();
                },
                config),
            0);
  return out;
}

TEST(BabelLint, APredicateThatCompilesBringsItsDependencies) {
  const LintResult r = lint_with("http.url == $v", [](FakeBabel& babel) {
    // In order: the verdict, the error text, the three dependency lists, and raw text for the
    // variables' file, left empty here.
    babel.lints["http.url == $v"] = {true, "", {{"v", "w"}, {"l"}, {"d"}}, ""};
  });
  EXPECT_TRUE(r.compiles);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.deps.parsedVariables, (std::vector<std::string>{"v", "w"}));
  EXPECT_EQ(r.deps.parsedLists, (std::vector<std::string>{"l"})) << "the stale list replaced";
  EXPECT_EQ(r.deps.derivedVariables, (std::vector<std::string>{"d"}));
}

TEST(BabelLint, ARefusalCarriesTheCompilersTextCutTo512) {
  // Of the 600 characters the first 512 must come back and the last 88 are dropped.
  const std::string text(600, 'e');
  const LintResult r = lint_with("bad", [&](FakeBabel& babel) { babel.lints["bad"] = {false, text, {}, ""}; });
  EXPECT_FALSE(r.compiles);
  EXPECT_EQ(r.error, text.substr(0, 512));
  EXPECT_TRUE(r.deps.parsedLists.empty());
}

TEST(BabelLint, NoCompilerASilentOneOrOneThatEndsIsNotRunning) {
  // With nothing to ask, the answer must come without a wait.
  const LintResult none = lint_with("x", nullptr);
  EXPECT_FALSE(none.compiles);
  EXPECT_EQ(none.error, Babel::kNotRunning);
  EXPECT_EQ(none.waited, 0u);

  // A running compiler that does not answer costs the full timeout; the margin of 100 ticks keeps
  // the upper bound from being exact.
  const LintResult silent = lint_with("x", [](FakeBabel& babel) { babel.silent = true; });
  EXPECT_FALSE(silent.compiles);
  EXPECT_EQ(silent.error, Babel::kNotRunning);
  EXPECT_GE(silent.waited, Babel::kLintTimeoutMs) << "the wait is bounded";
  EXPECT_LT(silent.waited, Babel::kLintTimeoutMs + 100);

  // Same error as a timeout, told apart by the short wait.
  const LintResult ends = lint_with("x", [](FakeBabel& babel) { babel.endAt = kBabelLint; });
  EXPECT_FALSE(ends.compiles);
  EXPECT_EQ(ends.error, Babel::kNotRunning);
  EXPECT_LT(ends.waited, 100u) << "its end is noticed, not waited out";
}

TEST(BabelLint, AnAnswerOfAnotherLintIsPassedOver) {
  const LintResult r = lint_with("bad", [](FakeBabel& babel) {
    // The stray answer arrives ahead of the real one, so taking the first message would not give
    // "syntax".
    babel.strayFirst = true;
    babel.lints["bad"] = {false, "syntax", {}, ""};
  });
  EXPECT_FALSE(r.compiles);
  EXPECT_EQ(r.error, "syntax");
}

TEST(BabelLint, MalformedOrMissingDependencyFilesRefuseThePredicate) {
  // The compiler accepts the predicate, yet one name a single character over the limit turns the
  // result into a refusal with no variables. The case after it has exactly the limit and passes.
  const LintResult longName = lint_with("p", [](FakeBabel& babel) {
    babel.lints["p"] = {true, "", {}, std::string(Babel::kMaxDependencyName + 1, 'n') + "\n"};
  });
  EXPECT_FALSE(longName.compiles);
  EXPECT_EQ(longName.error, "PolicyCompiler dependency file parsedVariable.dep unreadable\n");
  EXPECT_TRUE(longName.deps.parsedVariables.empty());

  const LintResult longest = lint_with("p", [](FakeBabel& babel) {
    babel.lints["p"] = {true, "", {}, std::string(Babel::kMaxDependencyName, 'n') + "\n"};
  });
  EXPECT_TRUE(longest.compiles);
  ASSERT_EQ(longest.deps.parsedVariables.size(), 1u);

  const LintResult pending = lint_with(
      "p", [](FakeBabel&) {}, true);
  EXPECT_FALSE(pending.compiles) << "no pending configuration to lint against";
  EXPECT_EQ(pending.error, "PolicyCompiler pending configuration missing\n");
}

}  // namespace
}  // namespace strata::babel::test
