// The navigation menus of "/cgi/menu".

#include "cairn/webbroker/menu_api.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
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

// The item's link to the table page of the command's view `view`.
std::string command_link(const httpcmd_arg& command, unsigned view, const wwwCommon* request,
                         const RequestParts& parts) {
  std::string href = "/cgi/action?cmd=" + searchReplace(command.name, ' ', "+");
  if (view > 0) href += std::string("&amp;show=") + command.views[view]->name;
  href += parts.sid;
  if (request->vSwitchNumber != 0 || request->vRouterNumber != 0) href += "&amp;vs=" + parts.vs;
  if (request->vRouterNumber != 0) href += "&amp;vr=" + parts.vr;
  return href;
}

std::string capitalised(std::string word, bool first) {
  if (!word.empty()) {
    const auto c = static_cast<unsigned char>(word[0]);
    word[0] = char(first ? std::toupper(c) : std::tolower(c));
  }
  return word;
}

void write_attribute(std::ostringstream& out, const char* name, const std::string& value) {
  out << ' ' << name << "=\"" << value << '"';
}

// The environment the menus decide access and read rows with: the request's
// user and profile, its own vSwitch, in vSwitch `vSwitch` and vRouter
// `vRouter`.
refp<cairn_env> menu_env(const wwwCommon* request, uint32_t vSwitch, uint32_t vRouter) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_HTTP);
  env->set_profile(text_or_empty(request->user), "http", "password", text_or_empty(request->clientAddress),
                   request->profile);
  env->subRealm = (request->sessionVSwitch & 0xFF) << 24 | (vSwitch & 0xFF) << 8 | (vRouter & 0xFF);
  return env;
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
  const std::string page = "/cgi/action?cmd=" + searchReplace(command->name, ' ', "+");
  write_list_start(out, context);
  const std::unique_ptr<smdb_iterator> it(command->table->makeIterator(env.get()));
  while (it && it->next()) {
    if (!it->row().haveField(1)) continue;
    const std::string query = rowQuery(uint32_t(std::atoi(it->row().toString(1).c_str())));
    out << "<menuItem";
    write_attribute(out, "text", htmlEscape(it->row().toString(0)));
    write_attribute(out, "menu_xml", std::string("/cgi/menu?act=") + menuAct + query);
    write_attribute(out, "href", page + query + "&amp;rid=" + htmlEscape(it->row_identifier(";")));
    out << "/>\n";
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
    for (unsigned view = 0; view < views; ++view) {
      std::string path = command->name;
      if (view > 0) (path += ' ') += command->views[view]->name;
      if (!debug && MenuApi::isMenuDebug(path)) continue;
      MenuApi::findMenu(bigMenu, path, level, noListSuffix)->href = command_link(*command, view, request, parts);
    }
  }
}

}  // namespace

const char* MenuApi::virtString(unsigned level) {
  static const char* const kLabels[] = {"System", "vSwitch", "vRouter"};
  return level < 3 ? kLabels[level] : "unknown";
}

bool MenuApi::isMenuDebug(std::string path) {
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
  std::vector<std::string> words;
  tokenizeSpace(path, words);
  const size_t first = size_t(level);
  const bool ownLeaf = words.size() == first + 1;
  if (ownLeaf) words.push_back(noListSuffix ? words.back() : words.back() + " list");
  MenuTree* tree = bigMenu;
  menuItem* item = nullptr;
  for (size_t i = first; i < words.size(); ++i) {
    const std::string word = capitalised(words[i], i == first);
    const std::string key = ownLeaf && i + 1 == words.size() ? "0" + word : word;
    std::unique_ptr<menuItem>& slot = (*tree)[key];
    if (!slot) {
      slot = std::make_unique<menuItem>();
      slot->text = word;
    }
    item = slot.get();
    tree = &item->children;
  }
  return item;
}

void MenuApi::outputMenu(std::ostringstream& out, const menuItem& item) {
  if (item.href.empty() && item.children.empty() && item.dynamicNodes.empty()) return;
  out << "<menuItem";
  write_attribute(out, "text", item.text);
  if (!item.dynamicNodes.empty()) write_attribute(out, "dynamicNodes", item.dynamicNodes);
  if (!item.href.empty()) {
    write_attribute(out, "href", item.href);
    if (!item.target.empty()) write_attribute(out, "target", item.target);
  }
  if (!item.space.empty()) write_attribute(out, "space", item.space);
  if (item.children.empty()) {
    out << "/>\n";
    return;
  }
  out << ">\n";
  outputMenu(out, &item.children);
  out << "</menuItem>\n";
}

void MenuApi::outputMenu(std::ostringstream& out, const MenuTree* tree) {
  for (const bool folders : {false, true})
    for (const auto& [key, item] : *tree)
      if (item->children.empty() != folders) outputMenu(out, *item);
}

bool MenuApi::MenuHelper(std::ostringstream& out, wwwCommon* request, bool debug, int level, MenuFilter filter) {
  const refp<cairn_env> env = menu_env(request, request->vSwitchNumber, request->vRouterNumber);
  MenuTree bigMenu;
  add_commands(&bigMenu, request, debug, level, filter, env);

  write_list_start(out, is_vswitch_profile(request->profile) && level == 1 ? "System" : virtString(unsigned(level)));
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
    outputMenu(out, levelItem);
    if (!bigMenu.empty()) bigMenu.begin()->second->space = "5";
  }
  outputMenu(out, &bigMenu);
  if (is_system_profile(request->profile)) {
    menuItem tools{"Tools", "", "", "", "5", {}};
    auto view = std::make_unique<menuItem>();
    *view = {"Switch View", "/cgi/xml?act=box-swf" + parts.sid, HTML_WINDOW_NEW, "", "", {}};
    tools.children["Switch View"] = std::move(view);
    outputMenu(out, tools);
  }
  if (debug) {
    static const char* const kTables[] = {"/cgi/menu?act=t-sys",
                                          "/cgi/menu?act=t-vs&amp;vs=", "/cgi/menu?act=t-vr&amp;vs="};
    std::string nodes = kTables[level];
    if (level >= 1) nodes += parts.vs;
    if (level == 2) nodes += "&amp;vr=" + parts.vr;
    outputMenu(out, menuItem{"CAIRN", "", "", nodes + parts.sid, "20", {}});
  }
  out << "</menu>\n";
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
    out << "<menuItem";
    write_attribute(out, "text", table->getName());
    write_attribute(out, "href",
                    std::string("/cgi/action?cmd=") + table->getName() + "&amp;act=raw" + parts.sid + numbers);
    out << "/>\n";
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
  if (!WebCommon::string2Uint32(request->vs, &request->vSwitchNumber, 10)) {
    WebCommon::simpleHtmlErrorPage(out, request, "Invalid vSwitch");
  } else if (!WebCommon::string2Uint32(request->vr, &request->vRouterNumber, 10)) {
    WebCommon::simpleHtmlErrorPage(out, request, "Invalid vRouter");
  } else {
    if (is_vswitch_profile(request->profile)) {
      request->vSwitchNumber = request->sessionVSwitch;
      AttrValParser::Replace(&request->vs, request->sessionVSwitch);
      if (Strcasecmp(request->act, "nav-sys") == 0) AttrValParser::Replace(&request->act, "nav-vs");
    }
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
  return pageOnModuleHeap(out.str());
}

}  // namespace cairn
