// MD5 (RFC 1321) behind the framework's incremental interface: whole 512-bit
// blocks, then one shorter piece that finishes the digest, counted in bits.
// The configuration database checksums its file with it.
#pragma once

#include <cstdint>

namespace cairn {

// One MD5 computation, owned by the caller.
struct MDstate {
  uint32_t buffer[4];  // the chaining values A, B, C, D; the digest once finished
  uint8_t count[8];    // message bits fed so far, least significant byte first
  uint32_t done;       // 1 once finished
};

// Starts a computation: the initial chaining values, no bits, open.
void MDbegin(MDstate* md);

// Feeds `bits` bits of `data`:
//   512     : one block (its 16 words are byte-swapped in place, so the
//             caller's block is changed)
//   0 - 511 : the last piece: pads it, appends the bit count and finishes
//             (data may be null for 0 bits)
//   > 512   : counted, nothing else
// A finished computation ignores every call.
void MDupdate(MDstate* md, unsigned char* data, unsigned int bits);

// One compression of the 64-byte block: its 16 big-endian words, which
// MDreverse has turned into MD5's little-endian order.
void MDblock(MDstate* md, const unsigned char* block);

// Swaps the bytes of each of the 16 words of the 64-byte block in place.
void MDreverse(unsigned char* block);

// The 16-byte digest: the four chaining words, least significant byte first.
void MDdigest(const MDstate* md, unsigned char digest[16]);

}  // namespace cairn
