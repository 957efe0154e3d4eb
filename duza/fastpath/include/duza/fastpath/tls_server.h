// The TLS server handshake ("tlss", engine type 1): one context above each
// record-engine session a client opened to a virtual service with SSL
// termination. It answers the ClientHello (TLS 1.0, SSL 3.0 or the SSL 2.0
// form) with ServerHello, Certificate and ServerHelloDone, choosing the
// protocol, the cipher and a session id from the session-id cache, has the
// crypto device check the client's Finished and compute its own, and hands
// the bulk context to the record engine; a renegotiation is taken only in
// RFC 5746's secure form.
#pragma once

#include <cstdint>

#include "duza/fastpath/tls_base.h"
#include "duza/fastpath/tls_record.h"

namespace duza {

struct fp_GlobalData;
struct scpitable_VirtualServiceEntry;

enum tlssState_t : uint32_t {
  TLSS_FINI = 0,
  TLSS_INIT = 1,
  TLSS_APP_DATA_PROC = 2,
  TLSS_POLLING_RAND = 3,
  TLSS_WF_CLT_KEY_EXCH = 4,
  TLSS_WF_CLT_FIN = 5,
  TLSS_POLLING_PK = 6,
  TLSS_WF_RSM_CLT_FIN = 7,
};
inline constexpr uint32_t kTlssStates = 8;

// A client's record kept by the context.
using tlssStoredRecord = tlsxStoredRecord;

struct tlssContext_t : tlsxContext_t {
  uint32_t virtualSvcHdl = 0;  // the low 12 bits of the session's SRP processing-engine handle
  tlssStoredRecord clientHello, clientKeyExchange, clientFinished;
  // The lengths of the messages in the crypto buffer.
  uint16_t serverHelloLength = 0;
  uint16_t serverFinishedLength = 0;
  uint16_t predClientFinishedLength = 0;
  // The client signalled secure renegotiation (suite 0x00FF or the
  // renegotiation_info extension): the ServerHello carries the extension.
  bool secureRenegotiation = false;
  // RFC 5746: both verify_data of the last handshake, what a renegotiation's
  // hellos carry; known once a TLS 1.0 handshake with a client that
  // signalled is done.
  bool verifyDataKnown = false;
  uint8_t clientVerifyData[kTlsVerifyDataBytes] = {};
  uint8_t serverVerifyData[kTlsVerifyDataBytes] = {};
};

// Binds a new server context to its virtual service, from the SRP
// processing-engine handle of the session.
void tlss_bindVirtualService(tlsxContext_t* ctx, uint32_t srpPeHandle);

// The protocol for a client's version; TLS_PROTO_NONE with *alert set when
// none fits. A version above TLS 1.0 is answered with TLS 1.0.
tlsProto_t tlss_pickProtocol(const scpitable_VirtualServiceEntry& vs, uint16_t clientVersion, tlsAlertDesc_t* alert);
// The service's first suite (its order of preference) the client offers;
// TLS_CIPHERS_UNKNOWN with alert 40 when none.
tlsCipherSuite_t tlss_pickCipher(const scpitable_VirtualServiceEntry& vs, tlsProto_t protocol,
                                 const TlsClientHello& hello, tlsAlertDesc_t* alert);
// 0 (null compression) when the client offers it; else 1 with alert 40.
uint32_t tlss_pickCompression(const TlsClientHello& hello, tlsAlertDesc_t* alert);
// Whether `suite` may be used with an RSA key of `keyBytes` bytes.
bool tls_isOkForKey(uint32_t suite, uint32_t keyBytes);
// Whether the cached session in the context's resume information may be
// resumed; the protocol chosen for the client's version is recorded in the
// context, and *alert is set when there is none.
bool tlss_isResumable(tlssContext_t* ctx, const scpitable_VirtualServiceEntry& vs, const TlsClientHello& hello,
                      tlsAlertDesc_t* alert);
// Whether the ClientHello record signals RFC 5746 secure renegotiation:
// suite 0x00FF, or the renegotiation_info extension behind the
// compression methods.
bool tlss_clientSignalsSecureRenegotiation(const TlsRecord& record, const TlsClientHello& hello);

// Writes the ServerHello into the crypto buffer and posts it (with the
// Certificate and ServerHelloDone for a full handshake); false when the
// connection ended.
bool tlss_sendServerHello(tlssContext_t* ctx, fp_GlobalData* gd, const TlsClientHello& hello);

// The crypto device derives the keys and computes both Finished records
// (the full handshake's from the encrypted pre-master secret, a resumed
// one's from the cached master secret); true when the call is queued and
// its poll timer started, false when the connection ended.
bool tlss_doHandshakeCall(tlssContext_t* ctx, fp_GlobalData* gd);

// The statistics of the context's virtual service.
void tlss_incActiveStat(tlsxContext_t* ctx, fp_GlobalData* gd);
void tlss_decActiveStat(tlsxContext_t* ctx, fp_GlobalData* gd);
void tlss_incFailureStat(tlsxContext_t* ctx, fp_GlobalData* gd);
void tlss_incSuccessStat(tlsxContext_t* ctx, fp_GlobalData* gd);

// The base's buffers, then the stored records back to their pools.
void tlss_freeBuffers(tlsxContext_t* ctx, fp_GlobalData* gd, bool finish);

}  // namespace duza
