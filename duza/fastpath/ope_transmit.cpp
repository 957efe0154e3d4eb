#include "duza/fastpath/ope_transmit.h"

#include <string>

#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/ope_context.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/system/c14vi.h"
#include "hw/api/c14_message.h"
#include "ose/bytes.h"

namespace ObjectTransmit {
namespace {

using duza::C14RespWrap;
using duza::C14Vi;
using duza::Message;
using duza::ModStreamCmd;
using ObjectProcessing::Context;
using ObjectProcessing::TakenReturn;

constexpr uint32_t kModStreamKeep = 0x42E00001;  // one user more, acknowledged
constexpr uint32_t kStreamBytes = 24;
constexpr uint32_t kSendTransformed = 0x31701000;
constexpr uint32_t kSendObject = 0x31601004;
constexpr uint32_t kSendWaitForAck = 0x140000;
constexpr uint32_t kAutoStream = 0x31A0D000;
constexpr uint32_t kAckMemDone = 0x40000;
constexpr uint32_t kAckOnAsDone = 0x80000;
constexpr uint32_t kAutoFree = 0x2000;
// The unit of a command: 3 TTE, or 6 SRP for a session over TLS.
constexpr uint32_t kSrpUnit = 0x30000000;
constexpr uint32_t kTteChip = 3;
constexpr uint32_t kSrpChip = 6;
constexpr uint32_t kRestartParserBytes = 20;
constexpr uint32_t kRestartParser = 0x22798000;
constexpr uint32_t kScanModeShift = 12;
constexpr uint32_t kWakeMeUpBytes = 16;
constexpr uint32_t kWakeMeUp = 0x31C38000;

uint32_t unit(uint32_t word, bool overTls) { return overTls ? word + kSrpUnit : word; }

void send(Context* context, const uint8_t* msg, uint32_t length, duza::C14RespCallback callback) {
  context->vi->cmdSendGuts(msg, length, callback, context->ope, nullptr, 0, 0, context);
}

// The context a response is for, once the response is acknowledged (its
// message taken before, TakenReturn); null (logged) when it names none of
// the engine's live contexts.
Context* responseContext(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle, const char* what) {
  vi->respDestroy(resp);
  return static_cast<duza::OPE*>(user)->liveContext(userHandle, what);
}

void Phase2(Context* context);
void Phase3(Context* context);

void transmitcb_MODSTRR(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle) {
  const TakenReturn taken(resp);
  Context* context = responseContext(vi, user, resp, userHandle, "MODSTRR");
  if (context == nullptr) return;
  const uint32_t status = taken.message().stat();
  if (status != 0) {
    context->status = status;
    context->finalize();
  } else if (context->transformedStreamPresent && !context->secondModPending) {
    context->secondModPending = true;
  } else {
    Phase2(context);
  }
}

void transmitcb_SENDSTRR(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle) {
  const TakenReturn taken(resp);
  Context* context = responseContext(vi, user, resp, userHandle, "SENDSTRR");
  if (context == nullptr) return;
  if (context->dofree) context->userDropped = true;
  const uint32_t status = taken.message().stat();
  if (status == ObjectProcessing::kInvalidTrgtSessionState) {
    context->tgtSessStat = 7;
  } else if (status != 0) {
    context->status = status;
  }
  context->finalize();
}

void transmitcb_AUTOSTRR(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle) {
  const TakenReturn taken(resp);
  Context* context = responseContext(vi, user, resp, userHandle, "AUTOSTRR");
  if (context == nullptr) return;
  const Message rtn = taken.message();
  const uint32_t status = rtn.stat();
  if (rtn.ackResp0() != 0) {
    if (status != 0) {
      context->status = status;
      context->finalize();
    } else {
      Phase3(context);
    }
  } else if (rtn.ackResp1() != 0 || rtn.ackResp2() != 0) {
    context->autoStreamDone = true;
    if (status == ObjectProcessing::kInvalidTrgtSessionState) {
      context->tgtSessStat = 7;
    } else if (status != 0) {
      context->status = status;
    } else {
      context->tgtSessStat = 1;
    }
    if (context->restartDone) context->finalize();
  }
}

void transmitcb_WMUR(C14Vi* vi, void* /*user*/, C14RespWrap* resp, void* /*userHandle*/) { vi->respDestroy(resp); }

void transmitcb_RPARSR(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle) {
  const TakenReturn taken(resp);
  Context* context = responseContext(vi, user, resp, userHandle, "RPARSR");
  if (context == nullptr) return;
  const Message rtn = taken.message();
  context->srcSessStat = rtn.word(3);
  context->restartDone = true;
  if (context->dofree) context->userDropped = true;
  const uint32_t status = rtn.stat();
  if (status == 0) {
    context->objectComplete = true;
    context->curSn = rtn.word(4);
  } else if (status == ObjectProcessing::kObjScanErr) {
    uint8_t msg[kWakeMeUpBytes] = {};
    ose::put32(msg, 0, unit(kWakeMeUp, context->insertSslCipher));
    ose::put32(msg, 8, context->session & 0xFFFFF);
    ose::put32(msg, 12, rtn.word(5));
    send(context, msg, kWakeMeUpBytes, transmitcb_WMUR);
    context->status = status;
    context->objectComplete = true;
  } else {
    context->status = status;
  }
  if (context->autoStreamDone) context->finalize();
}

// The block's send is not acknowledged, so it names no context: the VI
// refuses a user handle on a command without a return.
void sendTransformedBlock(Context* context) {
  uint8_t msg[kStreamBytes] = {};
  ose::put32(msg, 0, unit(kSendTransformed, context->tgtSsl) | (context->dofree ? kAutoFree : 0));
  ose::put32(msg, 8, context->tgtSession & 0xFFFFF);
  ose::put32(msg, 12, context->transformedStream & 0xFFFFFF);
  ose::put32(msg, 20, context->transformedLength);
  context->vi->cmdSendGuts(msg, kStreamBytes, nullptr, nullptr, nullptr, 0, 0, nullptr);
}

// Where the object stream is sent from: past the header block a
// transformed block replaced.
uint32_t sendFrom(const Context* context) {
  return context->sendSn + (context->transformedStreamPresent ? context->headersEnd : 0);
}

void Phase2(Context* context) {
  if (context->transformedStreamPresent) sendTransformedBlock(context);
  uint8_t msg[kStreamBytes] = {};
  const uint32_t autoFree = context->dofree ? kAutoFree : 0;
  if (context->objectComplete) {
    ose::put32(msg, 0, unit(kSendObject, context->tgtSsl) | (context->waitForAck ? kSendWaitForAck : 0) | autoFree);
    ose::put32(msg, 8, context->tgtSession & 0xFFFFF);
    ose::put32(msg, 12, context->objectStream & 0xFFFFFF);
    ose::put32(msg, 16, sendFrom(context));
    ose::put32(msg, 20, context->curSn);
    send(context, msg, kStreamBytes, transmitcb_SENDSTRR);
    return;
  }
  ose::put32(
      msg, 0,
      unit(kAutoStream, context->insertSslCipher) | (context->waitForAck ? kAckMemDone : kAckOnAsDone) | autoFree);
  ose::put32(msg, 8, context->session & 0xFFFFF);
  ose::put32(msg, 12, (context->tgtSsl ? kSrpChip : kTteChip) << 20 | (context->tgtSession & 0xFFFFF));
  ose::put32(msg, 16, sendFrom(context));
  ose::put32(msg, 20, sendFrom(context));
  send(context, msg, kStreamBytes, transmitcb_AUTOSTRR);
}

// The DLE's scan mode for how the message's length is known, and the
// entity length that goes with it. A response to HEAD carries no body,
// whatever its framing headers say: scanned for chunks or for the server's
// close, its parser would wait for a body that never comes, or walk the
// next response as one.
uint32_t scanMode(const Context* context, uint32_t& entityLength) {
  entityLength = 0;
  const Context* request = context->requestContext;
  const bool bodiless = request != nullptr && request->headRequest;
  switch (context->msgLenEnum) {
    case ObjectProcessing::kUntilClose: return bodiless ? 0 : 2;
    case ObjectProcessing::kTransferCoded: return bodiless ? 0 : 1;
    case ObjectProcessing::kNoBody: return 0;
    case ObjectProcessing::kContentLength:
      if (!bodiless) entityLength = context->contentLength;
      return 0;
    default:
      duza::fp::fp_warnLine("ObjectTransmit", __LINE__,
                            ("Unexpected Context::msgLenEnum=" + std::to_string(context->msgLenEnum)).c_str());
      return 0;
  }
}

void Phase3(Context* context) {
  uint32_t entityLength = 0;
  const uint32_t mode = scanMode(context, entityLength);
  uint8_t msg[kRestartParserBytes] = {};
  ose::put32(msg, 0, kRestartParser | mode << kScanModeShift);
  ose::put32(msg, 8, context->session & 0xFFFFF);
  ose::put32(msg, 12, entityLength);
  ose::put32(msg, 16, (context->policyOffset & 0xFFF) << 12);
  send(context, msg, kRestartParserBytes, transmitcb_RPARSR);
}

// Phase 1: one more user of the object stream (and of the transformed
// stream), so the send does not free what a retry needs.
void Phase1(Context* context) {
  ModStreamCmd cmd{};
  cmd.setWord(0, kModStreamKeep);
  cmd.setStreamId(context->objectStream);
  send(context, cmd.bytes, ModStreamCmd::kBytes, transmitcb_MODSTRR);
  if (!context->transformedStreamPresent) return;
  cmd.setStreamId(context->transformedStream);
  send(context, cmd.bytes, ModStreamCmd::kBytes, transmitcb_MODSTRR);
}

}  // namespace

void Start(C14Vi* vi, Context* context) {
  context->vi = vi;
  context->secondModPending = false;
  context->autoStreamDone = false;
  context->restartDone = false;
  if (context->dofree) {
    Phase2(context);
  } else {
    Phase1(context);
  }
}

}  // namespace ObjectTransmit
