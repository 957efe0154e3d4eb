// The DNS probe processes "shcUDns" and "shcTDns" (see shc_probe.h and
// PROBES.md), and the query and response codec they share.
#include <algorithm>
#include <cctype>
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

// Asks a server one DNS question over UDP or TCP and turns the answer into an up or down status.
// StartProbe builds the query and keeps its id in the target; UDP sends it at once, while TCP
// queues it behind a length prefix and connects. ProbeReady then completes the sending or reads,
// and TakeMessage passes over messages that are not the awaited answer and hands the right one to
// shcDnsParse and judge. Finish reports the result, and the methods leave the target alone after
// it.
enum DnsMode : uint32_t {
  kAnyHost = 1,
  kGoodHost,
  kSpecificHost,
  kAnyMailEx,
  kGoodMailEx,
  kSpecificMailEx,
  kVerySpecificMailEx
};
inline constexpr uint16_t kTypeA = 1, kTypeMx = 15, kClassIn = 1;
// Masks for the header's second 16-bit word, the one shcDnsQuery writes and shcDnsParse stores as
// flags.
inline constexpr uint16_t kFlagResponse = 0x8000, kFlagTruncated = 0x0200, kFlagRecursion = 0x0100;
inline constexpr size_t kHeader = 12, kNameMost = 255, kLabelMost = 63;
inline constexpr size_t kMostMessage = 65535;
inline constexpr int kBsdEwouldblock = 35;

// DNS names compare without regard to case, and a final dot only marks the root. Both sides of a
// comparison go through here, so "Mail.Example.COM." and "mail.example.com" are equal.
std::string lowerNoDot(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// The name at *at (compression followed), advancing *at past it in the
// message; false when it runs past the message, is too long or loops.
bool readName(const uint8_t* m, size_t length, size_t* at, std::string* name) {
  size_t pos = *at, total = 0;
  bool jumped = false;
  name->clear();
  // Each jump must go backwards, so a name cannot loop.
  size_t lowestJump = pos;
  for (;;) {
    if (pos >= length) return false;
    const uint8_t label = m[pos];
    if ((label & 0xC0) == 0xC0) {
      if (pos + 1 >= length) return false;
      // A pointer is two bytes with the top two bits set and a 14-bit offset from the start of the
      // message: C0 0C points to 12, the first byte after the header.
      const size_t to = size_t(label & 0x3F) << 8 | m[pos + 1];
      // Only the first jump fixes where the caller goes on, right after the pointer; what is read
      // later lies elsewhere in the message.
      if (!jumped) *at = pos + 2;
      jumped = true;
      if (to >= lowestJump) return false;
      lowestJump = to;
      pos = to;
      continue;
    }
    if (label > kLabelMost) return false;
    if (label == 0) {
      if (!jumped) *at = pos + 1;
      return true;
    }
    // Counts each label with its length byte, as the limit of 255 applies to the encoded form.
    total += label + 1u;
    if (total > kNameMost || pos + 1 + label > length) return false;
    if (!name->empty()) name->push_back('.');
    name->append(reinterpret_cast<const char*>(m + pos + 1), label);
    pos += 1 + label;
  }
}

uint32_t dottedAddress(const std::string& text) {
  unsigned a, b, c, d;
  char end;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return 0;
  return a << 24 | b << 16 | c << 8 | d;
}

// Whether every "{name}" (mode 6) or "{pref-name}" (mode 7) of the
// response text is among the exchanges; an empty list matches nothing.
bool exchangesListed(const ShcDnsAnswer& answer, const uint8_t* profile, bool withPreference) {
  const std::string text = shcProfileText(profile, kShcProfileResponse, kShcProfileResponseWidth);
  char element[kShcProfileResponseWidth + 1];
  int n = 1;
  // A length above 2 means there is something between the braces, so the walk ends at the first
  // missing or empty element.
  for (; shc_DnsListGet(text.c_str(), n, element, sizeof element) > 2; ++n) {
    std::string wanted(element + 1, std::strlen(element) - 2);
    int preference = -1;
    if (withPreference) {
      const size_t dash = wanted.find('-');
      // In mode 7 one element without a preference fails the whole list.
      if (dash == std::string::npos || dash == 0) return false;
      preference = std::atoi(wanted.substr(0, dash).c_str());
      wanted.erase(0, dash + 1);
    }
    wanted = lowerNoDot(wanted);
    const bool found = std::any_of(answer.exchanges.begin(), answer.exchanges.end(), [&](const auto& mx) {
      // With -1, as in mode 6, any preference will do. "{10-mx.a.b}" in mode 7 needs an exchange
      // "mx.a.b" with exactly 10.
      return mx.second == wanted && (preference < 0 || mx.first == preference);
    });
    if (!found) return false;
  }
  return n > 1;
}

uint32_t judge(const ShcDnsAnswer& answer, const uint8_t* profile) {
  const uint32_t mode = ose::get32(profile, kShcProfileMode);
  // In these two modes any answer that parses proves the server alive, even one that carries an
  // error code.
  if (mode == kAnyHost || mode == kAnyMailEx) return kShcStatusUp;
  // The low four bits are the response code; in the remaining modes anything but 0 means down.
  if ((answer.flags & 0x000F) != 0) return kShcStatusDown;
  bool up = false;
  switch (mode) {
    case kGoodHost: up = !answer.addresses.empty(); break;
    case kSpecificHost: {
      const uint32_t wanted = dottedAddress(shcProfileText(profile, kShcProfileResponse, kShcProfileResponseWidth));
      // The test for 0 keeps an unreadable response text from matching an answer of 0.0.0.0.
      up = wanted != 0 && std::find(answer.addresses.begin(), answer.addresses.end(), wanted) != answer.addresses.end();
      break;
    }
    case kGoodMailEx: up = !answer.exchanges.empty(); break;
    case kSpecificMailEx: up = exchangesListed(answer, profile, false); break;
    case kVerySpecificMailEx: up = exchangesListed(answer, profile, true); break;
    default: break;
  }
  return up ? kShcStatusUp : kShcStatusDown;
}

}  // namespace

