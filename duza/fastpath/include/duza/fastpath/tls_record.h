// The TLS engines' record codec: a view of one record as the SSL record
// processor hands it up (a 5-byte record header first), with getters of its
// fields and parsers of the handshake messages the engines read, and the
// builders of the server's messages. The view owns nothing: every pointer a
// getter fills points back into the record, and no getter reads a byte at
// or past `length`.
#pragma once

#include <cstdint>

namespace duza {

enum tlsRecordType_t : uint32_t {
  TLS_RT_CHANGE_CIPHER_SPEC = 20,
  TLS_RT_ALERT = 21,
  TLS_RT_HANDSHAKE = 22,
  TLS_RT_APPLICATION_DATA = 23,
  TLS_RT_SSL2_CLIENT_HELLO = 128,  // behind the processor's 5-byte header
};

enum tlsHandshakeType_t : uint32_t {
  TLS_HT_HELLO_REQUEST = 0,
  TLS_HT_CLIENT_HELLO = 1,
  TLS_HT_SERVER_HELLO = 2,
  TLS_HT_CERTIFICATE = 11,
  TLS_HT_SERVER_KEY_EXCHANGE = 12,
  TLS_HT_CERTIFICATE_REQUEST = 13,
  TLS_HT_SERVER_HELLO_DONE = 14,
  TLS_HT_CERTIFICATE_VERIFY = 15,
  TLS_HT_CLIENT_KEY_EXCHANGE = 16,
  TLS_HT_FINISHED = 20,
};

enum tlsCipherSuite_t : uint32_t {
  TLS_CIPHERS_RSA_EXPORT_WITH_RC4_40_MD5 = 3,
  TLS_CIPHERS_RSA_WITH_RC4_128_MD5 = 4,
  TLS_CIPHERS_RSA_WITH_RC4_128_SHA = 5,
  TLS_CIPHERS_RSA_EXPORT_WITH_DES40_CBC_SHA = 8,
  TLS_CIPHERS_RSA_WITH_DES_CBC_SHA = 9,
  TLS_CIPHERS_RSA_WITH_3DES_EDE_CBC_SHA = 10,
  TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA = 47,
  TLS_CIPHERS_RSA_EXPORT1024_WITH_DES_CBC_SHA = 98,
  TLS_CIPHERS_RSA_EXPORT1024_WITH_RC4_56_SHA = 100,
  TLS_CIPHERS_UNKNOWN = 101,  // also ends every configured list
};

enum tlsProto_t : uint32_t {
  TLS_PROTO_SSL2 = 2,
  TLS_PROTO_SSL3 = 768,
  TLS_PROTO_TLS1 = 769,
  TLS_PROTO_NONE = 770,  // no protocol chosen
};

enum tlsComp_t : uint32_t { TLS_COMP_NULL = 0 };

enum tlsCkeType_t : uint32_t { TLS_CKE_RSA = 1, TLS_CKE_DH_EXPLICIT = 2, TLS_CKE_DH_IMPLICIT = 3 };

enum tlsSkeType_t : uint32_t { TLS_SKE_RSA = 1, TLS_SKE_DH_SIGNED = 2, TLS_SKE_DH_ANON = 3 };

enum tlsCrCertType_t : uint32_t {
  TLS_CR_RSA_SIGN = 1,
  TLS_CR_DSS_SIGN = 2,
  TLS_CR_RSA_FIXED_DH = 3,
  TLS_CR_DSS_FIXED_DH = 4,
};

enum tlsAlertDesc_t : uint32_t {
  TLS_ALERT_CLOSE_NOTIFY = 0,
  TLS_ALERT_UNEXPECTED_MESSAGE = 10,
  TLS_ALERT_BAD_RECORD_MAC = 20,
  TLS_ALERT_DECRYPTION_FAILED = 21,
  TLS_ALERT_RECORD_OVERFLOW = 22,
  TLS_ALERT_HANDSHAKE_FAILURE = 40,
  TLS_ALERT_BAD_CERTIFICATE = 42,
  TLS_ALERT_CERTIFICATE_EXPIRED = 45,
  TLS_ALERT_ILLEGAL_PARAMETER = 47,
  TLS_ALERT_UNKNOWN_CA = 48,
  TLS_ALERT_ACCESS_DENIED = 49,
  TLS_ALERT_DECODE_ERROR = 50,
  TLS_ALERT_DECRYPT_ERROR = 51,
  TLS_ALERT_EXPORT_RESTRICTION = 60,
  TLS_ALERT_PROTOCOL_VERSION = 70,
  TLS_ALERT_INSUFFICIENT_SECURITY = 71,
  TLS_ALERT_INTERNAL_ERROR = 80,
  TLS_ALERT_USER_CANCELED = 90,
  TLS_ALERT_NO_RENEGOTIATION = 100,
};

inline constexpr uint32_t kTlsAlertWarning = 1;
inline constexpr uint32_t kTlsAlertFatal = 2;

struct tlsAlert {
  uint32_t level = 0;  // 1 warning, 2 fatal
  uint32_t description = 0;
};

struct TlsClientHello {
  bool v2Format = false;
  uint16_t version = 0;
  uint16_t randomLength = 0;
  const uint8_t* random = nullptr;
  uint8_t sessionIdLength = 0;
  const uint8_t* sessionId = nullptr;
  uint16_t cipherCount = 0;
  const uint8_t* ciphers = nullptr;
  uint8_t compressionCount = 0;
  const uint8_t* compressions = nullptr;  // null for the SSL 2.0 format

