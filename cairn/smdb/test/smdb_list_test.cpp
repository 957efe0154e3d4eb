// The list value type: text syntax with ranges of choices, the web text, the
// byte, saved and signal forms, order, copies and the named-index walk.

#include "cairn/smdb/smdb_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_enum.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "smdb_testing.h"

namespace cairn {
namespace {

// Lists of numbers, texts, colours and a counting index type are parsed, printed, encoded,
// compared and copied, first by themselves and then as a field of a row. A list needs its element
// type before it can parse or decode, since that type handles each single element. The helpers
// below build a list from text and read it back as strings, so the cases compare plain vectors.
// Bodies run in a kernel for the module heap, and those that need the saved or signal form or a
// row also get an iterator of list_table.
const enum_strings_map colour_items[] = {
    {"red\0Red colour", 0, 1},
    {"green\0Green colour", 0, 2},
    {"blue\0Blue colour", 0, 3},
    {"grey\0not offered", 1, 4},
};
// This type offers choices, which ranges such as "red-blue" need; grey has status 1 and so can be
// printed but not typed.
smdb_enum colour_type(colour_items, 4, "red|green|blue|grey", "list_test_colour");

// A named-index element type of the test: a text whose operations succeed
// but for the name "bad", and are counted.
struct counting_index_type : smdb_type_instance<test::text>, named_index_ops {
  using smdb_type_instance<test::text>::smdb_type_instance;
  bool assignIndex(const void* v, const smdb_iterator&) const override { return step(v); }
  bool unassignIndex(const void* v, const smdb_iterator&) const override { return step(v); }
  bool lookupName(const void* v, const smdb_iterator&) const override { return step(v); }
  // Counts the call before judging it, so the element that fails is included in calls.
  bool step(const void* v) const {
    ++calls;
    return of(v).s != "bad";
  }
  // Mutable because the index operations are const. The one index_type object is shared, so a test
  // sets this to 0 before it counts.
  mutable int calls = 0;
};
counting_index_type index_type("list_test_index", sizeof(test::text), 20, nullptr, false, alignof(test::text));

// Field 1 carries a 1 in the list bits of its flags, which makes it a list whose elements have the
// field's base type, unsigned_type.
const field_properties list_fields[] = {
    {FIELD_CREATABLE, "key", nullptr, "", &test::unsigned_type, nullptr, nullptr},
    {FIELD_CREATABLE | (1u << FIELD_LIST_SHIFT), "numbers", nullptr, "", &test::unsigned_type, nullptr, nullptr},
};
// The leading counts, one key and one value, must agree with the array of fields.
table_properties list_record{{1, 1, 0, 0}, 0,       0,       0,       "listTest", "",     list_fields,
                             nullptr,      nullptr, nullptr, nullptr, nullptr,    nullptr};
smdb_table list_table(list_record);

using texts = std::vector<std::string>;

// Runs `body` in a kernel (the module heap holds the elements) with an
// iterator of the test table, which the encoders take as their context.
void withIterator(const std::function<void(smdb_iterator&)>& body) {
  // The iterator lives inside the body run in the kernel, so it and its row are gone before the
  // kernel ends.
  test::in_kernel([&] {
    // The field offsets are computed before the iterator and its row are made.
    list_table.init_offsets();
    smdb_iterator it(list_table, nullptr);
    body(it);
  });
}

// Walks the list from reset() until a null element. next() takes no position, so a list carries
// one walk at a time, and a nested walk over the same list would disturb this one.
texts elementsOf(const smdb_list& list) {
  texts out;
  for (const void* e = list.reset(); e; e = list.next()) out.push_back(list.elementType()->toString(e, nullptr));
  return out;
}

// Uses EXPECT because ASSERT cannot leave a function that returns a value. A text that does not
// parse is reported, and the list then comes back empty.
smdb_list listOf(smdb_type& element, const std::string& text) {
  smdb_list list(element);
  EXPECT_TRUE(list.fromString(text)) << text;
  return list;
}

// Copies the bytes while the holder is still alive, so a temporary holder may be passed in.
std::vector<uint8_t> bytesOf(const smdb_bytes& b) { return std::vector<uint8_t>(b.data, b.data + b.length); }

TEST(SmdbList, ParsesOperatorText) {
  test::in_kernel([] {
    struct Case {
      smdb_type* element;
      std::string text;
      bool ok;
      texts elements;
    };
    // Semicolons, blanks and line ends separate, and a run of them makes no empty element. A range
    // is expanded in the order of the type's choices and not as typed: "green-red" gives red,
    // green. In "blue-blue green" the range has a single member, and the word after it keeps its
    // typed place.
    const Case cases[] = {
        {&test::unsigned_type, "", true, {}},
        {&test::unsigned_type, ";; ; ;", true, {}},
        {&test::unsigned_type, "1;2", true, {"1", "2"}},
        {&test::unsigned_type, "1; 2", true, {"1", "2"}},
        {&test::unsigned_type, "1 2", true, {"1", "2"}},
        {&test::unsigned_type, "1\r\n2", true, {"1", "2"}},
        {&test::unsigned_type, "1\n2\n", true, {"1", "2"}},
        {&test::unsigned_type, "1-3", false, {}},  // no choices: the word is one value
        {&test::unsigned_type, "1;x", false, {}},
        {&colour_type, "green-red", true, {"red", "green"}},
        {&colour_type, "RED-blue", true, {"red", "green", "blue"}},
        {&colour_type, "blue-blue green", true, {"blue", "green"}},
        {&colour_type, "red-purple", false, {}},
        {&colour_type, "GREEN; Blue", true, {"green", "blue"}},
        {&colour_type, "grey", false, {}},  // printable, not selectable
        {&test::text_type, std::string(255, 'x'), true, {std::string(255, 'x')}},
    };
    for (const Case& c : cases) {
      smdb_list list(*c.element);
      // The list starts with a value of its own, so the last check can tell a refused text, which
      // must keep that value, from an accepted empty one, which must remove it.
      const std::string previous = c.element == &colour_type ? "blue" : "9";
      ASSERT_TRUE(list.fromString(previous));
      EXPECT_EQ(list.fromString(c.text), c.ok) << c.text;
      EXPECT_EQ(elementsOf(list), c.ok ? c.elements : texts{previous}) << c.text;
    }
    smdb_list colours(colour_type);
    EXPECT_TRUE(colours.fromString("red"));
    // "blue" is good and the failure comes with the second word, so a list that took elements as
    // it read would now hold blue. Keeping red shows that the new elements replace the old ones
    // only after the whole text has parsed.
    EXPECT_FALSE(colours.fromString("blue red-purple"));
    EXPECT_EQ(elementsOf(colours), texts{"red"});
  });
}

TEST(SmdbList, RefusesElementsTheSavedFormCannotHold) {
  test::in_kernel([] {
    smdb_list list(test::text_type);
    // The saved form gives the length of an element in one byte, so 255 characters, accepted in
    // the test above, are the most and 256 are refused.
    EXPECT_FALSE(list.fromString(std::string(256, 'x')));
    // Two line feeds in a row enclose an empty element. Its saved length would be 0, which is the
    // mark that ends a saved list, so the bytes are refused; operator text would skip the doubled
    // separator instead.
    const std::string adjacent = "a\n\nb";
    EXPECT_FALSE(list.fromBytes(smdb_bytes(reinterpret_cast<const unsigned char*>(adjacent.data()), 4, false)));
    EXPECT_EQ(list.size(), 0u);
  });
}

TEST(SmdbList, TextAndWebForms) {
  test::in_kernel([] {
    EXPECT_EQ(listOf(test::unsigned_type, "").toString(), "");
    // Elements keep the order in which they were entered; nothing sorts them.
    EXPECT_EQ(listOf(test::unsigned_type, "3 1 2").toString(), "3; 1; 2");

    EXPECT_EQ(listOf(test::unsigned_type, "").toHtmlString(), "");
    EXPECT_EQ(listOf(test::unsigned_type, "1 2 3 4 5").toHtmlString(), "1; 2; 3; 4; 5");
    // Each element is escaped, while the separator between them stays plain.
    EXPECT_EQ(listOf(test::text_type, "a<b c&d").toHtmlString(), "a&lt;b; c&amp;d");
    const std::string twelve = listOf(test::unsigned_type, "1 2 3 4 5 6 7 8 9 10 11 12").toHtmlString();
    // rfind with position 0 looks only at the start, so this asks whether the text begins with the
    // selection box. Twelve short elements reach the limit by their number.
    EXPECT_EQ(twelve.rfind("<SELECT size=\"4\"", 0), 0u) << twelve;
    EXPECT_NE(twelve.find("<OPTION>12</OPTION>"), std::string::npos);
    // Fewer than 10, but 60 characters or more.
    const std::string longer =
        listOf(test::text_type, std::string(20, 'a') + " " + std::string(20, 'b') + " " + std::string(20, 'c') + " d e")
            .toHtmlString();
    // Five elements are too few for the box by number, but their 62 characters, 70 with the four
    // separators, pass the limit of 60.
    EXPECT_EQ(longer.rfind("<SELECT", 0), 0u) << longer;
  });
}

TEST(SmdbList, ByteForm) {
  test::in_kernel([] {
    const smdb_list list = listOf(test::unsigned_type, "10 2");
    // The byte form is text with one line feed between elements and none at the end.
    EXPECT_EQ(bytesOf(list.toBytes()), (std::vector<uint8_t>{'1', '0', '\n', '2'}));
    smdb_list decoded(test::unsigned_type);
    const std::string text = "7 8\t9\r\n10";
    // Blank, tab and line feed each separate in the byte form, but \r\n does not pass, unlike in
    // operator text; without the \r the same four numbers decode below.
    EXPECT_FALSE(
        decoded.fromBytes(smdb_bytes(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()), false)));
    const std::string plain = "7 8\t9\n10";
    EXPECT_TRUE(
        decoded.fromBytes(smdb_bytes(reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()), false)));
    EXPECT_EQ(elementsOf(decoded), (texts{"7", "8", "9", "10"}));
    // Null bytes are a valid empty list and clear the four elements held before.
    EXPECT_TRUE(decoded.fromBytes(smdb_bytes::nullBytes_));
    EXPECT_EQ(decoded.size(), 0u);
  });
}

