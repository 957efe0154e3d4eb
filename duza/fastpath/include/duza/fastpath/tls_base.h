// The base the TLS server and client handshakes share ("tlsx"): the common
// part of their contexts, the messages they exchange with the record
// engine below them, the orderly and abortive ends of a connection, the
// alerts they send and how a close request becomes an alert; beside it the
// printers of those messages and the dump of the common context.
//
// The handshake engines plug into the base with their own buffer release,
// statistics and session forgetting (tlsxEngineOps); until one is set for
// an engine type the base frees only its own buffers and counts nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <cstring>
#include <string>

#include "duza/fastpath/fp_iq.h"
#include "duza/fastpath/fp_print.h"
#include "duza/fastpath/tls_crypto.h"
#include "duza/fastpath/tls_record.h"
#include "duza/fastpath/xtte_context.h"
#include "duza/system/util/duza_ostringstream.h"

namespace duza {

struct fp_GlobalData;

// What the record processor reports of a record it could not take.
enum SslObjResult : uint32_t {
  SSLOBJ_OK = 0,
  SSLOBJ_INVALIDRECORDTYPE = 1,
  SSLOBJ_INVALIDRECORDLENGTH = 2,
  SSLOBJ_INVALIDVERSION = 3,
  SSLOBJ_INVALIDCCSALERT = 4,
  SSLOBJ_HANDSHAKETOOBIG = 5,
  SSLOBJ_HFNPADERR = 6,
  SSLOBJ_HFNDECERR = 7,
  SSLOBJ_HFNAUTHERR = 8,  // the HIFN refused the record's MAC
  SSLOBJ_PARTIALRECORD = 9,
  SSLOBJ_PARTIALHANDSHAKE = 10,
  SSLOBJ_NEWACTIVESESSION = 11,
  SSLOBJ_MEMALLOCBUFERR = 12,
  SSLOBJ_HFNBADRECORD = 13,
  SSLOBJ_EMPTY = 14,
  SSLOBJ_SSLPROTOCOLERR = 15,
};

// Where a record-engine error came from, and its kinds.
enum tlsgErrorType_t : uint32_t {
  TLSG_ERR_INTERNAL = 0,
  TLSG_ERR_SRP = 1,
  TLSG_ERR_VI = 2,
  TLSG_ERR_IQ = 3,
  TLSG_ERR_RESOURCE = 4,
};
enum tlsgError_t : uint32_t {
  TLSG_OK = 0,
  TLSG_READ_FAILED = 1,
  TLSG_WRITE_FAILED = 2,
  TLSG_SEND_FAILED = 3,
  TLSG_HARDWARE_FAILURE = 4,
};

// The messages between the record engine and the handshake engine above it
// (an inter-layer entry's message code): 256-259 upwards, 266-270 down.
enum tlsgMsgType_t : uint32_t {
  TLSGMSG_TLS_MSG_RECD = 256,
  TLSGMSG_TX_CLOSE_RQST = 257,
  TLSGMSG_TX_CLOSE_RQST_FROM_DUZA = 258,
  TLSGMSG_CREATE_CNXN = 259,
  TLSGMSG_SEND_HANDSHAKE = 266,
  TLSGMSG_SEND_ALERT = 267,
  TLSGMSG_RECEIVE = 268,
  TLSGMSG_ACTIVE_SHUTDOWN = 269,
  TLSGMSG_PASSIVE_SHUTDOWN = 270,
  TLSGMSG_SESSION_CMD = 276,  // refused by the record engine
};

// The bodies, in an entry's 48 bytes. A buffer the record engine takes
// over from a handshake engine goes as its arena word: with 64-bit pointers
// the handshake's body would not fit.
struct tlsgMsg_tlsMsgRecd {
  uint8_t* msg_p;
  uint32_t len;     // bytes in the buffer
  uint32_t offset;  // of the record in the buffer
  bool fromGorPool, validCcs, finRcvd, rstRcvd;
};
struct tlsgMsg_txCloseRqst {
  tlsgErrorType_t type;
  uint32_t code;  // an SslObjResult for TLSG_ERR_SRP
};
struct tlsgMsg_txCloseRqstFromDuza {
  bool fatal;  // the application side asked for no FIN
  bool abort;
  bool discard;
};
struct tlsgMsg_receive_t {
  uint32_t sessId;
  uint32_t peHandle;
  uint32_t cryptoCtx;  // the bulk context's arena word, with hasCryptoCtx
  tlsCipherSuite_t suite;
  tlsProto_t proto;
  bool hasCryptoCtx, txEnable, rxEnable;
};
// The handshake message of `len` bytes at the arena word `buf`; with
// `bothPlaces` the rest of it lies in the fast path's shared stream memory
// at `second` (its first and next sequence numbers), and with `hasReceive`
// the parser restarts as `receive` asks once it is written.
struct tlsgMsg_sendHandshake {
  uint32_t second[2];
  uint32_t buf;
  uint32_t len;
  tlsgMsg_receive_t receive;
  bool hasReceive, tls1Record, bothPlaces, releaseBuf, changeCipherSpec;
};
static_assert(sizeof(tlsgMsg_sendHandshake) <= sizeof(iqEntry::body));
struct tlsgMsg_sendAlert {
  tlsAlert alert;
};
struct tlsgMsg_activeShutdown {
  tlsAlert alert;
  bool sendAlert, sendFin, sendRst, discard;
};
struct tlsgMsg_passiveShutdown {
  tlsAlert alert;
  bool sendAlert, finRcvd, rstRcvd;
};
struct tlsgMsg_sessionCmd {
  bool fin, rst, rls, adec, abort, discard;
};

// The body of `entry` as `T`, copied out (an entry's words need not be
// aligned for T).
template <typename T>
T tlsgMsg_body(const iqEntry& entry) {
  static_assert(sizeof(T) <= sizeof entry.body);
  T body;
  std::memcpy(&body, entry.body, sizeof body);
  return body;
}

// A cached session: the server's session-id cache and a real service's
// client settings hold the same record.
struct tlsResumeInfo_t {
  uint32_t cipher = TLS_CIPHERS_UNKNOWN;
  uint8_t sessId[32] = {};
  uint8_t sessIdLength = 0;
  uint8_t encMs[48] = {};  // the master secret as the crypto device hands it out; never printed
  bool valid = false;
};

inline constexpr uint32_t kTlsxValid = 0x241D1E58;
// The handshake engines' application-data state, the same in both.
inline constexpr uint32_t kTlsxAppDataState = 2;
// Where the crypto buffer holds the hello the engine sends: the server's
// ServerHello, the client's ClientHello.
inline constexpr uint32_t kTlsxHelloOffset = 1714;
// Where it holds the client's Finished record and the server's (each the
// one sent, or the one expected of the peer).
inline constexpr uint32_t kTlsxClientFinishedOffset = 1584;
inline constexpr uint32_t kTlsxServerFinishedOffset = 1648;

struct tlsxContext_t : xtteContext {
  xtteContext* tlsgSession = nullptr;  // the record engine below
  tlsProto_t protocol = TLS_PROTO_NONE;
  tlsCipherSuite_t cipher = TLS_CIPHERS_UNKNOWN;
  tlsResumeInfo_t resumeInfo;
  uint8_t clientRand[32] = {};
  uint8_t serverRand[32] = {};
  uint32_t pollWait = 0;         // microseconds before polling again
  uint8_t* poll = nullptr;       // the outstanding crypto call's completion block
  uint8_t* cryptoBuf = nullptr;  // the handshake's work buffer, a general-pool buffer
  uint32_t capiInstrHandle = 0;
  uint32_t numPolls = 0;
  uint32_t validity = 0;  // kTlsxValid while valid
  bool firstHandshake = true;
  bool resuming = false;
  uint32_t instance = 0;
};

// A peer's record kept by a handshake context: at buf + offset, len - offset
// bytes long, its 5-byte record header first; from the SRP's GOR pool or
// the general pool.
struct tlsxStoredRecord {
  uint8_t* buf = nullptr;
  uint32_t len = 0;
  uint32_t offset = 0;
  bool fromGorPool = false;
};

// What a handshake engine adds to the base's ends of a connection. Each may
// be null.
struct tlsxEngineOps {
  // Its own free operation: tlsx_freeBuffers first, then its stored records.
  void (*freeBuffers)(tlsxContext_t* ctx, fp_GlobalData* gd, bool finish);
  void (*decActiveStat)(tlsxContext_t* ctx, fp_GlobalData* gd);
  void (*incFailureStat)(tlsxContext_t* ctx, fp_GlobalData* gd);
  // A fatal alert with valid resume information: the session is not to be
  // resumed again.
  void (*forgetSession)(tlsxContext_t* ctx, fp_GlobalData* gd);
};
// Sets the operations of engine type 1 (server) or 2 (client); other types
// are ignored.
void tlsx_setEngineOps(uint32_t engineType, const tlsxEngineOps* ops);

void initTlsxContext(tlsxContext_t* ctx);

// The start of every state handler that takes records: true for a record
// (TLSGMSG_TLS_MSG_RECD), which the handler then processes; any other
// message is a close request, handled here.
bool tlsx_iqCallbackPreamble(const iqEntry* entry, tlsxContext_t* ctx, fp_GlobalData* gd);

// Posts to the record engine; each false (after tlsx_noIq) when the
// inter-layer queue is full.
//
// TLSGMSG_RECEIVE without a crypto context: the next record, RX enabled
// only after the first handshake.
bool tlsx_sendGetNext(tlsxContext_t* ctx, fp_GlobalData* gd);
// TLSGMSG_RECEIVE with the crypto buffer as bulk context, TX and RX
// enabled; the buffer then belongs to the record engine.
bool tlsx_sendProcessData(tlsxContext_t* ctx, fp_GlobalData* gd, uint32_t peHandle);
// TLSGMSG_SEND_HANDSHAKE as `message` says.
bool tlsx_sendHandshake(tlsxContext_t* ctx, fp_GlobalData* gd, const tlsgMsg_sendHandshake& message);
bool tlsx_sendWarning(tlsxContext_t* ctx, fp_GlobalData* gd, tlsAlertDesc_t description);
// A fatal alert (mapped for SSL 3.0), the session forgotten, then an
// active shutdown with FIN.
void tlsx_sendFatalAlert(tlsxContext_t* ctx, fp_GlobalData* gd, tlsAlertDesc_t description);
// The description a fatal alert carries on `protocol`: SSL 3.0 has no
// TLS-only ones.
uint32_t tlsx_alertForProtocol(tlsProto_t protocol, uint32_t description);
// The alert that answers a close request of the record engine.
tlsAlertDesc_t tlsx_closeRequestAlert(tlsgErrorType_t type, uint32_t code);

void tlsx_doActiveShutdown(tlsxContext_t* ctx, fp_GlobalData* gd, const tlsAlert* alert, bool fin, bool rst,
                           bool tellRecordEngine, bool discard);
void tlsx_doPassiveShutdown(tlsxContext_t* ctx, fp_GlobalData* gd, const tlsAlert* alert, bool finRcvd, bool rstRcvd);
void tlsx_handleCloseRequest(const iqEntry* entry, tlsxContext_t* ctx, fp_GlobalData* gd);
void tlsx_handleCloseRequestFromDuza(const iqEntry* entry, tlsxContext_t* ctx, fp_GlobalData* gd);

// The crypto buffer back to the general pool, the poll dropped; with
// `finish` the context is no longer valid.
void tlsx_freeBuffers(tlsxContext_t* ctx, fp_GlobalData* gd, bool finish);
// "tlsx: Unable to get IQ entry!": a subscriber-fatal error of the context.
void tlsx_noIq(tlsxContext_t* ctx);

// The steps both handshakes take alike.
//
// A stored record back to its pool, the slot emptied.
void tlsx_freeRecord(tlsxStoredRecord& record, fp_GlobalData* gd);
// The record of a TLSGMSG_TLS_MSG_RECD into `record`, the one held before
// given back.
void tlsx_storeRecord(tlsxStoredRecord& record, const tlsgMsg_tlsMsgRecd& m, fp_GlobalData* gd);
// The stored record as the codec reads it; empty without one.
TlsRecord tlsx_recordOf(const tlsxStoredRecord& stored);
// A record shorter than its header or with 64 KiB or more behind it.
bool tlsx_badlySized(const TlsRecord& record);
// The received record stored in `slot`; false when the message ended the
// connection (a close request, or the peer's FIN or reset).
bool tlsx_takeRecord(const iqEntry* entry, tlsxContext_t* ctx, fp_GlobalData* gd, tlsxStoredRecord& slot);
// The handshake type of the record in `slot`, where a handshake message is
// awaited; false when the record ended the connection (decode_error for an
// unreadable one, unexpected_message for a ChangeCipherSpec, alert or data
// record and for any other on SSL 3.0) or was dropped (any other on TLS
// 1.0).
bool tlsx_handshakeTypeOf(tlsxContext_t* ctx, fp_GlobalData* gd, tlsxStoredRecord& slot, tlsHandshakeType_t* hsType);

// The crypto device's codes of a suite: hash, bulk cipher, key variant.
struct tlsxSuiteCodes {
  uint32_t hash, bulk, variant;
};
tlsxSuiteCodes tlsx_suiteCodes(uint32_t suite);
// A key derivation's arguments as both handshakes give them: the crypto
// buffer, the suite's codes and the protocol, both randoms, the Finished
// records' places, the resume information's master secret, and where the
// device's completion word (`*completion`), wait and handle go. The caller
// adds the messages and the lengths.
capiArg_t tlsx_handshakeArg(tlsxContext_t* ctx, uint32_t* completion);
// The answer of the crypto API to a call: true when it was queued (the poll
// timer started), false when the connection ended (illegal_parameter for
// messages too long, internal_error for the rest).
bool tlsx_callQueued(tlsxContext_t* ctx, fp_GlobalData* gd, uint32_t rc);
// The outstanding call looked at on its poll timer: true once the device
// finished it (*code its completion code), false while it is to be polled
// again or when the connection ended (no answer within the poll limit, or
// the call not finished).
bool tlsx_finishedCall(tlsxContext_t* ctx, fp_GlobalData* gd, uint8_t* code);
// A completion code the handshake cannot use: internal_error.
void tlsx_deviceBroken(tlsxContext_t* ctx, fp_GlobalData* gd, uint8_t code);

// A record while the application data flows (`m` its message, `record` its
// bytes): the peer's FIN or reset (a close_notify in the same record
// carried on), its alerts, and the handshake messages. `renegotiation` is
// the handshake type that asks for a new handshake, handed to `renegotiate`;
// any other handshake message and a ChangeCipherSpec are unexpected, other
// records dropped on TLS 1.0.
void tlsx_appDataRecord(tlsxContext_t* ctx, fp_GlobalData* gd, const tlsgMsg_tlsMsgRecd& m, const TlsRecord& record,
                        tlsHandshakeType_t renegotiation,
                        void (*renegotiate)(tlsxContext_t* ctx, fp_GlobalData* gd, const TlsRecord& record));

// Handshake messages, in pieces in their order.
struct tlsxBytes {
  const uint8_t* data;
  uint32_t length;
};
// The handshake message a stored record carries, behind the record
// header; empty when there is none.
tlsxBytes tlsx_messageOf(const tlsxStoredRecord& stored);
// Both Finished messages' verify_data of a TLS 1.0 handshake (RFC 2246
// 7.4.9): the PRF of the 48-byte master secret over the MD5 and SHA-1
// hashes of `messages`, those before the first Finished in their order; a
// full handshake's first Finished is the client's, a resumed one's the
// server's, and the second covers the first. False when the library fails.
// The crypto device hands both Finished messages out only as protected
// records, so what RFC 5746 asks a renegotiation's hellos to carry is
// computed here.
bool tlsx_handshakeVerifyData(const uint8_t* master, bool resumed, std::initializer_list<tlsxBytes> messages,
                              uint8_t* clientVerifyData, uint8_t* serverVerifyData);

// Printers.
duzaOstringstream& operator<<(duzaOstringstream& out, const tlsAlert& alert);
// The message of `entry` by its type; other types print nothing.
void printTlsgMsg(duzaOstringstream& out, const iqEntry& entry);
const char* tlsgErrorText(tlsgError_t error);
const char* tlsgErrorTypeText(uint32_t type);
const char* boolToString(bool value);
// `count` bytes as two lower-case hexadecimal digits each, nothing between.
std::string tlsx_hexBytes(const uint8_t* bytes, uint32_t count);
// `count` bytes, 16 to a line, each line begun on a new line and indented
// by `indent` spaces, an extra space before a line's ninth byte, then a
// line end.
void tlsx_dumpBuffer(fp_PrintFn print, const uint8_t* bytes, uint32_t count, uint32_t indent);
// A cached session's cipher and id, two spaces in; the master secret is
// never printed.
void dumpTlsResumeInfo(const tlsResumeInfo_t& resume, fp_PrintFn print);
// The common context, one item a line; the master secret is never printed.
void dumpTlsxContextDesc(const tlsxContext_t* ctx, fp_PrintFn print);
// A handshake engine's dump: " (<engine> ctx not currently valid)" for a
// context that is not valid (false); else the common context's items (true),
// which the engine's own follow.
bool tlsx_dumpValidContext(const tlsxContext_t* ctx, const char* engine, fp_PrintFn print);
// One stored record of a handshake engine's dump: " <name>: gor buf" or
// " <name>: non-gor buf" and the record's bytes two spaces in, or
// " <name>: NULL" when none is stored.
void tlsx_dumpStoredRecord(fp_PrintFn print, const char* name, const tlsxStoredRecord& stored);

}  // namespace duza
