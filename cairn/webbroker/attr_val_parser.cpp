// The form parser's named attributes.

#include "cairn/webbroker/attr_val_parser.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "cairn/webbroker/web_common.h"
#include "kit/httpd/httpd.h"

namespace cairn {

namespace {

char* copy_of(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The start of the item "name=..." in `text`: at its start or behind the
// first "&name=", or null.
const char* item_of(const char* text, const char* name) {
  const size_t length = std::strlen(name);
  if (std::strncmp(text, name, length) == 0 && text[length] == '=') return text;
  const std::string needle = std::string("&") + name + "=";
  const char* found = std::strstr(text, needle.c_str());
  return found ? found + 1 : nullptr;
}

// The value of an image button "act<value>.x=..." of `text`, or "" when
// there is none.
std::string image_button_action(const char* text) {
  const char* x = std::strstr(text, ".x=");
  if (!x || x == text) return "";
  const char* item = x;
  while (item > text && item[-1] != '&') --item;
  if (Strncasecmp(item, "act", 3) != 0 || x - item < 3) return "";
  return std::string(item + 3, x);
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

void free_field(FieldData* field) {
  std::free(field->fieldValue);
  std::free(field->oldValue);
  delete field;
}

// A new value of a field or limit: an empty one does not replace a value
// given before; a "_multi_" item joins a non-empty one with ";". False
// when no copy could be made.
bool set_value(char** current, const std::string& value, bool multi) {
  if (*current && value.empty()) return true;
  if (multi && *current && **current)
    AttrValParser::Replace(current, (std::string(*current) + ";" + value).c_str());
  else
    AttrValParser::Replace(current, value.c_str());
  return *current != nullptr;
}

// The rows and limits of a form, item by item; take answers false for an
// item that lacks the item it belongs to.
class FormItems {
 public:
  FormItems(RowList* rows, LimitList* filters, LimitList* monitors)
      : rows_(rows), filters_(filters), monitors_(monitors) {}

  bool take(const std::string& name, const std::string& value) {
    switch (kind_of(name)) {
      case Item::row: return !rows_ || open_row(value);
      case Item::field: return !rows_ || add_field(value);
      case Item::oldValue: return !rows_ || set_old_value(value);
      case Item::value: return !rows_ || set_field_value(value, false);
      case Item::values: return !rows_ || set_field_value(value, true);
      case Item::questions: return !rows_ || set_qenv(value);
      case Item::question: return !rows_ || add_question(value);
      case Item::answer: return !rows_ || answer(value);
      case Item::filter: return !filters_ || add_limit(*filters_, value);
      case Item::filterValue: return !filters_ || set_limit_value(*filters_, value, false);
      case Item::filterValues: return !filters_ || set_limit_value(*filters_, value, true);
      case Item::monitor: return !monitors_ || add_limit(*monitors_, value);
      case Item::monitorValue: return !monitors_ || set_limit_value(*monitors_, value, false);
      case Item::monitorValues: return !monitors_ || set_limit_value(*monitors_, value, true);
      case Item::other: return true;
    }
    return true;
  }

 private:
  // What a form item gives the rows or limits, by its name.
  enum class Item {
    row,
    field,
    oldValue,
    value,
    values,
    questions,
    question,
    answer,
    filter,
    filterValue,
    filterValues,
    monitor,
    monitorValue,
    monitorValues,
    other
  };
  static Item kind_of(std::string_view name) {
    static constexpr std::pair<std::string_view, Item> kNamed[] = {{"rid", Item::row},
                                                                   {"fid", Item::field},
                                                                   {"ov", Item::oldValue},
                                                                   {"fv", Item::value},
                                                                   {"_multi_fv", Item::values},
                                                                   {"qenv", Item::questions},
                                                                   {"qid", Item::question},
                                                                   {"lid", Item::filter},
                                                                   {"lv", Item::filterValue},
                                                                   {"_multi_lv", Item::filterValues},
                                                                   {"mid", Item::monitor},
                                                                   {"mv", Item::monitorValue},
                                                                   {"_multi_mv", Item::monitorValues}};
    // The first octets differ among most names: compared first, they spare
    // a call to compare the rest for each name of every item.
    for (const auto& [named, kind] : kNamed)
      if (!name.empty() && name[0] == named[0] && name == named) return kind;
    return name.starts_with("qv") ? Item::answer : Item::other;
  }

  RowData* row() const { return rows_->empty() ? nullptr : rows_->back(); }
  FieldData* field() const { return row() && !row()->fields.empty() ? row()->fields.back() : nullptr; }

  bool open_row(const std::string& value) {
    auto* opened = new RowData;
    rows_->push_back(opened);
    AttrValParser::Replace(&opened->rowId, value.c_str());
    return opened->rowId != nullptr;
  }
  bool add_field(const std::string& value) {
    unsigned id = 0;
    if (!row() || !WebCommon::string2Uint32(value.c_str(), &id, 10)) return false;
    // A form's rows come with a few fields each: room for them at once.
    constexpr size_t kFirstFields = 8;
    if (row()->fields.empty()) row()->fields.reserve(kFirstFields);
    row()->fields.push_back(new FieldData{id});
    return true;
  }
  bool set_old_value(const std::string& value) {
    if (!field()) return false;
    AttrValParser::Replace(&field()->oldValue, value.c_str());
    return field()->oldValue != nullptr;
  }
  bool set_field_value(const std::string& value, bool multi) {
    if (!field()) return false;
    return set_value(&field()->fieldValue, value, multi);
  }
  bool set_qenv(const std::string& value) {
    if (!row() || row()->qenv) return false;
    AttrValParser::Replace(&row()->qenv, value.c_str());
    return row()->qenv != nullptr;
  }
  bool add_question(const std::string& value) {
    if (!row()) return false;
    auto* question = new QuestionData;
    row()->questions.push_back(question);
    AttrValParser::Replace(&question->qid, value.c_str());
    return question->qid != nullptr;
  }
  bool answer(const std::string& value) {
    if (!row() || row()->questions.empty() || row()->questions.back()->value) return false;
    AttrValParser::Replace(&row()->questions.back()->value, value.c_str());
    return row()->questions.back()->value != nullptr;
  }
  static bool add_limit(LimitList& limits, const std::string& value) {
    unsigned id = 0;
    if (!WebCommon::string2Uint32(value.c_str(), &id, 10)) return false;
    limits.push_back(new LimitData{id});
    return true;
  }
  static bool set_limit_value(LimitList& limits, const std::string& value, bool multi) {
    if (limits.empty()) return false;
    return set_value(&limits.back()->limitValue, value, multi);
  }

  RowList* rows_;
  LimitList* filters_;
  LimitList* monitors_;
};

}  // namespace

int AttrValParser::GetTokenValue(const char* text, const char* name, char** value) {
  const char* item = item_of(text, name);
  if (!item) {
    *value = copy_of(Strcasecmp(name, "act") == 0 ? image_button_action(text) : "");
    return *value ? 1 : 0;
  }
  const char* cursor = item;
  std::string itemName, itemValue;
  httpd::RpGetFormItem(&cursor, &itemName, &itemValue);
  if (!itemValue.empty()) {
    *value = copy_of(itemValue);
    return *value && !holds_nul(itemValue) ? 1 : 0;
  }
  if (std::strcmp(name, "mvs") == 0 || std::strcmp(name, "mvr") == 0) return GetTokenValue(cursor, name, value);
  *value = copy_of("");
  return *value && std::strcmp(name, "mw") == 0 ? 1 : 0;
}

int AttrValParser::Parse(const char* text, const AttrRequestList& attrs) {
  return ParseHelper(text, attrs, nullptr, nullptr, nullptr);
}

int AttrValParser::Parse(const char* text, const AttrRequestList& attrs, RowList& rows, LimitList& filters) {
  return ParseHelper(text, attrs, &rows, &filters, nullptr);
}

int AttrValParser::Parse(const char* text, const AttrRequestList& attrs, RowList& rows, LimitList& filters,
                         LimitList& monitors) {
  return ParseHelper(text, attrs, &rows, &filters, &monitors);
}

int AttrValParser::ParseHelper(const char* text, const AttrRequestList& attrs, RowList* rows, LimitList* filters,
                               LimitList* monitors) {
  if (!text) text = "";
  int result = 1;
  for (const AttrRequest& attr : attrs)
    if (!GetTokenValue(text, attr.name, attr.value)) result = 0;
  if (!result) return 0;
  const bool wantRows = rows && item_of(text, "rid");
  const bool wantFilters = filters && item_of(text, "lid");
  const bool wantMonitors = monitors && item_of(text, "mid");
  if (!wantRows && !wantFilters && !wantMonitors) return 1;
  FormItems items{rows, filters, monitors};
  // A decoded NUL can only come from a "%00" of the text.
  const bool mayHoldNul = std::strstr(text, "%00") != nullptr;
  std::string name, value;
  for (const char* cursor = text; httpd::RpGetFormItem(&cursor, &name, &value);)
    if ((mayHoldNul && (holds_nul(name) || holds_nul(value))) || !items.take(name, value)) return 0;
  if (rows) {
    RemoveDuplicateRows(*rows);
    if (!CheckQuestions(*rows)) return 0;
  }
  if (filters && !CheckLimits(*filters)) return 0;
  if (monitors && !CheckLimits(*monitors)) return 0;
  return 1;
}

void AttrValParser::RemoveDuplicateRows(RowList& rows) {
  std::set<std::string_view> seen;
  std::erase_if(rows, [&](RowData* row) {
    if (!row->fields.empty()) return false;
    if (seen.insert(row->rowId ? row->rowId : "").second) return false;
    Free(row);
    return true;
  });
}

int AttrValParser::CheckRows(RowList& rows) {
  std::erase_if(rows, [](RowData* row) {
    std::erase_if(row->fields, [](FieldData* field) {
      if (field->fieldValue) {
        if (!field->oldValue) Replace(&field->oldValue, "");
        return false;
      }
      free_field(field);
      return true;
    });
    if (!row->fields.empty() || !row->questions.empty()) return false;
    Free(row);
    return true;
  });
  return 1;
}

int AttrValParser::CheckQuestions(const RowList& rows) {
  for (const RowData* row : rows)
    for (const QuestionData* question : row->questions)
      if (!question->qid || !question->value) return 0;
  return 1;
}

int AttrValParser::CheckLimits(LimitList& limits) {
  int result = 1;
  std::erase_if(limits, [&](LimitData* limit) {
    if (!limit->limitValue) {
      result = 0;
      return false;
    }
    if (*limit->limitValue) return false;
    Free(limit);
    return true;
  });
  return result;
}

FieldData* AttrValParser::getFieldDataFromList(const std::vector<FieldData*>& fields, uint32_t fieldId) {
  for (FieldData* field : fields)
    if (field->fieldId == fieldId) return field;
  return nullptr;
}

LimitData* AttrValParser::getLimitDataFromList(const LimitList& limits, uint32_t limitId) {
  for (LimitData* limit : limits)
    if (limit->limitId == limitId) return limit;
  return nullptr;
}

std::string AttrValParser::getFieldValueFromRow(const RowData* row, uint32_t fieldId) {
  const FieldData* field = getFieldDataFromList(row->fields, fieldId);
  return field && field->fieldValue ? field->fieldValue : "";
}

void AttrValParser::Free(RowData* row) {
  for (FieldData* field : row->fields) free_field(field);
  for (QuestionData* question : row->questions) {
    std::free(question->qid);
    std::free(question->value);
    delete question;
  }
  std::free(row->rowId);
  std::free(row->errorText);
  std::free(row->qenv);
  delete row;
}

void AttrValParser::Free(RowList& rows) {
  for (RowData* row : rows) Free(row);
  rows.clear();
}

void AttrValParser::Free(LimitData* limit) {
  std::free(limit->limitValue);
  delete limit;
}

void AttrValParser::Free(LimitList& limits) {
  for (LimitData* limit : limits) Free(limit);
  limits.clear();
}

void AttrValParser::Free(const AttrRequestList& attrs, RowList* rows, LimitList* filters, LimitList* monitors) {
  for (const AttrRequest& attr : attrs) {
    std::free(*attr.value);
    *attr.value = nullptr;
  }
  if (rows) Free(*rows);
  if (filters) Free(*filters);
  if (monitors) Free(*monitors);
}

void AttrValParser::Replace(char** target, const char* text) {
  const size_t length = std::strlen(text);
  if (!*target || std::strlen(*target) < length) {
    char* grown = static_cast<char*>(std::realloc(*target, length + 1));
    if (!grown) return;
    *target = grown;
  }
  std::memcpy(*target, text, length + 1);
}

void AttrValParser::Replace(char** target, unsigned number) { Replace(target, std::to_string(number).c_str()); }

int Strncasecmp(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count && a[i]; ++i) {
    const char x = lower(a[i]), y = lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int Strcasecmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const char x = lower(*a), y = lower(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

}  // namespace cairn
