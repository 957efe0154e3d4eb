// The stand-in control point: the provider, the bring-up's two facts it
// needs (the wait buffers' base, the complex booted), the slice's thread and
// the CMP's interrupt service, then VipaMgr's loop.
#include "c14m_stand_in.h"

#include <cstdio>
#include <cstdlib>

#include "duza/system/c14boot.h"
#include "duza/system/c14vi_prov_call.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/util/util_line.h"
#include "duza/system/vipa_mgr.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "utils/dbg.h"

namespace helm {

uint32_t g_c14mRegistrationStatus = duza::vi_signals::kStatusOk;

namespace {

hw::c14::C14Server* g_server = nullptr;

constexpr int kDebugArg = 4;  // after the name and the runtime's three words

uint32_t registration(ose::PROCESS, duza::Subscr) { return g_c14mRegistrationStatus; }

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

}  // namespace

void c14m_main(int argc, char** argv) {
  duza::c14SetReportHandlers({toConsole, toConsole, sliceError});
  hw::c14::C14Model* model = duza::C14Sys::model();
  if (model == nullptr) {
    duza::c14HandleOut(duza::utilLine(__FILE__, __LINE__, "C14M", 0) << "No slice model: no VI provider\n");
    ose::stop(ose::current_process());
    return;
  }
  if (argc > kDebugArg) duza::C14ViProv::s_debug = std::atoi(argv[kDebugArg]);
  duza::c14ViSetProvider(&duza::C14ViProvCall::kBinding);
  recordBootBase();
  duza::C14ViProv::providerOpen();
  duza::C14ViProv::setComplexBooted();  // the bring-up's last phase
  g_server = hw::c14::c14_serve(model);
  duza::VipaMgr::init(registration,
                      duza::C14Sys::startInterruptService(ose::current_process(), duza::vi_signals::kViInterrupt));
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (!duza::VipaMgr::serve(&sig)) dropUnknown(&sig);
  }
}

void c14m_serveStop() {
  hw::c14::c14_serve_stop(g_server);
  g_server = nullptr;
}

}  // namespace helm
