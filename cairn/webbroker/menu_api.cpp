// The navigation menus of "/cgi/menu".

#include "cairn/webbroker/menu_api.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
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

// The command path with its blanks as "+", as a link names it.
std::string command_in_link(const char* command) { return searchReplace(command, ' ', "+"); }

// Sets `href` to the link to the table page of the command's view `view`
// (the command part `commandPart` made once for all its views), in place:
// the menu sets one per view of every command of the registry.
void set_command_link(std::string& href, const std::string& commandPart, const httpcmd_arg& command, unsigned view,
                      const wwwCommon* request, const RequestParts& parts) {
  href.assign("/cgi/action?cmd=").append(commandPart);
  if (view > 0) href.append("&amp;show=").append(command.views[view]->name);
  href += parts.sid;
  if (request->vSwitchNumber != 0 || request->vRouterNumber != 0) href.append("&amp;vs=").append(parts.vs);
  if (request->vRouterNumber != 0) href.append("&amp;vr=").append(parts.vr);
}

// The word with its first letter in upper case (`first`) or lower case, as
// the C locale changes ASCII letters.
void capitalise(std::string& word, bool first) {
  if (word.empty()) return;
  char& c = word[0];
  if (first && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (!first && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

void append_attribute(std::string& text, const char* name, std::string_view value) {
  text.append(" ").append(name).append("=\"").append(value).append("\"");
}

void append_item(std::string& text, const MenuApi::menuItem& item);

// The tree's leaves, then its folders, each in key order.
void append_tree(std::string& text, const MenuApi::MenuTree& tree) {
  for (const bool folders : {false, true})
    for (const auto& [key, item] : tree)
      if (item->children.empty() != folders) append_item(text, *item);
}

void append_item(std::string& text, const MenuApi::menuItem& item) {
  if (item.href.empty() && item.children.empty() && item.dynamicNodes.empty()) return;
  text += "<menuItem";
  append_attribute(text, "text", item.text);
  if (!item.dynamicNodes.empty()) append_attribute(text, "dynamicNodes", item.dynamicNodes);
  if (!item.href.empty()) {
    append_attribute(text, "href", item.href);
    if (!item.target.empty()) append_attribute(text, "target", item.target);
  }
  if (!item.space.empty()) append_attribute(text, "space", item.space);
  if (item.children.empty()) {
    text += "/>\n";
    return;
  }
  text += ">\n";
  append_tree(text, item.children);
  text += "</menuItem>\n";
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

void add_commands(MenuApi::MenuTree* bigMenu, const wwwCommon* request, bool debug, int level,
                  MenuApi::MenuFilter filter, const refp<cairn_env>& env) {
  const RequestParts parts(request);
  for (const httpcmd_arg* command = httpcmd::next(""); command; command = httpcmd::next(command->name)) {
    if (command->hidden || !filter(command->name, env)) continue;
    const bool action = command->table && command->table->isAction();
    if (command->nviews == 0 && !action) continue;
    const bool noListSuffix = action || (command->table && command->table->nKeys() == 0);
    const unsigned views = command->nviews == 0 ? 1 : command->nviews;
    const std::string commandPart = command_in_link(command->name);
    for (unsigned view = 0; view < views; ++view) {
      std::string path = command->name;
      if (view > 0) (path += ' ') += command->views[view]->name;
      if (!debug && MenuApi::isMenuDebug(path)) continue;
      set_command_link(MenuApi::findMenu(bigMenu, path, level, noListSuffix)->href, commandPart, *command, view,
                       request, parts);
    }
  }
}

}  // namespace

const char* MenuApi::virtString(unsigned level) {
  static const char* const kLabels[] = {"System", "vSwitch", "vRouter"};
  return level < 3 ? kLabels[level] : "unknown";
}

bool MenuApi::isMenuDebug(const std::string& path) {
  // Compared in place, ignoring ASCII case: every command path and view of
  // the registry is asked on each request.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  const auto debug_at = [&](size_t at) {
    static constexpr std::string_view kWord = "debug";
    if (path.size() < at + kWord.size()) return false;
    for (size_t i = 0; i < kWord.size(); ++i)
      if (lower(path[at + i]) != kWord[i]) return false;
    return true;
  };
  const auto word_ends = [&](size_t after) { return after == path.size() || path[after] == ' '; };
  if (debug_at(0) && word_ends(5)) return true;
  for (size_t at = path.find(' '); at != std::string::npos; at = path.find(' ', at + 1))
    if (debug_at(at + 1)) return word_ends(at + 6);
  return false;
}

bool MenuApi::MenuSystemCallback(const std::string& command, const refp<cairn_env>& env) {
  return command.rfind("vSwitch", 0) != 0 && allowed(command, env);
}

bool MenuApi::MenuSubscriberCallback(const std::string& command, const refp<cairn_env>& env) {
  return command.rfind("vSwitch ", 0) == 0 && command.rfind("vSwitch vRouter", 0) != 0 && allowed(command, env);
}

bool MenuApi::MenuRealmCallback(const std::string& command, const refp<cairn_env>& env) {
  return command.rfind("vSwitch vRouter ", 0) == 0 && allowed(command, env);
}

MenuApi::menuItem* MenuApi::findMenu(MenuTree* bigMenu, const std::string& path, int level, bool noListSuffix) {
  // Kept from call to call: the menu asks it for every view of every
  // command of the registry, and the words are mostly short.
  thread_local std::vector<std::string> words;
  thread_local std::string ownKey;
  words.clear();
  tokenizeSpace(path, words);
  const size_t first = size_t(level);
  const bool ownLeaf = words.size() == first + 1;
  if (ownLeaf) words.push_back(noListSuffix ? words.back() : words.back() + " list");
  MenuTree* tree = bigMenu;
  menuItem* item = nullptr;
  for (size_t i = first; i < words.size(); ++i) {
    std::string& word = words[i];
    capitalise(word, i == first);
    const bool leafOfItsOwn = ownLeaf && i + 1 == words.size();
    if (leafOfItsOwn) ownKey.assign("0").append(word);
    const std::string& key = leafOfItsOwn ? ownKey : word;
    auto found = tree->find(key);
    if (found == tree->end()) {
      auto made = std::make_unique<menuItem>();
      made->text = word;
      found = tree->emplace(key, std::move(made)).first;
    }
    item = found->second.get();
    tree = &item->children;
  }
  return item;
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
  MenuTree bigMenu;
  add_commands(&bigMenu, request, debug, level, filter, env);

  // The document is made in one text, kept from request to request (a
  // system menu runs to hundreds of kilobytes), and streamed at once.
  thread_local std::string document;
  const char* context = is_vswitch_profile(request->profile) && level == 1 ? "System" : virtString(unsigned(level));
  document.assign(kDeclaration).append("<menu context=\"").append(context).append("\">\n");
  const RequestParts parts(request);
  menuItem levelItem;
  if (level == 0) {
    levelItem = {"vSwitch", "/cgi/action?cmd=vSwitch" + parts.sid, "", "/cgi/menu?act=c-vs" + parts.sid, "", {}};
  } else if (level == 1) {
    levelItem = {"vRouter", "/cgi/action?cmd=vSwitch+vRouter&amp;vs=" + parts.vs + parts.sid,
                 "",        "/cgi/menu?act=c-vr&amp;vs=" + parts.vs + parts.sid,
                 "",        {}};
  }
  if (!levelItem.text.empty()) {
    append_item(document, levelItem);
    if (!bigMenu.empty()) bigMenu.begin()->second->space = "5";
  }
  append_tree(document, bigMenu);
  if (is_system_profile(request->profile)) {
    menuItem tools{"Tools", "", "", "", "5", {}};
    auto view = std::make_unique<menuItem>();
    *view = {"Switch View", "/cgi/xml?act=box-swf" + parts.sid, HTML_WINDOW_NEW, "", "", {}};
    tools.children["Switch View"] = std::move(view);
    append_item(document, tools);
  }
  if (debug) {
    static const char* const kTables[] = {"/cgi/menu?act=t-sys",
                                          "/cgi/menu?act=t-vs&amp;vs=", "/cgi/menu?act=t-vr&amp;vs="};
    std::string nodes = kTables[level];
    if (level >= 1) nodes += parts.vs;
    if (level == 2) nodes += "&amp;vr=" + parts.vr;
    append_item(document, menuItem{"CAIRN", "", "", nodes + parts.sid, "20", {}});
  }
  document += "</menu>\n";
  // Into the stream's own text, grown once to its size, where the
  // stream's buffer doubled its way up to the document (a dozen copies and
  // fresh pages of a growing buffer of hundreds of kilobytes).
  std::string text = std::move(*out.rdbuf()).str();
  text.reserve(text.size() + document.size());
  text += document;
  out.str(std::move(text));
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
