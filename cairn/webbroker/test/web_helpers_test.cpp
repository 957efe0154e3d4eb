// The helpers the table pages share, over the tables of
// test/schema/web_commands_test.ktc kept in memory: numbers, headings, a
// form row and filter moved into an iterator, field kinds and an action's
// answer (WebFieldHelpers); the start of a page of a walk (WebPaging); the
// cells, headings, message rows and the XML error answer (WebTableCells).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/counter_offsets.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/button_bar.h"
#include "cairn/webbroker/web_common.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "wc_test_tables.h"

namespace cairn {
namespace {

using namespace cairn::test::wc;
using cairn::test::memory_store;

// wcForm's fields.
enum : unsigned { kName, kSecret, kCount, kTags, kState, kNote, kLabel, kSize, kWhen, kEarly, kFrames, kText };

// Runs `body` in a process of a kernel of the test's, as rows need.
void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

// The caller owns the iterator: makeIterator hands back a bare pointer, and the unique_ptr deletes
// it at the end of the scope.
std::unique_ptr<smdb_iterator> iterator_of(smdb_table& table) {
  return std::unique_ptr<smdb_iterator>(table.makeIterator(nullptr));
}

// Pins two things at once for a text: whether it is a whole number, and what is left in the
// output. A refused text leaves 0, not the earlier content. 4294967296 is 2^32, one past the
// largest value, so it is refused, while 4294967295 passes. "-1" is accepted and wraps to
// 4294967295, and the empty text counts as a whole 0.
TEST(WebFieldHelpers, NumbersAreWhole32BitNumbers) {
  struct Case {
    const char* text;
    int base;
    bool whole;
    unsigned value;
  };
  const Case cases[] = {
      {"12x", 10, false, 0},   {"4294967296", 10, false, 0},          {"0x1f", 16, true, 31},
      {"", 10, true, 0},       {"-1", 10, true, 4294967295u},         {" 7", 10, true, 7},
      {nullptr, 10, false, 0}, {"4294967295", 10, true, 4294967295u},
  };
  for (const Case& c : cases) {
    // 99 is no case's expected value, so a call that left the output untouched would fail the
    // check below, for refused texts too.
    unsigned value = 99;
    EXPECT_EQ(WebCommon::string2Uint32(c.text, &value, c.base), c.whole) << (c.text ? c.text : "null");
    EXPECT_EQ(value, c.value) << (c.text ? c.text : "null");
  }
  // 2^64 - 1, the largest 64-bit value: a conversion that went through a signed or a 32-bit type
  // would print something else.
  EXPECT_EQ(WebCommon::uint64ToString(18446744073709551615ull), "18446744073709551615");
}

// Covers both overloads: one takes a table and a field index, the other a command, a view and a
// position in that view. The second goes through the view's field list, so position 0 here means
// kCount, not field 0 of the table.
TEST(WebFieldHelpers, HeadingsOfFieldsAndViewPositions) {
  EXPECT_EQ(WebCommon::FieldHeading(&smdb_table__wcForm, kCount), "Count Now");
  EXPECT_EQ(WebCommon::FieldHeading(&smdb_table__wcForm, kSecret), "secret") << "no header: the name";
  const uint8_t fields[] = {kCount, kName};
  const char* const headings[] = {"Admin[br]Status", "Key"};
  const httpcmd_show declared{nullptr, 2, fields, headings, nullptr}, plain{nullptr, 2, fields, nullptr, nullptr};
  httpcmd_arg command{};
  command.table = &smdb_table__wcForm;
  // A heading declared by the view wins over the field's own, and its "[br]" becomes a space.
  EXPECT_EQ(WebCommon::FieldHeading(&command, &declared, 0), "Admin Status");
  // Without a headings array the view falls back to the field's heading: position 0 is kCount, so
  // "Count Now", and position 1 is kName, so "Name".
  EXPECT_EQ(WebCommon::FieldHeading(&command, &plain, 0), "Count Now");
  EXPECT_EQ(WebCommon::FieldHeading(&command, &plain, 1), "Name");
}

// A row of the form with fields given as (id, new value, old value).
RowData* form_row(std::initializer_list<std::tuple<uint32_t, const char*, const char*>> fields) {
  // The row and its fields are allocated here and pass to the caller, who releases them with
  // AttrValParser::Free.
  auto* row = new RowData;
  for (const auto& [id, value, old] : fields) {
    auto* field = new FieldData{id};
    // A null leaves the member as FieldData made it, so a case can tell "no old value" from an old
    // value that is the empty text.
    if (value) AttrValParser::Replace(&field->fieldValue, value);
    if (old) AttrValParser::Replace(&field->oldValue, old);
    row->fields.push_back(field);
  }
  return row;
}

// A field is set on the iterator only when its new value differs from the old one and parses. A
// value that does not is marked on its own field and counted, and the fields around it are still
// applied.
TEST(WebFieldHelpers, AFormRowSetsWhatChangedAndMarksWhatDoesNotParse) {
  in_kernel([] {
    memory_store forms(smdb_table__wcForm);
    auto it = iterator_of(smdb_table__wcForm);
    RowData* row = form_row({{kNote, "\"\"", ""},
                             {kLabel, "same", "same"},
                             {kCount, "12", "7"},
                             {kSize, "10", ""},
                             {kTags, "1;2", nullptr},
                             {254, "x", nullptr},
                             {255, "x", nullptr}});
    // The three refused are kSize, whose 10 lies outside 1..9, and the ids 254 and 255, which are
    // past the form's last field, kText (11).
    EXPECT_EQ(WebCommon::setItrFromRowData(it.get(), row), 3);
    EXPECT_TRUE(it->row().haveField(kNote)) << "\"\" sets the empty text";
    EXPECT_EQ(it->row().toString(kNote), "");
    EXPECT_FALSE(it->row().haveField(kLabel)) << "unchanged: not sent";
    EXPECT_EQ(it->row().toString(kCount), "12");
    EXPECT_FALSE(it->row().haveField(kSize)) << "out of its range";
    EXPECT_EQ(row->fieldError, 1);
    // One entry per field in the order given to form_row, not by field id: index 3 is kSize, 5 and
    // 6 are the unknown ids. kTags at index 4 has no old value and is accepted.
    const uint8_t invalid[] = {0, 0, 0, 1, 0, 1, 1};
    for (size_t i = 0; i < row->fields.size(); ++i) EXPECT_EQ(row->fields[i]->invalid, invalid[i]) << i;
    AttrValParser::Free(row);

    // A row without fields is valid input: nothing is refused.
    RowData* none = form_row({});
    EXPECT_EQ(WebCommon::setItrFromRowData(it.get(), none), 0);
    AttrValParser::Free(none);
  });
}

// A filter names its field by position in the view, counted from 0, so 1 is kTags and 2 is kCount.
// The text for a list field is split at ";" and the pieces are judged one by one. The second half
// checks the bounds helpers for field ids and filter positions.
TEST(WebFieldHelpers, AFilterOfAListFieldIsOneConditionPerPiece) {
  in_kernel([] {
    memory_store forms(smdb_table__wcForm);
    const uint8_t fields[] = {kName, kTags, kCount};
    const httpcmd_show view{nullptr, 3, fields, nullptr, nullptr};
    httpcmd_arg command{};
    command.table = &smdb_table__wcForm;
    struct Case {
      uint32_t position;
      const char* value;
      unsigned refused;
      bool marked;
    };
    // In "1;\"x;\"y" the first piece is good and the other two are refused, giving 2. Empty
    // pieces, as in ";;4;", are skipped without being counted. Positions 3 and 9 lie past the
    // view's three fields and count as one refusal.
    const Case cases[] = {
        {1, "1;2;3", 0, false}, {1, "1;\"x;\"y", 2, true}, {1, ";;4;", 0, false}, {2, "\"x", 1, true},
        {2, "5", 0, false},     {3, "1", 1, true},         {9, "1", 1, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.position) + " " + c.value);
      // A new iterator for each case, so that conditions set by an earlier case cannot affect a
      // later one.
      auto it = iterator_of(smdb_table__wcForm);
      LimitList limits = {new LimitData{c.position}};
      AttrValParser::Replace(&limits[0]->limitValue, c.value);
      // The result counts refused pieces, while the mark belongs to the filter as a whole: two bad
      // pieces give 2 and a single mark.
      EXPECT_EQ(WebCommon::setItrFromLimitData(it.get(), &limits, &command, &view), c.refused);
      EXPECT_EQ(limits[0]->invalid, c.marked);
      AttrValParser::Free(limits);
    }
    auto it = iterator_of(smdb_table__wcForm);
    // A null filter list means no filter, and nothing is refused.
    EXPECT_EQ(WebCommon::setItrFromLimitData(it.get(), nullptr, &command, &view), 0);

    RowList rows = {form_row({{3, "a", nullptr}, {11, "b", nullptr}})};
    // The second argument is a count, so the largest id allowed is one less: ids 3 and 11 pass
    // with 12, and 11 fails with 11. A null list passes even with a count of 0.
    EXPECT_TRUE(WebCommon::CheckFieldIds(&rows, 12));
    EXPECT_FALSE(WebCommon::CheckFieldIds(&rows, 11));
    EXPECT_TRUE(WebCommon::CheckFieldIds(nullptr, 0));
    AttrValParser::Free(rows);
    LimitList limits = {new LimitData{2}};
    // Same bound as for field ids: position 2 needs a count of at least 3.
    EXPECT_TRUE(WebCommon::CheckLimitIds(&limits, 3));
    EXPECT_FALSE(WebCommon::CheckLimitIds(&limits, 2));
    EXPECT_TRUE(WebCommon::CheckLimitIds(nullptr, 0));
    AttrValParser::Free(limits);
  });
}

// The three questions are separate, and a field such as kName may answer no to all of them. A list
// of numbers (kTags) is not numeric, though its elements are.
TEST(WebFieldHelpers, KindsOfFields) {
  const smdb_table& form = smdb_table__wcForm;
  struct Case {
    unsigned fx;
    bool password, mlText, numeric;
  };
  const Case cases[] = {
      {kName, false, false, false},  {kSecret, true, false, false}, {kCount, false, false, true},
      {kTags, false, false, false},  {kSize, false, false, true},   {kWhen, false, false, true},
      {kEarly, false, false, false}, {kText, false, true, false},   {kFrames, false, false, true},  // as unsigned
  };
  for (const Case& c : cases) {
    // Puts the field's name into the failure message, since the index alone says little.
    SCOPED_TRACE(form.getFieldName(c.fx));
    EXPECT_EQ(WebCommon::fieldIsPassword(form, int(c.fx)), c.password);
    EXPECT_EQ(WebCommon::fieldIsMLText(form, int(c.fx)), c.mlText);
    EXPECT_EQ(WebCommon::fieldIsNumeric(form, int(c.fx)), c.numeric);
  }
  EXPECT_TRUE(WebCommon::fieldIsNumeric(smdb_table__wcTotals, 1)) << "a 64-bit counter is a number";
  // Asked in turns, two tables each answer for their own fields.
  for (int round = 0; round < 2; ++round) {
    // kName and the first field of wcPorts are both index 0 but have different answers. The second
    // round asks again after the other table was asked, so an answer kept by index alone, or kept
    // from the wrong table, would show.
    EXPECT_FALSE(WebCommon::fieldIsNumeric(form, int(kName)));
    EXPECT_TRUE(WebCommon::fieldIsNumeric(smdb_table__wcPorts, 0));
  }
}

// The two readers do not depend on each other: a row without a result gives -1 for the info field
// and still yields its extended value of 12. An extended text that is not a number, or is absent,
// reads as 0.
TEST(WebFieldHelpers, AnActionsAnswerFields) {
  in_kernel([] {
    struct Case {
      const char* result;
      const char* extended;
      int info, value;
    };
    const Case cases[] = {
        {"done", "abc", 1, 0},
        {"done", "12", 1, 12},
        {nullptr, "12", -1, 12},
        {nullptr, nullptr, -1, 0},
    };
    memory_store answers(smdb_table__wcAnswer), forms(smdb_table__wcForm);
    for (const Case& c : cases) {
      auto it = iterator_of(smdb_table__wcAnswer);
      // Field 0 is filled in all cases. Fields 1 and 2 stay unset where the case has null, which
      // is not the same as setting them to an empty text.
      it->row().fromString(0, "x");
      if (c.result) it->row().fromString(1, c.result);
      if (c.extended) it->row().fromString(2, c.extended);
      EXPECT_EQ(WebCommon::GetInfoField(it.get()), c.info) << (c.extended ? c.extended : "none");
      EXPECT_EQ(WebCommon::GetOkExtendedValue(it.get()), c.value) << (c.extended ? c.extended : "none");
    }
    // A row of a table that is no action's answer must give the same "nothing there" values, even
    // though it has a field set.
    auto form = iterator_of(smdb_table__wcForm);
    form->row().fromString(kWhen, "5");
    EXPECT_EQ(WebCommon::GetInfoField(form.get()), -1) << "not an action";
    EXPECT_EQ(WebCommon::GetOkExtendedValue(form.get()), 0);
  });
}

// The lookup runs from number to name, although the name comes first in the rows put here. An
// unknown number gives the empty text rather than a failure.
TEST(WebFieldHelpers, VSwitchAndVRouterNamesByNumber) {
  in_kernel([] {
    memory_store vswitches(smdb_table__subscriberConfig), vrouters(smdb_table__realmConfig);
    vswitches.put({"shop", "3"});
    vswitches.put({"bank", "4"});
    vrouters.put({"front", "2"});
    EXPECT_EQ(WebCommon::SubscriberNameFromId(4), "bank");
    EXPECT_EQ(WebCommon::SubscriberNameFromId(5), "");
    // The first argument is the vSwitch's number and the second the vRouter's: only the second
    // differs between this call and the next.
    EXPECT_EQ(WebCommon::RealmNameFromId(3, 2), "front");
    EXPECT_EQ(WebCommon::RealmNameFromId(3, 9), "");
  });
}

TEST(WebFieldHelpers, SharedVRouterChoicesListEveryVSwitchsVRoutersButTheManagementOne) {
  in_kernel([] {
    memory_store vswitches(smdb_table__subscriberConfig), vrouters(smdb_table__realmConfig);
    wwwCommon request{};
    request.user = const_cast<char*>("ann");
    request.profile = "vSwitchAdmin";
    request.sessionVSwitch = request.vSwitchNumber = 3;
    // Asked before any row is put, so the empty answer comes from the empty tables.
    EXPECT_TRUE(WebCommon::SharedVRouterChoices(&request).empty()) << "no vSwitch yet";
    vswitches.put({"system", "0"});
    vswitches.put({"shop", "3"});
    vrouters.put({"management", "0"});
    vrouters.put({"front", "2"});
    vrouters.put({"back", "5"});
    // The store serves one vRouter table to every vSwitch's context.
    const std::vector<std::string> expected = {"shop:back", "shop:front", "system:back", "system:front"};
    // Two vSwitches with three vRouters make six pairs, and leaving out "management" under both
    // leaves four. The choices come ordered by name, not in the order the rows were put: "shop"
    // precedes "system" although it was added later.
    EXPECT_EQ(WebCommon::SharedVRouterChoices(&request), expected);
  });
}

// A request with the paging values given (null: absent).
wwwCommon request_of(const char* act, const char* next, const char* prev) {
  // The members not set below start as null or zero. The texts are not copied, only pointed to, so
  // they must outlive the request. The casts merely fit the members' type; literals are passed in,
  // so nothing may write through these pointers.
  wwwCommon request{};
  request.act = const_cast<char*>(act);
  request.next = const_cast<char*>(next);
  request.prev = const_cast<char*>(prev);
  return request;
}

// wcPorts' rows of the slots 1 to 120.
void put_slots(memory_store& ports) {
  // With 50 rows to a page, 120 rows make three pages, starting at slots 1, 51 and 101, the last
  // holding 20. The row identifiers in the paging cases follow from this.
  for (unsigned slot = 1; slot <= 120; ++slot) ports.put({std::to_string(slot), "0", "1500", "0"});
}

// BeginPaging reports the direction through its last argument and returns whether it has already
// read the page's first row. The history in prev lists page starts, each after a "|", the current
// page last. Going back from "|51|101" therefore drops 101 and reads 51; from "|51" nothing is
// left, so no row is read and the walk restarts at the top. The posted next value plays no part
// when the action is prev, and the action's case does not matter.
TEST(WebPaging, APageStartsAtTheRowItsRequestNames) {
  in_kernel([] {
    memory_store ports(smdb_table__wcPorts);
    put_slots(ports);
    struct Case {
      const char* act;
      const char* next;
      const char* prev;
      WebCommon::PagingInfo info;
      bool read;
      const char* slot;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, WebCommon::PAGING_NONE, false, nullptr},
        {"show", "", "", WebCommon::PAGING_NONE, false, nullptr},
        {nullptr, "51", nullptr, WebCommon::PAGING_NEXT, true, "51"},
        {"next", "51", "|51", WebCommon::PAGING_NEXT, true, "51"},
        {"PREV", "101", "|51|101", WebCommon::PAGING_PREV, true, "51"},
        {"prev", nullptr, "|51", WebCommon::PAGING_PREV, false, nullptr},  // back to the first page
        {"prev", nullptr, "", WebCommon::PAGING_PREV, false, nullptr},
        {"prev", nullptr, "51", WebCommon::PAGING_PREV, false, nullptr},    // no "|": the first page
        {nullptr, "999", nullptr, WebCommon::PAGING_NEXT, false, nullptr},  // no such row
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.act ? c.act : "-") + " " + (c.next ? c.next : "-") + " " + (c.prev ? c.prev : "-"));
      const wwwCommon request = request_of(c.act, c.next, c.prev);
      auto it = iterator_of(smdb_table__wcPorts);
      // Starts as a value that differs from what several cases expect, which shows that the call
      // writes it even when it reads no row.
      WebCommon::PagingInfo info = WebCommon::PAGING_NEXT;
      EXPECT_EQ(WebCommon::BeginPaging(&request, it.get(), info), c.read);
      EXPECT_EQ(info, c.info);
      if (c.slot) {
        EXPECT_EQ(it->row().toString(0), c.slot);
      } else if (!c.read && info == WebCommon::PAGING_PREV) {
        // After a return of false the iterator must hold no leftover position, or this read would
        // not give slot 1.
        ASSERT_TRUE(it->next()) << "the caller goes on from the first row";
        EXPECT_EQ(it->row().toString(0), "1");
      }
    }
  });
}

