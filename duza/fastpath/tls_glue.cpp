// The TLS record engine: the SRP's records handed up to the handshake
// engine, the parser restarted as that engine asks, the session ended with
// session commands.
#include "duza/fastpath/tls_glue.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/tls_client.h"
#include "duza/fastpath/tls_server.h"
#include "duza/fastpath/xtte_engines.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_message.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

// An unchecked downcast: it holds only because the callbacks that use it sit in kTlsgRows, the
// table for contexts of this engine. A context of another engine passed here would be read with
// the wrong layout.
tlsgContext_t* tlsg(xtteContext* c) { return static_cast<tlsgContext_t*>(c); }

// The commands' first words: SRP or SMM, the code, no acknowledge.
constexpr uint32_t kSessionCmdWord = 0x61F00000;
// The low bits of these command words are left zero so that flags or a byte count can be ORed in:
// restartParser adds bits 10 and 11, readPartial adds a message length that must fit 16 bits.
constexpr uint32_t kRestartParserWord = 0x62700000;
constexpr uint32_t kReadStreamWord = 0x40C00000;
constexpr uint32_t kSessionCmdCode = 15;
constexpr uint32_t kReadStreamRtn = 38;
constexpr uint32_t kMacroRtn = 63;
constexpr uint32_t kSppWrSendStreamMacro = 1;
constexpr uint32_t kSppWrSendSendStreamReMacro = 7;
// The write macros' flags: TLS 1.0 records (else SSL 3.0), a
// ChangeCipherSpec before the data, or not.
constexpr uint32_t kTls1Record = 1u << 3;
// Exactly one of these two goes into macro 1's flag word. With kTls1Record, a TLS 1.0 write with a
// ChangeCipherSpec gives 8 | 2 = 0xA; an SSL 3.0 write without one gives 1.
constexpr uint32_t kChangeCipherSpec = 1u << 1;
constexpr uint32_t kNoChangeCipherSpec = 1u << 0;
constexpr uint32_t kGetObjectRtn = 117;
// SessionCmd's word 0.
constexpr uint32_t kSendRst = 1u << 8;
constexpr uint32_t kSendFin = 1u << 9;
constexpr uint32_t kRls = 1u << 10;
constexpr uint32_t kAbort = 1u << 11;
constexpr uint32_t kAlertFatal = 1u << 12;
constexpr uint32_t kSendAlert = 1u << 13;
constexpr uint32_t kRstRcvd = 1u << 14;
constexpr uint32_t kFinRcvd = 1u << 15;
constexpr uint32_t kAdec = 1u << 16;
constexpr uint32_t kDiscRxData = 1u << 17;
// RestartParserCmd's enables.
constexpr uint32_t kTxEnable = 1u << 11;
constexpr uint32_t kRxEnable = 1u << 10;

// Session ids are 20 bits wide. The mask is applied when ids are taken from a GOR and again when
// one is put into a session command.
constexpr uint32_t kSessionMask = 0xFFFFF;
constexpr uint32_t kSessionInfoBytes = 20;  // before a first object's record
constexpr uint32_t kRecordHeaderBytes = 5;
// The handshake header is one type byte and a three-byte length. That length does not count the
// header itself, so the header must be added to get the bytes still to be read.
constexpr uint32_t kHandshakeHeaderBytes = 4;
constexpr uint32_t kSessFinRcv = 3;
constexpr uint32_t kSessEstablished = 1;
// The HIFN's installation: the context's least buffer, the wait between
// looks at its write-back area, and that area's word the HIFN changes.
constexpr uint32_t kHifnCtxBytes = 992;
constexpr uint32_t kInstallPollUs = 300;
// The number of times the timer is started again after a look in vain, not the number of looks:
// the first timer comes from receive, so 5 here means six looks.
constexpr uint32_t kInstallPolls = 5;
constexpr uint32_t kWriteBackPending = 0xFFFFFFFF;

// Indexed by the state number, so the order must follow the TLSG_ enumerators, just as the rows of
// kTlsgRows do. A new state needs an entry at the same place in both.
const char* const kStateNames[kTlsgStates] = {"TLSG_FINI",        "TLSG_INIT",           "TLSG_IDLE",
                                              "TLSG_WF_RS_RTN",   "TLSG_WF_WSMACRO_RTN", "TLSG_WF_WSSRMACRO_RTN",
                                              "TLSG_WF_ALERTFIN", "TLSG_WF_DUZA",        "TLSG_WF_CTX_INSTALL"};

// The result field of a GOR is four bits wide and the table has sixteen names, so a value from
// readGor finds a name. The bound check covers codes that come by another way.
const char* objResultName(uint32_t result) {
  static const char* const kNames[] = {"OK",
                                       "INVALIDRECORDTYPE",
                                       "INVALIDRECORDLENGTH",
                                       "INVALIDVERSION",
                                       "INVALIDCCSALERT",
                                       "HANDSHAKETOOBIG",
                                       "HFNPADERR",
                                       "HFNDECERR",
                                       "HFNAUTHERR",
                                       "PARTIALRECORD",
                                       "PARTIALHANDSHAKE",
                                       "NEWACTIVESESSION",
                                       "MEMALLOCBUFERR",
                                       "HFNBADRECORD",
                                       "EMPTY",
                                       "SSLPROTOCOLERR"};
  return result < std::size(kNames) ? kNames[result] : "UNKNOWN";
}

std::string contextText(const tlsgContext_t& ctx) {
  char text[48];
  std::snprintf(text, sizeof text, "tlsg(%08x %08x) [%s] ", unsigned(ctx.serial), unsigned(ctx.sid),
                ctx.contextType == TLSG_CLIENT_SIDE ? "CLT" : "SRV");
  return text;
}

// The line number logged is that of this function and not of its caller, so the text itself has to
// tell where the warning arose. A null context is allowed and drops the prefix.
void warn(const tlsgContext_t* ctx, const std::string& text) {
  fp::fp_warnLine("tlsg", __LINE__, ((ctx != nullptr ? contextText(*ctx) : std::string()) + text).c_str());
}

// What the record engine reads of the SRP's GetObjectRtn.
struct SrpGor {
  uint8_t* buffer;
  uint32_t session;
  bool first, last, full, ccs;
  uint32_t result;
  uint32_t stream;  // the receive stream
  uint32_t sppStream;
  uint32_t objSsn;
  uint32_t length;  // the bytes in the buffer, the session information included
  uint32_t sessStat;
  uint32_t hfnSid;
  uint32_t srpPeHandle;
};

// The value starts at zero and the result of the read is not passed on, so a caller that must tell
// a short message from a zero word has to check the length first, as readGor does with word 10.
uint32_t msgWord(const C14RespWrap* resp, uint32_t index) {
  uint32_t value = 0;
  resp->word(C14RespWrap::kMsgOffset + 4 * index, value);
  return value;
}

