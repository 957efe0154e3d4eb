// The load-balancing pages of "/cgi/vs": the frame and the redirection to
// the introduction page (VsPageFrame), the overview of the vSwitches'
// counts (VsOverview), the list of a vSwitch's services and its pages
// (VsList), and the requests' numbers, profiles and commands (VsRequests),
// over roster's vSwitches and corral's services kept in memory. Every page
// is also parsed by lxml's HTML parser.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/webbroker/button_bar.h"
#include "cairn/webbroker/vs_api.h"
#include "html_parse.h"
#include "memory_store.h"
#include "page_request.h"
#include "runtime_fixture.h"
#include "vs_pages_tables.h"

namespace cairn {
namespace {

using namespace cairn::test::vs_pages;
using test::answer;
using test::memory_store;
using test::Page;

// The two commands of the pages, as corral's web unit registers them.
void register_commands() {
  // The field lists, views and commands are all static because httpcmd::add is handed addresses:
  // frame_head later reaches a view through httpcmd::lookup, so the objects must outlive this
  // call. The three and ten fields must match the counts given beside them. The ten also fix what
  // VsList expects: a colspan of 10 in the empty row, and 10 as the first field number that is
  // refused.
  static const uint8_t countFields[] = {0, 1, 2};
  static const uint8_t serviceFields[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  static const httpcmd_show counts{nullptr, 3, countFields, nullptr, nullptr},
      services{nullptr, 10, serviceFields, nullptr, nullptr};
  static const httpcmd_show* const countViews[] = {&counts};
  static const httpcmd_show* const serviceViews[] = {&services};
  static const httpcmd_arg commands[] = {
      {&smdb_table__www_web_lbSummary, "vSwitch loadBalance debug www lbSummary", nullptr, 1, 0, 0, 0, 0, nullptr,
       countViews},
      {&smdb_table__www_web_virtSvcOverview, "vSwitch loadBalance debug www vsOverview", nullptr, 1, 0, 0, 0, 0,
       "There are currently no virtual services configured", serviceViews},
  };
  for (const httpcmd_arg& command : commands) httpcmd::add(command.name, &command);
}

// The counts of each vSwitch, read in that vSwitch's context as the broker
// answers them: a vSwitch without an entry has no readable row.
class CountsIterator : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  // Keyed by vSwitch number, with the values in field order: total, active, inactive. It is static
  // because the iterators are made inside the factory hook, out of the tests' reach. It holds bare
  // pointers, so the texts put in must outlive the request, as string literals do.
  static inline std::map<uint8_t, std::array<const char*, 3>> counts;

  cairn_err get_imp() override {
    // Without an environment the lookup falls back to vSwitch 0. The key comes from the
    // environment and not from the query, so a count read in the wrong context shows up as another
    // vSwitch's numbers or as a missing row.
    const auto found = counts.find(env() ? env()->vSwitch() : 0);
    if (found == counts.end()) return CAIRN_NO_ENTRY;
    for (unsigned fx = 0; fx < 3; ++fx) row().fromString(fx, found->second[fx]);
    return CAIRN_SUCCESS;
  }
};

// Roster's vSwitches and corral's services kept in memory, the counts
// served by CountsIterator, while a page is asked; every iterator made
// meanwhile has its table's name and its environment's context word and
// profile noted.
struct Rows {
  memory_store vSwitches{smdb_table__subscriberConfig}, services{smdb_table__CORRAL}, states{smdb_table__CORRAL_oper},
      traffic{smdb_table__CORRAL_dyn};
  // The values are copied out of the environment when the iterator is made, so they can be checked
  // after the request is over and its environment is gone.
  struct Made {
    std::string table;
    uint32_t context;
    std::string profile;
  };
  // Static so that a test can still read it after ask_vs has returned and its Rows is destroyed.
  // The next Rows clears it, so it describes the latest request only and must be checked before
  // another page is asked.
  static inline std::vector<Made> made;

