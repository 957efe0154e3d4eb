// One instruction of the Nitrox model, and one RSA call with its gather
// list, input, key and result in the arena as the crypto API lays them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hw/crypto/arena_buffer.h"
#include "hw/crypto/nitrox.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace hw::crypto::test {

inline void put_instruction(uint8_t* at, uint8_t opcode, uint8_t mode, uint8_t byte2, uint8_t byte3, uint16_t p2,
                            uint16_t p3, uint64_t input, uint64_t result) {
  std::memset(at, 0, kNitroxInstructionBytes);
  at[0] = opcode;
  at[1] = mode;
  at[2] = byte2;
  at[3] = byte3;
  ose::put16(at, 4, p2);
  ose::put16(at, 6, p3);
  ose::put64(at, 8, input);
  ose::put64(at, 16, result);
}

// An RSA instruction: `keyBytes` in the key manager's layout (a private key
// behind its 8-byte header), `in` the input block.
struct RsaCall {
  ArenaBuffer buffer{2048};
  uint8_t* instruction = buffer.p;
  uint8_t* list = buffer.p + 64;
  uint8_t* key = buffer.p + 128;
  uint8_t* input = buffer.p + 800;
  uint8_t* result = buffer.p + 1100;

  RsaCall(uint8_t opcode, bool crt, uint8_t type, size_t m, const std::vector<uint8_t>& keyBytes,
          const std::vector<uint8_t>& in, size_t messageBytes = 48) {
    const uint8_t byte3 = uint8_t((m <= 128 ? m / 8 - 1 : m / 8 - 17) | (crt ? 0x80 : 0));
    put_instruction(instruction, opcode, m <= 128 ? 0x84 : 0x82, type, byte3, 0x4000, uint16_t(messageBytes / 8),
                    ose::toWord32(list), ose::toWord32(result));
    std::memcpy(key, keyBytes.data(), keyBytes.size());
    std::memset(input, 0, m);
    std::memcpy(input, in.data(), in.size());
    const bool blob = opcode == kNitroxOpRsaPrivate;
    std::memset(list, 0, 48);
    ose::put16(list, 4, 2);
    ose::put16(list, 8, uint16_t(m));
    ose::put16(list, 10, uint16_t(keyBytes.size()));
    ose::put64(list, 16, ose::toWord32(input));
    ose::put64(list, 24, ose::toWord32(key + (blob ? 8 : 0)));
  }
  uint8_t run() { return nitrox_execute(ose::toWord32(instruction)); }
  std::vector<uint8_t> out(size_t n) const { return {result, result + n}; }
};

}  // namespace hw::crypto::test
