// The record codec: getters over one record of the caller's buffer, each
// reading a field only when its last byte lies inside the record, and the
// builders of the server's handshake messages.
#include "duza/fastpath/tls_record.h"

#include <cstring>
#include <initializer_list>

namespace duza {
namespace {

constexpr uint32_t kRecordHeader = 5;
constexpr uint32_t kHandshakeHeader = 4;
// Byte 9, counted like every offset here from the record's first byte.
constexpr uint32_t kBody = kRecordHeader + kHandshakeHeader;  // a handshake body's first byte
constexpr uint32_t kRandomBytes = 32;
constexpr uint32_t kMaxSessionId = 32;
// The record header's 5 bytes, the message type's 1, then 2 each for the version and the cipher,
// session id and challenge lengths: 5 + 1 + 4 * 2 = 14.
constexpr uint32_t kSsl2Ciphers = 14;  // where the SSL 2.0 hello's cipher list starts
constexpr uint32_t kSsl2CipherBytes = 3;
constexpr uint32_t kMaxSsl2SessionId = 255;
constexpr uint8_t kSsl2ClientHello = 1;
constexpr uint32_t kCertificateList = kBody + 3;  // the first certificate's length
// The builders return their length as 16 bits and use 0 for failure, so a longer message has to be
// refused before the cast.
constexpr uint32_t kMaxMessage = 0xFFFF;

// Like the other put helpers that return a pointer, it answers the place behind what it wrote, so
// calls can be nested. No helper checks for room; the caller's buffer must hold the whole message.
uint8_t* putUint16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
  return p + 2;
}

// putUint16 drops the bits above 16, so 0x012345 is written as 01 23 45.
uint8_t* putUint24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  return putUint16(p + 1, v);
}

// bodyLength leaves out these four header bytes.
uint8_t* putHandshakeHeader(uint8_t* p, tlsHandshakeType_t type, uint32_t bodyLength) {
  p[0] = uint8_t(type);
  return putUint24(p + 1, bodyLength);
}

uint8_t* putBytes(uint8_t* p, const uint8_t* bytes, uint32_t count) {
  // memcpy must not be given a null pointer even for zero bytes, and buildServerHello passes one
  // when there is no session id.
  if (count != 0) std::memcpy(p, bytes, count);
  return p + count;
}

// Certificate with `list`, as both flights begin.
uint8_t* putCertificate(uint8_t* p, const uint8_t* list, uint16_t listLength) {
  // The list goes out as the whole body, so it must already begin with its own 3-byte total
  // length.
  return putBytes(putHandshakeHeader(p, TLS_HT_CERTIFICATE, listLength), list, listLength);
}

void putServerHelloDone(uint8_t* p) { putHandshakeHeader(p, TLS_HT_SERVER_HELLO_DONE, 0); }

// A value outside this range marks an unused slot among the three types of
// buildCertificateCertReqShd.
bool isCrCertType(tlsCrCertType_t type) { return type >= TLS_CR_RSA_SIGN && type <= TLS_CR_DSS_FIXED_DH; }

}  // namespace

// Use only after getClientHello has returned true: a failed parse can leave a count or pointer
// that was not yet checked against the record.
uint16_t TlsClientHello::getCipher(uint16_t index) const {
  if (index >= cipherCount) return TLS_CIPHERS_UNKNOWN;
  if (!v2Format) return uint16_t(ciphers[2 * index] << 8 | ciphers[2 * index + 1]);
  const uint8_t* entry = ciphers + kSsl2CipherBytes * index;
  // The entry 00 00 04 is suite 0x0004, while 01 00 80 has no TLS equivalent and reads as unknown.
  if (entry[0] != 0) return TLS_CIPHERS_UNKNOWN;  // an SSL 2.0-only cipher
  return uint16_t(entry[1] << 8 | entry[2]);
}

uint8_t TlsClientHello::getCompression(uint8_t index) const {
  // An SSL 2.0 hello has a compressionCount of 1 but no list behind it. An index past the end also
  // reads as null compression, so callers must stop at compressionCount themselves.
  if (v2Format || compressions == nullptr || index >= compressionCount) return TLS_COMP_NULL;
  return compressions[index];
}

// On failure the output is left untouched; the wider getters below keep the same rule.
bool TlsRecord::getUint8(uint32_t offset, uint8_t* value) const {
  if (!inside(offset, 1)) return false;
  *value = data[offset];
  return true;
}

