/*
 * Fills in a page's variables in one left-to-right pass: the text between tags is copied, and a
 * tag such as sp:user_1 or sp#12 is replaced by what the caller's function gives for that name or
 * index, escaped for HTML. Inserted text isn't scanned again, so a value can't bring in further
 * tags. Tags of another form stay in the output as they were.
 */
#include "soft_page.h"

#include <cctype>

namespace httpd {
namespace {

constexpr std::string_view kOpen = "<!--sp";
constexpr std::string_view kClose = "-->";
constexpr size_t kMaxName = 64;

bool is_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// The index of an indexed-string variable, -1 when `digits` is none.
long index_of(std::string_view digits) {
  // Six digits at most keep the sum within a long; leading zeros are allowed, so "007" is 7.
  if (digits.empty() || digits.size() > 6) return -1;
  long index = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    index = index * 10 + (c - '0');
  }
  return index;
}

}  // namespace

std::string EscapeSoftPageValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string RenderSoftPage(std::string_view page, const SoftPageValue& value) {
  std::string out;
  out.reserve(page.size());
  size_t at = 0;
  for (;;) {
    const size_t open = page.find(kOpen, at);
    if (open == std::string_view::npos) break;
    const size_t inner = open + kOpen.size();
    const size_t close = page.find(kClose, inner);
    // An opening without its close ends the loop, and the last append copies it with the rest of
    // the page.
    if (close == std::string_view::npos) break;
    out.append(page, at, open - at);
    const std::string_view tag = page.substr(inner, close - inner);
    // An empty tag is kept as it is, since substr(1) would throw on it.
    const std::string_view rest = tag.empty() ? tag : tag.substr(1);
    if (tag.starts_with(':') && is_name(rest)) {
      out += EscapeSoftPageValue(value(rest, -1));
    } else if (tag.starts_with('#') && index_of(rest) >= 0) {
      out += EscapeSoftPageValue(value({}, index_of(rest)));
    } else {
      out.append(page, open, close + kClose.size() - open);
    }
    at = close + kClose.size();
  }
  out.append(page, at);
  return out;
}

}  // namespace httpd
