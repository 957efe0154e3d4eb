// The FTP control engine's macros: 17 opens the server side of a control
// connection (its session, cut into lines, and a stream for each side that
// rewritten lines are written into); 29 writes bytes into such a stream and
// sends them. Their returns (code 63) carry the status of each part.
#include <cstring>

#include "model_state.h"
#include "ose/bytes.h"

namespace hw::c14::model {
namespace {

constexpr uint32_t kCreateSessionStreams = 17;  // FtpCreSessionCreCreStream2Macro
constexpr uint32_t kWriteSendStream = 29;       // FtpWrSendStreamMacro
constexpr uint32_t kCreateSessionStreamsBytes = 40;
constexpr uint32_t kWriteSendStreamBytes = 28;
constexpr uint32_t kStatNoStreamId = 3;
// Streams macro 17 takes: the two it makes and the first line's.
constexpr uint32_t kStreamsNeeded = 3;

// A macro return: the header with `status`, the command's chip and tag, then
// `words` from word 2.
void post_macro_return(C14Model* model, const LaterReturn& to, uint32_t status, const uint32_t* words, uint32_t count) {
  uint8_t msg[kRecordBytes - 16] = {};
  ose::put32(msg, 0, kMacroRtn << 21 | (status & 0x1F) << 16);
  ose::put32(msg, 4, to.word1);
  for (uint32_t i = 0; i < count; ++i) ose::put32(msg, 8 + 4 * i, words[i]);
  post_record(model, to.vi, to.head, msg, 8 + 4 * count);
}

LaterReturn return_of(const Command& c) {
  return {c.vi,
          {c.head[0], c.head[1], c.head[2], c.head[3]},
          c.chip << 28 | (ose::get32(c.msg, 4) & 0x0FFFFFFF),
          ose::get32(c.msg, 8) & 0xFF000000u};
}

// Macro 17's return words 2 to 9: ClientStat, ClientStreamId, ServerStat,
// ServerStreamId, ServersessStat, ServersessSessionId, Xus0Stat, ScStat.
void post_session_return(C14Model* model, const LaterReturn& to, uint32_t streamStat, const uint32_t (&streams)[2],
                         uint32_t sessionStat, uint32_t session) {
  const uint32_t words[] = {streamStat, streams[0], streamStat, streams[1], sessionStat, session, 0, 0};
  post_macro_return(model, to, streamStat != 0 ? streamStat : sessionStat, words, 8);
}

uint32_t create_session_streams(C14Model* model, const Command& c) {
  const uint32_t none[2] = {0, 0};
  const LaterReturn to = return_of(c);
  if (block_streams_left(model) < kStreamsNeeded) {
    model->fault = "no SMM stream left";
    post_session_return(model, to, kStatNoStreamId, none, 0, 0);
    return kReturnLater;
  }
  const ServerSession s{ose::get32(c.msg, 0),  ose::get32(c.msg, 12), ose::get32(c.msg, 24),
                        ose::get32(c.msg, 28), ose::get32(c.msg, 32), false,
                        DleFraming::lines,     ose::get32(c.msg, 8)};
  DleSession* ses = nullptr;
  const uint32_t status = open_server_session(model, c, s, ses);
  if (status != kReturnLater) {
    post_session_return(model, to, 0, none, status, 0);
    return kReturnLater;
  }
  ses->ftpMacro = true;
  for (uint32_t& stream : ses->writeStreams) stream = new_stream(model, 1)->id;
  return kReturnLater;
}

// The first `bytes` of what was written into the stream, to the target.
uint32_t send_written(C14Model* model, const SmmStream& stream, uint32_t target, uint32_t bytes) {
  DleSession* to = session_of(model, target);
  if (to == nullptr || !can_send(*to)) return kStatTargetSession;
  if (bytes > stream.bytes || !append_sent(model, *to, stream.block, bytes)) return kStatBadLength;
  return 0;
}

// Macro 29: the data (by cDma) written into the stream from Ssn, then the
// stream's bytes Ssn to Nsn sent to the target session. Its return words
// 2 to 5: WsStat, WsLength, SsStat, SsSessionId.
uint32_t write_send_stream(C14Model* model, const Command& c) {
  const uint32_t length = ose::get32(c.msg, 0) & 0xFFFF;
  const uint32_t target = ose::get32(c.msg, 12) & kSessionMask;
  const uint32_t ssn = ose::get32(c.msg, 20);
  const uint32_t nsn = ose::get32(c.msg, 24);
  const uint32_t dmaBytes = c.head[3] & 0xFFFF;
  const bool byDma = ((c.head[3] >> 27) & 1) != 0;
  uint32_t writeStat = 0;
  SmmStream* stream = smm_stream(model, ose::get32(c.msg, 16));
  if (!byDma || length == 0 || length > dmaBytes || length > kSmmBlockBytes) {
    writeStat = kStatBadLength;
  } else if (!granted_to_vi(model, c.vi, c.head[2], dmaBytes)) {
    model->fault = "DMA outside the pages granted to the subscriber";
    writeStat = kStatDmaFault;
  } else if (stream == nullptr || stream->session != kNoSession) {
    writeStat = kStatNoStream;
  } else {
    std::memcpy(stream->block, host_bytes(c.head[2], length), length);
    stream->bytes = length;
    stream->sn = ssn;
  }
  const uint32_t sendStat = writeStat != 0 ? writeStat : send_written(model, *stream, target, nsn - ssn);
  const uint32_t words[] = {writeStat, writeStat == 0 ? length : 0, sendStat, target};
  post_macro_return(model, return_of(c), sendStat, words, 4);
  return kReturnLater;
}

}  // namespace

uint32_t ftp_macro_length(uint32_t macro) {
  switch (macro) {
    case kCreateSessionStreams: return kCreateSessionStreamsBytes;
    case kWriteSendStream: return kWriteSendStreamBytes;
    default: return 0;
  }
}

uint32_t ftp_macro(C14Model* model, const Command& c) {
  const uint32_t macro = (c.head[3] >> 16) & 0x1FF;
  return macro == kCreateSessionStreams ? create_session_streams(model, c) : write_send_stream(model, c);
}

void post_ftp_session_return(C14Model* model, DleSession& ses, uint32_t status) {
  if (status != 0) {
    // The server side never came: its streams go with it.
    for (uint32_t& id : ses.writeStreams) {
      if (SmmStream* stream = smm_stream(model, id)) set_stream_users(model, *stream, 0);
      id = 0;
    }
  }
  post_session_return(model, ses.connect, 0, ses.writeStreams, status, status == 0 ? ses.info.session : 0);
}

}  // namespace hw::c14::model
