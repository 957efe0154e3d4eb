// The DLE's scan of a body whose end its header block does not give: the
// scan-body job that walks a chunked body by its chunk headers (ScanMode 1)
// and the scan to the peer's end (ScanMode 2); the global counters; and the
// session context block that shows a session's parse and scan.
#include "model_state.h"

#include <algorithm>

#include "ose/bytes.h"
#include "ose/robust_lock.h"

namespace hw::c14::model {
namespace {

// DlePre_ScanDpStateE: where in the body the walk stands.
enum DpState : uint8_t { kFirstChunk = 0, kOtherChunk = 1, kTrailer = 2, kTrailerLf = 3 };

// Where in its state's line the walk stands.
enum Step : uint8_t {
  kSizeStart,     // a chunk header's first byte: a hex digit
  kSizeDigits,    // more digits, or what ends the size
  kSizeSpace,     // spaces behind the size: an extension or the line's end
  kExtension,     // a chunk extension, to the CR
  kSizeLf,        // the LF of the chunk header line
  kData,          // the chunk's data, to chunkEndSn
  kDataCr,        // the CR behind the data
  kDataLf,        // its LF
  kTrailerLine,   // a trailer line's first byte: the blank line's CR, or a field
  kTrailerField,  // a trailer field, to its CR
  kFieldLf,       // the LF of a trailer field
  kEndLf,         // the LF of the blank line that ends the body
  kBodyEnd,
};

constexpr uint32_t kLargestChunk = 0x7FFFFFFF;  // sequence numbers compare within half their space
constexpr uint32_t kRestartParserRtn = 19 + 32;
constexpr uint32_t kRparsrBytes = 24;

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(uint8_t c) { return c == ' ' || c == '\t'; }

// A new line of the chunk headers (`state`) or of the trailer begins at `sn`.
void begin_line(BodyScan& s, DpState state, Step step, uint32_t sn) {
  s.dpState = state;
  s.step = step;
  s.lineSn = sn;
  s.readLen = 0;
}

// What may follow a chunk's size or the spaces behind it: more spaces, an
// extension, the line's CR. A bare LF is a syntax error, anything else
// `junk`.
uint8_t after_size(BodyScan& s, uint8_t c, uint8_t junk) {
  if (c == '\r') {
    s.step = kSizeLf;
  } else if (c == ';') {
    s.step = kExtension;
  } else if (is_space(c)) {
    s.step = kSizeSpace;
  } else {
    return c == '\n' ? kChunkSynErr : junk;
  }
  return 0;
}

// A byte of a chunk's size or extensions (kSizeStart to kExtension); the
// scan-detail bit of what it broke, 0 when it fits.
uint8_t take_size_byte(BodyScan& s, uint8_t c) {
  const int digit = hex_digit(c);
  switch (s.step) {
    case kSizeStart:
      if (digit < 0) return c == '\n' ? kChunkSynErr : kChunkSizeErr;
      s.chunkSize = uint32_t(digit);
      s.step = kSizeDigits;
      return 0;
    case kSizeDigits:
      if (digit < 0) return after_size(s, c, kChunkSizeErr);
      if (s.chunkSize > (kLargestChunk - uint32_t(digit)) / 16) return kChunkSizeErr;
      s.chunkSize = s.chunkSize * 16 + uint32_t(digit);
      return 0;
    case kSizeSpace: return after_size(s, c, kChunkSynErr);
    default:  // an extension's bytes: no control character but HTAB
      if (c == '\r') {
        s.step = kSizeLf;
      } else if (c == '\n' || (c < 0x20 && c != '\t') || c == 0x7F) {
        return kChunkSynErr;
      }
      return 0;
  }
}

// The LF that ends a chunk header line at `sn`: the chunk's data follows,
// or behind the last chunk its trailer.
uint8_t end_chunk_header(BodyScan& s, uint8_t c, uint32_t sn) {
  if (c != '\n') return kChunkSynErr;
  if (s.chunkSize == 0) {
    begin_line(s, kTrailer, kTrailerLine, sn + 1);
  } else {
    s.step = kData;
    s.chunkEndSn = sn + 1 + s.chunkSize;
  }
  return 0;
}

// A byte of the trailer at `sn` (kTrailerLine to kEndLf): its fields, each
// ending in CR LF, then the blank line.
uint8_t take_trailer_byte(BodyScan& s, uint8_t c, uint32_t sn) {
  // An LF only behind a line's CR: a bare LF, or a CR alone, breaks it.
  const bool lineEnd = s.step == kFieldLf || s.step == kEndLf;
  if (lineEnd != (c == '\n')) return kChunkSynErr;
  if (lineEnd) {
    if (s.step == kEndLf) {
      s.step = kBodyEnd;
      return 0;
    }
    s.dpState = kTrailer;
    s.step = kTrailerLine;
    s.lineSn = sn + 1;
    return 0;
  }
  if (c == '\r') {
    s.dpState = kTrailerLf;
    s.step = s.step == kTrailerLine ? kEndLf : kFieldLf;
  } else if (s.step == kTrailerLine) {
    s.detail |= kHasTrailer;
    s.step = kTrailerField;
  }
  return 0;
}

// Takes one byte of a chunk header line or of the trailer (at `sn`),
// within their limits; the scan-detail bit of what it broke, 0 when it fits.
uint8_t take_line_byte(BodyScan& s, uint8_t c, uint32_t sn) {
  const bool trailer = s.dpState == kTrailer || s.dpState == kTrailerLf;
  ++s.readLen;
  if (!trailer && s.readLen > kMaxChunkHdrSize) return kChunkHdrLenErr;
  if (trailer && s.readLen > kTrailerSize2) return kTrailerLenErr;
  if (s.step <= kExtension) return take_size_byte(s, c);
  if (s.step == kSizeLf) return end_chunk_header(s, c, sn);
  return take_trailer_byte(s, c, sn);
}

// Walks `length` bytes of the body, the first at sequence number `sn`; the
// bytes taken (fewer once the body ended or a byte broke it, whose
// scan-detail bit goes into `broke`).
uint32_t walk(BodyScan& s, const uint8_t* bytes, uint32_t length, uint32_t sn, uint8_t& broke) {
  uint32_t at = 0;
  while (at < length && s.step != kBodyEnd) {
    if (s.step == kData) {
      // The data passes unread, as much of it as came.
      const uint32_t run = std::min(length - at, s.chunkEndSn - (sn + at));
      at += run;
      if (sn + at == s.chunkEndSn) {
        s.step = kDataCr;
        s.lineSn = sn + at;
      }
      continue;
    }
    const uint8_t c = bytes[at];
    if (s.step == kDataCr || s.step == kDataLf) {
      if (c != uint8_t(s.step == kDataCr ? '\r' : '\n')) {
        broke = kChunkSynErr;
        return at;
      }
      if (s.step == kDataLf) {
        // The next chunk's header: sent with the line end it follows.
        const uint32_t lineStart = s.lineSn;
        begin_line(s, kOtherChunk, kSizeStart, lineStart);
      } else {
        s.step = kDataLf;
      }
      ++at;
      continue;
    }
    broke = take_line_byte(s, c, sn + at);
    if (broke != 0) return at;
    ++at;
  }
  return at;
}

// RPARSR: the restart's return, at the body's end (or its scan error).
void post_restart_return(C14Model* model, DleSession& ses, uint32_t status) {
  BodyScan& s = ses.scan;
  if (!s.returnOwed) return;
  s.returnOwed = false;
  uint8_t msg[kRparsrBytes] = {};
  ose::put32(msg, 0, kRestartParserRtn << 21 | (status & 0x1F) << 16);
  ose::put32(msg, 4, s.rparsr.word1);
  ose::put32(msg, 8, s.rparsr.word2);
  ose::put32(msg, 12, ses.stat);
  ose::put32(msg, 16, ses.parsedSn);
  ose::put32(msg, 20, ses.parsedSn);
  post_record(model, s.rparsr.vi, s.rparsr.head, msg, sizeof msg);
  count(model, kRparsrAckEoe);
}

// The scan found the body's end (status 0), or failed with OBJSCANERR: the
// restart's return goes (the session's auto stream follows the scan).
void end_scan(C14Model* model, DleSession& ses, uint32_t status) {
  ses.scan.active = false;
  ses.scan.failed = status != 0;
  post_restart_return(model, ses, status);
}

// The words of a scan-body job's arguments as the session's block holds
// them when the job starts: `available` bytes from where the parser stands.
void write_job_args(const DleSession& ses, uint8_t* args, uint32_t available) {
  const BodyScan& s = ses.scan;
  ose::put32(args, 0, (ses.info.subscriber & 0xFF) << 24 | (ses.info.session & kSessionMask));
  ose::put32(args, 4, ses.objectStream & kStreamMask);
  ose::put32(args, 8, ses.parsedSn);
  ose::put32(args, 12, available & 0x3FFFFFFF);
  ose::put32(args, 16, uint32_t(s.jobs != 0) << 31 | (s.readLen & 0x3FFu) << 18 | uint32_t(s.dpState) << 16);
  ose::put32(args, 20, uint32_t(s.detail) << 24);
  ose::put32(args, 24, 0);
}

// DlePre_OutcomeE.
constexpr uint32_t kMoreData = 1, kCompleted = 2, kAborted = 3;

// The job's returns into its scan context's window, and the scan
// controller's word of the job returned.
void write_job_returns(C14Model* model, const DleSession& ses, uint32_t context, uint32_t taken, uint32_t outcome,
                       uint32_t status) {
  const BodyScan& s = ses.scan;
  uint8_t* rtns = c14_register(model, kDleScScanBodyArgs + 0x100 * context + 0x20, 16);
  ose::put32(rtns, 0, taken & 0x3FFFFFFF);
  ose::put32(rtns, 4, uint32_t(s.jobs > 1) << 31 | (s.readLen & 0x3FFu) << 18 | uint32_t(s.dpState) << 16);
  ose::put32(rtns, 8, uint32_t(s.detail) << 24 | outcome << 22 | (status & 0x1F) << 16);
  // What the walk needs before it can go on: the rest of the chunk's data,
  // else the next byte.
  const uint32_t need = s.step == kData ? s.chunkEndSn - ses.parsedSn : outcome == kMoreData ? 1 : 0;
  ose::put32(rtns, 12, std::min(need, 0xFFFFu));
  ose::put32(c14_register(model, kDleScScanRtnCntx, 4), 0, 1u << 7 | outcome << 5 | 1u << 4 | context);
}

// One scan-body job over what came of the chunked body since the last: its
// argument and return words in the session's scan context, the parser moved
// behind what it took, and the scan ended at the body's end or at a break.
void run_scan_job(C14Model* model, DleSession& ses) {
  BodyScan& s = ses.scan;
  const uint32_t fedEnd = ses.baseSn + ses.fill;
  const uint32_t available = before(ses.parsedSn, fedEnd) ? fedEnd - ses.parsedSn : 0;
  const uint32_t context = slot_of(model, ses) % kScanContexts;
  write_job_args(ses, c14_register(model, kDleScScanBodyArgs + 0x100 * context, 28), available);
  ++s.jobs;
  uint8_t broke = 0;
  const uint32_t taken = walk(s, ses.bytes + (ses.parsedSn - ses.baseSn), available, ses.parsedSn, broke);
  ses.parsedSn += taken;
  if (broke != 0) {
    s.detail |= broke;
    write_job_returns(model, ses, context, taken, kAborted, kStatObjScanErr);
    end_scan(model, ses, kStatObjScanErr);
    return;
  }
  if (s.step == kBodyEnd) {
    write_job_returns(model, ses, context, taken, kCompleted, 0);
    count(model, kScanBodyFinished);
    end_scan(model, ses, 0);
    return;
  }
  write_job_returns(model, ses, context, taken, kMoreData, 0);
  count(model, kScanBodyMoreData);
}

// The session context block's state (DleSc_ScbStateE) of what the session
// waits for.
uint32_t scb_state(const DleSession& ses) {
  constexpr uint32_t kObjDone = 1, kGetNextEntity = 4, kRxWaitScan = 16, kRxWaitSkip = 18, kRxWaitEndSes = 19,
                     kRxWaitParse = 23, kRxWaitEnd = 44;
  if (streaming_to_end(ses)) return kRxWaitEndSes;
  if (ses.awaiting) return kObjDone;
  if (ses.scan.active) return ses.scan.mode == kScanChunked ? kRxWaitScan : kRxWaitEnd;
  if (before(ses.baseSn + ses.fill, ses.parsedSn)) return kRxWaitSkip;
  return ses.first || ses.nextAsked ? kRxWaitParse : kGetNextEntity;
}

}  // namespace

void count(C14Model* model, DleGblCounter counter) {
  uint8_t* word = c14_register(model, kDleGblCntrs + 4 * uint32_t(counter), 4);
  ose::put32(word, 0, ose::get32(word, 0) + 1);
}

void start_body_scan(DleSession& ses, uint32_t mode, const LaterReturn* rparsr) {
  BodyScan& s = ses.scan;
  s = BodyScan{};
  s.active = true;
  s.mode = mode;
  begin_line(s, kFirstChunk, kSizeStart, ses.parsedSn);
  s.returnOwed = rparsr != nullptr;
  if (rparsr != nullptr) s.rparsr = *rparsr;
}

bool peer_drained(const DleSession& ses) { return ses.info.ssl && ses.rx.on ? srp_drained(ses) : ses.ended; }

void advance_body_scan(C14Model* model, DleSession& ses) {
  BodyScan& s = ses.scan;
  if (!s.active) return;
  // The engine takes nothing more of the session: its scan is moot.
  if (ses.discarding) {
    end_scan(model, ses, kStatObjScanErr);
    return;
  }
  const uint32_t fedEnd = ses.baseSn + ses.fill;
  const uint32_t from = ses.parsedSn;
  if (s.mode == kScanSkipEndSession) {
    // The body is all the peer sends: it ends with a FIN, a reset cuts it.
    ses.parsedSn = fedEnd;
  } else if (before(ses.parsedSn, fedEnd)) {
    run_scan_job(model, ses);
  }
  // A socket's full window whose bytes the walk passed may take more (what
  // no stream holds goes): the TTE reads on, also once no stream takes the
  // body (its target went), so that the walk reaches the body's end.
  if (ses.parsedSn != from && ses.tcp != Tcp::none && ses.fill == kDleSessionBytes) tte_work(model, ses);
  if (s.mode == kScanSkipEndSession) {
    if (!peer_drained(ses)) return;
    if (ses.stat != kSessFinRcv) s.detail |= kScanTruncated;
    end_scan(model, ses, ses.stat == kSessFinRcv ? 0 : kStatObjScanErr);
    return;
  }
  if (s.active && peer_drained(ses) && ses.parsedSn == ses.baseSn + ses.fill) {
    // The peer closed before the last chunk: the body never ends.
    s.detail |= kScanTruncated;
    end_scan(model, ses, kStatObjScanErr);
  }
}

uint32_t sendable_end(const DleSession& ses) {
  const BodyScan& s = ses.scan;
  return (s.active || s.failed) && s.mode == kScanChunked && s.step != kData ? s.lineSn : ses.parsedSn;
}

bool client_body_due(const DleSession& ses) {
  if (ses.info.active || ses.awaiting || !ses.open) return false;
  return ses.scan.active || before(ses.baseSn + ses.fill, ses.parsedSn);
}

}  // namespace hw::c14::model

