// The pages of "/cgi/help" and "/cgi/debug" and the form parser they read
// their queries with: by case and golden texts.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "allegro/clear_counters.h"
#include "cairn/smdb/counter_offsets.h"
#include "cairn/webbroker/attr_val_parser.h"
#include "cairn/webbroker/debug_api.h"
#include "cairn/webbroker/help_api.h"
#include "cairn/webbroker/web_common.h"
#include "page_request.h"
#include "runtime_fixture.h"

namespace cairn {
namespace {

using test::ask;
using test::Page;

// Each row asks Parse for a single name, so the expected text shows which pair of the query
// supplied it.
TEST(WebFormParser, NamedAttributesAreFoundDecodedAndAnEmptyValueRefusesTheParse) {
  struct Case {
    const char* text;
    const char* name;
    int answer;
    const char* value;
  };
  // A name must match whole: in "xact=1&act=2" act yields 2, not 1. An empty value refuses the
  // parse for cmd, while mw, mvs and mvr accept one, and a later non-empty mvs takes its place. An
  // image button carries its value in its name: "actDelete.x=5" yields "Delete", the text between
  // the name and ".x".
  const Case cases[] = {
      {"cmd=a+b%26c&act=show", "cmd", 1, "a b&c"},
      {"cmd=a&act=show", "act", 1, "show"},
      {"xact=1&act=2", "act", 1, "2"},
      {"cmd=a", "show", 1, ""},
      {"cmd=&act=x", "cmd", 0, ""},
      {"mw=&x=1", "mw", 1, ""},
      {"mvs=&a=1&mvs=7", "mvs", 1, "7"},
      {"mvr=", "mvr", 1, ""},
      {"a=1&actDelete.x=5&actDelete.y=7", "act", 1, "Delete"},
      {"a=1&ACTSave.x=5", "act", 1, "Save"},
      {".x=3", "act", 1, ""},
      {"a=1&other.x=3", "act", 1, ""},
      {"a=1&cmd", "cmd", 1, ""},
      {"", "cmd", 1, ""},
      {"cmd=%", "cmd", 1, "%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.name);
    // Starting from null lets the assertion below prove that Parse sets a string even when the
    // name is absent or the parse is refused.
    char* value = nullptr;
    const AttrRequestList wanted = {{c.name, &value}};
    EXPECT_EQ(AttrValParser::Parse(c.text, wanted), c.answer);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, c.value);
    // Free reaches the string through the address in the same list, so it can reset the caller's
    // pointer as well.
    AttrValParser::Free(wanted);
    EXPECT_EQ(value, nullptr);
  }
  // Replace accepts a null pointer or one that already owns a string, and stores a number as its
  // decimal text. The result goes to std::free, so it has to come from the malloc family.
  char* owned = nullptr;
  AttrValParser::Replace(&owned, "abc");
  AttrValParser::Replace(&owned, 7u);
  EXPECT_STREQ(owned, "7");
  std::free(owned);
  EXPECT_EQ(Strcasecmp("Nav-Sys", "nav-sys"), 0);
  EXPECT_EQ(Strcasecmp("a", "ab"), -1);
  EXPECT_EQ(Strcasecmp("b", "A"), 1);
  EXPECT_EQ(Strncasecmp("act", "ACTSAVE", 3), 0);
  // A first text that ends before the count is reached compares equal here, where POSIX
  // strncasecmp reports it as less.
  EXPECT_EQ(Strncasecmp("ac", "ACT", 3), 0);
}

TEST(WebFormParser, NumbersAreWhole32BitNumbers) {
  struct Case {
    const char* text;
    int base;
    bool valid;
    unsigned value;
  };
  // An empty text counts as a valid 0. 4294967295 is the largest value accepted; one more is
  // refused instead of wrapping to 0, but "-1" does wrap, to 0xFFFFFFFF. Text left over after the
  // digits refuses the number.
  const Case cases[] = {
      {"", 10, true, 0},
      {"12", 10, true, 12},
      {"12x", 10, false, 0},
      {"4294967295", 10, true, 0xFFFFFFFFu},
      {"4294967296", 10, false, 0},
      {"-1", 10, true, 0xFFFFFFFFu},
      {" 7", 10, true, 7},
      {"0x1f", 16, true, 31},
      {"99999999999999999999999", 10, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The start value 99 shows that a refused text still writes 0 to the output.
    unsigned value = 99;
    EXPECT_EQ(WebCommon::string2Uint32(c.text, &value, c.base), c.valid);
    EXPECT_EQ(value, c.value);
  }
  unsigned value = 99;
  EXPECT_FALSE(WebCommon::string2Uint32(nullptr, &value, 10));
  EXPECT_EQ(value, 0u);
}

TEST(HelpRedirect, TheQueryNamesTheTopicOfTheHelpPagesAndABadQueryNoPage) {
  const std::string base = "/help/wwhelp.htm?context=KX10";
  struct Case {
    std::string query;
    std::optional<std::string> url;  // nullopt: no page, kind 5
  };
  // A topic is built from act (show when absent), cmd and show, joined by underscores and
  // lower-cased: "ip arp-cache_todo" with show=All becomes show_ip_arpcache_all, losing its hyphen
  // and "_todo". Acts such as Filter and monitor stand alone. An empty act, cmd or show yields no
  // page, whereas an empty value of another name is ignored. The 100000 letters hold no "=", so
  // they set no attribute and leave the bare topic show.
  const Case cases[] = {
      {"cmd=switchServices+httpd+debug+help", base + "&file=welcome.html"},
      {"cmd=SWITCHSERVICES+HTTPD+DEBUG+HELP&act=add&show=x", base + "&file=welcome.html"},
      {"act=add", base + "&single=true&topic=add"},
      {"act=Filter&cmd=vSwitch+vRouters", base + "&single=true&topic=Filter"},
      {"cmd=Event+Debug+WWWLog", base + "&single=true&topic=show_event_log"},
      {"cmd=vSwitch+event+debug+wwwlog", base + "&single=true&topic=show_vswitch_event_log"},
      {"act=show&cmd=ip+arp-cache_todo&show=All", base + "&single=true&topic=show_ip_arpcache_all"},
      {"act=add&show=x", base + "&single=true&topic=add"},
      {"cmd=vSwitch+vRouter+ip+route&act=add", base + "&single=true&topic=add_vswitch_vrouter_ip_route"},
      {"cmd=x", base + "&single=true&topic=show_x"},
      {"act=monitor&cmd=x&show=y", base + "&single=true&topic=monitor"},
      {"cmd=a%0D%0ALocation:+x%22%26<", base + "&single=true&topic=show_a%0D%0Alocation%3A_x%22%26%3C"},
      {"act=%22><script>&show=A+B", base + "&single=true&topic=%22%3E%3Cscript%3E"},
      {"show=A%22B", base + "&single=true&topic=show_a%22b"},
      {"cmd=", std::nullopt},
      {"cmd=x&act=", std::nullopt},
      {"show=&cmd=x", std::nullopt},
      {"other=&cmd=x", base + "&single=true&topic=show_x"},
      {std::string(100000, 'c'), base + "&single=true&topic=show"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 60));
    const Page page = ask(HelpApi::ProcessRequest, c.query);
    EXPECT_EQ(page.text, c.url);
    EXPECT_EQ(page.kind, c.url ? kResponseRedirect : kResponseNoPage);
  }
}

// Queries come to "/cgi/help" without a session check: whatever they hold,
// the answer is a redirection whose URL no request text can leave, or no
// page.
TEST(HelpRedirect, HostileQueriesGetARedirectionOrNoPage) {
  // Octet 0 is not appended here; a query below brings it in as "%00". The run includes "&", "="
  // and "%", so it also splits into odd pairs.
  std::string everyOctet = "cmd=";
  for (int c = 1; c < 256; ++c) everyOctet += char(c);
  const std::string queries[] = {"cmd=a&cmd=b&act=x&act=y",
                                 "cmd",
                                 "cmd&act&show",
                                 "=x",
                                 "&&&",
                                 "a=b=c&cmd==",
                                 "cmd=%",
                                 "cmd=%4",
                                 "cmd=%zz",
                                 "cmd=%00",
                                 "act=%0D%0ASet-Cookie:+x",
                                 "show='\"><&cmd=x",
                                 everyOctet,
                                 "act=" + std::string(70000, '%'),
                                 std::string(5000, '&'),
                                 "",
                                 "cmd=%C3%A9%FF"};
  for (const std::string& query : queries) {
    SCOPED_TRACE(query.substr(0, 60));
    const Page page = ask(HelpApi::ProcessRequest, query);
    if (!page.text) {
      EXPECT_EQ(page.kind, kResponseNoPage);
      continue;
    }
    EXPECT_EQ(page.kind, kResponseRedirect);
    EXPECT_TRUE(page.text->starts_with("/help/wwhelp.htm?context=KX10&single=true&topic=")) << *page.text;
    // Line ends could break out of a response header, and quotes or angle brackets out of markup,
    // so none may appear unencoded in the URL.
    EXPECT_EQ(page.text->find_first_of(" \r\n\"'<>\\", 0), std::string::npos) << *page.text;
    // The sizeof counts the literal's terminating null, so the search starts just behind the "&"
    // that opens "&topic=". Another "&" after that point would mean that request text had added a
    // parameter of its own.
    EXPECT_EQ(page.text->find('&', sizeof "/help/wwhelp.htm?context=KX10&single=true"), std::string::npos)
        << *page.text;
  }
}

}  // namespace
}  // namespace cairn

