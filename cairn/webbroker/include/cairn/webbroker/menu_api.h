// "/cgi/menu": the XML documents the Flash front end draws its navigation
// tree from, made on every request from the registry of web commands: the
// menus of the system, of one vSwitch and of one vRouter.
#pragma once

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "cairn/smdb/cairn_env.h"
#include "cairn/util/refp.h"
#include "cairn/webbroker/www_common.h"

namespace cairn {

class MenuApi {
 public:
  struct menuItem;
  // Items by key in byte order; the map owns them.
  using MenuTree = std::map<std::string, std::unique_ptr<menuItem>>;
  struct menuItem {
    std::string text;
    std::string href;
    std::string target;  // written only with href
    std::string dynamicNodes;
    std::string space;
    MenuTree children;
  };
  // Whether a command path belongs in the menu of a level, for the user of
  // the environment.
  using MenuFilter = bool (*)(const std::string& command, const refp<cairn_env>& env);

  // The document the query's act asks for (compared ignoring case: the
  // menus "nav-sys" for system profiles, "nav-vs", "nav-vr"; the lists
  // "c-vs" for system profiles, "c-vr"; with "debug" the table lists
  // "t-sys", "t-vs", "t-vr" for system profiles) as a text on the module
  // heap, kind 0. A vSwitch profile gets its own vSwitch's documents only;
  // vs or vr not a 32-bit number: the "Invalid vSwitch"/"Invalid vRouter"
  // page; an unparsable query null, kind 5; no or another act: "", kind 5;
  // a list whose web command is not registered: the failure document.
  static char* ProcessRequest(wwwCommon* request, HttpResponse* response);

  // The menus of level 0 (vSwitch and vRouter set to 0), 1 (vRouter set to
  // 0) and 2; always true.
  static bool MenuSystem(std::ostringstream& out, wwwCommon* request, bool debug);
  static bool MenuSubscriber(std::ostringstream& out, wwwCommon* request, bool debug);
  static bool MenuRealm(std::ostringstream& out, wwwCommon* request, bool debug);
  // One level's menu: every registered command that passes `filter`, each
  // of its views an item under folders of its path's words, and the
  // level's fixed items.
  static bool MenuHelper(std::ostringstream& out, wwwCommon* request, bool debug, int level, MenuFilter filter);
  static bool MenuSystemCallback(const std::string& command, const refp<cairn_env>& env);
  static bool MenuSubscriberCallback(const std::string& command, const refp<cairn_env>& env);
  static bool MenuRealmCallback(const std::string& command, const refp<cairn_env>& env);
  // Whether the path holds the word "debug" (any case; only the first
  // " debug" counts).
  static bool isMenuDebug(const std::string& path);
  // The item of the path's last word, made with its folders when missing; a
  // command directly below the level gets a leaf of its own ("<word> list",
  // or "<word>" with `noListSuffix`), keyed to come first.
  static menuItem* findMenu(MenuTree* bigMenu, const std::string& path, int level, bool noListSuffix);
  static void outputMenu(std::ostringstream& out, const menuItem& item);
  // The tree's leaves, then its folders, each in key order.
  static void outputMenu(std::ostringstream& out, const MenuTree* tree);
  static const char* virtString(unsigned level);

  // The vSwitches ("switchServices vSwitches") and the vRouters of vSwitch
  // `vsNum` ("vSwitch vRouters") the user may see, each an item opening its
  // own menu and its row's table page; false when the command is not
  // registered. A row without its number is left out.
  static bool GetSubscribers(std::ostringstream& out, wwwCommon* request);
  static bool GetRealms(std::ostringstream& out, wwwCommon* request);
  // Every registered table of level 0, 1 or 2 and of every level, by name,
  // each linked to its raw table page; always true.
  static bool GetTablesSystem(std::ostringstream& out, wwwCommon* request);
  static bool GetTablesSubscriber(std::ostringstream& out, wwwCommon* request);
  static bool GetTablesRealm(std::ostringstream& out, wwwCommon* request);
  static bool GetTablesHelper(std::ostringstream& out, wwwCommon* request, int level);
};

}  // namespace cairn
