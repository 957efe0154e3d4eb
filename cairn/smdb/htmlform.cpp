// The web pages' form helpers: single controls and drop-downs.

#include "cairn/smdb/htmlform.h"

#include <array>
#include <cstring>
#include <random>
#include <sstream>
#include <strings.h>

#include "cairn/util/token.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

// The entity of each octet that needs one, null for the others: looked up
// for every octet of every text a page shows.
constexpr std::array<const char*, 256> kEntities = [] {
  std::array<const char*, 256> entities{};
  entities['&'] = "&amp;";
  entities['"'] = "&quot;";
  entities['>'] = "&gt;";
  entities['<'] = "&lt;";
  return entities;
}();

const char* entityOf(char c) { return kEntities[static_cast<unsigned char>(c)]; }

// Straight into the stream's buffer: a page is written in thousands of
// small pieces, and each insertion through the stream builds its sentry
// and asks for padding. The pages' string streams do not fail. A short
// piece (an attribute's name, its quotes) goes octet by octet, inline,
// where the buffer's block write is a call that loops.
void put(std::ostream& os, std::string_view text) {
  constexpr size_t kShortPiece = 16;
  std::streambuf& out = *os.rdbuf();
  if (text.size() > kShortPiece) {
    out.sputn(text.data(), std::streamsize(text.size()));
    return;
  }
  for (const char c : text) out.sputc(c);
}

void put(std::ostream& os, char c) { os.rdbuf()->sputc(c); }

}  // namespace

// Writes the runs between special characters whole.
void htmlEscape(std::ostream& os, std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = entityOf(text[i]);
    if (!entity) continue;
    put(os, text.substr(start, i - start));
    put(os, entity);
    start = i + 1;
  }
  put(os, text.substr(start));
}

std::string htmlEscape(std::string_view text) {
  // Into the text itself: a stream per call costs more than the escaping.
  std::string escaped;
  escaped.reserve(text.size());
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = entityOf(text[i]);
    if (!entity) continue;
    escaped.append(text.data() + start, i - start).append(entity);
    start = i + 1;
  }
  return escaped.append(text.data() + start, text.size() - start);
}

namespace {

// ` name="javascript:HANDLER;"`, when a handler is given.
void writeHandler(std::ostream& os, const char* name, const char* handler) {
  if (!handler) return;
  put(os, ' ');
  put(os, name);
  put(os, "=\"javascript:");
  htmlEscape(os, handler);
  put(os, ";\"");
}

// A password input shows at most the mask of a read-only form.
bool isMask(const char* value) { return value[std::strspn(value, "*")] == '\0'; }

}  // namespace

void HtmlForm::writeAttribute(std::ostream& os, const char* name, const char* text) {
  if (!text) return;
  put(os, ' ');
  put(os, name);
  put(os, "=\"");
  htmlEscape(os, text);
  put(os, '"');
}

void HtmlForm::writeStyle(std::ostream& os, const char* style) {
  if (!style) return;
  if (std::strstr(style, STYLE_DISABLED)) put(os, " disabled");
  if (std::strcmp(style, STYLE_DISABLED) != 0) writeAttribute(os, "style", style);
}

std::string HtmlForm::newElementId(const char* prefix) {
  static std::minstd_rand generator(std::random_device{}());
  return prefix + std::to_string(generator());
}

void HtmlFormat::OpenDiv(std::ostringstream& os, const char* align, const char* title) {
  put(os, "<DIV");
  HtmlForm::writeAttribute(os, "align", align);
  HtmlForm::writeAttribute(os, "title", title);
  put(os, ">\n");
}

void HtmlFormat::OpenLink(std::ostringstream& os, const char* href, const char* title, const char* onClick,
                          const char* target, const char* name) {
  os << "<A";
  HtmlForm::writeAttribute(os, "href", href);
  HtmlForm::writeAttribute(os, "title", title);
  writeHandler(os, "onClick", onClick);
  HtmlForm::writeAttribute(os, "target", target);
  HtmlForm::writeAttribute(os, "name", name);
  HtmlForm::writeAttribute(os, "id", name);
  os << '>';
}

std::ostringstream& HtmlFormat::AddImage(std::ostringstream& os, const char* src, const char* border, const char* alt,
                                         const char* id, const char* onClick, const char* onMouseover,
                                         const char* onMouseout) {
  put(os, "<IMG");
  HtmlForm::writeAttribute(os, "src", src);
  HtmlForm::writeAttribute(os, "border", border);
  HtmlForm::writeAttribute(os, "alt", alt);
  HtmlForm::writeAttribute(os, "title", alt);
  HtmlForm::writeAttribute(os, "id", id);
  writeHandler(os, "onClick", onClick);
  writeHandler(os, "onMouseover", onMouseover);
  writeHandler(os, "onMouseout", onMouseout);
  put(os, '>');
  return os;
}