TEST(SmdbList, SavedForm) {
  withIterator([](smdb_iterator& it) {
    smdb_list list(test::text_type);
    // An empty list is saved as a single 0 byte and not as no bytes at all.
    EXPECT_EQ(bytesOf(list.toCDB(it)), std::vector<uint8_t>{0});
    ASSERT_TRUE(list.fromString("ab c"));
    // Each element is its length in one byte followed by its characters: 2 "ab", 1 "c".
    EXPECT_EQ(bytesOf(list.toCDB(it)), (std::vector<uint8_t>{2, 'a', 'b', 1, 'c'}));

    smdb_list decoded(test::text_type);
    // A length of 0 ends the list, so "7" is taken and the 1 '8' after it is never read.
    const uint8_t stops[] = {1, '7', 0, 1, '8'};
    EXPECT_TRUE(decoded.fromCDB(smdb_bytes(stops, 5, false), it));
    EXPECT_EQ(elementsOf(decoded), texts{"7"});
    const uint8_t zero[] = {0};
    EXPECT_TRUE(decoded.fromCDB(smdb_bytes(zero, 1, false), it));
    EXPECT_EQ(decoded.size(), 0u);
    ASSERT_TRUE(decoded.fromString("kept"));
    // The second length claims 3 bytes where one is left. The decoding fails as a whole: the good
    // "a" is dropped too and the list keeps "kept".
    const uint8_t truncated[] = {1, 'a', 3, 'b'};
    EXPECT_FALSE(decoded.fromCDB(smdb_bytes(truncated, 4, false), it));
    EXPECT_EQ(elementsOf(decoded), texts{"kept"});
    EXPECT_TRUE(decoded.fromCDB(list.toCDB(it), it));
    EXPECT_TRUE(decoded == list);
  });
}