// The value of the bar's hidden input `name`, as written (null: none).
std::optional<std::string> bar_value(const std::string& bar, const std::string& name) {
  // Matches the attributes in exactly this order and spelling, so a change to how the bar writes
  // its hidden inputs makes the input seem absent.
  const std::string input = "type=\"hidden\" name=\"" + name + "\" value=\"";
  const size_t at = bar.find(input);
  if (at == std::string::npos) return std::nullopt;
  const size_t value = at + input.size();
  // The value ends at the next quote and is returned still escaped. This works because a quote
  // inside a value is written as &quot;.
  return bar.substr(value, bar.find('"', value) - value);
}

// Next needs both a full page of 50 rows and a further row: 49 rows with a further row offer none,
// and neither do 50 rows followed by a failed read. Its key is the row the iterator stands on, the
// first of the following page. The history gains the start of the page just shown when going
// forward ("|51" becomes "|51|101") and loses its last entry when going back.
TEST(WebPaging, APageEndsWithNextWhenAFurtherRowWasReadAndPreviousWhenThereIsAHistory) {
  in_kernel([] {
    memory_store ports(smdb_table__wcPorts);
    put_slots(ports);
    struct Case {
      const char* what;
      const char* act;
      const char* next;
      const char* prev;
      WebCommon::PagingInfo info;
      bool furtherRow;
      unsigned rows;
      const char* at;  // the row the iterator last read (null: none)
      std::optional<std::string> nextKey, prevKey;
      bool written;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"a short first page", nullptr, nullptr, nullptr, WebCommon::PAGING_NONE, false, 12, nullptr, none, none,
         false},
        {"50 rows, then a failed read", nullptr, nullptr, nullptr, WebCommon::PAGING_NONE, false, 50, nullptr, none,
         none, false},
        {"50 rows, then a row", nullptr, nullptr, nullptr, WebCommon::PAGING_NONE, true, 50, "51", "51", none, true},
        {"fewer than 50 rows and a further row", nullptr, nullptr, nullptr, WebCommon::PAGING_NONE, true, 49, "50",
         none, none, false},
        {"the second page", "next", "51", "", WebCommon::PAGING_NEXT, true, 50, "101", "101", "|51", true},
        {"the last page", "next", "101", "|51", WebCommon::PAGING_NEXT, false, 20, nullptr, none, "|51|101", true},
        {"back to the second page", "prev", nullptr, "|51|101", WebCommon::PAGING_PREV, true, 50, "101", "101", "|51",
         true},
        {"back to the first page", "prev", nullptr, "|51", WebCommon::PAGING_PREV, true, 50, "51", "51", none, true},
        {"a history without \"|\"", "prev", nullptr, "51", WebCommon::PAGING_PREV, true, 50, "51", "51", none, true},
        {"a hostile history", "prev", nullptr, "\"><x>|\x01\xff|", WebCommon::PAGING_PREV, false, 3, nullptr, none,
         "&quot;&gt;&lt;x&gt;|\x01\xff", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const wwwCommon request = request_of(c.act, c.next, c.prev);
      auto it = iterator_of(smdb_table__wcPorts);
      if (c.at) {
        // Puts the iterator on the row a real walk would have read last, without walking there;
        // EndPaging takes the Next key from it.
        it->setKeysUsingRowId(c.at, ";");
        ASSERT_TRUE(it->get());
      }
      httpcmd_arg command{};
      command.table = &smdb_table__wcPorts;
      command.name = "wc ports";
      ButtonBar bar(&command, nullptr);
      std::ostringstream page;
      WebCommon::EndPaging(page, &request, it.get(), bar, c.info, c.furtherRow, c.rows);
      // With neither button to offer, nothing at all is written, not even an empty bar.
      EXPECT_EQ(!page.str().empty(), c.written) << page.str();
      EXPECT_EQ(bar_value(page.str(), "next"), c.nextKey) << page.str();
      EXPECT_EQ(bar_value(page.str(), "prev"), c.prevKey) << page.str();
    }
  });
}

