#include "board/c14_slice.h"

#include "card_devices.h"
#include "ose/arena.h"
#include "ose/services.h"

namespace board {

namespace {

// The "C14" extension's answer to every function. DMA expected (0x40000007)
// prepares nothing here: the complex reaches the arena directly.
ose::OSADDRESS c14_bios(ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) { return 0; }

}  // namespace

void set_card_c14(uint32_t model) {
  hw::c14::c14_set_card_model(model != 0 ? static_cast<hw::c14::C14Model*>(ose::fromWord32(model)) : nullptr);
  if (model == 0) return;
  ose::bios_install(kCardC14Bios, c14_bios);
  show_card_hifn_to_c14();
}

}  // namespace board
