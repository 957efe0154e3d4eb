// The name lists, sorted lists, text updates and header-name check of the
// virtual-services tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ose/arena.h"
#include "ose/test_kernel.h"
#include "strata/corral/corral_lists.h"

namespace strata {
namespace {

using cairn::cairn_NamedIndex_t;

// Follows the next links and copies each name into a string of its own, so the result stays usable
// after the nodes are freed. A null list gives an empty vector.
std::vector<std::string> names(const _corralNameList* list) {
  std::vector<std::string> out;
  for (; list; list = list->next) out.push_back(list->name);
  return out;
}

// The names of named indexes lie on the module heap, in the arena. It is
// mapped once in the program, at the size the test kernels of the other
// cases map.
class CorralNameLists : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const size_t bytes = ose::test::virtual_config().arena_bytes;
    ose::arena::map(bytes);
    ose::arena::use_slice(ose::arena::kBase, bytes);
  }
};

// Each text becomes an index with kNoIndex, so only the text tells two entries apart. A nullptr
// among the texts makes a value that the sorted list shows as the empty string.
std::list<cairn_NamedIndex_t> values(std::initializer_list<const char*> texts) {
  std::list<cairn_NamedIndex_t> out;
  for (const char* t : texts) out.emplace_back(cairn_NamedIndex_t::kNoIndex, t);
  return out;
}

TEST_F(CorralNameLists, AListFieldBecomesSortedNamesWithoutRepeatsAndAnUnchangedOneStays) {
  struct Case {
    const char* what;
    std::vector<std::list<cairn_NamedIndex_t>> updates;
    std::vector<std::string> names;
    std::vector<bool> changed;
  };
  // Worked case: {b, a, b} is stored as a, b with count 2, and the same input again yields the
  // same two names, so its second flag is false. On a fresh list even an update without values
  // counts as a change, with a null list as the result.
  const Case cases[] = {
      {"{b, a, b} twice", {values({"b", "a", "b"}), values({"b", "a", "b"})}, {"a", "b"}, {true, false}},
      {"another set", {values({"b", "a"}), values({"c", "a"})}, {"a", "c"}, {true, true}},
      {"a name fewer", {values({"a", "b"}), values({"a"})}, {"a"}, {true, true}},
      {"a value without a name", {values({nullptr, "x"}), values({"x", nullptr})}, {"", "x"}, {true, false}},
      {"no values", {values({})}, {}, {true}},
  };
  for (const Case& c : cases) {
    // Each case starts from a null list and applies its updates in turn, so a later update is
    // compared with what the one before it stored.
    _corralNameList* list = nullptr;
    uint32_t count = 0;
    for (size_t i = 0; i < c.updates.size(); ++i) {
      std::list<cairn_NamedIndex_t> v = c.updates[i];
      // The flag starts as the opposite of what is expected, so the check holds only if
      // updateNameList writes it in both directions, false as well as true.
      bool changed = !c.changed[i];
      EXPECT_TRUE(updateNameList(list, count, v, &changed)) << c.what;
      EXPECT_EQ(changed, c.changed[i]) << c.what << ", update " << i;
    }
    EXPECT_EQ(names(list), c.names) << c.what;
    EXPECT_EQ(count, c.names.size()) << c.what;
    freeNameList(list);
  }
}

TEST_F(CorralNameLists, NodesAtTheHeadAndEndAndAJoinedListOfCopies) {
  auto* a = new _corralNameList;
  _corralNameList* list = insertToNameListEnd("a", a, nullptr);
  EXPECT_EQ(list, nullptr) << "an empty list: the caller takes the node as the list";
  list = a;
  // With nodes already there the result is the unchanged head, while the new node goes behind the
  // last one.
  EXPECT_EQ(insertToNameListEnd("c", new _corralNameList, list), a);
  // Here the new node itself comes back as the head, so the result must be kept.
  list = insertToNameListHead("z", new _corralNameList, list);
  EXPECT_EQ(names(list), (std::vector<std::string>{"z", "a", "c"}));
  EXPECT_TRUE(findNameInList("c", list));
  EXPECT_FALSE(findNameInList("C", list)) << "names are compared exactly";
  EXPECT_FALSE(findNameInList(nullptr, list));

  _corralNameList* standby = insertToNameListHead("s", new _corralNameList, nullptr);
  _corralNameList* all = insertToNameListHead("old", new _corralNameList, nullptr);
  // Nothing of the first argument's old content survives: the result is the names of list followed
  // by those of standby.
  EXPECT_EQ(createJoinedList(all, list, standby), all);
  EXPECT_EQ(names(all), (std::vector<std::string>{"z", "a", "c", "s"}));
  all->name = "changed";
  EXPECT_EQ(list->name, "z") << "the joined list holds copies";
  EXPECT_EQ(createJoinedList(all, nullptr, nullptr), nullptr);
  freeNameList(list);
  freeNameList(standby);
}