// False for a return that names no object buffer of the SRP's, or that
// claims more bytes than the buffer holds.
bool readGor(const C14RespWrap* resp, fp_GlobalData* gd, SrpGor& g) {
  // Word 10 is the furthest one used here, so it is fetched first: when it cannot be read the
  // return is too short, and the function leaves before the other words are trusted to be there.
  uint32_t last = 0;
  if (!resp->word(C14RespWrap::kMsgOffset + 4 * 10, last)) return false;
  const uint32_t w3 = msgWord(resp, 3), w4 = msgWord(resp, 4);
  // The head word is a number from the message, not yet a pointer to follow. It becomes one only
  // if the arena contains the address; otherwise the buffer is null and the last line refuses the
  // GOR.
  g.buffer = static_cast<uint8_t*>(ose::arena::contains(reinterpret_cast<void*>(uintptr_t{resp->headWord(2)}))
                                       ? ose::fromWord32(resp->headWord(2))
                                       : nullptr);
  g.session = msgWord(resp, 2) & kSessionMask;
  g.first = (w3 >> 31) & 1;
  g.last = (w3 >> 30) & 1;
  // Word 3 packs four fields. For example 0xC2000123 gives first = 1, last = 1, result = (w3 >>
  // 25) & 0xF = 1, which is INVALIDRECORDTYPE, and receive stream 0x000123.
  g.result = (w3 >> 25) & 0xF;
  g.stream = w3 & 0xFFFFFF;
  g.full = (w4 >> 31) & 1;
  g.ccs = (w4 >> 30) & 1;
  g.sppStream = w4 & 0xFFFFFF;
  g.objSsn = msgWord(resp, 5);
  g.length = msgWord(resp, 6) >> 16;
  g.sessStat = (msgWord(resp, 7) >> 24) & 0xF;
  g.hfnSid = msgWord(resp, 9) & kSessionMask;
  g.srpPeHandle = last;
  // The address must also be a GOR buffer now in use, and the length must fit it. Later code
  // computes record positions from buffer and length without checking them against the pool again.
  return g.buffer != nullptr && gd->srpGorBuffers.ownsInUse(g.buffer) && g.length <= gd->srpGorBuffers.bufSize;
}

// The buffer posted again, or a fresh one in its place (the old one is
// then the handshake engine's, or freed).
void refreshSame(fp_GlobalData* gd, uint8_t* buffer) { gd->srpGorBuffers.sendGoc(buffer); }
// Used once the old buffer has left the GOR cycle, so that the SRP still has a buffer to deliver
// into. A failure is only logged, and the caller carries on with its session.
void refreshNew(const tlsgContext_t* ctx, fp_GlobalData* gd) {
  const int err = gd->srpGorBuffers.refreshGocNewBuf();
  if (err != 0) warn(ctx, "Couldn't refresh GOC! Got error " + std::to_string(err));
}

// The local message holds twelve words, so count may not exceed 12. With a dma pointer the C14
// writes dmaBytes into that memory, which must therefore stay allocated until the return arrives.
void sendWords(fp_GlobalData* gd, const uint32_t* words, uint32_t count, tlsgContext_t* ctx, const void* dma = nullptr,
               uint32_t dmaBytes = 0) {
  uint8_t msg[48] = {};
  for (uint32_t i = 0; i < count; ++i) ose::put32(msg, 4 * i, words[i]);
  // A command that asks no acknowledge gets no return: the VI refuses a
  // callback or handle with it.
  const bool answered = Message(msg, 4 * count).answered();
  gd->vi->cmdSendGuts(msg, 4 * count, answered ? fpframe_processViResponse : nullptr, gd, dma, dmaBytes,
                      dma != nullptr ? C14Vi::kRDma : 0, answered ? ctx : nullptr);
}

// The body is copied byte by byte into the queue entry, so T must be plain data. False means
// either that no handshake context is bound or that the queue took no entry; a caller that cares
// which must look at upstream itself.
template <typename T>
bool postUp(tlsgContext_t* ctx, fp_GlobalData* gd, tlsgMsgType_t type, const T& body) {
  static_assert(sizeof(T) <= sizeof iqEntry::body);
  if (ctx->upstream == nullptr) return false;
  iqEntry entry;
  entry.dst = ctx->upstream;
  entry.src = ctx;
  entry.msgCode = type;
  std::memcpy(entry.body, &body, sizeof body);
  return gd->interlayerQ.append(entry);
}

// May be called again at no cost: the flag lets the registry entry be removed once only. The paths
// that end a session call it just before they enter or return TLSG_FINI.
void deregister(tlsgContext_t* ctx, fp_GlobalData* gd) {
  if (ctx->registered) gd->contextRegistry.deregisterContext(&ctx->regEntry);
  ctx->registered = false;
}

// Hands a record (or, without a buffer, the peer's FIN or reset) up; a
// buffer the handshake engine cannot take goes back to its pool.
void sendHsAlertFinRcvd(tlsgContext_t* ctx, fp_GlobalData* gd, uint8_t* buffer, uint32_t length, uint32_t offset,
                        bool fromGorPool, bool finRcvd, bool rstRcvd, bool validCcs) {
  // On success the buffer belongs to the handshake engine, and fromGorPool tells it which pool the
  // buffer came from. On failure ownership stays here, so the same flag picks the pool for the
  // release below.
  if (postUp(ctx, gd, TLSGMSG_TLS_MSG_RECD,
             tlsgMsg_tlsMsgRecd{buffer, length, offset, fromGorPool, validCcs, finRcvd, rstRcvd}))
    return;
  warn(ctx, "Cannot allocate iqEntry!");
  if (buffer == nullptr) return;
  if (fromGorPool) {
    gd->srpGorBuffers.freeBuf(buffer);
  } else {
    gd->sslBuffers.freeBuf(buffer);
  }
}

// A handshake message the GOR buffer could not hold: its record header
// goes into a general buffer and the SMM reads the message behind it.
void readPartial(tlsgContext_t* ctx, fp_GlobalData* gd, const SrpGor& g, uint32_t offset, bool fin, bool rst) {
  TlsRecord record;
  record.data = g.buffer + offset;
  // The offset must be below g.length or this subtraction would wrap; idleGor checks that before
  // it calls.
  record.length = g.length - offset;
  tlsRecordType_t type{};
  uint32_t hsLength = 0;
  const bool sized = record.getRecType(&type) && type == TLS_RT_HANDSHAKE && record.getHsLength(&hsLength);
  // A handshake length of 3000 gives 3004 message bytes to read. With the 5 bytes of record header
  // the general buffer must hold 3009, which is the size tested below.
  const uint32_t messageBytes = hsLength + kHandshakeHeaderBytes;
  uint8_t* buffer = nullptr;
  if (!sized) {
    // A client's record: the connection ends, the subscriber goes on.
    warn(ctx, "Unable to get message size from message!: ");
  } else if (messageBytes > 0xFFFF || gd->sslBuffers.bufSize < messageBytes + kRecordHeaderBytes ||
             (buffer = static_cast<uint8_t*>(gd->sslBuffers.allocBuf())) == nullptr) {
    warn(ctx, "Unable to get a buffer big enough to DMA the entireGOR message!: ");
  }
  if (buffer == nullptr) {
    // Without a size or a buffer the fragment itself goes up, so the handshake engine still learns
    // of the record and of a FIN or reset. Its GOR buffer goes with it, hence a fresh one is
    // posted.
    sendHsAlertFinRcvd(ctx, gd, g.buffer, g.length, offset, true, fin, rst, g.ccs);
    refreshNew(ctx, gd);
    return;
  }
  // What the GOR said is kept in the context because g ends with this call. viReadStreamRtn picks
  // these fields up and clears them when the whole message has arrived.
  ctx->gorBuffer = buffer;
  ctx->validCcs = g.ccs;
  ctx->finRcvd = fin;
  ctx->rstRcvd = rst;
  // The SMM delivers the message without its record header, so the five header bytes are copied in
  // front. This has to happen before the GOR buffer is freed below, since record.data points into
  // it.
  std::memcpy(buffer, record.data, kRecordHeaderBytes);
  const uint32_t words[] = {kReadStreamWord | messageBytes, 0, g.stream, g.objSsn};
  sendWords(gd, words, 4, ctx, buffer + kRecordHeaderBytes, messageBytes);
  gd->srpGorBuffers.freeBuf(g.buffer);
  refreshNew(ctx, gd);
  ctx->state = TLSG_WF_RS_RTN;
}