bool TlsRecord::getUint16(uint32_t offset, uint16_t* value) const {
  if (!inside(offset, 2)) return false;
  *value = uint16_t(data[offset] << 8 | data[offset + 1]);
  return true;
}

bool TlsRecord::getUint24(uint32_t offset, uint32_t* value) const {
  if (!inside(offset, 3)) return false;
  *value = uint32_t(data[offset]) << 16 | uint32_t(data[offset + 1]) << 8 | data[offset + 2];
  return true;
}

bool TlsRecord::getRecType(tlsRecordType_t* type) const {
  uint8_t byte = 0;
  if (!getUint8(0, &byte)) return false;
  *type = tlsRecordType_t(byte);
  return true;
}

bool TlsRecord::getRecVersion(uint16_t* version) const { return getUint16(1, version); }

bool TlsRecord::getRecLength(uint16_t* recordLength) const { return getUint16(3, recordLength); }

// The handshake type is byte 5 and its 24-bit length bytes 6 to 8. Neither getter compares that
// length with the record's.
bool TlsRecord::getHsType(tlsHandshakeType_t* type) const {
  uint8_t byte = 0;
  if (!getUint8(kRecordHeader, &byte)) return false;
  *type = tlsHandshakeType_t(byte);
  return true;
}

bool TlsRecord::getHsLength(uint32_t* hsLength) const { return getUint24(kRecordHeader + 1, hsLength); }

// Reads a vector with a 2-byte length and moves the offset behind it, so calls can follow one
// another. With 00 80 at offset 9, the vector is 128 bytes from 11 and the offset becomes 139. An
// empty vector is refused, and a failure leaves the offset where it was.
bool TlsRecord::getVector16(uint32_t* offset, uint16_t* vectorLength, const uint8_t** vector) const {
  uint16_t n = 0;
  if (!getUint16(*offset, &n) || n == 0 || !inside(*offset + 2, n)) return false;
  *vectorLength = n;
  *vector = data + *offset + 2;
  *offset += 2 + n;
  return true;
}

// A false return has two meanings: with ok still true the record is cut short or does not end
// where it should, with ok false a field holds a forbidden value. The server picks its alert by
// this. The pointers in hello refer into the record, so its buffer must outlive them.
bool TlsRecord::getClientHello(TlsClientHello* hello, bool* ok, bool v2Format) const {
  *hello = TlsClientHello{};
  hello->v2Format = v2Format;
  *ok = true;
  return v2Format ? getSsl2ClientHello(hello, ok) : getTlsClientHello(hello, ok);
}

bool TlsRecord::getTlsClientHello(TlsClientHello* hello, bool* ok) const {
  // The version is at 9, the random at 11 to 42 and the session id length at 43.
  constexpr uint32_t kRandom = kBody + 2, kSessionIdLength = kRandom + kRandomBytes;
  if (!getUint16(kBody, &hello->version) || !inside(kRandom, kRandomBytes)) return false;
  hello->random = data + kRandom;
  hello->randomLength = kRandomBytes;
  if (!getUint8(kSessionIdLength, &hello->sessionIdLength)) return false;
  // The assignment is also the return value, so this both marks the value as illegal and fails the
  // parse.
  if (hello->sessionIdLength > kMaxSessionId) return *ok = false;
  if (hello->sessionIdLength != 0) hello->sessionId = data + kSessionIdLength + 1;
  // 44 without a session id, 76 with one of 32 bytes.
  const uint32_t cipherList = kSessionIdLength + 1 + hello->sessionIdLength;
  uint16_t cipherBytes = 0;
  if (!getUint16(cipherList, &cipherBytes)) return false;
  if (cipherBytes == 0 || cipherBytes % 2 != 0) return *ok = false;
  hello->cipherCount = cipherBytes / 2;
  hello->ciphers = data + cipherList + 2;
  const uint32_t compressionList = cipherList + 2 + cipherBytes;
  // The count lies directly behind the cipher list, so reading it also proves that the whole list
  // is inside the record.
  if (!getUint8(compressionList, &hello->compressionCount)) return false;
  if (hello->compressionCount == 0) return *ok = false;
  hello->compressions = data + compressionList + 1;
  // Whatever follows the methods (extensions) is not read.
  return inside(compressionList + 1, hello->compressionCount);
}

