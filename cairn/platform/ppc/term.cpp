// The key table and the terminal's control strings.

#include "cairn/platform/ppc/term.h"

#include <cctype>

namespace cairn {

// A literal of its own, because a hex escape takes every hex digit that follows: written as one
// string, "\x1bb" would be a single oversized escape, not ESC and b.
#define ESC "\x1b"

// The first entry that fits wins, so order matters. ESC alone, or ESC [, is partial through the
// second entry; ESC [ D passes it and becomes left. Quote, braces and ? get their own tokens
// before the printable test is reached.
const term::keyseq term::keyseqs[] = {
    {"\r", enter},
    {ESC "[P", deleteChar},
    {"\x7f", backspace},
    {"\x03", interrupt},
    {"\x08", backspace},
    {ESC "[D", left},
    {ESC "OD", left},
    {ESC "[C", right},
    {ESC "OC", right},
    {ESC "[B", down},
    {ESC "OB", down},
    {ESC "[A", up},
    {ESC "OA", up},
    {ESC "[", home},  // after the arrows: ESC [ followed by anything else is Home
    {"?", help},
    {"\t", complete},
    {ESC "p", searchBack},
    {ESC "P", searchBack},
    {ESC "n", searchForward},
    {ESC "N", searchForward},
    {"\x01", home},
    {"\x02", left},
    {"\x04", deleteChar},
    {"\x05", end},
    {"\x06", right},
    {"\n", enter},
    {"\x0b", killToEnd},
    {"\x0c", clearScreen},
    {"\x0e", down},
    {"\x10", up},
    {"\x12", redraw},
    {"\x15", killLine},
    {"\x16", toggleMask},
    {"\x19", yank},
    {"\x1a", endOfInput},
    {ESC "b", wordLeft},
    {ESC "B", wordLeft},
    {ESC "f", wordRight},
    {ESC "F", wordRight},
    {ESC "\x08", deleteWordLeft},
    {ESC "d", deleteWordRight},
    {ESC "D", deleteWordRight},
    {"\"", quote},
    {"{", openBrace},
    {"}", closeBrace},
    {ESC ESC, escEsc},
};

#undef ESC

const int term::nkeyseqs = int(sizeof keyseqs / sizeof keyseqs[0]);

const char* const term::newLine_ = "\n";
const char* const term::beginningOfLine_ = "\r";
const char* const term::cursorLeft_ = "\x08";
const char* const term::cursorUp_ = "\x1b[A";
const char* const term::bell_ = "\x07";
const char* const term::clrScreen_ = "\x1b[;H\x1b[2J";

unsigned int term::nColumns = 79;

// Typed bytes beyond the entry's end are ignored. For ESC [ against ESC [ D, the keys run out at
// index 2, giving partial.
bool term::matchOne(const keyseq& seq, const std::string& keys, token& result) {
  for (size_t i = 0; seq.bytes[i] != '\0'; ++i) {
    if (i == keys.size()) {
      result = partial;
      return true;
    }
    if (keys[i] != seq.bytes[i]) return false;
  }
  result = seq.tok;
  return true;
}

term::token term::match(const std::string& keys) {
  token result = unmatched;
  for (int i = 0; i < nkeyseqs; ++i)
    if (matchOne(keyseqs[i], keys, result)) return result;
  // Empty keys never get here, since the first entry already reports them as partial. The cast
  // matters because isprint is undefined for negative values, which bytes above 0x7f can be as
  // plain char.
  return std::isprint(static_cast<unsigned char>(keys[0])) ? printable : unmatched;
}

}  // namespace cairn
