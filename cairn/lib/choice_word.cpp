// The word of a token, and the scheduling point.

#include "choice_word.h"

#include <cstring>

#include "cairn/util/token.h"
#include "cairn/smdb/cairntype.h"
#include "ose/ose.h"

namespace cairn {

std::string choice_word(const token& t, bool afterSeparator) {
  const std::string& text = t.text;
  const size_t last = text.find_last_of("; -");
  // "red; gr" gives "gr", and "red;" gives an empty word, since nothing follows the separator.
  if (afterSeparator && last != std::string::npos) {
    const size_t start = text.find_first_not_of(' ', last + 1);
    return start == std::string::npos ? std::string() : text.substr(start);
  }
  // In a quoted token a leading '!' is part of the text and stays.
  if (t.quoting == token::plain && !text.empty() && text[0] == '!') return text.substr(1);
  return text;
}

bool begins_nocase(const std::string& key, const std::string& word) {
  return key.size() >= word.size() && cmp_nocase(key.substr(0, word.size()), word) == 0;
}

unsigned end_of(const token& t) { return t.position + unsigned(t.text.size()); }

std::string type_text(const smdb_type& type) { return std::strchr(type.label(), '|') ? type.label() : type.name(); }

// Setting the caller's priority to the value it already has changes nothing in itself, but makes
// the kernel schedule again.
void scheduling_point() { ose::set_pri(ose::get_pri(ose::current_process())); }

}  // namespace cairn
