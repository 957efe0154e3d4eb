// The table output formatter and the layout reader.

#include "cairn/ami/table_formatter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

const std::string not_available = "N/A";

// Where a wrapping value longer than `width` is cut: after the last blank
// below the width that has more than blanks before it, else the last '/',
// else the last ':', else hard at the width; always after one character at
// least, so that every pass uses something up.
size_t cut_position(const std::string& v, unsigned width) {
  std::string_view head(v.data(), std::min<size_t>(width, v.size()));
  size_t blank = head.rfind(' ');
  if (blank != std::string_view::npos && head.find_first_not_of(' ') < blank) return blank;
  for (char c : {'/', ':'})
    if (size_t at = head.rfind(c); at != std::string_view::npos) return at;
  return std::max(width, 1u) - 1;
}

void pad(std::string& text, unsigned width, uint8_t flags) {
  if (text.size() >= width) return;
  size_t blanks = width - text.size();
  if (flags & row_layout::left)
    text.append(blanks, ' ');
  else if (flags & row_layout::right)
    text.insert(0, blanks, ' ');
  else
    text = std::string(blanks / 2, ' ') + text + std::string(blanks - blanks / 2, ' ');
}

}  // namespace

void stripLast(std::string& text) {
  size_t keep = text.find_last_not_of(" \n");
  text.resize(keep == std::string::npos ? 0 : keep + 1);
}

void replaceRet(std::string& text) { std::replace(text.begin(), text.end(), '\r', '\n'); }

// --- tableFormatter

const char* tableFormatter::displayRow(const smdb_iterator& it, const amicmd_format_properties& fmt) {
  return displayRow(it, row_layout::bytes(fmt.layout));
}

const char* tableFormatter::displayRow(const smdb_iterator& it, std::string_view layout) {
  takeRow(it);
  formatLines(layout, nullptr);
  return rowText.c_str();
}

void tableFormatter::displayGetCmd(const smdb_iterator& it, const amicmd_format_properties& fmt,
                                   std::vector<int>& fields) {
  takeRow(it);
  formatLines(row_layout::bytes(fmt.layout), &fields);
}

void tableFormatter::takeRow(const smdb_iterator& it) {
  fieldTexts.swap(previousTexts);
  const smdb_row& row = it.row();
  unsigned known = it.table().nFields() + it.table().nDeprecatedFields();
  for (unsigned fx = 0; fx < fieldTexts.size(); ++fx)
    fieldTexts[fx] = fx < known && row.haveField(fx) ? row.toString(fx) : not_available;
}

void tableFormatter::formatLines(std::string_view layout, std::vector<int>* fields) {
  rowText.clear();
  end_ = layout.data() + layout.size();
  const char* p = layout.data();
  while (p < end_ && *p) {
    char kind = *p;
    if (kind == row_layout::repeated) {
      // Each pass prints the next chunks of the line's wrapping fields; the
      // last pass, which found none, goes again. A pass that used nothing
      // up would repeat forever: it is the last one kept.
      size_t keep = rowText.size();
      const char* start = p + 1;
      for (bool more = true; more;) {
        p = start;
        usedUp_ = false;
        more = formatLine(p, fields, 0);
        if (more) keep = rowText.size();
        more = more && usedUp_;
      }
      rowText.resize(keep);
    } else if (kind == row_layout::conditional || kind == row_layout::change) {
      size_t keep = rowText.size();
      if (!formatLine(++p, fields, kind)) rowText.resize(keep);
    } else {
      formatLine(p, fields, 0);
    }
  }
}

bool tableFormatter::fmtline(const char*& p, char mode) {
  end_ = nullptr;
  return formatLine(p, nullptr, mode);
}

bool tableFormatter::fmtFieldNum(const char*& p, std::vector<int>& fields, char mode) {
  end_ = nullptr;
  return formatLine(p, &fields, mode);
}

bool tableFormatter::formatLine(const char*& p, std::vector<int>* fields, char mode) {
  const char* stop = row_layout::line_end(p, end_);
  std::string line;
  bool result = false;
  while (p < stop) {
    if (*p != row_layout::directive) {
      line += *p++;
      continue;
    }
    if (end_ && stop - p < 4) break;  // a directive cut by the layout's end
    unsigned f = uint8_t(p[1]);
    const std::string& now = f < fieldTexts.size() ? fieldTexts[f] : not_available;
    const std::string& before = f < previousTexts.size() ? previousTexts[f] : not_available;
    if ((mode == row_layout::conditional && now == not_available) || (mode == row_layout::change && now == before)) {
      if (f < fieldTexts.size()) fieldTexts[f].clear();
      p += 4;
      continue;
    }
    std::string text;
    ++p;
    if (getField(p, text)) {
      result = true;
      if (fields) fields->push_back(int(f));
    }
    line += text;
  }
  stripLast(line);
  replaceRet(line);
  rowText += line;
  rowText += "\r\n";
  p = !end_ || stop < end_ ? stop + 1 : stop;
  return result;
}

