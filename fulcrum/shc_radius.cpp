// The RADIUS probe process "shcURadius" (see shc_probe.h and PROBES.md):
// requests of RFC 2865 and RFC 2866 with the Message-Authenticator of
// RFC 3579.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>

#include "fulcrum/shc_parsers.h"
#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_signals.h"
#include "kosInetApi/ksl.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

namespace ksl = kosInetApi;

enum RadiusMode : uint32_t { kAnyAuth = 1, kGoodAuth, kGoodAccounting };
enum RadiusCode : uint8_t {
  kAccessRequest = 1,
  kAccessAccept = 2,
  kAccessReject = 3,
  kAccountingRequest = 4,
  kAccountingResponse = 5,
  kAccessChallenge = 11
};
enum RadiusAttribute : uint8_t {
  kUserName = 1,
  kUserPassword = 2,
  kNasIdentifier = 32,
  kAcctStatusType = 40,
  kAcctSessionId = 44,
  kMessageAuthenticator = 80
};
inline constexpr uint32_t kAcctStatusStart = 1;
inline constexpr size_t kHeader = 20, kAuthenticator = 4, kPasswordMost = 128, kNasIdWidth = 35;
inline constexpr size_t kMostPacket = 4096;
inline constexpr int kRequestAttributes = 16;
inline constexpr int kBsdEwouldblock = 35;

std::string textAt(const uint8_t* profile, size_t at, size_t width) {
  return std::string(reinterpret_cast<const char*>(profile + at), ose::text_length(profile, at, width));
}

