// The row layout of a show format: the bytes that say how one table row
// prints, and the show format that carries them.
//
// A layout is a sequence of lines, each a NUL-terminated byte string; an
// empty line (a second NUL) ends it. A line's first byte may say what kind
// of line it is (repeated, conditional, change); any other first byte is
// text. Inside a line a field directive is four bytes: `directive`, the
// field index (keys first, then values), the column width and the flags;
// every other byte is literal text (a directive's bytes may be 0, so a
// line is not a C string).
//
// The schema generator (tools/schemagen/row_layout.py), the table formatter
// (table_formatter.h) and the metadata builder all read or write these
// bytes, so the format binds: the layouts of test/layouts.golden are read
// and written by the C++ and the Python side alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cairn {

// A show format of a table, as generated: format 0 is the default, the
// others are chosen by their keyword.
struct amicmd_format_properties {
  const char* keyword;    // null for format 0
  const char* header;     // printed before the first row; lines end "\n\r"
  const char* layout;     // the row layout
  const char* separator;  // printed between rows
  const char* trailer;    // printed after the rows
};

namespace row_layout {

// The first byte of a line that is not plain text.
constexpr char repeated = 0x02;     // printed again while a pass finds text
constexpr char conditional = 0x03;  // "N/A" fields left out; dropped when empty
constexpr char change = 0x04;       // unchanged fields left out; dropped when empty
// The first of a field directive's four bytes.
constexpr char directive = 0x01;

// The flags byte of a directive; neither justification: centred.
enum field_flags : uint8_t { left = 1, right = 2, wrap = 4 };

// One column (or list entry) of a generated layout.
struct column {
  uint8_t field;  // index into the row's fields
  uint8_t width;
  std::string title;
};

// The flags of every directive that the generators write.
constexpr uint8_t generated_flags = left | wrap;

// A column layout ("across"): one line of the directives separated by
// single blanks, then a repeated line of the same directives.
std::string across(const std::vector<column>& columns);
// Its header text: the titles, each padded to its width, then a line of
// dashes of the widths; columns separated by one blank, lines ending "\n\r".
std::string across_header(const std::vector<column>& columns);
// A list layout ("down"): per field a line of its title, blanks up to two
// beyond the longest title, and the directive, then a repeated line of as
// many blanks and the same directive.
std::string down(const std::vector<column>& columns);

// Where the line at `p` ends: at its NUL, or at `end` (null: none) when
// the line runs into it. A directive is passed over whole, since its bytes may be 0.
const char* line_end(const char* p, const char* end);
// The bytes of a generated layout, up to and with its closing empty line.
std::string_view bytes(const char* layout);

}  // namespace row_layout
}  // namespace cairn
