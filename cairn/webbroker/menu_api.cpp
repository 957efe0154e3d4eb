// The navigation menus of "/cgi/menu".

#include "cairn/webbroker/menu_api.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/htmlform.h"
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

// The environment the filters decide access with: the request's user and
// profile in its vSwitch and vRouter.
refp<cairn_env> menu_env(const wwwCommon* request) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_HTTP);
  env->set_profile(text_or_empty(request->user), "http", "password", text_or_empty(request->clientAddress),
                   request->profile);
  env->subRealm = (request->vSwitchNumber & 0xFF) << 8 | (request->vRouterNumber & 0xFF);
  return env;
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
  for (char& c : path) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (path.rfind("debug", 0) == 0 && (path.size() == 5 || path[5] == ' ')) return true;
  const size_t at = path.find(" debug");
  if (at == std::string::npos) return false;
  const size_t after = at + 6;
  return after == path.size() || path[after] == ' ';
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
  const refp<cairn_env> env = menu_env(request);
  MenuTree bigMenu;
  add_commands(&bigMenu, request, debug, level, filter, env);

  const char* context = is_vswitch_profile(request->profile) && level == 1 ? "System" : virtString(unsigned(level));
  out << kDeclaration << "<menu context=\"" << context << "\">\n";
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
    using Generator = bool (*)(std::ostringstream&, wwwCommon*, bool);
    const struct {
      const char* act;
      bool allowed;
      Generator generator;
    } documents[] = {
        {"nav-sys", is_system_profile(request->profile), MenuSystem},
        {"nav-vs", true, MenuSubscriber},
        {"nav-vr", true, MenuRealm},
    };
    const auto* chosen = std::find_if(std::begin(documents), std::end(documents), [&](const auto& document) {
      return document.allowed && Strcasecmp(request->act, document.act) == 0;
    });
    if (chosen == std::end(documents))
      *response = kResponseNoPage;
    else
      chosen->generator(out, request, debug);
  }
  AttrValParser::Free(wanted);
  return pageOnModuleHeap(out.str());
}

}  // namespace cairn
