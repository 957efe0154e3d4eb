// The TTE structures' members written by hand: the IP header's length and
// the formatted reports of the TCB, the fast statistics counters, the
// capture records and a stream write's trailer.
#include "hw/api/tte_structs.h"

#include <cstdint>

#include "common_spec_class_vregs.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_types.h"

namespace duza {

uint32_t IpHdr::hdrSize() const { return getHdrLength() * 4; }

namespace {

// "label%08x (decimal)\n": the stream is in decimal while a report runs.
void valueLine(duzaOstringstream& os, const char* label, uint32_t value) {
  os << label << sform("%08x", value) << " (" << value << ")\n";
}

// "a.b.c.d:port", the address's most significant byte first.
void endpoint(duzaOstringstream& os, const char* label, uint32_t address, uint32_t port) {
  os << label << (address >> 24) << '.' << (address >> 16 & 0xFF) << '.' << (address >> 8 & 0xFF) << '.'
     << (address & 0xFF) << ':' << port << oEndl;
}

const char* chipName(uint32_t chip) { return c14ChipAscii(C14ChipNum(chip)); }

void connection(duzaOstringstream& os, const Tcb& tcb) {
  os << "\t[--- Connection State ----------------------------]\n";
  os << "\ttcp state        : " << TcpConnState::ascii(tcb.getConnState()) << oEndl;
  os << "\tdfa state        : " << C14SessionStatCode::ascii(tcb.getDfaState()) << oEndl;
  endpoint(os, "\tsource           : ", tcb.getIpSrcAddr(), tcb.getTcpSrcPort());
  endpoint(os, "\tdest             : ", tcb.getIpDestAddr(), tcb.getTcpDestPort());
}

void tqState(duzaOstringstream& os, const Tcb& tcb) {
  os << "\t[--- TQ State Bits -------------------------------]\n";
  os << "\tvalid            : " << tcb.getTqSubscrValid() << oEndl;
  os << "\tsubscr           : " << tcb.getTqSubscr() << oEndl;
  os << "\trealm            : " << tcb.getTqRealm() << oEndl;
  valueLine(os, "\ttqHandle         : 0x", tcb.getTqHandle());
  valueLine(os, "\ttcbStatOffset    : 0x", tcb.getTcbStatOffset());
  os << "\tparsingEntity    : " << chipName(tcb.getTqPe()) << oEndl;
  os << "\tobjectDest       : " << chipName(tcb.getTqObjDest()) << oEndl;
  os << oEndl;
}

void sessionCommands(duzaOstringstream& os, const Tcb& tcb) {
  os << "\t[--- Outstanding Session Commands ----------------]\n";
  os << "\tsessRelease      : " << tcb.getSessRelease() << oEndl;
  os << "\tsessAbort        : " << tcb.getSessAbort() << oEndl;
  os << "\tsessRst          : " << tcb.getSessRst() << oEndl;
  os << "\tsessFin          : " << tcb.getSessFin() << oEndl;
  os << oEndl;
}

void autoStream(duzaOstringstream& os, const Tcb& tcb) {
  os << "\t[--- AutoStream Status ---------------------------]\n";
  os << "\tautoPending      : " << tcb.getAutoPending() << oEndl;
  if (tcb.getAutoPending() != 0) {
    valueLine(os, "\tautoTrgtSession  : 0x", tcb.getAutoTrgtSessionId());
    os << "\tautoTrgtChip     : " << chipName(tcb.getAutoTrgtChip()) << oEndl;
    os << "\tautoEndSession   : " << tcb.getAutoEndSession() << oEndl;
    os << "\tautoAckOnAsDone  : " << tcb.getAutoAckOnAsDone() << oEndl;
    os << "\tautoFree         : " << tcb.getAutoFree() << oEndl;
    os << "\tautoDecUse       : " << tcb.getAutoDecUse() << oEndl;
    os << "\tautoEsnValid     : " << tcb.getAutoEsnValid() << oEndl;
    os << "\tautoEsnLast      : " << tcb.getAutoEsnLast() << oEndl;
  }
  os << oEndl;
}

void wakeMeUp(duzaOstringstream& os, const Tcb& tcb) {
  os << "\t[--- WMUC Status ---------------------------------]\n";
  os << "\twmucPending      : " << tcb.getWmucPending() << oEndl;
  if (tcb.getWmucPending() != 0) {
    os << "\twmucPendingTag\t : 0x" << sform("%08x", tcb.getWmucPendingAckTag()) << oEndl;
    valueLine(os, "\twmucNsn\t\t : 0x", tcb.getWmucNsn());
    os << "\twmucEos\t\t : " << tcb.getWmucEos() << oEndl;
    os << "\twmucSpStream\t : " << tcb.getWmucSpStream() << oEndl;
  }
  os << oEndl;
}

void receive(duzaOstringstream& os, const Tcb& tcb) {
  os << "\t[--- Receive Status ------------------------------]\n";
  os << "\tstream id        : " << sform("0x%06x", tcb.getSmmStreamId()) << " (" << tcb.getSmmStreamId() << ")\n";
  valueLine(os, "\trcvIsn           : 0x", tcb.getRcvIsn());
  valueLine(os, "\trcvWnd           : 0x", tcb.getRcvWnd());
  valueLine(os, "\trcvMss           : 0x", tcb.getRcvMss());
  valueLine(os, "\trcvUsn0          : 0x", tcb.getRcvUsn0());
  valueLine(os, "\trcvFsn0          : 0x", tcb.getRcvFsn0());
  const uint32_t orphans = tcb.getRcvOrphanValid();
  valueLine(os, "\trcvOrphanValid   : 0x", orphans);
  if (orphans & 0x2) {
    valueLine(os, "\trcvUsn1          : 0x", tcb.getRcvUsn1());
    valueLine(os, "\trcvFsn1          : 0x", tcb.getRcvFsn1());
  }
  if (orphans & 0x4) {
    valueLine(os, "\trcvUsn2          : 0x", tcb.getRcvUsn2());
    valueLine(os, "\trcvFsn2          : 0x", tcb.getRcvFsn2());
  }
  if (orphans & 0x8) {
    valueLine(os, "\trcvUsn3          : 0x", tcb.getRcvUsn3());
    valueLine(os, "\trcvFsn3          : 0x", tcb.getRcvFsn3());
  }
  os << oEndl;
}

// The send window is overrun when XmtSndNxt lies beyond XmtSndUnack plus
// the smaller of the two windows (sequence space, modulo 2^32).
bool beyondWindow(const Tcb& tcb) {
  const uint32_t window = tcb.getXmtCwnd() < tcb.getXmtWnd() ? tcb.getXmtCwnd() : tcb.getXmtWnd();
  return int32_t(tcb.getXmtSndNxt() - (tcb.getXmtSndUnack() + window)) > 0;
}

void transmit(duzaOstringstream& os, const Tcb& tcb) {
  os << "\t[--- Transmit Status -----------------------------]\n";
  os << "\toqActive         : " << tcb.getOqActive() << oEndl;
  os << "\txmtEmpty         : " << tcb.getXmtEmpty() << oEndl;
  valueLine(os, "\txmtWnd           : 0x", tcb.getXmtWnd());
  os << "\txmtCwnd          : 0x" << sform("%08x", tcb.getXmtCwnd()) << " (" << tcb.getXmtCwnd()
     << ")\txmtCwLim256<<8 = " << tcb.getXmtCwLim256() * 256 << "\n";
  valueLine(os, "\txmtSsThresh      : 0x", tcb.getXmtSsThresh());
  valueLine(os, "\txmtMss           : 0x", tcb.getXmtMss());
  valueLine(os, "\txmtSndUnack      : 0x", tcb.getXmtSndUnack());
  os << "\txmtSndNxt        : 0x" << sform("%08x", tcb.getXmtSndNxt()) << " (" << tcb.getXmtSndNxt() << ")";
  if (beyondWindow(tcb)) os << "\tBeyond window!";
  os << "\n";
}

// The first word of descriptor slot k: slot 0 at word 28, the others from
// word 40 on, three words each.
constexpr uint32_t slotWord(uint32_t k) { return k == 0 ? 28 : 3 * k + 37; }

void descriptor(duzaOstringstream& os, const Tcb& tcb, uint32_t i, uint32_t s) {
  const uint32_t ssn = tcb.word(s), nsn = tcb.word(s + 1), flags = tcb.word(s + 2);
  const int32_t bytes = int32_t(nsn - ssn);
  os << oEndl;
  os << "\t...pd #" << i << " Smm::stream: " << sform("0x%06x", flags & 0xFFFFFF) << " (" << (flags & 0xFFFFFF)
     << ")\n";
  os << "\t...pd #" << i << " Smm::ssn   : 0x" << sform("%08x", ssn) << " (" << ssn << ")\n";
  os << "\t...pd #" << i << " Smm::nsn   : 0x" << sform("%08x", nsn) << " (" << nsn << ")\n";
  os << "\t...pd #" << i << " Smm::bytes : " << (bytes < 0 ? 0 : bytes) << oEndl;
  os << "\t...pd #" << i << " Pd::empty  : " << (flags >> 28 & 1) << oEndl;
  os << "\t...pd #" << i << " Pd::free   : " << (flags >> 31) << oEndl;
  os << "\t...pd #" << i << " pd::decUse : " << (flags >> 30 & 1) << oEndl;
  os << "\t...pd #" << i << " Pd::lastNsn: " << (flags >> 29 & 1) << oEndl;
}

// The descriptors from the queue's head on. OqHeadPtr plus the count can
// name slots whose words lie beyond the block: the list stops at the first.
void descriptors(duzaOstringstream& os, const Tcb& tcb) {
  const uint32_t count = tcb.getOqPdCount();
  if (count == 0) return;
  os << "\t[--- Packet Descriptor Status---------------------]\n";
  os << "\tpdCount             : " << count << oEndl;
  os << "\toqHeadPtr           : " << tcb.getOqHeadPtr() << oEndl;
  os << "\toqTailPtr           : " << tcb.getOqTailPtr() << oEndl;
  valueLine(os, "\toqTotalBytes        : 0x", tcb.getOqTotalBytes());
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t s = slotWord(tcb.getOqHeadPtr() + i);
    if (s + 2 >= Tcb::kWords) break;
    descriptor(os, tcb, i, s);
  }
}

void rawWords(duzaOstringstream& os, const Tcb& tcb) {
  os << oEndl;
  os << "\t[--- Raw TCB -------------------------------------]\n";
  for (uint32_t line = 0; line < Tcb::kWords / 4; ++line) {
    const uint32_t w = 4 * line;
    os << "\t" << sform("  %08x  %08x  %08x  %08x", tcb.word(w), tcb.word(w + 1), tcb.word(w + 2), tcb.word(w + 3))
       << oEndl;
  }
}

}  // namespace

