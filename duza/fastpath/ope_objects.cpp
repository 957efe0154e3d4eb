// The policy engine's side of the DLE's sessions: each object the DLE
// delivers is bound to its session's evaluation context and evaluated, and
// the HTTP engine reads, transforms and transmits, and frees it through the
// dispatcher. A context lives from the session's first object or read
// request until the engine frees it; the context table is its owner.
#include <tcl.h>

#include <new>
#include <string>

#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/ope_programs.h"
#include "duza/fastpath/xtte_engines.h"
#include "hw/api/c14_message.h"
#include "ose/arena.h"
#include "utils/cfgutil.h"
#include "ose/bytes.h"

namespace duza {
namespace {

using ObjectProcessing::Context;
using ObjectProcessing::HandleKind;

constexpr uint32_t kRestartParserBytes = 20;
constexpr uint32_t kRestartParserNext = 0x22720200;
constexpr uint32_t kModStreamDrop = 0x42F000FF;
constexpr uint32_t kModStreamClearDrop = 0x42F002FF;
constexpr uint32_t kModStreamClear = 0x42F00200;

// A word of a message as an address of the arena; null outside it.
void* arenaWord(uint32_t word) {
  void* p = reinterpret_cast<void*>(uintptr_t(word));
  return ose::arena::contains(p) ? p : nullptr;
}

void warn(int line, const std::string& text) { fp::fp_warnLine("OPE", line, text.c_str()); }

void opecb_RXOBJC(MFP* /*mfp*/, void* target, MFP::Message* msg, MFP::ReplyFn reply) {
  static_cast<OPE*>(target)->RxObj(static_cast<MFP::RxObjCmd*>(msg), reply);
}
void opecb_TXOBJC(MFP* /*mfp*/, void* target, MFP::Message* msg, MFP::ReplyFn reply) {
  static_cast<OPE*>(target)->TxObj(static_cast<MFP::TxObjCmd*>(msg), reply);
}
void opecb_FREEOBJC(MFP* /*mfp*/, void* target, MFP::Message* msg, MFP::ReplyFn /*reply*/) {
  static_cast<OPE*>(target)->FreeObj(static_cast<MFP::FreeObjCmd*>(msg));
}

void sendModStream(C14Vi* vi, uint32_t word0, uint32_t stream) {
  ModStreamCmd cmd{};
  cmd.setWord(0, word0);
  cmd.setStreamId(stream);
  vi->cmdSendGuts(cmd.bytes, ModStreamCmd::kBytes, nullptr, nullptr, nullptr, 0, 0, nullptr);
}

}  // namespace

void OPE::initialize(C14Vi* vi, MFP* mfp, DleGorBlkMgr* gor, XFormBlkMgr* xform) {
  vi_ = vi;
  mfp_ = mfp;
  gorBlocks_ = gor;
  xformBlocks_ = xform;
  extraction.liberalParse = utils::cfgUtilGetFieldLong(nullptr, "OPE_LIBERAL_PARSE", 0);
  startInterpreter();
  if (mfp_ == nullptr) return;
  mfp_->setHandler(MFP::RxObj, opecb_RXOBJC, this);
  mfp_->setHandler(MFP::TxObj, opecb_TXOBJC, this);
  mfp_->setHandler(MFP::FreeObj, opecb_FREEOBJC, this);
}

Context* OPE::liveContext(const void* handle, const char* what) const {
  if (handle != nullptr && evaluationContexts.ownsInUse(handle)) {
    auto* context = static_cast<Context*>(const_cast<void*>(handle));
    if (contexts_[context->session & kSessionMask] == context) return context;
  }
  warn(__LINE__, std::string(what) + " for no live evaluation context");
  return nullptr;
}

Context* OPE::takeContext(uint32_t session, bool& fresh) {
  Context*& slot = contexts_[session & kSessionMask];
  fresh = slot == nullptr;
  if (!fresh) return slot;
  void* buffer = evaluationContexts.initialized != 0 ? evaluationContexts.allocBuf() : nullptr;
  if (buffer == nullptr) return nullptr;
  slot = new (buffer) Context();
  slot->session = session & kSessionMask;
  slot->ope = this;
  slot->vi = vi_;
  slot->mfp = mfp_;
  return slot;
}

void OPE::refreshGoc(Context* context) {
  if (context->gorBuffer == nullptr) return;
  if (gorBlocks_ != nullptr) gorBlocks_->refreshGoc(context->gorBuffer);
  context->gorBuffer = nullptr;
  context->objectArea = context->objectData = nullptr;
}

bool OPE::allocateTransformBuffer(Context* context) {
  context->transformBuffer = xformBlocks_ != nullptr ? static_cast<uint8_t*>(xformBlocks_->getXFormBuf()) : nullptr;
  return context->transformBuffer != nullptr;
}

void OPE::releaseTransformBuffer(Context* context) {
  if (context->transformBuffer != nullptr && xformBlocks_ != nullptr)
    xformBlocks_->freeXFormBuf(context->transformBuffer);
  context->transformBuffer = nullptr;
}

void OPE::GetObject(C14RespWrap* resp) {
  // The object lies in one of the GOR buffers the engine posted; a return
  // naming any other memory is not followed.
  void* buffer = arenaWord(resp->headWord(2));
  if (buffer == nullptr || gorBlocks_ == nullptr || !gorBlocks_->ownsInUse(buffer)) {
    ++objectsDropped;
    warn(__LINE__, "GETOBJR names no GOR buffer of the engine");
    return;
  }
  uint32_t header = 0;
  uint32_t sessionWord = 0;
  if (!resp->word(C14RespWrap::kMsgOffset, header) || !resp->word(C14RespWrap::kMsgOffset + 8, sessionWord)) {
    ++objectsDropped;
    gorBlocks_->refreshGoc(buffer);
    warn(__LINE__, "GETOBJR too short");
    return;
  }
  const uint32_t session = sessionWord & kSessionMask;
  bool fresh = false;
  Context* context = takeContext(session, fresh);
  if (context == nullptr) {
    // Only a session's first object finds no context (a read made one
    // before any later object): dropped, nobody would ever answer it, so
    // the engine refuses the new session.
    ++objectsDropped;
    gorBlocks_->refreshGoc(buffer);
    uint32_t serviceWord = 0;
    resp->word(C14RespWrap::kMsgOffset + 32, serviceWord);
    refuseSession(session, serviceWord & 0xFFF);
    return;
  }
  // The DLE gives a session's next object only to the read that asks for
  // it; one that none asked for would overwrite the object still being
  // sent and reach a transmission's reply.
  if (!fresh && !context->readPending) {
    ++objectsDropped;
    gorBlocks_->refreshGoc(buffer);
    warn(__LINE__, "GETOBJR for a session with no read waiting: dropped");
    return;
  }
  context->readPending = false;
  // A new object of the session: the previous one's buffer goes back.
  refreshGoc(context);
  const bool evaluateIt = context->initialize(resp, static_cast<uint8_t*>(buffer), gorBlocks_->bufSize);
  context->evaluationBlock = &blocks_[context->policyOffset % kPolicySlots];
  context->mfp = mfp_;
  context->vi = vi_;
  if (context->firstGor) {
    sessions_[session].clientAddress = context->clientAddress;
  } else {
    context->clientAddress = sessions_[session].clientAddress;
  }
  if (evaluateIt) evaluate(context);
  context->sendSn = context->curSn = context->objSsn;
  if (!fresh) {
    context->replyRxObj();
  } else {
    announceSession(context);
  }
}

void OPE::announceSession(const Context* context) {
  MFP::NewSessionCmd cmd;
  cmd.session = context->session;
  cmd.vsId = context->vsId;
  cmd.localAddress = context->localAddress;
  cmd.localPort = context->localPort;
  cmd.remoteAddress = context->remoteAddress;
  cmd.remotePort = context->remotePort;
  if (mfp_ != nullptr) cmd.viSendCb(mfp_, nullptr, 0);
}

void OPE::refuseSession(uint32_t session, uint32_t vsId) {
  MFP::NewSessionCmd cmd;
  cmd.session = session;
  cmd.vsId = vsId;
  cmd.nocontext = 1;
  if (mfp_ != nullptr) cmd.viSendCb(mfp_, nullptr, 0);
}

void OPE::evaluate(Context* context) {
  const EvaluationBlock& block = blocks_[context->policyOffset % kPolicySlots];
  if (!block.installed) {
    context->status = kObjProcErr;
    return;
  }
  auto* parse = handles_->find<ObjectParse::Program>(block.parse, HandleKind::ParseProgram);
  auto* policy = handles_->find<ObjectPolicy::Program>(block.policy, HandleKind::PolicyProgram);
  if (parse == nullptr || policy == nullptr) {
    context->status = kObjProcErr;
    return;
  }
  if (!(*parse)(context)) {
    context->status = ObjectProcessing::kObjScanErr;
    return;
  }
  if (extraction.badHeaderMsg != nullptr) {
    context->status = ObjectProcessing::kObjScanErr;
    ++badHeaderCount;
    return;
  }
  (*policy)(context);
}

void OPE::RxObj(MFP::RxObjCmd* cmd, MFP::ReplyFn reply) {
  bool fresh = false;
  Context* context = takeContext(cmd->session, fresh);
  if (context == nullptr) {
    MFP::RxObjRtn rtn;
    rtn.nocontext = 1;
    rtn.userContext = cmd->userContext;
    rtn.session = cmd->session;
    if (reply != nullptr) reply(mfp_, cmd->userContext, &rtn, mfp_ != nullptr ? mfp_->passThrough : 0);
    return;
  }
  context->reply = reply;
  context->userContext = cmd->userContext;
  context->insertSslCipher = cmd->ssl != 0;
  // A response names the request it answers; only a live context is taken.
  context->requestContext = nullptr;
  if (cmd->handle != 0) {
    context->requestContext = liveContext(arenaWord(cmd->handle), "RxObjCmd");
  }
  if (!fresh) {
    context->replyRxObj();
    return;
  }
  context->policyOffset = cmd->policyOffset & 0xFFF;
  context->readPending = true;
  uint8_t msg[kRestartParserBytes] = {};
  ose::put32(msg, 0, kRestartParserNext);
  ose::put32(msg, 8, context->session);
  ose::put32(msg, 16, context->policyOffset << 12 | 1);  // MinParseLen 1
  if (vi_ != nullptr) vi_->cmdSendGuts(msg, kRestartParserBytes, nullptr, nullptr, nullptr, 0, 0, nullptr);
}

void OPE::TxObj(MFP::TxObjCmd* cmd, MFP::ReplyFn reply) {
  Context* context = liveContext(arenaWord(cmd->handle), "TxObjCmd");
  if (context == nullptr) return;
  context->reply = reply;
  context->userContext = cmd->userContext;
  context->forceConnection = cmd->forceconnection != 0;
  context->forceKeepAlive = cmd->forcekeepalive != 0;
  context->xmit = cmd->xmit != 0;
  context->tgtSession = cmd->tgtSession & kSessionMask;
  context->tgtSsl = cmd->ssl != 0;
  context->sslCipher = cmd->sslcipher;
  context->dofree = cmd->dofree != 0;
  context->waitForAck = cmd->waitForAck != 0;
  if (cmd->setcookie != 0) {
    context->insertSetCookie = true;
    context->stickyHash = cmd->rshash;
  }
  if (context->isTransformed) {
    if (context->xmit) context->transmit();
    return;
  }
  auto* program = handles_->find<ObjectTransform::Program>(
      context->evaluationBlock != nullptr ? context->evaluationBlock->transform : 0, HandleKind::TransformProgram);
  if (program == nullptr || context->objectData == nullptr || !program->prologue(context)) {
    refreshGoc(context);
    context->transformed();
    return;
  }
  // No transform buffer left: the run cannot take place and fails. The
  // buffer's last byte takes the NUL behind the rewritten block.
  if (!allocateTransformBuffer(context) ||
      !program->execute(context, xformBlocks_->bufSize > 0 ? xformBlocks_->bufSize - 1 : 0)) {
    context->status = ObjectProcessing::kObjScanErr;
    releaseTransformBuffer(context);
    refreshGoc(context);
    context->transformed();
    return;
  }
  // The block is being written; its response declares the context
  // transformed.
  refreshGoc(context);
}

void OPE::FreeObj(MFP::FreeObjCmd* cmd) {
  Context*& slot = contexts_[cmd->session & kSessionMask];
  Context* context = slot;
  if (context == nullptr) return;
  refreshGoc(context);
  releaseTransformBuffer(context);
  if (vi_ != nullptr) {
    if (!context->userDropped && context->isTransformed && context->xmit) {
      sendModStream(vi_, kModStreamDrop, context->objectStream);
    }
    if (context->transformedStreamPresent) {
      sendModStream(vi_, context->userDropped ? kModStreamClear : kModStreamClearDrop, context->transformedStream);
    }
  }
  slot = nullptr;
  context->~Context();
  evaluationContexts.freeBuf(context);
}

}  // namespace duza
