// String helpers of the framework: case-insensitive comparison and search,
// word splitting, replacement.

#include <algorithm>
#include <cctype>

#include "cairn/util/token.h"

namespace cairn {

namespace {

// std::toupper in the C locale, which the system never leaves: only a-z
// change. Inline, as every case-insensitive compare of a name or a text
// value goes through it.
int upper(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
}

}  // namespace

int cmp_nocase(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  // Up to the first byte that differs the texts agree in any case.
  size_t i = 0;
  while (i < common && a[i] == b[i]) ++i;
  for (; i < common; ++i) {
    int x = upper(a[i]);
    int y = upper(b[i]);
    if (x != y) return x > y ? 1 : -1;
  }
  return int(a.size()) - int(b.size());
}

std::string::size_type find_nocase(const std::string& text, const std::string& pattern, std::string::size_type start) {
  if (pattern.empty()) return 0;
  if (pattern.size() > text.size()) return std::string::npos;
  for (size_t p = start; p + pattern.size() <= text.size(); ++p) {
    size_t i = 0;
    while (i < pattern.size() && upper(text[p + i]) == upper(pattern[i])) ++i;
    if (i == pattern.size()) return p;
  }
  return std::string::npos;
}

void tokenize(const std::string& text, std::vector<std::string>& words, const std::string& delimiters) {
  forEachWord(text, delimiters, [&words](std::string_view word) {
    words.emplace_back(word);
    return true;
  });
}

void tokenizeAllDelims(const std::string& text, std::vector<std::string>& words, const std::string& delimiters) {
  size_t begin = 0;
  for (size_t end = text.find_first_of(delimiters); end != std::string::npos;
       end = text.find_first_of(delimiters, begin)) {
    words.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  if (begin < text.size()) words.push_back(text.substr(begin));
}

void tokenizeSpace(std::string_view text, std::vector<std::string_view>& words) {
  // The blanks of the C locale, as a stream's >> skips them; no stream: the
  // menus split every command path of the registry on each request.
  const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  for (auto c = text.begin(); c != text.end();) {
    c = std::find_if_not(c, text.end(), blank);
    const auto end = std::find_if(c, text.end(), blank);
    if (c != end) words.emplace_back(c, end);
    c = end;
  }
}

void tokenizeSpace(const std::string& text, std::vector<std::string>& words) {
  std::vector<std::string_view> views;
  tokenizeSpace(std::string_view(text), views);
  words.insert(words.end(), views.begin(), views.end());
}

namespace {

std::string replace_all(std::string text, const std::string& item, const char* replacement) {
  if (item.empty()) return text;
  const std::string with(replacement);
  for (size_t at = text.find(item); at != std::string::npos; at = text.find(item, at + with.size()))
    text.replace(at, item.size(), with);
  return text;
}

}  // namespace

std::string searchReplace(std::string text, char item, const char* replacement) {
  return replace_all(std::move(text), std::string(1, item), replacement);
}

std::string searchReplace(std::string text, const char* item, const char* replacement) {
  return replace_all(std::move(text), item, replacement);
}

bool endsWith(const std::string& text, const std::string& suffix) { return text.ends_with(suffix); }

}  // namespace cairn