// Gives an empty string when the name cannot be encoded, which StartProbe takes as a failed probe.
std::string shcDnsQuery(const std::string& name, uint16_t id, uint16_t qtype) {
  std::string q(kHeader, '\0');
  ose::put16(q.data(), 0, id);
  ose::put16(q.data(), 2, kFlagRecursion);
  ose::put16(q.data(), 4, 1);
  const std::string bare = lowerNoDot(name);
  // Encoding adds a length byte in front and a zero at the end, so 253 characters are the most
  // that fit in 255.
  if (bare.empty() || bare.size() > kNameMost - 2) return {};
  // The last label moves start one past the size, which ends the loop. Start equal to the size
  // means a dot was left at the end, and the empty label is refused.
  for (size_t start = 0; start <= bare.size();) {
    const size_t dot = std::min(bare.find('.', start), bare.size());
    const size_t label = dot - start;
    if (label == 0 || label > kLabelMost) return {};
    q.push_back(char(label));
    q.append(bare, start, label);
    start = dot + 1;
  }
  q.push_back('\0');
  for (uint16_t word : {qtype, kClassIn}) {
    q.push_back(char(word >> 8));
    q.push_back(char(word & 0xFF));
  }
  return q;
}

// The answer may be partly filled when this returns false, so its records count only on true.
bool shcDnsParse(const uint8_t* m, size_t length, ShcDnsAnswer* answer) {
  if (length < kHeader) return false;
  answer->id = ose::get16(m, 0);
  answer->flags = ose::get16(m, 2);
  const uint16_t questions = ose::get16(m, 4), answers = ose::get16(m, 6);
  size_t at = kHeader;
  std::string name;
  for (uint16_t i = 0; i < questions; ++i) {
    if (!readName(m, length, &at, &name) || at + 4 > length) return false;
    at += 4;
  }
  for (uint16_t i = 0; i < answers; ++i) {
    // The ten fixed bytes after the name are type, class, time to live and data length. Records of
    // other types, such as aliases, are stepped over.
    if (!readName(m, length, &at, &name) || at + 10 > length) return false;
    const uint16_t type = ose::get16(m, at), klass = ose::get16(m, at + 2), rdLength = ose::get16(m, at + 8);
    at += 10;
    if (at + rdLength > length) return false;
    if (klass == kClassIn && type == kTypeA && rdLength == 4) answer->addresses.push_back(ose::get32(m, at));
    if (klass == kClassIn && type == kTypeMx && rdLength >= 3) {
      size_t exchangeAt = at + 2;
      std::string exchange;
      // The name follows the two-byte preference and is bounded by the record's own end, though
      // pointers may still lead back to earlier parts of the message.
      if (!readName(m, at + rdLength, &exchangeAt, &exchange)) return false;
      answer->exchanges.emplace_back(ose::get16(m, at), lowerNoDot(exchange));
    }
    // Moves by the stated length, not by what was read, so the next record is found in either
    // case.
    at += rdLength;
  }
  return true;
}

