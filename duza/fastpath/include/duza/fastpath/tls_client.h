// The TLS client handshake ("tlsc", engine type 2): one context above each
// record-engine session the appliance opens to a real service with back-end
// SSL. It offers the service's suites in a ClientHello (TLS 1.0 or SSL 3.0),
// resuming the session the service's settings cache when they allow it;
// checks the server's certificate against the configured one or through the
// certificate verifier "cv" (0x3605 out, 0x3606 back, a verdict cached per
// real service); has the crypto device encrypt the pre-master secret under
// the server's key and derive both Finished records; checks the server's
// Finished and hands the bulk context to the record engine. A HelloRequest
// starts a new handshake when the service allows renegotiation and the
// server took part in RFC 5746's secure form (which the ClientHello always
// offers); otherwise it is refused.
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

// A server's record kept by the context.
using tlscStoredRecord = tlsxStoredRecord;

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
  // RFC 5746: the server answered with renegotiation_info, and the
  // verify_data of both Finished messages of the last handshake, which a
  // renegotiation's hellos carry (known once a TLS 1.0 handshake is done).
  bool secureRenegotiation = false;
  bool verifyDataKnown = false;
  uint8_t clientVerifyData[kTlsVerifyDataBytes] = {};
  uint8_t serverVerifyData[kTlsVerifyDataBytes] = {};
};

// Binds a new client context to its real service, from the SRP
// processing-engine handle of the session.
void tlsc_bindRealService(tlsxContext_t* ctx, uint32_t srpPeHandle);

// Writes the ClientHello into a crypto buffer of the general pool and posts
// it: the service's suites in their order, its cached session's id when it
// is to be resumed; on the first handshake the signalling suite of secure
// renegotiation, on a later one the renegotiation_info extension with the
// last client verify_data. False when the connection ended (user_canceled for a
// service gone or changed, internal_error without a buffer) or the queue
// was full.
bool tlsc_sendClientHello(tlscContext_t* ctx, fp_GlobalData* gd);

// The certificate data (the Certificate message's body) to "cv", recorded
// in the service's empty cache as awaiting the answer; false when the
// connection ended (internal_error: a cache not empty, data above the
// cache's 3072 bytes, no verifier known or no signal).
bool tlsc_callCv(tlscContext_t* ctx, fp_GlobalData* gd, const TlsCertificate& certificate);
// The pre-master secret encrypted under the server's key by the crypto
// device; false when the connection ended.
bool tlsc_doRsaCall(tlscContext_t* ctx, fp_GlobalData* gd);
// The crypto device derives the keys and computes both Finished records:
// a full handshake's from the pre-master secret, a resumed one's from the
// cached master secret; false when the connection ended.
bool tlsc_doHandshakeCall(tlscContext_t* ctx, fp_GlobalData* gd);

// The statistics of the context's real service.
void tlsc_incActiveStat(tlsxContext_t* ctx, fp_GlobalData* gd);
void tlsc_decActiveStat(tlsxContext_t* ctx, fp_GlobalData* gd);
void tlsc_incFailureStat(tlsxContext_t* ctx, fp_GlobalData* gd);
void tlsc_incSuccessStat(tlsxContext_t* ctx, fp_GlobalData* gd);

// The base's buffers, then the stored records back to their pools; a
// context that ends while "cv" has its question leaves the cache empty for
// the next.
void tlsc_freeBuffers(tlsxContext_t* ctx, fp_GlobalData* gd, bool finish);

// The verifier the fast path followed is gone or replaced: each context
// still waiting for its answer ends with internal_error, and no cache is
// left awaiting one.
void tlsc_verifierLost(fp_GlobalData* gd);

}  // namespace duza
