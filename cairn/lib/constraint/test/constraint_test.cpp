// Query constraints: each test on single rows with its edge cases, every
// kind and their combinations over the 10,000 rows of the host table
// against the rows' content as plain data, and the texts they show.
#include "cairn/lib/constraint/constraint.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cairn/util/token.h"
#include "host_table.h"
#include "ose/test_kernel.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {
namespace {

using test::fx_address;
using test::fx_host;
using test::fx_note;
using test::fx_port;
using test::fx_rack;
using test::fx_tags;
using test::host;

// Runs the body inside the test kernel and expects it to end with 0, so a body that is cut short
// fails the test as well.
void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

// A value of `type` read from `text`.
smdb_type_auto_ptr value_of(smdb_type& type, const std::string& text) {
  // The holder supplies storage of the right type and fromString fills it. A text that cannot be
  // read is reported as a failure, but the value is returned all the same and the test goes on.
  smdb_type_auto_ptr v(type);
  EXPECT_TRUE(type.fromString(v.get(), text)) << text;
  return v;
}

// The same text serves as the value and as the text to fall back on, as exact_match requires.
refp<constraint> typed(unsigned fx, smdb_type& type, const std::string& text) {
  return new exact_match(fx, value_of(type, text), text);
}

// The bounds are passed on as given, not sorted, so that a case can hand range_match the higher
// one first.
refp<constraint> range(unsigned fx, smdb_type& type, const std::string& low, const std::string& high) {
  return new range_match(fx, value_of(type, low), value_of(type, high));
}

template <class Combination>
refp<constraint> combined(std::initializer_list<refp<constraint>> members) {
  // Two pointers to one object: `c` has the concrete type, which is needed for add(), since
  // constraint itself has none. `held` takes a counted reference at once and keeps the object
  // alive until it is returned.
  auto* c = new Combination;
  refp<constraint> held = c;
  for (const refp<constraint>& m : members) c->add(m);
  return held;
}

// The underscore is needed because `not` is a reserved word in C++.
refp<constraint> not_(const refp<constraint>& c) { return new constraint_inverse(c); }

// --- Single rows

// A key of text, a text, a number and a list of texts.
constexpr uint32_t kField = FIELD_CREATABLE | FIELD_MODIFIABLE;
// Only "name" has a display name of its own, "Name"; the others have null there and are shown
// under their field names, as the expected texts of the last test confirm. The list bit in the
// flags is what makes "labels" a list of texts rather than a single text.
const field_properties name_fields[] = {
    {kField | FIELD_REQUIRED, "name", nullptr, "", &smdb_type_text_instance, nullptr, "Name"},
    {kField, "title", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
    {kField, "count", nullptr, "", &smdb_type_unsigned_instance, nullptr, nullptr},
    {kField | (1u << FIELD_LIST_SHIFT), "labels", nullptr, "", &smdb_type_text_instance, nullptr, nullptr},
};
table_properties name_record{{1, 3, 0, 0}, 0,       0,       0,       "qNames", "",     name_fields,
                             nullptr,      nullptr, nullptr, nullptr, nullptr,  nullptr};
smdb_table name_table(name_record);
// These are positions in name_fields, so the two must be kept in the same order.
enum : unsigned { fx_name, fx_title, fx_count, fx_labels };

struct RowCase {
  const char* what;
  // A function rather than a finished constraint: the object is made when its case runs and
  // released straight after it.
  std::function<refp<constraint>()> make;
  // Texts go by field position, and the row may stop early: {"a", "", "16"} sets the name and the
  // count and leaves title and labels absent. A present but empty field therefore cannot be
  // written in this table.
  std::vector<std::string> row;  // field texts; empty: absent
  bool valid;
};

TEST(Constraint, EachTestOnOneRow) {
  in_kernel([] {
    // Both tests that use name_table do this before they make an iterator on it.
    name_table.init_offsets();
    smdb_type& number = smdb_type_unsigned_instance;
    // Several cases differ from a neighbour in one point only. "0x10" against 16 passes only if
    // values are compared, since the texts differ. The prefix "web" fails on the key "Web1" but
    // passes on the title "Web1". An absent title reads as "N/A" and so contains the empty text,
    // while an absent list has no text at all and does not. The ranges are tried at both bounds,
    // inside and outside, in both orders of the bounds.
    const std::vector<RowCase> cases = {
        {"exact ignores case", [] { return new exact_match(fx_title, "Web"); }, {"a", "WEB"}, true},
        {"exact is whole", [] { return new exact_match(fx_title, "we"); }, {"a", "web"}, false},
        {"typed exact compares values", [&] { return typed(fx_count, number, "0x10"); }, {"a", "", "16"}, true},
        {"typed exact, other value", [&] { return typed(fx_count, number, "16"); }, {"a", "", "17"}, false},
        {"an absent field reads N/A", [] { return new exact_match(fx_title, "n/a"); }, {"a"}, true},
        {"typed exact, absent field reads N/A", [&] { return typed(fx_count, number, "7"); }, {"a"}, false},
        {"prefix on a key keeps case", [] { return new prefix_match(fx_name, "web"); }, {"Web1"}, false},
        {"prefix on a key", [] { return new prefix_match(fx_name, "Web"); }, {"Web1"}, true},
        {"prefix on a value ignores case", [] { return new prefix_match(fx_title, "web"); }, {"a", "Web1"}, true},
        {"prefix longer than the text", [] { return new prefix_match(fx_title, "Web12"); }, {"a", "Web1"}, false},
        {"prefix N matches an absent value", [] { return new prefix_match(fx_title, "N"); }, {"a"}, true},
        {"suffix ignores case", [] { return new suffix_match(fx_title, "COM"); }, {"a", "x.com"}, true},
        {"suffix longer than the text", [] { return new suffix_match(fx_title, "x.com"); }, {"a", ".com"}, false},
        {"substring ignores case", [] { return new substring_match(fx_title, "EXAM"); }, {"a", "an example"}, true},
        {"empty substring", [] { return new substring_match(fx_title, ""); }, {"a"}, true},
        {"a*c matches abc", [] { return new wild_match(fx_title, "a*c"); }, {"a", "abc"}, true},
        {"a*c matches ac", [] { return new wild_match(fx_title, "a*c"); }, {"a", "ac"}, true},
        {"a*c refuses a", [] { return new wild_match(fx_title, "a*c"); }, {"a", "a"}, false},
        {"*b* finds b", [] { return new wild_match(fx_title, "*b*"); }, {"a", "xxBxx"}, true},
        {"*b* without b", [] { return new wild_match(fx_title, "*b*"); }, {"a", "xxxx"}, false},
        {"inner pieces in order", [] { return new wild_match(fx_title, "a*x*y*b"); }, {"a", "AxyB"}, true},
        {"inner pieces out of order", [] { return new wild_match(fx_title, "a*y*x*b"); }, {"a", "axyb"}, false},
        {"inner piece not in the ends", [] { return new wild_match(fx_title, "ab*b*bc"); }, {"a", "abbc"}, false},
        {"no star: the text itself", [] { return new wild_match(fx_title, "abc"); }, {"a", "ABC"}, true},
        {"no star: not twice", [] { return new wild_match(fx_title, "ab"); }, {"a", "abab"}, false},
        {"range 5..10 holds 5", [&] { return range(fx_count, number, "5", "10"); }, {"a", "", "5"}, true},
        {"range 5..10 holds 10", [&] { return range(fx_count, number, "5", "10"); }, {"a", "", "10"}, true},
        {"range 5..10 refuses 3", [&] { return range(fx_count, number, "5", "10"); }, {"a", "", "3"}, false},
        {"range 5..10 refuses 12", [&] { return range(fx_count, number, "5", "10"); }, {"a", "", "12"}, false},
        {"range 10..5 holds 5", [&] { return range(fx_count, number, "10", "5"); }, {"a", "", "5"}, true},
        {"range 10..5 holds 7", [&] { return range(fx_count, number, "10", "5"); }, {"a", "", "7"}, true},
        {"range 10..5 holds 10", [&] { return range(fx_count, number, "10", "5"); }, {"a", "", "10"}, true},
        {"range 10..5 refuses 3", [&] { return range(fx_count, number, "10", "5"); }, {"a", "", "3"}, false},
        {"range 10..5 refuses 12", [&] { return range(fx_count, number, "10", "5"); }, {"a", "", "12"}, false},
        {"range, absent field", [&] { return range(fx_count, number, "0", "100"); }, {"a"}, false},
        {"list: any element", [] { return new exact_match(fx_labels, "GREEN"); }, {"a", "", "", "red; green"}, true},
        {"list: no element", [] { return new exact_match(fx_labels, "blue"); }, {"a", "", "", "red; green"}, false},
        {"list: typed element",
         [] { return typed(fx_labels, smdb_type_text_instance, "red"); },
         {"a", "", "", "green; red"},
         true},
        {"list: prefix of an element",
         [] { return new prefix_match(fx_labels, "gr"); },
         {"a", "", "", "red; green"},
         true},
        {"list: suffix of an element",
         [] { return new suffix_match(fx_labels, "ED"); },
         {"a", "", "", "red; green"},
         true},
        {"list: pattern", [] { return new wild_match(fx_labels, "g*n"); }, {"a", "", "", "red; green"}, true},
        {"list: range",
         [] { return range(fx_labels, smdb_type_text_instance, "b", "h"); },
         {"a", "", "", "red; green"},
         true},
        {"absent list: no text", [] { return new exact_match(fx_labels, "n/a"); }, {"a"}, false},
        {"absent list: no substring", [] { return new substring_match(fx_labels, ""); }, {"a"}, false},
        {"all: absent field", [] { return new all_match(fx_title); }, {"a"}, true},
        {"empty union", [] { return new constraint_union; }, {"a"}, false},
        {"empty intersection", [] { return new constraint_intersection; }, {"a"}, true},
        {"inverse", [] { return not_(new exact_match(fx_title, "x")); }, {"a", "x"}, false},
    };
    for (const RowCase& c : cases) {
      SCOPED_TRACE(c.what);
      // A new iterator for each case starts with an empty row, so no field is left over from the
      // case before.
      smdb_iterator it(name_table, nullptr);
      for (unsigned fx = 0; fx < c.row.size(); ++fx) {
        // Skipping the empty texts is what leaves those fields absent.
        if (c.row[fx].empty()) continue;
        // The row reads each text by the field's type: "16" becomes a number and "red; green" a
        // list of two elements. A failed ASSERT leaves the lambda, so the remaining cases are not
        // run.
        ASSERT_TRUE(it.row().fromString(fx, c.row[fx]));
      }
      // The temporary reference holds the constraint until the end of this statement, long enough
      // for valid().
      EXPECT_EQ(c.make()->valid(it), c.valid);
    }
  });
}

// --- 10,000 rows

struct WalkCase {
  const char* what;
  std::function<refp<constraint>()> make;
  // States the expected answer from the host's plain data, without using the constraint code, so
  // that an error there cannot hide in both answers.
  std::function<bool(const host&)> selects;
};

// Searching backwards from position 0 can match only at the very start. Letter case counts, so
// callers lower the text first where the constraint ignores case.
bool begins(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// NOLINTNEXTLINE(readability-function-cognitive-complexity): a table of cases, counted with its predicates
TEST(Constraint, EveryKindAndTheirCombinationsOverTenThousandRows) {
  in_kernel([] {
    // The rows must outlive the iterator taken from them further down.
    test::host_rows rows;
    smdb_type& number = smdb_type_unsigned_instance;
    smdb_type& address = smdb_type_IpAddress_instance;
    smdb_type& text = smdb_type_text_instance;
    // Each case pairs a constraint with a predicate that must pick the same rows. Exact and
    // wildcard texts are often given in another letter case than the host names, to show that case
    // is ignored. In the case "cache-1*7.*" the predicate searches from position 7 because
    // "cache-1" is 7 characters long, so the "7." has to come after it.
    const std::vector<WalkCase> cases = {
        {"exact text, other case", [] { return new exact_match(fx_host, "db-4.example.ORG"); },
         [](const host& h) { return h.host == "DB-4.Example.org"; }},
        {"exact typed address, other spelling", [&] { return typed(fx_address, address, "10.05.007.1"); },
         [](const host& h) { return h.rack == 5 && h.slot == 7; }},
        {"exact on a key", [] { return new exact_match(fx_rack, "42"); }, [](const host& h) { return h.rack == 42; }},
        {"absent note as N/A", [] { return new exact_match(fx_note, "N/A"); },
         [](const host& h) { return h.note.empty(); }},
        {"prefix", [] { return new prefix_match(fx_host, "WEB-1"); },
         [](const host& h) { return begins(test::lower_case(h.host), "web-1"); }},
        {"prefix on a key", [] { return new prefix_match(fx_rack, "9"); },
         [](const host& h) { return begins(std::to_string(h.rack), "9"); }},
        {"suffix", [] { return new suffix_match(fx_host, "9.EXAMPLE.org"); },
         [](const host& h) { return test::lower_case(h.host).ends_with("9.example.org"); }},
        {"substring", [] { return new substring_match(fx_host, "-77"); },
         [](const host& h) { return h.host.find("-77") != std::string::npos; }},
        {"substring of an absent note", [] { return new substring_match(fx_note, "/"); },
         [](const host& h) { return h.note.empty(); }},
        {"wildcard", [] { return new wild_match(fx_host, "DB-*0*.ORG"); },
         [](const host& h) {
           const std::string s = test::lower_case(h.host);
           // The 7 taken off the length are the 3 characters of "db-" and the 4 of ".org", which
           // leaves the part the star and the inner "0" must cover. The two ends cannot overlap,
           // so once both tests have passed the name has at least 7 characters and the subtraction
           // cannot wrap.
           return begins(s, "db-") && s.ends_with(".org") && s.substr(3, s.size() - 7).find('0') != std::string::npos;
         }},
        {"wildcard with an open end", [] { return new wild_match(fx_host, "cache-1*7.*"); },
         [](const host& h) { return begins(h.host, "cache-1") && h.host.find("7.", 7) != std::string::npos; }},
        {"wildcard without a star as exact", [] { return new wild_match(fx_host, "db-4.example.ORG"); },
         [](const host& h) { return h.host == "DB-4.Example.org"; }},
        {"range", [&] { return range(fx_port, number, "1100", "1199"); },
         [](const host& h) { return h.port >= 1100 && h.port <= 1199; }},
        {"range high first", [&] { return range(fx_port, number, "1199", "1100"); },
         [](const host& h) { return h.port >= 1100 && h.port <= 1199; }},
        {"range of addresses", [&] { return range(fx_address, address, "10.3.50.1", "10.4.49.1"); },
         [](const host& h) { return (h.rack == 3 && h.slot >= 50) || (h.rack == 4 && h.slot <= 49); }},
        {"list: exact element", [] { return new exact_match(fx_tags, "FIVE"); },
         [](const host& h) { return h.tagged("five"); }},
        {"list: typed element", [&] { return typed(fx_tags, text, "rack3"); },
         [](const host& h) { return h.rack % 10 == 3; }},
        {"list: prefix of an element", [] { return new prefix_match(fx_tags, "Rack7"); },
         [](const host& h) { return h.rack % 10 == 7; }},
        {"list: pattern", [] { return new wild_match(fx_tags, "r*k*1"); },
         [](const host& h) { return h.rack % 10 == 1; }},
        {"list: range", [&] { return range(fx_tags, text, "rack2", "rack4"); },
         [](const host& h) { return h.rack % 10 >= 2 && h.rack % 10 <= 4; }},
        {"union",
         [] {
           // A host that fits both members, a "web-" name ending in ".org", is counted once, like
           // one that fits a single member.
           return combined<constraint_union>({new prefix_match(fx_host, "web-"), new suffix_match(fx_host, ".org")});
         },
         [](const host& h) { return begins(h.host, "web-") || h.host.ends_with(".org"); }},
        {"intersection",
         [&] {
           // The predicate leaves out the lower bound of the port range, so the two agree only as
           // long as no host has a port below 1000.
           return combined<constraint_intersection>({new exact_match(fx_tags, "odd"),
                                                     range(fx_port, number, "1000", "1009"),
                                                     new substring_match(fx_host, "cache")});
         },
         [](const host& h) { return h.tagged("odd") && h.port <= 1009 && begins(h.host, "cache"); }},
        {"inverse", [] { return not_(new exact_match(fx_tags, "five")); },
         [](const host& h) { return !h.tagged("five"); }},
        {"union of intersections and inverses",
         [&] {
           // Two levels of combination with an inverse in each branch. Refusing "n/a" selects the
           // rows that have a note, since an absent one reads as "N/A". The predicate tests only
           // the lower port bound, which is enough while no host has a port above 1499.
           return combined<constraint_union>(
               {combined<constraint_intersection>(
                    {new exact_match(fx_rack, "1"), not_(new exact_match(fx_tags, "even"))}),
                combined<constraint_intersection>(
                    {range(fx_port, number, "1498", "1499"), not_(new exact_match(fx_note, "n/a"))})});
         },
         [](const host& h) { return (h.rack == 1 && h.slot % 2) || (h.port >= 1498 && !h.note.empty()); }},
    };
    std::vector<refp<constraint>> made;
    // Each constraint is made once and then used on every row, which also shows that a test on one
    // row leaves nothing behind that changes the next.
    for (const WalkCase& c : cases) made.push_back(c.make());
    // Both vectors start at zero, with one counter for each case.
    std::vector<unsigned> selected(cases.size()), expected(cases.size());
    refp<smdb_iterator> it = rows.iterator();
    unsigned walked = 0;
    // next() has to succeed before the first row can be read, and its false result ends the walk.
    while (it->next()) {
      // `walked` is both the count and the row number, which relies on the iterator giving the
      // rows in the order in which host_of numbers them.
      const host h = test::host_of(walked++);
      for (size_t i = 0; i < cases.size(); ++i) {
        const bool want = cases[i].selects(h);
        expected[i] += want;
        const bool got = made[i]->valid(*it);
        selected[i] += got;
        // The counter has already moved on, hence the 1 taken off. ADD_FAILURE does not stop the
        // test, so one run shows all rows and cases that disagree.
        if (got != want) ADD_FAILURE() << cases[i].what << ": row " << walked - 1 << " " << h.host;
      }
    }
    // Without this check a walk that ended early could pass, because both counts would be short by
    // the same rows.
    EXPECT_EQ(walked, test::kHosts);
    // Each case selects some rows and leaves others, so that it tells rows
    // apart.
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].what);
      EXPECT_EQ(selected[i], expected[i]);
      // If a case expected no rows, or all of them, a constraint that gave the same answer for
      // every row would pass unnoticed.
      EXPECT_GT(expected[i], 0u);
      EXPECT_LT(expected[i], test::kHosts);
    }
  });
}

