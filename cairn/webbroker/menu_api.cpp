// The navigation menus of "/cgi/menu".

#include "cairn/webbroker/menu_api.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/token.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/web_common.h"

namespace cairn {

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr unsigned kNoAccess = 1;

bool is_system_profile(const char* profile) {
  return std::string_view(profile) == "systemAdmin" || std::string_view(profile) == "systemOperator";
}
bool is_vswitch_profile(const char* profile) {
  return std::string_view(profile) == "vSwitchAdmin" || std::string_view(profile) == "vSwitchOperator";
}

const char* text_or_empty(const char* text) { return text ? text : ""; }

// What the request names, escaped for an attribute: its sid as "&amp;sid=..."
// (nothing without one), its vs and vr texts.
struct RequestParts {
  std::string sid, vs, vr;
  explicit RequestParts(const wwwCommon* request)
      : sid(request->sid && *request->sid ? "&amp;sid=" + htmlEscape(request->sid) : ""),
        vs(htmlEscape(text_or_empty(request->vs))),
        vr(htmlEscape(text_or_empty(request->vr))) {}
};

// The text with its blanks as "+", as a link names a command path.
void append_with_pluses(std::string& text, std::string_view path) {
  const size_t from = text.size();
  text.append(path);
  std::replace(text.begin() + std::ptrdiff_t(from), text.end(), ' ', '+');
}

std::string command_in_link(const char* command) {
  std::string link;
  append_with_pluses(link, command);
  return link;
}

// The request's part of every command link: its sid, and its vs and vr
// texts when it names a vSwitch or vRouter.
std::string command_link_request_part(const wwwCommon* request, const RequestParts& parts) {
  std::string part = parts.sid;
  if (request->vSwitchNumber != 0 || request->vRouterNumber != 0) part.append("&amp;vs=").append(parts.vs);
  if (request->vRouterNumber != 0) part.append("&amp;vr=").append(parts.vr);
  return part;
}

// The link to the table page of the command's view: "/cgi/action?cmd="
// with the path, "&amp;show=" and the view's name for views above 0, then
// the request's part.
void append_command_link(std::string& text, const MenuApi::CommandLink& link) {
  append_with_pluses(text.append("/cgi/action?cmd="), link.command->name);
  if (link.view > 0) text.append("&amp;show=").append(link.command->views[link.view]->name);
  text.append(*link.request);
}

// The word with its first letter in upper case (`first`) or lower case, as
// the C locale changes ASCII letters.
void capitalise(std::string& word, bool first) {
  if (word.empty()) return;
  char& c = word[0];
  if (first && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (!first && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

void append_attribute(std::string& text, std::string_view name, std::string_view value) {
  text.append(" ").append(name).append("=\"").append(value).append("\"");
}

void append_item(std::string& text, const MenuApi::menuItem& item);

// The tree's leaves, then its folders, each in key order.
void append_tree(std::string& text, const MenuApi::MenuTree& tree) {
  for (const bool folders : {false, true})
    for (const MenuApi::menuItem& item : tree)
      if (item.children.empty() != folders) append_item(text, item);
}

// Written attribute by attribute with the quotes and names between them
// as one text each: a menu writes thousands of items.
void append_item(std::string& text, const MenuApi::menuItem& item) {
  if (!item.hasLink() && item.children.empty() && item.dynamicNodes.empty()) return;
  text.append("<menuItem text=\"").append(item.text);
  if (!item.dynamicNodes.empty()) text.append("\" dynamicNodes=\"").append(item.dynamicNodes);
  if (item.hasLink()) {
    text.append("\" href=\"");
    if (item.href.empty())
      append_command_link(text, item.link);
    else
      text.append(item.href);
    if (!item.target.empty()) text.append("\" target=\"").append(item.target);
  }
  if (!item.space.empty()) text.append("\" space=\"").append(item.space);
  if (item.children.empty()) {
    text.append("\"/>\n");
    return;
  }
  text.append("\">\n");
  append_tree(text, item.children);
  text.append("</menuItem>\n");
}

// An item's key compared with a key `text` (or "0" + `text` with
// `ownLeaf`), in byte order, neither written out.
int compare_key(const MenuApi::menuItem& item, std::string_view text, bool ownLeaf) {
  const std::string_view itemText = item.text;
  if (item.ownLeaf == ownLeaf) return itemText.compare(text);
  // One of the two begins with the "0" the other's text is compared with.
  const std::string_view zeroed = ownLeaf ? text : itemText;
  const std::string_view plain = ownLeaf ? itemText : text;
  int order = 1;  // "0..." after an empty text or one of a smaller first byte
  if (!plain.empty() && plain[0] == '0')
    order = zeroed.compare(plain.substr(1));
  else if (!plain.empty() && static_cast<unsigned char>(plain[0]) > '0')
    order = -1;
  return ownLeaf ? -order : order;
}

// Whether the text holds the word "debug" (ignoring ASCII case) at `at`,
// ended by a blank or the text's end.
bool has_debug_at(std::string_view text, size_t at) {
  static constexpr std::string_view kWord = "debug";
  if (text.size() < at + kWord.size()) return false;
  for (size_t i = 0; i < kWord.size(); ++i) {
    const char c = text[at + i];
    if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != kWord[i]) return false;
  }
  return true;
}
bool word_ends(std::string_view text, size_t at) { return at == text.size() || text[at] == ' '; }
bool starts_with_debug_word(std::string_view text) { return has_debug_at(text, 0) && word_ends(text, 5); }

// What the path's first "debug" decides, compared in place: true when its
// first word is "debug"; else whether its first " debug" ends a word; none
// when it holds neither. A path with a view's name appended is decided so
// by the command path alone when that decides.
std::optional<bool> first_debug_word(std::string_view path) {
  if (starts_with_debug_word(path)) return true;
  for (size_t at = 0; at < path.size(); ++at)
    if (path[at] == ' ' && has_debug_at(path, at + 1)) return word_ends(path, at + 6);
  return std::nullopt;
}

// The view's menu path, the command path and a blank and the view's name,
// as `isMenuDebug` judges it, from what the command path decides.
bool is_debug_view(const std::optional<bool>& commandDecides, std::string_view viewName) {
  return commandDecides ? *commandDecides : starts_with_debug_word(viewName);
}

// The items of menu paths, made in the big menu when missing. The paths of
// a registry walk come in order, each sharing its first words with the one
// before: the items of those are kept from path to path, and only the
// words that differ are looked up.
class PathItems {
 public:
  PathItems(MenuApi::MenuTree& bigMenu, int level) : bigMenu_(bigMenu), first_(size_t(level)) {}

  // The item of the last word of `path` and `view` (a view's name, or
  // empty) taken as one path; null for a path of no more words than the
  // level.
  MenuApi::menuItem* find(std::string_view path, std::string_view view, bool noListSuffix) {
    // A command's views come one after the other: its path is split once.
    if (path.data() != split_.data() || path.size() != split_.size()) {
      split_ = path;
      pathWords_.clear();
      tokenizeSpace(path, pathWords_);
    }
    words_.assign(pathWords_.begin(), pathWords_.end());
    tokenizeSpace(view, words_);
    if (words_.size() <= first_) return nullptr;
    size_t same = first_;
    while (same < words_.size() && same < keptWords_.size() && same_word(words_[same], keptWords_[same])) ++same;
    keptWords_.swap(words_);
    items_.resize(same - first_);
    for (size_t i = same; i < keptWords_.size(); ++i) {
      word_.assign(keptWords_[i]);
      capitalise(word_, i == first_);
      items_.push_back(&tree_of(i).add(word_, false, bigMenu_));
    }
    MenuApi::menuItem* item = items_.back();
    if (keptWords_.size() != first_ + 1) return item;
    // A command directly below the level: a folder holding its own leaf.
    word_.assign(keptWords_.back());
    capitalise(word_, false);
    if (!noListSuffix) word_ += " list";
    return &item->children.add(word_, true, bigMenu_);
  }

 private:
  MenuApi::MenuTree& tree_of(size_t word) { return word == first_ ? bigMenu_ : items_[word - first_ - 1]->children; }

  // Mostly the same word of the same command path.
  static bool same_word(std::string_view a, std::string_view b) {
    return (a.data() == b.data() && a.size() == b.size()) || a == b;
  }

  MenuApi::MenuTree& bigMenu_;
  const size_t first_;
  std::string_view split_;
  std::vector<std::string_view> pathWords_, words_, keptWords_;
  std::vector<MenuApi::menuItem*> items_;  // of keptWords_ from first_ on
  std::string word_;
};

// One of the level's fixed items, without a target.
void set_fixed_item(MenuApi::menuItem& item, const char* text, std::string href, std::string dynamicNodes,
                    const char* space = "") {
  item.text = text;
  item.href = std::move(href);
  item.dynamicNodes = std::move(dynamicNodes);
  item.space = space;
}

// The environment the menus decide access and read rows with: the request's
// user and profile, its own vSwitch, in vSwitch `vSwitch` and vRouter
// `vRouter`.
refp<cairn_env> menu_env(const wwwCommon* request, uint32_t vSwitch, uint32_t vRouter) {
  return WebCommon::RequestEnvironment(
      request, request->profile, (request->sessionVSwitch & 0xFF) << 24 | (vSwitch & 0xFF) << 8 | (vRouter & 0xFF));
}

// One item of a list: no children, its attributes in their order.
void write_list_item(std::ostringstream& out, std::initializer_list<std::pair<const char*, std::string>> attributes) {
  std::string item = "<menuItem";
  for (const auto& [name, value] : attributes) append_attribute(item, name, value);
  out << item << "/>\n";
}

void write_list_start(std::ostringstream& out, const char* context) {
  out << kDeclaration << "<menu context=\"" << context << "\">\n";
}

// One item per row of the web command's table that the environment sees:
// its name (field 0), its own menu ("/cgi/menu?act=<menuAct>" + the row's
// query) and its row's table page. `rowQuery` makes the query of the row
// numbered by field 1; a row without that number is left out, so that no
// link names a number the row does not have.
bool write_row_list(std::ostringstream& out, const char* commandName, const char* context, const char* menuAct,
                    const refp<cairn_env>& env, const std::function<std::string(uint32_t number)>& rowQuery) {
  const httpcmd_arg* command = nullptr;
  const httpcmd_show* view = nullptr;
  if (!WebCommon::LookupHttpCommand(commandName, "", &command, &view) || !command->table) return false;
  const std::string page = "/cgi/action?cmd=" + command_in_link(command->name);
  write_list_start(out, context);
  const std::unique_ptr<smdb_iterator> it(command->table->makeIterator(env.get()));
  while (it && it->next()) {
    if (!it->row().haveField(1)) continue;
    const std::string query = rowQuery(uint32_t(std::atoi(it->row().toString(1).c_str())));
    write_list_item(out, {{"text", htmlEscape(it->row().toString(0))},
                          {"menu_xml", std::string("/cgi/menu?act=") + menuAct + query},
                          {"href", page + query + "&amp;rid=" + htmlEscape(it->row_identifier(";"))}});
  }
  out << "</menu>\n";
  return true;
}

bool allowed(const std::string& command, const refp<cairn_env>& env) {
  return WebCommon::getCommandAccessRights(env, command) != kNoAccess;
}

void add_commands(MenuApi::MenuTree* bigMenu, const std::string& linkRequestPart, bool debug, int level,
                  MenuApi::MenuFilter filter, const refp<cairn_env>& env) {
  PathItems items(*bigMenu, level);
  // Kept from command to command: the filter takes a text, made for every
  // command of the registry.
  std::string path;
  for (const httpcmd_arg* command = httpcmd::next(""); command; command = httpcmd::next(command->name)) {
    const std::string_view name = command->name;
    path.assign(name);
    if (command->hidden || !filter(path, env)) continue;
    const bool action = command->table && command->table->isAction();
    if (command->nviews == 0 && !action) continue;
    const bool noListSuffix = action || (command->table && command->table->nKeys() == 0);
    const unsigned views = command->nviews == 0 ? 1 : command->nviews;
    const std::optional<bool> debugCommand = first_debug_word(name);
    for (unsigned view = 0; view < views; ++view) {
      const std::string_view viewName = view > 0 ? command->views[view]->name : "";
      if (!debug && is_debug_view(debugCommand, viewName)) continue;
      if (MenuApi::menuItem* item = items.find(name, viewName, noListSuffix))
        item->link = {command, view, &linkRequestPart};
    }
  }
}

}  // namespace

const char* MenuApi::virtString(unsigned level) {
  static const char* const kLabels[] = {"System", "vSwitch", "vRouter"};
  return level < 3 ? kLabels[level] : "unknown";
}

bool MenuApi::isMenuDebug(std::string_view path) { return first_debug_word(path).value_or(false); }

bool MenuApi::MenuSystemCallback(const std::string& command, const refp<cairn_env>& env) {
  return command.rfind("vSwitch", 0) != 0 && allowed(command, env);
}

bool MenuApi::MenuSubscriberCallback(const std::string& command, const refp<cairn_env>& env) {
  return command.rfind("vSwitch ", 0) == 0 && command.rfind("vSwitch vRouter", 0) != 0 && allowed(command, env);
}

bool MenuApi::MenuRealmCallback(const std::string& command, const refp<cairn_env>& env) {
  return command.rfind("vSwitch vRouter ", 0) == 0 && allowed(command, env);
}

MenuApi::MenuTree::MenuTree() = default;
MenuApi::MenuTree::~MenuTree() = default;
MenuApi::MenuTree::MenuTree(MenuTree&& other) noexcept { *this = std::move(other); }

MenuApi::MenuTree& MenuApi::MenuTree::operator=(MenuTree&& other) noexcept {
  first_ = std::exchange(other.first_, nullptr);
  last_ = std::exchange(other.last_, nullptr);
  size_ = std::exchange(other.size_, 0);
  blocks_ = std::move(other.blocks_);
  other.blocks_.clear();
  usedOfLastBlock_ = std::exchange(other.usedOfLastBlock_, 0);
  return *this;
}

MenuApi::MenuTree::iterator MenuApi::MenuTree::begin() const { return iterator(first_); }
MenuApi::MenuTree::iterator MenuApi::MenuTree::end() const { return iterator(); }

MenuApi::menuItem* MenuApi::MenuTree::find(std::string_view key) const {
  for (menuItem* item = first_; item; item = item->next) {
    const int order = compare_key(*item, key, false);
    if (order == 0) return item;
    if (order > 0) break;
  }
  return nullptr;
}

MenuApi::menuItem& MenuApi::MenuTree::make() {
  // Each block twice the one before, up to 256 items: blocks of the heap,
  // not fresh pages of their own (a system menu holds thousands).
  const auto block_size = [](size_t block) { return block < 4 ? size_t(16) << block : size_t(256); };
  if (blocks_.empty() || usedOfLastBlock_ == block_size(blocks_.size() - 1)) {
    // Not value-initialised: each item is made by its own constructor alone.
    blocks_.emplace_back(new menuItem[block_size(blocks_.size())]);
    usedOfLastBlock_ = 0;
  }
  return blocks_.back()[usedOfLastBlock_++];
}

MenuApi::menuItem& MenuApi::MenuTree::add(std::string_view text, bool ownLeaf, MenuTree& store) {
  // The registry comes in order, so most items go last.
  menuItem* before = nullptr;
  menuItem* after = first_;
  if (last_ && compare_key(*last_, text, ownLeaf) < 0) {
    before = last_;
    after = nullptr;
  } else {
    for (; after; before = after, after = after->next) {
      const int order = compare_key(*after, text, ownLeaf);
      if (order == 0) return *after;
      if (order > 0) break;
    }
  }
  menuItem& item = store.make();
  item.text.assign(text);
  item.ownLeaf = ownLeaf;
  item.next = after;
  (before ? before->next : first_) = &item;
  if (!after) last_ = &item;
  ++size_;
  return item;
}

MenuApi::menuItem* MenuApi::findMenu(MenuTree* bigMenu, std::string_view path, int level, bool noListSuffix) {
  return PathItems(*bigMenu, level).find(path, "", noListSuffix);
}

// Each written into one text first, then into the stream at once.
void MenuApi::outputMenu(std::ostringstream& out, const menuItem& item) {
  std::string text;
  append_item(text, item);
  out << text;
}

void MenuApi::outputMenu(std::ostringstream& out, const MenuTree* tree) {
  std::string text;
  append_tree(text, *tree);
  out << text;
}

bool MenuApi::MenuHelper(std::ostringstream& out, wwwCommon* request, bool debug, int level, MenuFilter filter) {
  const refp<cairn_env> env = menu_env(request, request->vSwitchNumber, request->vRouterNumber);
  const RequestParts parts(request);
  const std::string linkRequestPart = command_link_request_part(request, parts);
  MenuTree bigMenu;
  add_commands(&bigMenu, linkRequestPart, debug, level, filter, env);

  // Written straight into the stream's own text, grown first by the size
  // of the last menu: a system menu runs to hundreds of kilobytes, which
  // the stream's buffer would double its way up to (a dozen copies and
  // fresh pages).
  thread_local size_t lastSize = 0;
  std::string document = std::move(*out.rdbuf()).str();
  const size_t start = document.size();
  document.reserve(start + lastSize);
  const char* context = is_vswitch_profile(request->profile) && level == 1 ? "System" : virtString(unsigned(level));
  document.append(kDeclaration).append("<menu context=\"").append(context).append("\">\n");
  menuItem levelItem;
  if (level == 0) {
    set_fixed_item(levelItem, "vSwitch", "/cgi/action?cmd=vSwitch" + parts.sid, "/cgi/menu?act=c-vs" + parts.sid);
  } else if (level == 1) {
    set_fixed_item(levelItem, "vRouter", "/cgi/action?cmd=vSwitch+vRouter&amp;vs=" + parts.vs + parts.sid,
                   "/cgi/menu?act=c-vr&amp;vs=" + parts.vs + parts.sid);
  }
  if (!levelItem.text.empty()) {
    append_item(document, levelItem);
    if (!bigMenu.empty()) bigMenu.begin()->space = "5";
  }
  append_tree(document, bigMenu);
  if (is_system_profile(request->profile)) {
    menuItem tools;
    set_fixed_item(tools, "Tools", "", "", "5");
    menuItem& view = tools.children.add("Switch View");
    view.href = "/cgi/xml?act=box-swf" + parts.sid;
    view.target = HTML_WINDOW_NEW;
    append_item(document, tools);
  }
  if (debug) {
    static const char* const kTables[] = {"/cgi/menu?act=t-sys",
                                          "/cgi/menu?act=t-vs&amp;vs=", "/cgi/menu?act=t-vr&amp;vs="};
    std::string nodes = kTables[level];
    if (level >= 1) nodes += parts.vs;
    if (level == 2) nodes += "&amp;vr=" + parts.vr;
    menuItem tables;
    set_fixed_item(tables, "CAIRN", "", nodes + parts.sid, "20");
    append_item(document, tables);
  }
  document += "</menu>\n";
  lastSize = document.size() - start;
  out.str(std::move(document));
  out.seekp(0, std::ios::end);
  return true;
}

bool MenuApi::MenuSystem(std::ostringstream& out, wwwCommon* request, bool debug) {
  request->vSwitchNumber = request->vRouterNumber = 0;
  AttrValParser::Replace(&request->vs, "0");
  AttrValParser::Replace(&request->vr, "0");
  return MenuHelper(out, request, debug, 0, MenuSystemCallback);
}

bool MenuApi::MenuSubscriber(std::ostringstream& out, wwwCommon* request, bool debug) {
  request->vRouterNumber = 0;
  AttrValParser::Replace(&request->vr, "0");
  return MenuHelper(out, request, debug, 1, MenuSubscriberCallback);
}

bool MenuApi::MenuRealm(std::ostringstream& out, wwwCommon* request, bool debug) {
  return MenuHelper(out, request, debug, 2, MenuRealmCallback);
}

bool MenuApi::GetSubscribers(std::ostringstream& out, wwwCommon* request) {
  const RequestParts parts(request);
  return write_row_list(out, "switchServices vSwitches", "vSwitch", "nav-vs", menu_env(request, 0, 0),
                        [&](uint32_t number) { return "&amp;vs=" + std::to_string(number) + parts.sid; });
}

bool MenuApi::GetRealms(std::ostringstream& out, wwwCommon* request) {
  const RequestParts parts(request);
  return write_row_list(
      out, "vSwitch vRouters", "vRouter", "nav-vr", menu_env(request, request->vSwitchNumber, 0),
      [&](uint32_t number) { return "&amp;vs=" + parts.vs + "&amp;vr=" + std::to_string(number) + parts.sid; });
}

bool MenuApi::GetTablesHelper(std::ostringstream& out, wwwCommon* request, int level) {
  const RequestParts parts(request);
  std::string numbers;
  if (level >= 1) numbers += "&amp;vs=" + std::to_string(request->vSwitchNumber);
  if (level == 2) numbers += "&amp;vr=" + std::to_string(request->vRouterNumber);
  write_list_start(out, "dbgTables");
  for (const smdb_table* table = smdb_registry::next(""); table; table = smdb_registry::next(table->getName())) {
    if (table->level() != Virtualization::Level(level) && table->level() != Virtualization::any) continue;
    write_list_item(
        out, {{"text", table->getName()},
              {"href", std::string("/cgi/action?cmd=") + table->getName() + "&amp;act=raw" + parts.sid + numbers}});
  }
  out << "</menu>\n";
  return true;
}

bool MenuApi::GetTablesSystem(std::ostringstream& out, wwwCommon* request) {
  request->vSwitchNumber = request->vRouterNumber = 0;
  AttrValParser::Replace(&request->vs, "0");
  AttrValParser::Replace(&request->vr, "0");
  return GetTablesHelper(out, request, 0);
}

bool MenuApi::GetTablesSubscriber(std::ostringstream& out, wwwCommon* request) {
  request->vRouterNumber = 0;
  AttrValParser::Replace(&request->vr, "0");
  return GetTablesHelper(out, request, 1);
}

bool MenuApi::GetTablesRealm(std::ostringstream& out, wwwCommon* request) { return GetTablesHelper(out, request, 2); }

char* MenuApi::ProcessRequest(wwwCommon* request, HttpResponse* response) {
  *response = kResponsePage;
  std::ostringstream out;
  char* debugText = nullptr;
  const AttrRequestList wanted = {{"vs", &request->vs},
                                  {"vr", &request->vr},
                                  {"act", &request->act},
                                  {"debug", &debugText},
                                  {"sid", &request->sid}};
  if (!AttrValParser::Parse(request->query, wanted)) {
    AttrValParser::Free(wanted);
    *response = kResponseNoPage;
    return nullptr;
  }
  if (WebCommon::ConfineToVSwitch(out, request)) {
    if (is_vswitch_profile(request->profile) && Strcasecmp(request->act, "nav-sys") == 0)
      AttrValParser::Replace(&request->act, "nav-vs");
    const bool debug = is_system_profile(request->profile) && std::atoi(debugText) != 0;
    const bool system = is_system_profile(request->profile);
    using Generator = std::function<bool()>;
    const struct {
      const char* act;
      bool allowed;
      Generator generator;
    } documents[] = {
        {"nav-sys", system, [&] { return MenuSystem(out, request, debug); }},
        {"nav-vs", true, [&] { return MenuSubscriber(out, request, debug); }},
        {"nav-vr", true, [&] { return MenuRealm(out, request, debug); }},
        {"c-vs", system, [&] { return GetSubscribers(out, request); }},
        {"c-vr", true, [&] { return GetRealms(out, request); }},
        {"t-sys", debug && system, [&] { return GetTablesSystem(out, request); }},
        {"t-vs", debug, [&] { return GetTablesSubscriber(out, request); }},
        {"t-vr", debug, [&] { return GetTablesRealm(out, request); }},
    };
    const auto* chosen = std::find_if(std::begin(documents), std::end(documents), [&](const auto& document) {
      return document.allowed && Strcasecmp(request->act, document.act) == 0;
    });
    if (chosen == std::end(documents))
      *response = kResponseNoPage;
    else if (!chosen->generator())
      out << kDeclaration << "<response>\n    <result>Failed</result>\n</response>\n";
  }
  AttrValParser::Free(wanted);
  return pageOnModuleHeap(out.view());
}

}  // namespace cairn