void HtmlForm::AddInput(std::ostringstream& os, const char* type, const char* name, const char* value, const char* size,
                        const char* maxlength, bool checked, bool readonly, const char* style, const char* tooltip,
                        const char* id, const char* onClick, const char* onMouseover, const char* onMouseout,
                        const char* onChange, const char* extra1, const char* extra2) {
  put(os, "<INPUT");
  writeAttribute(os, "type", type);
  writeAttribute(os, "name", name);
  if (value) {
    if (type && std::strcmp(type, "image") == 0)
      writeAttribute(os, "src", value);
    else if (!(type && strcasecmp(type, "password") == 0) || isMask(value))
      writeAttribute(os, "value", value);
  }
  if (size && std::strcmp(size, "0") != 0) writeAttribute(os, "size", size);
  if (maxlength && std::strcmp(maxlength, "0") != 0) writeAttribute(os, "maxlength", maxlength);
  if (checked) put(os, " checked");
  if (readonly) put(os, " readonly");
  writeStyle(os, style);
  writeAttribute(os, "alt", tooltip);
  writeAttribute(os, "title", tooltip);
  writeAttribute(os, "id", id);
  writeHandler(os, "onClick", onClick);
  writeHandler(os, "onMouseover", onMouseover);
  writeHandler(os, "onMouseout", onMouseout);
  writeHandler(os, "onChange", onChange);
  for (const char* extra : {extra1, extra2}) {
    if (!extra) continue;
    put(os, ' ');
    put(os, extra);
  }
  put(os, '>');
}

void HtmlForm::AddInputText(std::ostringstream& os, const char* name, const char* value, int size, int maxlength,
                            const char* style, const char* id) {
  const std::string sizeAttr = sizeText(size), maxAttr = sizeText(maxlength);
  AddInput(os, "text", name, value, orDefault(sizeAttr), orDefault(maxAttr), false, false, style, DEFAULT, id);
}

// The forms carry their state in hundreds of hidden inputs: the input's
// fixed text is written whole, where AddInput writes the same through its
// attributes' writers.
void HtmlForm::AddInputHidden(std::ostringstream& os, const char* name, const char* value, const char* style) {
  if (style && std::strcmp(style, STYLE_DISABLED) == 0) return;
  put(os, "<INPUT type=\"hidden\"");
  writeAttribute(os, "name", name);
  writeAttribute(os, "value", value);
  put(os, '>');
}

void HtmlForm::AddInputCheckBox(std::ostringstream& os, const char* name, const char* value, const char* label,
                                bool checked, bool readonly, const char* style, const char* tooltip, const char* id,
                                const char* onClick, const char* onChange, const char* extra) {
  if (!label) {
    AddInput(os, "checkbox", name, value, DEFAULT, DEFAULT, checked, readonly, style, tooltip, DEFAULT, onClick,
             DEFAULT, DEFAULT, onChange, extra);
    return;
  }
  const std::string elementId = id ? std::string(id).substr(0, 14) : newElementId("i");
  os << "<LABEL for=\"";
  htmlEscape(os, elementId);
  os << "\">\n";
  HtmlFormat::OpenDiv(os, DEFAULT, DEFAULT);
  AddInput(os, "checkbox", name, value, DEFAULT, DEFAULT, checked, readonly, style, tooltip, elementId.c_str(), onClick,
           DEFAULT, DEFAULT, onChange, extra);
  os << HTML_NBSP;
  htmlEscape(os, label);
  os << "</DIV>\n</LABEL>\n";
}

void HtmlForm::OpenSelect(std::ostringstream& os, const char* name, const char* size, const char* onChange,
                          const char* style, const char* id, bool multiple) {
  os << "<SELECT";
  if (multiple && name)
    writeAttribute(os, "name", ("_multi_" + std::string(name)).c_str());
  else
    writeAttribute(os, "name", name);
  writeAttribute(os, "id", id);
  if (multiple) os << " multiple";
  writeAttribute(os, "size", size);
  writeAttribute(os, "onChange", onChange);
  writeAttribute(os, "onKeyup", onChange);
  writeStyle(os, style);
  os << '>';
}