TEST(SmdbList, SignalForm) {
  withIterator([](smdb_iterator& it) {
    smdb_list list(test::text_type);
    EXPECT_EQ(bytesOf(list.toSignal(it)), (std::vector<uint8_t>{0, 0, 0, 0}));
    ASSERT_TRUE(list.fromString("abcde fghi"));
    // A 4-byte count comes first, then for each element a 4-byte length and its characters, padded
    // with zeros to a multiple of 4. "abcde" takes 8 bytes with three of padding, "fghi" takes 4
    // with none, which makes 4 + 4 + 8 + 4 + 4 = 24 bytes.
    EXPECT_EQ(bytesOf(list.toSignal(it)), (std::vector<uint8_t>{0,   0, 0, 2, 0, 0, 0, 5, 'a', 'b', 'c', 'd',
                                                                'e', 0, 0, 0, 0, 0, 0, 4, 'f', 'g', 'h', 'i'}));
    smdb_list decoded(test::text_type);
    EXPECT_TRUE(decoded.fromSignal(list.toSignal(it), it));
    EXPECT_EQ(elementsOf(decoded), (texts{"abcde", "fghi"}));
    // The count word is not checked; a length beyond the bytes is refused.
    const uint8_t miscounted[] = {0, 0, 0, 9, 0, 0, 0, 1, 'x', 0, 0, 0};
    EXPECT_TRUE(decoded.fromSignal(smdb_bytes(miscounted, 12, false), it));
    EXPECT_EQ(elementsOf(decoded), texts{"x"});
    const uint8_t overlong[] = {0, 0, 0, 1, 0, 0, 0, 9, 'x'};
    EXPECT_FALSE(decoded.fromSignal(smdb_bytes(overlong, 9, false), it));
    // The bytes end in the middle of the length word, which is refused like a length that is too
    // large; both leave the "x" from before.
    const uint8_t shortLength[] = {0, 0, 0, 1, 0, 0};
    EXPECT_FALSE(decoded.fromSignal(smdb_bytes(shortLength, 6, false), it));
    EXPECT_EQ(elementsOf(decoded), texts{"x"});
    EXPECT_TRUE(decoded.fromSignal(smdb_bytes::nullBytes_, it));
    EXPECT_EQ(decoded.size(), 0u);
  });
}