std::string md5(const std::string& data) {
  uint8_t digest[16] = {};
  shc_Md5Hash(reinterpret_cast<const uint8_t*>(data.data()), int(data.size()), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string hmacMd5(const std::string& key, const std::string& data) {
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(EVP_md5(), key.data(), int(key.size()), reinterpret_cast<const uint8_t*>(data.data()), data.size(), mac,
       &length);
  return std::string(reinterpret_cast<const char*>(mac), length);
}

void attribute(std::string& packet, uint8_t type, const std::string& value) {
  const size_t length = std::min<size_t>(value.size(), 253);
  packet.push_back(char(type));
  packet.push_back(char(length + 2));
  packet.append(value, 0, length);
}

std::string word(uint32_t value) {
  return std::string{char(value >> 24), char(value >> 16 & 0xFF), char(value >> 8 & 0xFF), char(value & 0xFF)};
}

// User-Password hidden (RFC 2865 §5.2): each 16 bytes of the padded
// password XOR the MD5 of the secret and the previous block, the first
// block's the request authenticator.
std::string hiddenPassword(const std::string& password, const std::string& secret, const std::string& authenticator) {
  std::string padded = password.substr(0, kPasswordMost);
  padded.resize(std::max<size_t>(16, (padded.size() + 15) / 16 * 16), '\0');
  std::string hidden, previous = authenticator;
  for (size_t block = 0; block < padded.size(); block += 16) {
    const std::string key = md5(secret + previous);
    for (size_t i = 0; i < 16; ++i) hidden.push_back(char(padded[block + i] ^ key[i]));
    previous = hidden.substr(block, 16);
  }
  return hidden;
}

void setLength(std::string& packet) {
  packet[2] = char(packet.size() >> 8);
  packet[3] = char(packet.size() & 0xFF);
}

}  // namespace

std::string shcRadiusRequest(const uint8_t* profile, uint8_t identifier, const uint8_t random[16]) {
  const std::string secret = textAt(profile, kShcRadiusSecret, kShcText65);
  if (secret.empty()) return {};
  const bool accounting = ose::get32(profile, kShcRadiusMode) == kGoodAccounting;
  std::string packet(kHeader, '\0');
  packet[0] = char(accounting ? kAccountingRequest : kAccessRequest);
  packet[1] = char(identifier);
  if (!accounting) packet.replace(kAuthenticator, 16, reinterpret_cast<const char*>(random), 16);
  const std::string user = textAt(profile, kShcRadiusUserName, kShcText65);
  if (!user.empty()) attribute(packet, kUserName, user);
  if (accounting) {
    attribute(packet, kAcctStatusType, word(kAcctStatusStart));
    attribute(packet, kAcctSessionId, "shc-" + std::to_string(identifier));
  } else {
    attribute(
        packet, kUserPassword,
        hiddenPassword(textAt(profile, kShcRadiusPassword, kShcText65), secret, packet.substr(kAuthenticator, 16)));
  }
  const std::string nasId = textAt(profile, kShcRadiusNasId, kNasIdWidth);
  if (!nasId.empty()) attribute(packet, kNasIdentifier, nasId);
  ShcRadiusAttr extra[kRequestAttributes];
  int fault = 0;
  const int count = shc_RadiusOptAttrs(profile, extra, kRequestAttributes, &fault);
  for (int i = 0; i < count; ++i)
    attribute(packet, extra[i].id, extra[i].type == 'S' ? std::string(extra[i].text) : word(extra[i].value));
  if (accounting) {
    setLength(packet);
    packet.replace(kAuthenticator, 16, md5(packet + secret));
    return packet;
  }
  const size_t macAt = packet.size() + 2;
  attribute(packet, kMessageAuthenticator, std::string(16, '\0'));
  setLength(packet);
  packet.replace(macAt, 16, hmacMd5(secret, packet));
  return packet;
}

int shcRadiusReplyCode(const std::string& request, const uint8_t* reply, size_t length, const std::string& secret) {
  if (length < kHeader) return -1;
  if (reply[1] != uint8_t(request[1])) return 0;
  const size_t declared = ose::get16(reply, 2);
  if (declared < kHeader || declared > length) return -1;
  std::string packet(reinterpret_cast<const char*>(reply), declared);
  const std::string requestAuthenticator = request.substr(kAuthenticator, 16);
  size_t macAt = 0;
  for (size_t at = kHeader; at < declared;) {
    if (at + 2 > declared) return -1;
    const uint8_t attributeLength = reply[at + 1];
    if (attributeLength < 2 || at + attributeLength > declared) return -1;
    if (reply[at] == kMessageAuthenticator) {
      if (attributeLength != 18) return -1;
      macAt = at + 2;
    }
    at += attributeLength;
  }
  std::string signedPart = packet;
  signedPart.replace(kAuthenticator, 16, requestAuthenticator);
  if (md5(signedPart + secret) != packet.substr(kAuthenticator, 16)) return -1;
  if (macAt != 0) {
    std::string zeroed = signedPart;
    zeroed.replace(macAt, 16, std::string(16, '\0'));
    if (hmacMd5(secret, zeroed) != packet.substr(macAt, 16)) return -1;
  }
  return reply[0];
}

ShcURadius::ShcURadius() : ShcProbe(kShcTypeRadius, "ShcURadius") {}

void ShcURadius::Initialize() {
  ShcProbe::Initialize();
  shc_initURadiusInfoShellCmd(this);
}

void ShcURadius::HandleSignal(ose::SIGNAL* sig) {
  shcTrace(kShcDbgRxWarn, "ShcURadius::HandleSignal: unexpected signal %u from %08x freed\n",
           unsigned(ose::get32(sig, 0)), unsigned(ose::sender(&sig)));
  ose::free_buf(&sig);
}

void ShcURadius::StartProbe(ShcTarget& target, const uint8_t* profile) {
  uint8_t random[16] = {};
  // 0 with every byte still zero: the random source failed.
  if (shc_GetRandom(random) == 0 && std::all_of(random, random + 16, [](uint8_t b) { return b == 0; }))
    return Finish(target, kShcStatusDown);
  target.request = shcRadiusRequest(profile, ++identifier_, random);
  if (target.request.empty()) {
    shcTrace(kShcDbgError, "ShcURadius: ERROR! the profile has no secret: nothing sent\n");
    return Finish(target, kShcStatusDown);
  }
  target.fd = ksl::ksl_socket(ksl::BSD_AF_INET, ksl::BSD_SOCK_DGRAM, 0);
  int on = 1;
  uint8_t to[ksl::KSL_SOCKADDR_IN_BYTES] = {ksl::KSL_SOCKADDR_IN_BYTES, ksl::BSD_AF_INET};
  ose::put16(to, 2, target.port);
  std::memcpy(to + 4, target.address, 4);
  if (target.fd < 0 || ksl::ksl_ioctl(target.fd, ksl::BSD_FIONBIO, &on) < 0 ||
      ksl::ksl_connect(target.fd, to, sizeof to) != 0 ||
      ksl::ksl_send(target.fd, target.request.data(), int(target.request.size()), 0) != int(target.request.size()))
    return Finish(target, kShcStatusDown);
  shcTrace(kShcDbgTrace, "ShcURadius: request %u of %u bytes to %u.%u.%u.%u:%u for user '%s'\n", unsigned(identifier_),
           unsigned(target.request.size()), target.address[0], target.address[1], target.address[2], target.address[3],
           unsigned(target.port), textAt(profile, kShcRadiusUserName, kShcText65).c_str());
  target.wantRead = true;
}

void ShcURadius::ProbeReady(ShcTarget& target, const uint8_t* profile) {
  uint8_t datagram[kMostPacket];
  const int got = ksl::ksl_recv(target.fd, datagram, sizeof datagram, 0);
  if (got < 0 && *ksl::ksl_errno() == kBsdEwouldblock) return;
  if (got < 0) return Finish(target, kShcStatusDown);
  const int code =
      shcRadiusReplyCode(target.request, datagram, size_t(got), textAt(profile, kShcRadiusSecret, kShcText65));
  if (code == 0) {
    shcTrace(kShcDbgRxWarn, "ShcURadius: a reply of another identifier passed over\n");
    return;
  }
  bool up = false;
  switch (ose::get32(profile, kShcRadiusMode)) {
    case kGoodAccounting: up = code == kAccountingResponse; break;
    case kGoodAuth: up = code == kAccessAccept; break;
    default: up = code == kAccessAccept || code == kAccessReject || code == kAccessChallenge;
  }
  if (code < 0) shcTrace(kShcDbgRxWarn, "ShcURadius: a reply of %d bytes that does not verify\n", got);
  shcTrace(kShcDbgRxTrace, "ShcURadius: reply code %d to request %u\n", code, unsigned(uint8_t(target.request[1])));
  Finish(target, up ? kShcStatusUp : kShcStatusDown);
}

void ShcURadius::PrintProfileFields(const uint8_t* record) const {
  utils::fdprintf(1, "    mode %u user '%s' nasId '%s' attributes '%s'\n", unsigned(ose::get32(record, kShcRadiusMode)),
                  textAt(record, kShcRadiusUserName, kShcText65).c_str(),
                  textAt(record, kShcRadiusNasId, kNasIdWidth).c_str(),
                  textAt(record, kShcProfileRequest, kShcProfileRequestWidth).c_str());
}

void ShcURadius::PrintURadiusServerHealthInfo() const {
  utils::fdprintf(1, "ShcURadius (RADIUS) process %08x\n", unsigned(ose::current_process()));
  PrintServerCheckInfo();
}

void shcURadiusEntry() {
  ShcURadius probe;
  probe.Run();
}

}  // namespace fulcrum
