// What the card's fixed devices and its network processors share.
#pragma once

#include <cstdint>
#include <string>

#include "board/devices.h"
#include "ose/bytes.h"

namespace board {

// The attributes of a device of version 1.0 from `vendor`.
std::string versioned_attribute(const std::string& key, const char* vendor);

// A device of version 1.0 from `vendor`: its attributes and information
// block.
class VersionedDevice : public Device {
 public:
  explicit VersionedDevice(const char* vendor) : vendor_(vendor) {}

  std::string attribute(const std::string& key) const override { return versioned_attribute(key, vendor_); }

  void info(uint32_t id, uint8_t* block) const override {
    ose::put_text(block, 0, 32, name());
    ose::put_text(block, 32, 32, type());
    ose::put_text(block, 64, 16, "1.0");
    ose::put32(block, 80, id);
  }

 private:
  const char* vendor_;
};

// The crypto processors "nitrox1" and "hifn8154".
const Device* card_nitrox_device();
const Device* card_hifn_device();
// Tells the calling process's complex where the contexts of the process's
// HIFN model lie, if the model is made under the current slice (each model
// made later tells it itself).
void show_card_hifn_to_c14();

// The calling process's card's NP devices: how many, and the one of index
// `np` (null beyond them).
uint32_t card_np_count();
const Device* card_np_device(uint32_t np);

}  // namespace board
