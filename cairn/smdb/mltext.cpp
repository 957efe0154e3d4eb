// Multi-line texts in web pages.

#include "cairn/smdb/mltext.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string_view>
#include <vector>

#include "cairn/smdb/htmlform.h"
#include "cairn/util/token.h"

namespace cairn {

namespace {

constexpr const char* kLineBreaks = "\r\n";

// Trim's text as a view of the given one: every cell of a page asks
// whether its value has more than one line, four copies a cell otherwise.
std::string_view trimmed(std::string_view text) {
  for (const char c : {'\n', '\r'}) {
    const size_t first = text.find_first_not_of(c);
    if (first == std::string_view::npos) return {};
    text = text.substr(first, text.find_last_not_of(c) - first + 1);
  }
  return text;
}

}  // namespace

std::string LTrim(std::string s, char c) { return s.erase(0, std::min(s.find_first_not_of(c), s.size())); }

std::string RTrim(std::string s, char c) {
  const auto last = s.find_last_not_of(c);
  return s.erase(last == std::string::npos ? 0 : last + 1);
}

std::string MLText::Trim(const char* text) {
  if (!text) return {};
  return std::string(trimmed(text));
}

std::string MLText::EncodeHTML(const char* text, const char* color) {
  if (!text) return {};
  std::ostringstream open;
  HtmlFormat::OpenDiv(open, DEFAULT, DEFAULT);
  if (color) {
    open << "<FONT";
    HtmlForm::writeAttribute(open, "color", color);
    open << '>';
  }
  open << "<CODE>";
  const std::string prefix = open.str();
  const std::string suffix = std::string("</CODE>") + (color ? "</FONT>" : "") + "</DIV>\n";
  std::string body = searchReplace(htmlEscape(Trim(text)), ' ', HTML_NBSP);
  body = searchReplace(body, '\n', (suffix + prefix).c_str());
  return prefix + body + suffix;
}

// Every text cell of a page asks, and most texts hold no line break at
// all: one scan of the whole text tells so before any trimming.
bool MLText::containsCRLF(const char* text) {
  if (!text || !std::strpbrk(text, kLineBreaks)) return false;
  return trimmed(text).find_first_of(kLineBreaks) != std::string_view::npos;
}

void MLText::CalcRowsCols(const char* text, int& rows, int& cols) {
  rows = 1;
  cols = 1;
  if (!text) return;
  // Every line feed and every carriage return ends a line of its own: the
  // pair ends two, with an empty line between.
  std::vector<std::string> lines;
  tokenizeAllDelims(Trim(text), lines, kLineBreaks);
  rows = int(lines.size());
  cols = 0;
  for (const std::string& line : lines) cols = std::max(cols, int(line.size()));
}

void MLText::writeTextArea(std::ostream& os, const char* name, const char* id, const char* rows, const char* cols,
                           bool readOnly, const char* style, const char* text) {
  os << "<TEXTAREA";
  HtmlForm::writeAttribute(os, "name", name);
  HtmlForm::writeAttribute(os, "id", id);
  HtmlForm::writeAttribute(os, "rows", rows);
  HtmlForm::writeAttribute(os, "cols", cols);
  if (readOnly) os << " readonly";
  HtmlForm::writeStyle(os, style);
  os << '>';
  if (text) htmlEscape(os, trimmed(text));
  os << "</TEXTAREA>\n";
}

void MLText::TextArea(std::ostringstream& os, const char* text, int rows, int cols, bool readOnly) {
  os << "<TEXTAREA";
  if (rows != 0) os << " rows=\"" << rows << '"';
  if (cols != 0) os << " cols=\"" << cols << '"';
  if (readOnly) os << " style=\"background-color:" << COLOR_TABLE_DATA_BG << "\" readonly";
  os << '>';
  if (text) htmlEscape(os, trimmed(text));
  os << "</TEXTAREA>\n";
}

void MLText::TextAreaAutoHelper(std::ostringstream& os, const char* text, bool fitRows, int maxRows, bool fitCols,
                                int maxCols, bool readOnly) {
  int lines, longest;
  CalcRowsCols(text, lines, longest);
  const int rows = fitRows && lines < maxRows ? lines : maxRows;
  const int cols = fitCols && longest < maxCols ? longest + 1 : maxCols + 1;
  TextArea(os, text, rows, cols, readOnly);
}

void MLText::AddInputTextArea(std::ostringstream& os, const char* name, const char* value, const char* rows,
                              const char* cols, const char* style, const char* id) {
  writeTextArea(os, name, id, rows, cols, false, style, value);
}

}  // namespace cairn
