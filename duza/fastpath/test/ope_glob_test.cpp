// The wildcard matcher: the documented table row for row, a long text in one
// linear pass, and seeded pattern/text pairs against a reference written
// from the rule (after a "*", a failed test consumes its byte and matching
// resumes at the "*"). This binary counts every allocation, so the matcher
// can be shown to allocate nothing.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "duza/fastpath/fldparse.h"
#include "duza/fastpath/ope_glob.h"

namespace {
std::atomic<uint64_t> g_allocations{0};

void* countedAllocation(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = countedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace duza::test {
namespace {

using ObjectPolicy::Glob;

Delineation fieldOf(const std::string& text) {
  Delineation field{};
  field.start = text.data();
  field.end = text.data() + text.size();
  field.length = static_cast<uint32_t>(text.size());
  return field;
}

struct Row {
  const char* pattern;
  const char* text;  // null: an absent field
  bool result;
  bool fullGlob;  // what a fully backtracking glob answers
};

// The documented results; the rows where fullGlob differs are where the
// matcher does not backtrack past its last "*".
const Row kTable[] = {
    {"", "", true, true},
    {"", nullptr, true, true},
    {"", "a", false, false},
    {"*", "", true, true},
    {"*", "abc", true, true},
    {"**", nullptr, true, true},
    {"a", "A", false, false},
    {"a", "ab", false, false},
    {"ab*", "ab", true, true},
    {"ab*", "abcd", true, true},
    {"ab*", "a", false, false},
    {"*.gif", "a.b.gif", true, true},
    {"*.gif", "x..gif", false, true},
    {"*.html", "a.htm.html", false, true},
    {"*/cgi-bin/*", "/x/cgi-bin/y", true, true},
    {"*/cgi-bin/*", "/cgi/cgi-bin/y", false, true},
    {"*abc", "ababc", false, true},
    {"*ab", "xab", true, true},
    {"*ab", "aab", false, true},
    {"a*b", "ab", true, true},
    {"a*b", "abb", true, true},
    {"a*b", "acbd", false, false},
    {"?", "", false, false},
    {"?", "ab", false, false},
    {"a?c", "abc", true, true},
    {"a?c", "ac", false, false},
    {"*?a", "xa", true, true},
    {"*?a", "xya", false, true},
    {"a*b*", "axxbyy", true, true},
    {"a*b*", "axx", false, false},
    {"*a*", "bab", true, true},
    {"*a*", "bbb", false, false},
    {"a**b", "axb", true, true},
};

TEST(OpeGlob, TheDocumentedTableRowForRow) {
  for (const Row& row : kTable) {
    SCOPED_TRACE(std::string("pattern '") + row.pattern + "' text " +
                 (row.text ? "'" + std::string(row.text) + "'" : "absent"));
    const std::string text = row.text ? row.text : "";
    Delineation field = row.text ? fieldOf(text) : Delineation{};
    // A fully built automaton is destroyed here for every row: the
    // sanitizers see any loop state destroyed twice or never.
    const Glob glob(row.pattern);
    const uint64_t before = g_allocations.load();
    EXPECT_EQ(glob.match(&field), row.result);
    EXPECT_EQ(g_allocations.load(), before);
    // The marks of the rows that differ from a full glob are right.
    EXPECT_EQ(fnmatch(row.pattern, text.c_str(), 0) == 0, row.fullGlob);
  }
}

TEST(OpeGlob, ALongTextIsOnePassWithoutAllocation) {
  std::string text(64 * 1024, 'a');
  text[1000] = 'x';
  text[30000] = 'y';
  text.back() = 'z';
  const Delineation field = fieldOf(text);
  const Glob glob("*x*y*z");
  uint64_t steps = 0;
  const uint64_t before = g_allocations.load();
  EXPECT_TRUE(glob.match(&field, steps));
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_LE(steps, 2 * text.size() + 1);
  EXPECT_GE(steps, text.size());

  text.back() = 'a';
  const Delineation unmatched = fieldOf(text);
  steps = 0;
  EXPECT_FALSE(glob.match(&unmatched, steps));
  EXPECT_LE(steps, 2 * text.size() + 1);
}

// The rule, read directly off the pattern: walk the pattern beside the text;
// a "*" run remembers where matching resumes; a failed test after it
// consumes the byte and resumes there; a pattern ended with text left goes
// back to the "*" without consuming; a trailing "*" accepts as soon as it is
// reached.
bool referenceMatch(const std::string& p, const std::string& t) {
  const size_t n = p.size();
  size_t pi = 0;
  size_t ti = 0;
  long star = -1;
  auto passStars = [&] {
    if (pi < n && p[pi] == '*') {
      while (pi < n && p[pi] == '*') ++pi;
      star = static_cast<long>(pi);
    }
  };
  while (ti < t.size()) {
    passStars();
    if (pi == n && star == static_cast<long>(n)) return true;
    if (pi == n) {
      if (star < 0) return false;
      pi = static_cast<size_t>(star);
      continue;
    }
    const char c = t[ti++];
    if (p[pi] == '?' || p[pi] == c) {
      ++pi;
    } else {
      if (star < 0) return false;
      pi = static_cast<size_t>(star);
    }
  }
  passStars();
  return pi == n;
}

TEST(OpeGlob, TheReferenceAgreesWithTheTable) {
  for (const Row& row : kTable) {
    EXPECT_EQ(referenceMatch(row.pattern, row.text ? row.text : ""), row.result) << row.pattern << " " << row.text;
  }
}

TEST(OpeGlob, SeededPairsAgreeWithTheReference) {
  std::mt19937 random(136);
  const std::string alphabet = "ab*?.";
  auto draw = [&](size_t most, const std::string& from) {
    std::string s(std::uniform_int_distribution<size_t>(0, most)(random), ' ');
    for (char& c : s) c = from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    return s;
  };
  int disagreements = 0;
  for (int i = 0; i < 20000 && disagreements < 10; ++i) {
    const std::string pattern = draw(8, alphabet);
    const std::string text = draw(12, "ab.*?");
    const Glob glob(pattern.c_str());
    const Delineation field = fieldOf(text);
    uint64_t steps = 0;
    const uint64_t before = g_allocations.load();
    const bool got = glob.match(&field, steps);
    EXPECT_EQ(g_allocations.load(), before);
    EXPECT_LE(steps, 2 * text.size() + 1);
    if (got != referenceMatch(pattern, text)) {
      ++disagreements;
      ADD_FAILURE() << "pattern '" << pattern << "' text '" << text << "' matcher " << got;
    }
  }
}

}  // namespace
}  // namespace duza::test
