// The summaries of the session context block, the address-segment
// descriptor, the DRAM command header and the policy-engine block; the
// PR block's tally; the compressed latency's decoding and its text.
#include "hw/api/dle_summaries.h"

#include "duza/system/util/util_line.h"
#include "hw/api/c14_types.h"

namespace duza {

// Bits 11 and 10 choose a range and the low ten bits count steps within it; higher bits are
// ignored. For 0x405 the range is 1 and the count 5, giving 5 * 16 + 1024 = 1104. The largest
// result, 1023 * 4096 + 279552 = 4469760, fits easily.
uint32_t DleCapFloatLatnc::toInteger() const {
  struct Range {
    uint32_t step, start;
  };
  // Each start is the previous start plus 1024 previous steps, as in 1024 + 1024 * 16 = 17408, so
  // the ranges join without gap or overlap. Changing a step means recomputing every later start.
  static constexpr Range kRanges[] = {{1, 0}, {16, 1024}, {256, 17408}, {4096, 279552}};
  const Range& range = kRanges[(word_ >> 10) & 3];
  return (word_ & 0x3FF) * range.step + range.start;
}

// Up to 9999 the count is exact and padded to four digits, so 5 gives "0005 cycles". Above that it
// is given in units of 1024, not 1000: 10000 gives "9.77k cycles".
const char* DleCapFloatLatnc::text() const {
  constexpr uint32_t kLastCycles = 9999;
  const uint32_t cycles = toInteger();
  if (cycles <= kLastCycles) return sform("%04u cycles", cycles);
  return sform("%.2fk cycles", cycles / 1024.0);
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const DleCapFloatLatnc& latency) {
  return stream << latency.text();
}

// Takes the raw field value, of which only the low twelve bits count.
const char* DlePre_CapTrail::latencyText(uint32_t value) { return DleCapFloatLatnc(value).text(); }

// Prints words 0 to 7 raw and the later ones by field. The distance in the sequence line is an
// unsigned difference, so it survives a wrap: 0x10 after 0xfffffff0 shows as +32.
duzaOstringstream& operator<<(duzaOstringstream& stream, const DleSessCtxBlk& b) {
  stream << oHex;
  stream.form("w(0)=0x%x, w(1)=0x%x, w(2)=0x%x, w(3)=0x%x;\n\t", b.word(0), b.word(1), b.word(2), b.word(3));
  stream.form("w(4)=0x%x, w(5)=0x%x, w(6)=0x%x, w(7)=0x%x;\n\t", b.word(4), b.word(5), b.word(6), b.word(7));
  stream.form("w(8) subscr=s%02x, svcCat=%x, scanStat=%s,\n\t", b.getsubscr(), b.getsvcCat(),
              C14StatCode::ascii(b.getscanStat()));
  stream.form("w(8) sessionStat=%s, sourceChip=%s, scbState=%s;\n\t", C14SessionStatCode::ascii(b.getsessionStat()),
              c14ChipAscii(C14ChipNum(b.getsourceChip())), DleSc_ScbStateE::ascii(b.getscbState()));
  stream.form("w(9) firstGor=%u, getNextE.=%u, extendEoe=%u, splitStr.=%u, scanMode=%s, streamId=%x;\n\t",
              b.getfirstGor(), b.getgetNextEntity(), b.getextendEoe(), b.getsplitStream(),
              DfaScanModeE::ascii(b.getscanMode()), b.getstreamId());
  // The distance of the next sequence number from the current one, modulo 2^32.
  stream.form("w(10..13) nsnTsn=0x%x (=curSn+%u), curSn=0x%x (=%u), npHandle=%x, snOffsetOrSplit=0x%x;\n\t",
              b.getnsnTsn(), b.getnsnTsn() - b.getcurSn(), b.getcurSn(), b.getcurSn(), b.getnpHandle(),
              b.getsnOffsetOrSplit());
  stream.form("w(14): isResuming=%u, scanProgress=%x; w(15): truncated=%u, scanDetail=%x,\n\t", b.getisResuming(),
              b.getscanProgress(), b.gettruncated(), b.getscanDetail());
  stream.form("nextJobType=%s, nextSessionId=%x", DleSc_JobTypeE::ascii(b.getnextJobType()), b.getnextSessionId());
  return stream << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const DlePpAdSegDesc& segment) {
  const uint32_t log2Range = segment.getlog2Range();
  // Zero marks an unused segment, so it must be caught before the check for values that are too
  // small.
  if (log2Range == 0) {
    stream << "UNUSED";
  } else if (log2Range < 8) {
    stream << "Improperly set (log2Range=" << oDec << log2Range << ", which is less than the min of 8)";
  } else {
    // The base lies below 2^24 and the range at most 2^31: the end fits.
    const uint32_t base = segment.getbase256() << 8, size = uint32_t(1) << log2Range;
    // The second address is the first one past the segment. With base256 0x100 and log2Range 16
    // the text is "range=(00010000:00020000), size=64KB".
    stream << "range=(" << sform("%08x", base) << ":" << sform("%08x", base + size) << "), size=" << oDec;
    // The size is a power of two, so the shifts lose nothing: the largest, 2^31, prints as 2048MB.
    if (log2Range >= 20) {
      stream << (size >> 20) << "MB";
    } else if (log2Range >= 10) {
      stream << (size >> 10) << "KB";
    } else {
      stream << size << "B";
    }
  }
  return stream << oHex;
}

// Joins the address from its pieces: 0x1234, 5 and 0x67 give 0x1234567, and the top two bits go
// above that as bits 29 and 28.
duzaOstringstream& operator<<(duzaOstringstream& stream, const DleDram_CmdHdr& header) {
  const uint32_t low = header.getvirtAddr27to12() << 12 | header.getvirtAddr11to8() << 8 | header.getvirtAddr7to0();
  const uint32_t physical = header.getvirtAddr29to28() << 28 | low;
  // w0 17..16 are bits 29..28 of a segment's address only from segment 8
  // on: below they are adSeg's own low bits.
  const uint32_t segmented = header.getadSeg() >= 8 ? physical : low;
  const char* cmd = DleMemCmd::ascii(header.getcmd());
  switch (header.getaddrFmt()) {
    case 0:
      // This format has no segment, so the top two bits always belong to the address.
      stream << "PHYSIC:" << sform("s%02x", header.getsubscr()) << ", cmd=" << cmd << ", vAddr30=0x" << physical;
      break;
    case 1:
      // Only the context number is decimal; oHex has to return before the address, which is
      // labelled 0x.
      stream << "CONTEXT:" << oDec << header.getppContext() << oHex << ", cmd=" << cmd
             << ", as=" << DleAdSegE::ascii(header.getadSeg()) << ", vAddr=0x" << segmented;
      break;
    case 2:
      stream << "SUBSCR:" << sform("s%02x", header.getsubscr()) << ", cmd=" << cmd
             << ", as=" << DleAdSegE::ascii(header.getadSeg()) << ", vAddr=0x" << segmented;
      break;
    // The remaining format prints no address, only the common tail below.
    default: break;
  }
  stream << ", bytes=0x" << header.getbyteCnt() << ", pcn=" << header.getpcnSel();
  // The buffer index and the check are shown for this one command only.
  if (header.getcmd() == DleMemCmd::RDM)
    stream << ", rdBuf=0x" << header.getrdBufIndex() << ", chk=" << DleDram_MagicE::ascii(header.getcheckMagic());
  return stream << oHex;
}

namespace {

// Wraps a bare word so that the segment inserter above can print it.
DlePpAdSegDesc segmentOf(uint32_t word) {
  DlePpAdSegDesc segment{};
  segment.setWord(0, word);
  return segment;
}

}  // namespace

duzaOstringstream& operator<<(duzaOstringstream& stream, const DlePeBlock& block) {
  // A trailer limit of 0 stands for 1024 bytes.
  const uint32_t trailer = block.getmaxTrailerLen() * 4096;
  // The object limit is stored in units of 256 bytes and the parse length as one less than its
  // count of such units, so a stored 0 there means 256.
  stream << "maxNumObjBytes=" << oDec << block.getmaxNumObjBytes256B() * 256
         << ", maxTrailerLen=" << (trailer < 1024 ? 1024u : trailer)
         << ", maxParsLen=" << (block.getmaxParsLenM1() + 1) * 256
         << ", parseMode=" << DleParseModeE::ascii(block.getparseMode()) << ", useNewSpace=" << block.getuseNewSpace();
  // Words 4 to 7 hold the segments of the same numbers. Each segment leaves the stream in
  // hexadecimal, so a decimal number added after them needs its own oDec.
  stream << "\n\tAdSeg4 (Parser):  " << segmentOf(block.word(4)) << "\n\tAdSeg5 (Policy):  " << segmentOf(block.word(5))
         << "\n\tAdSeg6 (Misc):    " << segmentOf(block.word(6))
         << "\n\tAdSeg7 (Misc):    " << segmentOf(block.word(7));
  // Unlike the other summaries here, this one ends its own line.
  return stream << oEndl << oHex;
}

uint32_t DlePrBlock::regTally() const { return getregTally(); }

}  // namespace duza