void idleGor(tlsgContext_t* ctx, fp_GlobalData* gd, const SrpGor& g, const C14RespWrap* resp) {
  // A GOR means the SRP has stopped parsing this session until it is restarted.
  // tlsg_evaluateIdleState and activeShutdown decide by this flag, so it is cleared before any of
  // the error paths.
  ctx->srpParsing = false;
  if (g.result != SSLOBJ_OK && g.result != SSLOBJ_EMPTY) {
    ctx->state = tls_errHandler(ctx, gd, "GOR with objResult != OK or EMPTY!!", "tlsg_idleGorHandler", TLSG_ERR_SRP,
                                g.result, resp);
    refreshSame(gd, g.buffer);
    return;
  }
  // Only the last object tells of the connection's end. With last set, status 3 is a FIN, status 1
  // is neither, and any other value counts as a reset; without last both flags stay false.
  const bool fin = g.last && g.sessStat == kSessFinRcv;
  const bool rst = g.last && g.sessStat != kSessFinRcv && g.sessStat != kSessEstablished;
  // No data: the message goes up without a buffer, carrying only the FIN and reset flags, and the
  // GOR buffer can be posted again at once because nobody else holds it.
  if (g.length == 0) {
    sendHsAlertFinRcvd(ctx, gd, nullptr, 0, 0, false, fin, rst, false);
    refreshSame(gd, g.buffer);
    return;
  }
  // The session's first object starts with 20 bytes of session information. With a length of 120
  // the record starts at byte 20 and is 100 bytes long; in later objects it starts at byte 0.
  const uint32_t offset = g.first ? kSessionInfoBytes : 0;
  if (offset >= g.length) {
    ctx->state = tls_errHandler(ctx, gd, "GOR without its record", "tlsg_idleGorHandler", TLSG_ERR_VI, g.length, resp);
    refreshSame(gd, g.buffer);
    return;
  }
  // A ChangeCipherSpec or a full object goes up straight from the GOR buffer. Anything else is
  // only the beginning of a message, and readPartial has the rest fetched from the receive stream.
  if (!g.ccs && !g.full) {
    readPartial(ctx, gd, g, offset, fin, rst);
    return;
  }
  sendHsAlertFinRcvd(ctx, gd, g.buffer, g.length, offset, true, fin, rst, g.ccs);
  refreshNew(ctx, gd);
}

// A GOR that names no buffer of the SRP's is dropped: nothing of it is read.
bool takeGor(tlsgContext_t* ctx, fp_GlobalData* gd, const C14RespWrap* resp, SrpGor& g) {
  if (readGor(resp, gd, g)) return true;
  warn(ctx, "GOR naming no object buffer of the SRP's: dropped");
  return false;
}

// The handshake context above a new session: stamped, bound, and left in
// its first state.
tlsxContext_t* bindUpstream(tlsgContext_t* ctx, fp_GlobalData* gd, uint32_t engineType) {
  // The link is made in both directions: upstream lets postUp address the handshake context, and
  // tlsgSession lets that context find this session. On failure neither is set, so upstream stays
  // null.
  auto* up = static_cast<tlsxContext_t*>(gd->tlsContexts.getContext(engineType));
  if (up == nullptr) return nullptr;
  up->instance = ctx->serial;
  up->validity = kTlsxValid;
  up->tlsgSession = ctx;
  ctx->upstream = up;
  return up;
}

void clientInit(tlsgContext_t* ctx, fp_GlobalData* gd, const SrpGor& g) {
  ctx->contextType = TLSG_CLIENT_SIDE;
  tlsxContext_t* up = bindUpstream(ctx, gd, XTTE_TLSC);
  refreshSame(gd, g.buffer);  // it carries no data
  if (up == nullptr) {
    ctx->state = tls_errHandler(ctx, gd, "Unable to allocate TLS Client context!", "tlsg_processClientInit",
                                TLSG_ERR_RESOURCE, 0, nullptr);
    return;
  }
  tlsc_bindRealService(up, g.srpPeHandle);
  // The GOR that opened this session reported it and carried no record, so nothing is being parsed
  // until the handshake engine asks for a restart.
  ctx->srpParsing = false;
  if (postUp(ctx, gd, TLSGMSG_CREATE_CNXN, uint32_t{0})) {
    ctx->state = TLSG_IDLE;
    return;
  }
  warn(ctx, "Cannot allocate iqEntry!");
  // Without the create message the handshake engine would never begin, so the new context is taken
  // back: first unlinked, then freed, so that no pointer to it is left here, then the registry
  // entry removed.
  ctx->upstream = nullptr;
  gd->tlsContexts.freeContext(up);
  deregister(ctx, gd);
  ctx->state = TLSG_FINI;
}

void serverInit(tlsgContext_t* ctx, fp_GlobalData* gd, const SrpGor& g, const C14RespWrap* resp) {
  tlsxContext_t* up = bindUpstream(ctx, gd, XTTE_TLSS);
  if (up == nullptr) {
    refreshSame(gd, g.buffer);
    ctx->state = tls_errHandler(ctx, gd, "Unable to allocate TLS Server context!", "tlsg_processServerInit",
                                TLSG_ERR_RESOURCE, 0, nullptr);
    return;
  }
  tlss_bindVirtualService(up, g.srpPeHandle);
  // The state is set before idleGor runs because idleGor may change it, to TLSG_WF_RS_RTN for a
  // partial message or to the error handler's answer. Setting it afterwards would lose that. With
  // upstream bound the answer here is TLSG_IDLE.
  ctx->state = tlsg_evaluateIdleState(ctx, gd);
  idleGor(ctx, gd, g, resp);  // it carries the client's first record
}

