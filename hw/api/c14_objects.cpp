// The one-line forms of the parser commands and their returns, and the short
// dump of an object return, which decodes its payload as far as it came.
#include <algorithm>

#include "hw/api/c14_summaries.h"
#include "srp_spec_class_vregs.h"

namespace duza {
namespace {

constexpr uint32_t kSessInfoBytes = DfaGetObjSessInfo::kBytes;
// The received data shown stops where a 320-byte display would end.
constexpr uint32_t kRxShown = 320;
constexpr uint32_t kSslCcs = 20, kSslAlert = 21;

// The payload bytes that came with an object return: a byte or word past
// `len` reads as 0, so a last, partial word shows whole and nothing past the
// payload is read.
struct Payload {
  const uint8_t* data;
  uint32_t len;

  uint32_t byte(uint32_t at) const { return at < len ? data[at] : 0; }
  uint32_t word(uint32_t at) const { return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3); }
  DfaGetObjSessInfo sessInfo() const {
    DfaGetObjSessInfo info{};
    for (uint32_t i = 0; i < DfaGetObjSessInfo::kWords; ++i) info.setWord(i, word(4 * i));
    return info;
  }
};

void sslRecord(duzaOstringstream& stream, const Payload& payload, uint32_t at, uint32_t left) {
  const uint32_t type = payload.byte(at);
  stream.form("\n\tSslRecord:         type=%s, ver=%u.%u", SslRecordType::ascii(type), payload.byte(at + 1),
              payload.byte(at + 2));
  if (left < 8) return;
  const uint32_t length = payload.byte(at + 3) << 8 | payload.byte(at + 4);
  stream.form(", len=%u", length);
  if (type == kSslCcs && length != 0) stream.form(", data=0x%x", payload.byte(at + 5));
  if (type == kSslAlert && length >= 2)
    stream.form(", level=0x%x, byte=0x%x(%u)", payload.byte(at + 5), payload.byte(at + 6), payload.byte(at + 6));
}

void sslObject(duzaOstringstream& stream, const GetObjectRtn& rtn, const Payload& payload) {
  const bool first = rtn.getFirstGor() != 0;
  stream.form(", sslObjResult=%s, flags=(%s%s%s%s )", SslObjResultE::ascii(rtn.getSslObjResult()),
              first ? " FIRST" : "", rtn.getLastGor() != 0 ? " LAST" : "", rtn.getSslValidCcs() != 0 ? " CCS" : "",
              rtn.getSslFullObj() != 0 ? " FULLOBJ" : "");
  stream.form("\n\thfnSessionId=%u, rcvCtlMsgStreamId=0x%06x, sppStreamId=0x%06x", rtn.getHfnSessionId(),
              rtn.getStreamId(), rtn.getSppStreamId());
  uint32_t at = 0, left = payload.len;
  if (first && left != 0) {
    if (left >= kSessInfoBytes) stream << "\n\tDfaGetObjSessInfo: " << payload.sessInfo();
    at = kSessInfoBytes;
    left = left > kSessInfoBytes ? left - kSessInfoBytes : 0;
    SrpPeHandle handle{};
    handle.setWord(0, rtn.getSrpPeHandle());
    stream << "\n\tSrpPeHandle:       " << handle;
  }
  if (left != 0) sslRecord(stream, payload, at, left);
}

// Where the parsed object's payload stands after each part: the byte the
// next part starts at and the bytes the parts after it may show.
struct Cursor {
  uint32_t at, left;
};

// The preamble: a first return's connection information, then the further
// preamble words as far as the payload holds them.
Cursor preamble(duzaOstringstream& stream, const GetObjectRtn& rtn, const Payload& payload) {
  const uint32_t words = rtn.getPreambleSize();
  if (words == 0 || payload.len == 0) return {0, payload.len};
  uint32_t index = 0, at = 0;
  if (rtn.getFirstGor() != 0) {
    if (payload.len < kSessInfoBytes) {
      stream << "\n\t(DfaGetObjSessInfo not in GOR payld)";
    } else {
      stream << "\n\tDfaGetObjSessInfo: " << payload.sessInfo();
    }
    index = DfaGetObjSessInfo::kWords;
    at = kSessInfoBytes;
  }
  if (index < words) {
    stream << "\n\tMore preamble: ";
    for (; index < words; ++index, at += 4) {
      if (index >= (payload.len + 3) / 4) {
        stream << " (rest not in GOR payld)";
        break;
      }
      stream.form(" %08x", payload.word(at));
    }
  }
  const uint32_t whole = payload.len / 4 * 4;
  uint32_t left = whole > 4 * words ? whole - 4 * words : 0;
  // A connection information longer than the preamble it counts in leaves
  // no more than the payload holds after it.
  left = std::min(left, payload.len > at ? payload.len - at : 0);
  return {at, left};
}

Cursor objectInfo(duzaOstringstream& stream, const GetObjectRtn& rtn, const Payload& payload, Cursor c) {
  const uint32_t words = rtn.getObjInfoSize();
  if (words != 0 && c.left == 0) {
    stream << "\n\t(Object-info not in GOR payld)";
    return c;
  }
  for (uint32_t i = 0; i < words && c.left != 0; ++i) {
    if (i % 8 == 0) stream.form("\n\tObj-info [%u]:\t", i);
    stream.form(" %08x", payload.word(c.at));
    c.at += 4;
    c.left = c.left > 4 ? c.left - 4 : 0;
  }
  return c;
}

void rxData(duzaOstringstream& stream, const GetObjectRtn& rtn, const Payload& payload, Cursor c) {
  const uint32_t wanted = rtn.getGorRxLength();
  if (wanted == 0) return;
  if (c.left == 0) {
    stream << "\n\t(Rx-data not in GOR payld)";
    return;
  }
  const uint32_t offset = rtn.getObjOffset() & ~7u;
  const uint32_t align = offset % 16;
  const uint32_t shown = std::min({wanted, kRxShown - align, c.left});
  stream << "\n";
  Message::printStream(stream, payload.data + c.at, shown, offset, "");
  if (shown < wanted) stream << "...";
}

void parsedObject(duzaOstringstream& stream, const GetObjectRtn& rtn, const Payload& payload) {
  stream.form(", preamblWds=0x%x, objInfoWds=0x%x, gorRxLength=0x%x (pad=%u)", rtn.getPreambleSize(),
              rtn.getObjInfoSize(), rtn.getGorRxLength(), rtn.getObjOffset() & 7);
  stream.form("\n\tobjRes=%s, (%s%s%s%s%s )", DfaObjResultE::ascii(rtn.getObjectResult()),
              rtn.getFirstGor() != 0 ? " FIRST" : "", rtn.getLastGor() != 0 ? " LAST" : "",
              rtn.getSessionEvt() != 0 ? " SESEVT" : "", rtn.getFrozen() != 0 ? " FROZEN" : "",
              rtn.getIsPassive() != 0 ? " PASSIVE" : " Active");
  stream.form(", truncScan=0x%02x, polyOffs=0x%x, spHandl=0x%x, realm=0x%x",
              rtn.getTruncated() * 128 + rtn.getScanDetail(), rtn.getPolicyOffset(), rtn.getSpHandle(),
              rtn.getRealmId());
  Cursor c = preamble(stream, rtn, payload);
  c = objectInfo(stream, rtn, payload, c);
  rxData(stream, rtn, payload, c);
}

}  // namespace

