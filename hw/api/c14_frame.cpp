// The summary of a frame between the network processor and the TCP
// termination engine, read within the bytes the caller holds.
#include "hw/api/c14_frame.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "duza/system/util/dump_raw_bytes.h"
#include "hw/api/c14_message.h"
#include "ose/bytes.h"

namespace duza {
namespace {

// The fixed parts of the IPv4 and TCP headers: what IP-SUMM reads.
constexpr uint32_t kIpFixedBytes = IpHdr::kBytes, kTcpFixedBytes = 20;
constexpr uint32_t kTcpFin = 1, kTcpSyn = 2, kTcpRst = 4, kTcpAck = 0x10;

// The header size of the frame's type: a TTEIPFRAME2 frame's own, every
// other the network processor's.
uint32_t headerBytes(const NpMessage& header) {
  return header.getFrType() == NpFrType::TTEIPFRAME2 ? hdrSize(TteIpFrame2{}) : hdrSize(NpIpFrame{});
}

// The names of the flags set, each followed by a space.
void flagNames(duzaOstringstream& stream, std::initializer_list<std::pair<uint32_t, const char*>> flags) {
  for (const auto& [set, name] : flags)
    if (set != 0) stream << name;
}

void tteHeader(duzaOstringstream& stream, const TteIpFrame2& h) {
  const uint32_t session = h.getSessionIdHandle();
  const NpMessage np = h.base();
  stream.form("\tTTE-HDR: %08x %08x %08x %08x\n", h.word(0), h.word(1), h.word(2), h.word(3));
  stream.form("\tTTE-HDR: sessId=%u (0x%x), Subscr:s%02x, Realm=0x%x, NpHandle=0x%x", session, session, np.getSubscr(),
              np.getRealmId(), np.getNpHandle());
  if ((h.getTcpHints() & 3) != 0 || h.getUpdateNpSvcCat() != 0 || h.getDoNotXmt() != 0 ||
      h.getSessionIdTimeWait() != 0 || h.getSessionIdDelete() != 0 || h.getSessionIdInstall() != 0) {
    stream << " [ ";
    flagNames(stream, {{h.getTcpFastRetransmit(), "fastRetr "},
                       {h.getTcpRtoRetransmit(), "rtoRetr "},
                       {h.getDoNotXmt(), "doNotXmt "},
                       {h.getUpdateNpSvcCat(), "updateNpSvc "},
                       {h.getSessionIdTimeWait(), "sidTimeWait "},
                       {h.getSessionIdDelete(), "sidDelete "},
                       {h.getSessionIdInstall(), "sidInstall "}});
    stream << "]";
  }
  stream << "\n";
}

void rnpFlags(duzaOstringstream& stream, const NpIpFrame& h) {
  if (h.getGenRst() != 0 || h.getGenAck() != 0 || h.getSynFrame() != 0 || h.getFlowMiss() != 0) {
    stream << " [ ";
    flagNames(stream, {{h.getGenRst(), "genRst "}, {h.getGenAck(), "genAck "}, {h.getSynFrame(), "synFrame "}});
    if (h.getFlowMiss() != 0) {
      stream << "flowMiss ";
      if (h.getDisableSynCookies() == 0) stream << (h.getSynFrame() != 0 ? "genCookie " : "valCookie ");
      if (h.getClntFirstProtocol() == 0) stream << "serverFirst ";
    }
    stream << "] ";
  }
  if (h.getNpHints() == 0) return;
  stream << " [DbgHints: ";
  if (h.getInsaneNp() != 0) {
    stream << "insaneNp ";
  } else if (h.getRuntErr() != 0) {
    stream << "runtErr ";
  } else {
    flagNames(stream,
              {{h.getChksumErr(), "chksumErr "}, {h.getTcpOptErr(), "tcpOptErr "}, {h.getSubscrErr(), "subscrErr "}});
  }
  stream << "] ";
}

void rnpHeader(duzaOstringstream& stream, const NpIpFrame& h) {
  constexpr uint32_t kTemplateBits = 12, kGroupMask = 0x3FF;
  const uint32_t handle = h.getTteHandle();
  stream.form("\tRNP-HDR: %08x %08x %08x\n\tRNP-HDR: ", h.word(0), h.word(1), h.word(2));
  if (h.getSynFrame() != 0 || h.getFlowMiss() != 0) {
    stream.form("tempId=%u, statGrp=%u", handle & ((1u << kTemplateBits) - 1), handle >> kTemplateBits & kGroupMask);
  } else {
    stream.form("sessId=%u", handle);
  }
  stream.form(", Subscr:s%02x, Realm=0x%x, NpHandle=0x%x", h.getSubscr(), h.getRealmId(), h.getNpHandle());
  rnpFlags(stream, h);
  stream << "\n";
}

void ipSummary(duzaOstringstream& stream, const IpHdr& ip, const Message& tcp, uint32_t tcpBytes) {
  const uint32_t total = ip.getTotalLength();
  auto payload = int32_t(total - ip.hdrSize() - tcpBytes);
  uint32_t sn = tcp.word(1), flags = tcp.word(3) >> 16 & 0xFF;
  stream.form("\tIP-SUMM: SrcAdr=0x%08x, SrcPrt=%u, DstAdr=0x%08x, DstPrt=%u, PktLen=%x-%x, Sn=%x", ip.getSrcIpAddr(),
              tcp.word(0) >> 16, ip.getDestIpAddr(), tcp.word(0) & 0xFFFF, total, uint32_t(payload), sn);
  if (payload != 0) stream.form(":%x", sn + uint32_t(payload));
  (flags & kTcpAck) != 0 ? stream.form(" [ ACK=%x", tcp.word(2)) : stream << " [";
  if (flags & kTcpSyn) stream << " SYN";
  if (flags & kTcpFin) stream << " FIN";
  if (flags & kTcpRst) stream << " RST";
  stream << " ]\n";
}

}  // namespace

duzaOstringstream& npFrameSummary(duzaOstringstream& stream, const uint8_t* frame, uint32_t length) {
  const Message f(frame, length);
  const uint32_t header = headerBytes(f.record<NpMessage>());
  if (length >= header)
    header == hdrSize(TteIpFrame2{}) ? tteHeader(stream, f.record<TteIpFrame2>())
                                     : rnpHeader(stream, f.record<NpIpFrame>());
  const IpHdr ip = Message(frame + header, length > header ? length - header : 0).record<IpHdr>();
  const uint32_t ipBytes = ip.hdrSize();
  const uint32_t tcpStart = header + ipBytes;
  Message tcp(frame + tcpStart, length > tcpStart ? length - tcpStart : 0);
  uint32_t tcpBytes = (tcp.word(3) >> 28) * 4;
  if (length < header + kIpFixedBytes || length < tcpStart + kTcpFixedBytes || length < tcpStart + tcpBytes) {
    stream.form("\t(short frame: %u bytes)\n", length);
  } else if (ipBytes < kIpFixedBytes || tcpBytes < kTcpFixedBytes) {
    stream.form("\t(bad header lengths: IP %u, TCP %u bytes)\n", ipBytes, tcpBytes);
  } else {
    ipSummary(stream, ip, tcp, tcpBytes);
    dumpRawBytes(stream << "\t.IP-L3H:  ", frame + header, ipBytes, "\n\t\t", 64) << "\n";
    dumpRawBytes(stream << "\t.IP-L4H:  ", frame + tcpStart, tcpBytes, "\n\t\t", 64) << "\n";
  }
  return stream << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const NpMessage& header) {
  const uint8_t* frame = header.bytes;
  const uint32_t ipStart = headerBytes(header);
  const uint32_t ipBytes = Message(frame + ipStart, IpHdr::kBytes).record<IpHdr>().hdrSize();
  const uint32_t tcpBytes = (ose::get32(frame, ipStart + ipBytes + 12) >> 28) * 4;
  return npFrameSummary(stream, frame,
                        std::max(ipStart + ipBytes + std::max(tcpBytes, kTcpFixedBytes), ipStart + kIpFixedBytes));
}

}  // namespace duza