void viInit(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* c, fp_GlobalData* gd) {
  tlsgContext_t* ctx = tlsg(c);
  SrpGor g{};
  if (resp->returnCode() != kGetObjectRtn || !takeGor(ctx, gd, resp, g)) {
    ctx->state = TLSG_FINI;
    return;
  }
  // Only a session's first GOR may open a context. A later one has no session to belong to here,
  // so its buffer is posted again and the context ends before it was ever registered.
  if (!g.first) {
    refreshSame(gd, g.buffer);
    warn(ctx, "tlsg_viCallback_TLSG_INIT() Not-first GOR delivered to this new context!! [VI] errorcode=0");
    ctx->state = TLSG_FINI;
    return;
  }
  ctx->ctlStreamId = g.sppStream;
  ctx->sid = g.session;
  ctx->hfnSid = g.hfnSid;
  // The id has to be in the entry before it is registered. The registered flag follows at once, so
  // that deregister undoes it on whichever path ends the session.
  ctx->regEntry.id = g.session;
  gd->contextRegistry.registerContext(&ctx->regEntry);
  ctx->registered = true;
  if (g.result == SSLOBJ_NEWACTIVESESSION) {
    clientInit(ctx, gd, g);
  } else {
    serverInit(ctx, gd, g, resp);
  }
}

// Any response a state does not await: a GOR's buffer is posted again.
void unexpected(tlsgContext_t* ctx, fp_GlobalData* gd, const C14RespWrap* resp, const char* where) {
  SrpGor g{};
  // readGor is used here and not takeGor, so a GOR that names no usable buffer is passed over
  // without a second warning. The state is left alone, and the context goes on waiting.
  if (resp->returnCode() == kGetObjectRtn && readGor(resp, gd, g)) refreshSame(gd, g.buffer);
  warn(ctx, std::string("Received unrecognized C14Cmd in ") + where + " code=" + std::to_string(resp->returnCode()));
}

// A response that neither the idle session nor a waiting one can take (no
// GOR, no release) means the SRP and this context disagree about the
// session: subscriber-fatal, with the message as it came.
void unrecognized(const tlsgContext_t* ctx, const C14RespWrap* resp, const char* where) {
  FP_ERROR(oOut << contextText(*ctx).c_str() << "Received unrecognized C14Cmd in " << where,
           fpframe_printMessage(oOut, resp));
}

uint32_t releaseFlags(const C14RespWrap* resp) { return msgWord(resp, 0); }

// The context when `resp` is the return its state awaits (`code`); else
// the response is passed over and null answered.
tlsgContext_t* awaiting(xtteContext* c, fp_GlobalData* gd, const C14RespWrap* resp, uint32_t code, const char* where) {
  tlsgContext_t* ctx = tlsg(c);
  if (resp->returnCode() == code) return ctx;
  unexpected(ctx, gd, resp, where);
  return nullptr;
}

// An alert the handshake engine asked for, sent once the application side lets go.
void keepAlert(tlsgContext_t* ctx, bool sendAlert, const tlsAlert& alert) {
  // The alert is stored by value because the queue message it came in is gone by the time
  // viWaitDuza sends it. Without a request, an alert kept earlier is not disturbed.
  if (!sendAlert) return;
  ctx->sendAlertRequested = true;
  ctx->alert = alert;
}

void viIdle(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* c, fp_GlobalData* gd) {
  tlsgContext_t* ctx = tlsg(c);
  SrpGor g{};
  if (resp->returnCode() == kGetObjectRtn) {
    if (takeGor(ctx, gd, resp, g)) idleGor(ctx, gd, g, resp);
    return;
  }
  if (resp->returnCode() != kSessionCmdCode) {
    unrecognized(ctx, resp, "TLSG_IDLE state ");
    return;
  }
  // The application side lets the session go.
  const uint32_t flags = releaseFlags(resp);
  if ((flags & kRls) == 0) warn(ctx, "ReleaseSession is not set");
  ctx->duzaBound = false;
  // Kept for the session's final release, which may come much later, in viWaitAlertFin, in one of
  // the shutdown functions or in tlsg_evaluateIdleState.
  ctx->adec = (flags & kAdec) != 0;
  const bool abort = (flags & kAbort) != 0, discard = (flags & kDiscRxData) != 0;
  // The close request must go up before upstream is cleared below, as postUp takes its address
  // from there. The warning is limited to a bound context, since having none is no queue failure.
  if (!postUp(ctx, gd, TLSGMSG_TX_CLOSE_RQST_FROM_DUZA,
              tlsgMsg_txCloseRqstFromDuza{(flags & kSendFin) == 0, abort, discard}) &&
      ctx->upstream != nullptr)
    warn(ctx, "Cannot allocate iqEntry!");
  // A plain release leaves the session idle until the handshake engine orders the shutdown. An
  // abort does not wait for it: the handshake context is unlinked, the abort sent, and the SRP's
  // closing GOR awaited.
  if (!abort) return;
  ctx->upstream = nullptr;
  tlsg_sendSessionCmd(ctx, gd, false, false, false, false, false, nullptr, false, false, true, discard);
  ctx->state = TLSG_WF_ALERTFIN;
}

void viReadStreamRtn(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* c, fp_GlobalData* gd) {
  tlsgContext_t* ctx = awaiting(c, gd, resp, kReadStreamRtn, "TLSG_WF_RS_RTN state ");
  if (ctx == nullptr) return;
  uint8_t* buffer = ctx->gorBuffer;
  // The fields are moved to locals and cleared first, so that the context is ready for the next
  // partial message whichever way this one ends.
  ctx->gorBuffer = nullptr;
  const bool ccs = ctx->validCcs, fin = ctx->finRcvd, rst = ctx->rstRcvd;
  ctx->validCcs = ctx->finRcvd = ctx->rstRcvd = false;
  // Idle is the normal outcome; in the failure branch the error handler's answer replaces it.
  ctx->state = TLSG_IDLE;
  if (resp->status() != 0) {
    gd->sslBuffers.freeBuf(buffer);
    ctx->state = tls_errHandler(ctx, gd, "ReadStreamRtn failed!", "tlsg_viCallback_TLSG_WF_RS_RTN", TLSG_ERR_VI,
                                resp->status(), nullptr);
    return;
  }
  const uint32_t count = msgWord(resp, 0) & 0xFFFF;
  // The count covers what the SMM wrote behind the copied header, so the header is added back:
  // 3004 bytes read make a record of 3009 at offset 0. The buffer is from the general pool, hence
  // false for fromGorPool.
  sendHsAlertFinRcvd(ctx, gd, buffer, count + kRecordHeaderBytes, 0, false, fin, rst, ccs);
}

