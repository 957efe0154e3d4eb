// The terminal's vocabulary: the key sequences that typed bytes stand for,
// the control strings written to the terminal, and the screen width.
#pragma once

#include <string>

namespace cairn {

class term {
 public:
  enum token {
    enter = 0,
    interrupt = 1,
    backspace = 2,
    deleteChar = 3,
    left = 4,
    right = 5,
    up = 6,
    down = 7,
    printable = 8,
    unmatched = 9,  // starts with a byte that is not printable, matches no entry
    partial = 10,   // the beginning of an entry: more bytes are needed
    escEsc = 11,
    home = 12,
    end = 13,
    killToEnd = 14,
    killLine = 15,
    toggleMask = 16,
    yank = 17,
    help = 18,
    complete = 19,
    clearScreen = 20,
    searchBack = 21,
    searchForward = 22,
    wordLeft = 23,
    wordRight = 24,
    deleteWordLeft = 25,
    deleteWordRight = 26,
    redraw = 27,
    endOfInput = 28,
    quote = 29,
    openBrace = 30,
    closeBrace = 31,
  };

  struct keyseq {
    const char* bytes;  // NUL-terminated
    token tok;
  };

  // The key table, in the order it is searched.
  static const keyseq keyseqs[];
  static const int nkeyseqs;

  static const char* const newLine_;
  static const char* const beginningOfLine_;
  static const char* const cursorLeft_;
  static const char* const cursorUp_;
  static const char* const bell_;
  static const char* const clrScreen_;

  // The screen width in columns, one for the whole load module.
  static unsigned int nColumns;

  // Classifies the bytes typed so far: the token of the first entry that
  // they begin with or that begins with them (partial), else unmatched when
  // the first byte is not printable and printable when it is.
  static token match(const std::string& keys);

  // One entry's test: true with *result the entry's token (all its bytes
  // typed) or partial (keys ends inside it); false when a byte differs.
  static bool matchOne(const keyseq& seq, const std::string& keys, token& result);
};

}  // namespace cairn
