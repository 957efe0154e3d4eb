// The frames between the network processor and the TCP termination engine
// as the debug lines summarise them: the frame header (TteIpFrame2 for a
// TTEIPFRAME2 frame, else NpIpFrame), the IPv4 header (IpHdr) of its IHL
// behind it, the TCP header of data-offset x 4 bytes behind that; the
// payload is not printed.
#pragma once

#include <cstdint>

#include "common_spec_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"
#include "tte_spec_class_vregs.h"

namespace duza {

// Where the IP header begins behind a frame header of the class. A
// TTEIPFRAME frame (TteIpFrame) has none: where its IP header starts is not
// settled, and the summary reads it with the network processor's 12 bytes.
constexpr uint32_t hdrSize(const NpIpFrame&) { return NpIpFrame::kBytes; }
constexpr uint32_t hdrSize(const TteIpFrame2&) { return TteIpFrame2::kBytes; }
// Where the TCP header begins behind an IPv4 header: IpHdr::hdrSize().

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