void viWaitAlertFin(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* c, fp_GlobalData* gd) {
  tlsgContext_t* ctx = awaiting(c, gd, resp, kGetObjectRtn, "TLSG_WF_ALERTFIN state ");
  SrpGor g{};
  if (ctx == nullptr || !takeGor(ctx, gd, resp, g)) return;
  // This state is meant for a session the application side no longer holds. A binding is logged as
  // an error, but the session is released all the same.
  if (ctx->duzaBound) fp::fp_errorLine("tlsg", __LINE__, (contextText(*ctx) + "DUZA is still bound!").c_str());
  ctx->srpParsing = false;
  refreshSame(gd, g.buffer);
  // The GOR shows that the SRP is finished with the session, so now it can be released, with the
  // FIN marked as received and the adec choice kept from earlier.
  tlsg_sendSessionCmd(ctx, gd, false, false, true, false, false, nullptr, true, ctx->adec, false, false);
  deregister(ctx, gd);
  ctx->state = TLSG_FINI;
}

void viWaitDuza(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* c, fp_GlobalData* gd) {
  tlsgContext_t* ctx = awaiting(c, gd, resp, kSessionCmdCode, "TLSG_WF_DUZA state ");
  if (ctx == nullptr) return;
  const uint32_t flags = releaseFlags(resp);
  if ((flags & kRls) == 0) warn(ctx, "ReleaseSession is not set!");
  // An alert kept while the application side was bound is sent now. It brings a FIN and an abort
  // with it, even if the application's own flags ask for neither; the other flags are passed on as
  // they came.
  const bool alert = ctx->sendAlertRequested;
  tlsg_sendSessionCmd(ctx, gd, alert || (flags & kSendFin) != 0, false, false, false, alert, &ctx->alert,
                      (flags & kRls) != 0, (flags & kAdec) != 0, alert || (flags & kAbort) != 0,
                      (flags & kDiscRxData) != 0);
  ctx->duzaBound = false;
  deregister(ctx, gd);
  ctx->state = TLSG_FINI;
}

// Three ways to close. While the SRP parses, the command goes out without a release and the
// closing GOR is awaited. With neither parser nor application side active, the session is released
// at once. With the application side still bound, it is told first and its release awaited.
void activeShutdown(tlsgContext_t* ctx, fp_GlobalData* gd, const tlsgMsg_activeShutdown& m) {
  ctx->upstream = nullptr;
  if (ctx->srpParsing) {
    tlsg_sendSessionCmd(ctx, gd, m.sendFin, m.sendRst, false, false, m.sendAlert, &m.alert, false, false, m.sendAlert,
                        m.discard);
    ctx->state = TLSG_WF_ALERTFIN;
  } else if (!ctx->duzaBound) {
    tlsg_sendSessionCmd(ctx, gd, m.sendFin, m.sendRst, false, false, m.sendAlert, &m.alert, true, ctx->adec,
                        m.sendAlert, m.discard);
    deregister(ctx, gd);
    ctx->state = TLSG_FINI;
  } else {
    // The application side has to see the end before the peer gets the alert, so the alert is
    // stored and the close goes out in the finRcvd and rstRcvd places. viWaitDuza finishes the
    // session when the release arrives.
    keepAlert(ctx, m.sendAlert, m.alert);
    tlsg_sendSessionCmd(ctx, gd, false, false, m.sendFin, m.sendRst, false, nullptr, false, false, false, m.discard);
    ctx->state = TLSG_WF_DUZA;
  }
}

void passiveShutdown(tlsgContext_t* ctx, fp_GlobalData* gd, const tlsgMsg_passiveShutdown& m) {
  ctx->upstream = nullptr;
  // The peer closed first. A bound application side is told of the FIN or reset and must let go
  // before the release; otherwise the peer's FIN or reset is answered in kind and the session
  // released in one command.
  if (ctx->duzaBound) {
    keepAlert(ctx, m.sendAlert, m.alert);
    tlsg_sendSessionCmd(ctx, gd, false, false, m.finRcvd, m.rstRcvd, false, nullptr, false, false, false, false);
    ctx->state = TLSG_WF_DUZA;
    return;
  }
  tlsg_sendSessionCmd(ctx, gd, m.finRcvd, m.rstRcvd, false, false, m.sendAlert, &m.alert, true, ctx->adec, m.sendAlert,
                      false);
  deregister(ctx, gd);
  ctx->state = TLSG_FINI;
}

void restartParser(tlsgContext_t* ctx, fp_GlobalData* gd, bool tx, bool rx, uint32_t peHandle) {
  const uint32_t words[] = {kRestartParserWord | (tx ? kTxEnable : 0) | (rx ? kRxEnable : 0), 0, ctx->sid, 0, peHandle};
  sendWords(gd, words, 5, ctx);
  ctx->srpParsing = true;
  // Enabling reception hands the session's data to the application side, so from here on a
  // shutdown must wait for its release. Enabling only the transmit side does not bind it.
  if (rx) ctx->duzaBound = true;
}

void receive(tlsgContext_t* ctx, fp_GlobalData* gd, const tlsgMsg_receive_t& m) {
  if (ctx->errored) return;
  if (!m.hasCryptoCtx) {
    restartParser(ctx, gd, m.txEnable, m.rxEnable, m.peHandle);
    return;
  }
  // Read from the bound handshake context, as the HIFN's context depends on which end of the
  // connection this is. tlsg_installBulkCtx owns the buffer from the call on and frees it itself
  // when it fails.
  const bool isServer = ctx->upstream != nullptr && ctx->upstream->engineType == XTTE_TLSS;
  if (!tlsg_installBulkCtx(ctx, gd, static_cast<uint8_t*>(ose::fromWord32(m.cryptoCtx)), ctx->hfnSid, m.suite, m.proto,
                           isServer)) {
    ctx->state = tls_errHandler(ctx, gd, "Couldn't install context on Hifn", "tlsg_iqCallback_TLSG_IDLE",
                                TLSG_ERR_RESOURCE, 0, nullptr);
    return;
  }
  // The parser may not restart before the HIFN has the keys, so the handle and enables are kept
  // here for pollInstallation. Until then other queue messages are held back by iqCtxInstall.
  ctx->peHandle = m.peHandle;
  ctx->enableAppTx = m.txEnable;
  ctx->enableAppRx = m.rxEnable;
  ctx->state = TLSG_WF_CTX_INSTALL;
  gd->shortTimers.startTimer(ctx, 0, kInstallPollUs);
}

void freeHifnCtx(tlsgContext_t* ctx, fp_GlobalData* gd) {
  if (ctx->hifnCtx != nullptr) gd->sslBuffers.freeBuf(ctx->hifnCtx);
  ctx->hifnCtx = nullptr;
  ctx->writeBack = nullptr;
}

// A look at the HIFN's write-back area: once it took the context the
// parser restarts with the enables kept; after the sixth look in vain the
// installation gives up.
void pollInstallation(tlsgContext_t* ctx, fp_GlobalData* gd) {
  // The word at byte 12 of the area reads 0xFFFFFFFF until the HIFN writes there; any other value
  // counts as done.
  if (ose::get32(ctx->writeBack, 12) != kWriteBackPending) {
    restartParser(ctx, gd, ctx->enableAppTx, ctx->enableAppRx, ctx->peHandle);
    freeHifnCtx(ctx, gd);
    // Filled up again so that a later installation in the same session starts with its full number
    // of looks.
    ctx->numPolls = kInstallPolls;
    ctx->state = TLSG_IDLE;
    return;
  }
  // Starting from 5, five looks in vain each start the timer again and bring the count to 0; the
  // sixth finds 0 and gives up. With 300 per wait that is about 1800 microseconds in all.
  if (ctx->numPolls != 0) {
    --ctx->numPolls;
    gd->shortTimers.startTimer(ctx, 0, kInstallPollUs);
    return;
  }
  freeHifnCtx(ctx, gd);
  ctx->state = tls_errHandler(ctx, gd, "Couldn't install context on Hifn", "tlsg_iqCallback_TLSG_WF_CTX_INSTALL",
                              TLSG_ERR_RESOURCE, 0, nullptr);
}

