// The stand-in control point: the provider, the bring-up's two facts it
// needs (the wait buffers' base, the complex booted), the slice's thread,
// the TTE, the VI interrupt events and the CMP's interrupt service, then
// the loop of VipaMgr, the TCB templates and the policy-memory blocks.
#include "c14m_stand_in.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "duza/system/c14boot.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14vi_prov_call.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/sblock_table.h"
#include "duza/system/util/util_line.h"
#include "duza/system/vipa_mgr.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "hw/c14/tte.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "tcb_templates.h"
#include "vipa_events.h"
#include "utils/cfgutil.h"
#include "utils/dbg.h"

namespace helm {

uint32_t g_c14mRegistrationStatus = duza::vi_signals::kStatusOk;

namespace {

hw::c14::C14Server* g_server = nullptr;
// The module's TTE: a control point started again in the same module keeps
// it (its sockets are the module's).
hw::c14::C14Tte* g_tte = nullptr;
std::unique_ptr<duza::SBlockTable> g_blocks;
// The templates handed out: the module's, so that a control point started
// again keeps them with their holders.
TcbTemplates g_templates;

constexpr ose::OSTIME kPollMs = 1;  // the DLE VI's returns, while a block waits for them

// The provider's debug level, decimal, from the card's cfgUtil. At 1 the
// provider prints a line for every VI created, shut down and closed, at 2
// one for every VI interrupt, several for each request a service serves.
constexpr char kViDebugKey[] = "C14M_VI_DEBUG_LEVEL";

// The forwarding process whose VI request was last accepted, until its
// answer went: a granted VI brings it its provisioning update.
struct Registered {
  ose::PROCESS pid = 0;
  duza::Subscr subscriber = 0;
};
Registered g_registered;

uint32_t registration(ose::PROCESS pid, duza::Subscr subscriber) {
  if (g_c14mRegistrationStatus == duza::vi_signals::kStatusOk) g_registered = {pid, subscriber};
  return g_c14mRegistrationStatus;
}

// The control point's lines go to the card's console (the box log) as well
// as to its debug ring: the operator follows the slice's VIs there.
void toConsole(duza::duzaOstringstream& stream) {
  if (stream.getStringSize() != 0) {
    utils::dbgprintf("%s", stream.c_str());
    std::fputs(stream.c_str(), stdout);
    std::fflush(stdout);
  }
  stream.clear();
}

// A slice error ends the control point, as it ends any process of the layer.
void sliceError(duza::duzaOstringstream& stream) {
  toConsole(stream);
  ose::kill_proc(ose::current_process());
}

void dropUnknown(ose::SIGNAL** sig) {
  duza::utilLine(__FILE__, __LINE__, "C14M", 0) << "signal 0x" << ose::get32(*sig, 0) << " from pid 0x"
                                                << ose::sender(sig) << " is no request of C14M: dropped\n";
  duza::c14HandleOut(duza::oOut);
  ose::free_buf(sig);
}

// What the bring-up records before the provider opens its VIs: the base of
// the CMP's wait buffers, as the model lays them out.
void recordBootBase() { duza::C14Boot::c14.baseMbufs = hw::c14::kWaitBuffers; }

// A variable of the card's "main" ("" when it has none).
std::string cardVariable(const char* key) {
  ose::PROCESS main = 0;
  if (!ose::hunt("main", 0, &main, nullptr)) return "";
  char* text = ose::get_env(main, key);
  if (text == nullptr) return "";
  std::string value = text;
  ose::free_buf(&text);
  return value;
}

// The live process that holds a VI of `subscriber` (a forwarding process);
// 0 for none. An owner that ended while C14M was down is not yet shut:
// its end is only on its way.
ose::PROCESS blockHolder(uint8_t subscriber) {
  for (uint32_t n = 1; n < duza::C14ViProv::kVis; ++n) {
    const duza::C14ViPVi& vi = duza::C14ViProv::entry(n);
    if (vi.open && !vi.shutDown && vi.subscriber == subscriber && vi.owner != duza::C14ViProv::s_provPid &&
        ose::get_pcb(vi.owner).has_value())
      return vi.owner;
  }
  return 0;
}

// The provisioning update after a VI granted to the registered process (a
// VI of its subscriber is now its own): without it the process sets up no
// block managers and posts no receive buffer to the DLE.
void provisionGranted() {
  const Registered registered = g_registered;
  g_registered = {};
  if (registered.pid == 0 || blockHolder(registered.subscriber) != registered.pid) return;
  const std::array<uint32_t, 8> words = c14m_provisioningWords();
  ose::SIGNAL* update = ose::alloc(kC14mProvisioningBytes, kC14mProvisioningUpdate);
  for (size_t i = 0; i < words.size(); ++i) ose::put32(update, uint32_t(4 + 4 * i), words[i]);
  ose::send(&update, registered.pid);
}

// The slice's TTE, its sockets in the namespace of the card's "c14.netns"
// (the host's when empty); the console tells why there is none, and where it
// started when the provider's debug level is 1 or more (else the debug ring
// alone: a box's every start would otherwise show on the operator's
// terminal).
void startTte(hw::c14::C14Model* model) {
  if (g_tte != nullptr) return;
  const std::string netns = cardVariable("c14.netns");
  std::string error;
  g_tte = hw::c14::c14_tte_start(model, {netns}, &error);
  duza::duzaOstringstream& line = duza::utilLine(__FILE__, __LINE__, "C14M", 0);
  if (g_tte == nullptr) {
    line << "No TTE: " << error.c_str() << "\n";
  } else {
    line << "TTE started in " << (netns.empty() ? std::string("the host's namespace") : "namespace " + netns).c_str()
         << "\n";
    if (duza::C14ViProv::s_debug < 1) {
      utils::dbgprintf("%s", line.c_str());
      line.clear();
      return;
    }
  }
  duza::c14HandleOut(line);
}

}  // namespace

std::array<uint32_t, 8> c14m_provisioningWords() {
  const uint32_t sessions = duza::C14Cfg::c14.numSessions / 2;
  return {0, kC14mGMin, kC14mAMax, kC14mBaseRunInterval, sessions, sessions, kC14mBaseTotalSsl, kC14mDleMaxHdrLen};
}

duza::SBlockTable::Config c14m_blockConfig(size_t dleBytes) {
  duza::SBlockTable::Config config;
  std::stringstream list(cardVariable("c14.sblocks"));
  for (std::string item; std::getline(list, item, ',');) {
    char* end = nullptr;
    const unsigned long subscriber = std::strtoul(item.c_str(), &end, 10);
    const unsigned long units = *end == ':' ? std::strtoul(end + 1, nullptr, 10) : 0;
    if (subscriber > 255 || units == 0 || units > 0xFFFF) continue;
    config.enabled.set(subscriber);
    config.maxUnits[subscriber] = uint32_t(units);
  }
  config.doubleDefault = cardVariable("c14.sblock_double") == "1";
  const uint32_t half = uint32_t(dleBytes / 2) / duza::SBlockTable::kUnit * duza::SBlockTable::kUnit;
  config.regionStart = uint32_t(dleBytes) - half;
  config.regionBytes = half;
  return config;
}

void c14m_main(int /*argc*/, char** /*argv*/) {
  duza::c14SetReportHandlers({toConsole, toConsole, sliceError});
  hw::c14::C14Model* model = duza::C14Sys::model();
  if (model == nullptr) {
    duza::c14HandleOut(duza::utilLine(__FILE__, __LINE__, "C14M", 0) << "No slice model: no VI provider\n");
    ose::stop(ose::current_process());
    return;
  }
  duza::C14ViProv::s_debug = int32_t(utils::cfgUtilGetFieldLong(nullptr, kViDebugKey, 0));
  duza::c14ViSetProvider(&duza::C14ViProvCall::kBinding);
  recordBootBase();
  // Served before the provider opens: the rings a killed last run left
  // queued are then carried out, and their returns are in the rings the
  // provider takes over, where it passes over them.
  g_server = hw::c14::c14_serve(model);
  startTte(model);
  duza::C14ViProv::providerOpen();
  vipa_installEvents();
  duza::C14ViProv::setComplexBooted();  // the bring-up's last phase
  duza::VipaMgr::init(registration,
                      duza::C14Sys::startInterruptService(ose::current_process(), duza::vi_signals::kViInterrupt));
  // The DLE VI the blocks are prepared through: the last run's, when it
  // left one open.
  duza::C14Vi* dle = duza::C14ViProv::keptOwnVi(duza::C14ChipNum::DLE, 0);
  const bool again = dle != nullptr;
  if (!again) dle = duza::C14Vi::open(duza::C14ChipNum::DLE, 0, false);
  if (dle != nullptr)
    g_blocks = std::make_unique<duza::SBlockTable>(dle, c14m_blockConfig(hw::c14::c14_dle_memory_bytes(model)));
  // The blocks the last run handed out stay their holders'.
  if (again && g_blocks != nullptr) g_blocks->takeOver(blockHolder);
  for (;;) {
    const bool poll = g_blocks != nullptr && g_blocks->waiting();
    ose::SIGNAL* sig = poll ? ose::receive_w_tmo(kPollMs, ose::kAnySignal) : ose::receive(ose::kAnySignal);
    if (sig != nullptr && duza::VipaMgr::serve(&sig)) {
      provisionGranted();
    } else if (sig != nullptr && !g_templates.serve(&sig) && (g_blocks == nullptr || !g_blocks->serve(&sig))) {
      dropUnknown(&sig);
    }
    if (dle != nullptr)
      while (dle->respCall()) {
      }
  }
}

void c14m_serveStop() {
  hw::c14::c14_tte_stop(g_tte);
  g_tte = nullptr;
  hw::c14::c14_serve_stop(g_server);
  g_server = nullptr;
  g_blocks.reset();
}

}  // namespace helm
