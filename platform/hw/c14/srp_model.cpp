// The SRP: an SSL session's stream framed into records. What the SRP does
// not carry itself (handshake messages, alerts, anything unexpected) goes up
// as a GETOBJR into the SRP's GetObject buffers; a ChangeCipherSpec it
// takes itself and flags on the record behind it. A record too big for the
// buffer goes up as far as it fits, and the engine reads the rest with
// ReadStreamC. Once the handshake installed the session's bulk cipher on
// the HIFN and the parser restarts with it, the SRP opens the records that
// come (their plaintext goes to the DLE) and seals what is sent.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "hw/c14/c14.h"
#include "model_state.h"
#include "ose/bytes.h"
#include "ose/robust_lock.h"

namespace hw::c14::model {
namespace {

constexpr uint32_t kRecordHeader = 5;
constexpr uint32_t kFullObj = 1u << 31;
constexpr uint32_t kCcsFlag = 1u << 30;
constexpr uint8_t kChangeCipherSpec = 20;
constexpr uint8_t kAlert = 21;
constexpr uint8_t kHandshake = 22;
constexpr uint8_t kApplicationData = 23;
constexpr uint32_t kReadStreamR = kReadStreamC + 32;

bool srp_delimits(C14Model* model, const DleSession& ses) {
  return !ses.awaiting && !ses.emptyGiven && !ses.released && !ses.srpLetGo && !ses.read.active &&
         model::goc_waits(model, model->srpGocs, ses.info.subscriber);
}

// What the SRP makes of the record at the parser: its result, its bytes
// with the header, and whether the SRP takes it itself (a valid CCS).
struct Framed {
  uint32_t result;
  uint32_t bytes;
  bool takenBySrp;
};

// The SSL 2.0 hello a client may open with: a two-byte length, high bit set.
bool ssl2_hello(const DleSession& ses, const uint8_t* at) { return ses.first && !ses.info.active && (at[0] & 0x80); }

Framed frame(const DleSession& ses, const uint8_t* at) {
  if (ssl2_hello(ses, at)) return {kSslOk, ((at[0] & 0x7Fu) << 8 | at[1]) + 2, false};
  const uint8_t type = at[0];
  const uint32_t length = ose::get16(at, 3);
  if (type < kChangeCipherSpec || type > kApplicationData) return {kSslInvalidRecordType, kRecordHeader, false};
  if (at[1] != 3) return {kSslInvalidVersion, kRecordHeader, false};
  if (length == 0 || length > kMaxRecordBody) return {kSslInvalidRecordLength, kRecordHeader, false};
  if ((type == kChangeCipherSpec && (length != 1 || ses.ccsSeen)) || (type == kAlert && length != 2))
    return {kSslInvalidCcsAlert, kRecordHeader, false};
  return {kSslOk, kRecordHeader + length, type == kChangeCipherSpec};
}

// One object for the SRP's buffers: `written` bytes of a record
// (`recordBytes` long with its header) at `data`, the sequence number of
// its first byte; `written` 0 and `last`: the empty object that tells how
// the peer closed.
struct SrpObject {
  uint32_t result;
  const uint8_t* data;
  uint32_t written, recordBytes;
  uint32_t sn;
  bool first, last, ccs;
};

// The oldest SRP GetObject buffer of the session's subscriber (one waits).
const PostedGoc& srp_goc(C14Model* model, const DleSession& ses) {
  return model->srpGocs.gocs[goc_of(model, model->srpGocs, ses.info.subscriber) % kGocQueueDepth];
}

// Answers the oldest SRP GetObject buffer of the session's subscriber with
// the object.
void post_object(C14Model* model, const DleSession& ses, const SrpObject& o) {
  const PostedGoc goc = take_goc(model->srpGocs, goc_of(model, model->srpGocs, ses.info.subscriber));
  const uint32_t bufferBytes = goc.head[3] & 0xFFFF;
  uint8_t* buffer = host_bytes(goc.head[2], bufferBytes);
  const uint32_t preamble = o.first ? kPreambleBytes : 0;
  std::memset(buffer, 0, bufferBytes);
  if (o.first) write_preamble(buffer, ses.info);
  if (o.written != 0) std::memcpy(buffer + preamble, o.data, o.written);
  const bool full = o.result == kSslOk && o.written != 0 && o.written == o.recordBytes;
  const uint32_t sessStat = o.last || ses.stat == kSessReset ? ses.stat : kSessEstablished;
  const uint32_t session = ses.info.session;
  uint8_t msg[kSrpGetObjRBytes] = {};
  ose::put32(msg, 0, kGetObjR << 21 | kSrpGetObjRBytes);
  ose::put32(msg, 4, kSrpChip << 28 | goc.tag);
  ose::put32(msg, 8, goc.subscriber << 24 | session);
  ose::put32(msg, 12,
             uint32_t(o.first) << 31 | uint32_t(o.last) << 30 | o.result << 25 | uint32_t(!ses.info.active) << 24 |
                 c14_srp_receive_stream(session));
  ose::put32(msg, 16, (full ? kFullObj : 0) | (full && o.ccs ? kCcsFlag : 0) | c14_spp_transmit_stream(session));
  ose::put32(msg, 20, o.sn + (o.written != 0 ? kRecordHeader : 0));
  ose::put32(msg, 24, (o.written != 0 ? preamble + o.written : 0) << 16 | (preamble / 4) << 12);
  ose::put32(msg, 28, sessStat << 24 | (o.recordBytes & 0xFFFF));
  ose::put32(msg, 32, (ses.info.realm & 0xFF) << 24 | (ses.info.vsId & 0xFFF));
  ose::put32(msg, 36, hifn_session(model, ses));
  ose::put32(msg, 40, ses.info.srpPeHandle);
  post_record(model, goc.vi, goc.head, msg, kSrpGetObjRBytes);
}

// Answers the oldest SRP GetObject buffer of the session's subscriber with
// `written` bytes of the record at the parser (`recordBytes` long with its
// header) and `result`; `written` 0 and `last`: the empty object that tells
// how the peer closed.
void give(C14Model* model, DleSession& ses, uint32_t result, uint32_t written, uint32_t recordBytes, bool last) {
  const bool ccs = result == kSslOk && written != 0 && written == recordBytes && ses.ccsSeen;
  post_object(
      model, ses,
      {result, ses.bytes + (ses.parsedSn - ses.baseSn), written, recordBytes, ses.parsedSn, ses.first, last, ccs});
  if (ccs) ses.ccsSeen = false;
  if (ses.first && !ses.nextAsked) ++ses.waitsEnded;
  ses.first = false;
  ses.awaiting = true;
  ses.objectEndSn = ses.parsedSn + recordBytes;
  if (last) {
    ses.emptyGiven = true;
    if (ses.tcp == Tcp::none) close_session(model, ses);
  }
}

// Handshake messages go up one an object, as the engines read them: a
// record that holds several gives each its own object, a message that runs
// on into the next handshake records is joined into one. Each object is the
// message behind a record header of its own (the version of the record the
// message began in, the message's length).
constexpr uint32_t kHandshakeHeader = 4;

enum class Gather { kWait, kDone, kAsItCame };

// A handshake message gathered from the parser's window: its bytes, where
// it ends and where the record it ends in ends (offsets in the window).
struct Message {
  std::vector<uint8_t> bytes;
  uint32_t end = 0, recordEnd = 0;
};

// The message at `at`, inside a handshake record whose body ends at
// `recordEnd` (offsets in the window), read on through the handshake
// records behind it as far as it runs; kWait while they have not all come,
// kAsItCame where no message can be made of them (another record breaks in,
// a message too big for `room`, for the window, or for a record header):
// the bytes then go up as they came.
Gather gather_message(const DleSession& ses, uint32_t at, uint32_t recordEnd, uint32_t room, Message& m) {
  const uint32_t start = at;
  uint32_t total = kHandshakeHeader;
  m.bytes.clear();
  while (m.bytes.size() < total) {
    if (at == recordEnd) {
      if (ses.fill - at < kRecordHeader) return Gather::kWait;
      const uint8_t* header = ses.bytes + at;
      const uint32_t length = ose::get16(header, 3);
      if (header[0] != kHandshake || header[1] != 3 || length == 0 || length > kMaxRecordBody) return Gather::kAsItCame;
      at += kRecordHeader;
      recordEnd = at + length;
    }
    if (recordEnd - start > kDleSessionBytes) return Gather::kAsItCame;
    if (recordEnd > ses.fill) return Gather::kWait;
    const uint32_t n = std::min<uint32_t>(total - uint32_t(m.bytes.size()), recordEnd - at);
    m.bytes.insert(m.bytes.end(), ses.bytes + at, ses.bytes + at + n);
    at += n;
    if (total == kHandshakeHeader && m.bytes.size() == kHandshakeHeader) {
      total += uint32_t(m.bytes[1]) << 16 | uint32_t(m.bytes[2]) << 8 | m.bytes[3];
      if (total > 0xFFFF || kRecordHeader + total > room) return Gather::kAsItCame;
    }
  }
  m.end = at;
  m.recordEnd = recordEnd;
  return Gather::kDone;
}

// Answers the session's subscriber's oldest SRP GetObject buffer with the
// gathered message behind a record header of `version`; the parser stays
// inside the record the message ended in while more of it is left.
void give_message(C14Model* model, DleSession& ses, const Message& m, uint16_t version, uint32_t messageAt) {
  std::vector<uint8_t> object = {kHandshake, uint8_t(version >> 8), uint8_t(version), uint8_t(m.bytes.size() >> 8),
                                 uint8_t(m.bytes.size())};
  object.insert(object.end(), m.bytes.begin(), m.bytes.end());
  const uint32_t bytes = uint32_t(object.size());
  post_object(model, ses,
              {kSslOk, object.data(), bytes, bytes, ses.baseSn + messageAt - kRecordHeader, ses.first, false, false});
  if (ses.first && !ses.nextAsked) ++ses.waitsEnded;
  ses.first = false;
  ses.awaiting = true;
  ses.objectEndSn = ses.baseSn + m.end;
  ses.srpInRecord = m.end != m.recordEnd;
  ses.srpRecordEndSn = ses.baseSn + m.recordEnd;
  ses.srpRecordVersion = version;
}

// The bulk cipher. A HIFN context is two halves of 512 bytes, the
// appliance's own direction first, the peer's second; each starts with its
// descriptor ("HIFN", the cipher, the MAC) and holds the RC4 state (the
// permutation, then i and j as 32-bit words) or the key and the chaining
// block, the next record's sequence number and the MAC secret.
constexpr uint32_t kHifnContextBytes = 1024, kHifnHalf = 512;
constexpr uint32_t kRc4At = 32, kKeyAt = 264, kAesIvAt = 280, kDesIvAt = 288, kSeqAt = 344, kMacSecretAt = 364;
enum : uint8_t { kRc4 = 1, kDes = 2, kTripleDes = 3, kAes128 = 4 };
enum : uint8_t { kMd5 = 1, kSha1 = 2 };
constexpr uint16_t kSsl3 = 0x0300, kTls1 = 0x0301;
constexpr uint32_t kTxEnable = 1u << 11, kRxEnable = 1u << 10;
constexpr uint32_t kMaxMac = 20, kMaxBlock = 16;

uint32_t key_bytes(uint8_t cipher) { return cipher == kDes ? 8 : cipher == kTripleDes ? 24 : 16; }
uint32_t block_bytes(uint8_t cipher) { return cipher == kAes128 ? 16 : cipher == kRc4 ? 0 : 8; }
uint32_t mac_bytes(uint8_t mac) { return mac == kMd5 ? 16 : 20; }
const EVP_MD* digest_of(uint8_t mac) { return mac == kMd5 ? EVP_md5() : EVP_sha1(); }

// Single DES is the legacy provider's, in a library context of the model's
// own beside the default provider (triple DES, AES).
const EVP_CIPHER* cbc_cipher(uint8_t cipher) {
  static OSSL_LIB_CTX* const library = [] {
    OSSL_LIB_CTX* l = OSSL_LIB_CTX_new();
    if (l != nullptr) {
      OSSL_PROVIDER_load(l, "legacy");
      OSSL_PROVIDER_load(l, "default");
    }
    return l;
  }();
  static EVP_CIPHER* const des = EVP_CIPHER_fetch(library, "DES-CBC", nullptr);
  static EVP_CIPHER* const tripleDes = EVP_CIPHER_fetch(library, "DES-EDE3-CBC", nullptr);
  static EVP_CIPHER* const aes = EVP_CIPHER_fetch(library, "AES-128-CBC", nullptr);
  return cipher == kDes ? des : cipher == kTripleDes ? tripleDes : aes;
}

// The context's half for one direction into `c`; false when the half holds
// no context the SRP can use.
bool take_cipher(const uint8_t* half, uint16_t version, SrpCipher& c) {
  if (std::memcmp(half, "HIFN", 4) != 0 || half[4] < kRc4 || half[4] > kAes128 || half[5] < kMd5 || half[5] > kSha1)
    return false;
  c.cipher = half[4];
  c.mac = half[5];
  c.version = version;
  if (c.cipher == kRc4) {
    std::memcpy(c.rc4, half + kRc4At, sizeof c.rc4);
    c.rc4i = ose::get32(half, kRc4At + 256) & 0xFF;
    c.rc4j = ose::get32(half, kRc4At + 260) & 0xFF;
  } else {
    std::memcpy(c.key, half + kKeyAt, key_bytes(c.cipher));
    std::memcpy(c.iv, half + (c.cipher == kAes128 ? kAesIvAt : kDesIvAt), block_bytes(c.cipher));
  }
  std::memcpy(c.macSecret, half + kMacSecretAt, mac_bytes(c.mac));
  c.seq = ose::get64(half, kSeqAt);
  c.on = true;
  return true;
}

// RC4 from the state the context handed on (OpenSSL's RC4 starts only from
// a key).
void rc4(SrpCipher& c, uint8_t* data, uint32_t length) {
  uint32_t i = c.rc4i, j = c.rc4j;
  for (uint32_t k = 0; k < length; ++k) {
    i = (i + 1) & 0xFF;
    j = (j + c.rc4[i]) & 0xFF;
    const uint8_t t = c.rc4[i];
    c.rc4[i] = c.rc4[j];
    c.rc4[j] = t;
    data[k] ^= c.rc4[(c.rc4[i] + c.rc4[j]) & 0xFF];
  }
  c.rc4i = i;
  c.rc4j = j;
}

// CBC in place over whole blocks; the chaining block moves on to the last
// cipher block. False when the library refuses.
bool cbc(SrpCipher& c, bool encrypt, uint8_t* data, uint32_t length) {
  const uint32_t block = block_bytes(c.cipher);
  uint8_t next[kMaxBlock];
  if (!encrypt) std::memcpy(next, data + length - block, block);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out = 0;
  const bool done = ctx != nullptr &&
                    EVP_CipherInit_ex2(ctx, cbc_cipher(c.cipher), c.key, c.iv, encrypt, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, data, &out, data, int(length)) == 1 && uint32_t(out) == length;
  EVP_CIPHER_CTX_free(ctx);
  std::memcpy(c.iv, encrypt ? data + length - block : next, block);
  return done;
}

// The record's MAC into `out`: TLS 1.0's HMAC, or SSL 3.0's keyed hash,
// over the sequence number, the type, the version (TLS 1.0 only), the
// length and the data.
void record_mac(const SrpCipher& c, uint8_t type, const uint8_t* data, uint32_t length, uint8_t* out) {
  const EVP_MD* md = digest_of(c.mac);
  const uint32_t macBytes = mac_bytes(c.mac);
  uint8_t head[13];
  ose::put64(head, 0, c.seq);
  head[8] = type;
  if (c.version != kSsl3) {
    ose::put16(head, 9, c.version);
    ose::put16(head, 11, uint16_t(length));
    std::vector<uint8_t> input(sizeof head + size_t(length));
    std::memcpy(input.data(), head, sizeof head);
    if (length != 0) std::memcpy(input.data() + sizeof head, data, length);
    unsigned n = 0;
    HMAC(md, c.macSecret, int(macBytes), input.data(), input.size(), out, &n);
    return;
  }
  ose::put16(head, 9, uint16_t(length));
  const uint32_t padBytes = c.mac == kMd5 ? 48 : 40;
  uint8_t pad1[48], pad2[48], inner[kMaxMac];
  std::memset(pad1, 0x36, sizeof pad1);
  std::memset(pad2, 0x5C, sizeof pad2);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned n = 0;
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, c.macSecret, macBytes);
  EVP_DigestUpdate(ctx, pad1, padBytes);
  EVP_DigestUpdate(ctx, head, 11);
  EVP_DigestUpdate(ctx, data, length);
  EVP_DigestFinal_ex(ctx, inner, &n);
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, c.macSecret, macBytes);
  EVP_DigestUpdate(ctx, pad2, padBytes);
  EVP_DigestUpdate(ctx, inner, macBytes);
  EVP_DigestFinal_ex(ctx, out, &n);
  EVP_MD_CTX_free(ctx);
}

