// helm's entry of the control point: the slice's thread and TTE, then the
// control point.
#include "c14m_entry.h"

#include <cstdio>
#include <string>

#include "duza/system/c14cfg.h"
#include "duza/system/c14m/c14mProc.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "hw/c14/tte.h"
#include "ose/ose.h"
#include "utils/cfgutil.h"
#include "utils/dbg.h"

namespace helm {
namespace {

// The HSM contexts of the card's SRP (a multiple of 128 and of the
// handler's 2^Scale, so that the boot keeps them all).
constexpr uint32_t kSliceSslBuffers = 4096;

hw::c14::C14Server* g_server = nullptr;
// The module's TTE: a control point started again in the same module keeps
// it (its sockets are the module's).
hw::c14::C14Tte* g_tte = nullptr;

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

// A line on the card's console (the box log) and its debug ring.
void toConsole(duza::duzaOstringstream& line) {
  utils::dbgprintf("%s", line.c_str());
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  line.clear();
}

// The slice's TTE, its sockets in the namespace of the card's "c14.netns"
// (the host's when empty); the console tells why there is none, and where it
// started at the provider's debug level 1 or more ("C14M_VI_DEBUG_LEVEL";
// else the debug ring alone: a box's every start would otherwise show on
// the operator's terminal).
void startTte(hw::c14::C14Model* model) {
  if (g_tte != nullptr) return;
  const std::string netns = cardVariable("c14.netns");
  std::string error;
  hw::c14::TteConfig config{netns};
  // From the TTE's thread: the console and the ring, with no line of
  // utilLine's, which is the control point's.
  config.log = [](const std::string& text) {
    utils::dbgprintf("C14M TTE: %s\n", text.c_str());
    std::printf("C14M TTE: %s\n", text.c_str());
    std::fflush(stdout);
  };
  g_tte = hw::c14::c14_tte_start(model, config, &error);
  duza::duzaOstringstream& line = duza::utilLine(__FILE__, __LINE__, "C14M", 0);
  if (g_tte == nullptr) {
    line << "No TTE: " << error.c_str() << "\n";
  } else {
    line << "TTE started in " << (netns.empty() ? std::string("the host's namespace") : "namespace " + netns).c_str()
         << "\n";
    if (utils::cfgUtilGetFieldLong(nullptr, "C14M_VI_DEBUG_LEVEL", 0) < 1) {
      utils::dbgprintf("%s", line.c_str());
      line.clear();
      return;
    }
  }
  toConsole(line);
}

}  // namespace

void c14m_main(int argc, char** argv) {
  hw::c14::C14Model* model = duza::C14Sys::model();
  if (model == nullptr) {
    toConsole(duza::utilLine(__FILE__, __LINE__, "C14M", 0) << "No slice model: no control point\n");
    ose::stop(ose::current_process());
    return;
  }
  // The complex is configured for the sessions its model holds (the
  // profile's card.<slot>.c14_sessions), not the hardware's 750000: each
  // vSwitch's forwarding process sizes its contexts from that count, and
  // the box's arena has no room for contexts of sessions the engines could
  // never open (every session would be refused for want of them).
  duza::C14Cfg::c14.numSessions = hw::c14::c14_session_capacity(model);
  // The SRP's HSM contexts of the card, which its boot gives the HSM
  // handler: that count is the SSL total each forwarding process sizes its
  // TLS contexts and record buffers from, the chip's 240000 some 59 MB a
  // process, which the slice has not.
  duza::C14Cfg::c14.srp.hsmContexts = kSliceSslBuffers;
  if (g_server == nullptr) g_server = hw::c14::c14_serve(model);
  startTte(model);
  duza::c14m::c14m_Main(argc, argv);
}

void c14m_serveStop() {
  hw::c14::c14_tte_stop(g_tte);
  g_tte = nullptr;
  hw::c14::c14_serve_stop(g_server);
  g_server = nullptr;
}

}  // namespace helm
