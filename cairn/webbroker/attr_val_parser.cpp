// The form parser's named attributes.

#include "cairn/webbroker/attr_val_parser.h"

#include <cstdlib>
#include <cstring>
#include <string>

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
    return *value ? 1 : 0;
  }
  if (std::strcmp(name, "mvs") == 0 || std::strcmp(name, "mvr") == 0) return GetTokenValue(cursor, name, value);
  *value = copy_of("");
  return *value && std::strcmp(name, "mw") == 0 ? 1 : 0;
}

int AttrValParser::Parse(const char* text, const AttrRequestList& attrs) {
  int result = 1;
  for (const AttrRequest& attr : attrs)
    if (!GetTokenValue(text ? text : "", attr.name, attr.value)) result = 0;
  return result;
}

void AttrValParser::Free(const AttrRequestList& attrs) {
  for (const AttrRequest& attr : attrs) {
    std::free(*attr.value);
    *attr.value = nullptr;
  }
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