  // The cipher at `index`; an SSL 2.0-only cipher, or an index past the
  // list, gives TLS_CIPHERS_UNKNOWN.
  uint16_t getCipher(uint16_t index) const;
  // The method at `index`; null compression for the SSL 2.0 format and past
  // the list.
  uint8_t getCompression(uint8_t index) const;
};

struct TlsServerHello {
  uint16_t version = 0;
  const uint8_t* random = nullptr;  // 32 bytes
  uint8_t sessionIdLength = 0;
  const uint8_t* sessionId = nullptr;
  uint16_t cipher = 0;
  uint8_t compression = 0;
  // The extension list behind the compression method, without its 2-byte
  // length; null when the message ends at the method.
  const uint8_t* extensions = nullptr;
  uint16_t extensionsLength = 0;
};

// RFC 5746's secure renegotiation: the signalling suite a client may offer
// in its first ClientHello, and the renegotiation_info extension.
inline constexpr uint16_t kTlsEmptyRenegotiationInfoScsv = 0x00FF;
inline constexpr uint16_t kTlsExtRenegotiationInfo = 0xFF01;
inline constexpr uint32_t kTlsVerifyDataBytes = 12;

// The extension of `type` in an extension list of `length` bytes (its own
// 2-byte length not included): its body and length; false when the list
// does not carry it, or ends inside the entry that would.
bool tls_findExtension(const uint8_t* list, uint32_t length, uint16_t type, const uint8_t** body, uint16_t* bodyLength);

// The whole body of a Certificate message: `data` at the 3-byte list
// length, `length` the list length plus 3; an empty list gives a null
// `data` and length 0.
struct TlsCertificate {
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  uint32_t count = 0;
};

struct TlsClientKeyExchange {
  uint16_t dhLength = 0;
  const uint8_t* dh = nullptr;
  uint32_t rsaLength = 0;
  const uint8_t* rsa = nullptr;
};

struct TlsServerKeyExchange {
  uint16_t dhPLength = 0;
  const uint8_t* dhP = nullptr;
  uint16_t dhGLength = 0;
  const uint8_t* dhG = nullptr;
  uint16_t dhYsLength = 0;
  const uint8_t* dhYs = nullptr;
  uint16_t rsaModulusLength = 0;
  const uint8_t* rsaModulus = nullptr;
  uint16_t rsaExponentLength = 0;
  const uint8_t* rsaExponent = nullptr;
  uint16_t signatureLength = 0;
  const uint8_t* signature = nullptr;
};

// The codec reads no CertificateRequest; the type names what it would give.
struct TlsCertificateRequest {};

struct TlsCertificateVerify {
  uint32_t length = 0;
  const uint8_t* data = nullptr;
};

class TlsRecord {
 public:
  const uint8_t* data = nullptr;  // the record header's first byte
  uint32_t length = 0;            // valid bytes from `data` on