TEST(SmdbList, OrderAndEquality) {
  test::in_kernel([] {
    auto numbers = [](const char* text) { return listOf(test::unsigned_type, text); };
    // Lists compare element by element and a list that is the beginning of another comes first. In
    // "1 3" against "1 2 3" the second element decides before the lengths matter.
    EXPECT_TRUE(numbers("1 2") < numbers("1 2 3"));
    EXPECT_TRUE(numbers("1 2") < numbers("1 3"));
    EXPECT_TRUE(numbers("") < numbers("0"));
    EXPECT_FALSE(numbers("1 3") < numbers("1 2 3"));
    EXPECT_FALSE(numbers("1 2") < numbers("1 2"));
    EXPECT_TRUE(numbers("1 2") == numbers("1 2"));
    // Equality depends on order and number, so a list is not treated as a set.
    EXPECT_FALSE(numbers("1 2") == numbers("2 1"));
    EXPECT_FALSE(numbers("1") == numbers("1 1"));
  });
}

TEST(SmdbList, CopiesOwnTheirElements) {
  test::in_kernel([] {
    smdb_list source = listOf(test::text_type, "a b");
    // Made without an element type; the assignment has to bring the type along with the elements.
    smdb_list copy;
    copy = source;
    EXPECT_EQ(copy.elementType(), &test::text_type);
    ASSERT_TRUE(source.fromString("c"));
    EXPECT_EQ(elementsOf(copy), (texts{"a", "b"}));
    const smdb_list& itself = copy;
    // Goes through a reference to itself: an assignment that dropped the old elements before
    // copying would lose both.
    copy = itself;
    EXPECT_EQ(elementsOf(copy), (texts{"a", "b"}));

    // Raw storage, as the type object sees a value in a row. copy_constructor builds a list in it,
    // so it must be aligned for one, and destroy_value has to be called by hand because no
    // destructor will run for it.
    alignas(smdb_list) unsigned char storage[sizeof(smdb_list)];
    smdb_type_list_instance.copy_constructor(storage, &copy);
    EXPECT_EQ(elementsOf(smdb_list_instance::of(storage)), (texts{"a", "b"}));
    // The minimum of a list is the empty list; the element type stays, so the value can still be
    // parsed into.
    smdb_type_list_instance.setMinimum(storage);
    EXPECT_EQ(smdb_list_instance::of(storage).size(), 0u);
    EXPECT_EQ(smdb_list_instance::of(storage).elementType(), &test::text_type);
    smdb_type_list_instance.destroy_value(storage);
  });
}

