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

constexpr uint32_t kNpHeaderBytes = 12, kTteIpFrame2Bytes = 16;
// The fixed parts of the IPv4 and TCP headers: what IP-SUMM reads.
constexpr uint32_t kIpFixedBytes = 20, kTcpFixedBytes = 20;
constexpr uint32_t kTcpFin = 1, kTcpSyn = 2, kTcpRst = 4, kTcpAck = 0x10;

uint32_t bit(uint32_t word, uint32_t n) { return word >> n & 1; }

uint32_t headerBytes(uint32_t word0) {
  return (word0 >> 16 & 7) == NpFrType::TTEIPFRAME2 ? kTteIpFrame2Bytes : kNpHeaderBytes;
}

// The flag names of a set bit, each followed by a space.
void flagNames(duzaOstringstream& stream, uint32_t word,
               std::initializer_list<std::pair<uint32_t, const char*>> flags) {
  for (const auto& [n, name] : flags)
    if (bit(word, n)) stream << name;
}

void tteHeader(duzaOstringstream& stream, const Message& f) {
  uint32_t w0 = f.word(0), w2 = f.word(2);
  stream.form("\tTTE-HDR: %08x %08x %08x %08x\n", w0, f.word(1), w2, f.word(3));
  stream.form("\tTTE-HDR: sessId=%u (0x%x), Subscr:s%02x, Realm=0x%x, NpHandle=0x%x", w2 & 0xFFFFF, w2 & 0xFFFFF,
              w2 >> 24, w0 & 0xFF, f.word(1));
  if ((w0 >> 8 & 0x7F) != 0) {
    stream << " [ ";
    flagNames(stream, w0,
              {{13, "fastRetr "},
               {14, "rtoRetr "},
               {11, "doNotXmt "},
               {12, "updateNpSvc "},
               {10, "sidTimeWait "},
               {9, "sidDelete "},
               {8, "sidInstall "}});
    stream << "]";
  }
  stream << "\n";
}

void rnpFlags(duzaOstringstream& stream, uint32_t w0) {
  constexpr uint32_t kSynFrame = 28, kFlowMiss = 26, kDisableSynCookies = 25, kClntFirstProtocol = 24;
  if ((w0 & (1u << 30 | 1u << 29 | 1u << kSynFrame | 1u << kFlowMiss)) != 0) {
    stream << " [ ";
    flagNames(stream, w0, {{30, "genRst "}, {29, "genAck "}, {kSynFrame, "synFrame "}});
    if (bit(w0, kFlowMiss)) {
      stream << "flowMiss ";
      if (!bit(w0, kDisableSynCookies)) stream << (bit(w0, kSynFrame) ? "genCookie " : "valCookie ");
      if (!bit(w0, kClntFirstProtocol)) stream << "serverFirst ";
    }
    stream << "] ";
  }
  if ((w0 >> 8 & 0x1F) == 0) return;
  stream << " [DbgHints: ";
  if (bit(w0, 8)) {
    stream << "insaneNp ";
  } else if (bit(w0, 9)) {
    stream << "runtErr ";
  } else {
    flagNames(stream, w0, {{10, "chksumErr "}, {11, "tcpOptErr "}, {12, "subscrErr "}});
  }
  stream << "] ";
}

void rnpHeader(duzaOstringstream& stream, const Message& f) {
  uint32_t w0 = f.word(0), w2 = f.word(2);
  stream.form("\tRNP-HDR: %08x %08x %08x\n\tRNP-HDR: ", w0, f.word(1), w2);
  if (bit(w0, 28) || bit(w0, 26)) {
    stream.form("tempId=%u, statGrp=%u", w2 & 0xFFF, w2 >> 12 & 0x3FF);
  } else {
    stream.form("sessId=%u", w2 & 0x3FFFFF);
  }
  stream.form(", Subscr:s%02x, Realm=0x%x, NpHandle=0x%x", w2 >> 24, w0 & 0xFF, f.word(1));
  rnpFlags(stream, w0);
  stream << "\n";
}

void ipSummary(duzaOstringstream& stream, const Message& ip, uint32_t ipBytes, const Message& tcp, uint32_t tcpBytes) {
  uint32_t total = ip.word(0) & 0xFFFF;
  auto payload = int32_t(total - ipBytes - tcpBytes);
  uint32_t sn = tcp.word(1), flags = tcp.word(3) >> 16 & 0xFF;
  stream.form("\tIP-SUMM: SrcAdr=0x%08x, SrcPrt=%u, DstAdr=0x%08x, DstPrt=%u, PktLen=%x-%x, Sn=%x", ip.word(3),
              tcp.word(0) >> 16, ip.word(4), tcp.word(0) & 0xFFFF, total, uint32_t(payload), sn);
  if (payload != 0) stream.form(":%x", sn + uint32_t(payload));
  (flags & kTcpAck) != 0 ? stream.form(" [ ACK=%x", tcp.word(2)) : stream << " [";
  if (flags & kTcpSyn) stream << " SYN";
  if (flags & kTcpFin) stream << " FIN";
  if (flags & kTcpRst) stream << " RST";
  stream << " ]\n";
}

}  // namespace

duzaOstringstream& npFrameSummary(duzaOstringstream& stream, const uint8_t* frame, uint32_t length) {
  Message f(frame, length);
  uint32_t header = headerBytes(f.word(0));
  if (length >= header) header == kTteIpFrame2Bytes ? tteHeader(stream, f) : rnpHeader(stream, f);
  Message ip(frame + header, length > header ? length - header : 0);
  uint32_t ipBytes = (ip.word(0) >> 24 & 0xF) * 4;
  uint32_t tcpStart = header + ipBytes;
  Message tcp(frame + tcpStart, length > tcpStart ? length - tcpStart : 0);
  uint32_t tcpBytes = (tcp.word(3) >> 28) * 4;
  if (length < header + kIpFixedBytes || length < tcpStart + kTcpFixedBytes || length < tcpStart + tcpBytes) {
    stream.form("\t(short frame: %u bytes)\n", length);
  } else if (ipBytes < kIpFixedBytes || tcpBytes < kTcpFixedBytes) {
    stream.form("\t(bad header lengths: IP %u, TCP %u bytes)\n", ipBytes, tcpBytes);
  } else {
    ipSummary(stream, ip, ipBytes, tcp, tcpBytes);
    dumpRawBytes(stream << "\t.IP-L3H:  ", frame + header, ipBytes, "\n\t\t", 64) << "\n";
    dumpRawBytes(stream << "\t.IP-L4H:  ", frame + tcpStart, tcpBytes, "\n\t\t", 64) << "\n";
  }
  return stream << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const NpMessage& header) {
  const uint8_t* frame = header.bytes;
  uint32_t ipStart = headerBytes(header.word(0));
  uint32_t ipBytes = (ose::get32(frame, ipStart) >> 24 & 0xF) * 4;
  uint32_t tcpBytes = (ose::get32(frame, ipStart + ipBytes + 12) >> 28) * 4;
  return npFrameSummary(stream, frame,
                        std::max(ipStart + ipBytes + std::max(tcpBytes, kTcpFixedBytes), ipStart + kIpFixedBytes));
}

}  // namespace duza
