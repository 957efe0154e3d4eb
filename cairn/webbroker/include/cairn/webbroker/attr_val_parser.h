// The form parser of the web pages: the values of the named attributes a
// page asks of its query or posted form ("name=value" items joined by "&",
// percent-decoded as the kit's form-item reader decodes them), and the
// case-folding comparisons the pages use on them.
#pragma once

#include <cstddef>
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

class AttrValParser {
 public:
  // Every attribute of `attrs` looked up in `text`: 1 when each was found
  // with a value or was absent, 0 when one was given with an empty value
  // (all are looked up even so) or a copy could not be made.
  static int Parse(const char* text, const AttrRequestList& attrs);
  // The value of `name` in `text` into *value (a new copy; the empty text
  // when absent). The attribute is found at the start of the text or behind
  // the first "&name=". An empty value answers 0, except that "mw" answers
  // 1 and "mvs" and "mvr" take a later occurrence's answer. An absent "act"
  // (any case) is taken from an image button's item "act<value>.x=...".
  static int GetTokenValue(const char* text, const char* name, char** value);
  // Frees the values stored through `attrs` and nulls them.
  static void Free(const AttrRequestList& attrs);
  // Copies `text` into the owned *target, growing it only when longer.
  static void Replace(char** target, const char* text);
  static void Replace(char** target, unsigned number);
};

// -1, 0 or 1, comparing with ASCII letters folded to lower case; a text that
// ends first is the smaller.
int Strcasecmp(const char* a, const char* b);
// The same over at most `count` characters; the end of `a` compares equal.
int Strncasecmp(const char* a, const char* b, std::size_t count);

}  // namespace cairn