// All ones when a < b, else 0 (both below 2^31), without a branch.
uint32_t mask_below(uint32_t a, uint32_t b) { return 0u - ((a - b) >> 31); }

// Opens a record's body of `length` bytes in place: true, with the
// plaintext's length, when its padding and its MAC hold. A body that cannot
// be opened at all (shorter than its MAC, not whole blocks) fails at once;
// otherwise the padding and the MAC are both checked whatever the other
// shows, the MAC as though there were no padding when the padding is bad,
// so that neither failure answers sooner than the other.
bool open_record(SrpCipher& c, uint8_t type, uint8_t* body, uint32_t length, uint32_t* plain) {
  const uint32_t macBytes = mac_bytes(c.mac), block = block_bytes(c.cipher);
  if (length < macBytes + (block != 0 ? 1 : 0) || (block != 0 && length % block != 0)) return false;
  uint32_t good = ~0u, padding = 0;
  if (block == 0) {
    rc4(c, body, length);
  } else {
    if (!cbc(c, false, body, length)) return false;
    const uint32_t pad = body[length - 1];
    good = mask_below(pad + macBytes, length);
    if (c.version == kSsl3) {
      good &= mask_below(pad, block);
    } else {
      // Every byte of the padding holds its length: the last 256 bytes
      // (as far as the body goes) are looked at whatever the length.
      const uint32_t span = length < 256 ? length : 256;
      for (uint32_t k = 0; k < span; ++k) {
        const uint32_t inPadding = mask_below(k, pad + 1);
        good &= ~(inPadding & (0u - uint32_t((body[length - 1 - k] ^ pad) != 0)));
      }
    }
    padding = (pad + 1) & good;
  }
  const uint32_t data = length - macBytes - padding;
  uint8_t expected[kMaxMac];
  record_mac(c, type, body, data, expected);
  ++c.seq;
  *plain = data;
  return (good & (0u - uint32_t(CRYPTO_memcmp(expected, body + data, macBytes) == 0))) != 0;
}