// The message holds twelve words and macro 7 uses eleven. Unlike sendWords, the data is read by
// the C14 from the caller's memory, and a return is always asked for, so the memory must last
// until macroReturned.
void sendMacro(tlsgContext_t* ctx, fp_GlobalData* gd, uint32_t macro, const uint32_t* words, uint32_t count,
               const uint8_t* data, uint32_t bytes) {
  uint8_t msg[48] = {};
  for (uint32_t i = 0; i < count; ++i) ose::put32(msg, 4 * i, words[i]);
  gd->vi->macroSendGuts(macro, msg, 4 * count, fpframe_processViResponse, gd, data, bytes, C14Vi::kCDma, ctx);
}

// The handshake engine's messages into the transmit stream: with a part in
// the shared stream memory by macro 7 (which restarts the parser too),
// else by macro 1.
void sendHandshake(tlsgContext_t* ctx, fp_GlobalData* gd, const tlsgMsg_sendHandshake& m) {
  auto* buffer = static_cast<uint8_t*>(ose::fromWord32(m.buf));
  if (ctx->errored) {
    if (m.releaseBuf && buffer != nullptr) gd->sslBuffers.freeBuf(buffer);
    return;
  }
  // The data goes by DMA once the C14 carries the macro out: the buffer
  // goes back at its return, not before.
  ctx->writeBuffer = m.releaseBuf ? buffer : nullptr;
  const uint32_t version = m.tls1Record ? kTls1Record : 0;
  if (m.bothPlaces) {
    const bool tx = m.hasReceive && m.receive.txEnable, rx = m.hasReceive && m.receive.rxEnable;
    // The flag word joins the record version with the parser enables: TLS 1.0 with both directions
    // enabled is 0x8 + 0x800 + 0x400 = 0xC08. Without a receive request in the message both
    // enables stay zero.
    const uint32_t words[] = {ctx->ctlStreamId,
                              0,
                              m.len,
                              version | (tx ? kTxEnable : 0) | (rx ? kRxEnable : 0),
                              ctx->sid,
                              gd->sharedStream.streamId & 0xFFFFFF,
                              m.second[0],
                              m.second[1],
                              ctx->seqNo,
                              ctx->seqNo + m.len,
                              0};
    sendMacro(ctx, gd, kSppWrSendSendStreamReMacro, words, 11, buffer, m.len);
    ctx->state = TLSG_WF_WSSRMACRO_RTN;
    return;
  }
  // The last two words are the stream positions before and after the data: with seqNo 1000 and 300
  // bytes they are 1000 and 1300. The context's own seqNo moves only in macroReturned, by the
  // count the C14 reports.
  const uint32_t words[] = {m.len,
                            0,
                            version | (m.changeCipherSpec ? kChangeCipherSpec : kNoChangeCipherSpec),
                            ctx->sid,
                            ctx->ctlStreamId,
                            ctx->seqNo,
                            ctx->seqNo + m.len};
  sendMacro(ctx, gd, kSppWrSendStreamMacro, words, 7, buffer, m.len);
  ctx->state = TLSG_WF_WSMACRO_RTN;
}

// Runs only in TLSG_IDLE, so each command here may start a C14 operation without checking for
// another one under way. An unknown code, which includes a late timer, is dropped without a trace.
void iqIdle(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  tlsgContext_t* ctx = tlsg(c);
  switch (entry->msgCode) {
    case TLSGMSG_SEND_HANDSHAKE: sendHandshake(ctx, gd, tlsgMsg_body<tlsgMsg_sendHandshake>(*entry)); return;
    case TLSGMSG_SEND_ALERT: {
      const tlsAlert alert = tlsgMsg_body<tlsgMsg_sendAlert>(*entry).alert;
      tlsg_sendSessionCmd(ctx, gd, false, false, false, false, true, &alert, false, false, false, false);
      return;
    }
    case TLSGMSG_RECEIVE: receive(ctx, gd, tlsgMsg_body<tlsgMsg_receive_t>(*entry)); return;
    case TLSGMSG_ACTIVE_SHUTDOWN: activeShutdown(ctx, gd, tlsgMsg_body<tlsgMsg_activeShutdown>(*entry)); return;
    case TLSGMSG_PASSIVE_SHUTDOWN: passiveShutdown(ctx, gd, tlsgMsg_body<tlsgMsg_passiveShutdown>(*entry)); return;
    case TLSGMSG_SESSION_CMD:
      fp::fp_errorLine("tlsg", __LINE__, (contextText(*ctx) + "Received invalid message (IQ SessionCmd)!!").c_str());
      return;
    default: return;
  }
}

// A message that must wait for the awaited C14 return: held in the
// context's out-queue, which gives it back in order once that return came.
void iqBlocked(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  // The entry is copied, so the caller's may go. If the queue has no room the message is lost to
  // the session, which is why this counts as an error of the connection and not as a mere warning.
  tlsgContext_t* ctx = tlsg(c);
  if (!ctx->unblockQ.append(*entry))
    ctx->state = tls_errHandler(ctx, gd, "No blocking IQ entry available!", "tlsg_iqCallback_BLOCKED",
                                TLSG_ERR_RESOURCE, 0, nullptr);
}

void iqCtxInstall(const iqEntry* entry, xtteContext* c, fp_GlobalData* gd) {
  if (entry->msgCode == kTimerFired) {
    pollInstallation(tlsg(c), gd);
  } else {
    iqBlocked(entry, c, gd);
  }
}

// Both paths into this state have cleared upstream first, so no handshake context should still be
// sending to this session. A message that comes anyway is logged and not acted on.
void iqAlertFin(const iqEntry* /*entry*/, xtteContext* c, fp_GlobalData* /*gd*/) {
  fp::fp_errorLine("tlsg", __LINE__, (contextText(*tlsg(c)) + "Invalid state transition entrypoint!").c_str());
}

// A GOR while a write macro is outstanding waits for the macro's return.
bool holdGor(tlsgContext_t* ctx, const C14RespWrap* resp) {
  // There is room for a single GOR. A second one, a message too long for the copy, or another kind
  // of response is refused, and the caller must deal with it, buffer included.
  if (resp->returnCode() != kGetObjectRtn || ctx->gorBlocked || resp->length > sizeof ctx->blockedGor) return false;
  std::memcpy(ctx->blockedGor, resp->msg, resp->length);
  ctx->blockedGorBytes = resp->length;
  ctx->gorBlocked = true;
  return true;
}