// A walk of 200 pages of 40-character row identifiers: the history the
// Next button posts grows by one identifier a page, and Previous walks it
// back to the first page.
TEST(WebPaging, AWalkOf200PagesOfLongIdentifiersGoesForwardAndBack) {
  in_kernel([] {
    memory_store services(smdb_table__wcVs);
    // Six digits padded with 'k' to 40 characters. The numbers run from 100000 to 109999, so the
    // width stays fixed and the order of the texts is the order of the numbers.
    const auto key_of = [](unsigned row) {
      std::string key = std::to_string(100000 + row);
      return key + std::string(40 - key.size(), 'k');
    };
    // 200 pages of 50 rows are 10000 rows, an exact multiple, so the last page is full and still
    // must not offer Next.
    constexpr unsigned kPages = 200, kRows = kPages * WebCommon::kPageRows;
    for (unsigned row = 0; row < kRows; ++row) services.put({key_of(row), "HTTP", "80", ""});
    httpcmd_arg command{};
    command.table = &smdb_table__wcVs;
    command.name = "wc vs";
    // One page as the show page walks it: its first row's key, the bar's
    // next and prev values.
    const auto page_of = [&](const char* act, const std::string& next, const std::string& prev) {
      const wwwCommon request = request_of(act, next.c_str(), prev.c_str());
      auto it = iterator_of(smdb_table__wcVs);
      WebCommon::PagingInfo info = WebCommon::PAGING_NONE;
      bool read = WebCommon::BeginPaging(&request, it.get(), info);
      // False from BeginPaging means that no row has been read yet, so the first one is fetched
      // here. Calling next() after a true return would skip the page's first row.
      if (!read) read = it->next();
      const std::string first = read ? it->row().toString(0) : "";
      unsigned rows = 0;
      // Counts a row, then reads the one after it. After 50 rows the loop stops with the 51st
      // already read, so a true `read` means a further row exists and the iterator stands on the
      // key Next needs.
      while (read && rows < WebCommon::kPageRows) {
        ++rows;
        read = it->next();
      }
      ButtonBar bar(&command, nullptr);
      std::ostringstream page;
      WebCommon::EndPaging(page, &request, it.get(), bar, info, read, rows);
      return std::tuple{first, bar_value(page.str(), "next"), bar_value(page.str(), "prev")};
    };
    auto [first, next, prev] = page_of(nullptr, "", "");
    ASSERT_EQ(first, key_of(0));
    for (unsigned page = 1; page < kPages; ++page) {
      ASSERT_TRUE(next) << page;
      // Passing *next and then assigning to next is sound: page_of returns its tuple by value, and
      // the assignment happens only after the call has finished. An absent prev is posted as the
      // empty text.
      std::tie(first, next, prev) = page_of("next", *next, prev.value_or(""));
      ASSERT_EQ(first, key_of(page * WebCommon::kPageRows)) << page;
    }
    EXPECT_FALSE(next) << "the last page offers no Next";
    ASSERT_TRUE(prev);
    // The first page adds nothing to the history; the 199 after it add a "|" and 40 characters
    // each, 199 * 41 = 8159 in all.
    EXPECT_EQ(prev->size(), (kPages - 1) * 41);
    // The decrement happens in the test, so the body sees 198 down to 0 and the unsigned counter
    // is not used after it wraps.
    for (unsigned page = kPages - 1; page-- > 0;) {
      std::tie(first, next, prev) = page_of("prev", "", prev.value_or(""));
      ASSERT_EQ(first, key_of(page * WebCommon::kPageRows)) << page;
      // Going back must offer Next again, with the start of the page just left. An absent value
      // compares unequal to the key and fails here as well.
      ASSERT_EQ(next, key_of((page + 1) * WebCommon::kPageRows)) << page;
    }
    EXPECT_FALSE(prev) << "the first page offers no Previous";
  });
}

