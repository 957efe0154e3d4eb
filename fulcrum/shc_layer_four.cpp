// The TCP probe process "shcLayerFour" (see shc_probe.h).
#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_signals.h"
#include "kosInetApi/ksl.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace ksl = kosInetApi;

ShcLayerFour::ShcLayerFour() : ShcProbe(kShcTypeTcp, "ShcLayerFour") {}

void ShcLayerFour::Initialize() {
  ShcProbe::Initialize();
  shc_initL4InfoShellCmd(this);
}

void ShcLayerFour::HandleSignal(ose::SIGNAL* sig) {
  shcTrace(kShcDbgRxWarn, "ShcLayerFour::HandleSignal: unexpected signal %u from %08x freed\n",
           unsigned(*reinterpret_cast<uint32_t*>(sig)), unsigned(ose::sender(&sig)));
  ose::free_buf(&sig);
}

void ShcLayerFour::StartProbe(ShcTarget& target, const uint8_t*) { ConnectTarget(target); }

// Writable: the connection either completed or failed; SO_ERROR tells.
void ShcLayerFour::ProbeReady(ShcTarget& target, const uint8_t*) {
  int error = 0;
  int length = sizeof error;
  const bool up =
      ksl::ksl_getsockopt(target.fd, ksl::BSD_SOL_SOCKET, ksl::BSD_SO_ERROR, &error, &length) == 0 && error == 0;
  Finish(target, up ? kShcStatusUp : kShcStatusDown);
}

void ShcLayerFour::PrintL4ServerHealthInfo() const {
  utils::fdprintf(1, "ShcLayerFour (TCP) process %08x\n", unsigned(ose::current_process()));
  PrintServerCheckInfo();
}

void shcLayerFourEntry() {
  ShcLayerFour probe;
  probe.Run();
}

}  // namespace fulcrum
