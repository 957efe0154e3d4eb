// The TLS client handshake ("tlsc", engine type 2): one context above each
// record-engine session the appliance opens to a real service with back-end
// SSL. It offers the service's suites in a ClientHello (TLS 1.0 or SSL 3.0),
// resuming the session the service's settings cache when they allow it.
// Its set-up (TLSC_INIT, the base's fields, 770 offered, no records) and its
// texts are the engines' (xtte_engines.h). The handshake's later steps are
// still to come: until then its first message ends the connection with
// internal_error (tlscStt).
#pragma once

#include <cstdint>

#include "duza/fastpath/tls_base.h"

namespace duza {

struct fp_GlobalData;

enum tlscState_t : uint32_t {
  TLSC_FINI = 0,
  TLSC_INIT = 1,
  TLSC_APP_DATA_PROC = 2,
  TLSC_WF_OSE_SIGNAL = 3,
  TLSC_POLLING_CV_RESPONSE = 4,
  TLSC_POLLING_RAND = 5,
  TLSC_WF_SRV_HELLO = 6,
  TLSC_WF_CERT = 7,
  TLSC_WF_SRV_HELLO_DONE = 8,
  TLSC_WF_RSM_SRV_FIN = 9,
  TLSC_POLLING_PK_RSA = 10,
  TLSC_POLLING_PK = 11,
  TLSC_WF_SRV_FIN = 12,
};
inline constexpr uint32_t kTlscStates = 13;

// A server's record kept by the context: at buf + offset, len - offset
// bytes long, its 5-byte record header first.
struct tlscStoredRecord {
  uint8_t* buf = nullptr;
  uint32_t len = 0;
  uint32_t offset = 0;
  bool fromGorPool = false;
};

struct tlscContext_t : tlsxContext_t {
  uint32_t realSvcHdl = 0;          // the low 12 bits of the session's SRP processing-engine handle
  uint32_t settingsGeneration = 0;  // the service's settings when the ClientHello was built
  uint32_t highProtocol = 770;      // the version offered; its low 16 bits version the pre-master secret
  tlscStoredRecord serverHello, certificate, serverHelloDone, serverFinished;
  // The lengths of the messages in the crypto buffer.
  uint16_t clientHelloLength = 0;
  uint16_t clientKeyExchangeLength = 0;
  uint16_t pubkeyLength = 0;
  uint16_t clientFinishedLength = 0;
  uint16_t predServerFinishedLength = 0;
};

// Writes the ClientHello into a crypto buffer of the general pool and posts
// it: the service's suites in their order, its cached session's id when it
// is to be resumed. False when the connection ended (user_canceled for a
// service gone or changed, internal_error without a buffer) or the queue
// was full.
bool tlsc_sendClientHello(tlscContext_t* ctx, fp_GlobalData* gd);

}  // namespace duza