// Seals `length` bytes (at most 2^14) as one record of `type` at `out`
// (room for its header, MAC and padding): the record's bytes, 0 when the
// cipher failed (nothing may go out in clear).
uint32_t seal_record(SrpCipher& c, uint8_t type, const uint8_t* data, uint32_t length, uint8_t* out) {
  uint8_t* body = out + kRecordHeader;
  std::memcpy(body, data, length);
  record_mac(c, type, body, length, body + length);
  uint32_t bytes = length + mac_bytes(c.mac);
  const uint32_t block = block_bytes(c.cipher);
  if (block == 0) {
    rc4(c, body, bytes);
  } else {
    const uint32_t pad = block - 1 - bytes % block;
    std::memset(body + bytes, int(pad), pad + 1);
    bytes += pad + 1;
    if (!cbc(c, true, body, bytes)) return 0;
  }
  ++c.seq;
  out[0] = type;
  ose::put16(out, 1, c.version);
  ose::put16(out, 3, uint16_t(bytes));
  return kRecordHeader + bytes;
}

// The bytes a record of `length` takes sealed, at most.
uint32_t sealed_bytes(const SrpCipher& c, uint32_t length) {
  return kRecordHeader + length + mac_bytes(c.mac) + (c.cipher == kRc4 ? 0 : block_bytes(c.cipher));
}

