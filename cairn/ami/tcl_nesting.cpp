// The nesting Tcl 8.6's parser reaches on a text: its own rules (the
// dodecalogue as tclParse.c and tclCompExpr.c apply them), followed to the
// end of the text or the first syntax error, where Tcl stops parsing.

#include "cairn/ami/tcl_nesting.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace cairn {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool is_command_end(char c) { return c == '\n' || c == ';'; }
bool is_name_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Where a run of tokens ends (ParseTokens' mask).
enum class Stop {
  none,        // the end of the text: subst
  quote,       // '"': a quoted word
  paren,       // ')': an array index
  word,        // white space and command ends: a word of a script
  nestedWord,  // the same, and ']': a word of a command substitution
};

// One parse of a text. Every function follows the Tcl function it names;
// false is Tcl's syntax error (or the nesting beyond the limit), after which
// nothing more is parsed.
class Parse {
 public:
  Parse(std::string_view text, unsigned limit) : p_(text.data()), end_(text.data() + text.size()), limit_(limit) {}

  unsigned deepest() const { return deepest_; }
  bool atEnd() const { return p_ == end_; }
  bool inComment() const { return inComment_; }

  // Tcl_ParseCommand, one command after another (Tcl_EvalEx, the compiler,
  // Tcl_CommandComplete).
  bool script() {
    while (p_ < end_)
      if (!command(false)) return false;
    return true;
  }

  // TclSubstParse: the whole text as one run of tokens.
  bool subst(bool backslashes) {
    backslashes_ = backslashes;
    const bool ok = tokens(Stop::none);
    backslashes_ = true;
    return ok;
  }

  // ParseExpr's lexemes: white space, operators, numbers and function names
  // hold no substitution; braces, quotes, variables and commands do.
  bool expression() {
    while (p_ < end_) {
      bool ok = true;
      switch (*p_) {
        case '{': ok = braces(); break;
        case '"': ok = quoted(); break;
        case '$': ok = variable(); break;
        case '[': ok = commandSubstitution(); break;
        default: ++p_;
      }
      if (!ok) return false;
    }
    return true;
  }

 private:
  bool enter() {
    deepest_ = std::max(deepest_, ++depth_);
    return depth_ <= limit_;
  }

  // ParseWhiteSpace: spaces and backslash-newlines; whether it took any.
  bool whiteSpace() {
    const char* from = p_;
    while (p_ < end_) {
      if (is_space(*p_))
        ++p_;
      else if (*p_ == '\\' && end_ - p_ >= 2 && p_[1] == '\n')
        p_ += 2;
      else
        break;
    }
    return p_ != from;
  }

  // ParseComment: the white space, newlines and comments before a command.
  void comments() {
    while (p_ < end_) {
      do whiteSpace();
      while (p_ < end_ && *p_ == '\n' && ++p_);
      if (p_ == end_ || *p_ != '#') return;
      inComment_ = true;
      while (p_ < end_) {
        if (*p_ == '\\') {
          p_ += std::min<std::ptrdiff_t>(2, end_ - p_);  // any backslash sequence: its other bytes are plain
        } else if (*p_++ == '\n') {
          inComment_ = false;
          break;
        }
      }
    }
  }

  // A command's terminator: a newline or semicolon, or ']' in a command
  // substitution.
  bool terminator(bool nested) const { return is_command_end(*p_) || (nested && *p_ == ']'); }

  // Tcl_ParseCommand: leaves p_ after the terminator; `closed` says it was
  // the ']' of a command substitution.
  bool command(bool nested, bool* closed = nullptr) {
    comments();
    for (;;) {
      whiteSpace();
      if (p_ == end_) return true;
      if (terminator(nested)) {
        if (closed) *closed = *p_ == ']';
        ++p_;
        return true;
      }
      if (!word(nested)) return false;
      // A word ends in white space or the command's end; anything else
      // follows a closing quote or brace ("extra characters after ...").
      if (whiteSpace() || p_ == end_) continue;
      if (!terminator(nested)) return false;
    }
  }

  bool word(bool nested) {
    if (*p_ == '"') return quoted();
    if (*p_ != '{') return tokens(nested ? Stop::nestedWord : Stop::word);
    const char* open = p_;
    if (!braces()) return false;
    // "{*}" directly before more of the word expands it: the rest is parsed
    // as a word of its own.
    const bool expansion = p_ - open == 3 && open[1] == '*';
    if (!expansion || p_ == end_ || is_command_end(*p_) || is_space(*p_) ||
        (*p_ == '\\' && end_ - p_ >= 2 && p_[1] == '\n'))
      return true;
    if (*p_ == '"') return quoted();
    if (*p_ != '{') return tokens(nested ? Stop::nestedWord : Stop::word);
    return braces();
  }

  // Tcl_ParseQuotedString.
  bool quoted() {
    ++p_;
    if (!tokens(Stop::quote) || p_ == end_) return false;  // missing "
    ++p_;
    return true;
  }

  // Tcl_ParseBraces: nothing inside is substituted.
  bool braces() {
    unsigned level = 1;
    for (++p_; p_ < end_; ++p_) {
      if (*p_ == '{') {
        ++level;
      } else if (*p_ == '}') {
        if (--level == 0) {
          ++p_;
          return true;
        }
      } else if (*p_ == '\\' && end_ - p_ >= 2) {
        ++p_;
      }
    }
    return false;  // missing close-brace
  }

  bool stops(Stop stop) const {
    const char c = *p_;
    switch (stop) {
      case Stop::none: return false;
      case Stop::quote: return c == '"';
      case Stop::paren: return c == ')';
      case Stop::word: return is_space(c) || is_command_end(c);
      case Stop::nestedWord: return is_space(c) || is_command_end(c) || c == ']';
    }
    return false;
  }

  // ParseTokens: text, backslash sequences, variables and command
  // substitutions up to a character of `stop`.
  bool tokens(Stop stop) {
    while (p_ < end_ && !stops(stop)) {
      bool ok = true;
      switch (*p_) {
        case '$': ok = variable(); break;
        case '[': ok = commandSubstitution(); break;
        case '\\':
          if (!backslashes_ || end_ - p_ < 2) {
            ++p_;  // a plain character, or a backslash at the end
          } else if (p_[1] == '\n' && (stop == Stop::word || stop == Stop::nestedWord)) {
            return true;  // a backslash-newline ends a word as a space does
          } else {
            p_ += 2;  // its other bytes (digits, a character's tail) are plain
          }
          break;
        default: ++p_;
      }
      if (!ok) return false;
    }
    return true;
  }

  // The loop of ParseTokens over the commands of one substitution.
  bool commandSubstitution() {
    ++p_;
    if (!enter()) return false;
    const bool backslashes = std::exchange(backslashes_, true);  // a script reads its own
    for (bool closed = false; !closed;) {
      if (p_ == end_ || !command(true, &closed)) return false;  // missing close-bracket
    }
    backslashes_ = backslashes;
    --depth_;
    return true;
  }

  // Tcl_ParseVarName.
  bool variable() {
    ++p_;
    if (p_ == end_) return true;
    if (*p_ == '{') {
      p_ = std::find(p_, end_, '}');
      if (p_ == end_) return false;  // missing close-brace for variable name
      ++p_;
      return true;
    }
    bool beyondAscii = false;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (is_name_char(c)) {
        ++p_;
      } else if (c == ':' && end_ - p_ >= 2 && p_[1] == ':') {
        while (p_ < end_ && *p_ == ':') ++p_;
      } else if (c >= 0x80) {
        beyondAscii = true;  // Tcl may or may not read it as a letter
        ++p_;
      } else {
        break;
      }
    }
    if (p_ == end_ || *p_ != '(') return true;
    if (beyondAscii) {
      deepest_ = std::max(deepest_, limit_ + 1);
      return false;
    }
    ++p_;
    if (!enter()) return false;
    const bool backslashes = std::exchange(backslashes_, true);  // an index reads its own
    if (!tokens(Stop::paren) || p_ == end_) return false;        // missing )
    backslashes_ = backslashes;
    ++p_;
    --depth_;
    return true;
  }

  const char* p_;
  const char* const end_;
  const unsigned limit_;
  unsigned depth_ = 0, deepest_ = 0;
  bool backslashes_ = true;
  bool inComment_ = false;
};

}  // namespace

