// The table descriptor from a schema record (layout, masks, per-field
// questions, type-based views) and rows of typed values: presence, parsing
// with the required and range checks, copies, comparisons and encodings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cairn/smdb/fieldset.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "smdb_testing.h"

namespace cairn {
namespace {

using test::in_kernel;

// Five small tables are built from static schema records and checked twice: as descriptors, for
// layout, flags, masks and views, and as the shape of rows that are parsed, copied, compared and
// encoded. A row keeps its values apart from a set that says which fields are present, so many
// cases check both. The field sets come in between, since masks and presence rest on them. Tests
// of rows run in a kernel, and their Row holders are local to the body, so the rows are deleted
// while the module heap is there.
constexpr uint32_t kKey = FIELD_CREATABLE | FIELD_REQUIRED;
constexpr uint32_t kValue = FIELD_CREATABLE | FIELD_MODIFIABLE;

// A short key, then values of growing alignment, then a deprecated field.
const field_properties layout_fields[] = {
    {kKey, "port", "Port", "the port", &test::short_type, nullptr, nullptr},
    {kValue, "count", nullptr, "a count", &test::unsigned_type, nullptr, "Count"},
    {kValue, "bytes", nullptr, "a wide count", &test::wide_type, nullptr, nullptr},
    {kValue | FIELD_REQUIRED, "label", nullptr, "a label", &test::text_type, nullptr, nullptr},
    {FIELD_DEPRECATED | FIELD_REQUIRED, "old", nullptr, "no longer used", &test::short_type, nullptr, nullptr},
};
// A null pointer ends the messages; the count of 2 in the record leaves it out.
const char* const layout_messages[] = {"first", "second", nullptr};
// The four counts are keys, values, deprecated fields and messages, and must agree with the
// arrays: 1 + 3 + 1 fields and 2 messages. The flag word also carries numbers in shifted places,
// here version 5 and the level vRouter.
table_properties layout_record{{1, 3, 1, 2},
                               TABLE_CREATABLE | TABLE_MODIFIABLE | TABLE_BIT19 | (5u << TABLE_VERSION_SHIFT) |
                                   (uint32_t(Virtualization::vRouter) << TABLE_LEVEL_SHIFT),
                               0,
                               0,
                               "rowLayout",
                               "rows laid out",
                               layout_fields,
                               nullptr,
                               nullptr,
                               layout_messages,
                               nullptr,
                               nullptr,
                               "row layout"};
// No test registers this table by hand, yet the last test finds it by name, display name and id.
smdb_table layout_table(layout_record);

// A range is minimum, maximum and kind. The kind, and for kind 0 the sign of the minimum, selects
// the base type that parses the field.
const field_range ports{79, 135, 0};
// Kind 0 as for ports, but the negative minimum calls for a signed type.
const field_range offsets{-5, 5, 0};
const field_range serial{0, 100, 1};
const field_range flags{0, 0xFF, 2};
const field_range small{0, 15, 0};
const field_properties range_fields[] = {
    {kKey, "id", nullptr, "", &test::unsigned_type, nullptr, nullptr},
    {kValue | FIELD_RANGE, "port", nullptr, "", &ports, nullptr, nullptr},
    {kValue | FIELD_RANGE, "offset", nullptr, "", &offsets, nullptr, nullptr},
    {kValue | FIELD_RANGE, "serial", nullptr, "", &serial, nullptr, nullptr},
    {kValue | FIELD_RANGE, "flags", nullptr, "", &flags, nullptr, nullptr},
    {kValue | FIELD_RANGE, "small", nullptr, "", &small, nullptr, nullptr},
    {kValue, "note", nullptr, "", &test::text_type, nullptr, nullptr},
};
table_properties range_record{{1, 6, 0, 0},
                              TABLE_COUNTER_CLEARING,
                              0,
                              0,
                              "rowRanges",
                              "",
                              range_fields,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};
smdb_table range_table(range_record);

// Two keys, three values (one required), a required deprecated field.
const field_properties mask_fields[] = {
    {kKey, "a", nullptr, "", &test::unsigned_type, nullptr, nullptr},
    {kKey, "b", nullptr, "", &test::text_type, nullptr, nullptr},
    {kValue, "c", nullptr, "", &test::unsigned_type, nullptr, nullptr},
    {kValue | FIELD_REQUIRED, "d", nullptr, "", &test::text_type, nullptr, nullptr},
    {kValue, "e", nullptr, "", &test::chart_type, nullptr, nullptr},
    {FIELD_DEPRECATED | FIELD_REQUIRED, "f", nullptr, "", &test::unsigned_type, nullptr, nullptr},
};
const uint8_t mask_pids[] = {3, 0, 1, 0xFF};
table_properties mask_record{{2, 3, 1, 0}, 0,         0,       0,       "rowMasks", "",     mask_fields,
                             nullptr,      mask_pids, nullptr, nullptr, nullptr,    nullptr};
smdb_table mask_table(mask_record);

const field_properties keyless_fields[] = {
    {kValue | FIELD_REQUIRED, "v", nullptr, "", &test::unsigned_type, nullptr, nullptr},
};
// No keys and one value; the kind in the flags makes it an action.
table_properties keyless_record{{0, 1, 0, 0},
                                uint32_t(KIND_ACTION) << TABLE_KIND_SHIFT,
                                0,
                                0,
                                "rowKeyless",
                                "",
                                keyless_fields,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr};
smdb_table keyless_table(keyless_record);

// A type-based view: field 1 chooses the table that describes the rest.
const field_properties view_fields[] = {
    {kKey, "name", nullptr, "", &test::text_type, nullptr, nullptr},
    {kValue, "type", nullptr, "", &test::text_type, nullptr, nullptr},
};
// Names are matched against these entries, and "(default)" answers for the rest; the null pair
// ends the list.
const tbview views[] = {{"(default)", &mask_table}, {"a", &range_table}, {nullptr, nullptr}};
// The 1 beside the kind is the number of the field that chooses the view, "type".
table_properties view_record{{1, 1, 0, 0},
                             (uint32_t(KIND_VIEW) << TABLE_KIND_SHIFT) | 1,
                             0,
                             0,
                             "rowViews",
                             "",
                             view_fields,
                             nullptr,
                             nullptr,
                             nullptr,
                             views,
                             nullptr,
                             nullptr};
smdb_table view_table(view_record);

TEST(SmdbTable, LaysOutFieldsByTheirTypesAlignment) {
  EXPECT_EQ(layout_table.offset(0), 0);
  EXPECT_EQ(layout_table.offset(1), 4);  // after 2 bytes, rounded to 4
  EXPECT_EQ(layout_table.offset(2), 8);
  // The wide count ends at 8 + 8 = 16, and the text begins at the next multiple of its alignment:
  // 16 for an alignment of 8 or 16, 32 for one of 32.
  const uint16_t text_at = uint16_t((16 + alignof(test::text) - 1) / alignof(test::text) * alignof(test::text));
  EXPECT_EQ(layout_table.offset(3), text_at);
  // The deprecated field still gets its place in the row, right behind the text.
  EXPECT_EQ(layout_table.offset(4), text_at + sizeof(test::text));
  EXPECT_EQ(layout_table.rowSize, text_at + sizeof(test::text) + 2);  // the end, not rounded up
  // A first field sits at 0 whatever its alignment.
  EXPECT_EQ(mask_table.offset(0), 0);
}

TEST(SmdbTable, AnswersFromItsRecord) {
  EXPECT_STREQ(layout_table.getName(), "rowLayout");
  EXPECT_STREQ(layout_table.getDisplayName(), "row layout");
  // A record without a display name answers with the table's name.
  EXPECT_STREQ(range_table.getDisplayName(), "rowRanges");
  // One key and three values; the deprecated field is counted separately.
  EXPECT_EQ(layout_table.nFields(), 4u);
  EXPECT_EQ(layout_table.nDeprecatedFields(), 1u);
  EXPECT_EQ(layout_table.nMessages(), 2u);
  EXPECT_EQ(layout_table.version(), 5u);
  EXPECT_EQ(layout_table.level(), Virtualization::vRouter);
  EXPECT_STREQ(Virtualization{layout_table.level()}.text(), "vRouter");
  EXPECT_STREQ(Virtualization{Virtualization::any}.text(), "Any/All");
  // The header is taken from the first text there is: the header itself, then the display name,
  // then the name.
  EXPECT_STREQ(layout_table.getFieldHeader(0), "Port");
  EXPECT_STREQ(layout_table.getFieldHeader(1), "Count");  // the display name
  EXPECT_STREQ(layout_table.getFieldHeader(2), "bytes");  // the name
  EXPECT_STREQ(layout_table.getFieldDisplayName(1), "Count");
  EXPECT_TRUE(layout_table.fieldIsKey(0));
  EXPECT_FALSE(layout_table.fieldIsKey(1));
  // Field 4 is flagged neither creatable nor modifiable, which leaves it read-only.
  EXPECT_TRUE(layout_table.isReadOnly(4));
  EXPECT_FALSE(layout_table.isReadOnly(1));
  EXPECT_EQ(layout_table.getFieldType(1), &test::unsigned_type);
  EXPECT_EQ(layout_table.fieldIsList(1), 0u);
}

TEST(SmdbTable, KindTexts) {
  EXPECT_STREQ(layout_table.kindText(), "Dynamic Table");
  // The flag word of this record is 0, so a persistent table is what a record gets without setting
  // anything.
  EXPECT_STREQ(mask_table.kindText(), "Persistent Table");
  EXPECT_STREQ(keyless_table.kindText(), "Action");
  EXPECT_STREQ(view_table.kindText(), "View");
  EXPECT_TRUE(keyless_table.isAction());
}

TEST(SmdbTable, RangeKindsChooseTheBaseType) {
  // Kind 0 with a minimum of 79 is unsigned, and with -5 signed; kinds 1 and 2 name their type
  // themselves, whatever the limits are.
  EXPECT_EQ(range_table.getBaseType(1), &test::unsigned_type);
  EXPECT_EQ(range_table.getBaseType(2), &test::signed_type);
  EXPECT_EQ(range_table.getBaseType(3), &test::test_and_incr_type);
  EXPECT_EQ(range_table.getBaseType(4), &test::hex_type);
  EXPECT_EQ(range_table.rangeText(1), "79..135");
  EXPECT_EQ(range_table.rangeText(2), "-5..5");
  // The field "note" names its type directly and has no range flag.
  EXPECT_FALSE(range_table.fieldIsRange(6));
}

TEST(SmdbTable, MaskedSubRealms) {
  // The low byte belongs to vRouter and the high byte to vSwitch: 0x0305 splits into 0x0005 and
  // 0x0300. "any" keeps both and "system" neither.
  EXPECT_EQ(smdb_table::getMaskedSubRealm(Virtualization::vRouter, 0x0305), 0x0005u);
  EXPECT_EQ(smdb_table::getMaskedSubRealm(Virtualization::vSwitch, 0x0305), 0x0300u);
  EXPECT_EQ(smdb_table::getMaskedSubRealm(Virtualization::any, 0x0305), 0x0305u);
  EXPECT_EQ(smdb_table::getMaskedSubRealm(Virtualization::system, 0x0305), 0u);
}

TEST(SmdbTable, TypeBasedViews) {
  EXPECT_TRUE(view_table.isTvField(1));
  EXPECT_FALSE(view_table.isTvField(0));
  EXPECT_FALSE(mask_table.isTvField(0));
  EXPECT_EQ(view_table.getTvView("a"), &range_table);
  EXPECT_EQ(view_table.getTvView("unknown"), &mask_table);  // the "(default)" entry
  // A table without views answers null even for a name that another table knows.
  EXPECT_EQ(mask_table.getTvView("a"), nullptr);
}

TEST(SmdbTable, CountersOfCounterClearingTablesAreManglable) {
  // Two ways to be refused: range_table has the counter-clearing flag but its field is no counter,
  // and layout_table lacks the flag.
  EXPECT_FALSE(range_table.fieldIsManglable(1));  // not a counter
  EXPECT_FALSE(layout_table.fieldIsManglable(1));
}

TEST(SmdbFieldSpec, MasksOfKeysValuesAndRequiredFields) {
  const smdb_field_spec& masks = mask_table.masks;
  smdb_field_set keys, values, all, required;
  keys.set(0);
  keys.set(1);
  for (unsigned fx : {2u, 3u, 4u}) values.set(fx);
  all.set(keys);
  all.set(values);
  // Field 3 is required as a value; the two keys join it because kKey contains FIELD_REQUIRED.
  required.set(3);
  required.set(0);  // keys are flagged required here
  required.set(1);
  EXPECT_EQ(masks.keys, keys);
  EXPECT_EQ(masks.values, values);
  EXPECT_EQ(masks.all, all);
  EXPECT_EQ(masks.required, required);  // never the deprecated field
  // Two keys, three values and the deprecated field: this count takes in all six, while the mask
  // "all" leaves the last one out.
  EXPECT_EQ(masks.nFields_, 6u);
  // fIsRequired reads the flag of the one field and says yes even for the deprecated field 5;
  // requiredFieldMask then has to leave that field out.
  EXPECT_TRUE(fIsRequired(mask_record, 5));
  EXPECT_EQ(requiredFieldMask(mask_record), required);
  // With no keys the mask is empty, not unset or full.
  EXPECT_TRUE(keyless_table.masks.keys == smdb_field_set{});
}

TEST(SmdbFieldSet, SetsWordByWord) {
  smdb_field_set a, b;
  a.set(0);
  a.set(33);
  a.set(255);
  EXPECT_TRUE(a.test(33));
  EXPECT_FALSE(a.test(32));
  b.set(33);
  // a.all(b) asks whether a holds every field of b, so the direction matters: {0, 33, 255} holds
  // {33}, but not the other way round.
  EXPECT_TRUE(a.all(b));
  EXPECT_TRUE(a.any(b));
  EXPECT_FALSE(b.all(a));
  b.set(100);
  EXPECT_FALSE(a.all(b));
  EXPECT_TRUE(a.any(b));
  // Takes out of a whatever b holds. 33 goes, 100 was not there and does no harm, and 0 and 255
  // stay until clear().
  a.reset(b);
  EXPECT_FALSE(a.test(33));
  EXPECT_TRUE(a.none(b));
  a.clear();
  EXPECT_EQ(a, smdb_field_set{});
}

// The fields each visit sees, in order: every field set below the limit,
// across the words' ends, and none at or above it.
TEST(SmdbFieldSet, VisitsTheFieldsSetBelowALimitInOrder) {
  struct Case {
    std::vector<unsigned> set;
    unsigned limit;
    std::vector<unsigned> visited;
  };
  // The limit itself is excluded: 32 is skipped with limit 32 and seen with limit 33. The case
  // with limit 50 cuts between neighbours, where 49 is still visited and 50 and 51 are not. An
  // empty set and a limit of 0 make no visit at all.
  const Case cases[] = {
      {{}, 256, {}},
      {{0, 31, 32, 63, 64, 200, 255}, 256, {0, 31, 32, 63, 64, 200, 255}},
      {{0, 31, 32, 63, 64}, 32, {0, 31}},
      {{0, 31, 32, 63, 64}, 33, {0, 31, 32}},
      {{5, 49, 50, 51}, 50, {5, 49}},
      {{3}, 0, {}},
  };
  for (const Case& c : cases) {
    smdb_field_set s;
    for (unsigned fx : c.set) s.set(fx);
    std::vector<unsigned> visited;
    // True means that no visit ended the walk, which also holds when there was nothing to visit.
    EXPECT_TRUE(s.eachBelow(c.limit, [&](unsigned fx) {
      visited.push_back(fx);
      return true;
    }));
    EXPECT_EQ(visited, c.visited) << "limit " << c.limit;
  }
}

TEST(SmdbFieldSet, AVisitThatAnswersFalseEndsTheWalk) {
  smdb_field_set s;
  for (unsigned fx : {1u, 40u, 90u}) s.set(fx);
  std::vector<unsigned> visited;
  // The visit of 1 answers true and that of 40 false, so 90 is never reached. The field that ends
  // the walk has itself been visited and is in the list.
  EXPECT_FALSE(s.eachBelow(256, [&](unsigned fx) {
    visited.push_back(fx);
    return fx < 40;
  }));
  EXPECT_EQ(visited, (std::vector<unsigned>{1, 40}));
}

// A row of a table, deleted with the holder.
struct Row {
  // The holder owns the new row, so it has to be destroyed inside the kernel body that made it.
  explicit Row(smdb_table& t) : row(smdb_row::newInstance(t)) {}
  std::unique_ptr<smdb_row> row;
  // Constness is that of the holder only; the row behind it can still be changed.
  smdb_row* operator->() const { return row.get(); }
  smdb_row& operator*() const { return *row; }
};

TEST(SmdbRow, ANewRowHoldsNoFieldAndConstructedValues) {
  in_kernel([] {
    Row r(layout_table);
    EXPECT_FALSE(r->haveAnyOfFields(layout_table.masks.all));
    EXPECT_TRUE(r->haveNoValues());
    // Reading an absent field is allowed and gives its initial value, here an empty text and below
    // it 0.
    EXPECT_EQ(r->toString(3), "");
    EXPECT_EQ(r->toString(1), "0");
    // Marking sets presence only and writes no value, so the keys count as present while they
    // still hold their initial values.
    r->markAllKeys();
    EXPECT_TRUE(r->haveAllKeys());
    EXPECT_FALSE(r->haveAllValues());
    r->markAllFields();
    EXPECT_TRUE(r->haveAllFields());
    EXPECT_FALSE(r->haveField(4));  // deprecated fields are not in "all"
    // Clears the presence of values and leaves the keys marked; clearAllKeys takes the other half.
    r->clearAllValues();
    EXPECT_TRUE(r->haveAllKeys());
    r->clearAllKeys();
    EXPECT_FALSE(r->haveField(0));
  });
}

// A row made as new again (a recycled row) reads as a new one: no field,
// every value initial, the deprecated one too.
TEST(SmdbRow, ARowMadeAsNewAgainIsLikeANewOne) {
  in_kernel([] {
    Row used(layout_table);
    // One text for each of the fields 0 to 3; 9000000000 needs more than 32 bits, which the wide
    // count has.
    const char* const texts[] = {"81", "7", "9000000000", "a label of more than fifteen characters"};
    for (unsigned fx = 0; fx < std::size(texts); ++fx) ASSERT_TRUE(used->fromString(fx, texts[fx])) << fx;
    *static_cast<uint16_t*>(used->value(4)) = 3;
    // Field 4 is written and marked directly, as the loop above ends with field 3. Its value is
    // checked for 0 after the reset, because the comparison of texts stops at nFields(), which is
    // 4, and would miss it.
    used->markField(4);
    used->reset();
    Row fresh(layout_table);
    EXPECT_EQ(used->present(), fresh->present());
    for (unsigned fx = 0; fx < layout_table.nFields(); ++fx) EXPECT_EQ(used->toString(fx), fresh->toString(fx)) << fx;
    EXPECT_EQ(*static_cast<const uint16_t*>(used->value(4)), 0);
    // The text value must still be usable after the reset and take a new, shorter label.
    ASSERT_TRUE(used->fromString(3, "short"));
    EXPECT_EQ(used->toString(3), "short");
  });
}

TEST(SmdbRow, ParsingChecksRequiredFieldsAndRanges) {
  in_kernel([] {
    Row r(range_table);
    EXPECT_TRUE(r->fromString(6, ""));  // optional: empty is a value
    EXPECT_TRUE(r->haveField(6));
    EXPECT_FALSE(r->fromString(0, ""));  // required
    // A refused text leaves the field absent.
    EXPECT_FALSE(r->haveField(0));
    struct Case {
      unsigned fx;
      const char* text;
      bool ok;
    };
    // Both limits belong to the range: 79 and 135 pass for the port, 78 and 136 do not. The last
    // case fails earlier, as "x" is no number at all.
    for (const Case& c :
         {Case{1, "78", false}, Case{1, "79", true}, Case{1, "135", true}, Case{1, "136", false}, Case{2, "-6", false},
          Case{2, "-5", true}, Case{2, "5", true}, Case{2, "6", false}, Case{1, "x", false}}) {
      // Without this, the mark of an earlier accepted text would still be set, and the check of
      // presence after a refused one would fail.
      r->clearField(c.fx);
      EXPECT_EQ(r->fromString(c.fx, c.text), c.ok) << c.fx << " " << c.text;
      EXPECT_EQ(r->haveField(c.fx), c.ok) << c.fx << " " << c.text;
    }
    Row l(layout_table);
    EXPECT_FALSE(l->fromBytes(3, smdb_bytes::nullBytes_));  // required: no empty bytes
    // Two big-endian bytes, 0 and 7, make the port 7. With only the first of them the length is
    // wrong for a 2-byte number, so it is refused.
    const unsigned char two[] = {0, 7};
    EXPECT_TRUE(l->fromBytes(0, smdb_bytes(two, 2, false)));
    EXPECT_EQ(l->toString(0), "7");
    EXPECT_FALSE(l->fromBytes(0, smdb_bytes(two, 1, false)));
  });
}

TEST(SmdbRow, CopiesCarryPresentValuesOnly) {
  in_kernel([] {
    Row a(layout_table);
    ASSERT_TRUE(a->fromString(0, "10"));
    ASSERT_TRUE(a->fromString(3, "a label"));
    std::unique_ptr<smdb_row> copy(smdb_row::newInstance(*a));
    EXPECT_EQ(copy->present(), a->present());
    EXPECT_EQ(copy->toString(3), "a label");
    Row b(layout_table);
    // b starts with a field that a lacks; the equal presence sets after the assignment show that
    // it was dropped and not merged.
    ASSERT_TRUE(b->fromString(1, "5"));
    *b = *a;  // present values and the whole presence
    EXPECT_EQ(b->present(), a->present());
    EXPECT_EQ(b->toString(3), "a label");
    Row c(layout_table);
    c->copy(*a, 3);
    EXPECT_TRUE(c->haveField(3));
    c->copy(*a, 1);  // absent there: cleared here
    EXPECT_FALSE(c->haveField(1));
    Row m(mask_table);
    // Field 1 of a and field 0 of m are both unsigned, which copyfield needs to carry the value
    // across tables. The source is absent at first, so the target stays absent, until 99 is parsed
    // into it.
    m->copyfield(0, *a, 1);  // the same type, another table
    EXPECT_FALSE(m->haveField(0));
    ASSERT_TRUE(a->fromString(1, "99"));
    m->copyfield(0, *a, 1);
    EXPECT_EQ(m->toString(0), "99");
  });
}

TEST(SmdbRow, KeysOrderRows) {
  in_kernel([] {
    Row a(mask_table), b(mask_table);
    // Equal keys come first: neither row is less than the other, which is how an order says that
    // two rows are equal.
    for (auto* r : {&a, &b}) {
      ASSERT_TRUE((*r)->fromString(0, "1"));
      ASSERT_TRUE((*r)->fromString(1, "x"));
    }
    EXPECT_FALSE(*a < *b);
    EXPECT_FALSE(*b < *a);
    ASSERT_TRUE(b->fromString(1, "y"));
    EXPECT_TRUE(*a < *b);
    // Now a has (2, x) and b has (1, y). The second key alone would put a first, but 2 against 1
    // is settled before it is looked at.
    ASSERT_TRUE(a->fromString(0, "2"));  // the first key decides
    EXPECT_TRUE(*b < *a);
  });
}

TEST(SmdbRow, CopyOutAndClearEqualValues) {
  in_kernel([] {
    Row src(mask_table), dst(mask_table);
    ASSERT_TRUE(src->fromString(0, "1"));
    ASSERT_TRUE(src->fromString(1, "k"));
    ASSERT_TRUE(src->fromString(3, "value"));
    src->copyOutMarkedValues(*dst);
    EXPECT_TRUE(dst->haveField(0));  // the key bit, though only values are copied
    // The presence set went over with the key bits in it while the key's value did not, so the key
    // is marked but reads as its initial 0.
    EXPECT_EQ(dst->toString(0), "0");
    EXPECT_EQ(dst->toString(3), "value");

    Row weak(mask_table);
    ASSERT_TRUE(weak->fromString(3, "mine"));
    ASSERT_TRUE(src->fromString(2, "7"));
    // Fills only the gaps: a value is copied where the target has none, and the target's presence
    // is left to the caller.
    src->weakCopyOutValues(*weak);
    EXPECT_EQ(weak->toString(3), "mine");  // present there: kept
    EXPECT_EQ(weak->toString(2), "7");     // absent there: copied, presence unchanged
    EXPECT_FALSE(weak->haveField(2));

    Row same(mask_table);
    ASSERT_TRUE(same->fromString(2, "7"));
    ASSERT_TRUE(same->fromString(3, "value"));
    ASSERT_TRUE(same->fromString(4, "3"));
    ASSERT_TRUE(src->fromString(4, "3"));
    // Fields 2, 3 and 4 are equal in both rows. They are cleared in the argument, not in src, and
    // the result is their number.
    EXPECT_EQ(src->clearEqualValues(*same), 3);
    EXPECT_TRUE(same->haveNoValues());
    ASSERT_TRUE(same->fromString(4, "4"));
    // 3 against 4 differs, so nothing is cleared and the count is 0.
    EXPECT_EQ(src->clearEqualValues(*same), 0);
  });
}

TEST(SmdbRow, RowsOfARegisteredTableThroughItsNames) {
  in_kernel([] {
    for (smdb_table* t :
         {smdb_table::lookupTableByName("rowLayout"), smdb_table::lookupTableByDisplayName("row layout"),
          smdb_registry::lookup(layout_table.id())}) {
      // Name, display name and id must lead to the same object, not to an equal one.
      ASSERT_EQ(t, &layout_table);
      Row r(*t);
      ASSERT_TRUE(r->fromString(3, "with blanks"));
      EXPECT_EQ(r->toString(3), "with blanks");
      EXPECT_EQ(r->toHtmlString(3), "with blanks");
      // The bytes of a text are borrowed from the row's value, so r must live, unchanged, until
      // back has read them.
      const smdb_bytes b = r->toBytes(3);
      Row back(*t);
      EXPECT_TRUE(back->fromBytes(3, b));
      EXPECT_EQ(back->toString(3), "with blanks");
    }
  });
}

}  // namespace
}  // namespace cairn
