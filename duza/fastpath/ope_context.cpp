// Filling an evaluation context from the DLE's GetObject return, writing a
// transformed header block to the chip, and reporting the outcome of a
// transform or transmission to the HTTP engine.
#include "duza/fastpath/ope_context.h"

#include <algorithm>
#include <cstring>

#include "duza/fastpath/ope_programs.h"
#include "duza/fastpath/ope_transmit.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/system/c14vi.h"
#include "hw/api/c14_message.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace ObjectProcessing {
namespace {

using duza::C14RespWrap;
using duza::C14Vi;
using duza::Message;

constexpr uint32_t kEmptyObject = 2;
// The parser writes two bytes just after the object.
constexpr uint32_t kParserRoom = 2;
constexpr uint32_t kWriteStream2Bytes = 16;
constexpr uint32_t kWriteStream2Word = 0x4BA10000;

void objectWritten(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle) {
  // The return is copied before respDestroy, since the fields are read after the response is gone.
  const TakenReturn taken(resp);
  vi->respDestroy(resp);
  Context* context = static_cast<duza::OPE*>(user)->liveContext(userHandle, "WRSTR2R");
  if (context == nullptr) return;
  const Message rtn = taken.message();
  if (rtn.stat() != 0) {
    context->status = rtn.stat();
  } else {
    context->transformedStreamPresent = true;
    context->transformedStream = rtn.bits(3, 23, 0);
  }
  // The buffer goes back whether or not the write succeeded, and before transformed(), which moves
  // on to sending or reporting.
  context->ope->releaseTransformBuffer(context);
  context->transformed();
}

}  // namespace

// Copies what follows the response's header, cut to the size of bytes_. A response with nothing
// behind the header copies nothing, and message() then passes a null pointer.
TakenReturn::TakenReturn(const C14RespWrap* resp) {
  if (resp->length <= C14RespWrap::kMsgOffset) return;
  length_ = std::min<uint32_t>(resp->length - C14RespWrap::kMsgOffset, sizeof bytes_);
  std::memcpy(bytes_, resp->msg + C14RespWrap::kMsgOffset, length_);
}

Message TakenReturn::message() const { return Message(length_ != 0 ? bytes_ : nullptr, length_); }

// Resets the per-object state, reads the return's fields and checks them against the buffer. False
// means an empty object, inconsistent lengths (status becomes kObjProcErr) or a receive limit; in
// the last case the object pointers and addresses are already set.
bool Context::initialize(const C14RespWrap* resp, uint8_t* buffer, uint32_t bufferBytes) {
  cookiePersistence = nullptr;
  transformedStreamPresent = false;
  contentLength = 0;
  objectComplete = false;
  responseCode = 0;
  sendSn = 0;
  insertSetCookie = false;
  policyId = 0;
  tunnel = false;
  sslCipher = 0;
  stickyHashValid = false;
  contentLengthPresent = false;
  locationRewrite = false;
  userDropped = false;
  isTransformed = false;
  curSn = 0;
  msgLenEnum = 0;
  dontRetry = false;
  idempotent = false;
  policyMatched = false;
  headRequest = false;
  keepalive = true;

  const TakenReturn taken(resp);
  const Message rtn = taken.message();
  objectSession = rtn.bits(2, 19, 0);
  objectStream = rtn.bits(3, 23, 0);
  policyOffset = rtn.bits(4, 23, 12);
  firstGor = rtn.bits(3, 31, 31) != 0;
  isPassive = rtn.bits(3, 24, 24) != 0;
  vsId = rtn.bits(8, 11, 0);
  status = rtn.stat();
  srcSessStat = rtn.bits(7, 27, 24);
  objSsn = rtn.word(5);
  objectResult = rtn.bits(3, 28, 26);
  // The data begins at the sequence number's offset within an 8-byte unit, and the received count
  // includes that offset. With objSsn 0x1005 and 105 bytes received, the offset is 5 and rxLength
  // is 100.
  objOffset = objSsn & 7;
  const uint32_t received = rtn.bits(6, 31, 16);
  // Clamped so that the unsigned subtraction cannot wrap; the check below rejects this case.
  rxLength = received >= objOffset ? received - objOffset : 0;
  gorBuffer = buffer;
  // Cleared before the early returns so that no pointer into an earlier buffer survives them.
  objectArea = objectData = nullptr;

  if (objectResult == kEmptyObject) return false;
  // The preamble length is counted in 4-byte words, so a field of 5 means 20 bytes.
  const uint32_t preambleBytes = 4 * rtn.bits(6, 15, 12);
  const uint32_t objectBytes = rtn.bits(7, 15, 0);
  // What the DLE says it delivered must lie inside the buffer, with the
  // parser's room behind it, and the object inside what was received.
  const uint64_t end = uint64_t(preambleBytes) + objOffset + rxLength + kParserRoom;
  // objectBytes is compared with objOffset first, which keeps the subtraction after it from
  // wrapping. With a 20-byte preamble, offset 5 and rxLength 100, `end` is 127 and must fit in the
  // buffer. A first return also needs a preamble long enough for the ports and addresses read
  // below from bytes 8 to 19.
  if (objectBytes < objOffset || objectBytes - objOffset > rxLength || received < objOffset || end > bufferBytes ||
      (firstGor && preambleBytes < kPreambleSessionBytes)) {
    status = kObjProcErr;
    return false;
  }
  objectArea = buffer + preambleBytes;
  objectData = objectArea + objOffset;
  if (firstGor) {
    remotePort = ose::get16(buffer, 8);
    localPort = ose::get16(buffer, 10);
    remoteAddress = ose::get32(buffer, 12);
    localAddress = ose::get32(buffer, 16);
    clientAddress = remoteAddress;
  }
  return status != kRcvLimit;
}