// --- Texts

TEST(Constraint, TheTextsTheyShow) {
  in_kernel([] {
    name_table.init_offsets();
    // The row stays empty: the texts depend on the constraint and on the table's display names,
    // not on field values.
    smdb_iterator it(name_table, nullptr);
    smdb_type& number = smdb_type_unsigned_instance;
    struct TextCase {
      // The reference keeps the constraint alive for both calls below and releases it with the
      // array, still inside the kernel.
      refp<constraint> c;
      const char* val;
      const char* idAndVal;
    };
    // "*a**b" comes back with both its inner stars, as the empty piece between them is kept. A
    // wildcard's value text ends in a blank, yet its text with the field has one blank at the end,
    // not two. In the union the values run together as "ab*", while the texts with fields, each
    // ending in a blank, stay apart: "Name a " and "title b* ". Ranges and inverses differ in the
    // case of the first letter, and the comparison is exact.
    const TextCase cases[] = {
        {new exact_match(fx_name, "web1"), "web1", "Name web1 "},
        {typed(fx_count, number, "7"), "7", "count 7 "},
        {new prefix_match(fx_title, "ab"), "ab*", "title ab* "},
        {new suffix_match(fx_title, "ab"), "*ab", "title *ab "},
        {new substring_match(fx_title, "ab"), "*ab*", "title *ab* "},
        {new all_match(fx_title), "*", "title * "},
        {new wild_match(fx_title, "*a**b"), "*a**b ", "title *a**b "},
        {new wild_match(fx_title, "abc"), "abc ", "title abc "},
        {range(fx_count, number, "1", "5"), "Not supported", "Not supported"},
        {not_(new exact_match(fx_title, "x")), "Not supported", "not supported"},
        {combined<constraint_union>({new exact_match(fx_name, "a"), new prefix_match(fx_title, "b")}), "ab*",
         "Name a title b* "},
        {combined<constraint_intersection>({new all_match(fx_count), new exact_match(fx_labels, "x")}), "*x",
         "count * labels x "},
        {new constraint_union, "", ""},
    };
    for (const TextCase& c : cases) {
      EXPECT_EQ(c.c->getVal(), c.val);
      EXPECT_EQ(c.c->getIdAndVal(it), c.idAndVal);
    }
  });
}

}  // namespace
}  // namespace cairn
