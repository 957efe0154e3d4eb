// The web pages' form helpers: the page constants and colour roles, the
// page-layout writers of HtmlFormat and the form controls of HtmlForm.
//
// Every helper appends one piece of HTML to a string stream and keeps no
// state (but the generator of element ids). Optional texts are `const char*`
// that may be DEFAULT: an attribute whose text is DEFAULT is not written.
// Every text that reaches an attribute or the content of an element is
// escaped (htmlEscape), so an operator's text can neither end an attribute
// nor open an element, and reads back in the browser exactly as typed; only
// the `extra` arguments of AddInput, ready-made attribute text of the pages'
// own, are written as they stand.
//
// A style argument is DEFAULT, "DISABLED" or a CSS text. A style holding
// "DISABLED" anywhere disables the element (" disabled"); any style but
// exactly "DISABLED" is also written as the style attribute. A disabled
// form writes no hidden inputs (AddInputHidden), as a disabled control
// submits nothing.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cairn {

class PageWriter;
class smdb_table;

// --- Page constants
inline constexpr const char* DEFAULT = nullptr;  // the attribute is not given
inline constexpr const char* STYLE_DISABLED = "DISABLED";
inline constexpr const char* STYLE_DATA_ERROR = "color: red;";
inline constexpr const char* HTML_TQ_TBV = "tqTBV";
inline constexpr const char* HTML_TQ_YES = "yes";
inline constexpr const char* HTML_TQ_NO = "no";
inline constexpr const char* HTML_NBSP = "&nbsp;";
inline constexpr const char* HTML_ALIGN_LEFT = "left";
inline constexpr const char* HTML_ALIGN_RIGHT = "right";
inline constexpr const char* HTML_ALIGN_CENTER = "center";
inline constexpr const char* HTML_ALIGN_TOP = "top";
inline constexpr const char* HTML_FORM_GET = "GET";
inline constexpr const char* HTML_FORM_POST = "POST";
inline constexpr const char* HTML_WINDOW_NEW = "_blank";  // a link's target: a new window
inline constexpr const char* HTML_WINDOW_TOP = "_top";
inline constexpr const char* HTML_FRAME_MAIN = "f_main";  // the main frame of the front end
inline constexpr const char* ROW_NOT_FOUND = "Row not found";
inline constexpr const char* LIST_SEPARATOR = "; ";
inline constexpr const char* ONCLICK_VALIDATE_CHECKBOXES = "return validateCheckboxes()";

// --- Images: DIR_IMG_PATH + name + the suffix the page chooses
inline const std::string DIR_IMG_PATH = "/images/";
inline const std::string IMG_NEW = "add", IMG_COPY = "copy", IMG_MODIFY = "modify", IMG_DELETE = "delete",
                         IMG_FILTER = "filter", IMG_REFRESH = "refresh", IMG_XML = "xml", IMG_GRAPH = "graph",
                         IMG_MONITOR = "monitor", IMG_CLEAR = "clear", IMG_HELP = "help", IMG_NEXT = "next",
                         IMG_PREVIOUS = "previous";

// --- The palette
inline constexpr const char* COLOR_WHITE = "#FFFFFF";
inline constexpr const char* COLOR_VEYCO_BLUE = "#594FBF";
inline constexpr const char* COLOR_LIGHT_GREY_4 = "#D8D8D8";
inline constexpr const char* COLOR_MEDIUM_GREY_1 = "#CCCCCC";
inline constexpr const char* COLOR_MEDIUM_GREY_3 = "#999999";
inline constexpr const char* COLOR_DARK_GREY_1 = "#666666";
inline constexpr const char* COLOR_DARK_GREY_2 = "#333333";
inline constexpr const char* COLOR_ERROR_RED = "#CC0000";
inline constexpr const char* COLOR_WARNING_YELLOW = "#CC9900";
inline constexpr const char* COLOR_INFORMATION_BLUE = "#666699";
inline constexpr const char* COLOR_TAN = "#666666";