namespace hw::c14 {

bool c14_session_context(C14Model* model, uint32_t session, uint32_t words[16]) {
  model::ModelLocked held(model);
  const DleSession* ses = model::session_of(model, session);
  if (ses == nullptr) return false;
  const DleSessionInfo& info = ses->info;
  const BodyScan& s = ses->scan;
  for (uint32_t i = 0; i < 16; ++i) words[i] = 0;
  words[0] = (info.realm & 0xFF) << 24 | (info.policyOffset & 0xFFF) << 12 | (info.vsId & 0xFFF);
  words[1] = uint32_t(info.remotePort) << 16 | info.localPort;
  words[2] = info.remoteAddress;
  words[4] = info.localAddress;
  // The chip the session's bytes come from: the TTE's sockets, the SRP's
  // plaintext, or the test's feed (DuZA).
  const uint32_t sourceChip = info.ssl ? kSrpChip : ses->tcp != Tcp::none ? 3 : 0;
  const uint32_t scanStat = s.failed ? kStatObjScanErr : 0;
  words[8] = (info.subscriber & 0xFF) << 24 | scanStat << 16 | (ses->stat & 0xF) << 12 | sourceChip << 8 |
             model::scb_state(*ses);
  words[9] = uint32_t(ses->first) << 31 | uint32_t(ses->nextAsked) << 30 | (s.mode & 3) << 26 |
             uint32_t(!info.active) << 24 | (ses->objectStream & model::kStreamMask);
  words[10] = s.chunkEndSn;
  words[11] = ses->parsedSn;
  words[14] = uint32_t(s.active && s.jobs != 0) << 31 | (s.readLen & 0x3FFu) << 18 | uint32_t(s.dpState) << 16;
  words[15] = uint32_t(s.detail) << 24;
  return true;
}

}  // namespace hw::c14