// Three outcomes: the text with its markup characters escaped, "&nbsp;" for a value of blanks only
// (kNote), and a grey N/A for kSecret, put empty, and for an index outside the table.
TEST(WebTableCells, ACellShowsTheValueOrWhatStandsForIt) {
  in_kernel([] {
    memory_store forms(smdb_table__wcForm);
    forms.put({"a", "", "5", "", "", "   ", "x<y"});
    auto it = iterator_of(smdb_table__wcForm);
    ASSERT_TRUE(it->next());
    struct Case {
      unsigned fx;
      const char* cell;
    };
    const Case cases[] = {
        {kCount, "5"},      {kSecret, "<FONT color=\"#999999\">N/A</FONT>"}, {kNote, "&nbsp;"},
        {kLabel, "x&lt;y"}, {300, "<FONT color=\"#999999\">N/A</FONT>"},  // no such field
    };
    for (const Case& c : cases) {
      std::ostringstream cell;
      WebCommon::WriteFieldToTableCell(cell, it.get(), c.fx);
      EXPECT_EQ(cell.str(), c.cell) << c.fx;
    }
  });
}

TEST(WebTableCells, AClearedCounterShowsItsRealValueAsTooltip) {
  // The counter offsets are reached through these two global hooks. They must be set before the
  // iterator clears a counter and are put back to null at the end, so that later tests run without
  // them.
  ccGetMap = getMap;
  ccInsertMap = insertMap;
  EXPECT_EQ(ose::test::in_kernel([] {
              memory_store ports(smdb_table__wcPorts);
              ports.put({"1", "100", "1500", "7"});
              smdb_field_set frames;
              // Only field 1 is cleared, so field 3 of the same row must show its plain value.
              frames.set(1);
              {
                auto it = iterator_of(smdb_table__wcPorts);
                ASSERT_TRUE(it->next());
                // Clearing records the value at that moment, 100, as the offset; the stored row is
                // not reset. When the row is later put again with 105, the cell shows 105 - 100 =
                // 5 and the tooltip keeps 105. The offset has to outlast this iterator, which is
                // gone by the end of the block.
                it->clearCounters(frames);
              }
              ports.put({"1", "105", "1500", "7"});
              auto it = iterator_of(smdb_table__wcPorts);
              ASSERT_TRUE(it->next());
              std::ostringstream cell, plain;
              WebCommon::WriteFieldToTableCell(cell, it.get(), 1);
              EXPECT_EQ(cell.str(),
                        "<FONT color=\"#666699\"><A title=\"Stat has been cleared. Actual Value: 105\">5</A></FONT>");
              WebCommon::WriteFieldToTableCell(plain, it.get(), 3);
              EXPECT_EQ(plain.str(), "7") << "not cleared";
              // The offsets are kept per process, so this one's are dropped before the process
              // ends.
              forgetMap(ose::current_process());
            }),
            0);
  // Reached even when an ASSERT inside the lambda fails, since that returns from the lambda only.
  ccGetMap = nullptr;
  ccInsertMap = nullptr;
}