TEST(SmdbList, ARowMadeAsNewAgainHasAnEmptyListOfItsElementType) {
  withIterator([](smdb_iterator& it) {
    smdb_row& row = it.row();
    ASSERT_TRUE(row.fromString(1, "3 4"));
    // reset removes the presence and the elements but must leave the element type, or parsing "7"
    // below would have no type to work with.
    row.reset();
    EXPECT_FALSE(row.haveField(1));
    // value() can be read although the field is absent; presence is kept apart from the value.
    const auto& numbers = *static_cast<const smdb_list*>(row.value(1));
    EXPECT_EQ(numbers.size(), 0u);
    EXPECT_EQ(numbers.elementType(), &test::unsigned_type);
    ASSERT_TRUE(row.fromString(1, "7"));
    EXPECT_EQ(row.toString(1), "7");
  });
}

TEST(SmdbList, TheWalkStopsAtTheEnd) {
  test::in_kernel([] {
    const smdb_list list = listOf(test::unsigned_type, "5 6");
    EXPECT_EQ(list.elementType()->toString(list.reset(), nullptr), "5");
    EXPECT_EQ(list.elementType()->toString(list.next(), nullptr), "6");
    EXPECT_EQ(list.next(), nullptr);
    // Asking again after the end gives null once more and does not start over.
    EXPECT_EQ(list.next(), nullptr);
    EXPECT_EQ(smdb_list(test::unsigned_type).reset(), nullptr);
  });
}

TEST(SmdbList, NamedIndexOperationsGoElementByElement) {
  withIterator([](smdb_iterator& it) {
    index_type.calls = 0;
    EXPECT_TRUE(listOf(index_type, "a b c").assignIndex(it));
    EXPECT_EQ(index_type.calls, 3);
    index_type.calls = 0;
    EXPECT_FALSE(listOf(index_type, "a bad c").lookupName(it));
    // The operations stop at the first element that fails: "a" and "bad" are looked up, "c" is
    // not, hence 2 calls.
    EXPECT_EQ(index_type.calls, 2);
    // With no element there is nothing that could fail, so an empty list succeeds.
    EXPECT_TRUE(smdb_list(index_type).unassignIndex(it));
    // unsigned_type has no named-index operations, so a list of it answers false.
    EXPECT_FALSE(listOf(test::unsigned_type, "1").assignIndex(it));
  });
}

TEST(SmdbList, ARowsListFieldIsAListOfTheFieldsBaseType) {
  withIterator([](smdb_iterator& it) {
    smdb_row& row = it.row();
    ASSERT_TRUE(row.fromString(1, "3;1 2"));
    EXPECT_EQ(row.toString(1), "3; 1; 2");
    // "1" parses and "x" does not; the field keeps its former three elements.
    EXPECT_FALSE(row.fromString(1, "1 x"));
    EXPECT_EQ(row.toString(1), "3; 1; 2");
    const smdb_row* copy = smdb_row::newInstance(row);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->toString(1), "3; 1; 2");
    // Deleted inside the kernel body, while the heap of the row still exists.
    delete copy;
    row.clearField(1);
    const smdb_row* empty = smdb_row::newInstance(row);
    ASSERT_NE(empty, nullptr);
    // The field is absent in the source, yet the list in the new row knows its element type and is
    // ready for parsing.
    EXPECT_EQ(smdb_list_instance::of(empty->value(1)).elementType(), &test::unsigned_type);
    delete empty;
  });
}

TEST(SmdbList, TheTypeObject) {
  EXPECT_STREQ(smdb_type_list_instance.name(), "list");
  EXPECT_EQ(smdb_type_list_instance.width(), 20);
  // The type is found by its name in the registry, and as the very same object.
  EXPECT_EQ(cairn_types_registry.lookup("list"), &smdb_type_list_instance);
  withIterator([](smdb_iterator& it) {
    std::vector<std::string> choices, helps;
    const unsigned int numbers = 1;
    EXPECT_FALSE(smdb_type_list_instance.haveChoices("", choices, helps, nullptr, numbers, token::completion));
    // Field 1 is a list of plain numbers, which offer no choices, so the answer is false with an
    // iterator as well as without one.
    EXPECT_FALSE(smdb_type_list_instance.haveChoices("", choices, helps, &it, numbers, token::completion));
    double out = 0;
    // Both operands are null, which works because lists have no difference and the call refuses
    // without reading them.
    EXPECT_FALSE(smdb_type_list_instance.diff(nullptr, nullptr, out));
  });
}

}  // namespace
}  // namespace cairn