ShcDns::ShcDns(uint32_t method, const char* methodName, bool overTcp)
    : ShcProbe(method, methodName), overTcp_(overTcp) {}

void ShcDns::HandleSignal(ose::SIGNAL* sig) {
  shcTrace(kShcDbgRxWarn, "%s::HandleSignal: unexpected signal %u from %08x freed\n", methodName_,
           unsigned(ose::get32(sig, 0)), unsigned(ose::sender(&sig)));
  ose::free_buf(&sig);
}

void ShcDns::StartProbe(ShcTarget& target, const uint8_t* profile) {
  const uint32_t mode = ose::get32(profile, kShcProfileMode);
  uint8_t random[16] = {};
  shc_GetRandom(random);
  // Modes from kAnyMailEx up ask for mail exchanges, the lower ones for addresses. The random id
  // makes it possible to tell this query's answer from others.
  const std::string query = shcDnsQuery(shcProfileText(profile, kShcProfileRequest, kShcProfileRequestWidth),
                                        ose::get16(random, 0), mode >= kAnyMailEx ? kTypeMx : kTypeA);
  if (query.empty()) {
    shcTrace(kShcDbgError, "%s: ERROR! the request text is not a domain name\n", methodName_);
    return Finish(target, kShcStatusDown);
  }
  target.transaction = ose::get16(query.data(), 0);  // the query id awaited
  if (overTcp_) {
    // Over TCP each DNS message is preceded by its length in two bytes, high byte first.
    target.request = std::string{char(query.size() >> 8), char(query.size() & 0xFF)} + query;
    return ConnectTarget(target);
  }
  target.fd = ksl::ksl_socket(ksl::BSD_AF_INET, ksl::BSD_SOCK_DGRAM, 0);
  int on = 1;
  uint8_t to[ksl::KSL_SOCKADDR_IN_BYTES] = {ksl::KSL_SOCKADDR_IN_BYTES, ksl::BSD_AF_INET};
  ose::put16(to, 2, target.port);
  std::memcpy(to + 4, target.address, 4);
  // Connected, so that only the target's datagrams reach the socket.
  if (target.fd < 0 || ksl::ksl_ioctl(target.fd, ksl::BSD_FIONBIO, &on) < 0 ||
      ksl::ksl_connect(target.fd, to, sizeof to) != 0 ||
      ksl::ksl_send(target.fd, query.data(), int(query.size()), 0) != int(query.size()))
    return Finish(target, kShcStatusDown);
  // Marks the query as sent; ProbeReady would otherwise take the next event for a finished
  // connection.
  target.wantRead = true;
}

