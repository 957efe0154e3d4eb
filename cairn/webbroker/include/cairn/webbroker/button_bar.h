// The action-button bar of the table pages: one row of image buttons above
// the page's table (or, for paging, below it), and the writers of its
// buttons and cells.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "cairn/httpd/httpcmd_arg.h"

namespace cairn {

class ButtonBar {
 public:
  enum ButtonSubmitMethod : int { SUBMIT_FORM = 0, SUBMIT_GET = 1 };  // any value but 0 is a link

  // The buttons a page asks for; each shows only when its condition holds.
  static constexpr uint32_t BUTTON_ADD = 0x0001;       // the command allows creation
  static constexpr uint32_t BUTTON_COPY = 0x0002;      // the command allows creation
  static constexpr uint32_t BUTTON_MODIFY = 0x0004;    // the command allows modification
  static constexpr uint32_t BUTTON_DELETE = 0x0008;    // the command allows deletion
  static constexpr uint32_t BUTTON_REFRESH = 0x0010;   // with any bit of 0x101F
  static constexpr uint32_t BUTTON_GRAPH = 0x0020;     // params: the graph URL's query, may be empty
  static constexpr uint32_t BUTTON_HELP = 0x0040;      // params: the help URL's query, may be empty
  static constexpr uint32_t BUTTON_XML = 0x0080;       // params: the XML URL's query, may be empty
  static constexpr uint32_t BUTTON_NEXT = 0x0100;      // params: the next page's key
  static constexpr uint32_t BUTTON_PREVIOUS = 0x0200;  // params: the previous page's key
  static constexpr uint32_t BUTTON_FILTER = 0x0400;    // the command's table has a key field
  static constexpr uint32_t BUTTON_MONITOR = 0x0800;
  static constexpr uint32_t BUTTON_CLEAR = 0x1000;

  ButtonBar(const httpcmd_arg* command, const httpcmd_show* view) : cmd(command), show(view) {}

  // The page head's script of the rollover images.
  static std::string htmlHead();
  // The whole bar from the current fields. Outside paging, a "raw"
  // command's bar offers Refresh alone (`buttons` becomes BUTTON_REFRESH).
  // A bar written lately from the same fields and descriptor values is
  // given again without writing it.
  std::string htmlBody();

  // "setImageSrc('ID','FILE')".
  static std::string makeMouseAction(const std::string& id, const std::string& file);
  // One image button named "act" + act, id "id" + act, picture
  // DIR_IMG_PATH + image + ".gif" ("_over.gif" under the mouse), and a
  // line end: an image input that submits the form, or (SUBMIT_GET) an
  // image in a link to `href` ("#" when empty) in `target` (none when
  // empty). An empty onClick is none.
  static void addButtonHelper(std::ostringstream& os, const std::string& image, const std::string& act,
                              const std::string& alt, const std::string& onClick, ButtonSubmitMethod method,
                              const std::string& target, const std::string& href);
  static void addButton(std::ostringstream& os, const std::string& image, const std::string& act,
                        const std::string& alt, const std::string& onClick);
  static void addGetButton(std::ostringstream& os, const std::string& image, const std::string& act,
                           const std::string& alt, const std::string& onClick, const std::string& target,
                           const std::string& href);
  // An empty cell `width` wide on the page's background.
  static void addSpacer(std::ostringstream& os, const char* width);
  // One cell aligned `align` holding a line end and the section's text;
  // the section is emptied for the next group.
  static void addSection(std::ostringstream& os, std::ostringstream& section, const char* align);

  uint32_t buttons = 0;
  std::map<int, std::string> params;  // by button bit; an entry, even empty, shows its button
  const httpcmd_arg* cmd;             // never null
  const httpcmd_show* show;           // null: no view in the URLs

 private:
  bool has(uint32_t button) const { return buttons & button; }
  // Everything the bar's HTML is made of.
  std::string key() const;
  std::string write() const;
  const std::string* param(uint32_t button) const;
  void addEditingGroup(std::ostringstream& section) const;
  void addViewingGroup(std::ostringstream& section) const;
  void addPageKeyButton(std::ostringstream& section, uint32_t button) const;
  // The command's URL part: "&cmd=" with the name's blanks as "+", and
  // "&show=" with the view's name when there is one.
  std::string commandQuery() const;
  // A link button opening `url` in a new window of `features` (none: the
  // browser's default).
  static void addWindowButton(std::ostringstream& os, const std::string& image, const char* act, const char* alt,
                              const std::string& url, const char* features);
};

}  // namespace cairn