TEST(WebTableCells, HeadingsCarryTheFieldsDescriptionAndDataType) {
  const smdb_table* form = &smdb_table__wcForm;
  struct Case {
    unsigned fx;
    const char* type;
  };
  const Case cases[] = {
      {kName, "<keyText>"},
      {kCount, "<unsigned32> [default: 7]"},
      {kTags, "<list of unsigned32>"},
      {kNote, "<text> [default: \"\"]"},
      {kLabel, "<text> [default: \"a b\"]"},
      {kSize, "(1..9)"},
  };
  // The type text is plain, with bare angle brackets; escaping is left to the heading writer
  // below. A range such as (1..9) stands in place of the type's name, and a default text is quoted
  // when it is empty or holds a space.
  for (const Case& c : cases) EXPECT_EQ(WebCommon::FieldDataTypeTooltip(form, int(c.fx)), c.type) << c.fx;
  EXPECT_EQ(WebCommon::FieldDataTypeTooltip(form, int(kState)), "(on|off) [default: on]");

  std::ostringstream heading;
  // The last argument selects the layout: true aligns right and puts "&nbsp;" before the name,
  // false centres without it. The tooltip joins the field's description and its type text, both
  // escaped.
  WebCommon::TableHeadingTooltip(heading, form, int(kFrames), true);
  EXPECT_EQ(heading.str(),
            "<TH align=\"right\" bgcolor=\"#FFFFFF\"><FONT color=\"#666666\"><A title=\"Frames &lt;seen&gt; "
            "&lt;counter32&gt;\">&nbsp;frames</A></FONT></TH>");
  const uint8_t fields[] = {kCount};
  const char* const headings[] = {"A<b>[br]c"};
  const httpcmd_show view{nullptr, 1, fields, headings, nullptr};
  httpcmd_arg command{};
  command.table = &smdb_table__wcForm;
  std::ostringstream declared;
  // A heading declared by the view replaces only the visible text, while the tooltip still
  // describes the field. The "[br]" becomes a space and the other angle brackets are escaped.
  WebCommon::TableHeadingTooltip(declared, &command, &view, 0, false);
  EXPECT_EQ(declared.str(),
            "<TH align=\"center\" bgcolor=\"#FFFFFF\"><FONT color=\"#666666\"><A title=\"How many &lt;unsigned32&gt; "
            "[default: 7]\">A&lt;b&gt; c</A></FONT></TH>");
}