duzaOstringstream& operator<<(duzaOstringstream& os, const Tcb& tcb) {
  os << oDec;
  connection(os, tcb);
  tqState(os, tcb);
  sessionCommands(os, tcb);
  autoStream(os, tcb);
  wakeMeUp(os, tcb);
  receive(os, tcb);
  transmit(os, tcb);
  descriptors(os, tcb);
  rawWords(os, tcb);
  return os << oEndl << oEndl << oHex;
}

namespace {

// A counter of the statistics report: its name and word; a byte count is
// the 64-bit number of its high word and the next.
struct StatEntry {
  const char* label;
  uint32_t word;
  bool bytes;
};
constexpr StatEntry kStatEntries[] = {
    {" ...ActiveOpens       <= ", TcbFastStats::ActiveOpens.word, false},
    {" ...ActiveDrops       <= ", TcbFastStats::ActiveDrops.word, false},
    {" ...PassiveOpens      <= ", TcbFastStats::PassiveOpens.word, false},
    {" ...PassiveDrops      <= ", TcbFastStats::PassiveDrops.word, false},
    {" ...ConnFailures      <= ", TcbFastStats::ConnFailures.word, false},
    {" ...RcvTotalSegs      <= ", TcbFastStats::RcvTotalSegs.word, false},
    {" ...RcvCtrl           <= ", TcbFastStats::RcvCtrl.word, false},
    {" ...RcvOOSegs         <= ", TcbFastStats::RcvOOSegs.word, false},
    {" ...RcvBytes          <= ", TcbFastStats::RcvByteHi.word, true},
    {" ...RcvDrop           <= ", TcbFastStats::RcvDrop.word, false},
    {" ...RcvAfterWin       <= ", TcbFastStats::RcvAfterWin.word, false},
    {" ...RcvWinProbe       <= ", TcbFastStats::RcvWinProbe.word, false},
    {" ...RcvAckTooMuch     <= ", TcbFastStats::RcvAckTooMuch.word, false},
    {" ...RcvWinUpd         <= ", TcbFastStats::RcvWinUpd.word, false},
    {" ...RcvOrphanDrops    <= ", TcbFastStats::RcvOrphanDrops.word, false},
    {" ...SndTotalSegs      <= ", TcbFastStats::SndTotalSegs.word, false},
    {" ...SndCtrl           <= ", TcbFastStats::SndCtrl.word, false},
    {" ...SndRexmtSegs      <= ", TcbFastStats::SndRexmtSegs.word, false},
    {" ...SndRttSegs        <= ", TcbFastStats::SndRttSegs.word, false},
    {" ...SndBytes          <= ", TcbFastStats::SndByteHi.word, true},
    {" ...SndRstSegs        <= ", TcbFastStats::SndRstSegs.word, false},
    {" ...SmmWrStrErrs      <= ", TcbFastStats::SmmWrStrErrs.word, false},
    {" ...SndDelAck         <= ", TcbFastStats::SndDelAck.word, false},
    {" ...RexmtTimeout      <= ", TcbFastStats::RexmtTimeout.word, false},
    {" ...PersistTimeout    <= ", TcbFastStats::PersistTimeout.word, false},
    {" ...InActivityTimeout <= ", TcbFastStats::InActivityTimeout.word, false},
    {" ...CngSynDiscard     <= ", TcbFastStats::CngSynDiscard.word, false},
    {" ...CngAccTimeOut     <= ", TcbFastStats::CngAccTimeOut.word, false},
    {" ...CngConnAborts     <= ", TcbFastStats::CngConnAborts.word, false},
};

// "\t(percent%)" of part over whole; a rate over nothing has no value.
void rate(duzaOstringstream& os, uint32_t part, uint32_t whole) {
  if (whole == 0) {
    os << "\t(n/a)";
    return;
  }
  os << "\t(" << double(part) * 100 / whole << "%)";
}

}  // namespace