void viNotAwaited(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* c, fp_GlobalData* gd) {
  if (holdGor(tlsg(c), resp)) return;
  if (resp->returnCode() == kGetObjectRtn) {
    unexpected(tlsg(c), gd, resp, "tlsg_viCallback_ERROR ");  // a second one while one is held
  } else {
    unrecognized(tlsg(c), resp, "tlsg_viCallback_ERROR ");
  }
}

// A write macro's return: its bytes counted in the transmit stream, the
// buffer given back, a GOR held meanwhile handled as in TLSG_IDLE.
void macroReturned(tlsgContext_t* ctx, fp_GlobalData* gd, const C14RespWrap* resp, uint32_t writtenWord,
                   const char* text, const char* function) {
  // The C14 has carried the macro out, well or badly, and no longer reads the data. The field is
  // cleared so that the buffer cannot be freed a second time.
  if (ctx->writeBuffer != nullptr) gd->sslBuffers.freeBuf(ctx->writeBuffer);
  ctx->writeBuffer = nullptr;
  if (resp->status() != 0) {
    ctx->state = tls_errHandler(ctx, gd, text, function, TLSG_ERR_VI, resp->status(), nullptr);
  } else {
    ctx->seqNo += msgWord(resp, writtenWord);
    ctx->state = TLSG_IDLE;
  }
  if (!ctx->gorBlocked) return;
  // The slot is opened before the GOR is handled. The wrapper below reads the context's own copy,
  // which stays untouched during this call.
  ctx->gorBlocked = false;
  C14RespWrap held{ctx->blockedGor, ctx->blockedGorBytes};
  SrpGor g{};
  // Handled only if the session is still idle, which an error may also leave it when a handshake
  // context remains bound. If the session ended, the buffer alone is rescued and posted again.
  if (ctx->state == TLSG_IDLE && takeGor(ctx, gd, &held, g)) {
    idleGor(ctx, gd, g, &held);
  } else if (readGor(&held, gd, g)) {
    refreshSame(gd, g.buffer);
  }
}

void viWsMacroRtn(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* c, fp_GlobalData* gd) {
  tlsgContext_t* ctx = tlsg(c);
  // The SRP's GOR can overtake the macro's return. Handling it at once could change the state this
  // function still relies on, so it waits until macroReturned has settled the stream position and
  // the state.
  if (holdGor(ctx, resp)) return;
  if (resp->returnCode() != kMacroRtn) {
    unexpected(ctx, gd, resp, "TLSG_WF_WSMACRO_RTN state ");
    return;
  }
  macroReturned(ctx, gd, resp, 4, "SppWrSendStreamMacroRtn failed!", "tlsg_viCallback_TLSG_WF_WSMACRO_RTN");
}

void viWssrMacroRtn(C14Vi* /*vi*/, C14RespWrap* resp, xtteContext* c, fp_GlobalData* gd) {
  tlsgContext_t* ctx = tlsg(c);
  if (holdGor(ctx, resp)) return;
  if (resp->returnCode() != kMacroRtn) {
    unexpected(ctx, gd, resp, "TLSG_WF_WSSRMACRO_RTN state ");
    return;
  }
  // The macro restarted the parser.
  if (resp->status() == 0) ctx->srpParsing = true;
  macroReturned(ctx, gd, resp, 5, "WriteSendSendReMacro failed!", "tlsg_viCallback_TLSG_WF_WSSRMACRO_RTN");
}

void iqIgnored(const iqEntry* /*entry*/, xtteContext* /*ctx*/, fp_GlobalData* /*gd*/) {}

// Each row gives the callback for C14 responses, then the one for queue messages. States that wait
// for a C14 return hold queue messages back with iqBlocked, while TLSG_IDLE acts on them at once.
// The rows are found by state number, so their order is fixed.
const xtteSttRow kTlsgRows[kTlsgStates] = {
    {viNotAwaited, iqIgnored, nullptr},     // TLSG_FINI
    {viInit, iqIgnored, nullptr},           // TLSG_INIT
    {viIdle, iqIdle, nullptr},              // TLSG_IDLE
    {viReadStreamRtn, iqBlocked, nullptr},  // TLSG_WF_RS_RTN
    {viWsMacroRtn, iqBlocked, nullptr},     // TLSG_WF_WSMACRO_RTN
    {viWssrMacroRtn, iqBlocked, nullptr},   // TLSG_WF_WSSRMACRO_RTN
    {viWaitAlertFin, iqAlertFin, nullptr},  // TLSG_WF_ALERTFIN
    {viWaitDuza, iqIgnored, nullptr},       // TLSG_WF_DUZA
    {viNotAwaited, iqCtxInstall, nullptr},  // TLSG_WF_CTX_INSTALL
};

}  // namespace

const xtteStt tlsgStt = {kTlsgRows, kTlsgStates};

void initTlsgContext(xtteContext* c, fp_GlobalData* gd) {
  tlsgContext_t* ctx = tlsg(c);
  // Without the global data the serial keeps its old value; the rest is set up either way.
  if (gd != nullptr) ctx->serial = gd->nextCtxSerial++;
  ctx->contextType = TLSG_SERVER_SIDE;
  ctx->upstream = nullptr;
  ctx->seqNo = 0;
  // The same number as kInstallPolls, to which pollInstallation resets it; the two must be changed
  // together.
  ctx->numPolls = 5;
  // True from the start, because the session opens with a GOR from a parser already at work.
  // idleGor and clientInit clear it when that GOR is taken.
  ctx->srpParsing = true;
  ctx->cryptoCtxInstalled = ctx->duzaBound = false;
  ctx->validCcs = ctx->finRcvd = ctx->rstRcvd = false;
  ctx->adec = ctx->sendAlertRequested = ctx->errored = false;
  ctx->gorBuffer = ctx->writeBuffer = ctx->hifnCtx = ctx->writeBack = nullptr;
  ctx->gorBlocked = false;
  ctx->state = TLSG_INIT;
}

const char* getTlsgStateText(uint32_t state) { return state < kTlsgStates ? kStateNames[state] : "UNKNOWN"; }