const uint8_t* hifn_context_of(const C14Model* model, uint32_t id) {
  return model->hifnContexts != nullptr && id < model->hifnSessions ? model->hifnContexts + id * kHifnContextBytes
                                                                    : nullptr;
}

const uint8_t* hifn_context(const C14Model* model, const DleSession& ses) {
  return hifn_context_of(model, hifn_session(model, ses));
}

// The record at the head of the SRP's records: its bytes with the header,
// 0 while it is not complete.
uint32_t complete_record(const DleSession& ses) {
  if (ses.recordFill < kRecordHeader) return 0;
  const uint32_t bytes = kRecordHeader + ose::get16(ses.records, 3);
  return bytes <= ses.recordFill ? bytes : 0;
}

// A socket's record buffer that gave a record may take more: the TTE's
// thread reads on.
void drop_record(C14Model* model, DleSession& ses, uint32_t bytes) {
  std::memmove(ses.records, ses.records + bytes, ses.recordFill - bytes);
  ses.recordFill -= bytes;
  ses.recordSn += bytes;
  if (ses.tcp != Tcp::none) tte_work(model, ses);
}

// The opened record's plaintext into the DLE's stream as far as it has
// room; the record is done with its last byte.
bool move_plaintext(C14Model* model, DleSession& ses) {
  const uint32_t room = hold_feed_window(model, ses) ? make_room(model, ses) : 0;
  const uint32_t n = ses.plainEnd - ses.plainAt < room ? ses.plainEnd - ses.plainAt : room;
  if (n == 0) return false;
  std::memcpy(ses.bytes + ses.fill, ses.records + ses.plainAt, n);
  ses.fill += n;
  ses.plainAt += n;
  if (ses.plainAt == ses.plainEnd) {
    ses.plainAt = ses.plainEnd = 0;
    drop_record(model, ses, complete_record(ses));
  }
  return true;
}

// A record the SRP does not take: its header goes up with `result`, and
// its parser stops.
bool refuse_record(C14Model* model, DleSession& ses, uint32_t result) {
  post_object(model, ses, {result, ses.records, kRecordHeader, kRecordHeader, ses.recordSn, false, false, false});
  ses.srpStopped = true;
  return true;
}

// Whether the SRP opens the session's next record: not while it stopped or
// awaits its restart, nor once its engine let the session go or the session
// is released, unless it still feeds its ENDSESSION auto stream.
bool takes_records(const DleSession& ses) {
  return !ses.srpStopped && !ses.srpAwaiting && !ses.srpLetGo && (!ses.released || streaming_to_end(ses));
}

// What a record's header, once it came, is refused with (kSslOk: nothing).
uint32_t header_refusal(const DleSession& ses) {
  if (ses.recordFill < kRecordHeader) return kSslOk;
  const uint8_t type = ses.records[0];
  const uint32_t length = ose::get16(ses.records, 3);
  if (type < kChangeCipherSpec || type > kApplicationData) return kSslInvalidRecordType;
  if (ses.records[1] != 3) return kSslInvalidVersion;
  if (length == 0 || length > kMaxRecordBody) return kSslInvalidRecordLength;
  return kSslOk;
}

