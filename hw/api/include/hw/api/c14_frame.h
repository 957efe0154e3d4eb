// The frames between the network processor and the TCP termination engine
// as the debug lines summarise them: the frame header (16 bytes for a
// TTEIPFRAME2 frame, else 12), the IPv4 header of IHL x 4 bytes behind it,
// the TCP header of data-offset x 4 bytes behind that; the payload is not
// printed.
#pragma once

#include <cstdint>

#include "common_spec_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

// The frame's summary lines, each after a tab: the frame header's words and
// fields, "IP-SUMM" (addresses, ports, lengths, sequence, ACK and flags) and
// the IP and TCP header bytes. Reads only the `length` bytes at `frame`:
// where the headers the frame states reach past them, the lines that need
// those bytes give way to "(short frame: N bytes)". Leaves oOut in
// hexadecimal.
duzaOstringstream& npFrameSummary(duzaOstringstream& stream, const uint8_t* frame, uint32_t length);

// The summary of the frame that starts with `header`, read as far as the
// frame's own header lengths say: the caller holds the whole frame header,
// IP header and TCP header behind it (npFrameSummary where the length is
// known).
duzaOstringstream& operator<<(duzaOstringstream& stream, const NpMessage& header);

}  // namespace duza
