// The table output formatter: tableFormatter prints one table row through
// a row layout (row_layout.h), fmt_reader walks a layout field by field
// and recovers each field's title.
//
// A formatter serves one table for many rows: a change line compares each
// row with the row displayed before it. It belongs to the session or
// command that made it and has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cairn/ami/row_layout.h"

namespace cairn {

class smdb_iterator;

class tableFormatter {
 public:
  // For a table of `fields` fields (keys plus values).
  explicit tableFormatter(unsigned fields) : fieldTexts(fields), previousTexts(fields) {}

  // The iterator's current row through the format's layout; the text stays
  // valid until the next call.
  const char* displayRow(const smdb_iterator& it, const amicmd_format_properties& fmt);
  // The same into rowText, appending to `fields` the index of every field
  // that gave text, in output order (once per line of a wrapping field).
  void displayGetCmd(const smdb_iterator& it, const amicmd_format_properties& fmt, std::vector<int>& fields);
  // A layout of known length (from a metadata row): a layout without its
  // closing empty line ends there.
  const char* displayRow(const smdb_iterator& it, std::string_view layout);

  // One line in mode 0 (plain), 3 (conditional) or 4 (change); true when a
  // field of it gave text. p is left past the line's NUL.
  bool fmtline(const char*& p, char mode);
  bool fmtFieldNum(const char*& p, std::vector<int>& fields, char mode);
  // One directive, p at its field index byte and left past its flags.
  bool getField(const char*& p, std::string& text);
  // The next text of field f: the whole value, or with wrap its next chunk
  // of at most `width` characters. True while the field has text left.
  bool getTextField(int field, unsigned width, bool wrap, std::string& text);

  std::string rowText;
  std::vector<std::string> fieldTexts;
  std::vector<std::string> previousTexts;

 private:
  void takeRow(const smdb_iterator& it);
  void formatLines(std::string_view layout, std::vector<int>* fields);
  bool formatLine(const char*& p, std::vector<int>* fields, char mode);

  const char* end_ = nullptr;  // of the layout being formatted; null: up to its closing line
  bool usedUp_ = false;        // a wrapping field gave up text in this line
};

// Removes trailing blanks and line feeds.
void stripLast(std::string& text);
// Turns every carriage return into a line feed.
void replaceRet(std::string& text);

// Reads a layout field by field: set headerText, layoutPos (and layoutEnd
// for a layout of known length), then call next_field until it answers
// false; free titleBuffer afterwards.
struct fmt_reader {
  bool next_field();
  void setFieldHeader(const char* text);

  const char* headerText = nullptr;  // the show format's header, or null
  const char* layoutPos = nullptr;   // null: nothing to read
  char* titleBuffer = nullptr;       // malloc'd, grown with realloc
  uint8_t fieldIndex = 0;
  uint8_t fieldWidth = 0;
  uint8_t fieldFlags = 0;
  uint16_t lineFlags = 0;  // 0x8000: the field stands on a conditional line
  const char* fieldTitle = nullptr;
  int headerColumn = 0;
  const char* layoutEnd = nullptr;  // null: up to the closing empty line

 private:
  bool ended(const char* p) const;
  // At a line's start: the first byte of its text after its prefix, the
  // repeated lines passed over (they continue the line before); null at
  // the layout's end.
  const char* startLine(const char* p);
  // The next directive from layoutPos, `title` where the text before it
  // starts; null at the layout's end.
  const char* findDirective(const char*& title);
  bool setTitle(const char* text, size_t length);
  bool appendTitle(const char* text, size_t length);

  bool atLineStart_ = true;       // layoutPos stands at a line's first byte
  bool conditionalLine_ = false;  // the line being read is a conditional line
};

}  // namespace cairn