namespace cairn {
namespace {

// A request order at a chosen address (the debug page prints and takes
// sessions by their orders' addresses), unmapped at the end.
class PlacedOrder {
 public:
  PlacedOrder(uintptr_t address, uint32_t id, const char* user) {
    // MAP_FIXED_NOREPLACE fails when the range is in use, where MAP_FIXED would replace whatever
    // is mapped there. The address must be a multiple of the page size.
    void* page = mmap(reinterpret_cast<void*>(address), kPage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // A kernel that does not know the flag treats the address as a hint and may map elsewhere;
    // such a page is given back and order_ stays null, which users of get() have to test.
    if (page == MAP_FAILED || page != reinterpret_cast<void*>(address)) {
      if (page != MAP_FAILED) munmap(page, kPage);
      return;
    }
    order_ = new (page) authentication::authRequestOrderV1;
    order_->id = id;
    std::snprintf(order_->user, sizeof order_->user, "%s", user);
  }
  ~PlacedOrder() {
    if (!order_) return;
    // The order was built by placement new in the mapped page, so its destructor is called by
    // hand, before the page goes away.
    order_->~authRequestOrderV1();
    munmap(order_, kPage);
  }
  authentication::authRequestOrderV1* get() const { return order_; }

 private:
  static constexpr size_t kPage = 4096;
  authentication::authRequestOrderV1* order_ = nullptr;
};

// The session's map is looked up by the order's id, not by its address; the value is stored under
// table, vSwitch, vRouter, row and fx together.
void add_baseline(const authentication::authRequestOrderV1* order, uint32_t table, uint8_t vSwitch, uint8_t vRouter,
                  const std::string& rowId, unsigned fx, uint64_t value) {
  (*allegro::clearCounterGetMap(order->id))[ckey{new rkey(table, 0, vSwitch, vRouter, rowId), fx}] = value;
}

// Two sessions whose orders lie at addresses alike in their low 32 bits,
// the second holding two baselines.
class DebugPageSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!low_.get() || !high_.get()) GTEST_SKIP() << "the chosen addresses are taken";
    allegro::InitClearCounters(low_.get());
    allegro::InitClearCounters(high_.get());
    fill();
  }
  // gtest runs TearDown even after SetUp has skipped the test, so either order may be null here.
  void TearDown() override {
    if (low_.get()) allegro::DeInitClearCounters(low_.get());
    if (high_.get()) allegro::DeInitClearCounters(high_.get());
  }
  void fill() {
    // The empty row id is printed as "n/a", and the value is the largest of 64 bits, which a
    // narrower or signed print would garble.
    add_baseline(high_.get(), 7, 2, 3, "", 4, 18446744073709551615ull);
    add_baseline(high_.get(), 7, 2, 3, "r;1", 5, 42);
  }
  // "(none)" keeps a missing page apart from an empty dump.
  std::string dump() { return ask(DebugApi::ProcessRequest, "act=ccDump").text.value_or("(none)"); }