duzaOstringstream& GetObjectRtn::dumpSmall(duzaOstringstream& stream, const GetObjectRtn& record, const uint8_t* data,
                                           uint32_t len, const void* /*unused*/) {
  const Message header = c14Header(record);
  header.summaryPrefix(stream).form(", len=%u, sessId=%d, sesStat2=%s, strId=0x%06x, nsn=0x%08x", header.length(),
                                    record.getSessionId(), C14SessionStatCode::ascii(record.getSessStat2()),
                                    record.getStreamId(), record.getNsn());
  stream.form("\n\tobjSsn=0x%08x, numObjBytes=0x%x", record.getObjSsn(), record.getNumObjBytes());
  const Payload payload{data, data != nullptr ? len : 0};
  if (record.getSslGorType() != 0) {
    sslObject(stream, record, payload);
  } else {
    parsedObject(stream, record, payload);
  }
  return stream << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const GetObjectRtn& rtn) {
  return GetObjectRtn::dumpSmall(stream, rtn, nullptr, 0, nullptr);
}

duzaOstringstream& c14GetObjectSummary(duzaOstringstream& stream, const Message& message) {
  constexpr uint32_t kShownBytes = 4;
  const uint32_t held = message.size() > GetObjectRtn::kBytes ? message.size() - GetObjectRtn::kBytes : 0;
  const uint32_t len = std::min({message.length(), kShownBytes, held});
  return GetObjectRtn::dumpSmall(stream, message.record<GetObjectRtn>(),
                                 held != 0 ? message.bytes() + GetObjectRtn::kBytes : nullptr, len, nullptr);
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const InitParserCmd& cmd) {
  c14Header(cmd).summaryPrefix(stream).form(" sessId=%d, sesStat=%s, strId=0x%06x, nsn=%08x\n\tsubGrp=%u",
                                            cmd.getSessionId(), C14SessionStatCode::ascii(cmd.getSessionStat()),
                                            cmd.getStreamId(), cmd.getNsn(), cmd.getSubGrp());
  c14PeHandleText(stream, cmd.getPeHandle(), cmd.getNpHandle()) << "\n\t";
  return c14ConnectionText(stream, cmd.getSrcIpAddr(), cmd.getSrcPort(), cmd.getDestIpAddr(), cmd.getDestPort())
         << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const RestartParserCmd& cmd) {
  static constexpr C14FlagText kFlags[] = {{19, " ACKEOE"}, {16, " EXTEOE"}, {17, " GETNEXT"}, {15, " SPLIT"},
                                           {11, " TXDATA"}, {10, " RXDATA"}, {9, " LONGTIME"}, {8, " IGNOREXS"}};
  (c14Header(cmd).summaryPrefix(stream) << oDec)
      .form(", sessId=%d, entityLen=%u, minParseLen=%u, policy=%u, scanMode=%s, flags=(", cmd.getSessionId(),
            cmd.getEntityLength(), cmd.getMinParseLen(), cmd.getPolicyOffset(), DfaScanModeE::ascii(cmd.getScanMode()));
  return c14FlagTexts(stream, cmd.word(0), kFlags) << " )" << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const RestartParserRtn& rtn) {
  const Message header = c14Header(rtn);
  header.summaryPrefix(stream).form(
      ", ack[%s%s ], curSn=0x%08x, sesStat=%s, strId=0x%06x, nsn=0x%08x, (trunc,scan)=0x%02x",
      header.ackResp0() != 0 ? " Resp0" : "", header.ackResp1() != 0 ? " EndEnt" : "", rtn.getCurSn(),
      C14SessionStatCode::ascii(rtn.getSessionStat()), rtn.getStreamId(), rtn.getNsn(),
      rtn.getTruncated() * 128 + rtn.getScanDetail());
  return stream << oHex;
}

}  // namespace duza