void ShcDns::ProbeReady(ShcTarget& target, const uint8_t* profile) {
  if (!target.wantRead) {
    const bool connected = Connected(target);
    if (!connected || !SendQueued(target)) Finish(target, kShcStatusDown);
    return;
  }
  overTcp_ ? ReadTcp(target, profile) : ReadUdp(target, profile);
}

void ShcDns::ReadUdp(ShcTarget& target, const uint8_t* profile) {
  uint8_t datagram[4096];
  const int got = ksl::ksl_recv(target.fd, datagram, sizeof datagram, 0);
  // Nothing to read yet is no failure, and the probe goes on waiting.
  if (got < 0 && *ksl::ksl_errno() == kBsdEwouldblock) return;
  // A refused port comes back as an error of the connected socket.
  if (got < 0) return Finish(target, kShcStatusDown);
  TakeMessage(target, profile, datagram, size_t(got));
}

void ShcDns::ReadTcp(ShcTarget& target, const uint8_t* profile) {
  const ShcRead read = ReadMore(target, 2 + kMostMessage);
  for (;;) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(target.received.data());
    // Goes on only when the prefix and the whole message are there; a stream may deliver them in
    // pieces.
    if (target.received.size() < 2 || target.received.size() < 2u + ose::get16(bytes, 0)) break;
    const size_t length = ose::get16(bytes, 0);
    if (TakeMessage(target, profile, bytes + 2, length)) return;
    // Drops a message that was passed over, so that the next one in the buffer gets its turn.
    target.received.erase(0, 2 + length);
  }
  // Tested after the loop, so an answer that arrives together with the end of the stream still
  // counts.
  if (read == kShcReadEnd) Finish(target, kShcStatusDown);
}

// Returns true when the probe has been finished and the caller must stop, false when the message
// was not the answer and waiting goes on.
bool ShcDns::TakeMessage(ShcTarget& target, const uint8_t* profile, const uint8_t* message, size_t length) {
  if (length < kHeader || ose::get16(message, 0) != target.transaction ||
      (ose::get16(message, 2) & kFlagResponse) == 0) {
    shcTrace(kShcDbgRxWarn, "%s: a message of %u bytes that is not the answer passed over\n", methodName_,
             unsigned(length));
    return false;
  }
  ShcDnsAnswer answer;
  const bool parsed = shcDnsParse(message, length, &answer);
  if (!parsed)
    shcTrace(kShcDbgRxWarn, "%s: an answer of %u bytes that does not parse\n", methodName_, unsigned(length));
  // A truncated UDP answer may lack the record sought and counts as down; there is no second try
  // over TCP.
  const bool truncated = !overTcp_ && (answer.flags & kFlagTruncated) != 0;
  Finish(target, parsed && !truncated ? judge(answer, profile) : kShcStatusDown);
  return true;
}

void ShcDns::PrintProfileFields(const uint8_t* record) const { shcPrintModeRequestResponse(record); }

ShcUDns::ShcUDns() : ShcDns(kShcTypeDnsUdp, "ShcUDns", false) {}

void ShcUDns::Initialize() {
  ShcProbe::Initialize();
  shc_initUDnsInfoShellCmd(this);
}

void ShcUDns::PrintUDnsServerHealthInfo() const {
  utils::fdprintf(1, "ShcUDns (DNS over UDP) process %08x\n", unsigned(ose::current_process()));
  PrintServerCheckInfo();
}

ShcTDns::ShcTDns() : ShcDns(kShcTypeDnsTcp, "ShcTDns", true) {}

void ShcTDns::Initialize() {
  ShcProbe::Initialize();
  shc_initTDnsInfoShellCmd(this);
}

void ShcTDns::PrintTDnsServerHealthInfo() const {
  utils::fdprintf(1, "ShcTDns (DNS over TCP) process %08x\n", unsigned(ose::current_process()));
  PrintServerCheckInfo();
}

void shcUDnsEntry() {
  ShcUDns probe;
  probe.Run();
}

void shcTDnsEntry() {
  ShcTDns probe;
  probe.Run();
}

}  // namespace fulcrum
