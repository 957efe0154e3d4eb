// The form parser of the web pages: the values of the named attributes a
// page asks of its query or posted form ("name=value" items joined by "&",
// percent-decoded as the kit's form-item reader decodes them), the rows,
// fields and answered questions of a posted table form, its filter and
// monitor limits, and the case-folding comparisons the pages use on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cairn {

// One attribute a page asks for: its name and where its value goes. The
// parser stores a newly allocated copy there (the empty text when the
// attribute is absent); Free releases it.
struct AttrRequest {
  const char* name;
  char** value;
};
using AttrRequestList = std::vector<AttrRequest>;

// The texts below are owned, allocated with malloc, null until given.

// One field of a form row: "fid" and its new ("fv", "_multi_fv") and old
// ("ov") values.
struct FieldData {
  uint32_t fieldId = 0;  // the table field (or, for the table feeds, the view position)
  uint8_t invalid = 0;   // 1 when the application refused this field
  char* fieldValue = nullptr;
  char* oldValue = nullptr;
};

// One question of a form row: "qid" and its answer (an item "qv...").
struct QuestionData {
  char* qid = nullptr;
  char* value = nullptr;
};

// One filter ("lid", "lv") or monitor ("mid", "mv") limit.
struct LimitData {
  uint32_t limitId = 0;  // the field the limit applies to
  uint8_t invalid = 0;   // 1 when the application refused this limit
  char* limitValue = nullptr;
};

// One form row, opened by its "rid" item.
struct RowData {
  char* rowId = nullptr;
  uint8_t fieldError = 0;     // the application refused one of the fields
  uint8_t rowError = 0;       // the application refused the row
  char* errorText = nullptr;  // the application's error text
  std::vector<FieldData*> fields;
  char* qenv = nullptr;  // the row's question environment
  std::vector<QuestionData*> questions;
  uint8_t confirm = 0;  // the row waits for confirmation
  std::string message;  // the application's message
};

using RowList = std::vector<RowData*>;
using LimitList = std::vector<LimitData*>;

class AttrValParser {
 public:
  // Every attribute of `attrs` looked up in `text`: 1 when each was found
  // with a value or was absent, 0 when one was given with an empty value
  // (all are looked up even so) or a copy could not be made.
  static int Parse(const char* text, const AttrRequestList& attrs);
  static int Parse(const char* text, const AttrRequestList& attrs, RowList& rows, LimitList& filters);
  static int Parse(const char* text, const AttrRequestList& attrs, RowList& rows, LimitList& filters,
                   LimitList& monitors);
  // The attributes, then (when they all parsed and the text has an item of
  // a list given) the rows with their fields and questions and the limits,
  // in the order of their items. 0 for a refused attribute, an item without
  // the item it belongs to ("fid" without "rid", "fv" or "ov" without
  // "fid", "qv..." without an unanswered "qid", "lv" without "lid"), a
  // second "qenv" of a row, an id that is no number, an unanswered question,
  // a limit without value, or a decoded NUL; what was parsed stays in the
  // lists for the caller to free. The lists may be null.
  static int ParseHelper(const char* text, const AttrRequestList& attrs, RowList* rows, LimitList* filters,
                         LimitList* monitors);
  // The value of `name` in `text` into *value (a new copy; the empty text
  // when absent). The attribute is found at the start of the text or behind
  // the first "&name=". An empty value answers 0, except that "mw" answers
  // 1 and "mvs" and "mvr" take a later occurrence's answer; a value holding
  // a decoded NUL answers 0. An absent "act" (any case) is taken from an
  // image button's item "act<value>.x=...".
  static int GetTokenValue(const char* text, const char* name, char** value);

  // Frees every later row without fields whose rowId an earlier such row has.
  static void RemoveDuplicateRows(RowList& rows);
  // Drops the fields without a new value, gives those without an old value
  // the empty one, and drops the rows left with neither field nor question.
  static int CheckRows(RowList& rows);
  // 1 when every question of every row has an id and an answer.
  static int CheckQuestions(const RowList& rows);
  // 0 when a limit has no value; the limits whose value is empty are dropped.
  static int CheckLimits(LimitList& limits);

  static FieldData* getFieldDataFromList(const std::vector<FieldData*>& fields, uint32_t fieldId);
  static LimitData* getLimitDataFromList(const LimitList& limits, uint32_t limitId);
  // The new value of the row's field (empty when it has none).
  static std::string getFieldValueFromRow(const RowData* row, uint32_t fieldId);

  // Copies `text` into the owned *target, growing it only when longer.
  static void Replace(char** target, const char* text);
  static void Replace(char** target, unsigned number);

  // Free everything the parser made; the lists are emptied, the request
  // list's values nulled.
  static void Free(RowData* row);
  static void Free(RowList& rows);
  static void Free(LimitData* limit);
  static void Free(LimitList& limits);
  static void Free(const AttrRequestList& attrs, RowList* rows = nullptr, LimitList* filters = nullptr,
                   LimitList* monitors = nullptr);
};

// -1, 0 or 1, comparing with ASCII letters folded to lower case; a text that
// ends first is the smaller.
int Strcasecmp(const char* a, const char* b);
// The same over at most `count` characters; the end of `a` compares equal.
int Strncasecmp(const char* a, const char* b, std::size_t count);

}  // namespace cairn