duzaOstringstream& operator<<(duzaOstringstream& os, const TcbFastStats& stats) {
  os << oDec << oEndl;
  for (const StatEntry& e : kStatEntries) {
    const uint32_t value = stats.word(e.word);
    if (e.bytes) {
      const uint32_t low = stats.word(e.word + 1);
      if (value == 0 && low == 0) continue;
      os << e.label << static_cast<unsigned long long>(uint64_t(value) << 32 | low) << oEndl;
      continue;
    }
    if (value == 0) continue;
    os << e.label << value;
    // The opens summed in 32 bits, as the engine counts them.
    if (e.word == TcbFastStats::ConnFailures.word) rate(os, value, stats.getActiveOpens() + stats.getPassiveOpens());
    if (e.word == TcbFastStats::SndRexmtSegs.word) rate(os, value, stats.getSndTotalSegs());
    os << oEndl;
  }
  return os << oEndl << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const TteCapBkgrdTimer& record) {
  const uint32_t sess = record.getSessIdOffset();
  os << oDec << "\t *** BKGRD TIMER : sessId=" << sess << " (0x" << sform("%x", sess) << ")";
  os << ", connSt=" << TcpConnState::ascii(record.getConnState());
  if (record.getSessRelease() != 0 && record.getRxExpired() == 0)
    os << " [ SessionRelease ]";
  else if (record.getRxExpired() != 0)
    os << " [ Inactivy Timer Expired ]";
  else if (record.getPersistExpired() != 0)
    os << " [ Window Probe ]";
  else if (record.getRtoExpired() != 0)
    os << " [ RTO Segment ]";
  else if (record.getDelAck() != 0)
    os << " [ Delayed Ack ]";
  else
    os << " [ Rollover ]";
  return os << oEndl << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const TteCapBkgrdTimer2& record) {
  os << oDec << " **BkgrdTimer [" << BkgdTimerEvent::ascii(record.getBkgdEvent())
     << "] sessId=" << record.getSessIdOffset() << ", State=" << TcpConnState::ascii(record.getConnState())
     << "::" << C14SessionStatCode::ascii(record.getDfaState());
  return os << oEndl << oHex;
}

