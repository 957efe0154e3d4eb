// The web pages' form helpers: single controls and drop-downs.

#include "cairn/smdb/htmlform.h"

#include <cstring>
#include <random>
#include <sstream>
#include <strings.h>

#include "cairn/util/token.h"
#include "cairn/smdb/page_writer.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

namespace {

// ` name="javascript:HANDLER;"`, when a handler is given.
void writeHandler(PageWriter& out, std::string_view name, const char* handler) {
  if (!handler) return;
  out << ' ' << name << "=\"javascript:";
  out.escaped(handler) << ";\"";
}

void writeStyleAttributes(PageWriter& out, const char* style) {
  if (!style) return;
  if (std::strstr(style, STYLE_DISABLED)) out << " disabled";
  if (std::strcmp(style, STYLE_DISABLED) != 0) out.attribute("style", style);
}

// A password input shows at most the mask of a read-only form.
bool isMask(const char* value) { return value[std::strspn(value, "*")] == '\0'; }

}  // namespace

void HtmlForm::writeAttribute(std::ostream& os, const char* name, const char* text) {
  if (text) PageWriter(os).attribute(name, text);
}

void HtmlForm::writeStyle(std::ostream& os, const char* style) {
  PageWriter out(os);
  writeStyleAttributes(out, style);
}

std::string HtmlForm::newElementId(const char* prefix) {
  static std::minstd_rand generator(std::random_device{}());
  return prefix + std::to_string(generator());
}

void HtmlFormat::OpenDiv(std::ostringstream& os, const char* align, const char* title) {
  PageWriter out(os);
  out << "<DIV";
  out.attribute("align", align).attribute("title", title) << ">\n";
}

void HtmlFormat::OpenLink(std::ostringstream& os, const char* href, const char* title, const char* onClick,
                          const char* target, const char* name) {
  PageWriter out(os);
  out << "<A";
  out.attribute("href", href).attribute("title", title);
  writeHandler(out, "onClick", onClick);
  out.attribute("target", target).attribute("name", name).attribute("id", name) << '>';
}

std::ostringstream& HtmlFormat::AddImage(std::ostringstream& os, const char* src, const char* border, const char* alt,
                                         const char* id, const char* onClick, const char* onMouseover,
                                         const char* onMouseout) {
  PageWriter out(os);
  out << "<IMG";
  out.attribute("src", src)
      .attribute("border", border)
      .attribute("alt", alt)
      .attribute("title", alt)
      .attribute("id", id);
  writeHandler(out, "onClick", onClick);
  writeHandler(out, "onMouseover", onMouseover);
  writeHandler(out, "onMouseout", onMouseout);
  out << '>';
  return os;
}

void HtmlForm::AddInput(std::ostringstream& os, const char* type, const char* name, const char* value, const char* size,
                        const char* maxlength, bool checked, bool readonly, const char* style, const char* tooltip,
                        const char* id, const char* onClick, const char* onMouseover, const char* onMouseout,
                        const char* onChange, const char* extra1, const char* extra2) {
  PageWriter out(os);
  out << "<INPUT";
  out.attribute("type", type).attribute("name", name);
  if (value) {
    if (type && std::strcmp(type, "image") == 0)
      out.attribute("src", value);
    else if (!(type && strcasecmp(type, "password") == 0) || isMask(value))
      out.attribute("value", value);
  }
  if (size && std::strcmp(size, "0") != 0) out.attribute("size", size);
  if (maxlength && std::strcmp(maxlength, "0") != 0) out.attribute("maxlength", maxlength);
  if (checked) out << " checked";
  if (readonly) out << " readonly";
  writeStyleAttributes(out, style);
  out.attribute("alt", tooltip).attribute("title", tooltip).attribute("id", id);
  writeHandler(out, "onClick", onClick);
  writeHandler(out, "onMouseover", onMouseover);
  writeHandler(out, "onMouseout", onMouseout);
  writeHandler(out, "onChange", onChange);
  for (const char* extra : {extra1, extra2})
    if (extra) out << ' ' << extra;
  out << '>';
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
  PageWriter out(os);
  AddInputHidden(out, name, value);
}

void HtmlForm::AddInputHidden(PageWriter& out, const char* name, const char* value) {
  out << "<INPUT type=\"hidden\"";
  out.attribute("name", name).attribute("value", value) << '>';
}

void HtmlForm::AddInputHidden(PageWriter& out, const char* name, unsigned value) {
  out << "<INPUT type=\"hidden\"";
  out.attribute("name", name) << " value=\"" << value << "\">";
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
