// The SRP: an SSL session's stream framed into records. What the SRP does
// not carry itself (handshake messages, alerts, anything unexpected) goes up
// as a GETOBJR into the SRP's GetObject buffers; a ChangeCipherSpec it
// takes itself and flags on the record behind it. A record too big for the
// buffer goes up as far as it fits, and the engine reads the rest with
// ReadStreamC.
#include <cstring>

#include "hw/c14/c14.h"
#include "model_state.h"
#include "ose/bytes.h"

namespace hw::c14::model {
namespace {

constexpr uint32_t kRecordHeader = 5;
constexpr uint32_t kFullObj = 1u << 31;
constexpr uint32_t kCcsFlag = 1u << 30;
constexpr uint8_t kChangeCipherSpec = 20;
constexpr uint8_t kAlert = 21;
constexpr uint8_t kApplicationData = 23;
constexpr uint32_t kReadStreamR = kReadStreamC + 32;

bool srp_delimits(const C14Model* model, const DleSession& ses) {
  return !ses.awaiting && !ses.emptyGiven && !ses.released && !ses.read.active &&
         model->srpGocs.posted != model->srpGocs.taken;
}

// What the SRP makes of the record at the parser: its result, its bytes
// with the header, and whether the SRP takes it itself (a valid CCS).
struct Framed {
  uint32_t result;
  uint32_t bytes;
  bool takenBySrp;
};

// The SSL 2.0 hello a client may open with: a two-byte length, high bit set.
bool ssl2_hello(const DleSession& ses, const uint8_t* at) { return ses.first && !ses.info.active && (at[0] & 0x80); }

Framed frame(const DleSession& ses, const uint8_t* at) {
  if (ssl2_hello(ses, at)) return {kSslOk, ((at[0] & 0x7Fu) << 8 | at[1]) + 2, false};
  const uint8_t type = at[0];
  const uint32_t length = ose::get16(at, 3);
  if (type < kChangeCipherSpec || type > kApplicationData) return {kSslInvalidRecordType, kRecordHeader, false};
  if (at[1] != 3) return {kSslInvalidVersion, kRecordHeader, false};
  if (length == 0 || length > kMaxRecordBody) return {kSslInvalidRecordLength, kRecordHeader, false};
  if ((type == kChangeCipherSpec && (length != 1 || ses.ccsSeen)) || (type == kAlert && length != 2))
    return {kSslInvalidCcsAlert, kRecordHeader, false};
  return {kSslOk, kRecordHeader + length, type == kChangeCipherSpec};
}

// Answers the oldest SRP GetObject buffer with `written` bytes of the
// record at the parser (`recordBytes` long with its header) and `result`;
// `written` 0 and `last`: the empty object that tells how the peer closed.
void give(C14Model* model, DleSession& ses, uint32_t result, uint32_t written, uint32_t recordBytes, bool last) {
  const PostedGoc goc = model->srpGocs.gocs[model->srpGocs.taken++ % kGocDepth];
  const uint32_t bufferBytes = goc.head[3] & 0xFFFF;
  uint8_t* buffer = host_bytes(goc.head[2], bufferBytes);
  const uint32_t preamble = ses.first ? kPreambleBytes : 0;
  std::memset(buffer, 0, bufferBytes);
  if (ses.first) write_preamble(buffer, ses.info);
  const uint32_t start = ses.parsedSn - ses.baseSn;
  if (written != 0) std::memcpy(buffer + preamble, ses.bytes + start, written);
  const bool full = result == kSslOk && written != 0 && written == recordBytes;
  const bool ccs = full && ses.ccsSeen;
  if (ccs) ses.ccsSeen = false;
  const uint32_t sessStat = last || ses.stat == kSessReset ? ses.stat : kSessEstablished;
  const uint32_t session = ses.info.session;
  uint8_t msg[kSrpGetObjRBytes] = {};
  ose::put32(msg, 0, kGetObjR << 21 | kSrpGetObjRBytes);
  ose::put32(msg, 4, kSrpChip << 28 | goc.tag);
  ose::put32(msg, 8, goc.subscriber << 24 | session);
  ose::put32(msg, 12,
             uint32_t(ses.first) << 31 | uint32_t(last) << 30 | result << 25 | uint32_t(!ses.info.active) << 24 |
                 c14_srp_receive_stream(session));
  ose::put32(msg, 16, (full ? kFullObj : 0) | (ccs ? kCcsFlag : 0) | c14_spp_transmit_stream(session));
  ose::put32(msg, 20, ses.parsedSn + (written != 0 ? kRecordHeader : 0));
  ose::put32(msg, 24, (written != 0 ? preamble + written : 0) << 16 | (preamble / 4) << 12);
  ose::put32(msg, 28, sessStat << 24 | (recordBytes & 0xFFFF));
  ose::put32(msg, 32, (ses.info.realm & 0xFF) << 24 | (ses.info.vsId & 0xFFF));
  ose::put32(msg, 36, session);
  ose::put32(msg, 40, ses.info.srpPeHandle);
  post_record(model, goc.vi, goc.head, msg, kSrpGetObjRBytes);
  ses.first = false;
  ses.awaiting = true;
  ses.objectEndSn = ses.parsedSn + recordBytes;
  if (last) {
    ses.emptyGiven = true;
    if (ses.tcp == Tcp::none) ses.open = false;
  }
}

}  // namespace

bool deliver_record(C14Model* model, DleSession& ses) {
  if (!srp_delimits(model, ses)) return false;
  make_room(model, ses);
  // A session the box opened itself tells so before any byte came.
  if (ses.first && ses.info.active) {
    give(model, ses, kSslNewActiveSession, 0, 0, false);
    return true;
  }
  const uint32_t start = ses.parsedSn - ses.baseSn;
  const uint32_t available = before(ses.parsedSn, ses.baseSn) || start > ses.fill ? 0 : ses.fill - start;
  const uint8_t* at = ses.bytes + start;
  if (ses.srpStopped || available < kRecordHeader) {
    // Once the peer closed, what forms no record is dropped.
    if (!ses.ended) return false;
    give(model, ses, kSslEmpty, 0, 0, true);
    return true;
  }
  const Framed record = frame(ses, at);
  if (record.result != kSslOk) {
    give(model, ses, record.result, kRecordHeader, kRecordHeader, false);
    ses.srpStopped = true;
    return true;
  }
  const PostedGoc& goc = model->srpGocs.gocs[model->srpGocs.taken % kGocDepth];
  const uint32_t preamble = ses.first ? kPreambleBytes : 0;
  const uint32_t bufferBytes = goc.head[3] & 0xFFFF;
  const uint32_t room = bufferBytes > preamble ? bufferBytes - preamble : 0;
  const uint32_t wanted = record.bytes < room ? record.bytes : room;
  if (available < wanted || (record.takenBySrp && available < record.bytes)) {
    if (!ses.ended) return false;
    give(model, ses, kSslEmpty, 0, 0, true);
    return true;
  }
  if (record.takenBySrp) {
    if (at[kRecordHeader] != 1) {
      give(model, ses, kSslInvalidCcsAlert, kRecordHeader, kRecordHeader, false);
      ses.srpStopped = true;
      return true;
    }
    ses.ccsSeen = true;
    ses.parsedSn += record.bytes;
    return true;
  }
  give(model, ses, kSslOk, wanted, record.bytes, false);
  return true;
}

uint32_t read_stream(C14Model* model, const Command& c) {
  const uint32_t count = ose::get32(c.msg, 0) & 0xFFFF;
  const uint32_t stream = ose::get32(c.msg, 8) & 0xFFFFFF;
  const uint32_t sn = ose::get32(c.msg, 12);
  DleSession* ses = session_of(model, stream & kSessionMask);
  if (ses == nullptr || !ses->info.ssl || stream != c14_srp_receive_stream(ses->info.session)) return kStatNoStream;
  const bool rDma = (c.head[3] >> 26) & 1;
  if (!rDma || (c.head[3] & 0xFFFF) < count || count == 0 || ses->read.active || before(sn, ses->baseSn)) {
    model->fault = "a stream read without its buffer, or of bytes the stream no longer holds";
    return kStatBadLength;
  }
  if (!granted_to_vi(model, c.vi, c.head[2], count)) {
    model->fault = "DMA outside the pages granted to the subscriber";
    return kStatDmaFault;
  }
  ses->read = {
      true,
      {c.vi, {c.head[0], c.head[1], c.head[2], c.head[3]}, c.chip << 28 | (ose::get32(c.msg, 4) & 0x0FFFFFFF), stream},
      sn,
      sn + count,
      c.head[2],
      count};
  advance_read(model, *ses);
  return kReturnLater;
}

void advance_read(C14Model* model, DleSession& ses) {
  StreamRead& r = ses.read;
  const uint32_t from = r.sn - ses.baseSn;
  uint32_t moved = 0;
  if (!before(r.sn, ses.baseSn) && from < ses.fill) {
    moved = ses.fill - from < r.end - r.sn ? ses.fill - from : r.end - r.sn;
    const uint32_t done = r.count - (r.end - r.sn);
    std::memcpy(host_bytes(r.address, r.count) + done, ses.bytes + from, moved);
    r.sn += moved;
  }
  const bool complete = r.sn == r.end;
  if (!complete && !ses.ended) {
    // A socket's full window may take more once the read moved on.
    if (moved != 0 && ses.tcp != Tcp::none) tte_work(model, ses);
    return;
  }
  // The peer closed before the record's end: the read ends with what came.
  r.active = false;
  const uint32_t status = complete ? 0 : kStatTargetSession;
  uint8_t msg[16] = {};
  ose::put32(msg, 0, kReadStreamR << 21 | status << 16 | (r.count - (r.end - r.sn)));
  ose::put32(msg, 4, r.to.word1);
  ose::put32(msg, 8, r.to.word2);
  ose::put32(msg, 12, r.end - r.count);
  post_record(model, r.to.vi, r.to.head, msg, sizeof msg);
}

namespace {

constexpr uint32_t kSppWrSendStream = 1;
constexpr uint32_t kSppWrSendSendStreamRe = 7;
constexpr uint8_t kHandshake = 22;
constexpr uint32_t kMaxFragment = 16384;
constexpr uint32_t kTls1Record = 1u << 3;  // else SSL 3.0
constexpr uint32_t kChangeCipher = 1u << 1;

uint16_t record_version(uint32_t flags) { return (flags & kTls1Record) != 0 ? 0x0301 : 0x0300; }

// Appends `bytes` to what waits for the session's peer as records of
// `type`, at most 2^14 bytes each; false (nothing appended) without room.
bool write_records(C14Model* model, DleSession& ses, uint8_t type, uint16_t version, const uint8_t* bytes,
                   uint32_t length) {
  const uint32_t records = (length + kMaxFragment - 1) / kMaxFragment;
  if (ses.sentBytes - ses.sentFlushed + length + kRecordHeader * records > kDleSessionBytes) return false;
  for (uint32_t at = 0; at < length; at += kMaxFragment) {
    const uint32_t fragment = length - at < kMaxFragment ? length - at : kMaxFragment;
    uint8_t header[kRecordHeader] = {type, uint8_t(version >> 8), uint8_t(version), uint8_t(fragment >> 8),
                                     uint8_t(fragment)};
    append_sent(model, ses, header, kRecordHeader);
    append_sent(model, ses, bytes + at, fragment);
  }
  return true;
}

// The SSL session a macro writes to, still open to its peer.
DleSession* macro_target(C14Model* model, uint32_t id) {
  DleSession* ses = session_of(model, id);
  return ses != nullptr && ses->info.ssl && can_send(*ses) ? ses : nullptr;
}

// The macro's data by cDma; nullptr (the status in `status`) when there is none to read.
const uint8_t* macro_data(C14Model* model, const Command& c, uint32_t count, uint32_t& status) {
  const bool cDma = (c.head[3] >> 27) & 1;
  if (count == 0 || !cDma || (c.head[3] & 0xFFFF) < count) {
    status = kStatBadLength;
    model->fault = "a write macro without its data";
    return nullptr;
  }
  if (!granted_to_vi(model, c.vi, c.head[2], count)) {
    status = kStatDmaFault;
    model->fault = "DMA outside the pages granted to the subscriber";
    return nullptr;
  }
  return host_bytes(c.head[2], count);
}

// Macro 1: the handshake messages as records of the asked version, or,
// with ChangeCipherSpec, a CCS record and then the Finished record as the
// crypto device made it. Return: WsStat, WsLength (bytes written), SsStat.
uint32_t write_send(C14Model* model, const Command& c, uint8_t* rtn, uint32_t& rtnBytes) {
  rtnBytes = 24;
  const uint32_t count = ose::get32(c.msg, 0) & 0xFFFF;
  const uint32_t flags = ose::get32(c.msg, 8);
  uint32_t status = 0;
  const uint8_t* data = macro_data(model, c, count, status);
  if (data == nullptr) return status;
  DleSession* ses = macro_target(model, ose::get32(c.msg, 12) & kSessionMask);
  uint32_t sendStatus = kStatTargetSession;
  if (ses != nullptr) {
    const uint16_t version = record_version(flags);
    const uint8_t ccs[] = {kChangeCipherSpec, uint8_t(version >> 8), uint8_t(version), 0, 1, 1};
    const bool changeCipher = (flags & kChangeCipher) != 0;
    const uint32_t room = kDleSessionBytes - (ses->sentBytes - ses->sentFlushed);
    bool written = false;
    if (changeCipher) {
      written = room >= sizeof ccs + count && append_sent(model, *ses, ccs, sizeof ccs) &&
                append_sent(model, *ses, data, count);
    } else {
      written = write_records(model, *ses, kHandshake, version, data, count);
    }
    sendStatus = written ? 0 : kStatBadLength;
  }
  ose::put32(rtn, 12, 0);
  ose::put32(rtn, 16, count);
  ose::put32(rtn, 20, sendStatus);
  return sendStatus;
}

// Macro 7 (words: the transmit stream, 0, the byte count, the record
// version and the enables, the session, the shared stream, its first and
// next sequence numbers, seqNo and seqNo plus the count): the first
// messages (by cDma), then those of the shared stream between the two
// sequence numbers (offsets of its block), as records; then the parser
// restarts. Return: SsStat, WsStat, WsLength, Ss2Stat, ReStat.
uint32_t write_send_send_restart(C14Model* model, const Command& c, uint8_t* rtn, uint32_t& rtnBytes) {
  rtnBytes = 32;
  const uint32_t count = ose::get32(c.msg, 8) & 0xFFFF;
  const uint32_t flags = ose::get32(c.msg, 12);
  uint32_t status = 0;
  const uint8_t* data = macro_data(model, c, count, status);
  if (data == nullptr) return status;
  DleSession* ses = macro_target(model, ose::get32(c.msg, 16) & kSessionMask);
  const SmmStream* shared = smm_stream(model, ose::get32(c.msg, 20));
  const uint32_t from = ose::get32(c.msg, 24), to = ose::get32(c.msg, 28);
  uint32_t firstStatus = kStatTargetSession, secondStatus = kStatTargetSession, restartStatus = kStatTargetSession;
  if (ses != nullptr) {
    const uint16_t version = record_version(flags);
    firstStatus = write_records(model, *ses, kHandshake, version, data, count) ? 0 : kStatBadLength;
    if (shared == nullptr) {
      secondStatus = kStatNoStream;
    } else if (before(to, from) || to > shared->bytes) {
      secondStatus = kStatBadLength;
    } else {
      secondStatus =
          write_records(model, *ses, kHandshake, version, shared->block + from, to - from) ? 0 : kStatBadLength;
    }
    if (ses->awaiting) {
      ses->parsedSn = ses->objectEndSn;
      ses->awaiting = false;
    }
    restartStatus = 0;
  }
  ose::put32(rtn, 12, firstStatus);
  ose::put32(rtn, 16, 0);
  ose::put32(rtn, 20, count);
  ose::put32(rtn, 24, secondStatus);
  ose::put32(rtn, 28, restartStatus);
  return firstStatus != 0 ? firstStatus : secondStatus != 0 ? secondStatus : restartStatus;
}

}  // namespace

uint32_t macro_length(uint32_t macro) {
  switch (macro) {
    case kSppWrSendStream: return 28;
    case kSppWrSendSendStreamRe: return 44;
    default: return 0;
  }
}

uint32_t srp_macro(C14Model* model, const Command& c, uint8_t* rtn, uint32_t& rtnBytes) {
  const uint32_t macro = (c.head[3] >> 16) & 0x1FF;
  return macro == kSppWrSendStream ? write_send(model, c, rtn, rtnBytes)
                                   : write_send_send_restart(model, c, rtn, rtnBytes);
}

}  // namespace hw::c14::model
