// The BIOS proxy of a card.

#include "appmgr/bios_proxy.h"

#include "appmgr/signals/bios_signals.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

// The size is checked before the handle and name are read. An empty name is refused, and so is one
// that fills the whole field.
bool well_formed(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < kBiosInstallBytes) return false;
  size_t name = ose::text_length(sig, kBiosOffName, kBiosNameBytes);
  return ose::get32(sig, kBiosOffHandle) != 0 && name > 0 && name < kBiosNameBytes;
}

[[noreturn]] void run() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    // Dropped without a reply. An install request that reaches the handle but is shorter than
    // kBiosInstallBytes passes here and is answered BIOS_PROXY_BAD_REQUEST.
    if (ose::get32(sig, 0) != BIOS_PROXY_INSTALL || ose::sigsize(&sig) < kBiosOffHandle) {
      ose::free_buf(&sig);
      continue;
    }
    ose::put32(sig, kBiosOffStatus, well_formed(sig) ? BIOS_PROXY_OK : BIOS_PROXY_BAD_REQUEST);
    ose::put32(sig, 0, BIOS_PROXY_INSTALL_REPLY);
    ose::send(&sig, ose::sender(&sig));
  }
}

}  // namespace

ose::PROCESS start_bios_proxy() {
  ose::PROCESS pid = ose::create_process(ose::OS_PRI_PROC, kBiosProxyName, run, 0, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace appmgr
