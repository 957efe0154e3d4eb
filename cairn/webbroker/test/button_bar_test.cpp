// The action-button bar of the table pages and its writers: golden texts of
// the buttons, cells and whole bars, also read back as a browser's parser
// reads them.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/webbroker/button_bar.h"
#include "html_parse.h"
#include "wc_test_tables.h"

namespace cairn {
namespace {

using namespace cairn::test::wc;

// --- Writers

TEST(ButtonWriters, AnImageElement) {
  // The seven texts stand in the order of the writer's parameters. DEFAULT leaves an attribute
  // out, whereas an empty text writes it with an empty value. The alt text is written twice, as
  // alt and as title, and a script gets "javascript:" before it and ";" after it.
  struct Case {
    const char* what;
    const char *src, *border, *alt, *id, *onClick, *over, *out;
    const char* expected;
  } cases[] = {
      {"nothing given", DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, "<IMG>"},
      {"everything, in order", "/images/a.gif", "0", "A", "ida", "c()", "o()", "u()",
       "<IMG src=\"/images/a.gif\" border=\"0\" alt=\"A\" title=\"A\" id=\"ida\" onClick=\"javascript:c();\" "
       "onMouseover=\"javascript:o();\" onMouseout=\"javascript:u();\">"},
      {"an empty text is given", "", DEFAULT, "", DEFAULT, DEFAULT, DEFAULT, DEFAULT,
       "<IMG src=\"\" alt=\"\" title=\"\">"},
      {"a double quote in alt", DEFAULT, DEFAULT, "say \"hi\"", DEFAULT, DEFAULT, DEFAULT, DEFAULT,
       "<IMG alt=\"say &quot;hi&quot;\" title=\"say &quot;hi&quot;\">"},
      {"ampersands and angle brackets in alt", DEFAULT, DEFAULT, "a&b <i>", DEFAULT, DEFAULT, DEFAULT, DEFAULT,
       "<IMG alt=\"a&amp;b &lt;i&gt;\" title=\"a&amp;b &lt;i&gt;\">"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    // The writer has to return the very stream it was given, so the addresses are compared.
    EXPECT_EQ(&HtmlFormat::AddImage(os, c.src, c.border, c.alt, c.id, c.onClick, c.over, c.out), &os);
    EXPECT_EQ(os.str(), c.expected) << c.what;
    // DEFAULT tests as null here, so these cases have no alt to read back. The empty text is not
    // null and does go through the parser.
    if (!c.alt) continue;
    // Reading the element back shows that the escaping is undone exactly once: say &quot;hi&quot;
    // must come back as the text with plain quotes.
    const test::HtmlPage page = test::parseHtml(os.str());
    ASSERT_EQ(page.all("img").size(), 1u) << c.what;
    EXPECT_EQ((*page.all("img")[0])["alt"], c.alt) << c.what << ": the browser shows the text as typed";
    EXPECT_EQ((*page.all("img")[0])["title"], c.alt) << c.what;
  }
}

TEST(ButtonWriters, SubmitAndLinkButtons) {
  // Every expected button ends with this text, including the ">" of its tag. The image shown under
  // the mouse takes its name from the plain one, copy.gif giving copy_over.gif, and the script
  // finds the image by the id idcopy.
  const std::string copyRollover =
      " onMouseover=\"javascript:setImageSrc('idcopy','copy_over.gif');\""
      " onMouseout=\"javascript:setImageSrc('idcopy','copy.gif');\">";
  // Empty texts mean "not given" for buttons, unlike for the image writer: no onClick and no
  // target is written, and an empty href becomes "#". Method 0 gives an INPUT that submits the
  // form, and any other value, such as 7, gives a link around an image.
  struct Case {
    const char* what;
    ButtonBar::ButtonSubmitMethod method;
    const char *onClick, *target, *href;
    std::string expected;
  } cases[] = {
      {"a submit button without onClick", ButtonBar::SUBMIT_FORM, "", "", "",
       "<INPUT type=\"image\" name=\"actcopy\" src=\"/images/copy.gif\" alt=\"Copy\" title=\"Copy\" id=\"idcopy\"" +
           copyRollover + "\n"},
      {"a submit button validating the check boxes", ButtonBar::SUBMIT_FORM, ONCLICK_VALIDATE_CHECKBOXES, "", "",
       "<INPUT type=\"image\" name=\"actcopy\" src=\"/images/copy.gif\" alt=\"Copy\" title=\"Copy\" id=\"idcopy\" "
       "onClick=\"javascript:return validateCheckboxes();\"" +
           copyRollover + "\n"},
      {"a link without href or target", ButtonBar::SUBMIT_GET, "", "", "",
       "<A href=\"#\"><IMG src=\"/images/copy.gif\" border=\"0\" alt=\"Copy\" title=\"Copy\" id=\"idcopy\"" +
           copyRollover + "</A>\n"},
      {"a link in a new window", ButtonBar::SUBMIT_GET, "go()", HTML_WINDOW_NEW, "/x?a=1&b=2",
       "<A href=\"/x?a=1&amp;b=2\" onClick=\"javascript:go();\" target=\"_blank\"><IMG src=\"/images/copy.gif\" "
       "border=\"0\" alt=\"Copy\" title=\"Copy\" id=\"idcopy\"" +
           copyRollover + "</A>\n"},
      {"any method but 0 is a link", ButtonBar::ButtonSubmitMethod(7), "", "", "",
       "<A href=\"#\"><IMG src=\"/images/copy.gif\" border=\"0\" alt=\"Copy\" title=\"Copy\" id=\"idcopy\"" +
           copyRollover + "</A>\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream os;
    // The name "copy" is used twice, as actcopy in the field name that the form sends and as
    // idcopy for the script.
    ButtonBar::addButtonHelper(os, IMG_COPY, "copy", "Copy", c.onClick, c.method, c.target, c.href);
    EXPECT_EQ(os.str(), c.expected) << c.what;
    const test::HtmlPage page = test::parseHtml(os.str());
    EXPECT_TRUE(page.errors.empty()) << c.what << ": " << (page.errors.empty() ? "" : page.errors[0]);
  }
  // The two short writers must give the same text as the helper. They are compared with cases 0
  // and 3 by index, so a case added or moved above has to keep those places.
  std::ostringstream submit, link;
  ButtonBar::addButton(submit, IMG_COPY, "copy", "Copy", "");
  EXPECT_EQ(submit.str(), cases[0].expected);
  ButtonBar::addGetButton(link, IMG_COPY, "copy", "Copy", "go()", HTML_WINDOW_NEW, "/x?a=1&b=2");
  EXPECT_EQ(link.str(), cases[3].expected);
  // The action is the bare script call. The "javascript:" and the semicolon seen in the attributes
  // are added when it is written into a button.
  EXPECT_EQ(ButtonBar::makeMouseAction("idcopy", "copy_over.gif"), "setImageSrc('idcopy','copy_over.gif')");
}

TEST(ButtonWriters, SpacerAndSectionCells) {
  std::ostringstream spacer;
  ButtonBar::addSpacer(spacer, "5");
  EXPECT_EQ(spacer.str(), "<TD width=\"5\" bgcolor=\"#FFFFFF\"></TD>\n");

  // The section writer gives a cell even for an empty section. Leaving out the cell of an empty
  // group is therefore up to the bar, as the bar tests below expect.
  std::ostringstream empty, emptySection;
  ButtonBar::addSection(empty, emptySection, HTML_ALIGN_LEFT);
  EXPECT_EQ(empty.str(), "<TD align=\"left\" bgcolor=\"#FFFFFF\">\n</TD>\n");

  std::ostringstream cells, section;
  // One section stream serves several cells in turn. Were it not emptied by the call, the second
  // cell would hold "one" as well as "two".
  section << "one\n";
  ButtonBar::addSection(cells, section, HTML_ALIGN_RIGHT);
  EXPECT_EQ(section.str(), "") << "the section starts afresh";
  section << "two\n";
  ButtonBar::addSection(cells, section, HTML_ALIGN_LEFT);
  EXPECT_EQ(
      cells.str(),
      "<TD align=\"right\" bgcolor=\"#FFFFFF\">\none\n</TD>\n<TD align=\"left\" bgcolor=\"#FFFFFF\">\ntwo\n</TD>\n");
  // Emptying a stream's text does not reset its error flags, and a stream in a failed state would
  // silently drop this letter.
  section << "x";
  EXPECT_EQ(section.str(), "x") << "the emptied section still takes text";
}

// --- The bar

httpcmd_arg command(smdb_table* table, const char* name, bool editable, const char* mode = nullptr) {
  // The braces zero the fields that are not set below, so a test command carries no stray
  // settings.
  httpcmd_arg made{};
  made.table = table;
  made.name = name;
  made.mode = mode;
  // One flag stands for all three permissions. A test that needs them apart changes the single
  // field afterwards.
  made.allowCreate = made.allowModify = made.allowDelete = editable;
  return made;
}

// Gives the end of an image tag: the two mouse handlers and the ">". It has to come last in
// whatever is put together with it.
std::string rollover(const std::string& id, const std::string& image) {
  return " onMouseover=\"javascript:setImageSrc('" + id + "','" + image +
         "_over.gif');\" onMouseout=\"javascript:" + "setImageSrc('" + id + "','" + image + ".gif');\">";
}

// A submit button as the bar writes it.
std::string submit(const std::string& image, const std::string& act, const std::string& alt,
                   const std::string& onClick = "") {
  // Image and action are separate because they can differ: the Add button shows add.gif but sends
  // actnew, and Previous shows previous.gif but sends actprev.
  return "<INPUT type=\"image\" name=\"act" + act + "\" src=\"/images/" + image + ".gif\" alt=\"" + alt +
         "\" title=\"" + alt + "\" id=\"id" + act + "\"" +
         (onClick.empty() ? "" : " onClick=\"javascript:" + onClick + ";\"") + rollover("id" + act, image) + "\n";
}

// Copy, Modify, Delete and Clear Statistics carry this check. As the handler returns its result, a
// false one keeps the browser from submitting the form.
const std::string kValidate = "return validateCheckboxes()";
// The skip link and its target belong together: a bar has both, and a paging row has neither.
const std::string kSkipLink = "<A href=\"#skip2content\" title=\"Skip to Content\"></A>\n";
const std::string kOpen = "<TABLE border=\"0\" width=\"100%\">\n<TR valign=\"top\">";
const std::string kLeft = "<TD align=\"left\" bgcolor=\"#FFFFFF\">\n",
                  kRight = "<TD align=\"right\" bgcolor=\"#FFFFFF\">\n";
const std::string kEnd = "</TD>\n", kSpacer = "<TD width=\"5\" bgcolor=\"#FFFFFF\"></TD>\n";
const std::string kClose = "</TR>\n</TABLE>\n<BR>", kSkipTarget = "<A name=\"skip2content\" id=\"skip2content\"></A>\n";
// Refresh is a submit button like the others, so its script has to return false after the reload,
// or the form would be sent as well.
const std::string kRefresh = submit("refresh", "refresh", "Refresh", "window.location.reload(true); return false");

// The parser's complaints but its one about the skip target: libxml2 takes
// an anchor's name for an id, so a name and an id alike read to it as two.
std::vector<std::string> parseErrors(const std::string& html) {
  std::vector<std::string> errors = test::parseHtml(html).errors;
  // Only this one complaint is dropped, by its ending, so any other error about the page still
  // fails the test.
  std::erase_if(errors, [](const std::string& e) { return e.ends_with("ID skip2content already defined"); });
  return errors;
}

// A bar outside paging is framed by the skip link before the table and the target after it. The
// argument is the cells of the one table row.
std::string bar(const std::string& cells) { return kSkipLink + kOpen + cells + kClose + kSkipTarget; }
std::string pagingBar(const std::string& cells) { return kOpen + cells + kClose; }

// The value goes in as it stands, so a key with a double quote has to be passed with &quot;.
std::string hidden(const std::string& name, const std::string& value) {
  return "<INPUT type=\"hidden\" name=\"" + name + "\" value=\"" + value + "\">";
}

const std::string kDebugJournal = "debug+cdbjournal";
// These URLs stand inside attributes, so & is written as &amp; here. The tests that read the page
// back through the parser compare with a plain &.
const std::string kGraphUrl = "/cgi/xml?act=graph-swf&amp;cmd=debug+cdbjournal";
const std::string kXmlUrl = "/cgi/action?act=xml&amp;cmd=debug+cdbjournal";
// The help entry comes before the cmd part, so an empty entry leaves "?&amp;cmd". For Graph and
// XML the entry comes at the end and leaves no trace when empty.
const std::string kHelpUrl = "/cgi/help?&amp;cmd=debug+cdbjournal";
// The constants of this file are initialised in the order they are written, so the URL has to stay
// above the button that uses it. The link carries its URL twice: the script opens the window and
// returns false, which stops the browser from following the href too.
const std::string kGraphButton = "<A href=\"" + kGraphUrl + "\" onClick=\"javascript:window.open('" + kGraphUrl +
                                 "','','menubar=0,resizable=1'); return false;\" target=\"_blank\"><IMG "
                                 "src=\"/images/graph.gif\" border=\"0\" alt=\"Graph\" title=\"Graph\" id=\"idGraph\"" +
                                 rollover("idGraph", "graph") + "</A>\n";
const std::string kXmlButton = "<A href=\"" + kXmlUrl + "\" onClick=\"javascript:window.open('" + kXmlUrl +
                               "'); return false;\" target=\"_blank\"><IMG src=\"/images/xml.gif\" border=\"0\" "
                               "alt=\"XML Preview\" title=\"XML Preview\" id=\"idxml\"" +
                               rollover("idxml", "xml") + "</A>\n";
const std::string kHelpButton =
    "<A href=\"" + kHelpUrl + "\" onClick=\"javascript:window.open('" + kHelpUrl +
    "','','menubar=1,status=1,location=1,toolbar=1,resizable=1,width=685,height=600'); return false;\" "
    "target=\"_blank\"><IMG src=\"/images/help.gif\" border=\"0\" alt=\"Help\" title=\"Help\" id=\"idHelp\"" +
    rollover("idHelp", "help") + "</A>\n";

TEST(ButtonBar, TheHeadScript) {
  EXPECT_EQ(ButtonBar::htmlHead(),
            "<SCRIPT type=\"text/javascript\" language=\"Javascript\" src=\"/scripts/rollOver.js\"></SCRIPT>\n");
}

// Three things decide on a button: its bit in the mask, the command's permissions or table, and
// for some buttons an entry in params. Each case takes one of these away or adds it, and compares
// the whole bar.
TEST(ButtonBar, WhichButtonsShowAndWhere) {
  // The three commands share a name, so their URLs are alike and only permissions, table and mode
  // make a difference.
  const httpcmd_arg readOnly = command(&smdb_table__wcPorts, "debug cdbjournal", false);
  const httpcmd_arg editable = command(&smdb_table__wcPorts, "debug cdbjournal", true);
  const httpcmd_arg keyless = command(&smdb_table__wcReset, "debug cdbjournal", true);
  const httpcmd_arg raw = command(&smdb_table__wcPorts, "debug cdbjournal", true, "raw");
  const uint8_t fields[] = {0};
  // A view adds "show" to the URLs by its name. The second one has no name and must give the same
  // bar as no view.
  const httpcmd_show verbose{"verbose", 1, fields, nullptr, nullptr}, unnamed{nullptr, 1, fields, nullptr, nullptr};
  using B = ButtonBar;
  struct Case {
    const char* what;
    const httpcmd_arg* cmd;
    const httpcmd_show* show;
    // The mask and the entries are separate inputs. Graph, XML, Help, Previous and Next need both:
    // a bit without its entry shows nothing, and neither does an entry without its bit.
    uint32_t buttons;
    std::map<int, std::string> params;
    std::string expected;
    // The mask can change while the bar is written: a raw command outside paging is cut down to
    // Refresh, and the bar keeps that new mask. In the other cases it stays as given.
    uint32_t buttonsAfter;
  } cases[] = {
      {"Add without creation permission: Refresh alone",
       &readOnly,
       nullptr,
       B::BUTTON_ADD,
       {},
       bar(kLeft + kRefresh + kEnd + kSpacer),
       B::BUTTON_ADD},
      {"Add with it",
       &editable,
       nullptr,
       B::BUTTON_ADD,
       {},
       bar(kLeft + submit("add", "new", "Add") + kEnd + kSpacer + kLeft + kRefresh + kEnd + kSpacer),
       B::BUTTON_ADD},
      {"Filter on a keyless table: nothing", &keyless, nullptr, B::BUTTON_FILTER, {}, bar(kSpacer), B::BUTTON_FILTER},
      {"Filter on a keyed table, without Refresh",
       &editable,
       nullptr,
       B::BUTTON_FILTER,
       {},
       bar(kLeft + submit("filter", "filter", "Filter") + kEnd + kSpacer),
       B::BUTTON_FILTER},
      {"Graph without its entry: nothing",
       &editable,
       nullptr,
       B::BUTTON_GRAPH,
       {{B::BUTTON_HELP, ""}},
       bar(kSpacer),
       B::BUTTON_GRAPH},
      {"Graph, XML and Help with empty entries",
       &editable,
       nullptr,
       B::BUTTON_GRAPH | B::BUTTON_XML | B::BUTTON_HELP,
       {{B::BUTTON_GRAPH, ""}, {B::BUTTON_XML, ""}, {B::BUTTON_HELP, ""}},
       bar(kLeft + kGraphButton + kXmlButton + kEnd + kSpacer + kRight + kHelpButton + kEnd),
       B::BUTTON_GRAPH | B::BUTTON_XML | B::BUTTON_HELP},
      {"an entry without its bit: nothing",
       &editable,
       nullptr,
       0,
       {{B::BUTTON_HELP, ""}, {B::BUTTON_NEXT, "k"}},
       bar(kSpacer),
       0},
      {"a raw command outside paging: Refresh alone",
       &raw,
       nullptr,
       B::BUTTON_ADD | B::BUTTON_DELETE | B::BUTTON_FILTER | B::BUTTON_HELP,
       {{B::BUTTON_HELP, ""}},
       bar(kLeft + kRefresh + kEnd + kSpacer),
       B::BUTTON_REFRESH},
      {"paging: Previous, a spacer, Next; no skip link",
       &editable,
       nullptr,
       B::BUTTON_PREVIOUS | B::BUTTON_NEXT,
       {{B::BUTTON_PREVIOUS, "p1"}, {B::BUTTON_NEXT, "n1"}},
       pagingBar(kLeft + submit("previous", "prev", "Previous") + hidden("prev", "p1") + kEnd + kSpacer + kRight +
                 submit("next", "next", "Next") + hidden("next", "n1") + kEnd),
       B::BUTTON_PREVIOUS | B::BUTTON_NEXT},
      {"paging on a raw command: unchanged",
       &raw,
       nullptr,
       B::BUTTON_PREVIOUS | B::BUTTON_NEXT,
       {{B::BUTTON_PREVIOUS, "p1"}, {B::BUTTON_NEXT, "n1"}},
       pagingBar(kLeft + submit("previous", "prev", "Previous") + hidden("prev", "p1") + kEnd + kSpacer + kRight +
                 submit("next", "next", "Next") + hidden("next", "n1") + kEnd),
       B::BUTTON_PREVIOUS | B::BUTTON_NEXT},
      {"Next without its entry: no cell and no skip link",
       &editable,
       nullptr,
       B::BUTTON_NEXT,
       {},
       pagingBar(kSpacer),
       B::BUTTON_NEXT},
      {"a page key with a double quote",
       &editable,
       nullptr,
       B::BUTTON_NEXT,
       {{B::BUTTON_NEXT, "a\"b"}},
       pagingBar(kSpacer + kRight + submit("next", "next", "Next") + hidden("next", "a&quot;b") + kEnd),
       B::BUTTON_NEXT},
      {"every group in order",
       &editable,
       nullptr,
       0x1FFF,
       {{B::BUTTON_GRAPH, ""},
        {B::BUTTON_XML, ""},
        {B::BUTTON_HELP, ""},
        {B::BUTTON_PREVIOUS, "p"},
        {B::BUTTON_NEXT, "n"}},
       pagingBar(kLeft + submit("add", "new", "Add") + submit("copy", "copy", "Copy", kValidate) +
                 submit("modify", "modify", "Modify", kValidate) + submit("delete", "delete", "Delete", kValidate) +
                 submit("clear", "clear", "Clear Statistics", kValidate) + kEnd + kSpacer + kLeft + kRefresh +
                 submit("filter", "filter", "Filter") + submit("monitor", "monitor", "Monitor Statistics") +
                 kGraphButton + kXmlButton + kEnd + kLeft + submit("previous", "prev", "Previous") +
                 hidden("prev", "p") + kEnd + kSpacer + kRight + kHelpButton + kEnd + kRight +
                 submit("next", "next", "Next") + hidden("next", "n") + kEnd),
       0x1FFF},
      {"a view without name: no view part",
       &editable,
       &unnamed,
       B::BUTTON_GRAPH,
       {{B::BUTTON_GRAPH, ""}},
       bar(kLeft + kGraphButton + kEnd + kSpacer),
       B::BUTTON_GRAPH},
  };
  // The spacer before the right-hand cells is always there, so a bar with nothing to show is the
  // spacer alone. Asking for Add brings Refresh along, even where Add itself is not permitted. The
  // mask 0x1FFF has thirteen bits set, and the bar of that case shows thirteen buttons; as
  // Previous and Next are among them, it is written without the skip link.
  for (const Case& c : cases) {
    ButtonBar buttonBar(c.cmd, c.show);
    buttonBar.buttons = c.buttons;
    buttonBar.params = c.params;
    EXPECT_EQ(buttonBar.htmlBody(), c.expected) << c.what;
    EXPECT_EQ(buttonBar.buttons, c.buttonsAfter) << c.what;
    EXPECT_EQ(buttonBar.params, c.params) << c.what << ": the entries stay";
    // The expected text is parsed rather than the result, so a golden text that is not sound HTML
    // fails too.
    EXPECT_EQ(parseErrors(c.expected), std::vector<std::string>{}) << c.what;
  }

  // The view and the entries in the URLs.
  ButtonBar viewed(&editable, &verbose);
  viewed.buttons = B::BUTTON_GRAPH | B::BUTTON_XML | B::BUTTON_HELP;
  // The three entries show where each one lands: Graph's at the end of the URL, XML's empty one
  // nowhere, Help's in front of cmd.
  viewed.params = {{B::BUTTON_GRAPH, "a=1&b=2"}, {B::BUTTON_XML, ""}, {B::BUTTON_HELP, "act=show"}};
  const test::HtmlPage page = test::parseHtml(viewed.htmlBody());
  std::vector<std::string> hrefs;
  // The skip target is an anchor without an href and reads as an empty text, which accounts for
  // the last element of the expected list.
  for (const test::HtmlElement* link : page.all("a")) hrefs.push_back((*link)["href"]);
  EXPECT_EQ(hrefs, (std::vector<std::string>{"#skip2content",
                                             "/cgi/xml?act=graph-swf&cmd=debug+cdbjournal&show=verbose&a=1&b=2",
                                             "/cgi/action?act=xml&cmd=debug+cdbjournal&show=verbose",
                                             "/cgi/help?act=show&cmd=debug+cdbjournal&show=verbose", ""}));
  // The bar reused for the paging row rebuilds the whole text.
  viewed.buttons = B::BUTTON_NEXT;
  // The entries of the three earlier buttons are still in the map. Their bits are no longer set,
  // so only Next may show.
  viewed.params[B::BUTTON_NEXT] = "n";
  EXPECT_EQ(viewed.htmlBody(),
            pagingBar(kSpacer + kRight + submit("next", "next", "Next") + hidden("next", "n") + kEnd));
}

// A bar is written once for the same fields and descriptor values: a change
// of any of them, also of a descriptor in place, gives the bar of the new
// values, and the old values their old bar again.
TEST(ButtonBar, AnyChangeOfWhatItShowsGivesTheNewBar) {
  using B = ButtonBar;
  struct Bar {
    httpcmd_arg cmd;
    httpcmd_show view;
    // The bar points at the two members above, so they are declared first. A copy of a Bar still
    // points at the descriptors of the one it was copied from, until it is set to its own.
    ButtonBar bar{&cmd, &view};
  };
  using Change = std::function<void(Bar&)>;
  const auto none = [](Bar&) {};
  // A page key shows only in a paging row, so the case about it starts from this mask instead of
  // the usual one.
  const auto paging = [](Bar& b) { b.bar.buttons = B::BUTTON_NEXT; };
  struct Case {
    const char* what;
    Change before, change;
    const char* text;
    // The text must be in exactly one of the two bars. True means that the change brings it in,
    // false that the change takes it out.
    bool shownAfter;  // else shown before
  } cases[] = {
      {"the user may no longer add", none, [](Bar& b) { b.bar.buttons &= ~B::BUTTON_ADD; }, "name=\"actnew\"", false},
      {"another session", none, [](Bar& b) { b.bar.params[B::BUTTON_XML] = "sid=2"; }, "sid=2", true},
      {"another vSwitch and vRouter", none, [](Bar& b) { b.bar.params[B::BUTTON_XML] = "vs=3&vr=4&sid=1"; },
       "vs=3&amp;vr=4", true},
      {"another help page", none, [](Bar& b) { b.bar.params[B::BUTTON_HELP] = "act=modify"; }, "help?act=modify", true},
      {"another page's key", paging, [](Bar& b) { b.bar.params[B::BUTTON_NEXT] = "host2"; }, "value=\"host2\"", true},
      {"another command", none, [](Bar& b) { b.cmd.name = "debug other"; }, "cmd=debug+other", true},
      {"the command no longer allows creation", none, [](Bar& b) { b.cmd.allowCreate = 0; }, "name=\"actnew\"", false},
      {"nor modification", none, [](Bar& b) { b.cmd.allowModify = 0; }, "name=\"actmodify\"", false},
      {"nor deletion", none, [](Bar& b) { b.cmd.allowDelete = 0; }, "name=\"actdelete\"", false},
      {"the command's table has no key", none, [](Bar& b) { b.cmd.table = &smdb_table__wcReset; }, "name=\"actfilter\"",
       false},
      {"the command is a table's own", none, [](Bar& b) { b.cmd.mode = "raw"; }, "name=\"actnew\"", false},
      {"another view", none, [](Bar& b) { b.view.name = "brief"; }, "show=brief", true},
      {"the default view", none, [](Bar& b) { b.view.name = nullptr; }, "show=", false},
      {"no view", none, [](Bar& b) { b.bar.show = nullptr; }, "show=", false},
  };
  for (const Case& c : cases) {
    // The bar is left to its default initialiser, which ties it to the command and view of this
    // same object.
    Bar b{command(&smdb_table__wcPorts, "debug cdbjournal", true), {"verbose", 0, nullptr, nullptr, nullptr}};
    const uint32_t editing = B::BUTTON_ADD | B::BUTTON_MODIFY | B::BUTTON_DELETE | B::BUTTON_FILTER;
    b.bar.buttons = editing | B::BUTTON_XML | B::BUTTON_HELP;
    // The entry for Next is there from the start but has no bit in the mask, so it comes into play
    // only after the paging step.
    b.bar.params = {{B::BUTTON_XML, "sid=1"}, {B::BUTTON_HELP, "act=show"}, {B::BUTTON_NEXT, "host1"}};
    c.before(b);
    // The copy is taken after the first step and before the change, so it holds the old values at
    // addresses of its own.
    Bar unchanged = b;  // its bar on its own descriptors
    unchanged.bar.cmd = &unchanged.cmd;
    unchanged.bar.show = &unchanged.view;
    const std::string before = b.bar.htmlBody();
    // The change is made in place, with the descriptors at the same addresses. A bar remembered by
    // address alone would come back unchanged and fail the next check.
    c.change(b);
    const std::string after = b.bar.htmlBody();
    EXPECT_EQ(after.find(c.text) != std::string::npos, c.shownAfter) << c.what << ":\n" << after;
    EXPECT_EQ(before.find(c.text) != std::string::npos, !c.shownAfter) << c.what << ":\n" << before;
    // Equal values in other objects must give the old text again, even though the bar of the
    // changed values was written in between.
    EXPECT_EQ(unchanged.bar.htmlBody(), before) << c.what;
  }

  // More bars than are kept: the first is the same when written again.
  const httpcmd_arg editable = command(&smdb_table__wcPorts, "debug cdbjournal", true);
  ButtonBar first(&editable, nullptr);
  first.buttons = B::BUTTON_NEXT;
  first.params[B::BUTTON_NEXT] = "host0";
  const std::string firstBar = first.htmlBody();
  // With host0 this makes a thousand different bars, meant to push the first one out of whatever
  // is kept. Rewriting it must then give the same text.
  for (int key = 1; key < 1000; ++key) {
    ButtonBar other(&editable, nullptr);
    other.buttons = B::BUTTON_NEXT;
    other.params[B::BUTTON_NEXT] = "host" + std::to_string(key);
    // The closing quote is part of the searched text, or host1 would also be found in the bar of
    // host10.
    ASSERT_NE(other.htmlBody().find("value=\"host" + std::to_string(key) + "\""), std::string::npos) << key;
  }
  EXPECT_EQ(first.htmlBody(), firstBar);
}

// A command name or an entry can end neither the attribute nor the script
// string its URL stands in.
TEST(ButtonBar, TextsInTheUrlsStayInTheirAttributeAndScriptString) {
  // The name has both quotes, angle brackets, a backslash, a control character and a letter of two
  // bytes in UTF-8, each of which must be escaped in the URL.
  const httpcmd_arg odd = command(&smdb_table__wcPorts, "a'b \"c\" <d>\\e\x01\xC3\xA9", true);
  const httpcmd_show view{"v'w", 1, nullptr, nullptr, nullptr};
  ButtonBar buttonBar(&odd, &view);
  buttonBar.buttons = ButtonBar::BUTTON_HELP | ButtonBar::BUTTON_XML;
  // The help entry tries to close the script string and call a function, and the XML entry tries
  // to close the attribute and open a bold element.
  buttonBar.params = {{ButtonBar::BUTTON_HELP, "x=');alert(1);//"}, {ButtonBar::BUTTON_XML, "q=\"><b>"}};
  const std::string text = buttonBar.htmlBody();
  const test::HtmlPage page = test::parseHtml(text);
  EXPECT_EQ(parseErrors(text), std::vector<std::string>{}) << text;
  // A "b" element would exist only if the XML entry had got out of its attribute.
  EXPECT_TRUE(page.all("b").empty()) << text;
  // In the name a blank becomes + and each of the special characters its %XX form. An entry is
  // already part of a query, so its = stays, and so do the brackets and semicolons; its quotes and
  // angle brackets are escaped, which is enough to hold it in place.
  const std::string help = "/cgi/help?x=%27);alert(1);//&cmd=a%27b+%22c%22+%3Cd%3E%5Ce%01%C3%A9&show=v%27w";
  const std::string xml = "/cgi/action?act=xml&cmd=a%27b+%22c%22+%3Cd%3E%5Ce%01%C3%A9&show=v%27w&q=%22%3E%3Cb%3E";
  std::vector<std::string> hrefs, onClicks;
  // Both lists are filled in the same round, so an index means the same link in each: 0 the skip
  // link, 1 XML, 2 Help and 3 the skip target.
  for (const test::HtmlElement* link : page.all("a")) {
    hrefs.push_back((*link)["href"]);
    onClicks.push_back((*link)["onclick"]);
  }
  EXPECT_EQ(hrefs, (std::vector<std::string>{"#skip2content", xml, help, ""}));
  // The script string ends only where the bar closes it: the quote in the command name and in the
  // entry arrives as %27, so the call keeps its one URL argument.
  EXPECT_EQ(onClicks[1], "javascript:window.open('" + xml + "'); return false;");
  EXPECT_EQ(onClicks[2], "javascript:window.open('" + help +
                             "','','menubar=1,status=1,location=1,toolbar=1,resizable=1,width=685,height=600'); "
                             "return false;");
}

}  // namespace
}  // namespace cairn