// --- Colour roles of the pages
inline constexpr const char* COLOR_MAIN_PAGE_BG = COLOR_WHITE;
inline constexpr const char* COLOR_TABLE_BORDER = DEFAULT;  // none
inline constexpr const char* COLOR_TABLE_CELL_BORDER = COLOR_LIGHT_GREY_4;
inline constexpr const char* COLOR_TABLE_DESC_FG = COLOR_WHITE;
inline constexpr const char* COLOR_TABLE_DESC_BG = COLOR_MEDIUM_GREY_3;
inline constexpr const char* COLOR_TABLE_ACCENT = COLOR_MEDIUM_GREY_1;
inline constexpr const char* COLOR_TABLE_HEADING_FG = COLOR_DARK_GREY_1;
inline constexpr const char* COLOR_TABLE_HEADING_BG = COLOR_WHITE;
inline constexpr const char* COLOR_TABLE_DATA_FG = COLOR_DARK_GREY_2;
inline constexpr const char* COLOR_TABLE_DATA_BG = COLOR_WHITE;
inline constexpr const char* COLOR_TABLE_SECTION_FG = COLOR_MEDIUM_GREY_1;
inline constexpr const char* COLOR_TABLE_NA_FG = COLOR_MEDIUM_GREY_3;
inline constexpr const char* COLOR_TABLE_CLEARED_FG = COLOR_INFORMATION_BLUE;
inline constexpr const char* COLOR_VSINFO_ERROR = COLOR_ERROR_RED;
inline constexpr const char* COLOR_BUTTON_BG = COLOR_VEYCO_BLUE;
inline constexpr const char* COLOR_DATA_ERROR = COLOR_ERROR_RED;
inline constexpr const char* COLOR_APPERROR_MESSAGE = COLOR_ERROR_RED;
inline constexpr const char* COLOR_WARNING_MESSAGE = COLOR_WARNING_YELLOW;
inline constexpr const char* COLOR_CONFIRMATION_MESSAGE = COLOR_WARNING_YELLOW;
inline constexpr const char* COLOR_GRAPH_BG = COLOR_TAN;
inline constexpr const char* COLOR_OREDITOR_BG = COLOR_MAIN_PAGE_BG;
inline constexpr const char* COLOR_VSWIZARD_BG = COLOR_MAIN_PAGE_BG;

// The text with '&' written "&amp;", '"' "&quot;", '>' "&gt;" and '<'
// "&lt;": fit for element content and for a double-quoted attribute.
std::string htmlEscape(std::string_view text);
void htmlEscape(std::ostream& os, std::string_view text);

class HtmlFormat {
 public:
  // The page up to its body: with `withDoctype` the HTML 3.2 document type;
  // "<HTML>", "<HEAD>"; with `withCommonScript` the script
  // "/scripts/common.js"; `headExtra` as it stands (the page's own
  // elements); "<TITLE>" and the title when given; "</HEAD>", then "<BODY"
  // with bgcolor and onLoad when given, ">". Each tag ends its line. The
  // generator closes the page.
  static void OpenPage(std::ostringstream& os, const char* title, const char* headExtra, const char* onLoad,
                       const char* bgColor, bool withCommonScript, bool withDoctype);
  // "<SCRIPT" with type, language and src when given, ">", and a line feed
  // when there is no src (the script's text follows); the caller closes it.
  static std::string OpenScript(const char* src, const char* type, const char* language);
  // OpenScript, then "</SCRIPT>" and a line feed.
  static std::string AddScriptFile(const char* src, const char* type, const char* language);
  // "<DIV", align and title when given, ">" and a line feed.
  static void OpenDiv(std::ostringstream& os, const char* align, const char* title);
  // "<A" with href, title, onClick="javascript:ONCLICK;", target, and for
  // a name both name and id, each when given; then ">".
  static void OpenLink(std::ostringstream& os, const char* href, const char* title, const char* onClick,
                       const char* target, const char* name);
  static void OpenAnchor(std::ostringstream& os, const char* href, const char* title, const char* onClick,
                         const char* target, const char* name) {
    OpenLink(os, href, title, onClick, target, name);
  }
  // "<IMG" with src, border, alt and title (both the alt text), id, and
  // onClick, onMouseover and onMouseout as "javascript:HANDLER;", each when
  // given; then ">". Returns `os`.
  static std::ostringstream& AddImage(std::ostringstream& os, const char* src, const char* border, const char* alt,
                                      const char* id, const char* onClick, const char* onMouseover,
                                      const char* onMouseout);
  // "<BR>" or HTML_NBSP `count` times.
  static void AddBreak(std::ostringstream& os, unsigned count);
  static void AddNBSP(std::ostringstream& os, unsigned count);
};