TEST_F(CorralNameLists, ASortedListKeepsEqualKeysInTheirOrderOfArrival) {
  int records[4];
  _corralSortedList* list = nullptr;
  const uint32_t keys[] = {5, 3, 5, 1};
  // The second 5 goes behind the first and 1 goes to the front, so the records come out as 3, 1,
  // 0, 2. Only their addresses are stored and compared, so the array needs no values.
  for (int i = 0; i < 4; ++i) addToSortedList(list, &records[i], keys[i]);
  std::vector<std::pair<uint32_t, void*>> order;
  for (const _corralSortedList* n = list; n; n = n->next) order.emplace_back(n->key, n->element);
  EXPECT_EQ(order, (std::vector<std::pair<uint32_t, void*>>{
                       {1, &records[3]}, {3, &records[1]}, {5, &records[0]}, {5, &records[2]}}));
  freeSortedList(list);
}

TEST_F(CorralNameLists, TextFieldsAndCustomHeaderLines) {
  std::string field = "old";
  bool changed = false;
  EXPECT_EQ(updateString(field, "old", &changed), "old");
  EXPECT_FALSE(changed);
  EXPECT_EQ(updateString(field, "new", &changed), "new");
  EXPECT_TRUE(changed);
  EXPECT_EQ(copy_string("copy", field), "copy");

  struct Case {
    const char* source;
    const char* stored;
  };
  // The doubled backslashes make the visible text \r\n, four characters and not control codes.
  // Leading blanks are dropped, a run of such sequences shrinks to one, and one is added at the
  // end where it is missing. Text that is blank or empty stays empty and gets none.
  const Case lines[] = {
      {"  X-Fwd: on", "X-Fwd: on\\r\\n"},
      {"X-Fwd: on\\r\\n", "X-Fwd: on\\r\\n"},
      {"X-Fwd: on\\r\\n\\r\\n", "X-Fwd: on\\r\\n"},
      {"A: 1\\r\\n\\r\\n\\r\\nB: 2", "A: 1\\r\\nB: 2\\r\\n"},
      {"X: a\r\n", "X: a\r\n\\r\\n"},  // control codes are no such sequence
      {" \t ", ""},
      {"", ""},
  };
  for (const Case& c : lines) {
    std::string header = "before";
    EXPECT_EQ(updateCrlfString(header, c.source, &changed), c.stored) << c.source;
    EXPECT_TRUE(changed) << c.source;
    // The raw source is given again, not its stored form, and still counts as unchanged: the
    // comparison has to follow the clean-up of the text.
    EXPECT_EQ(updateCrlfString(header, c.source, &changed), c.stored) << c.source;
    EXPECT_FALSE(changed) << c.source << " again";
  }
}

TEST_F(CorralNameLists, HeaderNamesOfTheAllowedCharactersOnly) {
  struct Case {
    const char* name;
    bool valid;
    char bad;
  };
  const Case cases[] = {
      {"X-Forwarded_For2", true, 0}, {"#%&'+-.^_|~", true, 0}, {"X Forwarded", false, ' '},
      {"!Host", false, '!'},         {"Host:", false, ':'},    {"Ho\"st", false, '"'},
  };
  for (const Case& c : cases) {
    char bad = 0;
    EXPECT_EQ(httpHeaderNameIsValid(c.name, std::strlen(c.name), &bad), c.valid) << c.name;
    EXPECT_EQ(bad, c.bad) << c.name;
  }
  // The offending character is NUL itself, so the variable starts as something else; otherwise a
  // reported NUL would look like no report.
  char bad = '?';
  EXPECT_FALSE(httpHeaderNameIsValid("ab\0c", 4, &bad)) << "a NUL inside the length";
  EXPECT_EQ(bad, '\0');
  EXPECT_TRUE(httpHeaderNameIsValid("ab cd", 2, nullptr)) << "only the first characters count";
}

}  // namespace
}  // namespace strata
