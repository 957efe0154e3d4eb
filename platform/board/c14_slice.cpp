#include "board/c14_slice.h"

#include "ose/arena.h"

namespace board {

void set_card_c14(uint32_t model) {
  hw::c14::c14_set_card_model(model != 0 ? static_cast<hw::c14::C14Model*>(ose::fromWord32(model)) : nullptr);
}

}  // namespace board
