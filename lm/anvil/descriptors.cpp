// The process descriptions of anvil, and the driver of its card's NPs.

#include <memory>

#include "board/np_devices.h"
#include "hal/agent/anvil_main.h"
#include "hw/np4gs3/np_model_driver.h"
#include "loadmod/lmdef.h"

namespace anvil {
namespace {

using loadmod::VAZI_ANCHOR_ADDRESS;

// The module's driver over its card's NPs, made by the first agent that
// starts: the agents of the module share it as they share the NPs' bus.
// None on a card without NPs.
void install_model_driver() {
  static std::unique_ptr<hw::np4gs3::NpModelDriver> driver;
  if (driver) return;
  if (auto byBlade = board::card_nps_by_target_blade(); !byBlade.empty())
    driver = std::make_unique<hw::np4gs3::NpModelDriver>(std::move(byBlade));
}

void anvil_entry(int argc, char** argv) {
  install_model_driver();
  hal::anvil_main(argc, argv);
}

}  // namespace

// One agent per network processor: "anvil:255.<NP>".
VAZI_POCDEF(anvil_main, VAZI_ANCHOR_ADDRESS + 0x30, "anvil", "1.0", 0, anvil_entry, 16384, 20, 0, 4194304,
            loadmod::vazi_default_sigsizes, 3145728, 0, "%p:%s.%r");

}  // namespace anvil
