// The tokenizer of command lines.

#include "cairn/util/token.h"

namespace cairn {

namespace {

constexpr unsigned kNpos = unsigned(-1);

// Blanks around these keep an expression ('a ; b', 'x=1 & y=2') one token.
bool is_joiner(char c) { return c == ';' || c == '|' || c == '&'; }

size_t skip_blanks(const std::string& s, size_t from) {
  while (from < s.size() && s[from] == ' ') ++from;
  return from;
}

}  // namespace

token::token(const std::string& text, unsigned position, action request, quote quoting, bool closed)
    : text(text), position(position), request(request), quoting(quoting), closed(closed) {}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one scan, a branch per kind of character
token* token::parseNextToken(unsigned& pos, char separator) const {
  const size_t n = text.size();
  if (separator != ' ') {
    size_t first = skip_blanks(text, pos);
    if (first >= n) {
      // Only blanks are left: the whole text comes back as one quoted token.
      pos = kNpos;
      return new token(text, position, none, dquote, closed);
    }
    pos = unsigned(first);
  }
  const unsigned start = pos;
  unsigned end = start;
  unsigned quote_pairs = 0;
  while (pos < n) {
    char c = text[pos];
    if (separator == ' ' && c == ' ') {
      size_t next = skip_blanks(text, pos);
      if (next >= n || !is_joiner(text[next])) {
        end = pos;
        break;
      }
      pos = unsigned(next);
      c = text[pos];
    }
    if (separator == ' ' && is_joiner(c)) {
      end = pos + 1;
      pos = unsigned(skip_blanks(text, pos + 1));
      continue;
    }
    if (separator != ' ' && c == separator) {
      end = pos;
      while (end > start && text[end - 1] == ' ') --end;
      pos = unsigned(skip_blanks(text, pos + 1));
      break;
    }
    if (c == '"') {
      size_t closing = text.find('"', pos + 1);
      if (closing == std::string::npos) {
        if (request == none) return nullptr;
        pos = kNpos;
        return new token(text.substr(start + 1), position + start + 1, none, dquote, false);
      }
      pos = unsigned(closing);
      ++quote_pairs;
    } else if (c == '(' || c == '{') {
      return readGroup(pos, separator);
    }
    ++pos;
    end = pos;
  }
  if (quote_pairs == 1 && end - start >= 2 && text[start] == '"' && text[end - 1] == '"')
    return new token(text.substr(start + 1, end - start - 2), position + start + 1, none, dquote, true);
  return new token(text.substr(start, end - start), position + start, none, plain, true);
}

// The group opened at `pos`. Only brackets of its own pair count inside it.
token* token::readGroup(unsigned& pos, char separator) const {
  const char open = text[pos];
  const char close = open == '(' ? ')' : '}';
  const quote kind = open == '(' ? paren : brace;
  const char pair[] = {open, close, '\0'};
  const unsigned inner = pos + 1;
  int depth = 1;
  size_t at = pos;
  while (depth > 0) {
    at = text.find_first_of(pair, at + 1);
    if (at == std::string::npos) break;
    depth += text[at] == close ? -1 : 1;
  }
  if (depth == 0) {
    pos = unsigned(at + 1);
    if (pos < text.size() && text[pos] != separator) return nullptr;
    return new token(text.substr(inner, at - inner), position + inner, none, kind, true);
  }
  if (request == none) return nullptr;
  pos = unsigned(text.size());
  return new token(text.substr(inner), position + inner, none, kind, false);
}

bool token::split(std::vector<refp<token>>& result, char separator) const {
  result.clear();
  if (text.empty() && quoting != plain) {
    result.emplace_back(new token("", position, none, plain, true));
  } else {
    unsigned pos = 0;
    while (pos < text.size()) {
      if (text[pos] == separator) {
        ++pos;
        continue;
      }
      token* next = parseNextToken(pos, separator);
      if (!next) return false;
      result.emplace_back(next);
    }
  }
  if (request == none) return true;
  const bool ends_in_separator = !text.empty() && text.back() == separator;
  if (!result.empty() && !ends_in_separator)
    result.back()->request = request;
  else
    result.emplace_back(new token("", position + unsigned(text.size()), request, plain, true));
  return true;
}

std::string token::stringlist(const std::vector<refp<token>>& tokens) {
  static const char* const kOpen[] = {"", "{", "\"", "("};
  static const char* const kClose[] = {"", "}", "\"", ")"};
  std::string line;
  for (const refp<token>& t : tokens) {
    if (!line.empty()) line += ' ';
    line += kOpen[t->quoting];
    line += t->text;
    line += kClose[t->quoting];
  }
  return line;
}

}  // namespace cairn
