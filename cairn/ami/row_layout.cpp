// The generated row layouts and their header text.

#include "cairn/ami/row_layout.h"

#include <algorithm>
#include <cstddef>

namespace cairn::row_layout {

namespace {

void append_directive(std::string& out, const column& c) {
  out += directive;
  out += char(c.field);
  out += char(c.width);
  out += char(generated_flags);
}

// The directives of the columns separated by single blanks, as one line.
void append_column_line(std::string& out, const std::vector<column>& columns) {
  for (size_t n = 0; n < columns.size(); ++n) {
    if (n) out += ' ';
    append_directive(out, columns[n]);
  }
  out += '\0';
}

// One header line: each column's text padded to its width, one blank
// between columns, none after the last.
template <typename Text>
std::string header_line(const std::vector<column>& columns, Text text_of) {
  std::string line;
  for (const column& c : columns) {
    std::string text = text_of(c);
    line += text;
    line.append(c.width > text.size() ? c.width - text.size() + 1 : 1, ' ');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n\r";
}

}  // namespace

std::string across(const std::vector<column>& columns) {
  std::string out;
  append_column_line(out, columns);
  out += repeated;
  append_column_line(out, columns);
  return out + '\0';
}

std::string across_header(const std::vector<column>& columns) {
  return header_line(columns, [](const column& c) { return c.title; }) +
         header_line(columns, [](const column& c) { return std::string(c.width, '-'); });
}

std::string down(const std::vector<column>& columns) {
  size_t indent = 0;
  for (const column& c : columns) indent = std::max(indent, c.title.size());
  indent += 2;
  std::string out;
  for (const column& c : columns) {
    out += c.title;
    out.append(indent - c.title.size(), ' ');
    append_directive(out, c);
    out += '\0';
    out += repeated;
    out.append(indent, ' ');
    append_directive(out, c);
    out += '\0';
  }
  return out + '\0';
}

const char* line_end(const char* p, const char* end) {
  while ((!end || p < end) && *p) p += *p == directive ? (end ? std::min<std::ptrdiff_t>(4, end - p) : 4) : 1;
  return p;
}

std::string_view bytes(const char* layout) {
  const char* p = layout;
  while (*p) p = line_end(p, nullptr) + 1;
  return std::string_view(layout, p + 1 - layout);
}

}  // namespace cairn::row_layout