namespace {

// Finds the policy program by way of the request's context. Null comes back when the request, its
// evaluation block or the engine is absent, and the location getters pass that on as null.
const ObjectPolicy::Program* requestProgram(const Context& context) {
  const Context* request = context.requestContext;
  if (request == nullptr || request->evaluationBlock == nullptr || context.ope == nullptr) return nullptr;
  return context.ope->handles().find<ObjectPolicy::Program>(request->evaluationBlock->policy,
                                                            HandleKind::PolicyProgram);
}

}  // namespace

const ObjectPolicy::Program* Context::requestPolicy() const { return requestProgram(*this); }

const char* Context::getLocationHost() const {
  const ObjectPolicy::Program* program = requestProgram(*this);
  return program != nullptr ? program->locationHost() : nullptr;
}

const char* Context::getLocationPort() const {
  const ObjectPolicy::Program* program = requestProgram(*this);
  return program != nullptr ? program->locationPort() : nullptr;
}

// Sends the transformed block to the chip and returns at once; objectWritten continues later. The
// buffer must stay untouched until then, as that callback is what releases it. The command word
// holds only the low 16 bits of the length: 300 bytes give 0x4BA1012C.
void Context::writeObject(const uint8_t* buffer, uint32_t length) {
  uint8_t msg[kWriteStream2Bytes] = {};
  ose::put32(msg, 0, kWriteStream2Word | (length & 0xFFFF));
  // For a passive context this word is 0x200100, otherwise 0x100.
  ose::put32(msg, 8, uint32_t(isPassive) << 21 | 1u << 8);  // SubGrp, UseCount 1
  transformedLength = length;
  vi->cmdSendGuts(msg, kWriteStream2Bytes, objectWritten, ope, buffer, length, C14Vi::kCDma, this);
}

// Also reached after a failed write, with the failure in `status`; xmit decides whether the object
// is sent on or the outcome is reported.
void Context::transformed() {
  isTransformed = true;
  if (xmit) {
    transmit();
  } else {
    finalize();
  }
}

void Context::transmit() { ObjectTransmit::Start(vi, this); }

// Reports the outcome through `reply`, or does nothing when none is set. The handle is this
// context as a 32-bit word, so the receiver can name it again.
void Context::finalize() {
  duza::MFP::TxObjRtn rtn;
  rtn.statCode = status;
  rtn.userContext = userContext;
  rtn.handle = ose::toWord32(this);
  rtn.session = tgtSession;
  rtn.srcSessStat = srcSessStat;
  rtn.tgtSessStat = tgtSessStat;
  rtn.curSn = curSn;
  if (reply != nullptr) reply(mfp, userContext, &rtn, mfp != nullptr ? mfp->passThrough : 0);
}

void Context::replyRxObj() {
  duza::MFP::RxObjRtn rtn;
  rtn.statCode = status;
  rtn.userContext = userContext;
  rtn.handle = ose::toWord32(this);
  rtn.sessStat = srcSessStat;
  rtn.session = session;
  rtn.policyId = policyId;
  rtn.policyMatched = policyMatched;
  // Tells an empty object apart from a failure, since initialize returns false for both.
  rtn.empty = objectResult == kEmptyObject;
  rtn.tunnel = tunnel;
  rtn.multipleConnectionHeaders = multipleConnectionHeaders;
  rtn.finTerminated = msgLenEnum == kUntilClose;
  rtn.dont_retry = dontRetry;
  rtn.idempotent = idempotent;
  rtn.keepalive = keepalive;
  rtn.stickyHashValid = stickyHashValid;
  rtn.stickyHash = stickyHash;
  if (reply != nullptr) reply(mfp, userContext, &rtn, mfp != nullptr ? mfp->passThrough : 0);
}

}  // namespace ObjectProcessing