  // Both addresses end in 0x00001000 and differ only above bit 31, so code that cut an address to
  // 32 bits would mix the two sessions up. The markup in the second name shows that the page
  // prints names unescaped.
  PlacedOrder low_{0x500000001000, 901, "alice"}, high_{0x500100001000, 902, "bob<b>"};
  const std::string lowLine = "RO: 0x0000500000001000, user: alice\n";
  const std::string highLine = "RO: 0x0000500100001000, user: bob<b>\n";
  const std::string highEntries =
      "Table: 7, vSwitch: 2, vRouter: 3, rowId: n/a, fx: 4\tValue: 18446744073709551615\n"
      "Table: 7, vSwitch: 2, vRouter: 3, rowId: r;1, fx: 5\tValue: 42\n";
};

TEST(DebugPage, UsageAndNoSessionsAndRefusals) {
  const std::string usage =
      "Debug Usage:\n\nact=\n    ccDump  - dump all the clearCounters maps\n"
      "    ccFlush - flush entries in all the clearCounters map\n"
      "      [&cmd=specificRO] - flush entries for a single map\n";
  // An unknown act gives an empty text, a refused profile or an empty value no text at all; both
  // have the no-page kind. Profile names are matched by case, acts are not.
  struct Case {
    const char* query;
    const char* profile;
    std::optional<std::string> text;
    HttpResponse kind;
  } cases[] = {
      {"act=help", "systemAdmin", usage, kResponsePage},
      {"act=USAGE&show=x&sid=3", "systemAdmin", usage, kResponsePage},
      {"act=ccDump", "systemAdmin", "", kResponsePage},
      {"act=ccFlush", "systemAdmin", "", kResponsePage},
      {"act=ccFlush&cmd=0x1000", "systemAdmin", "", kResponsePage},
      {"act=other", "systemAdmin", "", kResponseNoPage},
      {"cmd=x", "systemAdmin", "", kResponseNoPage},
      {"act=help", "systemadmin", std::nullopt, kResponseNoPage},
      {"act=help", "vsAdmin", std::nullopt, kResponseNoPage},
      {"act=", "systemAdmin", std::nullopt, kResponseNoPage},
      {"act=help&vs=", "systemAdmin", std::nullopt, kResponseNoPage},
  };
  for (const Case& c : cases) {
    const Page page = ask(DebugApi::ProcessRequest, c.query, c.profile);
    EXPECT_EQ(page.text, c.text) << c.query << " as " << c.profile;
    EXPECT_EQ(page.kind, c.kind) << c.query << " as " << c.profile;
  }
  // vSwitch and vRouter are read in base ten, so "0x1" is refused. The vSwitch is valid in
  // "vs=12&vr=x", which therefore reports the vRouter.
  for (const char* query : {"vs=12a&act=help", "vs=0x1&act=ccDump", "vr=1x&act=help", "vs=12&vr=x&act=help"}) {
    const Page page = ask(DebugApi::ProcessRequest, query);
    const char* expected = std::string(query).find("vr=") != std::string::npos ? "Invalid vRouter" : "Invalid vSwitch";
    EXPECT_NE(page.text.value_or("").find(std::string("Error: ") + expected), std::string::npos) << query;
  }
  EXPECT_EQ(ask(DebugApi::ProcessRequest, "vs=12&vr=3&act=help").text, usage);
}