  Rows() {
    made.clear();
    CountsIterator::counts.clear();
    // The factory in place is saved before it is replaced, since the hook passes every table but
    // VS_Summary on to it. The stores above are members and so are constructed before this body
    // runs. Only one Rows may be alive at a time: a second would save the hook itself as inner_,
    // and the hook would then call itself without end.
    inner_ = smdb_table::defaultMakeIterator;
    // The lambda captures nothing, which lets it convert to a plain function pointer; that is why
    // made and inner_ are static.
    smdb_table::defaultMakeIterator = [](cairn_env* env, smdb_table& table) -> smdb_iterator* {
      made.push_back({table.getName(), env ? env->subRealm : 0, env ? env->profile : ""});
      // Tables are told apart by address, so this holds only for the one VS_Summary object. The
      // request is noted before this choice, so the iterators served here appear in made as well.
      if (&table == &smdb_table__VS_Summary) return new CountsIterator(table, env);
      return inner_(env, table);
    };
  }
  // Runs before the stores are destroyed, so no iterator is made through the hook once they are
  // gone.
  ~Rows() { smdb_table::defaultMakeIterator = inner_; }

  // A service: its name, status, message, address, port, type and four
  // counters.
  void service(const std::string& name, const char* status, const char* message = "ok",
               const char* address = "10.0.0.1", const char* port = "80", const char* type = "HTTP") {
    // One service is spread over three tables that share its name as key, and the page joins them
    // into one row. The counters are the same for each service;
    // FailingServicesAreRedAndNumbersRightAligned expects the last two, 30 and 40, at the end of a
    // row.
    services.put({name, type, "", address, "", "", port});
    states.put({name, "", "", status, message});
    traffic.put({name, "1000", "2000", "30", "40"});
  }