void HtmlForm::OpenSelect(std::ostringstream& os, const char* name, int size, const char* onChange, const char* style,
                          const char* id, bool multiple) {
  OpenSelect(os, name, std::to_string(size).c_str(), onChange, style, id, multiple);
}

void HtmlForm::CloseSelect(std::ostringstream& os) { os << "</SELECT>\n"; }

void HtmlForm::OpenOption(std::ostringstream& os, const char* label, const char* value, bool selected,
                          const char* style) {
  os << "<OPTION";
  if (selected) os << " selected";
  writeAttribute(os, "label", label);
  writeAttribute(os, "value", value);
  writeStyle(os, style);
  os << '>';
}

void HtmlForm::AddOption(std::ostringstream& os, const char* text) {
  if (!text || !*text)
    os << HTML_NBSP;
  else
    htmlEscape(os, text);
}

void HtmlForm::CloseOption(std::ostringstream& os) { os << "</OPTION>\n"; }

int HtmlForm::findInVector(const strings& v, const char* text) {
  if (!text) return -1;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == text) return int(i);
  return -1;
}

void HtmlForm::MakeDropDown(std::ostringstream& os, const char* name, const strings& labels, const strings&,
                            const strings& values, int selected, const char* style, const char* onChange) {
  OpenSelect(os, name, DEFAULT, onChange, style, DEFAULT, false);
  for (size_t i = 0; i < labels.size(); ++i) {
    OpenOption(os, DEFAULT, at(values, i), int(i) == selected, style);
    AddOption(os, labels[i].c_str());
    CloseOption(os);
  }
  CloseSelect(os);
}

void HtmlForm::MakeExtendedDropDown(std::ostringstream& os, const char* name, strings& labels, strings& helps,
                                    strings& values, const char* otherLabel, bool valueIsChoice, int width,
                                    const char* currentValue, const char* style) {
  const std::string other = otherLabel ? otherLabel : "";
  labels.insert(labels.begin(), other);
  helps.insert(helps.begin(), "other " + other);
  values.insert(values.begin(), "");

  const std::string boxId = newElementId("i");
  const std::string onChange = "eeChanged(this,'" + boxId + "');";
  MakeDropDown(os, name, labels, helps, values, findInVector(labels, currentValue), style, onChange.c_str());

  std::string boxStyle = style ? style : "";
  std::string value = currentValue ? currentValue : "";
  if (valueIsChoice) {
    value.clear();
    if (!boxStyle.empty()) boxStyle += ';';
    boxStyle += "visibility:hidden";
  }
  const std::string size = sizeText(width);
  os << HTML_NBSP;
  AddInput(os, "text", name, orDefault(value), orDefault(size), DEFAULT, false, false, orDefault(boxStyle), DEFAULT,
           boxId.c_str());
}

void HtmlForm::MakeShowListbox(std::ostringstream& os, const strings& texts) {
  if (texts.empty()) return;
  os << "<SELECT size=\"4\" style=\"background-color:" << COLOR_TABLE_DATA_BG << "\">";
  for (const std::string& text : texts) {
    os << "<OPTION>";
    htmlEscape(os, text);
    os << "</OPTION>\n";
  }
  os << "</SELECT>\n";
}

void HtmlForm::MakeFieldDropDown(std::ostringstream& os, const smdb_table& table, unsigned fx, const char* name,
                                 strings& labels, strings& helps, strings& values, const std::string& current,
                                 const char* style) {
  const bool required = table.fieldIsRequired(fx);
  const bool emptyFirst = (name && std::strcmp(name, "lv") == 0) || (required && labels.size() > 1) ||
                          (!required && !table.getDefaults(fx));
  if (emptyFirst) {
    labels.insert(labels.begin(), "");
    helps.insert(helps.begin(), "");
    values.insert(values.begin(), "");
  }
  const int selected = findInVector(labels, orDefault(current));
  if (current.empty() || selected >= 0)
    MakeDropDown(os, name, labels, helps, values, selected, style, DEFAULT);
  else
    MakeExtendedDropDown(os, name, labels, helps, values, "<unknown>", false, 0, current.c_str(), style);
}

void HtmlForm::MakeNoChoices(std::ostringstream& os, const char* name) {
  AddInput(os, "hidden", name, "", DEFAULT, DEFAULT, false, false, DEFAULT);
  MakeDropDown(os, name, {"No choices"}, {"No choices to select from."}, {""}, -1, STYLE_DISABLED, DEFAULT);
}

}  // namespace cairn