// The message is chosen in order: a paging request gets the "no additional rows" text, a request
// with filters the "matching your query" one, then comes the command's own message, and last the
// general text. An empty filter list counts as no filter.
TEST(WebTableCells, MessageRowsSpanTheViewAndTheSelection) {
  in_kernel([] {
    memory_store ports(smdb_table__wcPorts);
    const uint8_t fields[] = {0, 1, 2, 3, 4, 5};
    const httpcmd_show view{nullptr, 6, fields, nullptr, nullptr};
    httpcmd_arg command{};
    command.table = &smdb_table__wcPorts;
    command.emptyMessage = "No <ports>";
    LimitList noLimits, oneLimit = {new LimitData{1}};
    wwwCommon plain = request_of(nullptr, nullptr, nullptr), walking = request_of("next", "9", nullptr),
              back = request_of("prev", nullptr, "|9"), filtered = request_of(nullptr, "", "");
    plain.limits = &noLimits;
    filtered.limits = &oneLimit;
    httpcmd_arg silent{};
    struct Case {
      const wwwCommon* request;
      const httpcmd_arg* command;
      const char* text;
    };
    const Case cases[] = {
        {&walking, &command,
         "No additional rows. Use the PREVIOUS button to navigate backwards one page, or reselect "
         "from the menu to navigate to the first page."},
        {&back, &command, "No additional rows. Use the PREVIOUS button"},
        {&filtered, &command, "There are no entries matching your query."},
        {&plain, &command, "No <ports>"},
        {&plain, &silent, "This table is currently empty."},
    };
    for (const Case& c : cases)
      EXPECT_EQ(std::string(WebCommon::GetEmptyMessageText(c.request, c.command)).rfind(c.text, 0), 0u) << c.text;
    AttrValParser::Free(oneLimit);

    auto it = iterator_of(smdb_table__wcPorts);
    std::ostringstream empty, wide, error, single;
    WebCommon::WriteEmptyMessageRow(empty, &plain, it.get(), &command, &view, true, false);
    // The message from the command is escaped here, when the row is written; GetEmptyMessageText
    // returned it raw above. The six columns are the view's six fields.
    EXPECT_EQ(empty.str(), "<TR><TD colspan=\"6\" align=\"center\" bgcolor=\"#FFFFFF\">No &lt;ports&gt;</TD>\n</TR>\n");
    WebCommon::WriteEmptyMessageRow(wide, &plain, it.get(), &command, &view, false, true);
    // With the last flag true the row spans one more column, for the selection: 6 + 1 = 7.
    EXPECT_NE(wide.str().find("colspan=\"7\""), std::string::npos);
    it->setResult(36);
    WebCommon::WriteErrorMessageRow(error, &plain, it.get(), &command, &view, false, true);
    // Only the start of the row is compared, since the rest is the text that belongs to the result
    // code.
    EXPECT_EQ(error.str().rfind(
                  "<TR><TD colspan=\"7\" align=\"center\" bgcolor=\"#FFFFFF\"><FONT color=\"#CC0000\">Error: ", 0),
              0u)
        << error.str();
    WebCommon::WriteErrorMessageRow(single, &plain, it.get(), &command, &view, true, true);
    // With the first flag true an error row has a single cell, without colspan or centring, even
    // though the selection flag is set.
    EXPECT_EQ(single.str().rfind("<TR><TD bgcolor=\"#FFFFFF\"><FONT color=\"#CC0000\">Error: ", 0), 0u) << single.str();
  });
}

// The request's query text goes into the detail element. A line break in the error becomes
// "&#10;", and the "&" between the query's parts becomes "&amp;", so the answer stays well-formed
// XML.
TEST(WebTableCells, TheXmlErrorAnswerEscapesItsTexts) {
  char query[] = "x=1&y=2";
  wwwCommon request{};
  request.query = query;
  std::ostringstream page;
  WebCommon::simpleXmlErrorPage(page, &request, "a<b\nc");
  EXPECT_EQ(
      page.str(),
      "<response>\n    <result>Failed</result>\n    <error>a&lt;b&#10;c</error>\n    <detail>x=1&amp;y=2</detail>\n"
      "</response>\n");
}

}  // namespace
}  // namespace cairn