namespace {

// " [ URG  ACK ...]" of the six TCP flags, most significant first (URG);
// nothing when none is set.
void tcpFlags(duzaOstringstream& os, uint32_t flags) {
  if (flags == 0) return;
  static constexpr const char* kNames[] = {" URG ", " ACK ", " PSH ", " RST ", " SYN ", " FIN "};
  os << " [";
  for (uint32_t bit = 0; bit < 6; ++bit)
    if (flags & (0x20u >> bit)) os << kNames[bit];
  os << "]";
}

// Why the segment was dropped, by the grant the drop happened in.
const char* dropReason(uint32_t grant, uint32_t drop) {
  switch (grant) {
    case PecGrantSt::GRNT_TCPS:
      if (drop & 0x40) return " [WrongSubscr]";
      if (drop & 0x02) return " [UnexpectedSyn]";
      if (drop & 0x04) return " [NoAckFlag]";
      if (drop & 0x10) return " [AckDataNotSent ]";
      if (drop & 0x20) return " [ExceedMaxSize ]";
      return "";
    case PecGrantSt::GRNT_WSTRR:
      if (!(drop & 0x01)) return " [OutOfOrder]";
      if (!(drop & 0x02)) return " [WrongSubscr]";
      if (!(drop & 0x04)) return " [RtnStatus]";
      if (drop & 0x08) return " [SynAbort]";
      return "";
    default: return "";
  }
}

}  // namespace

duzaOstringstream& operator<<(duzaOstringstream& os, const TteCapDebug& record) {
  const uint32_t grant = record.getGrantSel(), drop = record.getDropState(), sess = record.getSessIdOffset();
  if (record.word(0) != 0) os << " **DropTcpSeg ";
  if (grant == PecGrantSt::GRNT_CRSES)
    os << " [" << C14StatCode::ascii(drop) << "]";
  else
    os << dropReason(grant, drop);
  os << " : sessOffset=" << sess << " (0x" << sform("%x", sess) << "), grantSt=" << PecGrantSt::ascii(grant)
     << ", connSt=" << TcpConnState::ascii(record.getConnState()) << ", dropCode=0x" << sform("%x", drop);
  tcpFlags(os, record.getTcpFlags());
  return os << oEndl << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const TteWrtStreamTrailer& trailer) {
  os << oDec << " Sn=(" << trailer.getTcpSsn() << ":" << trailer.getTcpEsn() << "), Asn=" << trailer.getTcpAsn()
     << ", AdvWnd=" << trailer.getWindowSize();
  tcpFlags(os, trailer.getFlags());
  return os << oEndl << oHex;
}

}  // namespace duza