// Once the SRP deciphers: the last record's plaintext goes on into the
// DLE's stream; then the next complete record is opened: application data
// goes the same way, any other record up to the SRP's buffers (its restart
// awaited), one that does not open (MAC or padding) up with its header
// and HIFN authentication error. Once the peer closed and no record is
// left, the empty object. True when anything moved.
bool decipher_record(C14Model* model, DleSession& ses) {
  if (ses.plainAt != ses.plainEnd) return move_plaintext(model, ses);
  const bool buffer = model::goc_waits(model, model->srpGocs, ses.info.subscriber);
  if (!takes_records(ses)) return false;
  // The header is refused as soon as it came: a record that could never
  // fit would hold the session forever.
  if (const uint32_t refusal = header_refusal(ses); refusal != kSslOk)
    return buffer && refuse_record(model, ses, refusal);
  const uint8_t type = ses.records[0];
  const uint32_t length = ses.recordFill >= kRecordHeader ? ose::get16(ses.records, 3) : 0;
  const uint32_t bytes = complete_record(ses);
  if (bytes == 0) {
    if (!ses.ended || ses.srpEndGiven || !buffer) return false;
    post_object(model, ses, {kSslEmpty, nullptr, 0, 0, ses.recordSn, false, true, false});
    ses.srpEndGiven = true;
    return true;
  }
  // Opening moves the cipher on: a buffer must be there for what it finds.
  if (!buffer) return false;
  uint32_t plain = 0;
  const uint32_t group = c14_stat_group(ses.info.srpPeHandle);
  if (!open_record(ses.rx, type, ses.records + kRecordHeader, length, &plain)) {
    srp_count(model, group, kDecErrRecords);
    return refuse_record(model, ses, kSslHifnAuthError);
  }
  srp_count_record(model, group, kDecRecords, plain);
  if (type == kApplicationData) {
    ses.plainAt = kRecordHeader;
    ses.plainEnd = kRecordHeader + plain;
    if (plain == 0) drop_record(model, ses, bytes);
    return plain == 0 || move_plaintext(model, ses);
  }
  // The opened record goes up as the SRP would have framed it in clear.
  const PostedGoc& goc = srp_goc(model, ses);
  const uint32_t written = kRecordHeader + plain;
  ose::put16(ses.records, 3, uint16_t(plain));
  if (written > (goc.head[3] & 0xFFFF)) return refuse_record(model, ses, kSslHandshakeTooBig);
  post_object(model, ses, {kSslOk, ses.records, written, written, ses.recordSn, false, false, false});
  ses.srpAwaiting = true;
  drop_record(model, ses, bytes);
  return true;
}

// The restart that enables the receiving direction: what came behind the
// last record is the first of the SRP's records, and the DLE's stream
// starts there empty, its first object announcing the session to the
// engine of the restart's handle. A session the box opened is its
// engine's already, which named the policy of its reads by its own DLE
// restart: the real service's handle defers the parse and names none.
void start_deciphering(DleSession& ses, uint32_t peHandle) {
  const uint32_t start = ses.parsedSn - ses.baseSn;
  const uint32_t pending = before(ses.parsedSn, ses.baseSn) || start > ses.fill ? 0 : ses.fill - start;
  std::memcpy(ses.records, ses.bytes + start, pending);
  ses.recordFill = pending;
  ses.recordSn = ses.parsedSn;
  ses.plainAt = ses.plainEnd = 0;
  ses.baseSn = ses.objectEndSn = ses.parsedSn;
  ses.fill = 0;
  ses.first = ses.nextAsked = true;
  ses.awaiting = ses.srpAwaiting = ses.srpEndGiven = false;
  if (ses.info.active) return;
  ses.info.vsId = peHandle & 0xFFF;
  ses.info.policyOffset = (peHandle >> 12) & 0xFFF;
}

// The parser stands inside a handshake record (at `start` in the window)
// behind a message that went up: the next message, or what is left of the
// record as it came when no message can be made of it.
bool give_rest_of_record(C14Model* model, DleSession& ses, uint32_t start) {
  const PostedGoc& goc = srp_goc(model, ses);
  const uint32_t room = goc.head[3] & 0xFFFF;
  const uint32_t recordEnd = ses.srpRecordEndSn - ses.baseSn;
  Message m;
  const Gather g = gather_message(ses, start, recordEnd, room, m);
  if (g == Gather::kWait) {
    if (!ses.ended) return false;
    give(model, ses, kSslEmpty, 0, 0, true);
    return true;
  }
  if (g == Gather::kAsItCame) {
    const uint32_t most = room > kRecordHeader ? room - kRecordHeader : 0;
    m.bytes.assign(ses.bytes + start, ses.bytes + std::min<uint32_t>(recordEnd, start + most));
    m.end = m.recordEnd = recordEnd;
  }
  give_message(model, ses, m, ses.srpRecordVersion, start);
  return true;
}

// A handshake record in clear of `bytes` at `start` in the window: its
// messages one an object (one running on into the next records joined),
// else the record as it came; false while its message waits for more.
bool give_handshake_record(C14Model* model, DleSession& ses, uint32_t start, uint32_t bytes, uint32_t room) {
  Message m;
  const uint16_t version = ose::get16(ses.bytes + start, 1);
  const Gather g = gather_message(ses, start + kRecordHeader, start + bytes, room, m);
  if (g == Gather::kWait) {
    if (!ses.ended) return false;
    give(model, ses, kSslEmpty, 0, 0, true);
    return true;
  }
  if (g == Gather::kDone && !(m.end == start + bytes && m.recordEnd == m.end)) {
    give_message(model, ses, m, version, start + kRecordHeader);
    return true;
  }
  // A record of one message goes up as it came.
  give(model, ses, kSslOk, bytes, bytes, false);
  return true;
}

// The peer's ChangeCipherSpec at `at` (`bytes` with its header), which the
// SRP takes itself: one of any other content than 1 is refused with an
// alert and nothing more is framed.
bool take_change_cipher_spec(C14Model* model, DleSession& ses, const uint8_t* at, uint32_t bytes) {
  if (at[kRecordHeader] != 1) {
    give(model, ses, kSslInvalidCcsAlert, kRecordHeader, kRecordHeader, false);
    ses.srpStopped = true;
    return true;
  }
  ses.ccsSeen = true;
  ses.parsedSn += bytes;
  return true;
}

}  // namespace

bool deliver_record(C14Model* model, DleSession& ses) {
  if (ses.rx.on) return decipher_record(model, ses);
  // A session the box opened itself tells so before any byte came, once
  // its connection is made: its engine's first record has a peer then.
  const bool newActive = ses.first && ses.info.active;
  if ((newActive && ses.tcp == Tcp::connecting) || !srp_delimits(model, ses)) return false;
  make_room(model, ses);
  if (newActive) {
    give(model, ses, kSslNewActiveSession, 0, 0, false);
    return true;
  }
  const uint32_t start = ses.parsedSn - ses.baseSn;
  const uint32_t available = before(ses.parsedSn, ses.baseSn) || start > ses.fill ? 0 : ses.fill - start;
  const uint8_t* at = ses.bytes + start;
  if (ses.srpInRecord) return give_rest_of_record(model, ses, start);
  if (ses.srpStopped || available < kRecordHeader) {
    // Once the peer closed, what forms no record is dropped.
    if (!ses.ended) return false;
    give(model, ses, kSslEmpty, 0, 0, true);
    return true;
  }
  const Framed record = frame(ses, at);
  if (record.result != kSslOk) {
    give(model, ses, record.result, kRecordHeader, kRecordHeader, false);
    ses.srpStopped = true;
    return true;
  }
  const PostedGoc& goc = srp_goc(model, ses);
  const uint32_t preamble = ses.first ? kPreambleBytes : 0;
  const uint32_t bufferBytes = goc.head[3] & 0xFFFF;
  const uint32_t room = bufferBytes > preamble ? bufferBytes - preamble : 0;
  const uint32_t wanted = record.bytes < room ? record.bytes : room;
  if (available < wanted || (record.takenBySrp && available < record.bytes)) {
    if (!ses.ended) return false;
    give(model, ses, kSslEmpty, 0, 0, true);
    return true;
  }
  if (record.takenBySrp) return take_change_cipher_spec(model, ses, at, record.bytes);
  if (at[0] == kHandshake && !ses.ccsSeen && !ssl2_hello(ses, at) && wanted == record.bytes)
    return give_handshake_record(model, ses, start, record.bytes, room);
  give(model, ses, kSslOk, wanted, record.bytes, false);
  return true;
}

