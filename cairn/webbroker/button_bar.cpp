// The action-button bar and its writers.

#include "cairn/webbroker/button_bar.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

// Builds the HTML of a row of action buttons and keeps recently written bars for reuse. htmlBody
// settles the button set, turns the bar's state into a key and calls write only when no bar is
// stored under that key. write gathers buttons in one string stream, group by group, and moves
// each group into a table cell. A button appears when its bit is set and, depending on the button,
// the command allows it or a parameter was given for it. The store is shared by the bars of the
// process, so whatever write comes to depend on must also go into key.
constexpr uint32_t kPagingButtons = ButtonBar::BUTTON_NEXT | ButtonBar::BUTTON_PREVIOUS;
// One of these bits is enough to bring out the Refresh button, so a bar with BUTTON_ADD alone has
// it too, even where the command does not allow adding.
constexpr uint32_t kRefreshingButtons = ButtonBar::BUTTON_ADD | ButtonBar::BUTTON_COPY | ButtonBar::BUTTON_MODIFY |
                                        ButtonBar::BUTTON_DELETE | ButtonBar::BUTTON_REFRESH | ButtonBar::BUTTON_CLEAR;

// The result may point into the text passed in, so that string must outlive the use of the
// pointer.
const char* orNone(const std::string& text) { return text.empty() ? DEFAULT : text.c_str(); }

// A text in a bar's key: its length, then its octets, so that no two
// lists of texts run together into one key.
void appendKeyText(std::string& key, std::string_view text) {
  // "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc". An empty text still leaves
  // "0:".
  key.append(std::to_string(text.size())).append(1, ':').append(text);
}

// The bars written lately, each under everything its HTML is made of. The
// buttons of a command's pages are the same for every request of one
// session, view and access level, and writing their images is a good part
// of a short page. The key holds the descriptor's values rather than its
// address, since a transient command of a bare table is made and freed per
// request. The request processes of the web server are fibers of one
// thread and writing a bar makes no kernel call, so no two writers meet.
// Page keys and sessions make new keys without end: the cache is emptied
// when full.
constexpr size_t kWrittenBars = 64;
std::unordered_map<std::string, std::string>& writtenBars() {
  static std::unordered_map<std::string, std::string> bars;
  return bars;
}

}  // namespace

std::string ButtonBar::htmlHead() {
  return HtmlFormat::AddScriptFile("/scripts/rollOver.js", "text/javascript", "Javascript");
}

// Both texts go between single quotes as they are, so neither may contain one.
std::string ButtonBar::makeMouseAction(const std::string& id, const std::string& file) {
  return "setImageSrc('" + id + "','" + file + "')";
}

void ButtonBar::addButtonHelper(std::ostringstream& os, const std::string& image, const std::string& act,
                                const std::string& alt, const std::string& onClick, ButtonSubmitMethod method,
                                const std::string& target, const std::string& href) {
  // With act "new" the input is named "actnew" and its image has the id "idnew", which the mouse
  // handlers use to find it. The handlers get the bare file name, while the source carries
  // DIR_IMG_PATH.
  const std::string name = "act" + act, id = "id" + act, normal = image + ".gif";
  const std::string source = DIR_IMG_PATH + normal;
  const std::string over = makeMouseAction(id, image + "_over.gif"), out = makeMouseAction(id, normal);
  if (method == SUBMIT_FORM) {
    // An image input submits the form around it, and the browser sends the name with the click's
    // coordinates, as "actnew.x" and "actnew.y".
    HtmlForm::AddInput(os, "image", name.c_str(), source.c_str(), DEFAULT, DEFAULT, false, false, DEFAULT, alt.c_str(),
                       id.c_str(), orNone(onClick), over.c_str(), out.c_str());
  } else {
    // Without an address the anchor leads to "#", so the button's effect then rests on its
    // onClick.
    HtmlFormat::OpenAnchor(os, href.empty() ? "#" : href.c_str(), DEFAULT, orNone(onClick), orNone(target), DEFAULT);
    HtmlFormat::AddImage(os, source.c_str(), "0", alt.c_str(), id.c_str(), DEFAULT, over.c_str(), out.c_str());
    os << "</A>";
  }
  os << '\n';
}

void ButtonBar::addButton(std::ostringstream& os, const std::string& image, const std::string& act,
                          const std::string& alt, const std::string& onClick) {
  addButtonHelper(os, image, act, alt, onClick, SUBMIT_FORM, "", "");
}

void ButtonBar::addGetButton(std::ostringstream& os, const std::string& image, const std::string& act,
                             const std::string& alt, const std::string& onClick, const std::string& target,
                             const std::string& href) {
  addButtonHelper(os, image, act, alt, onClick, SUBMIT_GET, target, href);
}