unsigned tcl_script_nesting(std::string_view text, unsigned limit) {
  Parse parse(text, limit);
  parse.script();
  return parse.deepest();
}

bool tcl_script_fits(std::string_view text) { return tcl_script_nesting(text) <= kMaxTclNesting; }

bool tcl_word_fits(std::string_view text) {
  // Only "[" and "$" open a level: a text with no more of them than the
  // limit stays within it, however it is read.
  if (text.size() <= kMaxTclNesting ||
      size_t(std::count(text.begin(), text.end(), '[') + std::count(text.begin(), text.end(), '$')) <= kMaxTclNesting)
    return true;
  for (int mode = 0; mode < 4; ++mode) {
    Parse parse(text, kMaxTclNesting);
    switch (mode) {
      case 0: parse.script(); break;
      case 1: parse.subst(true); break;
      case 2: parse.subst(false); break;
      default: parse.expression(); break;
    }
    if (parse.deepest() > kMaxTclNesting) return false;
  }
  return true;
}

static_assert(kMaxTclNesting == 32, "kTclTooDeep names the limit");

bool tcl_script_ends_closed(std::string_view text) {
  Parse parse(text, kMaxTclNesting);
  if (!parse.script() || !parse.atEnd() || parse.inComment()) return false;
  const size_t backslashes = text.size() - (text.find_last_not_of('\\') + 1);
  return backslashes % 2 == 0;
}

}  // namespace cairn
