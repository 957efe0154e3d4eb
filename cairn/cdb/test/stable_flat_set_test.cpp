// The sorted chunks of a table's rows: the same answers as a std::set, and
// iterators that stay on their element while others come and go.
#include "cairn/cdb/stable_flat_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <random>
#include <set>
#include <vector>

namespace cairn::test {
namespace {

struct int_less {
  bool operator()(const int* a, const int* b) const { return *a < *b; }
};
using flat = stable_flat_set<const int*, int_less>;
using model = std::set<const int*, int_less>;

// Values 0 .. n-1, each at a fixed address.
std::vector<int> values(int n) {
  std::vector<int> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = i;
  return v;
}

std::vector<int> contents(const flat& s) {
  std::vector<int> out;
  for (const int* e : s) out.push_back(*e);
  return out;
}

std::vector<int> contents(const model& s) {
  std::vector<int> out;
  for (const int* e : s) out.push_back(*e);
  return out;
}

std::vector<int> backwards(const flat& s) {
  std::vector<int> out;
  for (auto it = s.end(); it != s.begin();) out.push_back(**--it);
  return out;
}

// Inserts, erases and lookups drawn at random over a few thousand values,
// the set grown past many chunks and shrunk again: every answer is the
// std::set's.
TEST(StableFlatSet, AnswersAsAStdSetThroughSplitsAndShrinking) {
  struct Case {
    int values;
    double insertShare;
  };
  for (const Case& c : {Case{3000, 0.7}, Case{3000, 0.3}, Case{200, 0.5}}) {
    SCOPED_TRACE(c.values);
    std::vector<int> v = values(c.values);
    flat s;
    model m;
    std::mt19937 draw(uint32_t(c.values * 7 + int(c.insertShare * 10)));
    std::uniform_int_distribution<int> any(0, c.values - 1);
    std::bernoulli_distribution inserting(c.insertShare);
    for (int step = 0; step < 20000; ++step) {
      const int* e = &v[size_t(any(draw))];
      if (inserting(draw)) {
        auto [at, in] = s.insert(e);
        auto [mat, min] = m.insert(e);
        ASSERT_EQ(in, min);
        ASSERT_EQ(*at, *mat);
      } else if (auto at = s.find(e); at != s.end()) {
        auto next = s.erase(at);
        auto mnext = m.erase(m.find(e));
        ASSERT_EQ(next == s.end(), mnext == m.end());
        if (mnext != m.end()) {
          ASSERT_EQ(*next, *mnext);
        }
      } else {
        ASSERT_EQ(m.count(e), 0u);
      }
      const int* probe = &v[size_t(any(draw))];
      auto lower = s.lower_bound(probe), upper = s.upper_bound(probe);
      ASSERT_EQ(lower == s.end() ? -1 : **lower, m.lower_bound(probe) == m.end() ? -1 : **m.lower_bound(probe));
      ASSERT_EQ(upper == s.end() ? -1 : **upper, m.upper_bound(probe) == m.end() ? -1 : **m.upper_bound(probe));
    }
    EXPECT_EQ(s.size(), m.size());
    EXPECT_EQ(contents(s), contents(m));
    std::vector<int> reversed = contents(m);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(backwards(s), reversed);
  }
}

// Iterators taken before inserts that split their chunks and erases that
// empty others still name their element and step to its neighbours.
TEST(StableFlatSet, IteratorsStayOnTheirElementWhileOthersComeAndGo) {
  std::vector<int> v = values(4000);
  flat s;
  for (int i = 0; i < 4000; i += 4) s.insert(&v[size_t(i)]);
  const std::array<int, 5> kept = {0, 400, 1996, 2000, 3996};
  std::vector<flat::iterator> held;
  for (int k : kept) held.push_back(s.find(&v[size_t(k)]));
  const size_t chunksBefore = s.chunks();
  for (int i = 1; i < 4000; i += 2) s.insert(&v[size_t(i)]);  // before and after each kept one
  EXPECT_GT(s.chunks(), chunksBefore) << "the inserts split chunks";
  for (int i = 1700; i < 1996; i += 4) s.erase(s.find(&v[size_t(i)]));  // chunks thinned
  const size_t chunksGrown = s.chunks();
  for (int i = 2004; i < 2900; ++i)  // chunks emptied
    if (auto at = s.find(&v[size_t(i)]); at != s.end()) s.erase(at);
  EXPECT_LT(s.chunks(), chunksGrown) << "the emptied chunks went";
  for (size_t h = 0; h < held.size(); ++h) {
    SCOPED_TRACE(kept[h]);
    EXPECT_EQ(*held[h], &v[size_t(kept[h])]);
    auto after = std::next(held[h]);
    EXPECT_EQ(**after, kept[h] + 1);
    if (kept[h] > 0) {
      EXPECT_EQ(**std::prev(held[h]), kept[h] - 1);
    }
    EXPECT_EQ(held[h], s.find(&v[size_t(kept[h])]));
  }
}

// The walks that take rows out as they go: the iterator moved on before its
// row is erased, and erase's own answer.
TEST(StableFlatSet, AWalkThatErasesAsItGoesSeesEveryElementOnce) {
  struct Case {
    const char* name;
    bool byErasesAnswer;
  };
  for (const Case& c : {Case{"erase(at++)", false}, Case{"at = erase(at)", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<int> v = values(1000);
    flat s;
    for (int i = 999; i >= 0; --i) s.insert(&v[size_t(i)]);
    std::vector<int> seen;
    for (auto at = s.begin(); at != s.end();) {
      seen.push_back(**at);
      const bool odd = **at % 2 != 0;
      if (!odd)
        ++at;
      else if (c.byErasesAnswer)
        at = s.erase(at);
      else
        s.erase(at++);
    }
    EXPECT_EQ(seen, values(1000));
    std::vector<int> evens;
    for (int i = 0; i < 1000; i += 2) evens.push_back(i);
    EXPECT_EQ(contents(s), evens);
  }
}

// The ends: an empty set, the step back from the end, a replaced element
// in its place with the other iterators unchanged, an equal element refused
// with the place of the one there.
TEST(StableFlatSet, TheEndsAReplaceAndARefusedEqual) {
  std::vector<int> v = values(200);
  const int twin = 150;
  flat s;
  EXPECT_EQ(s.begin(), s.end());
  EXPECT_EQ(s.find(&v[0]), s.end());
  for (int i = 0; i < 200; ++i) s.insert(&v[size_t(i)]);
  EXPECT_EQ(**std::prev(s.end()), 199);
  auto before = s.find(&v[149]);
  auto replaced = s.replace(s.find(&v[150]), &twin);
  EXPECT_EQ(*replaced, &twin);
  EXPECT_EQ(*std::next(before), &twin);
  EXPECT_EQ(**std::next(replaced), 151);
  auto [at, in] = s.insert(&v[150]);
  EXPECT_FALSE(in);
  EXPECT_EQ(*at, &twin) << "the equal element already there";
  EXPECT_EQ(s.size(), 200u);
}

}  // namespace
}  // namespace cairn::test
