// The navigation menus of a registry of some hundreds of web commands
// against a model of the menu written the plain way: a map of items per
// folder keyed by text, every path split and every link made per command
// view, the filters' access asked of WebCommon command by command. The
// registry mixes the cases that the menu's own bookkeeping could get wrong:
// paths that are prefixes of others and share their first words, words of
// odd capitalisation and words that collide with the "0" keys of own
// leaves, debug words and views, hidden commands, action and keyless
// tables, and paths of every access rule for each profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cairn/httpd/httpcmd.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/webbroker/menu_api.h"
#include "cairn/webbroker/web_common.h"
#include "menu_test_tables.h"

namespace cairn {
namespace {

using namespace cairn::test::menu;

// --- The registry

const httpcmd_show kPlain{nullptr, 0, nullptr, nullptr, nullptr}, kVerbose{"verbose", 0, nullptr, nullptr, nullptr},
    kDebug{"debug", 0, nullptr, nullptr, nullptr}, kDetail{"Detail", 0, nullptr, nullptr, nullptr},
    kZero{"0x", 0, nullptr, nullptr, nullptr}, kCommunity{"community", 0, nullptr, nullptr, nullptr};
// Each set starts with the nameless view because view 0 is linked without "show" and its name is
// never read; later entries must have a name. Three columns are enough, as a command gets at most
// three views.
const httpcmd_show* const kViewSets[][3] = {
    {&kPlain, &kVerbose, &kDebug},
    {&kPlain, &kDetail, &kVerbose},
    {&kPlain, &kZero, &kCommunity},
    {&kPlain, &kDebug, &kDetail},
};
// The null entry gives commands with no table: without views they are left out of the menu, with
// views their own leaf gets the " list" suffix, since there is no table to ask for its keys.
smdb_table* const kTables[] = {&smdb_table__menuUser, &smdb_table__menuHttpd, &smdb_table__menuSave, nullptr};

// Paths of three parts, each part none, one or two words; the level
// prefixes and the rules' own paths among them.
const char* const kFirst[] = {"switchServices",
                              "SwitchServices",
                              "debug",
                              "Debug",
                              "reports",
                              "0ip",
                              "ab",
                              "a",
                              "vSwitch",
                              "vSwitch loadBalance",
                              "vSwitch resource",
                              "vSwitch switchServices",
                              "vSwitch vRouter",
                              "vSwitch vRouter ip",
                              "vSwitch vRouter Vlan",
                              "vSwitch tessera"};
// With the first part "vSwitch vRouter ip", the word "0ip" yields the key "0ip" below the folder
// "Ip", the same key that the own leaf of a keyless "vSwitch vRouter ip" gets, so the two share
// one item.
const char* const kSecond[] = {"",
                               "snmp",
                               "Snmp",
                               "httpd debug",
                               "ftp",
                               "ftpx",
                               "reset",
                               "ip",
                               "0ip",
                               "IP",
                               "a",
                               "ab",
                               "zed",
                               "Zed",
                               "debugger",
                               "ping",
                               "import",
                               "serviceBandwidth",
                               "portBandwidth",
                               "arp flush"};
// "verbose", "community", "debug" and "0x" are also names of views, so a command's path can equal
// another command's path with its view added, and both then reach one item.
const char* const kThird[] = {"",  "community", "debug", "version", "saveCfg", "logout",
                              "x", "X",         "0x",    "0x list", "verbose", "a debugx debug"};

// Every path once, each registered with a table, views and flags of its
// own choice, the same on every run.
void register_commands() {
  // Deques, because push_back leaves the addresses of earlier elements valid: each command points
  // into its path's characters and the registry is handed the command's address. A growing vector
  // would move both.
  static std::deque<std::string> paths;
  static std::deque<httpcmd_arg> commands;
  if (!commands.empty()) return;
  std::mt19937 random(228);
  // Different splits can give one path: "vSwitch vRouter" with "ip", and "vSwitch vRouter ip" with
  // nothing. The map keeps it once and fixes the order in which the second loop draws its choices.
  std::map<std::string, bool> chosen;
  for (const char* first : kFirst)
    for (const char* second : kSecond)
      for (const char* third : kThird) {
        std::string path = first;
        for (const char* part : {second, third})
          if (*part) (path += ' ') += part;
        // A path without a third part is taken without drawing a number; of the others about one
        // in three is. Changing the order of this test shifts every later draw and so the whole
        // registry.
        if (!*third || random() % 3 == 0) chosen[path] = true;
      }
  for (const auto& [path, unused] : chosen) {
    paths.push_back(path);
    // One draw decides everything from separate bits. With 293: 293 % 4 gives one view, 293 % 17
    // is 4 so it is not hidden, 18 % 4 picks table 2 and 1 % 4 picks view set 1.
    const unsigned choice = random();
    const uint8_t nviews = choice % 4;
    const uint8_t hidden = choice % 17 == 0;
    commands.push_back(httpcmd_arg{kTables[(choice >> 4) % 4], paths.back().c_str(), nullptr, nviews, 0, 0, 0, hidden,
                                   nullptr, nviews ? kViewSets[(choice >> 8) % 4] : nullptr});
    httpcmd::add(paths.back(), &commands.back());
  }
}

// --- The model

struct ModelItem {
  // The text is what the menu shows; the key in the parent's map decides the order and may carry
  // an extra "0" in front. An empty href marks a folder that no command or view links to.
  std::string text, href, space;
  std::map<std::string, std::unique_ptr<ModelItem>> children;
};
using ModelTree = std::map<std::string, std::unique_ptr<ModelItem>>;

// Finds or makes the item of a path, skipping its first `level` words. The path must have more
// words than that, otherwise the result is null, which the caller would dereference. "vSwitch
// vRouter vlan" at level 2 without noListSuffix gives the folder "Vlan" holding the key "0vlan
// list" with the text "vlan list".
ModelItem* model_find(ModelTree& tree, const std::string& path, size_t level, bool noListSuffix) {
  std::istringstream in(path);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  const bool ownLeaf = words.size() == level + 1;
  // A command directly below the level would be a bare top item, so a second word is added to turn
  // the first into a folder with the command's link inside it.
  if (ownLeaf) words.push_back(noListSuffix ? words.back() : words.back() + " list");
  ModelTree* at = &tree;
  ModelItem* item = nullptr;
  for (size_t i = level; i < words.size(); ++i) {
    std::string word = words[i];
    const auto c = static_cast<unsigned char>(word[0]);
    // Only the first letter changes, up at the first shown word and down at later ones, so
    // "switchServices" and "SwitchServices" meet in one folder while "IP" becomes "iP" and stays
    // apart from "ip".
    word[0] = char(i == level ? std::toupper(c) : std::tolower(c));
    std::unique_ptr<ModelItem>& slot = (*at)[ownLeaf && i + 1 == words.size() ? "0" + word : word];
    // The text is set only when the item is made. On a key collision the first path's text stays,
    // whereas the caller's href overwrites the earlier one.
    if (!slot) slot = std::make_unique<ModelItem>(ModelItem{word, "", "", {}});
    item = slot.get();
    at = &item->children;
  }
  return item;
}

void model_write(std::string& out, const ModelTree& tree);

void model_write(std::string& out, const ModelItem& item) {
  if (item.href.empty() && item.children.empty()) return;
  out += "<menuItem text=\"" + item.text + "\"";
  if (!item.href.empty()) out += " href=\"" + item.href + "\"";
  if (!item.space.empty()) out += " space=\"" + item.space + "\"";
  if (item.children.empty()) {
    out += "/>\n";
    return;
  }
  out += ">\n";
  model_write(out, item.children);
  out += "</menuItem>\n";
}

// Two passes over the same map: first the items without children, then the folders, each in key
// order. A link thus stands before a folder whose key sorts ahead of it.
void model_write(std::string& out, const ModelTree& tree) {
  for (const bool folders : {false, true})
    for (const auto& [key, item] : tree)
      if (item->children.empty() != folders) model_write(out, *item);
}

// The missing blank in "vSwitch" at level 0 and in "vSwitch vRouter" at level 1 is deliberate in
// effect: "vSwitch vRouters" is refused at both, and at level 2 for lack of the blank. The access
// is asked only for paths of the right form, and 1 means refused.
bool model_takes(const std::string& path, int level, const refp<cairn_env>& env) {
  const bool form = level == 0   ? path.rfind("vSwitch", 0) != 0
                    : level == 1 ? path.rfind("vSwitch ", 0) == 0 && path.rfind("vSwitch vRouter", 0) != 0
                                 : path.rfind("vSwitch vRouter ", 0) == 0;
  return form && WebCommon::getCommandAccessRights(env, path) != 1;
}

struct Request {
  const char* profile;
  uint32_t sessionVSwitch;
  int level;
  uint32_t vs, vr;
  bool debug;
  const char* sid;
};

bool model_is_debug(std::string path) {
  for (char& c : path) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (path.rfind("debug", 0) == 0 && (path.size() == 5 || path[5] == ' ')) return true;
  // Only the first " debug" is looked at. In "a debugx debug" it stands at 1, the character at 7
  // is "x", and the path does not count as a debug path despite its last word.
  const size_t at = path.find(" debug");
  return at != std::string::npos && (at + 6 == path.size() || path[at + 6] == ' ');
}

// The link of view `view` of the command, for the request.
std::string model_link(const httpcmd_arg& command, unsigned view, const Request& r, const std::string& sid) {
  std::string link = std::string("/cgi/action?cmd=") + command.name;
  // Done before anything else is appended, so that only the blanks of the command turn into plus
  // signs and a sid keeps its own.
  std::replace(link.begin(), link.end(), ' ', '+');
  if (view > 0) link.append("&amp;show=").append(command.views[view]->name);
  link += sid;
  // A vRouter makes the vSwitch appear even when it is 0: vs 0 and vr 5 give "vs=0" and "vr=5",
  // while vs 0 and vr 0 give neither.
  if (r.vs != 0 || r.vr != 0) link.append("&amp;vs=").append(std::to_string(r.vs));
  if (r.vr != 0) link.append("&amp;vr=").append(std::to_string(r.vr));
  return link;
}

// The items of the registry's commands that the request's menu lists.
ModelTree model_tree(const Request& r, const std::string& sid) {
  wwwCommon request{};
  char user[] = "ann", address[] = "10.1.1.1";
  request.user = user;
  request.clientAddress = address;
  // The session's vSwitch goes into the top byte, the requested one above the vRouter's byte: 3, 3
  // and 5 make 0x03000305. A vRouter above 255 would run into the vSwitch's bits.
  const refp<cairn_env> env =
      WebCommon::RequestEnvironment(&request, r.profile, r.sessionVSwitch << 24 | r.vs << 8 | r.vr);
  ModelTree menu;
  for (const httpcmd_arg* c = httpcmd::next(""); c; c = httpcmd::next(c->name)) {
    if (c->hidden || !model_takes(c->name, r.level, env)) continue;
    const bool action = c->table && c->table->isAction();
    if (c->nviews == 0 && !action) continue;
    // An action without views still gets one round, as view 0, for its plain link.
    for (unsigned v = 0; v < std::max<unsigned>(c->nviews, 1); ++v) {
      const std::string path = v > 0 ? std::string(c->name) + " " + c->views[v]->name : c->name;
      // The test sees the path with the view's name, so a debug view of an ordinary command is
      // hidden too.
      if (r.debug || !model_is_debug(path))
        model_find(menu, path, size_t(r.level), action || (c->table && c->table->nKeys() == 0))->href =
            model_link(*c, v, r, sid);
    }
  }
  return menu;
}

// The document of the request's menu as the model makes it.
std::string model_menu(const Request& r) {
  const std::string vs = std::to_string(r.vs), vr = std::to_string(r.vr);
  const std::string sid = *r.sid ? "&amp;sid=" + htmlEscape(r.sid) : "";
  ModelTree menu = model_tree(r, sid);
  const bool vSwitchUser = std::string(r.profile).rfind("vSwitch", 0) == 0;
  const char* const contexts[] = {"System", "vSwitch", "vRouter"};
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<menu context=\"";
  out.append(vSwitchUser && r.level == 1 ? "System" : contexts[r.level]).append("\">\n");
  const std::string levelItems[] = {"<menuItem text=\"vSwitch\" dynamicNodes=\"/cgi/menu?act=c-vs" + sid +
                                        "\" href=\"/cgi/action?cmd=vSwitch" + sid + "\"/>\n",
                                    "<menuItem text=\"vRouter\" dynamicNodes=\"/cgi/menu?act=c-vr&amp;vs=" + vs + sid +
                                        "\" href=\"/cgi/action?cmd=vSwitch+vRouter&amp;vs=" + vs + sid + "\"/>\n",
                                    ""};
  out += levelItems[r.level];
  // Every top item is a folder, since a command directly below the level gets its own leaf, so the
  // first key is also the first one written.
  if (r.level < 2 && !menu.empty()) menu.begin()->second->space = "5";
  model_write(out, menu);
  if (!vSwitchUser)
    out.append("<menuItem text=\"Tools\" space=\"5\">\n<menuItem text=\"Switch View\" href=\"/cgi/xml?act=box-swf")
        .append(sid)
        .append("\" target=\"_blank\"/>\n</menuItem>\n");
  const std::string nodes[] = {"/cgi/menu?act=t-sys", "/cgi/menu?act=t-vs&amp;vs=" + vs,
                               "/cgi/menu?act=t-vr&amp;vs=" + vs + "&amp;vr=" + vr};
  if (r.debug)
    out.append("<menuItem text=\"CAIRN\" dynamicNodes=\"")
        .append(nodes[r.level])
        .append(sid)
        .append("\" space=\"20\"/>\n");
  return out + "</menu>\n";
}

// The document of the request's menu as MenuApi makes it.
std::string product_menu(const Request& r) {
  char user[] = "ann", address[] = "10.1.1.1";
  // The request keeps pointers into these strings, so they must live until MenuHelper returns. The
  // numbers are passed both as text and as values, and the two must agree.
  std::string vs = std::to_string(r.vs), vr = std::to_string(r.vr), sid = r.sid;
  wwwCommon request{};
  request.profile = r.profile;
  request.user = user;
  request.clientAddress = address;
  request.sessionVSwitch = r.sessionVSwitch;
  request.vSwitchNumber = r.vs;
  request.vRouterNumber = r.vr;
  request.vs = vs.data();
  request.vr = vr.data();
  request.sid = sid.data();
  const MenuApi::MenuFilter filters[] = {MenuApi::MenuSystemCallback, MenuApi::MenuSubscriberCallback,
                                         MenuApi::MenuRealmCallback};
  std::ostringstream out;
  EXPECT_TRUE(MenuApi::MenuHelper(out, &request, r.debug, r.level, filters[r.level]));
  return out.str();
}

// Every profile at each level, in vSwitch 0 (which refuses the
// load-balancing paths) and 3, with debug on (system profiles only) and
// off, without a sid and with one to escape.
std::vector<Request> every_request() {
  const struct {
    const char* profile;
    uint32_t sessionVSwitch;
    bool mayDebug;
  } users[] = {
      {"systemAdmin", 0, true}, {"systemOperator", 0, true}, {"vSwitchAdmin", 3, false}, {"vSwitchOperator", 3, false}};
  const struct {
    int level;
    uint32_t vs, vr;
  } places[] = {{0, 0, 0}, {1, 0, 0}, {1, 3, 0}, {2, 0, 5}, {2, 3, 5}};
  // Four users, five places, two debug settings and two sids make 80 requests; for the vSwitch
  // profiles both debug settings come out as off.
  std::vector<Request> requests;
  for (const auto& user : users)
    for (const auto& place : places)
      for (const bool debug : {false, true})
        for (const char* sid : {"", "S&\"<1"})
          requests.push_back(
              {user.profile, user.sessionVSwitch, place.level, place.vs, place.vr, debug && user.mayDebug, sid});
  return requests;
}

TEST(MenuModel, EveryProfilesMenuOfEachLevelIsTheModelsByteForByte) {
  register_commands();
  size_t menuItems = 0;
  for (const Request& r : every_request()) {
    SCOPED_TRACE(std::string(r.profile) + " level " + std::to_string(r.level) + " debug " + std::to_string(r.debug) +
                 " sid '" + r.sid + "' vs " + std::to_string(r.vs));
    const std::string model = model_menu(r), product = product_menu(r);
    const auto differ = std::mismatch(model.begin(), model.end(), product.begin(), product.end());
    // The position never exceeds either length, because the comparison stops at the shorter end,
    // so the two substr calls in the message cannot throw.
    const size_t at = size_t(differ.first - model.begin());
    EXPECT_EQ(product, model) << "first difference at " << at
                              << ":\n  model:   " << model.substr(at > 200 ? at - 200 : 0, 400)
                              << "\n  product: " << product.substr(at > 200 ? at - 200 : 0, 400);
    for (size_t found = 0; (found = product.find("<menuItem", found)) != std::string::npos; ++found) ++menuItems;
  }
  // The registry gives every level items, not only the fixed ones.
  EXPECT_GT(menuItems, 2000U);
}

}  // namespace
}  // namespace cairn
