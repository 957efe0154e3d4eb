// The board variants' blocks, DMU order, port ids and instances.

#include "hal/agent/hw/np4gsx/np_boards.h"

#include <cstring>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"

namespace hal {
namespace {

using Config = anvil_plat_config_s;

// The boot block of Trelis and Vorn with every option clear.
constexpr uint8_t kMediaBoot[128] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x10, 0x01, 0x00, 0x00, 0x00, 0x20, 0x01, 0x00, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xF7, 0x12, 0x44, 0x42, 0x44,  //
    0x00, 0x00, 0x04, 0x09, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00,  //
    0x00, 0x05, 0x55, 0x55, 0x00, 0x05, 0x55, 0x55, 0x00, 0x0A, 0xAA, 0xAA, 0x00, 0x0A, 0xAA, 0xAA,  //
    0x00, 0x44, 0xCC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0xCC, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0xC4, 0x00, 0x00, 0x0F, 0xFC, 0x00,  //
    0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0xC4, 0x00, 0x00, 0x0F, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00,  //
};
// Koval's differs from byte 48 on: four words 0x000FFFFF, then zeros.
constexpr uint32_t kKovalFrom = 48, kKovalWords = 4, kKovalWord = 0x000FFFFF;

constexpr uint32_t kProcBytes = 24, kEnableBytes = 8, kBootBytes = 128;
constexpr uint32_t kSimTimeout = 4000000, kBoardTimeout = 1000, kEnableTimeout = 10000;
constexpr uint8_t kModeOperational = 3, kModeDiagnostics = 1;

}  // namespace

// Zeroes the whole 24 bytes first, so the fields not written below read as 0; the caller's buffer
// must hold that many.
void npms_reg_cfg(np_board_t board, uint16_t targetBlade, uint8_t cpPort, uint8_t* block) {
  std::memset(block, 0, kProcBytes);
  ose::put16(block, 0, targetBlade);
  block[2] = 1;  // the control point is attached through a target port
  block[3] = cpPort;
  ose::put16(block, 4, 1518);
  ose::put32(block, 16, board == np_board_t::Sim ? kSimTimeout : kBoardTimeout);
  block[20] = 5;
}

void npms_enable_cfg(np_board_t board, uint32_t bootOptions, uint8_t* block) {
  std::memset(block, 0, kEnableBytes);
  // Groups as the board test && (bootOptions & kBootDiagTest), so Sim stays operational whatever
  // the options say.
  const bool diagnostics = board != np_board_t::Sim && bootOptions & Config::kBootDiagTest;
  block[0] = diagnostics ? kModeDiagnostics : kModeOperational;
  ose::put32(block, 4, kEnableTimeout);
}

void npms_boot_cfg(np_board_t board, uint32_t bootOptions, uint8_t* block) {
  if (board == np_board_t::Sim) return;
  std::memcpy(block, kMediaBoot, kBootBytes);
  if (board == np_board_t::Koval) {
    // Clears bytes 48 to 127 of the copied template, then the words go to 48, 52, 56 and 60; the
    // first 48 bytes stay shared with the other boards.
    std::memset(block + kKovalFrom, 0, kBootBytes - kKovalFrom);
    for (uint32_t w = 0; w < kKovalWords; ++w) ose::put32(block, kKovalFrom + 4 * w, kKovalWord);
  }
  // The power-on self test: extended, plain, or none.
  if (bootOptions & Config::kBootDiagEpost) {
    // Extended wins when both option bits are set. With neither, the template's byte 8 stays 1 and
    // its word at 4 stays 0x00002710, or 10000.
    block[8] = 3;
    ose::put32(block, 4, 900000);
  } else if (bootOptions & Config::kBootDiagPost) {
    block[8] = 2;
    ose::put32(block, 4, 90000);
  }
  block[10] = bootOptions & Config::kBootNormal ? 1 : 0;
  block[9] = bootOptions & 0x08 ? 1 : 0;
  block[20] = bootOptions & Config::kBootHardware ? 1 : 0;
  if (bootOptions & 0x20) {
    // ORed in so that the template's bits survive: byte 12 goes from 0x20 to 0xA0, byte 16 from 0
    // to 0xC0.
    block[12] |= 0x80;
    block[16] |= 0xC0;
  }
}

// Steps an iteration that starts from a negative previous and ends on -1: Koval yields just 0, the
// other boards 0, 1, 2, 3.
int np_next_dmu(np_board_t board, int previous) {
  if (board == np_board_t::Koval) return previous < 0 ? 0 : -1;
  return previous < 0 ? 0 : previous < 3 ? previous + 1 : -1;
}

// The id's low two bits are the DMU and the next six the port: 0x16 gives DMU 2, port 5. Higher
// bits are dropped. On false neither output is written.
bool np_port_of_id(np_board_t board, unsigned portId, uint32_t* dmu, uint32_t* portNumber) {
  const unsigned id = portId & 0xFF;
  if (board == np_board_t::Koval && id & 3) return false;
  *dmu = id & 3;
  *portNumber = (id & 0xFC) >> 2;
  return true;
}

// Blade 2 is instance 0 on Trelis and Vorn; a blade number not listed falls into the board's last
// instance.
uint32_t np_dev_instance(np_board_t board, uint16_t targetBlade) {
  switch (board) {
    case np_board_t::Trelis: return targetBlade == 2 ? 0 : 1;
    case np_board_t::Vorn: return targetBlade == 2 ? 0 : targetBlade == 3 ? 1 : 2;
    default: return 0;
  }
}

}  // namespace hal