bool srp_drained(const DleSession& ses) {
  if (ses.plainAt != ses.plainEnd) return false;
  return ses.srpEnd != 0 || (ses.ended && complete_record(ses) == 0);
}

// The HIFN holds a context for each of the SRP's sessions: an SSL
// session's is the place of its SRP buffers (the DLE's slots outnumber the
// HIFN's contexts, and the free slots go round all of them).
uint32_t hifn_session(const C14Model* model, const DleSession& ses) {
  return uint32_t(reinterpret_cast<const SrpBuffers*>(ses.records) - model->srpBuffers);
}

uint8_t* intake(C14Model* model, DleSession& ses, uint32_t* room) {
  if (!ses.rx.on) {
    const bool held = !client_waits_turn(model, ses) && hold_feed_window(model, ses);
    if (held) {
      leave_window_line(model, ses);
    } else {
      wait_for_window(model, ses);
    }
    *room = held ? make_room(model, ses) : 0;
    return ses.bytes + ses.fill;
  }
  *room = kSrpRecordBytes - ses.recordFill;
  return ses.records + ses.recordFill;
}

bool has_intake_room(C14Model* model, DleSession& ses) {
  if (ses.rx.on) return ses.recordFill < kSrpRecordBytes;
  if (!feed_window_to_hand(model, ses)) {
    wait_for_window(model, ses);
    return false;
  }
  // Dropping what the parser and the streams passed gives no less room than
  // there is: only a full window needs it looked at.
  return ses.fill < kDleSessionBytes || make_room(model, ses) != 0;
}

void took_in(DleSession& ses, uint32_t bytes) {
  if (ses.rx.on) {
    ses.recordFill += bytes;
  } else {
    ses.fill += bytes;
  }
}

namespace {

// What waited for the cipher goes out sealed behind the handshake.
void send_held(C14Model* model, DleSession& ses) {
  if (ses.heldBytes == 0) return;
  if (!seal_sent(model, ses, ses.held, ses.heldBytes)) model->fault = "no room to send what waited for the cipher";
  ses.heldBytes = 0;
}

}  // namespace

uint32_t srp_restart(C14Model* model, DleSession& ses, const uint8_t* msg, uint8_t* rtn) {
  const uint32_t word0 = ose::get32(msg, 0), handle = ose::get32(msg, 16);
  ses.info.srpPeHandle = handle;
  ses.srpAwaiting = false;
  const uint8_t* context = hifn_context(model, ses);
  const uint16_t version = ses.recordVersion != 0 ? ses.recordVersion : kTls1;
  if ((word0 & kTxEnable) != 0 && !ses.tx.on && context != nullptr && take_cipher(context, version, ses.tx))
    send_held(model, ses);
  if ((word0 & kRxEnable) != 0 && !ses.rx.on && context != nullptr &&
      take_cipher(context + kHifnHalf, version, ses.rx)) {
    start_deciphering(ses, handle);
    // A layer-4 service's plaintext is the layer-4 engine's, which an
    // InitParserCmd hands it to, as for a plain connection.
    constexpr uint32_t kSendRst = 1u << 8;
    if (ses.info.framing == DleFraming::deferred && !announce_session(model, ses)) close_bits(model, ses, kSendRst);
  }
  ose::put32(rtn, 12, ses.stat);
  ose::put32(rtn, 16, ses.rx.on ? ses.recordSn : ses.parsedSn);
  ose::put32(rtn, 20, ses.rx.on ? ses.recordSn : ses.parsedSn);
  return 0;
}

uint32_t read_stream(C14Model* model, const Command& c) {
  const uint32_t count = ose::get32(c.msg, 0) & 0xFFFF;
  const uint32_t stream = ose::get32(c.msg, 8) & 0xFFFFFF;
  const uint32_t sn = ose::get32(c.msg, 12);
  DleSession* ses = session_of(model, stream & kSessionMask);
  if (ses == nullptr || !ses->info.ssl || stream != c14_srp_receive_stream(ses->info.session)) return kStatNoStream;
  const bool rDma = (c.head[3] >> 26) & 1;
  if (!rDma || (c.head[3] & 0xFFFF) < count || count == 0 || ses->read.active || before(sn, ses->baseSn)) {
    model->fault = "a stream read without its buffer, or of bytes the stream no longer holds";
    return kStatBadLength;
  }
  if (!granted_to_vi(model, c.vi, c.head[2], count)) {
    model->fault = "DMA outside the pages granted to the subscriber";
    return kStatDmaFault;
  }
  ses->read = {
      true,
      {c.vi, {c.head[0], c.head[1], c.head[2], c.head[3]}, c.chip << 28 | (ose::get32(c.msg, 4) & 0x0FFFFFFF), stream},
      sn,
      sn + count,
      c.head[2],
      count};
  advance_read(model, *ses);
  return kReturnLater;
}

