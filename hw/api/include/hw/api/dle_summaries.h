// The summaries of the DLE's records written beside their generated
// classes (hw/api/vregs/dle_private.xml), and the members those classes
// declare (the symbol tables' and parser programs' in dle_parser.cpp).
// Each leaves oOut in hexadecimal and ends no line, but for the
// policy-engine block's, which ends oOut's.
#pragma once

#include "dle_private_class_vregs.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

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