// The three lengths come first and the data follows in the same order: ciphers, session id,
// challenge. Each pointer is set only after its range was found inside the record.
bool TlsRecord::getSsl2ClientHello(TlsClientHello* hello, bool* ok) const {
  uint8_t messageType = 0;
  if (!getUint8(kRecordHeader, &messageType)) return false;
  if (messageType != kSsl2ClientHello) return *ok = false;
  if (!getUint16(kRecordHeader + 1, &hello->version)) return false;
  uint16_t cipherBytes = 0, sessionIdBytes = 0;
  if (!getUint16(kRecordHeader + 3, &cipherBytes)) return false;
  if (cipherBytes == 0 || cipherBytes % kSsl2CipherBytes != 0) return *ok = false;
  hello->cipherCount = uint16_t(cipherBytes / kSsl2CipherBytes);
  if (!getUint16(kRecordHeader + 5, &sessionIdBytes)) return false;
  // The length is kept in 8 bits, so a larger one would be cut by the cast below.
  if (sessionIdBytes > kMaxSsl2SessionId) return *ok = false;
  hello->sessionIdLength = uint8_t(sessionIdBytes);
  if (!getUint16(kRecordHeader + 7, &hello->randomLength)) return false;
  hello->compressionCount = 1;  // null compression implied
  // The sums are 32 bits wide, so 16-bit lengths from the wire cannot wrap them.
  const uint32_t sessionId = kSsl2Ciphers + cipherBytes, challenge = sessionId + sessionIdBytes;
  if (!inside(kSsl2Ciphers, cipherBytes)) return false;
  hello->ciphers = data + kSsl2Ciphers;
  if (!inside(sessionId, sessionIdBytes)) return false;
  if (sessionIdBytes != 0) hello->sessionId = data + sessionId;
  if (!inside(challenge, hello->randomLength)) return false;
  hello->random = data + challenge;
  // Unlike the TLS hello, nothing may follow: 6 cipher bytes, no session id and a 16-byte
  // challenge need a record of 14 + 6 + 16 = 36 bytes.
  return challenge + hello->randomLength == length;
}

// Uses the same two-way failure as getClientHello, but only an overlong session id clears ok.
bool TlsRecord::getServerHello(TlsServerHello* hello, bool* ok) const {
  constexpr uint32_t kRandom = kBody + 2, kSessionIdLength = kRandom + kRandomBytes;
  *hello = TlsServerHello{};
  *ok = true;
  if (!getUint16(kBody, &hello->version) || !inside(kRandom, kRandomBytes)) return false;
  hello->random = data + kRandom;
  if (!getUint8(kSessionIdLength, &hello->sessionIdLength)) return false;
  if (hello->sessionIdLength > kMaxSessionId) return *ok = false;
  if (hello->sessionIdLength != 0) hello->sessionId = data + kSessionIdLength + 1;
  const uint32_t cipher = kSessionIdLength + 1 + hello->sessionIdLength;
  if (!getUint16(cipher, &hello->cipher) || !getUint8(cipher + 2, &hello->compression)) return false;
  const uint32_t extensions = cipher + 3;
  // Without a session id the cipher is at 44 and the compression at 46, so a hello without
  // extensions ends at 47.
  if (extensions == length) return true;
  // Extensions (RFC 5246 7.4.1.2), as a list that ends the message.
  uint16_t listLength = 0;
  if (!getUint16(extensions, &listLength) || extensions + 2u + listLength != length) return false;
  // Points at the first entry, behind the list's own length, which is the form tls_findExtension
  // expects.
  hello->extensions = data + extensions + 2;
  hello->extensionsLength = listLength;
  return true;
}

// Returns the first entry of the given type. The outputs are set only when it is found; a type
// that is absent and a malformed list both answer false.
bool tls_findExtension(const uint8_t* list, uint32_t length, uint16_t type, const uint8_t** body,
                       uint16_t* bodyLength) {
  uint32_t at = 0;
  // at never passes length, so the unsigned difference cannot wrap. One to three bytes left over
  // cannot hold an entry's header and end the search.
  while (length - at >= 4) {
    const uint16_t entryType = uint16_t(list[at] << 8 | list[at + 1]);
    const uint16_t entryLength = uint16_t(list[at + 2] << 8 | list[at + 3]);
    at += 4;
    // Checked before the type, so a matching entry that runs past the list is not returned either.
    if (entryLength > length - at) return false;
    if (entryType == type) {
      *body = list + at;
      *bodyLength = entryLength;
      return true;
    }
    at += entryLength;
  }
  return false;
}