  // Field getters: false when the field does not lie inside the record.
  bool getUint16(uint32_t offset, uint16_t* value) const;
  bool getUint24(uint32_t offset, uint32_t* value) const;
  bool getRecType(tlsRecordType_t* type) const;
  bool getRecVersion(uint16_t* version) const;
  bool getRecLength(uint16_t* recordLength) const;
  bool getHsType(tlsHandshakeType_t* type) const;
  bool getHsLength(uint32_t* hsLength) const;

  // Message parsers: true only for a complete, well-formed message. A failed
  // ClientHello or ServerHello leaves *ok true when the record merely ended
  // too early and sets it false when a field holds a value not allowed.
  bool getClientHello(TlsClientHello* hello, bool* ok, bool v2Format) const;
  bool getServerHello(TlsServerHello* hello, bool* ok) const;
  bool getCertificate(TlsCertificate* certificate) const;
  // Nothing behind the handshake header.
  bool getServerHelloDone() const;
  bool getClientHelloRequest() const;
  bool getClientKeyExchange(TlsClientKeyExchange* cke, tlsCkeType_t type, tlsProto_t protocol) const;
  bool getAlert(tlsAlert* alert) const;
  bool getServerKeyExchange(TlsServerKeyExchange* ske, tlsSkeType_t type) const;
  bool getCertificateRequest(TlsCertificateRequest* request) const;
  bool getCertificateVerify(TlsCertificateVerify* verify) const;

  // Builders: each writes into `buffer` and gives the length written; with
  // a null `buffer` only the length. A message that would pass 65535 bytes
  // gives 0 and nothing is written.
  //
  // Certificate (11, the 24-bit list length, `list`: the whole
  // certificate_list vector, its own 3-byte length included), then
  // ServerHelloDone (14 and three zeros).
  static uint16_t buildCertificateShd(uint8_t* buffer, const uint8_t* list, uint16_t listLength);
  // Whether `message` carries exactly `list`.
  static bool certificateShdEquals(const uint8_t* message, uint16_t messageLength, const uint8_t* list,
                                   uint16_t listLength);
  // Certificate, CertificateRequest with those of the three types that are
  // known (in their order; 0 when none is) and `authorities` (the whole
  // certificate_authorities vector, its 2-byte length included), then
  // ServerHelloDone.
  static uint16_t buildCertificateCertReqShd(uint8_t* buffer, const uint8_t* list, uint16_t listLength,
                                             const uint8_t* authorities, uint16_t authoritiesLength,
                                             tlsCrCertType_t type1, tlsCrCertType_t type2, tlsCrCertType_t type3);
  // The ServerHello handshake message (no record header); a null
  // `sessionId` is an empty one.
  static uint16_t buildServerHello(uint8_t* buffer, tlsProto_t protocol, const uint8_t* random,
                                   const uint8_t* sessionId, uint8_t sessionIdLength, tlsCipherSuite_t cipher,
                                   tlsComp_t compression);

 private:
  bool inside(uint32_t offset, uint32_t count) const { return uint64_t(offset) + count <= length; }
  bool getUint8(uint32_t offset, uint8_t* value) const;
  // A vector of a non-zero 16-bit length at *offset, lying inside the
  // record; *offset moves behind it.
  bool getVector16(uint32_t* offset, uint16_t* vectorLength, const uint8_t** vector) const;
  bool getTlsClientHello(TlsClientHello* hello, bool* ok) const;
  bool getSsl2ClientHello(TlsClientHello* hello, bool* ok) const;
};

}  // namespace duza