void ButtonBar::addSpacer(std::ostringstream& os, const char* width) {
  HtmlTable::OpenTableData(os, DEFAULT, DEFAULT, width, DEFAULT, COLOR_MAIN_PAGE_BG, false, DEFAULT, DEFAULT);
  HtmlTable::CloseTableData(os);
}

void ButtonBar::addSection(std::ostringstream& os, std::ostringstream& section, const char* align) {
  HtmlTable::OpenTableData(os, DEFAULT, align, DEFAULT, DEFAULT, COLOR_MAIN_PAGE_BG, false, DEFAULT, DEFAULT);
  os << '\n' << section.view();
  // Emptied so that the caller can gather the next group in the same stream; otherwise the next
  // cell would repeat these buttons.
  section.str("");
  HtmlTable::CloseTableData(os);
}

// Null means no parameter was set, which differs from an empty one: the graph and XML buttons need
// the entry but accept an empty text.
const std::string* ButtonBar::param(uint32_t button) const {
  const auto entry = params.find(int(button));
  return entry == params.end() ? nullptr : &entry->second;
}

std::string ButtonBar::commandQuery() const {
  // The result starts with "&", so it can only follow an address that already has its "?".
  std::string query = "&cmd=" + urlQuoted(searchReplace(cmd->name, ' ', "+"));
  if (show && show->name) query += "&show=" + urlQuoted(show->name);
  return query;
}

// The writers escape the URL for the attribute, so each "&" reads "&amp;"
// in the page and a plain "&" in the browser's script.
void ButtonBar::addWindowButton(std::ostringstream& os, const std::string& image, const char* act, const char* alt,
                                const std::string& url, const char* features) {
  // The features text brings its own quotes; null leaves out both further arguments. Returning
  // false keeps the browser from also following the link, which carries the same address for
  // browsers without script.
  const std::string& onClick =
      "window.open('" + url + "'" + (features ? std::string(",'',") + features : "") + "); return false";
  addGetButton(os, image, act, alt, onClick, HTML_WINDOW_NEW, url);
}

void ButtonBar::addEditingGroup(std::ostringstream& section) const {
  if (has(BUTTON_ADD) && cmd->allowCreate) addButton(section, IMG_NEW, "new", "Add", "");
  // Copying falls under the right to create, and like the other buttons that act on chosen rows it
  // has the checkboxes validated first.
  if (has(BUTTON_COPY) && cmd->allowCreate) addButton(section, IMG_COPY, "copy", "Copy", ONCLICK_VALIDATE_CHECKBOXES);
  if (has(BUTTON_MODIFY) && cmd->allowModify)
    addButton(section, IMG_MODIFY, "modify", "Modify", ONCLICK_VALIDATE_CHECKBOXES);
  if (has(BUTTON_DELETE) && cmd->allowDelete)
    addButton(section, IMG_DELETE, "delete", "Delete", ONCLICK_VALIDATE_CHECKBOXES);
  if (has(BUTTON_CLEAR)) addButton(section, IMG_CLEAR, "clear", "Clear Statistics", ONCLICK_VALIDATE_CHECKBOXES);
}

void ButtonBar::addViewingGroup(std::ostringstream& section) const {
  // Returning false stops the image input from submitting the form while the page reloads.
  if (buttons & kRefreshingButtons)
    addButton(section, IMG_REFRESH, "refresh", "Refresh", "window.location.reload(true); return false");
  if (has(BUTTON_FILTER) && cmd->table && cmd->table->nKeys() > 0)
    addButton(section, IMG_FILTER, "filter", "Filter", "");
  if (has(BUTTON_MONITOR)) addButton(section, IMG_MONITOR, "monitor", "Monitor Statistics", "");
  if (const std::string* query = param(BUTTON_GRAPH); has(BUTTON_GRAPH) && query) {
    const std::string url = "/cgi/xml?act=graph-swf" + commandQuery() + (query->empty() ? "" : "&" + urlQuoted(*query));
    addWindowButton(section, IMG_GRAPH, "Graph", "Graph", url, "'menubar=0,resizable=1'");
  }
  if (const std::string* query = param(BUTTON_XML); has(BUTTON_XML) && query) {
    const std::string url = "/cgi/action?act=xml" + commandQuery() + (query->empty() ? "" : "&" + urlQuoted(*query));
    addWindowButton(section, IMG_XML, "xml", "XML Preview", url, nullptr);
  }
}