// Walks the list to check that its entries fill the record exactly, and counts them without
// looking inside. Certificates of 100 and 50 bytes give a list of 156 in a record of 168: at goes
// from 12 to 115 to 168, and the count is 2.
bool TlsRecord::getCertificate(TlsCertificate* certificate) const {
  *certificate = TlsCertificate{};
  uint32_t listBytes = 0;
  // The order matters: a successful read proves at least 12 bytes, so the subtraction cannot wrap.
  if (!getUint24(kBody, &listBytes) || listBytes != length - kCertificateList) return false;
  // An empty list is accepted, with a null data pointer and a count of 0.
  if (listBytes == 0) return true;
  uint32_t at = kCertificateList, count = 0;
  while (length - at >= 3) {
    uint32_t entry = 0;
    // The loop condition guarantees the three bytes, so the result needs no check.
    getUint24(at, &entry);
    at += 3;
    if (entry == 0 || entry > length - at) return false;
    at += entry;
    ++count;
  }
  if (at != length) return false;
  // The result includes the list's 3-byte length, the form in which the builders take a
  // certificate list.
  certificate->data = data + kBody;
  certificate->length = listBytes + 3;
  certificate->count = count;
  return true;
}

// A record of exactly its two headers: nothing behind the handshake header.
bool TlsRecord::getServerHelloDone() const { return length == kBody; }

// Judges by size alone, exactly as getServerHelloDone does; telling the two apart is left to
// getHsType.
bool TlsRecord::getClientHelloRequest() const { return length == kBody; }

// The key exchange type and the protocol come from the caller, since the message itself names
// neither.
bool TlsRecord::getClientKeyExchange(TlsClientKeyExchange* cke, tlsCkeType_t type, tlsProto_t protocol) const {
  *cke = TlsClientKeyExchange{};
  uint32_t at = kBody;
  switch (type) {
    case TLS_CKE_RSA:
      if (protocol == TLS_PROTO_SSL3) {
        // SSL 3.0 sends the encrypted secret as the whole body.
        uint32_t hsLength = 0;
        if (!getHsLength(&hsLength) || hsLength == 0 || !inside(kBody, hsLength)) return false;
        cke->rsaLength = hsLength;
        cke->rsa = data + kBody;
        return kBody + hsLength == length;
      } else {
        // TLS puts a 2-byte length before the secret: 128 bytes make a record of 139, against 137
        // in SSL 3.0.
        uint16_t n = 0;
        if (!getVector16(&at, &n, &cke->rsa)) return false;
        cke->rsaLength = n;
        return at == length;
      }
    case TLS_CKE_DH_EXPLICIT: return getVector16(&at, &cke->dhLength, &cke->dh) && at == length;
    // The client's public value is in its certificate, so the body is empty.
    case TLS_CKE_DH_IMPLICIT: return length == kBody;
  }
  return false;
}

bool TlsRecord::getAlert(tlsAlert* alert) const {
  // The exact length makes the two direct reads below valid, and it refuses a record holding more
  // than one alert.
  if (length != kRecordHeader + 2) return false;
  alert->level = data[kRecordHeader];
  alert->description = data[kRecordHeader + 1];
  return true;
}

bool TlsRecord::getServerKeyExchange(TlsServerKeyExchange* ske, tlsSkeType_t type) const {
  *ske = TlsServerKeyExchange{};
  uint32_t at = kBody;
  switch (type) {
    case TLS_SKE_RSA:
      // The operands run left to right, each starting where the one before moved the offset, so
      // their order is the wire order.
      return getVector16(&at, &ske->rsaModulusLength, &ske->rsaModulus) &&
             getVector16(&at, &ske->rsaExponentLength, &ske->rsaExponent) &&
             getVector16(&at, &ske->signatureLength, &ske->signature) && at == length;
    case TLS_SKE_DH_SIGNED:
    case TLS_SKE_DH_ANON: {
      if (!getVector16(&at, &ske->dhPLength, &ske->dhP) || !getVector16(&at, &ske->dhGLength, &ske->dhG) ||
          !getVector16(&at, &ske->dhYsLength, &ske->dhYs))
        return false;
      // Both Diffie-Hellman forms carry the same three parameters; the anonymous one must end
      // here, the other goes on with a signature.
      if (type == TLS_SKE_DH_ANON) return at == length;
      return getVector16(&at, &ske->signatureLength, &ske->signature) && at == length;
    }
  }
  return false;
}

