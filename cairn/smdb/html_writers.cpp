// The pages' frame, tables and focus script.

#include <initializer_list>
#include <sstream>
#include <utility>

#include "cairn/smdb/htmlform.h"

namespace cairn {

namespace {

void attribute(std::ostream& os, const char* name, const char* text) { HtmlForm::writeAttribute(os, name, text); }

// Each (name, text) attribute whose text is given, in order.
void attributes(std::ostream& os, std::initializer_list<std::pair<const char*, const char*>> list) {
  for (const auto& [name, text] : list) attribute(os, name, text);
}

// The text as the body of a single-quoted script string.
std::string scriptString(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void HtmlFormat::OpenPage(std::ostringstream& os, const char* title, const char* headExtra, const char* onLoad,
                          const char* bgColor, bool withCommonScript, bool withDoctype) {
  if (withDoctype) os << "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">\n";
  os << "<HTML>\n<HEAD>\n";
  if (withCommonScript) os << AddScriptFile("/scripts/common.js", "text/javascript", "Javascript");
  if (headExtra) os << headExtra;
  if (title) {
    os << "<TITLE>";
    htmlEscape(os, title);
    os << "</TITLE>\n";
  }
  os << "</HEAD>\n<BODY";
  attributes(os, {{"bgcolor", bgColor}, {"onLoad", onLoad}});
  os << ">\n";
}

std::string HtmlFormat::OpenScript(const char* src, const char* type, const char* language) {
  std::ostringstream os;
  os << "<SCRIPT";
  attributes(os, {{"type", type}, {"language", language}, {"src", src}});
  os << '>';
  if (!src) os << '\n';
  return os.str();
}

std::string HtmlFormat::AddScriptFile(const char* src, const char* type, const char* language) {
  return OpenScript(src, type, language) + "</SCRIPT>\n";
}

void HtmlFormat::AddBreak(std::ostringstream& os, unsigned count) {
  for (unsigned i = 0; i < count; ++i) os << "<BR>";
}

void HtmlFormat::AddNBSP(std::ostringstream& os, unsigned count) {
  for (unsigned i = 0; i < count; ++i) os << HTML_NBSP;
}

void HtmlTable::OpenTableOuter(std::ostringstream& os, const char* heading) {
  OpenTable(os, "0", COLOR_TABLE_BORDER, DEFAULT, "1", "0", DEFAULT);
  OpenTableRow(os, DEFAULT, DEFAULT);
  OpenTableHeadingNoFont(os, DEFAULT, HTML_ALIGN_LEFT, DEFAULT, DEFAULT, DEFAULT, COLOR_TABLE_DESC_BG);
  if (heading) {
    os << "<FONT";
    attribute(os, "color", COLOR_TABLE_DESC_FG);
    os << '>';
    htmlEscape(os, heading);
    os << "</FONT>";
  }
  CloseTableHeadingNoFont(os);
  CloseTableRow(os);
  AddTableSeparator(os, DEFAULT);
}

void HtmlTable::OpenTable(std::ostringstream& os, const char* border, const char* bgColor, const char* borderColor,
                          const char* cellSpacing, const char* cellPadding, const char* width) {
  os << "<TABLE";
  attributes(os, {{"border", border},
                  {"bgcolor", bgColor},
                  {"bordercolor", borderColor},
                  {"cellspacing", cellSpacing},
                  {"cellpadding", cellPadding},
                  {"width", width}});
  os << ">\n";
}

void HtmlTable::CloseTable(std::ostringstream& os) { os << "</TABLE>\n"; }

void HtmlTable::OpenTableRow(std::ostringstream& os, const char* vAlign, const char* align) {
  os << "<TR";
  attributes(os, {{"valign", vAlign}, {"align", align}});
  os << '>';
}

void HtmlTable::CloseTableRow(std::ostringstream& os) { os << "</TR>\n"; }

void HtmlTable::OpenTableHeadingNoFont(std::ostringstream& os, const char* colSpan, const char* align,
                                       const char* width, const char* height, const char* title, const char* bgColor) {
  os << "<TH";
  attributes(os, {{"colspan", colSpan},
                  {"align", align},
                  {"width", width},
                  {"height", height},
                  {"title", title},
                  {"bgcolor", bgColor}});
  os << '>';
}

void HtmlTable::CloseTableHeadingNoFont(std::ostringstream& os) { os << "</TH>"; }

void HtmlTable::OpenTableData(std::ostringstream& os, const char* colSpan, const char* align, const char* width,
                              const char* height, const char* bgColor, bool noWrap, const char* rowSpan,
                              const char* style) {
  os << "<TD";
  attributes(os, {{"colspan", colSpan}, {"align", align}, {"width", width}, {"height", height}, {"bgcolor", bgColor}});
  if (noWrap) os << " nowrap";
  attributes(os, {{"rowspan", rowSpan}, {"style", style}});
  os << '>';
}

void HtmlTable::CloseTableData(std::ostringstream& os) { os << "</TD>\n"; }

void HtmlTable::AddTableSeparator(std::ostringstream& os, const char* colSpan) {
  OpenTableRow(os, DEFAULT, DEFAULT);
  os << "<TD";
  attributes(os, {{"colspan", colSpan}, {"height", "10"}, {"bgcolor", COLOR_TABLE_ACCENT}});
  os << '>';
  os << "</TD>\n";
  CloseTableRow(os);
}

bool FormFocus::setFocusFirst() {
  if (focusSet_) return false;
  focusSet_ = true;
  return true;
}

bool FormFocus::setFocus(const std::string& id) {
  if (id.empty() || !setFocusFirst()) return false;
  fieldId_ = id;
  return true;
}

bool FormFocus::setFocus(const std::string& id, int index) {
  if (valueIndex_ != -1 || !setFocus(id)) return false;
  valueIndex_ = index;
  return true;
}

std::string FormFocus::buildOnload() const {
  if (focusSet_ && !fieldId_.empty()) return valueIndex_ != -1 ? buildIdValue() : buildId();
  return buildFirst();
}

std::string FormFocus::buildFirst() { return "setFocusFirst();"; }

std::string FormFocus::buildId() const { return "setFocusId('" + htmlEscape(scriptString(fieldId_)) + "');"; }

std::string FormFocus::buildIdValue() const {
  return "setFocusIdValue('" + htmlEscape(scriptString(fieldId_)) + "','" + std::to_string(valueIndex_) + "');";
}

std::string FormFocus::fixOnloadPlaceholder(std::string page) const {
  const size_t at = page.find(FORM_FOCUS_PLACEHOLDER);
  if (at != std::string::npos) page.replace(at, std::char_traits<char>::length(FORM_FOCUS_PLACEHOLDER), buildOnload());
  return page;
}

}  // namespace cairn
