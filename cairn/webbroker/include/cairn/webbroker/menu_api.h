// "/cgi/menu": the XML documents the Flash front end draws its navigation
// tree from, made on every request from the registry of web commands: the
// menus of the system, of one vSwitch and of one vRouter.
#pragma once

#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cairn/smdb/cairn_env.h"
#include "cairn/util/refp.h"
#include "cairn/webbroker/www_common.h"

namespace cairn {

struct httpcmd_arg;

class MenuApi {
 public:
  struct menuItem;
  // The items of one folder in ascending byte order of their keys: an
  // item's key is its text, or "0" and its text for the leaf `findMenu`
  // adds below a command directly under the level, which so comes first.
  // A tree owns the items it makes, also those it makes for the trees
  // below it, so that one menu's thousands of items take a few blocks.
  class MenuTree {
   public:
    class iterator;
    MenuTree();
    ~MenuTree();
    MenuTree(MenuTree&& other) noexcept;
    MenuTree& operator=(MenuTree&& other) noexcept;

    // The item under `key`, or null.
    menuItem* find(std::string_view key) const;
    // The item of `text` (keyed "0" + `text` with `ownLeaf`), made when
    // missing; `store` makes it: the tree at the top of the menu.
    menuItem& add(std::string_view text, bool ownLeaf, MenuTree& store);
    menuItem& add(std::string_view text) { return add(text, false, *this); }
    bool empty() const { return first_ == nullptr; }
    size_t size() const { return size_; }
    iterator begin() const;
    iterator end() const;

   private:
    menuItem& make();

    menuItem* first_ = nullptr;
    menuItem* last_ = nullptr;
    size_t size_ = 0;
    std::vector<std::unique_ptr<menuItem[]>> blocks_;
    size_t usedOfLastBlock_ = 0;
  };
  // The link to the table page of a command's view, written from the
  // command when the document is: the menu sets one for every view of the
  // registry, and the text goes straight into the document.
  struct CommandLink {
    const httpcmd_arg* command = nullptr;
    unsigned view = 0;
    const std::string* request = nullptr;  // the request's sid, vs and vr part
  };
  struct menuItem {
    std::string text;
    std::string href;
    std::string target;  // written only with href
    std::string dynamicNodes;
    std::string space;
    MenuTree children;
    CommandLink link;  // the href, when it names a command
    bool ownLeaf = false;
    menuItem* next = nullptr;  // the next sibling in key order

    bool hasLink() const { return !href.empty() || link.command; }
    // "0" + text for an own leaf; compared as one text.
    std::string key() const { return ownLeaf ? "0" + text : text; }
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
  static bool isMenuDebug(std::string_view path);
  // The item of the path's last word, made with its folders when missing; a
  // command directly below the level gets a leaf of its own ("<word> list",
  // or "<word>" with `noListSuffix`), keyed to come first.
  // Null for a path of no more words than `level`.
  static menuItem* findMenu(MenuTree* bigMenu, std::string_view path, int level, bool noListSuffix);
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

// The items of a tree in key order.
class MenuApi::MenuTree::iterator {
 public:
  using value_type = menuItem;
  using difference_type = std::ptrdiff_t;
  explicit iterator(menuItem* item = nullptr) : item_(item) {}
  menuItem& operator*() const { return *item_; }
  menuItem* operator->() const { return item_; }
  iterator& operator++() {
    item_ = item_->next;
    return *this;
  }
  iterator operator++(int) {
    iterator was = *this;
    ++*this;
    return was;
  }
  bool operator==(const iterator& other) const = default;

 private:
  menuItem* item_;
};

}  // namespace cairn