bool TlsRecord::getCertificateRequest(TlsCertificateRequest*) const { return false; }

bool TlsRecord::getCertificateVerify(TlsCertificateVerify* verify) const {
  *verify = TlsCertificateVerify{};
  uint32_t n = 0;
  if (length == 0 || !getUint24(kBody, &n) || n == 0 || n != length - kCertificateList) return false;
  verify->length = n;
  verify->data = data + kCertificateList;
  return true;
}

// With a null buffer it only returns the size, so a caller can measure, allocate and call again.
// The longest list that fits is 65535 - 8 = 65527 bytes; beyond that the answer is 0 and nothing
// is written.
uint16_t TlsRecord::buildCertificateShd(uint8_t* buffer, const uint8_t* list, uint16_t listLength) {
  const uint32_t total = uint32_t(listLength) + 2 * kHandshakeHeader;
  if (total > kMaxMessage) return 0;
  if (buffer != nullptr) putServerHelloDone(putCertificate(buffer, list, listLength));
  return uint16_t(total);
}

bool TlsRecord::certificateShdEquals(const uint8_t* message, uint16_t messageLength, const uint8_t* list,
                                     uint16_t listLength) {
  // The first test keeps the unsigned subtraction in the second from wrapping on a message shorter
  // than two headers.
  if (messageLength < 2 * kHandshakeHeader || messageLength - 2 * kHandshakeHeader != listLength) return false;
  return listLength == 0 || std::memcmp(message + kHandshakeHeader, list, listLength) == 0;
}

// Works with a null buffer as buildCertificateShd does. The authorities are copied as given, so
// they must begin with their own 2-byte length.
uint16_t TlsRecord::buildCertificateCertReqShd(uint8_t* buffer, const uint8_t* list, uint16_t listLength,
                                               const uint8_t* authorities, uint16_t authoritiesLength,
                                               tlsCrCertType_t type1, tlsCrCertType_t type2, tlsCrCertType_t type3) {
  uint8_t types[3];
  uint32_t typeCount = 0;
  for (const tlsCrCertType_t type : {type1, type2, type3})
    if (isCrCertType(type)) types[typeCount++] = uint8_t(type);
  // A request has to name at least one certificate type, so with none it is not built.
  if (typeCount == 0) return 0;
  const uint32_t requestBody = 1 + typeCount + authoritiesLength;
  // A list of 1000 bytes, one type and 2 bytes of authorities give a request body of 4 and a total
  // of 1000 + 4 + 4 + 4 + 4 = 1016.
  const uint32_t total = listLength + kHandshakeHeader + requestBody + kHandshakeHeader + kHandshakeHeader;
  if (total > kMaxMessage) return 0;
  if (buffer != nullptr) {
    uint8_t* p = putCertificate(buffer, list, listLength);
    p = putHandshakeHeader(p, TLS_HT_CERTIFICATE_REQUEST, requestBody);
    *p++ = uint8_t(typeCount);
    p = putBytes(p, types, typeCount);
    putServerHelloDone(putBytes(p, authorities, authoritiesLength));
  }
  return uint16_t(total);
}

uint16_t TlsRecord::buildServerHello(uint8_t* buffer, tlsProto_t protocol, const uint8_t* random,
                                     const uint8_t* sessionId, uint8_t sessionIdLength, tlsCipherSuite_t cipher,
                                     tlsComp_t compression) {
  // A null id counts as empty whatever length came with it, so the length byte and the copied
  // bytes agree.
  const uint8_t idLength = sessionId == nullptr ? 0 : sessionIdLength;
  // Version 2, random 32, id length 1, cipher 2 and compression 1 make 38. A 32-byte id gives a
  // body of 70 and a message of 74. Extensions are not counted: a caller that appends them must
  // rewrite the header's length.
  const uint32_t body = 38u + idLength;
  if (buffer != nullptr) {
    uint8_t* p = putHandshakeHeader(buffer, TLS_HT_SERVER_HELLO, body);
    p = putUint16(p, protocol);
    p = putBytes(p, random, kRandomBytes);
    *p++ = idLength;
    p = putUint16(putBytes(p, sessionId, idLength), cipher);
    *p = uint8_t(compression);
  }
  return uint16_t(body + kHandshakeHeader);
}

}  // namespace duza
