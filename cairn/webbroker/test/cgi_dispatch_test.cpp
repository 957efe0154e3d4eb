// The CGI dispatch: the Flash decoding, the request event (with the form
// values masked), the session checks and the path table, by case; bad
// queries of any kind answered without a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "allegro/www_events.h"
#include "cairn/webbroker/cgi_dispatch.h"
#include "loadmod/heap/heap.h"
#include "loadmod/signals/event_signals.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"

namespace cairn {
namespace {

// What a stand-in generator saw, as its page: which path's generator ran,
// the query, the user, the profile and the two vSwitch numbers.
std::string seen(const char* generator, const wwwCommon* r) {
  return std::string(generator) + "|" + r->query + "|" + (r->user ? r->user : "(null)") + "|" + r->profile + "|" +
         std::to_string(r->vSwitchNumber) + "|" + std::to_string(r->sessionVSwitch) + "|" +
         std::to_string(r->sessionType) + "|" + (r->session ? "session" : "none");
}

template <const char* Name>
char* stand_in(wwwCommon* request, HttpResponse* response) {
  const std::string page = seen(Name, request);
  auto* text = static_cast<char*>(loadmod::malloc(page.size() + 1));
  std::memcpy(text, page.c_str(), page.size() + 1);
  *response = kResponsePage;
  return text;
}
constexpr char kAction[] = "action", kMenu[] = "menu", kXml[] = "xml", kVs[] = "vs", kHelp[] = "help",
               kDebug[] = "debug";

void bind_stand_ins() {
  wbCgiGenerators = {stand_in<kAction>, stand_in<kMenu>, stand_in<kXml>,
                     stand_in<kVs>,     stand_in<kHelp>, stand_in<kDebug>};
}

authentication::authRequestOrderV1 session_of(const char* user, uint32_t vSwitch, const char* profile) {
  authentication::authRequestOrderV1 order;
  std::strncpy(order.user, user, sizeof order.user - 1);
  std::strncpy(order.profile, profile, sizeof order.profile - 1);
  order.vSwitch = vSwitch;
  return order;
}

// The texts of the request event the test (as the event manager) received
// since, by the event record's arguments; nullopt when none came.
std::optional<std::vector<std::string>> request_event() {
  ose::SIGNAL* ev = ose::receive_w_tmo(0, ose::test::Sel{loadmod::EVT_SIGNAL});
  if (!ev) return std::nullopt;
  std::vector<std::string> texts;
  const loadmod::EventRecord& record = allegro::www_evt_process_request;
  for (uint32_t i = 0; i < record.nargs; ++i) {
    const uint32_t offset = record.args[i].word & loadmod::EVT_ARG_OFFSET_MASK;
    const char* text = reinterpret_cast<const char*>(ev) + offset;
    texts.emplace_back(text, strnlen(text, record.args[i].size));
  }
  EXPECT_EQ(ose::get32(ev, loadmod::EVT_OFF_ID), record.id);
  ose::free_buf(&ev);
  return texts;
}

struct Result {
  std::optional<std::string> page;  // nullopt: no page
  HttpResponse kind;
};

Result dispatch(const char* path, std::optional<std::string> query, const char* user,
                authentication::authRequestOrderV1* session, eSessionType type = kSessionHttp) {
  std::string path_text = path, user_text = user;
  std::vector<char> query_text;
  if (query) query_text.assign(query->begin(), query->end()), query_text.push_back(0);
  HttpResponse kind = kResponsePage;
  char client[] = "10.1.1.1";
  char* page = ProcessCgiRequest(path_text.data(), query ? query_text.data() : nullptr, client, user_text.data(),
                                 session, type, &kind);
  Result result{page ? std::optional<std::string>(page) : std::nullopt, kind};
  loadmod::free(page);
  return result;
}

TEST(CgiDispatch, EachRequestGetsItsGeneratorsPageOrNoneAsItsUserSessionAndPathAllow) {
  auto admin = session_of("admin", 0, "systemAdmin");
  auto root = session_of("root", 0, "systemAdmin");
  auto tenant = session_of("ops3", 3, "vSwitchAdmin");
  struct Case {
    const char* name;
    const char* path;
    std::optional<std::string> query;
    const char* user;
    authentication::authRequestOrderV1* session;
    std::optional<std::string> page;  // nullopt: no page, kind 5
    std::string event_data;           // "(none)": no event
  };
  const Case cases[] = {
      {"flash query decoded first", "/cgi/action", "fla=1%07cmd%08x%07act%08show", "12:admin", &admin,
       "action|cmd=x&act=show|admin|systemAdmin|0|0|1|session", "cmd=x&act=show"},
      {"flash mark alone decodes to nothing", "/cgi/action", "fla=1", "admin", &admin, std::nullopt, ""},
      {"no query", "/cgi/action", std::nullopt, "admin", &admin, std::nullopt, "(none)"},
      {"empty query", "/cgi/menu", "", "admin", &admin, std::nullopt, ""},
      {"plain user of its session", "/cgi/menu", "a=1", "admin", &admin, "menu|a=1|admin|systemAdmin|0|0|1|session",
       "a=1"},
      {"user not the session's", "/cgi/action", "a=1", "admin", &root, std::nullopt, "a=1"},
      {"numbered user not the session's", "/cgi/action", "a=1", "12:root2", &root, std::nullopt, "a=1"},
      {"a user's prefix is not the user", "/cgi/action", "a=1", "adm", &admin, std::nullopt, "a=1"},
      {"help without a session", "/cgi/help", "cmd=x", "", nullptr, "help|cmd=x||systemAdmin|0|0|1|none", "cmd=x"},
      {"action without a session", "/cgi/action", "cmd=x", "", nullptr, std::nullopt, "cmd=x"},
      {"trailing slash", "/cgi/action/", "cmd=x", "admin", &admin, std::nullopt, "cmd=x"},
      {"other case", "/CGI/action", "cmd=x", "admin", &admin, std::nullopt, "cmd=x"},
      {"unknown path", "/cgi/other", "cmd=x", "admin", &admin, std::nullopt, "cmd=x"},
      {"vSwitch session presets its vSwitch", "/cgi/vs", "cmd=x", "5:ops3", &tenant,
       "vs|cmd=x|ops3|vSwitchAdmin|3|3|1|session", "cmd=x"},
      {"xml", "/cgi/xml", "q", "admin", &admin, "xml|q|admin|systemAdmin|0|0|1|session", "q"},
      {"debug", "/cgi/debug", "q", "admin", &admin, "debug|q|admin|systemAdmin|0|0|1|session", "q"},
      {"form values masked in the event only", "/cgi/action",
       "cmd=x&rid=1&fid=2&fv=secret&_multi_fv=s2&ov=old&qv1=pw&qvx=&fvx=shown&k&=v", "admin", &admin,
       "action|cmd=x&rid=1&fid=2&fv=secret&_multi_fv=s2&ov=old&qv1=pw&qvx=&fvx=shown&k&=v|admin|systemAdmin|0|0|1|"
       "session",
       "cmd=x&rid=1&fid=2&fv=***&_multi_fv=***&ov=***&qv1=***&qvx=***&fvx=shown&k&=v"},
      {"flash form value masked", "/cgi/action", "fla=1%07fv%08pw%07cmd%08x", "admin", &admin,
       "action|fv=pw&cmd=x|admin|systemAdmin|0|0|1|session", "fv=***&cmd=x"},
  };
  ASSERT_EQ(loadmod::test::in_module([&] {
              loadmod::test::be_the_event_manager();
              bind_stand_ins();
              for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                const Result result = dispatch(c.path, c.query, c.user, c.session);
                EXPECT_EQ(result.page, c.page);
                EXPECT_EQ(result.kind, c.page ? kResponsePage : kResponseNoPage);
                const auto event = request_event();
                if (c.event_data == "(none)") {
                  EXPECT_FALSE(event);
                  continue;
                }
                ASSERT_TRUE(event);
                EXPECT_EQ(*event, (std::vector<std::string>{"10.1.1.1", c.path, c.event_data}));
              }
              wbCgiGenerators = {};
            }),
            0);
}

TEST(CgiDispatch, APathWhoseGeneratorIsNotThereGetsNoPageAndTheHttpsTransportReachesTheGenerator) {
  auto admin = session_of("admin", 0, "systemAdmin");
  ASSERT_EQ(loadmod::test::in_module([&] {
              bind_stand_ins();
              wbCgiGenerators.menu = nullptr;
              const Result none = dispatch("/cgi/menu", "a=1", "admin", &admin);
              EXPECT_FALSE(none.page);
              EXPECT_EQ(none.kind, kResponseNoPage);
              const Result secure = dispatch("/cgi/xml", "a=1", "admin", &admin, kSessionHttps);
              EXPECT_EQ(secure.page, "xml|a=1|admin|systemAdmin|0|0|2|session");
              wbCgiGenerators = {};
            }),
            0);
}

TEST(CgiDispatch, AnyQueryBytesGetAPageOrNoneWithoutACrash) {
  auto admin = session_of("admin", 0, "systemAdmin");
  const std::string binary("\x01\xff\x80=\x7f&\x02", 7);
  const std::vector<std::string> queries = {
      std::string(100000, 'a'),
      "fv=" + std::string(100000, 'x'),
      std::string(50000, '&'),
      binary,
      "a=1&a=2&a=3",
      "=&=&==",
      "novalue&alsonone",
      "a=%0",
      "%",
      "fla=1%0",
      "fla=1%",
      "fla=1%07",
      "fla=12",
      "fla=1%08%08%07%07",
      "fla=1" + std::string(100000, '%'),
  };
  ASSERT_EQ(loadmod::test::in_module([&] {
              bind_stand_ins();
              for (const std::string& query : queries) {
                SCOPED_TRACE(query.substr(0, 40));
                const Result result = dispatch("/cgi/action", query, "admin", &admin);
                EXPECT_TRUE(result.kind == kResponsePage || result.kind == kResponseNoPage);
              }
              wbCgiGenerators = {};
            }),
            0);
}

TEST(CgiDispatch, FlashDecodingShortensInPlaceAndLeavesOtherQueriesAlone) {
  struct Case {
    std::string query, decoded;
  };
  const Case cases[] = {
      {"fla=1%07cmd%08x%07act%08show", "cmd=x&act=show"},
      {"fla=1", ""},
      {"fla=1%0", ""},
      {"fla=1%07%0808", "=08"},
      {"fla=1%07a%2508", "a%2508"},  // an encoded '%' stays encoded
      {"cmd%08x", "cmd%08x"},
      {"xfla=1%07a%08b", "xfla=1%07a%08b"},
  };
  for (const Case& c : cases) {
    std::vector<char> text(c.query.begin(), c.query.end());
    text.push_back(0);
    DecodeFlashQuery(text.data());
    EXPECT_STREQ(text.data(), c.decoded.c_str()) << c.query;
  }
}

}  // namespace
}  // namespace cairn
