// Command-line tokens and the string helpers of the framework.
//
// A token is a piece of a command line: a plain word, a double-quoted text,
// a brace group or a parenthesis group. `split` cuts a token's text into the
// tokens it holds, so a whole line is split by making a token of it and
// splitting that; groups and quoted texts are split again the same way. Every
// token knows where its text starts in the outermost line, and the help or
// completion request of the user travels onto the token under the cursor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cairn/util/refp.h"

namespace cairn {

class token : public refcount {
 public:
  // What the user asked for on the word under the cursor; the tokenizer
  // only passes it on.
  enum action : uint32_t { none = 0, completion = 1, help = 2, usage = 3 };
  // How the token was written.
  enum quote : uint32_t { plain = 0, brace = 1, dquote = 2, paren = 3 };

  // A caller that wants a whole line split makes a token of it with position
  // 0, quoting plain and closed false, and the user's request.
  token(const std::string& text, unsigned position, action request, quote quoting, bool closed);

  // Splits this token's text on `separator` into `result` (emptied first).
  // Blanks, and with a blank separator also the blanks around ";", "|" and
  // "&", do not end a token inside quotes or groups. When a request is set,
  // the last token takes it, or, when the text ends in a separator, an empty
  // token that carries it is appended (the word about to be typed), and
  // unterminated quotes and groups come back as unclosed tokens.
  // false: a quote or group is not closed and no request is set, or a closed
  // group is followed by something other than the separator; `result` then
  // holds the tokens read before.
  bool split(std::vector<refp<token>>& result, char separator) const;

  // Reads one token from `pos` and moves `pos` behind it (npos when the rest
  // of the text was taken). A new token with the count 0, or null when the
  // text cannot be read (see split).
  token* parseNextToken(unsigned& pos, char separator) const;

  // The tokens written back as one line: separated by one blank, each in its
  // quotes or brackets (an unclosed one comes back closed).
  static std::string stringlist(const std::vector<refp<token>>& tokens);

  std::string text;   // without the enclosing quotes or brackets
  unsigned position;  // of the first text character in the outermost line
  action request;
  quote quoting;
  bool closed;  // the quote or group was closed in the line (always for a plain word)

 private:
  token* readGroup(unsigned& pos, char separator) const;
};

// Case-insensitive three-way comparison: at the first difference of the
// upper-cased bytes 1 when a's is the greater, else -1; when one is a prefix
// of the other, a's length minus b's.
int cmp_nocase(const std::string& a, const std::string& b);

// The lowest index at or after `start` where `pattern` occurs in `text`,
// ignoring case; 0 for an empty pattern whatever `start` is; npos when there
// is none.
std::string::size_type find_nocase(const std::string& text, const std::string& pattern, std::string::size_type start);

// Appends to `words` every maximal run of characters that are not among
// `delimiters` (no empty words).
void tokenize(const std::string& text, std::vector<std::string>& words, const std::string& delimiters);

// Calls `each` with the same words, in order, as views into `text`, until
// it answers false; whether it went through the whole text. No list is
// made: the pages split row identifiers of every row this way.
template <class Each>
bool forEachWord(std::string_view text, std::string_view delimiters, Each each) {
  for (size_t begin = text.find_first_not_of(delimiters); begin != std::string_view::npos;) {
    const size_t end = text.find_first_of(delimiters, begin);
    if (!each(text.substr(begin, end - begin))) return false;
    begin = text.find_first_not_of(delimiters, end);
  }
  return true;
}

// Appends the words of `text` that every delimiter ends, so neighbouring
// delimiters and a leading one give empty words; what follows the last
// delimiter is appended only when it is not empty.
void tokenizeAllDelims(const std::string& text, std::vector<std::string>& words, const std::string& delimiters);

// Appends the words of `text` separated by white space of any kind.
void tokenizeSpace(const std::string& text, std::vector<std::string>& words);
// The same words as views into `text`, which must outlive them.
void tokenizeSpace(std::string_view text, std::vector<std::string_view>& words);

// A copy of `text` with every occurrence of the item replaced, left to right;
// the search resumes behind each inserted replacement. An empty search text
// changes nothing.
std::string searchReplace(std::string text, char item, const char* replacement);
std::string searchReplace(std::string text, const char* item, const char* replacement);

bool endsWith(const std::string& text, const std::string& suffix);

}  // namespace cairn