bool tableFormatter::getField(const char*& p, std::string& text) {
  unsigned f = uint8_t(p[0]);
  unsigned width = uint8_t(p[1]);
  uint8_t flags = uint8_t(p[2]);
  p += 3;
  bool result = getTextField(int(f), width, flags & row_layout::wrap, text);
  pad(text, width, flags);
  return result;
}

bool tableFormatter::getTextField(int field, unsigned width, bool wrap, std::string& text) {
  if (field < 0 || size_t(field) >= fieldTexts.size()) {
    // A directive beyond the row's fields (a layout from a metadata row):
    // shown as absent, with nothing left to wrap.
    text = not_available;
    return !wrap;
  }
  std::string& v = fieldTexts[size_t(field)];
  if (!wrap) {
    text = v;
  } else if (size_t lf = v.find('\n'); lf != std::string::npos && lf <= width) {
    text = v.substr(0, lf);
    v.erase(0, lf + 1);
    usedUp_ = true;
  } else if (v.size() > width) {
    size_t take = cut_position(v, width) + 1;
    text = v.substr(0, take);
    v.erase(0, take);
    usedUp_ = true;
  } else {
    usedUp_ = usedUp_ || !v.empty();
    text.swap(v);
    v.clear();
  }
  stripLast(text);
  return !v.empty() || !text.empty();
}

// --- fmt_reader

bool fmt_reader::ended(const char* p) const { return layoutEnd && p >= layoutEnd; }

const char* fmt_reader::startLine(const char* p) {
  while (*p == row_layout::repeated) {
    p = row_layout::line_end(p, layoutEnd) + 1;
    if (ended(p) || *p == '\0') return nullptr;
  }
  atLineStart_ = false;
  conditionalLine_ = *p == row_layout::conditional;
  return conditionalLine_ || *p == row_layout::change ? p + 1 : p;
}

const char* fmt_reader::findDirective(const char*& title) {
  const char* p = title = layoutPos;
  while (!ended(p)) {
    if (atLineStart_) {
      if (!(p = title = startLine(p))) return nullptr;
    } else if (*p == row_layout::directive) {
      return p;
    } else if (*p == '\0') {
      if (ended(p + 1) || p[1] == '\0') return nullptr;
      atLineStart_ = true;
      ++p;
    } else {
      ++p;
    }
  }
  return nullptr;
}

bool fmt_reader::next_field() {
  if (!layoutPos) return false;
  fieldWidth = fieldFlags = 0;
  lineFlags = 0;
  const char* title;
  const char* p = findDirective(title);
  if (!p) return false;
  if (layoutEnd && layoutEnd - p < 4) return false;
  if (conditionalLine_) lineFlags = 0x8000;
  fieldIndex = uint8_t(p[1]);
  fieldWidth = uint8_t(p[2]);
  fieldFlags = uint8_t(p[3]);
  layoutPos = p + 4;

  std::string_view text(title, size_t(p - title));
  size_t first = text.find_first_not_of(' ');
  text = first == std::string_view::npos ? std::string_view() : text.substr(first);
  text = text.substr(0, text.find_last_not_of(' ') + 1);
  if (!text.empty()) return setTitle(text.data(), text.size());
  if (headerText) {
    if (titleBuffer) titleBuffer[0] = '\0';
    setFieldHeader(headerText);
  } else {
    fieldTitle = nullptr;
  }
  return true;
}

void fmt_reader::setFieldHeader(const char* text) {
  fieldTitle = nullptr;
  if (!headerText) return;
  for (const char* line = text;;) {
    const char* lineEnd = std::strchr(line, '\r');
    if (!lineEnd) lineEnd = line + std::strlen(line);
    const char* s = line + std::min<std::ptrdiff_t>(headerColumn, lineEnd - line);
    while (*s == ' ') ++s;
    if (*s == '\0' || *s == '\n' || *s == '\r') break;
    const char* textEnd = lineEnd > s && lineEnd[-1] == '\n' ? lineEnd - 1 : lineEnd;
    size_t length = size_t(std::min<std::ptrdiff_t>(fieldWidth, textEnd - s));
    size_t kept = length;
    while (kept && s[kept - 1] == ' ') --kept;
    if (kept && !appendTitle(s, kept)) return;
    if (*lineEnd == '\0' || lineEnd[1] == '\0') {
      headerColumn += int(length) + 1;
      break;
    }
    line = lineEnd + 1;
  }
  if (titleBuffer && titleBuffer[0]) fieldTitle = titleBuffer;
}

bool fmt_reader::setTitle(const char* text, size_t length) {
  if (titleBuffer) titleBuffer[0] = '\0';
  if (!appendTitle(text, length)) return false;
  fieldTitle = titleBuffer;
  return true;
}

bool fmt_reader::appendTitle(const char* text, size_t length) {
  size_t held = titleBuffer ? std::strlen(titleBuffer) : 0;
  size_t joint = held ? 2 : 0;
  char* grown = static_cast<char*>(std::realloc(titleBuffer, held + joint + length + 1));
  if (!grown) return false;
  titleBuffer = grown;
  std::memcpy(titleBuffer + held, "\n\r", joint);
  std::memcpy(titleBuffer + held + joint, text, length);
  titleBuffer[held + joint + length] = '\0';
  return true;
}

}  // namespace cairn
