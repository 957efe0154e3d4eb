// Multi-line texts in web pages: text areas and the measures that size them.
#pragma once

#include <iosfwd>
#include <string>

namespace cairn {

class MLText {
 public:
  // The text without its leading and trailing line feeds, then without its
  // leading and trailing carriage returns: "\r\nx" keeps its line feed
  // ("\nx"). "" for null.
  static std::string Trim(const char* text);
  // Whether the trimmed text holds a line feed or a carriage return; false
  // for null.
  static bool containsCRLF(const char* text);
  // The text shown as fixed-pitch lines: each line of the trimmed, escaped
  // text in a block "<DIV>", "<FONT color>" when given, "<CODE>", its
  // blanks as HTML_NBSP, "</CODE>", "</FONT>", "</DIV>" and a line feed.
  // Carriage returns stay as they are. "" for null.
  static std::string EncodeHTML(const char* text, const char* color);
  // The number of lines of the trimmed text (a line feed and a carriage
  // return each end one, so the pair leaves an empty line between) and the
  // length of its longest line; 1 and 1 for null.
  static void CalcRowsCols(const char* text, int& rows, int& cols);

  // A text area of `rows` and `cols` (each left out when 0) holding the
  // trimmed, escaped text; read-only on the data cells' background when
  // asked. It has no name: it shows a text, never submits one.
  static void TextArea(std::ostringstream& os, const char* text, int rows, int cols, bool readOnly);
  // A text area sized to the text: as many rows as it has lines when
  // `fitRows` and they are fewer than `maxRows`, else `maxRows`; its
  // longest line + 1 columns when `fitCols` and that line is shorter than
  // `maxCols`, else `maxCols` + 1.
  static void TextAreaAutoHelper(std::ostringstream& os, const char* text, bool fitRows, int maxRows, bool fitCols,
                                 int maxCols, bool readOnly);
  // A form's text area: "<TEXTAREA" with name, id, rows and cols when
  // given, the style rule of the form helpers, ">", the trimmed value
  // escaped, "</TEXTAREA>" and a line feed.
  static void AddInputTextArea(std::ostringstream& os, const char* name, const char* value, const char* rows,
                               const char* cols, const char* style, const char* id);

 private:
  static void writeTextArea(std::ostream& os, const char* name, const char* id, const char* rows, const char* cols,
                            bool readOnly, const char* style, const char* text);
};

// `s` without its leading (LTrim) or trailing (RTrim) run of `c`.
std::string LTrim(std::string s, char c);
std::string RTrim(std::string s, char c);

}  // namespace cairn