void dumpTlsgContextDesc(const xtteContext* c, fp_PrintFn print) {
  const auto* ctx = static_cast<const tlsgContext_t*>(c);
  const char* type = ctx->contextType == TLSG_SERVER_SIDE   ? "SRV"
                     : ctx->contextType == TLSG_CLIENT_SIDE ? "CLT"
                                                            : "BAD";
  print(" Context Type: %s\n", type);
  if (ctx->upstream != nullptr) {
    print(" Bound upstream engine: %s (%p)\n", ctx->upstream->engineType == XTTE_TLSS ? "Server" : "Client",
          static_cast<const void*>(ctx->upstream));
  }
  print(" Duza bound: %s, SRP is parsing: %s\n", boolToString(ctx->duzaBound), boolToString(ctx->srpParsing));
  print(" Hifn Session ID: %04d, Crypto Ctx Installed: %s\n", int(ctx->hfnSid), boolToString(ctx->cryptoCtxInstalled));
  print(" Control Stream Id: 0x%08x, Seq No: 0x%08x\n", unsigned(ctx->ctlStreamId), unsigned(ctx->seqNo));
  print(" GOR buffer pointer: %p, valid CCS: %s, FinRcvd: %s, RstRcvd: %s\n", static_cast<const void*>(ctx->gorBuffer),
        boolToString(ctx->validCcs), boolToString(ctx->finRcvd), boolToString(ctx->rstRcvd));
  print(" Send Alert Requested by upstream machine: %s\n", boolToString(ctx->sendAlertRequested));
  // The alert is printed only if one was requested, since initTlsgContext does not set its fields
  // and they would otherwise show leftovers.
  if (ctx->sendAlertRequested) {
    print("  Alert Level: %u, Alert Description: 0x%x\n", unsigned(ctx->alert.level), unsigned(ctx->alert.description));
  }
  print("\n RestartParser related data:\n");
  print(" enableAppTx: %s, enableAppRx: %s\n", boolToString(ctx->enableAppTx), boolToString(ctx->enableAppRx));
  print(" sslSessionId: %u, peHandle: %u\n", unsigned(ctx->sid), unsigned(ctx->peHandle));
  print(" numPolls: %u, hifnCtx ptr: %p, writeBack ptr: %p\n", unsigned(ctx->numPolls),
        static_cast<const void*>(ctx->hifnCtx), static_cast<const void*>(ctx->writeBack));
}

// The buffer must hold kXtteInfoTextBytes. Longer text is cut off and still ends with a zero byte.
const char* getTlsgInfoText(const xtteContext* c, char* buffer) {
  const auto* ctx = static_cast<const tlsgContext_t*>(c);
  std::snprintf(buffer, kXtteInfoTextBytes, "%sstate=%s hfnSid=0x%x ctlStream=0x%x seqNo=%u", contextText(*ctx).c_str(),
                getTlsgStateText(ctx->state), unsigned(ctx->hfnSid), unsigned(ctx->ctlStreamId), unsigned(ctx->seqNo));
  return buffer;
}

// The many flags are positional and easily swapped: sendFin and sendRst come first, finRcvd and
// rstRcvd after them, and the last four are release, adec, abort and discard. The command does not
// touch the state, the registry or upstream; callers do that.
void tlsg_sendSessionCmd(tlsgContext_t* ctx, fp_GlobalData* gd, bool sendFin, bool sendRst, bool finRcvd, bool rstRcvd,
                         bool sendAlert, const tlsAlert* alert, bool release, bool adec, bool abort, bool discard) {
  uint32_t word = kSessionCmdWord | (sendRst ? kSendRst : 0) | (sendFin ? kSendFin : 0) | (release ? kRls : 0) |
                  (abort ? kAbort : 0) | (rstRcvd ? kRstRcvd : 0) | (finRcvd ? kFinRcvd : 0) | (adec ? kAdec : 0) |
                  (discard ? kDiscRxData : 0);
  // A fatal alert with description 40 adds 0x2000 + 0x1000 + 0x28 and makes the word 0x61F03028.
  // Any level but warning counts as fatal, and the description is cut to eight bits so that it
  // cannot reach the flags.
  if (sendAlert && alert != nullptr)
    word |= kSendAlert | (alert->level != kTlsAlertWarning ? kAlertFatal : 0) | (alert->description & 0xFF);
  const uint32_t words[] = {word, 0, ctx->sid & kSessionMask};
  sendWords(gd, words, 3, ctx);
}

// Takes the buffer over in every case: freed here on failure, kept in hifnCtx on success until
// freeHifnCtx. The size is tested before installCtx is called, so a pool with buffers under 992
// bytes never gets that far.
bool tlsg_installBulkCtx(tlsgContext_t* ctx, fp_GlobalData* gd, uint8_t* buffer, uint32_t hfnSid, uint32_t suite,
                         uint32_t proto, bool isServer) {
  if (buffer == nullptr) return false;
  uint8_t* writeBack = nullptr;
  if (gd->sslBuffers.bufSize < kHifnCtxBytes ||
      gd->hapi.installCtx(buffer, &writeBack, hfnSid, suite, proto, isServer) != 0) {
    gd->sslBuffers.freeBuf(buffer);
    return false;
  }
  ctx->hifnCtx = buffer;
  ctx->writeBack = writeBack;
  // This says that the request was accepted. Whether the HIFN has taken the context is known only
  // once pollInstallation sees the write-back word change.
  ctx->cryptoCtxInstalled = true;
  return true;
}

// More than a question: with no handshake context bound and no parsing under way nothing could end
// the session any more, so it is released and deregistered here. The caller must store the answer
// as the new state.
uint32_t tlsg_evaluateIdleState(tlsgContext_t* ctx, fp_GlobalData* gd) {
  if (ctx->upstream != nullptr || ctx->srpParsing) return TLSG_IDLE;
  tlsg_sendSessionCmd(ctx, gd, false, false, false, false, false, nullptr, true, ctx->adec, false, false);
  deregister(ctx, gd);
  return TLSG_FINI;
}

uint32_t tls_errHandler(tlsgContext_t* ctx, fp_GlobalData* gd, const char* text, const char* function,
                        tlsgErrorType_t type, uint32_t code, const C14RespWrap* gor) {
  // From now on receive and sendHandshake do no more work for this session, while shutdown
  // messages still pass, so the handshake engine can close it.
  ctx->errored = true;
  char hex[64];
  // For the SRP's errors the code is an object result and is logged by name, and the text argument
  // is not used. The GOR's eleven words are added if the caller passed the message.
  if (type == TLSG_ERR_SRP) {
    std::snprintf(hex, sizeof hex, " for sessionId=0x%x (hfnSessionId=0x%x)", unsigned(ctx->sid),
                  unsigned(ctx->hfnSid));
    fp::fp_warnLine("tlsg", __LINE__,
                    (contextText(*ctx) + ": " + function + " SRP threw " + objResultName(code) + hex).c_str());
    if (gor != nullptr) {
      std::string words = contextText(*ctx) + "GOR:";
      for (uint32_t i = 0; i < 11; ++i) {
        std::snprintf(hex, sizeof hex, " %08x", unsigned(msgWord(gor, i)));
        words += hex;
      }
      fp::fp_warnLine("tlsg", __LINE__, words.c_str());
    }
  } else {
    warn(ctx,
         std::string(function) + "() " + text + " [" + tlsgErrorTypeText(type) + "] errorcode=" + std::to_string(code));
  }
  // The handshake engine is told and stays bound, so the answer below is then TLSG_IDLE and the
  // session waits for its shutdown command. Callers assign that answer to ctx->state, or a session
  // released here would go on in its old state.
  if (ctx->upstream != nullptr && !postUp(ctx, gd, TLSGMSG_TX_CLOSE_RQST, tlsgMsg_txCloseRqst{type, code}))
    warn(ctx, "Cannot allocate iqEntry!");
  return tlsg_evaluateIdleState(ctx, gd);
}

}  // namespace duza