// The tables of the pages. Each attribute is written when given, in the
// order of the arguments.
class HtmlTable {
 public:
  // The boxed table of a table page: a table of border "0", cellspacing
  // "1", cellpadding "0" (and COLOR_TABLE_BORDER), its heading row (a cell
  // aligned left on COLOR_TABLE_DESC_BG holding the heading in
  // COLOR_TABLE_DESC_FG when given) and a separator row. The generator
  // writes the rows and closes it (CloseTable).
  static void OpenTableOuter(std::ostringstream& os, const char* heading);
  // "<TABLE" border, bgcolor, bordercolor, cellspacing, cellpadding, width,
  // ">" and a line feed; "</TABLE>" and a line feed.
  static void OpenTable(std::ostringstream& os, const char* border, const char* bgColor, const char* borderColor,
                        const char* cellSpacing, const char* cellPadding, const char* width);
  static void CloseTable(std::ostringstream& os);
  // "<TR" valign, align, ">"; "</TR>" and a line feed.
  static void OpenTableRow(std::ostringstream& os, const char* vAlign, const char* align);
  static void CloseTableRow(std::ostringstream& os);
  // "<TH" colspan, align, width, height, title, bgcolor, ">"; "</TH>".
  static void OpenTableHeadingNoFont(std::ostringstream& os, const char* colSpan, const char* align, const char* width,
                                     const char* height, const char* title, const char* bgColor);
  static void CloseTableHeadingNoFont(std::ostringstream& os);
  // "<TD" colspan, align, width, height, bgcolor, " nowrap" when asked,
  // rowspan, style, ">"; "</TD>" and a line feed.
  static void OpenTableData(std::ostringstream& os, const char* colSpan, const char* align, const char* width,
                            const char* height, const char* bgColor, bool noWrap, const char* rowSpan,
                            const char* style);
  static void CloseTableData(std::ostringstream& os);
  // A row of one cell 10 pixels high on COLOR_TABLE_ACCENT, across
  // `colSpan` columns when given.
  static void AddTableSeparator(std::ostringstream& os, const char* colSpan);
};

// The field that gets the keyboard focus when a page loads: the first that
// claims it. A page passes FORM_FOCUS_PLACEHOLDER as OpenPage's onLoad and,
// once written whole, calls fixOnloadPlaceholder, which puts in the call of
// the page script (setFocusFirst, setFocusId or setFocusIdValue).
inline constexpr const char* FORM_FOCUS_PLACEHOLDER = "!#$%_FORM_FOCUS_!#$%";

class FormFocus {
 public:
  // Claims the focus: false when it is claimed already.
  bool setFocusFirst();
  // Claims it for field `id` (value `index` of a list field): false for an
  // empty id, when claimed already, or (with an index) when an index is set.
  bool setFocus(const std::string& id);
  bool setFocus(const std::string& id, int index);
  // The script call for the claim ("setFocusFirst();" without a field).
  // The field id is written as a single-quoted script string inside a
  // double-quoted attribute: its quotes, backslashes and HTML characters
  // cannot end either.
  std::string buildOnload() const;
  static std::string buildFirst();
  std::string buildId() const;
  std::string buildIdValue() const;
  // The page with its first placeholder replaced by buildOnload; a page
  // without one unchanged.
  std::string fixOnloadPlaceholder(std::string page) const;

