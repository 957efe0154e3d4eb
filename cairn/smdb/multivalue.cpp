// The web pages' multi-value controls of list fields.

#include <numeric>
#include <sstream>

#include "cairn/util/token.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/mltext.h"

namespace cairn {

namespace {

const std::string kMulti = "_multi_";

// The frame every multi-value control is laid out in.
void openTable(std::ostream& os) { os << "<TABLE border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n"; }
void closeTable(std::ostream& os) { os << "</TABLE>\n"; }
void closeCellAndRow(std::ostream& os) { os << "</TD>\n</TR>\n"; }

}  // namespace

void HtmlForm::multiSelectString2Vector(const std::string& text, strings& out) { tokenize(text, out, LIST_SEPARATOR); }

std::string HtmlForm::multiSelectVector2String(const strings& v) {
  std::string joined;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) joined += LIST_SEPARATOR;
    joined += v[i];
  }
  return joined;
}

void HtmlForm::makeMultiSelectedMap(const strings& v, std::map<std::string, int>& set) {
  for (const std::string& s : v) set[s] = 1;
}

void HtmlForm::makeMultiSelectInListVectors(const strings& choices, const strings& selected, strings& inList,
                                            strings& notInList) {
  for (const std::string& s : selected) (findInVector(choices, s.c_str()) >= 0 ? inList : notInList).push_back(s);
}

void HtmlForm::MakeMultiSelect(std::ostringstream& os, const char* name, const strings& choices, const strings& helps,
                               const strings& values, const strings& selected, const char* style) {
  strings inList, notInList;
  makeMultiSelectInListVectors(choices, selected, inList, notInList);
  if (!notInList.empty()) {
    MakeMultiSelectExtended(os, name, choices, helps, values, inList, notInList, 0, style);
    return;
  }
  std::map<std::string, int> set;
  makeMultiSelectedMap(inList, set);
  MakeMultiSelect(os, name, choices, helps, values, set, style);
}

void HtmlForm::MakeMultiSelect(std::ostringstream& os, const char* name, const strings& choices, const strings& helps,
                               const strings& values, const std::map<std::string, int>& selectedSet,
                               const char* style) {
  const std::string multiName = kMulti + (name ? name : "");
  AddInputHidden(os, name, "", style);
  openTable(os);
  if (choices.size() > 4) {
    os << "<TR><TD>";
    OpenSelect(os, name, 4, DEFAULT, style, DEFAULT, true);
    for (size_t i = 0; i < choices.size(); ++i) {
      OpenOption(os, DEFAULT, at(values, i), selectedSet.count(choices[i]) != 0, style);
      AddOption(os, choices[i].c_str());
      CloseOption(os);
    }
    CloseSelect(os);
    closeCellAndRow(os);
  } else {
    for (size_t i = 0; i < choices.size(); ++i) {
      const char* choice = choices[i].c_str();
      os << "<TR><TD nowrap>";
      HtmlFormat::OpenDiv(os, DEFAULT, at(helps, i));
      AddInputCheckBox(os, multiName.c_str(), choice, choice, selectedSet.count(choices[i]) != 0, false, style, DEFAULT,
                       DEFAULT, DEFAULT, DEFAULT, DEFAULT);
      os << "</DIV>\n";
      closeCellAndRow(os);
    }
  }
  closeTable(os);
}

void HtmlForm::MakeMultiSelectExtended(std::ostringstream& os, const char* name, const strings& choices,
                                       const strings& helps, const strings& values, const strings& inList,
                                       const strings& notInList, int width, const char* style) {
  std::map<std::string, int> set;
  makeMultiSelectedMap(inList, set);
  MakeMultiSelect(os, name, choices, helps, values, set, style);

  const std::string multiName = kMulti + (name ? name : "");
  const std::string others = multiSelectVector2String(notInList);
  openTable(os);
  os << "<TR><TD align=\"" << HTML_ALIGN_CENTER << "\">-and-";
  closeCellAndRow(os);
  os << "<TR><TD>";
  AddInputText(os, multiName.c_str(), orDefault(others), width, 0, style, DEFAULT);
  closeCellAndRow(os);
  closeTable(os);
}

void HtmlForm::MakeMultiSelectOrdered(std::ostringstream& os, const char* name, const strings& choices,
                                      const strings& helps, const strings&, const strings& selected, int width,
                                      const char* style) {
  const size_t total = std::accumulate(choices.begin(), choices.end(), size_t(0),
                                       [](size_t n, const std::string& c) { return n + c.size(); });
  const bool shortChoices = total < 2 * size_t(width);
  const std::string current = multiSelectVector2String(selected);

  openTable(os);
  os << "<TR><TD>Enter ordered list values (semi-colon separated):<BR>";
  if (shortChoices) {
    const std::string size = sizeText(total < size_t(width) ? width : 2 * width);
    AddInput(os, "text", name, orDefault(current), orDefault(size), DEFAULT, false, false, style);
  } else {
    MLText::AddInputTextArea(os, name, current.c_str(), "5", "35", style, DEFAULT);
  }
  closeCellAndRow(os);

  os << (shortChoices ? "<TR><TD>" : "<TR><TD style=\"width:30em\">") << "Available choices:<BR>";
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i) os << LIST_SEPARATOR;
    HtmlFormat::OpenLink(os, DEFAULT, at(helps, i), DEFAULT, DEFAULT, DEFAULT);
    htmlEscape(os, choices[i]);
    os << "</A>";
  }
  closeCellAndRow(os);
  closeTable(os);
}

}  // namespace cairn
