// The summaries of the DLE's records written beside their generated
// classes (hw/api/vregs/dle_private.xml), and the members those classes
// declare (the symbol tables' and parser programs' in dle_parser.cpp).
// Each leaves oOut in hexadecimal and ends no line, but for the
// policy-engine block's, which ends oOut's.
#pragma once

#include "dle_private_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

// The DLE's compressed latency (the pre-parser's capture trail): a 12-bit
// code, exponent in bits 11..10 and mantissa in 9..0; bits 31..12 are
// ignored. Each exponent's range starts where the one below ends, so the
// code orders as the latency does. It prints by its summary alone.
class DleCapFloatLatnc {
 public:
  DleCapFloatLatnc() = default;
  explicit DleCapFloatLatnc(uint32_t word) : word_(word) {}
  uint32_t word() const { return word_; }
  // The latency in cycles: m, m x 16 + 1024, m x 256 + 17408 or
  // m x 4096 + 279552 for the exponents 0 to 3.
  uint32_t toInteger() const;
  // The summary's text, in one of sform's buffers.
  const char* text() const;

 private:
  uint32_t word_ = 0;
};

// "%04d cycles" below 10000, else "%.2fk cycles" of the cycles over 1024;
// the stream's base plays no part.
duzaOstringstream& operator<<(duzaOstringstream& stream, const DleCapFloatLatnc& latency);

// A session context block as eight lines: words 0 to 7 raw, the subscriber,
// service category, statuses, source chip and state, the scan flags, mode
// and stream, the sequence numbers (nsnTsn's distance from curSn and curSn
// in decimal), the handles, the scan progress and detail, and the next
// queued session. Leaves oOut in hexadecimal; ends no line.
duzaOstringstream& operator<<(duzaOstringstream& stream, const DleSessCtxBlk& block);

// An address segment: "UNUSED", "Improperly set (log2Range=n, which is
// less than the min of 8)", or "range=(base:end), size=" in B, KB or MB.
duzaOstringstream& operator<<(duzaOstringstream& stream, const DlePpAdSegDesc& segment);

// A DRAM command by its address format (physical, context, subscriber:
// the subscriber or context, the command, the segment and the address),
// then its byte count and counter, and a read's buffer and magic check.
duzaOstringstream& operator<<(duzaOstringstream& stream, const DleDram_CmdHdr& header);

// A program's element selector: ascii() for UNKNOWN_ELEM, EACH_ELEM and
// WHOLE_HDR, else its interpolated text ("ENUM5_elem", "ORD1_elem"), which
// takes one of the eight rotating buffers.
duzaOstringstream& operator<<(duzaOstringstream& stream, const DlePaPgmElemSelE& selector);

// A policy-engine block's limits in bytes, its parse mode and new-space
// flag, then a line for each of its four segments; ends oOut's line.
duzaOstringstream& operator<<(duzaOstringstream& stream, const DlePeBlock& block);

}  // namespace duza