 private:
  bool focusSet_ = false;
  std::string fieldId_;
  int valueIndex_ = -1;
};

class HtmlForm {
 public:
  using strings = std::vector<std::string>;

  // --- Single controls

  // "<INPUT" with, in this order: type, name; the value (for type "image"
  // as src); size and maxlength unless "0"; " checked", " readonly"; the
  // style; alt and title from the tooltip; id; onClick, onMouseover,
  // onMouseout and onChange as "javascript:HANDLER;"; extra1 and extra2 as
  // they stand after a blank; then ">". A password input carries a value
  // only when it is a mask of '*' (a read-only form's), never a password.
  static void AddInput(std::ostringstream& os, const char* type, const char* name, const char* value, const char* size,
                       const char* maxlength, bool checked, bool readonly, const char* style,
                       const char* tooltip = DEFAULT, const char* id = DEFAULT, const char* onClick = DEFAULT,
                       const char* onMouseover = DEFAULT, const char* onMouseout = DEFAULT,
                       const char* onChange = DEFAULT, const char* extra1 = DEFAULT, const char* extra2 = DEFAULT);
  // A text input; a size or maxlength of 0 is not written.
  static void AddInputText(std::ostringstream& os, const char* name, const char* value, int size, int maxlength,
                           const char* style, const char* id);
  // A hidden input of name and value; nothing in a disabled form (style
  // exactly "DISABLED").
  static void AddInputHidden(std::ostringstream& os, const char* name, const char* value, const char* style);
  // The same into a writer, for a form that is not disabled.
  static void AddInputHidden(PageWriter& out, const char* name, const char* value);
  static void AddInputHidden(PageWriter& out, const char* name, unsigned value);
  // A check box. Without a label a bare input (`id` unused); with one,
  // <LABEL for="ID"> around a DIV holding the input with that id, "&nbsp;"
  // and the label, ID being `id` cut to 14 characters or a new element id.
  static void AddInputCheckBox(std::ostringstream& os, const char* name, const char* value, const char* label,
                               bool checked, bool readonly, const char* style, const char* tooltip, const char* id,
                               const char* onClick, const char* onChange, const char* extra);

  // "<SELECT" with the name ("_multi_" in front when `multiple`), id,
  // " multiple", size, onChange and onKeyup both running `onChange`, the
  // style, ">". The int overload always writes the size.
  static void OpenSelect(std::ostringstream& os, const char* name, const char* size, const char* onChange,
                         const char* style, const char* id, bool multiple);
  static void OpenSelect(std::ostringstream& os, const char* name, int size, const char* onChange, const char* style,
                         const char* id, bool multiple);
  static void CloseSelect(std::ostringstream& os);
  // "<OPTION", " selected", label, value, the style, ">".
  static void OpenOption(std::ostringstream& os, const char* label, const char* value, bool selected,
                         const char* style);
  // The option's text; "&nbsp;" for none or an empty one.
  static void AddOption(std::ostringstream& os, const char* text);
  static void CloseOption(std::ostringstream& os);

  // --- Drop-downs

  // The index of the first entry equal to `text` (case counts); -1 when
  // none is or `text` is DEFAULT.
  static int findInVector(const strings& v, const char* text);
  // A drop-down of the labels, option i carrying values[i] when there is
  // one, option `selected` selected (-1: none). The helps are not shown.
  static void MakeDropDown(std::ostringstream& os, const char* name, const strings& labels, const strings& helps,
                           const strings& values, int selected, const char* style, const char* onChange);
  // A drop-down whose first entry `otherLabel` (help "other LABEL", value
  // "") stands for free entry, put in front of the caller's vectors, then
  // "&nbsp;" and a text box of the same name holding `currentValue`; the
  // page's eeChanged(select, id) shows the box while that entry is picked.
  // With `valueIsChoice` the box starts empty and hidden. A width of 0
  // writes no size.
  static void MakeExtendedDropDown(std::ostringstream& os, const char* name, strings& labels, strings& helps,
                                   strings& values, const char* otherLabel, bool valueIsChoice, int width,
                                   const char* currentValue, const char* style);
  // A 4-line list box showing the texts; nothing for none.
  static void MakeShowListbox(std::ostringstream& os, const strings& texts);