// The parameter is dereferenced unchecked, so callers must first make sure it is set. The hidden
// field carries it as the page key beside the button.
void ButtonBar::addPageKeyButton(std::ostringstream& section, uint32_t button) const {
  const bool next = button == BUTTON_NEXT;
  addButton(section, next ? IMG_NEXT : IMG_PREVIOUS, next ? "next" : "prev", next ? "Next" : "Previous", "");
  HtmlForm::AddInput(section, "hidden", next ? "next" : "prev", param(button)->c_str(), DEFAULT, DEFAULT, false, false,
                     DEFAULT);
}

std::string ButtonBar::key() const {
  // Command "show vlan" with buttons 3, only creation allowed and a keyed table gives "3c--k9:show
  // vlan". The 'k' mirrors the Filter button's condition.
  std::string key = std::to_string(buttons);
  key.append(1, cmd->allowCreate ? 'c' : '-').append(1, cmd->allowModify ? 'm' : '-');
  key.append(1, cmd->allowDelete ? 'd' : '-').append(1, cmd->table && cmd->table->nKeys() > 0 ? 'k' : '-');
  appendKeyText(key, cmd->name);
  // A missing show name adds nothing and an empty one adds "0:", matching commandQuery, which
  // writes "&show=" only for the latter.
  if (show && show->name) appendKeyText(key, show->name);
  for (const auto& [button, value] : params) {
    key.append(std::to_string(button)).append(1, '=');
    appendKeyText(key, value);
  }
  return key;
}

std::string ButtonBar::htmlBody() {
  // Must precede key, so that the bar is stored under the buttons really written. The change stays
  // in the object.
  if (cmd->mode && std::strcmp(cmd->mode, "raw") == 0 && !(buttons & kPagingButtons)) buttons = BUTTON_REFRESH;
  std::unordered_map<std::string, std::string>& bars = writtenBars();
  std::string barKey = key();
  if (const auto written = bars.find(barKey); written != bars.end()) return written->second;
  // Clearing at 64 before inserting keeps the store from exceeding 64 bars. Callers receive
  // copies, so clearing does not affect them.
  if (bars.size() >= kWrittenBars) bars.clear();
  return bars.emplace(std::move(barKey), write()).first->second;
}

std::string ButtonBar::write() const {
  std::ostringstream bar, section;
  const bool paging = buttons & kPagingButtons;
  // The skip link and its target after the table depend on the same test, so neither is written
  // without the other.
  if (!paging) {
    HtmlFormat::OpenAnchor(bar, "#skip2content", "Skip to Content", DEFAULT, DEFAULT, DEFAULT);
    bar << "</A>\n";
  }
  HtmlTable::OpenTable(bar, "0", DEFAULT, DEFAULT, DEFAULT, DEFAULT, "100%");
  HtmlTable::OpenTableRow(bar, HTML_ALIGN_TOP, DEFAULT);
  addEditingGroup(section);
  // Permissions can leave the group empty even when its bits are set; its cell and spacer are then
  // left out.
  if (!section.view().empty()) {
    addSection(bar, section, HTML_ALIGN_LEFT);
    addSpacer(bar, "5");
  }
  addViewingGroup(section);
  if (!section.view().empty()) addSection(bar, section, HTML_ALIGN_LEFT);
  // The parameter is tested as well as the bit because addPageKeyButton relies on it.
  if (has(BUTTON_PREVIOUS) && param(BUTTON_PREVIOUS)) {
    addPageKeyButton(section, BUTTON_PREVIOUS);
    addSection(bar, section, HTML_ALIGN_LEFT);
  }
  addSpacer(bar, "5");
  if (const std::string* query = param(BUTTON_HELP); has(BUTTON_HELP) && query) {
    const std::string url = "/cgi/help?" + urlQuoted(*query) + commandQuery();
    addWindowButton(section, IMG_HELP, "Help", "Help", url,
                    "'menubar=1,status=1,location=1,toolbar=1,resizable=1,width=685,height=600'");
    // Help and Next come after the spacer and align right, opposite the groups on the left.
    addSection(bar, section, HTML_ALIGN_RIGHT);
  }
  if (has(BUTTON_NEXT) && param(BUTTON_NEXT)) {
    addPageKeyButton(section, BUTTON_NEXT);
    addSection(bar, section, HTML_ALIGN_RIGHT);
  }
  HtmlTable::CloseTableRow(bar);
  HtmlTable::CloseTable(bar);
  bar << "<BR>";
  if (!paging) {
    HtmlFormat::OpenAnchor(bar, DEFAULT, DEFAULT, DEFAULT, DEFAULT, "skip2content");
    bar << "</A>\n";
  }
  return bar.str();
}

}  // namespace cairn