 private:
  static inline smdb_iterator* (*inner_)(cairn_env*, smdb_table&) = nullptr;
};

// The answer to `query` for a user of `profile` in `sessionVSwitch`, with
// the rows `fill` stores.
Page ask_vs(const std::string& query, const std::function<void(Rows&)>& fill = {}, const char* profile = "systemAdmin",
            uint32_t sessionVSwitch = 0) {
  // The starting value has no text and an error kind, so if the module's body ends before a page
  // is assigned, the callers' checks on the text and the kind fail instead of passing on a
  // leftover.
  Page page{std::nullopt, kResponseServerError};
  EXPECT_EQ(loadmod::test::in_module([&] {
              // The order matters: the commands are registered before fill runs, because a fill
              // may call frame_head, which looks them up. Rows must exist before fill and stay
              // alive until answer returns, because its destructor takes the hook away.
              register_commands();
              Rows rows;
              if (fill) fill(rows);
              page = answer(VsApi::ProcessRequest, query, profile, sessionVSwitch);
            }),
            0);
  return page;
}

// Each total is the sum of the other two counts, as in bank's 5 = 2 + 3. The vSwitches are stored
// as system, shop, bank, while the overview is expected to show bank before shop, so the page's
// order is not that of storing. Shop's zero inactive services give the case of a count without a
// link.
void three_vswitches(Rows& rows) {
  rows.vSwitches.put({"system", "0"});
  rows.vSwitches.put({"shop", "1"});
  rows.vSwitches.put({"bank", "2"});
  CountsIterator::counts[0] = {"9", "9", "0"};
  CountsIterator::counts[1] = {"3", "3", "0"};
  CountsIterator::counts[2] = {"5", "2", "3"};
}

// lxml's HTML parser takes the page; libxml2 counts the bar's skip target
// (name and id "skip2content") as an id given twice, and only that
// complaint is let pass.
void expect_html(const std::string& page) {
  std::vector<std::string> errors = test::parseHtml(page).errors;
  // Matches on the end of the message, so whatever stands before it does not matter. Any other
  // complaint stays in the list and fails the comparison, which then prints the whole page.
  std::erase_if(errors, [](const std::string& e) { return e.ends_with("ID skip2content already defined"); });
  EXPECT_EQ(errors, std::vector<std::string>{}) << page;
}

const char kDocType[] = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">\n";

// The page frame up to the page's heading row, as the bar of `command`
// writes itself.
std::string frame_head(const char* title, const std::string& hidden, const char* command) {
  // The result of lookup is used without a check, so this may be called only where the commands
  // are registered, that is from within a fill passed to ask_vs. The bar's own markup is taken
  // from ButtonBar rather than spelled out, so these tests check its place in the frame and its
  // settings, not its HTML.
  ButtonBar bar(httpcmd::lookup(command), httpcmd::lookup(command)->views[0]);
  bar.buttons = ButtonBar::BUTTON_REFRESH | ButtonBar::BUTTON_HELP;
  bar.params[ButtonBar::BUTTON_HELP] = "act=show";
  return std::string(kDocType) + "<HTML>\n<HEAD>\n" +
         "<SCRIPT type=\"text/javascript\" language=\"Javascript\" src=\"/scripts/common.js\"></SCRIPT>\n" +
         ButtonBar::htmlHead() + "<TITLE>" + title + "</TITLE>\n</HEAD>\n" +
         "<BODY bgcolor=\"#FFFFFF\" onLoad=\"loadImages();\">\n" +
         "<FORM name=\"data\" action=\"/cgi/vs\" method=\"POST\" onSubmit=\"submitOnce();\">\n" + hidden +
         bar.htmlBody() + "<DIV align=\"center\">\n" + "<TABLE border=\"0\" cellspacing=\"1\" cellpadding=\"0\">\n" +
         "<TR><TH align=\"left\" bgcolor=\"#999999\"><FONT color=\"#FFFFFF\">" + title + "</FONT></TH></TR>\n" +
         "<TR><TD height=\"10\" bgcolor=\"#CCCCCC\"></TD>\n</TR>\n" +
         "<TR><TD align=\"left\" bgcolor=\"#FFFFFF\"><TABLE border=\"0\" bgcolor=\"#D8D8D8\" cellspacing=\"2\" "
         "cellpadding=\"1\" width=\"100%\">\n";
}

// Starts by closing the inner table that frame_head leaves open; the page's heading and rows stand
// between the two. A test that expects rows followed by this tail therefore also proves that
// nothing comes after the last row.
const char kFrameTail[] = "</TABLE>\n</TD>\n</TR>\n</TABLE>\n</DIV>\n</FORM>\n</BODY>\n</HTML>\n";

const char kServicesCommand[] = "vSwitch loadBalance debug www vsOverview";
const char kCountsCommand[] = "vSwitch loadBalance debug www lbSummary";

// The hidden inputs of the frame.
std::string hidden(const char* cmd, const char* vs, const char* sid) {
  // A null vs or sid leaves its input out, and the order is always cmd, vs, sid. The values are
  // inserted as they are, so a caller has to pass text that is already escaped for HTML.
  std::string inputs = std::string("<INPUT type=\"hidden\" name=\"cmd\" value=\"") + cmd + "\">";
  if (vs) inputs += std::string("<INPUT type=\"hidden\" name=\"vs\" value=\"") + vs + "\">";
  if (sid) inputs += std::string("<INPUT type=\"hidden\" name=\"sid\" value=\"") + sid + "\">";
  return inputs;
}

TEST(VsPageFrame, BothPagesStandInTheFrameWithTheBarAndTheirHiddenFields) {
  struct Case {
    const char* query;
    const char* title;
    std::string hidden;
    const char* command;
  };
  const Case cases[] = {
      {"cmd=list&vs=2", "LoadBalance List", hidden("list", "2", nullptr), kServicesCommand},
      {"cmd=list&vs=2&sid=S9", "LoadBalance List", hidden("list", "2", "S9"), kServicesCommand},
      {"cmd=summary", "LoadBalance Overview", hidden("summary", nullptr, nullptr), kCountsCommand},
      {"cmd=summary&sid=S9", "LoadBalance Overview", hidden("summary", nullptr, "S9"), kCountsCommand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string head;
    const Page page = ask_vs(c.query, [&](Rows& rows) {
      three_vswitches(rows);
      rows.service("web", "active");
      // Built here and not before the request, because the bar needs the commands that ask_vs
      // registers just ahead of the fill.
      head = frame_head(c.title, c.hidden, c.command);
    });
    EXPECT_EQ(page.kind, kResponsePage);
    ASSERT_TRUE(page.text);
    // substr shortens itself to a page smaller than the head, so a short page gives a readable
    // mismatch and not an exception.
    EXPECT_EQ(page.text->substr(0, head.size()), head);
    EXPECT_TRUE(page.text->ends_with(kFrameTail)) << *page.text;
    expect_html(*page.text);
  }
}

TEST(VsPageFrame, NothingToShowRedirectsToTheIntroductionPageWithTheSidPercentEncoded) {
  // In the last case the sid is decoded and then encoded anew: the plus becomes a space and
  // returns as %20, the bare colon returns as %3A, and the line break stays %0D%0A, so the target
  // remains a single line.
  const std::pair<const char*, const char*> cases[] = {
      {"cmd=summary", "/intro.htm"},
      {"cmd=summary&sid=abc", "/intro.htm?sid=abc"},
      {"cmd=summary&sid=a+b%0D%0ASet-Cookie:%22x%3C", "/intro.htm?sid=a%20b%0D%0ASet-Cookie%3A%22x%3C"},
  };
  for (const auto& [query, target] : cases) {
    // Only vSwitch 0 is stored, and the overview leaves that one out, so no row remains even for a
    // system administrator.
    const Page page = ask_vs(query, [](Rows& rows) { rows.vSwitches.put({"system", "0"}); });
    EXPECT_EQ(page.kind, kResponseRedirect) << query;
    EXPECT_EQ(page.text, std::optional<std::string>(target)) << query;
  }
}

// The total links to the unfiltered list. The other two add lid=1, the status field, with
// lv=active or lv=!active, so each link opens the services that its number counts.
const char kBankRow[] =
    "<TR><TD bgcolor=\"#FFFFFF\">bank</TD>\n"
    "<TD align=\"right\" bgcolor=\"#FFFFFF\"><A href=\"/cgi/vs?cmd=list&amp;vs=2\">5</A></TD>\n"
    "<TD align=\"right\" bgcolor=\"#FFFFFF\"><A href=\"/cgi/vs?cmd=list&amp;vs=2&amp;lid=1&amp;lv=active\">2</A></TD>\n"
    "<TD align=\"right\" bgcolor=\"#FFFFFF\"><A href=\"/cgi/vs?cmd=list&amp;vs=2&amp;lid=1&amp;lv=!active\">3</A>"
    "</TD>\n</TR>\n";
// The inactive count is 0 and stands as plain text, with no link to a list that would be empty.
const char kShopRow[] =
    "<TR><TD bgcolor=\"#FFFFFF\">shop</TD>\n"
    "<TD align=\"right\" bgcolor=\"#FFFFFF\"><A href=\"/cgi/vs?cmd=list&amp;vs=1\">3</A></TD>\n"
    "<TD align=\"right\" bgcolor=\"#FFFFFF\"><A href=\"/cgi/vs?cmd=list&amp;vs=1&amp;lid=1&amp;lv=active\">3</A></TD>\n"
    "<TD align=\"right\" bgcolor=\"#FFFFFF\">0</TD>\n</TR>\n";

// The heading cells of the overview: the name's for system users, then the
// three counts'.
std::string overview_heading(bool names) {
  std::string heading = "<TR>";
  if (names)
    heading +=
        "<TH align=\"center\" bgcolor=\"#FFFFFF\"><FONT color=\"#666666\"><A title=\"Name of the vSwitch "
        "&lt;NamedIndex&gt;\">Name</A></FONT></TH>";
  for (const char* count : {"Total", "Active", "Inactive"})
    heading += std::string("<TH align=\"center\" bgcolor=\"#FFFFFF\"><FONT color=\"#666666\"><A title=\"") + count +
               " virtual services &lt;unsigned32&gt;\">" + count + " Virtual Services</A></FONT></TH>";
  return heading + "</TR>\n";
}

TEST(VsOverview, ASystemUserSeesEveryVSwitchButTheSystemsWithItsNameAndLinkedCounts) {
  const Page page = ask_vs("cmd=summary", three_vswitches, "systemOperator");
  ASSERT_TRUE(page.text);
  EXPECT_EQ(page.kind, kResponsePage);
  // Heading, rows and tail are compared as one run, so an extra row, a missing one or another
  // order fails.
  EXPECT_TRUE(page.text->ends_with(overview_heading(true) + kBankRow + kShopRow + kFrameTail)) << *page.text;
  EXPECT_EQ(page.text->find("system"), std::string::npos) << "vSwitch 0 is never shown";
  expect_html(*page.text);
  // The vSwitches read as the system sees them, each count under the
  // user's profile in its vSwitch's context.
  for (const Rows::Made& made : Rows::made) {
    // The list of vSwitches is read in context 0 as systemAdmin although the user here is a
    // systemOperator; the counts below must carry the user's own profile.
    if (made.table == "subscriberConfig") {
      EXPECT_EQ(made.context, 0u);
      EXPECT_EQ(made.profile, "systemAdmin");
    }
    if (made.table == "VS_Summary") {
      EXPECT_EQ(made.profile, "systemOperator");
    }
  }
  // This request clears Rows::made, so it has to follow the loop above. The sid decodes to a"b&
  // and is written in two ways: percent-encoded in the links, where a bare & would begin another
  // parameter, and with HTML entities in the hidden input.
  const Page withSid = ask_vs("cmd=summary&sid=a%22b%26", three_vswitches);
  ASSERT_TRUE(withSid.text);
  EXPECT_NE(withSid.text->find("<A href=\"/cgi/vs?cmd=list&amp;vs=2&amp;lid=1&amp;lv=active&amp;sid=a%22b%26\">"),
            std::string::npos)
      << *withSid.text;
  EXPECT_NE(withSid.text->find("<INPUT type=\"hidden\" name=\"sid\" value=\"a&quot;b&amp;\">"), std::string::npos)
      << *withSid.text;
  expect_html(*withSid.text);
}

TEST(VsOverview, AVSwitchUserSeesItsOwnCountsAloneWithoutTheNameWhateverTheQueryNames) {
  for (const char* query : {"cmd=summary", "cmd=summary&vs=1", "cmd=summary&vs=0"}) {
    SCOPED_TRACE(query);
    const Page page = ask_vs(query, three_vswitches, "vSwitchAdmin", 2);
    ASSERT_TRUE(page.text);
    // Derives the row without its name from kBankRow: everything before the first right-aligned
    // cell, which is the row's start and the name cell, is replaced by a new row start.
    const std::string row = std::string(kBankRow).replace(0, std::string(kBankRow).find("<TD align"), "<TR>");
    EXPECT_TRUE(page.text->ends_with(overview_heading(false) + row + kFrameTail)) << *page.text;
    EXPECT_EQ(page.text->find("bank"), std::string::npos);
    EXPECT_EQ(page.text->find("shop"), std::string::npos);
    EXPECT_EQ(page.text->find("vs=1"), std::string::npos);
    expect_html(*page.text);
    for (const Rows::Made& made : Rows::made)
      if (made.table == "VS_Summary") {
        // The top byte of the context word holds the vSwitch. It must be the session's 2 even
        // where the query names 1 or 0.
        EXPECT_EQ(made.context >> 24, 2u) << "the user's own vSwitch";
      }
  }
  // A vSwitch user whose vSwitch has no row: nothing to show.
  const Page none = ask_vs("cmd=summary&vs=2", three_vswitches, "vSwitchOperator", 3);
  EXPECT_EQ(none.kind, kResponseRedirect);
  EXPECT_EQ(none.text, std::optional<std::string>("/intro.htm"));
}

TEST(VsOverview, UnreadableCountsShowNotAvailableUnderTheFullHeading) {
  const Page page = ask_vs("cmd=summary", [](Rows& rows) {
    three_vswitches(rows);
    // Bank keeps its entry among the vSwitches and loses only its counts, so its name still shows
    // while CountsIterator answers CAIRN_NO_ENTRY. The three cells then become N/A without links,
    // and shop's row is unaffected.
    CountsIterator::counts.erase(2);
  });
  ASSERT_TRUE(page.text);
  const std::string na = "<TD bgcolor=\"#FFFFFF\"><FONT color=\"#999999\">N/A</FONT></TD>\n";
  EXPECT_NE(page.text->find(overview_heading(true) + "<TR><TD bgcolor=\"#FFFFFF\">bank</TD>\n" + na + na + na +
                            "</TR>\n" + kShopRow),
            std::string::npos)
      << *page.text;
  expect_html(*page.text);
}

// `count` services "vs000", "vs001" ...; every third unavailable, every
// fifth misConfigured, the others active.
std::string name_of(unsigned i);

// The test for every fifth comes first and wins where both apply: 2 is unavailable, 4 is
// misConfigured, and 14, which meets both conditions, is misConfigured.
void services(Rows& rows, unsigned count) {
  for (unsigned i = 0; i < count; ++i)
    rows.service(name_of(i), i % 5 == 4 ? "misConfigured" : i % 3 == 2 ? "unavailable" : "active");
}

// The names of the page's rows, in their order.
std::vector<std::string> row_names(const std::string& page) {
  std::vector<std::string> names;
  // Tied to the start of a row and to a FONT inside its first cell, so it takes one name per
  // service. Heading cells are TH and the row for an empty list has a colspan, so neither matches.
  const std::regex row("<TR><TD bgcolor=\"#FFFFFF\"><FONT[^>]*>([^<]*)</FONT>");
  for (auto m = std::sregex_iterator(page.begin(), page.end(), row); m != std::sregex_iterator(); ++m)
    names.push_back((*m)[1]);
  return names;
}

std::string name_of(unsigned i) {
  std::string digits = std::to_string(i);
  // Pads to three digits, so 7 gives vs007 and 120 gives vs120, and up to 999 the order by name
  // equals the order by number. The size is compared first because the subtraction is unsigned and
  // would wrap for four digits.
  return "vs" + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}

std::vector<std::string> names_from(unsigned first, unsigned count) {
  std::vector<std::string> names;
  for (unsigned i = first; i < first + count; ++i) names.push_back(name_of(i));
  return names;
}

TEST(VsList, APageHoldsFiftyServicesAndItsBarWalksThroughTheList) {
  const auto many = [](Rows& rows) { services(rows, 120); };
  struct Case {
    const char* query;
    unsigned first, rows;
    std::optional<std::string> next, prev;  // the bar's hidden values; nullopt: no such button
  };
  // next holds the name that begins the following page. prev is a trail of page starts, each after
  // a bar and ending with the current page's own. Going forward from vs050 to vs100 turns |vs050
  // into |vs050|vs100. Going back drops the last entry and starts at the one before it, or at the
  // top of the list when none is left. The third page has 120 - 100 = 20 rows and so no next. PREV
  // shows that the action's case does not matter.
  const Case cases[] = {
      {"cmd=list&vs=2", 0, 50, "vs050", std::nullopt},
      {"cmd=list&vs=2&act=next&next=vs050", 50, 50, "vs100", "|vs050"},
      {"cmd=list&vs=2&act=next&next=vs100&prev=%7Cvs050", 100, 20, std::nullopt, "|vs050|vs100"},
      {"cmd=list&vs=2&act=prev&prev=%7Cvs050%7Cvs100", 50, 50, "vs100", "|vs050"},
      {"cmd=list&vs=2&act=PREV&prev=%7Cvs050", 0, 50, "vs050", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Page page = ask_vs(c.query, many);
    ASSERT_TRUE(page.text);
    EXPECT_EQ(row_names(*page.text), names_from(c.first, c.rows));
    for (const auto& [name, value] : {std::pair{"next", c.next}, std::pair{"prev", c.prev}}) {
      const std::string input = std::string("<INPUT type=\"hidden\" name=\"") + name + "\" value=\"";
      if (value)
        EXPECT_NE(page.text->find(input + *value + "\">"), std::string::npos) << name << "\n" << *page.text;
      else
        EXPECT_EQ(page.text->find(input), std::string::npos) << name;
    }
    expect_html(*page.text);
  }
  // Exactly a page: no bar of pages; nothing: the empty row and no bar.
  const Page fifty = ask_vs("cmd=list&vs=2", [](Rows& rows) { services(rows, 50); });
  ASSERT_TRUE(fifty.text);
  EXPECT_EQ(row_names(*fifty.text).size(), 50u);
  EXPECT_EQ(fifty.text->find("name=\"next\""), std::string::npos);
  const Page empty = ask_vs("cmd=list&vs=2");
  ASSERT_TRUE(empty.text);
  // The sentence is the one given to the vsOverview command in register_commands, and the colspan
  // is its number of fields.
  EXPECT_NE(empty.text->find("<TR><TD colspan=\"10\" align=\"center\" bgcolor=\"#FFFFFF\">There are currently no "
                             "virtual services configured</TD>\n</TR>\n</TABLE>"),
            std::string::npos)
      << *empty.text;
  EXPECT_EQ(empty.text->find("name=\"next\""), std::string::npos);
  EXPECT_EQ(empty.text->find("name=\"actprev\""), std::string::npos);
}

TEST(VsList, FailingServicesAreRedAndNumbersRightAligned) {
  const Page page = ask_vs("cmd=list&vs=2", [](Rows& rows) {
    rows.service("a", "active");
    rows.service("b", "misConfigured", "no real service");
    rows.service("c", "unavailable", "down");
    rows.service("d", "pending", "waiting");
  });
  ASSERT_TRUE(page.text);
  // Builds the first five cells of a row. Red covers the name, status and message only; the
  // address and the port carry no FONT, and the port is aligned right as a number.
  const auto cells = [](const char* name, const char* status, const char* message, bool red) {
    const std::string font = red ? "<FONT color=\"#CC0000\">" : "<FONT>";
    std::string row = "<TR>";
    for (const char* text : {name, status, message}) row += "<TD bgcolor=\"#FFFFFF\">" + font + text + "</FONT></TD>\n";
    return row + "<TD bgcolor=\"#FFFFFF\">10.0.0.1</TD>\n<TD align=\"right\" bgcolor=\"#FFFFFF\">80</TD>\n";
  };
  EXPECT_NE(page.text->find(cells("a", "active", "ok", false)), std::string::npos) << *page.text;
  EXPECT_NE(page.text->find(cells("b", "misConfigured", "no real service", true)), std::string::npos);
  EXPECT_NE(page.text->find(cells("c", "unavailable", "down", true)), std::string::npos);
  // A status other than active is not red by itself: pending stays plain, while misConfigured and
  // unavailable are marked.
  EXPECT_NE(page.text->find(cells("d", "pending", "waiting", false)), std::string::npos);
  EXPECT_NE(page.text->find("<TD align=\"right\" bgcolor=\"#FFFFFF\">30</TD>\n<TD align=\"right\" "
                            "bgcolor=\"#FFFFFF\">40</TD>\n</TR>"),
            std::string::npos)
      << "the packet counters";
  expect_html(*page.text);
}

TEST(VsList, TheLimitsFilterOnTheStatusAndBadNumbersFindNoPage) {
  const auto four = [](Rows& rows) {
    rows.service("a", "active");
    rows.service("b", "misConfigured");
    rows.service("c", "unavailable");
    rows.service("d", "active");
  };
  // lid is the number of a field and lv the value wanted in it: 0 is the name, 1 the status, 2 the
  // message. A leading ! negates and | separates alternatives, so a|d keeps both a and d. A filter
  // that matches nothing still gives a page, only without service rows.
  const std::pair<const char*, std::vector<std::string>> filters[] = {
      {"cmd=list&vs=2&lid=1&lv=active", {"a", "d"}}, {"cmd=list&vs=2&lid=1&lv=!active", {"b", "c"}},
      {"cmd=list&vs=2&lid=0&lv=a|d", {"a", "d"}},    {"cmd=list&vs=2&lid=2&lv=ok", {"a", "b", "c", "d"}},
      {"cmd=list&vs=2&lid=2&lv=nothing", {}},
  };
  for (const auto& [query, names] : filters) {
    const Page page = ask_vs(query, four);
    ASSERT_TRUE(page.text) << query;
    EXPECT_EQ(row_names(*page.text), names) << query;
  }
  // Fields run from 0 to 9, so 10 is the first number out of range, for lid as for fid. A list
  // also needs a vSwitch: none at all, 0 and 256 are refused alike. The answer is still of kind
  // kResponsePage, unlike that for an unknown command, which has the same text.
  for (const char* query : {"cmd=list&vs=2&lid=10&lv=x", "cmd=list&vs=2&rid=a&fid=10&fv=x", "cmd=list", "cmd=list&vs=0",
                            "cmd=list&vs=256"}) {
    const Page page = ask_vs(query, four);
    ASSERT_TRUE(page.text) << query;
    EXPECT_EQ(page.kind, kResponsePage) << query;
    EXPECT_NE(page.text->find("<P>Error: Command not found</P>"), std::string::npos) << query << *page.text;
  }
  // The list is read in the vSwitch's context, under the user's profile.
  ask_vs("cmd=list&vs=7", four, "vSwitchOperator", 3);
  // Without this the loop below would pass on an empty record.
  ASSERT_FALSE(Rows::made.empty());
  for (const Rows::Made& made : Rows::made) {
    // The session's 3 replaces the 7 of the query and stands in two bytes of the context word, the
    // top one and the second lowest: 0x03000300.
    EXPECT_EQ(made.context, 3u << 24 | 3u << 8) << made.table;
    EXPECT_EQ(made.profile, "vSwitchOperator");
  }
}

TEST(VsRequests, TheCommandAndTheNumbersChooseThePage) {
  struct Case {
    const char* query;
    const char* profile;
    uint32_t sessionVSwitch;
    HttpResponse kind;
    std::optional<std::string> holds;  // "": the empty text; nullopt: no text
  };
  // 4294967296 is one more than 32 bits hold and is an invalid vSwitch, even for a user whose own
  // vSwitch would be taken anyway. 4294967295 still passes as a number, so the check moves on and
  // complains of the vRouter. With both wrong, the vSwitch is reported, as it is read first. A cmd
  // that is empty gives no text, while a missing one gives the error.
  const Case cases[] = {
      {"cmd=SUMMARY", "systemAdmin", 0, kResponsePage, "<TITLE>LoadBalance Overview</TITLE>"},
      {"cmd=", "systemAdmin", 0, kResponseNoPage, std::nullopt},
      {"vs=2", "systemAdmin", 0, kResponseNoPage, "<P>Error: Command not found</P>"},
      {"cmd=other", "systemAdmin", 0, kResponseNoPage, "<P>Error: Command not found</P>"},
      {"cmd=summary&vs=12x", "systemAdmin", 0, kResponsePage, "<P>Error: Invalid vSwitch</P>"},
      {"cmd=summary&vs=4294967296", "vSwitchOperator", 3, kResponsePage, "<P>Error: Invalid vSwitch</P>"},
      {"cmd=summary&vs=4294967295&vr=1x", "systemAdmin", 0, kResponsePage, "<P>Error: Invalid vRouter</P>"},
      {"cmd=list&vs=x&vr=y", "systemAdmin", 0, kResponsePage, "<P>Error: Invalid vSwitch</P>"},
      {"cmd=list&vs=7", "vSwitchOperator", 3, kResponsePage, "<INPUT type=\"hidden\" name=\"vs\" value=\"3\">"},
      {"cmd=detail", "systemAdmin", 0, kResponsePage, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + std::string(" ") + c.profile);
    const Page page = ask_vs(c.query, three_vswitches, c.profile, c.sessionVSwitch);
    EXPECT_EQ(page.kind, c.kind);
    // An assertion and not an expectation, because the text is dereferenced below.
    ASSERT_EQ(page.text.has_value(), c.holds.has_value());
    if (!c.holds) continue;
    // An empty text needs its own comparison, since find("") succeeds on any page.
    if (c.holds->empty())
      EXPECT_EQ(*page.text, "");
    else
      EXPECT_NE(page.text->find(*c.holds), std::string::npos) << *page.text;
  }
}

TEST(VsRequests, HostileQueriesGetAnErrorOrAPageAndAVSwitchUserOnlyItsOwnVSwitch) {
  const std::vector<std::string> queries = {
      "cmd=list&vs=3&lid=-1&lv=x",
      "cmd=list&vs=3&lid=4294967295&lv=x",
      "cmd=list&vs=3&lid=1&lv=active&lid=1&lv=!active",
      "cmd=list&vs=3&lid=1&lv=..",
      "cmd=list&vs=3&lid=1&lv=%7C",
      "cmd=list&vs=3&lid=0&lv=*",
      "cmd=list&vs=3&lid=1&lv=%22%3E%3Cscript%3E",
      "cmd=list&vs=3&next=%00",
      "cmd=list&vs=3&next=" + std::string(5000, 'x'),
      "cmd=list&vs=3&act=prev",
      "cmd=list&vs=3&act=prev&prev=%7C%7C%7C",
      "cmd=list&vs=3&rid=a&fid=-5&fv=1",
      "cmd=summary&vs=-1",
      "cmd=list&vs=+7",
      "cmd=list&vs=%207",
      "cmd=list&vs=0x7",
      std::string(3000, '&') + "cmd=list",
      "cmd=" + std::string(20000, 's'),
  };
  for (const char* profile : {"systemAdmin", "vSwitchOperator"}) {
    for (const std::string& query : queries) {
      SCOPED_TRACE(std::string(profile) + " " + query.substr(0, 80));
      const Page page = ask_vs(
          query,
          [](Rows& rows) {
            three_vswitches(rows);
            // Sixty services are more than the fifty of a page, so an unfiltered list also has to
            // write its paging bar.
            services(rows, 60);
          },
          profile, 7);
      // A missing text is accepted only together with kResponseNoPage.
      if (!page.text) {
        EXPECT_EQ(page.kind, kResponseNoPage);
        continue;
      }
      const bool errorPage = page.text->find("<TITLE>Error</TITLE>") != std::string::npos;
      // Only full pages go through the parser; error pages and empty texts are left out.
      if (page.kind == kResponsePage && !page.text->empty() && !errorPage) expect_html(*page.text);
      if (std::string(profile) != "vSwitchOperator") continue;
      // Its own vSwitch 7 has no row: no other vSwitch's name or services.
      EXPECT_EQ(page.text->find("bank"), std::string::npos);
      EXPECT_EQ(page.text->find("shop"), std::string::npos);
      for (const Rows::Made& made : Rows::made)
        if (made.table != "subscriberConfig" && made.table != "VS_Summary") {
          // The second lowest byte of the context must be the session's 7, whichever vSwitch the
          // query asks for. The two tables passed over belong to the overview; those checked here
          // are the list's.
          EXPECT_EQ(made.context >> 8 & 0xFF, 7u) << made.table;
        }
    }
  }
}

}  // namespace
}  // namespace cairn
