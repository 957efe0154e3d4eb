// The session context block's summary.
#include "hw/api/dle_summaries.h"

#include "hw/api/c14_types.h"

namespace duza {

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

}  // namespace duza