void advance_read(C14Model* model, DleSession& ses) {
  StreamRead& r = ses.read;
  const uint32_t from = r.sn - ses.baseSn;
  uint32_t moved = 0;
  if (!before(r.sn, ses.baseSn) && from < ses.fill) {
    moved = ses.fill - from < r.end - r.sn ? ses.fill - from : r.end - r.sn;
    const uint32_t done = r.count - (r.end - r.sn);
    std::memcpy(host_bytes(r.address, r.count) + done, ses.bytes + from, moved);
    r.sn += moved;
  }
  const bool complete = r.sn == r.end;
  if (!complete && !ses.ended) {
    // A socket's full window may take more once the read moved on.
    if (moved != 0 && ses.tcp != Tcp::none) tte_work(model, ses);
    return;
  }
  // The peer closed before the record's end: the read ends with what came.
  r.active = false;
  const uint32_t status = complete ? 0 : kStatTargetSession;
  uint8_t msg[16] = {};
  ose::put32(msg, 0, kReadStreamR << 21 | status << 16 | (r.count - (r.end - r.sn)));
  ose::put32(msg, 4, r.to.word1);
  ose::put32(msg, 8, r.to.word2);
  ose::put32(msg, 12, r.end - r.count);
  post_record(model, r.to.vi, r.to.head, msg, sizeof msg);
}

namespace {

constexpr uint32_t kSppWrSendStream = 1;
constexpr uint32_t kSppWrSendSendStreamRe = 7;
constexpr uint32_t kMaxFragment = 16384;
constexpr uint32_t kTls1Record = 1u << 3;  // else SSL 3.0
constexpr uint32_t kChangeCipher = 1u << 1;

uint16_t record_version(uint32_t flags) { return (flags & kTls1Record) != 0 ? 0x0301 : 0x0300; }

// Appends `bytes` to what waits for the session's peer as records of
// `type`, at most 2^14 bytes each, sealed once the session's sending
// direction has its cipher; false (nothing appended) without room, or
// when the cipher fails.
bool write_records(C14Model* model, DleSession& ses, uint8_t type, uint16_t version, const uint8_t* bytes,
                   uint32_t length) {
  const uint32_t records = (length + kMaxFragment - 1) / kMaxFragment;
  const uint32_t most = ses.tx.on ? records * sealed_bytes(ses.tx, 0) + length : length + kRecordHeader * records;
  if (ses.sentBytes - ses.sentFlushed + most > kDleSessionBytes) return false;
  std::vector<uint8_t> sealed(ses.tx.on ? sealed_bytes(ses.tx, kMaxFragment) : 0);
  for (uint32_t at = 0; at < length; at += kMaxFragment) {
    const uint32_t fragment = length - at < kMaxFragment ? length - at : kMaxFragment;
    if (ses.tx.on) {
      const uint32_t record = seal_record(ses.tx, type, bytes + at, fragment, sealed.data());
      const uint32_t group = c14_stat_group(ses.info.srpPeHandle);
      if (record == 0) {
        srp_count(model, group, kEncErrRecords);
        return false;
      }
      srp_count_record(model, group, kEncRecords, fragment);
      append_wire(model, ses, sealed.data(), record);
      continue;
    }
    uint8_t header[kRecordHeader] = {type, uint8_t(version >> 8), uint8_t(version), uint8_t(fragment >> 8),
                                     uint8_t(fragment)};
    append_wire(model, ses, header, kRecordHeader);
    append_wire(model, ses, bytes + at, fragment);
  }
  return true;
}

// The SSL session a macro writes to, still open to its peer.
DleSession* macro_target(C14Model* model, uint32_t id) {
  DleSession* ses = session_of(model, id);
  return ses != nullptr && ses->info.ssl && can_send(*ses) ? ses : nullptr;
}

// The macro's data by cDma; nullptr (the status in `status`) when there is none to read.
const uint8_t* macro_data(C14Model* model, const Command& c, uint32_t count, uint32_t& status) {
  const bool cDma = (c.head[3] >> 27) & 1;
  if (count == 0 || !cDma || (c.head[3] & 0xFFFF) < count) {
    status = kStatBadLength;
    model->fault = "a write macro without its data";
    return nullptr;
  }
  if (!granted_to_vi(model, c.vi, c.head[2], count)) {
    status = kStatDmaFault;
    model->fault = "DMA outside the pages granted to the subscriber";
    return nullptr;
  }
  return host_bytes(c.head[2], count);
}

// Macro 1: the handshake messages as records of the asked version, or,
// with ChangeCipherSpec, a CCS record and then the Finished as one
// handshake record, its body as the crypto device sealed it. Return:
// WsStat, WsLength (bytes written), SsStat.
uint32_t write_send(C14Model* model, const Command& c, uint8_t* rtn, uint32_t& rtnBytes) {
  rtnBytes = 24;
  const uint32_t count = ose::get32(c.msg, 0) & 0xFFFF;
  const uint32_t flags = ose::get32(c.msg, 8);
  uint32_t status = 0;
  const uint8_t* data = macro_data(model, c, count, status);
  if (data == nullptr) return status;
  DleSession* ses = macro_target(model, ose::get32(c.msg, 12) & kSessionMask);
  uint32_t sendStatus = kStatTargetSession;
  if (ses != nullptr) {
    const uint16_t version = record_version(flags);
    ses->recordVersion = version;
    const uint8_t ccs[] = {kChangeCipherSpec, uint8_t(version >> 8), uint8_t(version), 0, 1, 1};
    const bool changeCipher = (flags & kChangeCipher) != 0;
    const uint32_t room = kDleSessionBytes - (ses->sentBytes - ses->sentFlushed);
    bool written = false;
    if (changeCipher) {
      const uint8_t header[kRecordHeader] = {kHandshake, uint8_t(version >> 8), uint8_t(version), uint8_t(count >> 8),
                                             uint8_t(count)};
      written = room >= sizeof ccs + kRecordHeader + count && count <= kMaxRecordBody &&
                append_wire(model, *ses, ccs, sizeof ccs) && append_wire(model, *ses, header, kRecordHeader) &&
                append_wire(model, *ses, data, count);
    } else {
      written = write_records(model, *ses, kHandshake, version, data, count);
    }
    sendStatus = written ? 0 : kStatBadLength;
  }
  ose::put32(rtn, 12, 0);
  ose::put32(rtn, 16, count);
  ose::put32(rtn, 20, sendStatus);
  return sendStatus;
}

// Macro 7 (words: the transmit stream, 0, the byte count, the record
// version and the enables, the session, the shared stream, its first and
// next sequence numbers, seqNo and seqNo plus the count): the first
// messages (by cDma), then those of the shared stream between the two
// sequence numbers (offsets of its block), as records; then the parser
// restarts. Return: SsStat, WsStat, WsLength, Ss2Stat, ReStat.
uint32_t write_send_send_restart(C14Model* model, const Command& c, uint8_t* rtn, uint32_t& rtnBytes) {
  rtnBytes = 32;
  const uint32_t count = ose::get32(c.msg, 8) & 0xFFFF;
  const uint32_t flags = ose::get32(c.msg, 12);
  uint32_t status = 0;
  const uint8_t* data = macro_data(model, c, count, status);
  if (data == nullptr) return status;
  DleSession* ses = macro_target(model, ose::get32(c.msg, 16) & kSessionMask);
  const SmmStream* shared = smm_stream(model, ose::get32(c.msg, 20));
  const uint32_t from = ose::get32(c.msg, 24), to = ose::get32(c.msg, 28);
  uint32_t firstStatus = kStatTargetSession, secondStatus = kStatTargetSession, restartStatus = kStatTargetSession;
  if (ses != nullptr) {
    const uint16_t version = record_version(flags);
    ses->recordVersion = version;
    firstStatus = write_records(model, *ses, kHandshake, version, data, count) ? 0 : kStatBadLength;
    if (shared == nullptr) {
      secondStatus = kStatNoStream;
    } else if (before(to, from) || to > shared->bytes) {
      secondStatus = kStatBadLength;
    } else {
      secondStatus =
          write_records(model, *ses, kHandshake, version, shared->block + from, to - from) ? 0 : kStatBadLength;
    }
    if (ses->awaiting) {
      ses->parsedSn = ses->objectEndSn;
      ses->awaiting = false;
    }
    restartStatus = 0;
  }
  ose::put32(rtn, 12, firstStatus);
  ose::put32(rtn, 16, 0);
  ose::put32(rtn, 20, count);
  ose::put32(rtn, 24, secondStatus);
  ose::put32(rtn, 28, restartStatus);
  return firstStatus != 0 ? firstStatus : secondStatus != 0 ? secondStatus : restartStatus;
}

// How a SESC of the SRP ends the session for the DLE (0: it does not): the
// peer's end it passes on (RstRcvd, FinRcvd), or, on a session the box
// opened whose handshake did not reach the DLE, its release or abort.
uint32_t srp_end_of(const DleSession& ses, uint32_t word0) {
  constexpr uint32_t kSendRst = 1u << 8, kRls = 1u << 10, kAbort = 1u << 11, kRstRcvd = 1u << 14, kFinRcvd = 1u << 15;
  if ((word0 & kRstRcvd) != 0) return kSessReset;
  if ((word0 & kFinRcvd) != 0) return kSessFinRcv;
  const bool handshakeEnds = ses.info.active && !ses.rx.on && (word0 & (kSendRst | kRls | kAbort)) != 0;
  return handshakeEnds ? kSessReset : 0;
}

}  // namespace

