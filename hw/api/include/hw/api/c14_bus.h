// The one-line forms of the bus words that the dumps and trace tools
// decode: HyperTransport control packets by their command, and the PCI-X
// attribute word.
#pragma once

#include <cstdint>

#include "common_spec_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

// The kinds of a HyperTransport command code.
inline bool htIsRead(uint32_t code) { return (code & 0x30) == 0x10; }
inline bool htIsWritePost(uint32_t code) { return (code & 0x38) == 0x28; }
inline bool htIsWriteNonPost(uint32_t code) { return (code & 0x38) == 0x08; }
inline bool htIsWrite(uint32_t code) { return htIsWritePost(code) || htIsWriteNonPost(code); }
inline bool htIsAtomicRMW(uint32_t code) { return code == HtCmd::ATOMIC_RMW; }

// The packet on one line by its command: NOP with its buffer counts, a
// read, write or atomic request with its doubleword address ("%02x%08x" of
// address bits 39..34 and 33..2), a read response or target done with its
// unit and tag, else the command's name and word 0. Numbers in decimal
// where the line says so; leaves oOut in hexadecimal. The packet's views
// (HtMemReqPkt, HtMemRespPkt, HtNopPkt) print the same line.
duzaOstringstream& operator<<(duzaOstringstream& stream, const HtPkt& packet);

// "bus=", ", dev=", ", fn=" in decimal, ", tag=0x" in hexadecimal.
duzaOstringstream& operator<<(duzaOstringstream& stream, const PcixAttr& attr);

}  // namespace duza