TEST_F(DebugPageSessions, DumpsEverySessionInAddressOrder) {
  EXPECT_EQ(dump(), lowLine + "\n" + highLine + highEntries);
  EXPECT_EQ(ask(DebugApi::ProcessRequest, "act=CCDUMP").text, dump());
  EXPECT_NE(ccAllKey2String(low_.get()), ccAllKey2String(high_.get()));
}

TEST_F(DebugPageSessions, FlushesOneSessionByItsPrintedAddressOrAll) {
  const std::string cleared = "\t\tCLEARED\n";
  // Addresses are accepted in hex, padded or not, and in decimal: 87965225193472 is
  // 0x500100001000. A text that is no number, or one of more than 64 bits, flushes nothing, and an
  // absent cmd flushes both sessions.
  struct Case {
    const char* cmd;
    std::string answer;
    std::string after;  // the dump after the flush
  } cases[] = {
      {"0x0000500100001000", highLine.substr(0, highLine.size() - 1) + cleared, lowLine + "\n" + highLine},
      {"0x500100001000", highLine.substr(0, highLine.size() - 1) + cleared, lowLine + "\n" + highLine},
      {"87965225193472", highLine.substr(0, highLine.size() - 1) + cleared, lowLine + "\n" + highLine},
      {"87960930230272", "", lowLine + "\n" + highLine + highEntries},  // a page past the low order
      {"0x00001000", "", lowLine + "\n" + highLine + highEntries},      // the low 32 bits alone name none
      {"0x500200001000", "", lowLine + "\n" + highLine + highEntries},
      {"zz", "", lowLine + "\n" + highLine + highEntries},
      {"0x1ffffffffffffffff", "", lowLine + "\n" + highLine + highEntries},
      {"", lowLine.substr(0, lowLine.size() - 1) + cleared + highLine.substr(0, highLine.size() - 1) + cleared,
       lowLine + "\n" + highLine},
  };
  for (const Case& c : cases) {
    // With an empty cmd the pair is left out altogether, which asks for the flush of all sessions.
    const std::string query = std::string("act=ccFlush") + (*c.cmd ? std::string("&cmd=") + c.cmd : "");
    EXPECT_EQ(ask(DebugApi::ProcessRequest, query).text, c.answer) << c.cmd;
    EXPECT_EQ(dump(), c.after) << c.cmd;
    // Refilling restores the start state for the next case. After a flush that matched nothing it
    // writes the same two keys again, and the next dump still lists two lines.
    fill();
  }
}

}  // namespace
}  // namespace cairn