  // --- Controls of a field's choices

  // The closed-list control of field fx of `table`: an empty first entry
  // for the form name "lv", for a required field with more than one choice
  // and for an optional field without defaults; then a drop-down with
  // `current` selected, or, when a current text is not among the choices,
  // an extended drop-down "<unknown>" whose text box keeps it. An empty
  // `current` is none.
  static void MakeFieldDropDown(std::ostringstream& os, const smdb_table& table, unsigned fx, const char* name,
                                strings& labels, strings& helps, strings& values, const std::string& current,
                                const char* style);
  // The control of a field that can take no value: a hidden input that
  // submits the empty value, and a disabled "No choices" drop-down.
  static void MakeNoChoices(std::ostringstream& os, const char* name);

  // --- Multi-value controls of list fields. Picked and typed entries are
  // submitted under "_multi_" followed by the field's name; the field's
  // own name carries a hidden empty value.

  // Appends the words of `text`, split at runs of ';' and ' '.
  static void multiSelectString2Vector(const std::string& text, strings& out);
  // The entries joined with "; ".
  static std::string multiSelectVector2String(const strings& v);
  // Every entry into `set`, with the value 1.
  static void makeMultiSelectedMap(const strings& v, std::map<std::string, int>& set);
  // Each selected entry, in order, into `inList` when it is a choice (case
  // counts), else into `notInList`.
  static void makeMultiSelectInListVectors(const strings& choices, const strings& selected, strings& inList,
                                           strings& notInList);
  // Check boxes (up to 4 choices) or a 4-line multiple list box picking the
  // selected entries; when one of them is no choice, the extended form.
  static void MakeMultiSelect(std::ostringstream& os, const char* name, const strings& choices, const strings& helps,
                              const strings& values, const strings& selected, const char* style);
  static void MakeMultiSelect(std::ostringstream& os, const char* name, const strings& choices, const strings& helps,
                              const strings& values, const std::map<std::string, int>& selectedSet, const char* style);
  // The choice control for the in-list entries, "-and-", and a text box
  // holding the others (a width of 0 writes no size).
  static void MakeMultiSelectExtended(std::ostringstream& os, const char* name, const strings& choices,
                                      const strings& helps, const strings& values, const strings& inList,
                                      const strings& notInList, int width, const char* style);
  // Entry of an ordered list as text (a text box, or a 5 x 35 text area
  // when the choices are long), the choices listed beside it with their
  // helps as titles. `values` is not used.
  static void MakeMultiSelectOrdered(std::ostringstream& os, const char* name, const strings& choices,
                                     const strings& helps, const strings& values, const strings& selected, int width,
                                     const char* style);

  // --- Shared pieces

  // `prefix` followed by the decimal text of a pseudo-random number: an
  // element id unlikely to repeat within a page.
  static std::string newElementId(const char* prefix);
  // The style rule: " disabled" for a style holding "DISABLED", and the
  // style attribute unless it is exactly "DISABLED". Nothing for DEFAULT.
  static void writeStyle(std::ostream& os, const char* style);
  // ` name="TEXT"` with the text escaped; nothing when it is DEFAULT.
  static void writeAttribute(std::ostream& os, const char* name, const char* text);
  // v[i], or DEFAULT past the end of `v` (value vectors may be short).
  static const char* at(const strings& v, size_t i) { return i < v.size() ? v[i].c_str() : DEFAULT; }
  // The text, or DEFAULT when it is empty.
  static const char* orDefault(const std::string& s) { return s.empty() ? DEFAULT : s.c_str(); }
  // A size attribute's text: the number in decimal, "" for 0.
  static std::string sizeText(int n) { return n ? std::to_string(n) : std::string(); }
};

}  // namespace cairn
