// A web request process as www meets it: the test process plays www,
// sends 0x3a00 and takes the 0x3a01 back; the profile check of a web login;
// the management start-up's order against a stand-in broker.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "allegro/as_task.h"
#include "allegro/request_pool.h"
#include "allegro/sessions.h"
#include "allegro/web_config.h"
#include "allegro/www_signals.h"
#include "authentication/auth_signals.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/webbroker/cgi_dispatch.h"
#include "cairn/webbroker/help_api.h"
#include "cairn/webbroker/menu_api.h"
#include "cairn/webbroker/vs_api.h"
#include "cairn/webbroker/web_request.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "runtime_fixture.h"
#include "utils/dispatch.h"

namespace cairn {
namespace {

using namespace allegro;

constexpr ose::OSTIME kNoAnswer = 300;  // ms of the virtual clock: long past any answer
// Serves both as a signal the request process has to drop and as the wake-up that helper processes
// send to the test.
constexpr ose::SIGSELECT kStray = 0x7777;

// The copy includes the terminating null and belongs to whoever receives it; loadmod::free
// releases it.
char* on_heap(const std::string& text) {
  auto* copy = static_cast<char*>(loadmod::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// "/cgi/menu": the query as its page; "/cgi/help": no page, kind 4.
char* menu(wwwCommon* request, HttpResponse* response) {
  *response = kResponsePage;
  // Query and user are echoed so that the answer shows what reached the generator: user "12:admin"
  // arrives as "admin", without the part up to the colon.
  return on_heap(std::string("menu:") + request->query + ":" + request->user);
}
char* help(wwwCommon*, HttpResponse* response) {
  *response = kResponseNotAllowed;
  return nullptr;
}

// The order is built by placement new on the module heap and left there, as the texts of a request
// are. The profile and vSwitch 0 form a pair that the profile check accepts.
authentication::authRequestOrderV1* session(const char* user) {
  auto* order = new (loadmod::malloc(sizeof(authentication::authRequestOrderV1))) authentication::authRequestOrderV1;
  std::strcpy(order->user, user);
  std::strcpy(order->profile, "systemAdmin");
  order->vSwitch = 0;
  return order;
}

// A null order stands for a request without a session.
struct Request {
  std::string path, query, user;
  authentication::authRequestOrderV1* order = nullptr;
  uint32_t transport = 1;
};

// A 0x3a00 of `request` (its texts on the module heap, left there).
ose::SIGNAL* request_signal(const Request& request) {
  ose::SIGNAL* sig = ose::alloc(kWwwRequestBytes, WWW_REQUEST);
  // The first four bytes hold the signal number and are kept. Clearing the rest gives the unset
  // fields a known content, which the byte comparison of the answer relies on.
  std::memset(reinterpret_cast<char*>(sig) + 4, 0, kWwwRequestBytes - 4);
  ose::put32(sig, kWwwRequestPath, ose::toWord32(on_heap(request.path)));
  ose::put32(sig, kWwwRequestArgument, ose::toWord32(on_heap(request.query)));
  // The client's address is text inside the buffer itself, whereas path, argument and user are
  // 32-bit words pointing to text elsewhere.
  std::strcpy(reinterpret_cast<char*>(sig) + kWwwRequestClient, "10.1.1.1");
  ose::put32(sig, kWwwRequestUser, ose::toWord32(on_heap(request.user)));
  ose::put32(sig, kWwwRequestOrder, request.order ? ose::toWord32(request.order) : 0);
  ose::put32(sig, kWwwRequestTransport, request.transport);
  return sig;
}

std::string bytes_from(ose::SIGNAL* sig, size_t offset) {
  return std::string(reinterpret_cast<const char*>(sig) + offset, kWwwRequestBytes - offset);
}

// Runs `body` as www (g_wwwMainPID) beside a request process running
// WebReqTask, with the stand-in generators of "/cgi/menu" and "/cgi/help".
void with_request_process(const std::function<void(ose::PROCESS request_process)>& body) {
  ASSERT_EQ(loadmod::test::in_module([&] {
              // This has to be set before the request process starts, because that process answers
              // requests from this sender alone.
              g_wwwMainPID = ose::current_process();
              // With the table cleared first, paths other than menu and help have no generator,
              // which the "/cgi/xml" case needs.
              wbCgiGenerators = {};
              wbCgiGenerators.menu = menu;
              wbCgiGenerators.help = help;
              const ose::PROCESS pid =
                  ose::create_process(ose::OS_PRI_PROC, "wwwReq0:255.0", WebReqTask, kRequestProcessStack,
                                      kRequestProcessPriority, 0, 0, nullptr, 0, 0);
              ose::start(pid);
              // A fatal assertion in the body returns from the body alone, so the clean-up below
              // still runs.
              body(pid);
              // The process is killed before the generators and the main pid are cleared, so it
              // cannot run while they are missing.
              ose::kill_proc(pid);
              wbCgiGenerators = {};
              g_wwwMainPID = 0;
            }),
            0);
}

// Takes just a WWW_RESPONSE sent by this process and leaves other signals queued; null means that
// the timeout ran out.
ose::SIGNAL* answer_from(ose::PROCESS pid, ose::OSTIME timeout = 10000) {
  return ose::receive_from(timeout, ose::test::Sel{WWW_RESPONSE}, pid);
}

TEST(WebRequestProcess, AnswersItsSenderInTheSameBufferWithThePageAndKindAndTheRestAsItCame) {
  with_request_process([](ose::PROCESS pid) {
    ose::SIGNAL* sig = request_signal({"/cgi/menu", "a=1", "12:admin", session("admin"), 2});
    // Copied before the send, since ose::send hands the buffer to the receiver and the test may
    // not read it afterwards.
    const std::string sent_tail = bytes_from(sig, kWwwRequestClient);
    ose::send(&sig, pid);
    ose::SIGNAL* answer = answer_from(pid);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(ose::sigsize(&answer), kWwwRequestBytes);
    ASSERT_NE(ose::get32(answer, kWwwResponseText), 0u);
    EXPECT_STREQ(ose::fromWord32<char>(ose::get32(answer, kWwwResponseText)), "menu:a=1:admin");
    EXPECT_EQ(ose::get32(answer, kWwwResponseKind), uint32_t(kResponsePage));
    // From the client field to the end the answer must equal the request byte for byte; the result
    // goes into the fields before it.
    EXPECT_EQ(bytes_from(answer, kWwwRequestClient), sent_tail);
    // The page text belongs to the receiver of the answer, apart from the signal buffer, so each
    // is released on its own.
    loadmod::free(ose::fromWord32<char>(ose::get32(answer, kWwwResponseText)));
    ose::free_buf(&answer);
    // The management client dispatches through the process's own handle.
    const ose::OSADDRESS handle = ose::get_envp(pid, utils::DISPATCH_HANDLE);
    ASSERT_NE(handle, 0u);
    EXPECT_NE(*reinterpret_cast<utils::Dispatcher**>(handle), nullptr);
  });
}

TEST(WebRequestProcess, ARequestWithoutAPageIsAnsweredAllTheSameWithANullPage) {
  with_request_process([](ose::PROCESS pid) {
    struct Case {
      const char* name;
      Request request;
      HttpResponse kind;
    };
    // Either the generator gives no page, which keeps the kind it chose, or the request stops
    // before a generator, which gives kResponseNoPage. The user must match the session's, and a
    // request without a session is turned away for the menu.
    const Case cases[] = {
        {"generator without a page", {"/cgi/help", "a=1", "admin", session("admin")}, kResponseNotAllowed},
        {"user not the session's", {"/cgi/menu", "a=1", "admin", session("root")}, kResponseNoPage},
        {"no generator", {"/cgi/xml", "a=1", "admin", session("admin")}, kResponseNoPage},
        {"no session outside help", {"/cgi/menu", "a=1", "", nullptr}, kResponseNoPage},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ose::SIGNAL* sig = request_signal(c.request);
      ose::send(&sig, pid);
      ose::SIGNAL* answer = answer_from(pid);
      ASSERT_NE(answer, nullptr);
      // www still gets its answer with a page address of 0, so it is not left waiting for a
      // refused request.
      EXPECT_EQ(ose::get32(answer, kWwwResponseText), 0u);
      EXPECT_EQ(ose::get32(answer, kWwwResponseKind), uint32_t(c.kind));
      ose::free_buf(&answer);
    }
  });
}

TEST(WebRequestProcess, StraySignalsAndRequestsNotFromWwwAreDroppedAndTwoRequestsAreAnsweredInOrder) {
  with_request_process([](ose::PROCESS pid) {
    ose::test::send_new(kStray, pid);
    // Twenty bytes are the signal number and sixteen cleared bytes, too short for the fields of a
    // request.
    ose::SIGNAL* short_one = ose::alloc(20, WWW_REQUEST);
    std::memset(reinterpret_cast<char*>(short_one) + 4, 0, 16);
    ose::send(&short_one, pid);
    // A full request from a process other than www: nobody answers it.
    const ose::PROCESS test = ose::current_process();
    // Starts as true so that a helper that never got to its check fails the test.
    bool answered_elsewhere = true;
    ose::test::returns([&] {
      ose::SIGNAL* sig = request_signal({"/cgi/menu", "other", "admin", session("admin")});
      ose::send(&sig, pid);
      ose::SIGNAL* answer = answer_from(pid, kNoAnswer);
      answered_elsewhere = answer != nullptr;
      if (answer) ose::free_buf(&answer);
      ose::test::send_new(kStray, test);
    });
    // Waiting for the helper's signal makes sure that its result is written before it is read.
    ose::test::take(kStray);
    EXPECT_FALSE(answered_elsewhere);
    EXPECT_EQ(answer_from(pid, kNoAnswer), nullptr) << "the short request was answered";
    // Both requests are queued before an answer is taken, so the second waits while the first is
    // served.
    for (const char* query : {"first", "second"}) {
      ose::SIGNAL* sig = request_signal({"/cgi/menu", query, "admin", session("admin")});
      ose::send(&sig, pid);
    }
    for (const char* page : {"menu:first:admin", "menu:second:admin"}) {
      ose::SIGNAL* answer = answer_from(pid);
      ASSERT_NE(answer, nullptr);
      EXPECT_STREQ(ose::fromWord32<char>(ose::get32(answer, kWwwResponseText)), page);
      ose::free_buf(&answer);
    }
  });
}

TEST(WebRequestProcess, AWebLoginIsValidOnlyForABuiltInProfileOnItsVSwitchAndARefusalEndsItsAccounting) {
  struct Case {
    const char* profile;
    uint32_t vSwitch;
    int valid;
    uint32_t code;  // of the accounting stop; 0: no accounting
  };
  // A system profile belongs to vSwitch 0, and vSwitchAdmin is refused for 255. The stop codes
  // tell the refusals apart: 8 for a vSwitch profile on 255, 10 for a system profile on vSwitch 3,
  // and 9 for a name that is unknown, empty or in other case.
  const Case cases[] = {
      {"systemAdmin", 0, 1, 0},     {"systemOperator", 0, 1, 0}, {"vSwitchAdmin", 3, 1, 0},
      {"vSwitchOperator", 0, 1, 0}, {"vSwitchAdmin", 255, 0, 8}, {"systemAdmin", 3, 0, 10},
      {"guest", 0, 0, 9},           {"systemadmin", 0, 0, 9},    {"", 0, 0, 9},
  };
  ASSERT_EQ(loadmod::test::in_module([&] {
              for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.profile) + " in vSwitch " + std::to_string(c.vSwitch));
                authentication::authRequestOrderV1 order;
                // The accounting signals go to the order's service, so naming this process lets
                // the test receive them.
                order.service = ose::current_process();
                std::strcpy(order.profile, c.profile);
                order.vSwitch = c.vSwitch;
                EXPECT_EQ(tqValidProfile(&order), c.valid);
                // A timeout of 0 only polls, so both signals must have been sent by the time
                // tqValidProfile returns.
                ose::SIGNAL* start = ose::receive_w_tmo(0, ose::test::Sel{authentication::AUTH_ACCOUNTING_START});
                ose::SIGNAL* stop = ose::receive_w_tmo(0, ose::test::Sel{authentication::AUTH_ACCOUNTING_STOP});
                EXPECT_EQ(start != nullptr, c.code != 0);
                // Fatal, unlike the check before it, because the stop signal is read next.
                ASSERT_EQ(stop != nullptr, c.code != 0);
                if (stop) {
                  EXPECT_EQ(ose::get32(stop, authentication::kAuthTermCode), c.code);
                }
                if (start) ose::free_buf(&start);
                if (stop) ose::free_buf(&stop);
              }
            }),
            0);
}

// The start-up's steps in the order they ran.
std::vector<std::string> g_steps;

struct RecordedModule : module {
  RecordedModule() : module("cairn0", 1000) {}
  void module_init() override { g_steps.push_back("cairn0 modules"); }
};
// The test refers to this object nowhere else, yet its step is expected below: being constructed
// is enough for the start-up to find it.
RecordedModule g_recorded_module;

void record_cairn_api_init() { g_steps.push_back("CairnApi::Init"); }
// The result 7 is one the start-up would hardly give by itself, so the test can see it passed
// through.
int record_web_config_init(utils::Dispatcher* dispatcher, utils::EZNS*) {
  g_steps.push_back(dispatcher ? "WebConfig::init" : "WebConfig::init without a dispatcher");
  return 7;
}

TEST(WebRequestProcess, TheManagementStartUpGreetsTheBrokerThenStartsTheModulesThePagesAndTheTables) {
  ASSERT_EQ(loadmod::test::in_module([&] {
              // The broker's name ends in the subscriber and realm that the www process gets in
              // its environment below, 255 and 0.
              ose::test::spawn("CAIRNBroker:255.0", 16, [] {
                for (;;) {
                  ose::SIGNAL* hello = ose::receive(ose::test::Sel{CAIRN_HELLO});
                  g_steps.push_back("broker greeted");
                  // The sender is read before the send, which gives the buffer away; the greeting
                  // goes back in the same buffer.
                  const ose::PROCESS from = ose::sender(&hello);
                  ose::send(&hello, from);
                }
              });
              const ose::PROCESS test = ose::current_process();
              int status = -1, status_without_hooks = -1;
              const ose::PROCESS www = ose::create_process(
                  ose::OS_PRI_PROC, "www",
                  [&] {
                    auto* dispatcher = reinterpret_cast<utils::Dispatcher*>(&status);  // only compared with null
                    wbCairnApiInit = record_cairn_api_init;
                    wbWebConfigInit = record_web_config_init;
                    status = InitWebBrokerApi(dispatcher, nullptr);
                    // With both hooks null the second start-up greets the broker, calls neither
                    // hook and returns 0.
                    wbCairnApiInit = nullptr;
                    wbWebConfigInit = nullptr;
                    g_steps.push_back("again");
                    status_without_hooks = InitWebBrokerApi(dispatcher, nullptr);
                    g_steps.push_back("reset");
                    ResetWebBrokerApi();
                    ose::test::send_new(kStray, test);
                  },
                  8192, 20, 0, 0, nullptr, 0, 0);
              // A created process does not run until it is started, so its environment is complete
              // before its code reads it.
              ose::set_env(www, "VAZI_SUBSCRIBER", "255");
              ose::set_env(www, "VAZI_REALM", "0");
              ose::start(www);
              ose::test::take(kStray);
              EXPECT_EQ(status, 7);
              EXPECT_EQ(status_without_hooks, 0);
              // The module step appears once although the start-up runs twice. The reset greets
              // the broker again, which accounts for the last entry.
              EXPECT_EQ(g_steps, (std::vector<std::string>{"broker greeted", "cairn0 modules", "CairnApi::Init",
                                                           "WebConfig::init", "again", "broker greeted", "reset",
                                                           "broker greeted"}));
            }),
            0);
}

TEST(WebRequestProcess, BindingTheManagementSideGivesWwwItsHooks) {
  BindWebBrokerApi();
  EXPECT_EQ(wbInitWebBrokerApi, &InitWebBrokerApi);
  EXPECT_EQ(wbResetWebBrokerApi, &ResetWebBrokerApi);
  EXPECT_EQ(wbWebReqTask, &WebReqTask);
  EXPECT_EQ(wbValidProfile, &tqValidProfile);
  EXPECT_EQ(wbWebConfigInit, &allegro::WebConfig::init);
  EXPECT_EQ(wbCgiGenerators.menu, &MenuApi::ProcessRequest);
  EXPECT_EQ(wbCgiGenerators.help, &HelpApi::ProcessRequest);
  EXPECT_EQ(wbCgiGenerators.vs, &VsApi::ProcessRequest);
  // The hooks are globals shared by the whole test program, so they are cleared for the tests that
  // follow.
  wbCgiGenerators = {};
  wbInitWebBrokerApi = nullptr;
  wbResetWebBrokerApi = nullptr;
  wbWebReqTask = nullptr;
  wbValidProfile = nullptr;
  wbWebConfigInit = nullptr;
}

}  // namespace
}  // namespace cairn