uint32_t srp_session_command(C14Model* model, DleSession& ses, uint32_t word0) {
  constexpr uint32_t kSendAlert = 1u << 13, kAlertFatal = 1u << 12, kRls = 1u << 10;
  if ((word0 & kSendAlert) != 0 && can_send(ses)) {
    const uint8_t alert[2] = {uint8_t((word0 & kAlertFatal) != 0 ? 2 : 1), uint8_t(word0 & 0xFF)};
    write_records(model, ses, kAlert, ses.recordVersion != 0 ? ses.recordVersion : kTls1, alert, sizeof alert);
  }
  if (ses.srpEnd == 0) {
    ses.srpEnd = srp_end_of(ses, word0);
    // A reader that waits learns of it at once.
    if (ses.srpEnd != 0) serve_sessions(model);
  }
  // The opener's read of a session the box opened may come after its end:
  // the session waits for the opener's release.
  if ((word0 & kRls) == 0 || !ses.info.active || ses.appLetGo) return word0;
  ses.srpLetGo = true;
  return word0 & ~kRls;
}

namespace {

bool holds_sent(const DleSession& target) { return target.info.ssl && target.info.active && !target.tx.on; }

}  // namespace

bool srp_takes_sent(const DleSession& target) { return target.tx.on || holds_sent(target); }

bool seal_sent(C14Model* model, DleSession& target, const uint8_t* bytes, uint32_t length) {
  if (holds_sent(target)) {
    if (length > kSrpHeldBytes - target.heldBytes) return false;
    std::memcpy(target.held + target.heldBytes, bytes, length);
    target.heldBytes += length;
    return true;
  }
  return write_records(model, target, kApplicationData, target.tx.version, bytes, length);
}

uint32_t sealable(const DleSession& target, uint32_t room) {
  if (holds_sent(target)) return kSrpHeldBytes - target.heldBytes;
  if (!target.tx.on) return room;
  const uint32_t overhead = sealed_bytes(target.tx, 0) * ((room + kMaxFragment - 1) / kMaxFragment);
  return room > overhead ? room - overhead : 0;
}

uint32_t macro_length(uint32_t macro) {
  switch (macro) {
    case kSppWrSendStream: return 28;
    case kSppWrSendSendStreamRe: return 44;
    default: return 0;
  }
}

uint32_t srp_macro(C14Model* model, const Command& c, uint8_t* rtn, uint32_t& rtnBytes) {
  const uint32_t macro = (c.head[3] >> 16) & 0x1FF;
  return macro == kSppWrSendStream ? write_send(model, c, rtn, rtnBytes)
                                   : write_send_send_restart(model, c, rtn, rtnBytes);
}

}  // namespace hw::c14::model

namespace hw::c14 {

void c14_srp_use_hifn(C14Model* model, const uint8_t* contexts, uint32_t sessions) {
  model::ModelLocked held(model);
  model->hifnContexts = contexts;
  model->hifnSessions = sessions;
}

const uint8_t* c14_srp_hifn_context(C14Model* model, uint32_t id) {
  model::ModelLocked held(model);
  return model::hifn_context_of(model, id);
}

uint32_t c14_srp_records_held(C14Model* model, uint32_t session) {
  model::ModelLocked held(model);
  const DleSession* ses = model::session_of(model, session);
  return ses != nullptr && ses->rx.on ? ses->recordFill : 0;
}

}  // namespace hw::c14
