// What the Nitrox model's opcodes share: the instruction, device addresses,
// the gather and scatter list and the RSA private-key step. Private to the
// model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace hw::crypto::model {

struct Instruction {
  uint8_t opcode, mode, byte2, byte3;
  uint16_t parameter2, parameter3;
  uint64_t input, result, context;

  uint16_t parameter1() const { return uint16_t(byte2 << 8 | byte3); }
};

// The `bytes` bytes at a device address: a 32-bit arena address
// sign-extended to 64 bits. Null when they do not lie in the arena.
uint8_t* span(uint64_t address, size_t bytes);

struct Component {
  uint8_t* bytes;
  size_t length;
};

struct List {
  std::vector<Component> gather, scatter;
};

// The list at `address`; nothing when its counts are not `gathers` (either
// of two) and `scatters`, or the list or a component lies outside the arena.
// The counts are checked first, so that a list is never read past them.
std::optional<List> read_list(uint64_t address, std::pair<size_t, size_t> gathers, size_t scatters);

// Decrypts the M-byte `block` with the private key at `key` (`keyBytes`
// long, in the key manager's layout, CRT form or not) and checks its type-2
// padding around a message of `length` bytes, written to `message`; a bad
// block leaves random bytes there. The completion code.
uint8_t rsa_decrypt(const uint8_t* key, size_t keyBytes, bool crt, size_t m, const uint8_t* block, uint8_t* message,
                    size_t length);

// The handshake opcodes: whether the instruction is one, the bytes in front
// of its completion word, and carrying it out (the result area checked).
bool is_handshake(const Instruction& in);
size_t handshake_result_bytes(const Instruction& in);
uint8_t run_handshake(const Instruction& in, uint8_t* result);

}  // namespace hw::crypto::model
