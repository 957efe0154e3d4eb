// The web request processes and www's management start-up.

#include "cairn/webbroker/web_request.h"

#include <cstring>
#include <string>

#include "allegro/as_task.h"
#include "allegro/request_pool.h"
#include "allegro/sessions.h"
#include "allegro/web_config.h"
#include "allegro/www_signals.h"
#include "cairn/authorization/profile_mgr.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/webbroker/cairn_api.h"
#include "cairn/webbroker/cgi_dispatch.h"
#include "cairn/webbroker/debug_api.h"
#include "cairn/webbroker/help_api.h"
#include "cairn/webbroker/menu_api.h"
#include "cairn/webbroker/vs_api.h"
#include "cairn/webbroker/xml_api.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dbg.h"
#include "utils/dispatch.h"

namespace cairn {

void (*wbCairnApiInit)() = nullptr;
int (*wbWebConfigInit)(utils::Dispatcher*, utils::EZNS*) = nullptr;

namespace {

constexpr ose::OSTIME kRetryDispatcher = 1000;  // ms: the module heap was exhausted

const utils::dispatch_map_s kRequestMap[] = {{allegro::WWW_REQUEST, HandleWebRequest}};

char* text_at(ose::SIGNAL* sig, size_t offset) {
  const uint32_t word = ose::get32(sig, offset);
  return word ? ose::fromWord32<char>(word) : nullptr;
}

}  // namespace

int HandleWebRequest(ose::SIGNAL* sig, uint32_t) {
  using namespace allegro;
  const ose::PROCESS from = ose::sender(&sig);
  if (ose::sigsize(&sig) < kWwwRequestBytes || from != g_wwwMainPID) {
    utils::dbgprintf("%s: request of %u bytes from 0x%x, not www's, dropped\n", "wwwReq", unsigned(ose::sigsize(&sig)),
                     unsigned(from));
    return 0;
  }
  auto* bytes = reinterpret_cast<char*>(sig);
  // The address as a text of its own, cut at its 16 bytes.
  char client[kWwwRequestClientBytes];
  std::memcpy(client, bytes + kWwwRequestClient, sizeof client);
  client[sizeof client - 1] = 0;
  const uint32_t order = ose::get32(sig, kWwwRequestOrder);
  const uint32_t transport = ose::get32(sig, kWwwRequestTransport);
  HttpResponse response = kResponseNoPage;
  char* page = ProcessCgiRequest(text_at(sig, kWwwRequestPath), text_at(sig, kWwwRequestArgument), client,
                                 text_at(sig, kWwwRequestUser),
                                 order ? ose::fromWord32<authentication::authRequestOrderV1>(order) : nullptr,
                                 transport == kSessionHttps ? kSessionHttps : kSessionHttp, &response);
  ose::put32(sig, 0, WWW_RESPONSE);
  ose::put32(sig, kWwwResponseText, page ? ose::toWord32(page) : 0);
  ose::put32(sig, kWwwResponseKind, response);
  ose::send(&sig, from);
  return 1;
}

void WebReqTask() {
  utils::Dispatcher* dispatcher = nullptr;
  uint32_t id = 0;
  while (utils::dispatch_Init(&dispatcher) != utils::DISPATCH_DONE ||
         utils::dispatch_Register(dispatcher, kRequestMap, 1, &id, 0) != utils::DISPATCH_DONE) {
    if (dispatcher) utils::dispatch_Cleanup(dispatcher);
    dispatcher = nullptr;
    ose::delay(kRetryDispatcher);
  }
  ose::set_envp(ose::current_process(), utils::DISPATCH_HANDLE, ose::OSADDRESS(&dispatcher));
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t consumed = 0;
    if (utils::dispatch_DispatchSignal(dispatcher, sig, &consumed) != utils::DISPATCH_DONE || !consumed)
      ose::free_buf(&sig);
  }
}

int InitWebBrokerApi(utils::Dispatcher* dispatcher, utils::EZNS* ezns) {
  hunt_broker();
  module::startup("cairn0");
  if (wbCairnApiInit) wbCairnApiInit();
  return wbWebConfigInit ? wbWebConfigInit(dispatcher, ezns) : 0;
}

void ResetWebBrokerApi() { hunt_broker(); }

int tqValidProfile(authentication::authRequestOrderV1* order) {
  const int refused = profileMgr::loginTermCode(order->profile, order->vSwitch);
  if (!refused) return 1;
  authentication::authApi_ReqOrder_ActgStart(order);
  authentication::authApi_ReqOrder_EditTermCode(order, refused);
  authentication::authApi_ReqOrder_ActgStop(order);
  return 0;
}

void BindWebBrokerApi() {
  allegro::wbInitWebBrokerApi = InitWebBrokerApi;
  allegro::wbResetWebBrokerApi = ResetWebBrokerApi;
  allegro::wbWebReqTask = WebReqTask;
  allegro::wbValidProfile = tqValidProfile;
  wbWebConfigInit = allegro::WebConfig::init;
  wbCairnApiInit = CairnApi::Init;
  wbCgiGenerators.action = CairnApi::ProcessRequest;
  wbCgiGenerators.menu = MenuApi::ProcessRequest;
  wbCgiGenerators.help = HelpApi::ProcessRequest;
  wbCgiGenerators.debug = DebugApi::ProcessRequest;
  wbCgiGenerators.vs = VsApi::ProcessRequest;
  wbCgiGenerators.xml = XmlApi::ProcessRequest;
}

}  // namespace cairn
