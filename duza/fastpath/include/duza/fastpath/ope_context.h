// The evaluation context of one DLE session: what the DLE's GetObject
// return says of the object, what the programs decide about it, what the
// HTTP engine's transmit command asks, the cursors of a transform run and
// the progress of the transmission (ObjectTransmit).
#pragma once

#include <cstdint>

#include "duza/fastpath/mfp.h"

namespace duza {
class C14Vi;
struct C14RespWrap;
class Message;
class OPE;
}  // namespace duza

namespace ObjectPolicy {
class Program;
}

namespace ObjectProcessing {

// The installed programs of one PolicyEntry slot: handles in the engine's
// registry.
struct EvaluationBlock {
  uint32_t parse = 0;
  uint32_t policy = 0;
  uint32_t transform = 0;
  bool installed = false;
};

// The C14 statuses the engine reports of its own.
inline constexpr uint32_t kObjProcErr = 18;
inline constexpr uint32_t kInvalidTrgtSessionState = 20;
inline constexpr uint32_t kObjScanErr = 22;
inline constexpr uint32_t kRcvLimit = 23;

// The preamble of a session's first object: remote port (bytes 8-9), local
// port (10-11), remote address (12-15), local address (16-19).
inline constexpr uint32_t kPreambleSessionBytes = 20;

// A return's message copied out of its ring record. Once the record is
// given back (respDestroy) its slot is free, and the command processor
// writes the next return there at once when one waited for room: a callback
// that gives its record back first reads the return from the copy.
class TakenReturn {
 public:
  explicit TakenReturn(const duza::C14RespWrap* resp);
  duza::Message message() const;

 private:
  uint8_t bytes_[48] = {};
  uint32_t length_ = 0;
};

// How the length of a message is known.
enum MsgLen : uint32_t { kNoBody = 1, kTransferCoded = 2, kContentLength = 3, kUntilClose = 5 };

class Context {
 public:
  // The GOR buffer the return delivered the object into: `buffer` of
  // `bufferBytes`. Fills the context from the return; true when the object
  // is to be evaluated. An object the buffer cannot hold (its preamble,
  // offset and bytes, and the parser's two bytes of room after it) is not
  // evaluated and gets OBJPROCERR.
  bool initialize(const duza::C14RespWrap* resp, uint8_t* buffer, uint32_t bufferBytes);
  // Writes the transformed header block into a new stream.
  void writeObject(const uint8_t* buffer, uint32_t length);
  // The transform step is over: transmit when asked, else report.
  void transformed();
  void transmit();
  // Delivers TxObjRtn to the pending reply function.
  void finalize();
  // Delivers RxObjRtn to the pending reply function.
  void replyRxObj();
  // The location host and port of the policy program that served the
  // request (requestContext); null without one.
  const char* getLocationHost() const;
  const char* getLocationPort() const;
  // That program itself (null without one).
  const ObjectPolicy::Program* requestPolicy() const;

  duza::C14Vi* vi = nullptr;
  duza::MFP* mfp = nullptr;
  duza::MFP::ReplyFn reply = nullptr;
  uint32_t userContext = 0;
  // An RxObjCmd waits for the session's next object: only then is `reply`
  // a read's (a TxObjCmd's takes it over while the object is sent).
  bool readPending = false;
  EvaluationBlock* evaluationBlock = nullptr;
  uint32_t status = 0;
  uint32_t srcSessStat = 0;
  uint32_t tgtSessStat = 0;
  uint32_t objectResult = 0;
  uint8_t* gorBuffer = nullptr;
  uint8_t* objectData = nullptr;
  uint8_t* objectArea = nullptr;
  uint32_t rxLength = 0;
  uint32_t objOffset = 0;
  uint32_t policyOffset = 0;
  uint32_t session = 0;
  uint32_t tgtSession = 0;
  uint32_t objectSession = 0;
  uint32_t transformedStream = 0;
  uint32_t msgLenEnum = 0;
  bool firstGor = false;
  bool isPassive = false;
  bool tunnel = false;
  bool keepalive = true;
  bool contentLengthPresent = false;
  bool headRequest = false;
  bool stickyHashValid = false;
  bool policyMatched = false;
  bool locationRewrite = false;
  bool version11 = false;
  bool connectionHeader = false;
  bool multipleConnectionHeaders = false;
  bool forceConnection = false;
  bool forceKeepAlive = false;
  bool xmit = false;
  bool insertSslCipher = false;
  bool tgtSsl = false;
  bool dofree = false;
  bool waitForAck = false;
  bool secondModPending = false;
  bool autoStreamDone = false;
  bool restartDone = false;
  uint16_t policyId = 0;
  uint16_t responseCode = 0;
  uint16_t headersEnd = 0;
  uint16_t locationOffset = 0;
  uint16_t locationLength = 0;
  uint16_t connectionOffset = 0;
  uint16_t connectionLength = 0;
  uint32_t stickyHash = 0;
  uint32_t vsId = 0;
  uint32_t localAddress = 0;
  uint32_t localPort = 0;
  uint32_t remoteAddress = 0;
  uint32_t remotePort = 0;
  uint32_t clientAddress = 0;
  uint32_t objectStream = 0;
  uint32_t contentLength = 0;
  bool isTransformed = false;  // the transform step is over
  bool transformedStreamPresent = false;
  uint8_t* transformBuffer = nullptr;
  uint8_t* outStart = nullptr;
  uint8_t* outCursor = nullptr;
  uint32_t outRoom = 0;
  const uint8_t* srcStart = nullptr;
  const uint8_t* srcCursor = nullptr;
  uint32_t srcRemaining = 0;
  bool objectComplete = false;
  bool dontRetry = false;
  bool idempotent = false;  // a request whose method may be sent twice
  uint32_t objSsn = 0;
  uint32_t sendSn = 0;
  uint32_t curSn = 0;
  Context* requestContext = nullptr;
  bool userDropped = false;
  uint32_t sslCipher = 0;
  bool insertSetCookie = false;
  const void* cookiePersistence = nullptr;
  uint32_t httpVersion = 0;

  // The engine the context belongs to (its buffer managers).
  duza::OPE* ope = nullptr;
  // The length of the transformed block written (sent from its stream).
  uint32_t transformedLength = 0;
};

}  // namespace ObjectProcessing
