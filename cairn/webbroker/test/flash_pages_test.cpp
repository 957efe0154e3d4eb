// The Flash host pages' markup and the front-panel port numbers of
// interface names, a LAG's members read from the downlinks view kept in
// memory.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "cairn/types/ifname/ifname.h"
#include "cairn/webbroker/web_common.h"
#include "memory_store.h"
#include "ose/test_kernel.h"
#include "xf_test_tables.h"

namespace cairn {
namespace {

using cairn::test::memory_store;
using namespace cairn::test::xf;

// Runs the body through the test kernel helper and fails the test unless the helper answers 0. The
// check is an EXPECT, so the test goes on after a failure.
void in_kernel(const std::function<void()>& body) { EXPECT_EQ(ose::test::in_kernel(body), 0); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Value-initialisation leaves the other members of the request zero or null, so a page built from
// it can depend on nothing but the transport.
wwwCommon request_over(eSessionType transport) {
  wwwCommon request{};
  request.sessionType = transport;
  return request;
}

// The object markup of the movie as the loader-less browser gets it.
std::string expected_object(const std::string& scheme, const std::string& name, const std::string& size,
                            const std::string& vars) {
  // The variables must come in already escaped, since they are pasted in twice: after "isX=1&amp;"
  // in the OBJECT's flashVars parameter, and without that prefix in the EMBED. One size serves as
  // both width and height.
  return "<OBJECT classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\" codebase=\"" + scheme +
         "://download.macromedia.com/pub/shockwave/cabs/flash/swflash.cab#version=6,0,65,00\" id=\"" + name +
         "\" WIDTH=\"" + size + "\" HEIGHT=\"" + size +
         "\" ALIGN=\"\"> <PARAM NAME=movie VALUE=\"/flash/m.swf\"> <PARAM NAME=flashVars VALUE=\"isX=1&amp;" + vars +
         "\"> <PARAM NAME=scale VALUE=exactfit> <PARAM NAME=quality VALUE=best>  <PARAM NAME=menu VALUE=false> "
         "<PARAM NAME=devicefont VALUE=true> <PARAM NAME=bgcolor VALUE=#FFFFFF> <EMBED src=\"/flash/m.swf\" "
         "flashVars=\"" +
         vars + "\" menu=false quality=best devicefont=true bgcolor=#FFFFFF scale=exactfit WIDTH=\"" + size +
         "\" HEIGHT=\"" + size + "\" NAME=\"" + name +
         "\" ALIGN=\"\" TYPE=\"application/x-shockwave-flash\" "
         "PLUGINSPAGE=\"http://www.macromedia.com/go/getflashplayer\"></EMBED></OBJECT>";
}

// Compares the complete text of MakeSwf, blanks and line breaks included. The markup holds the
// movie three ways: a loader call, a document.write for when the loader scripts are missing, and a
// NOSCRIPT copy.
TEST(FlashPages, TheMovieIsWrittenByTheLoaderOrByThePageItself) {
  struct Case {
    eSessionType transport;
    const char* name;
    const char* vars;
    // Chooses how an ampersand between variables is written: "c&d" gives "c&amp;d" when false and
    // "c%26d" when true.
    bool escapeAmp;
    // What the case must produce: the scheme of the codebase address, the loader function, the
    // width and height, and the variables after escaping.
    const char *scheme, *loader, *size, *shownVars;
  };
  // Transport 0 shows that scheme and loader are chosen separately: it gets "http" but the secure
  // loader. The name "menu_refresh" shrinks the movie to size 1, and null variables become an
  // empty text. Quotes, angle brackets, backslash and newline must come out percent-encoded,
  // because the text lands inside a single-quoted script string: a raw apostrophe would end the
  // string and a raw "</SCRIPT>" the script element.
  const Case cases[] = {
      {kSessionHttp, "graph", "a=b c&d=e", false, "http", "AC_RunFlContent", "100%", "a=b%20c&amp;d=e"},
      {kSessionHttps, "graph", "a=b c&d=e", true, "https", "AC_RunFlContentSecure", "100%", "a=b%20c%26d=e"},
      {kSessionHttp, "menu_refresh", "session_id=S1", false, "http", "AC_RunFlContent", "1", "session_id=S1"},
      {eSessionType(0), "m", nullptr, false, "http", "AC_RunFlContentSecure", "100%", ""},
      {kSessionHttp, "m", "q='x' \"y\"", false, "http", "AC_RunFlContent", "100%", "q=%27x%27%20%22y%22"},
      {kSessionHttp, "m", "s=</SCRIPT>\\\n", false, "http", "AC_RunFlContent", "100%", "s=%3C/SCRIPT%3E%5C%0A"},
  };
  for (const Case& c : cases) {
    // Null variables need the replacement text here, since appending a null pointer to a
    // std::string is undefined.
    SCOPED_TRACE(std::string(c.name) + " " + (c.vars ? c.vars : "(none)"));
    const wwwCommon request = request_over(c.transport);
    const std::string object = expected_object(c.scheme, c.name, c.size, c.shownVars);
    // The loader takes its arguments as name and value pairs. Its flashVars lack the "isX=1" that
    // the OBJECT tag carries.
    const std::string arguments = std::string("'movie','/flash/m.swf', 'id','") + c.name + "','width','" + c.size +
                                  "', 'height','" + c.size +
                                  "', 'bgcolor','#FFFFFF', 'devicefont','true','menu','false', 'quality','best', "
                                  "'align','', 'scale','exactfit','flashVars','" +
                                  c.shownVars + "'";
    std::string expected =
        "<SCRIPT type=\"text/javascript\" language=\"Javascript\">\n//<!--\n"
        "// MSIE Active Content - seamless\nif (TQ_FlashScript) {\n"
        "    // Use MOVIE (not SRC) and ID (not NAME).\n"
        "    // The helper methods will build OBJECT and EMBED correctly.\n    ";
    expected.append(c.loader).append("(").append(arguments);
    expected.append(
        ");\n} else {\n    // External JS files not found. Write the OBJECT tag which may invoke the IE confirm "
        "dialog,\n    // but at least the movie will appear...\n    var oldStyle ='");
    // The same object text is expected twice, once inside the quoted script string and once as
    // plain markup, so its escaping has to hold in both places.
    expected.append(object).append("';\n    document.write(oldStyle);\n}\n//-->\n</SCRIPT>\n<NOSCRIPT>\n");
    expected.append("<!-- Old style object -->\n").append(object).append("\n</NOSCRIPT>\n");
    EXPECT_EQ(WebCommon::MakeSwf(&request, "/flash/m.swf", c.name, c.vars, c.escapeAmp, "#FFFFFF"), expected);
  }
}

// The flag is set to false before the external scripts are requested. The movie's script tests it,
// so it must be defined even if none of those files load; it then stays false and the page writes
// the OBJECT tag itself.
TEST(FlashPages, APageOfAMovieLoadsItsScriptsAfterTheFlag) {
  const wwwCommon request = request_over(kSessionHttps);
  // The cast gives both list elements the type const char*; with a bare nullptr the element type
  // of the braced list could not be deduced.
  for (const char* headText : {static_cast<const char*>(nullptr), "<META name=\"x\">\n"}) {
    std::ostringstream page;
    // The title is handed over raw, and the page has to escape it: "Switch View & <more>" becomes
    // "Switch View &amp; &lt;more&gt;".
    EXPECT_TRUE(WebCommon::MakeSwfPage(&request, page, "Switch View & <more>", "/flash/m.swf", "m", "a=1", true,
                                       "#FFFFFF", headText));
    // Extra head text goes directly after the HEAD tag, ahead of the flag. A null one adds
    // nothing, not even an empty line.
    const std::string head = std::string("<HTML>\n<HEAD>\n") + (headText ? headText : "") +
                             "<SCRIPT type=\"text/javascript\" language=\"Javascript\">\n//<!--\n"
                             "TQ_FlashScript=false;\n//-->\n</SCRIPT>\n";
    EXPECT_TRUE(page.str().starts_with(head)) << page.str();
    std::string scripts;
    // The expected order of the scripts is part of the check, because they are joined into one
    // text that must appear unbroken after the flag.
    for (const char* src : {"/scripts/AC_RunActiveContent.js", "/scripts/AC_Flash.js", "/scripts/flaUtil.js"})
      scripts +=
          std::string("<SCRIPT type=\"text/javascript\" language=\"Javascript\" src=\"") + src + "\"></SCRIPT>\n";
    EXPECT_TRUE(has(page.str(), head + scripts +
                                    "<TITLE>Switch View &amp; &lt;more&gt;</TITLE>\n</HEAD>\n"
                                    "<BODY bgcolor=\"#FFFFFF\">\n<SCRIPT "))
        << page.str();
    // The body must be exactly what MakeSwf returns for the same arguments, followed by the
    // closing tags, which keeps the page and the fragment from drifting apart.
    EXPECT_TRUE(page.str().ends_with(WebCommon::MakeSwf(&request, "/flash/m.swf", "m", "a=1", true, "#FFFFFF") +
                                     "</BODY>\n</HTML>\n"));
  }
}

// Pins the packing of names into a 32-bit word, with 0xFFFFFFFF as the answer for a name that is
// refused.
TEST(PortNumbers, InterfaceNamesAsTheirNumbers) {
  struct Case {
    const char* name;
    uint32_t number;
  };
  const std::string kib(1024, '1');
  // A port of 1024 digits must be refused rather than wrap round to a valid number. The string has
  // to outlive the table, which keeps a pointer to its characters.
  const std::string longName = "eth.1." + kib;
  // In "eth.1.3" the slot 1 is the second hex digit and the port 3 the next two, giving
  // 0x81030000; slot 16 and port 256 no longer fit and are refused. In "vlan.5.7" the 5 takes
  // three hex digits and the 7 sits in the low twelve bits with 0x1000 set beside it, so 4095
  // still fits and 4096 does not. A number after "loopback" is ignored, and names are
  // case-sensitive.
  const Case cases[] = {
      {"eth.1.3", 0x81030000},
      {"eth.1", 0x81000000},
      {"eth.16.3", 0xFFFFFFFF},
      {"eth.1.256", 0xFFFFFFFF},
      {"eth.1x", 0xFFFFFFFF},
      {"vlan.5", 0x50050000},
      {"vlan.5.7", 0x50051007},
      {"lag.4096", 0xFFFFFFFF},
      {"lag.2", 0x60020000},
      {"ethMgmt.0", 0x70000000},
      {"ethMgmt.0.1", 0xFFFFFFFF},
      {"loopback", 0xA0000000},
      {"loopback.9", 0xA0000000},
      {"layerMgr.1", 0xFFFFFFFF},
      {"eth", 0xFFFFFFFF},
      {"ETH.1.1", 0xFFFFFFFF},
      {"", 0xFFFFFFFF},
      {"eth.", 0xFFFFFFFF},
      {"ip.4095.4095", 0x4FFF1FFF},
      {longName.c_str(), 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(parseIfName(c.name).word, c.number) << c.name;
  EXPECT_EQ(parseIfName(nullptr).word, 0xFFFFFFFFu);
}

// The single-port lookup, the two list conversions and the LAG lookups share one table of cases,
// since each takes a name or list and gives text.
TEST(PortNumbers, PortsOfNamesListsAndLags) {
  in_kernel([] {
    memory_store downlinks(smdb_table__www_boxView_downlinks);
    const std::string longName(1024, 'l');
    downlinks.put({"lag.2", "eth.1.5; eth.1.6"});
    // A LAG whose row exists with no members; lag.9 and lag.7 below have no row. Both situations
    // must read as an empty list.
    downlinks.put({"lag.3", ""});
    struct Case {
      std::function<std::string(const std::string&)> of;
      const char *what, *given, *expected;
    };
    // The slot is dropped, so "eth.1.3" gives "3". A slot alone gives "0", while a name that is no
    // Ethernet port gives an empty text. Blanks and semicolons both separate, and empty pieces
    // between them vanish, but a leading name without a port still leaves its comma, as in ",4".
    // The VLAN list replaces a LAG by its members in place: "lag.2;eth.1.1" becomes "5,6,1".
    const Case cases[] = {
        {WebCommon::portNumFromEthIndex, "an Ethernet port", "eth.1.3", "3"},
        {WebCommon::portNumFromEthIndex, "a slot without port", "eth.1", "0"},
        {WebCommon::portNumFromEthIndex, "a LAG", "lag.1", ""},
        {WebCommon::portNumFromEthIndex, "no interface", "nothing", ""},
        {WebCommon::portNumFromEthList, "a list", "eth.1.3; eth.1.4", "3,4"},
        {WebCommon::portNumFromEthList, "a list of empty pieces", "eth.1.3;;eth.1.4", "3,4"},
        {WebCommon::portNumFromEthList, "a first piece of no port", "lag.1; eth.1.4", ",4"},
        {WebCommon::portNumFromEthList, "blanks", "  eth.1.7   eth.1.8 ", "7,8"},
        {WebCommon::portNumFromEthList, "nothing", "", ""},
        {WebCommon::portNumFromVlanList, "a port and a LAG", "eth.1.1 lag.2", "1,5,6"},
        {WebCommon::portNumFromVlanList, "a LAG first", "lag.2;eth.1.1", "5,6,1"},
        {WebCommon::portNumFromVlanList, "a LAG without members and one unknown", "lag.3 lag.9 eth.1.2", ",2"},
        {WebCommon::EthListFromLagIfIndex, "a LAG's members", "lag.2", "eth.1.5; eth.1.6"},
        {WebCommon::EthListFromLagIfIndex, "an unknown LAG", "lag.7", ""},
        {WebCommon::EthListFromLagIfIndex, "a name of 1 KiB", longName.c_str(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.of(c.given), c.expected) << c.what;
    // The lookup by number must find the same row as the name "lag.2".
    EXPECT_EQ(WebCommon::EthListFromLagId(2), "eth.1.5; eth.1.6");
    EXPECT_EQ(WebCommon::EthListFromLagId(4), "");
  });
}

}  // namespace
}  // namespace cairn
