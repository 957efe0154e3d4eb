// The raw probe processes "shcURaw" and "shcTRaw" (see shc_probe.h and
// PROBES.md): hex streams exchanged state by state.
#include <algorithm>
#include <cstring>

#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_signals.h"
#include "kosInetApi/ksl.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

namespace ksl = kosInetApi;

inline constexpr uint32_t kSpecificResponse = 2;
inline constexpr size_t kMostAnswer = 64 * 1024;
inline constexpr int kBsdEwouldblock = 35;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks a state: each transaction-id run as its bytes, each pair of hex
// digits (or wildcards, when allowed) as a byte and its mask.
bool walkState(const std::string& state, uint32_t transaction, bool wildcards, std::string* bytes, std::string* masks) {
  for (size_t i = 0; i < state.size();) {
    if (state[i] == '#') {
      const size_t run =
          state.find_first_not_of('#', i) == std::string::npos ? state.size() - i : state.find_first_not_of('#', i) - i;
      if (run != 2 && run != 4 && run != 8) return false;
      for (size_t k = run / 2; k-- > 0;) {
        bytes->push_back(char(transaction >> (8 * k) & 0xFF));
        if (masks != nullptr) masks->push_back(char(0xFF));
      }
      i += run;
      continue;
    }
    if (i + 1 >= state.size()) return false;
    uint8_t value = 0, mask = 0;
    for (size_t d = 0; d < 2; ++d) {
      const char c = state[i + d];
      const int digit = hexDigit(c);
      if (digit < 0 && !(wildcards && c == '?')) return false;
      value = uint8_t(value << 4 | (digit < 0 ? 0 : digit));
      mask = uint8_t(mask << 4 | (digit < 0 ? 0 : 0xF));
    }
    bytes->push_back(char(value));
    if (masks != nullptr) masks->push_back(char(mask));
    i += 2;
  }
  return true;
}

}  // namespace

std::vector<std::string> shcRawStates(const std::string& text) {
  if (text.empty() || text.front() != '{') return {text};
  std::vector<std::string> states;
  for (size_t at = 0; at < text.size() && text[at] == '{';) {
    const size_t close = text.find('}', at);
    if (close == std::string::npos) break;
    states.push_back(text.substr(at + 1, close - at - 1));
    at = close + 1;
  }
  return states;
}

bool shcRawRequestBytes(const std::string& state, uint32_t transaction, std::string* bytes) {
  bytes->clear();
  return walkState(state, transaction, false, bytes, nullptr);
}

bool shcRawResponsePattern(const std::string& state, uint32_t transaction, std::string* bytes, std::string* masks) {
  bytes->clear();
  masks->clear();
  return walkState(state, transaction, true, bytes, masks);
}

ShcRaw::ShcRaw(uint32_t method, const char* methodName, bool overTcp)
    : ShcProbe(method, methodName), overTcp_(overTcp) {}

void ShcRaw::HandleSignal(ose::SIGNAL* sig) {
  shcTrace(kShcDbgRxWarn, "%s::HandleSignal: unexpected signal %u from %08x freed\n", methodName_,
           unsigned(ose::get32(sig, 0)), unsigned(ose::sender(&sig)));
  ose::free_buf(&sig);
}

bool ShcRaw::Fragmenting(const uint8_t* profile) const {
  return overTcp_ && shcEnv.rawTcpFragDelay != 0 &&
         shcRawStates(shcProfileText(profile, kShcProfileRequest, kShcProfileRequestWidth)).size() > 1;
}

bool ShcRaw::SendState(ShcTarget& target, const uint8_t* profile) {
  const std::vector<std::string> states =
      shcRawStates(shcProfileText(profile, kShcProfileRequest, kShcProfileRequestWidth));
  std::string bytes;
  if (target.step >= states.size() || !shcRawRequestBytes(states[target.step], target.transaction, &bytes)) {
    shcTrace(kShcDbgError, "%s: ERROR! request state %u is not a raw stream\n", methodName_, unsigned(target.step));
    return false;
  }
  shc_DumpRawBytes("raw request", reinterpret_cast<const uint8_t*>(bytes.data()),
                   uint8_t(std::min<size_t>(bytes.size(), 255)));
  target.received.clear();
  if (overTcp_) {
    target.request = bytes;
    target.wantRead = bytes.empty();
    return true;
  }
  target.wantRead = true;
  return bytes.empty() || ksl::ksl_send(target.fd, bytes.data(), int(bytes.size()), 0) == int(bytes.size());
}

void ShcRaw::StartProbe(ShcTarget& target, const uint8_t* profile) {
  target.transaction = ++transactions_;
  if (overTcp_) {
    ConnectTarget(target);
    if (target.probeStatus != 0) return;
    if (!SendState(target, profile)) return Finish(target, kShcStatusDown);
    target.wantRead = false;                    // the connection first
    if (Fragmenting(profile)) target.step = 1;  // the next state to send
    return;
  }
  target.fd = ksl::ksl_socket(ksl::BSD_AF_INET, ksl::BSD_SOCK_DGRAM, 0);
  int on = 1;
  uint8_t to[ksl::KSL_SOCKADDR_IN_BYTES] = {ksl::KSL_SOCKADDR_IN_BYTES, ksl::BSD_AF_INET};
  ose::put16(to, 2, target.port);
  std::memcpy(to + 4, target.address, 4);
  if (target.fd < 0 || ksl::ksl_ioctl(target.fd, ksl::BSD_FIONBIO, &on) < 0 ||
      ksl::ksl_connect(target.fd, to, sizeof to) != 0 || !SendState(target, profile))
    Finish(target, kShcStatusDown);
}

void ShcRaw::ProbeReady(ShcTarget& target, const uint8_t* profile) {
  if (!target.wantRead) {
    const bool fragmenting = Fragmenting(profile);
    const size_t states = shcRawStates(shcProfileText(profile, kShcProfileRequest, kShcProfileRequestWidth)).size();
    // Woken for the next fragment: it is queued now.
    if (fragmenting && target.request.empty() && target.step < states) {
      const uint32_t next = target.step;
      if (!SendState(target, profile)) return Finish(target, kShcStatusDown);
      target.step = next + 1;
    }
    if (!Connected(target) || !SendQueued(target)) return Finish(target, kShcStatusDown);
    if (fragmenting && target.request.empty() && target.step < states) {
      target.wantRead = false;
      target.wakeUs = NowUs() + uint64_t(shcEnv.rawTcpFragDelay) * 1000;
    }
    return;
  }
  if (!overTcp_) {
    char datagram[4096];
    const int got = ksl::ksl_recv(target.fd, datagram, sizeof datagram, 0);
    if (got < 0 && *ksl::ksl_errno() == kBsdEwouldblock) return;
    if (got < 0) return Finish(target, kShcStatusDown);
    target.received.assign(datagram, size_t(got));
    return Judge(target, profile, true);
  }
  const ShcRead read = ReadMore(target, kMostAnswer);
  if (read == kShcReadNothing) return;
  if (read == kShcReadMore) Judge(target, profile, false);
  if (read == kShcReadEnd && target.probeStatus == 0) Finish(target, kShcStatusDown);
}

// The answer so far against the awaited response state (with
// fragments: every response state one after another).
void ShcRaw::Judge(ShcTarget& target, const uint8_t* profile, bool datagram) {
  shc_DumpRawBytes("raw response", reinterpret_cast<const uint8_t*>(target.received.data()),
                   uint8_t(std::min<size_t>(target.received.size(), 255)));
  const std::vector<std::string> states =
      shcRawStates(shcProfileText(profile, kShcProfileResponse, kShcProfileResponseWidth));
  std::string expected, masks;
  bool any = ose::get32(profile, kShcProfileMode) != kSpecificResponse;
  const bool whole = Fragmenting(profile);
  for (size_t i = whole ? 0 : target.step; !any && i < (whole ? states.size() : target.step + 1u); ++i) {
    std::string bytes, mask;
    if (i >= states.size()) {
      any = true;  // no response state of its own
      break;
    }
    if (!shcRawResponsePattern(states[i], target.transaction, &bytes, &mask)) return Finish(target, kShcStatusDown);
    expected += bytes;
    masks += mask;
  }
  if (any) return target.received.empty() ? void() : Advance(target, profile);
  const std::string& got = target.received;
  if (got.size() > expected.size() || (datagram && got.size() != expected.size()))
    return Finish(target, kShcStatusDown);
  for (size_t i = 0; i < got.size(); ++i)
    if (((got[i] ^ expected[i]) & masks[i]) != 0) return Finish(target, kShcStatusDown);
  if (got.size() == expected.size()) Advance(target, profile);
}

void ShcRaw::Advance(ShcTarget& target, const uint8_t* profile) {
  const size_t states = shcRawStates(shcProfileText(profile, kShcProfileRequest, kShcProfileRequestWidth)).size();
  if (Fragmenting(profile) || ++target.step >= states) return Finish(target, kShcStatusUp);
  if (!SendState(target, profile)) Finish(target, kShcStatusDown);
}

void ShcRaw::PrintProfileFields(const uint8_t* record) const { shcPrintModeRequestResponse(record); }

ShcURaw::ShcURaw() : ShcRaw(kShcTypeRawUdp, "ShcURaw", false) {}

void ShcURaw::Initialize() {
  ShcProbe::Initialize();
  shc_initURawInfoShellCmd(this);
}

void ShcURaw::PrintURawServerHealthInfo() const {
  utils::fdprintf(1, "ShcURaw (raw UDP) process %08x\n", unsigned(ose::current_process()));
  PrintServerCheckInfo();
}

ShcTRaw::ShcTRaw() : ShcRaw(kShcTypeRawTcp, "ShcTRaw", true) {}

void ShcTRaw::Initialize() {
  ShcProbe::Initialize();
  shc_initTRawInfoShellCmd(this);
}

void ShcTRaw::PrintTRawServerHealthInfo() const {
  utils::fdprintf(1, "ShcTRaw (raw TCP) process %08x\n", unsigned(ose::current_process()));
  PrintServerCheckInfo();
}

void shcURawEntry() {
  ShcURaw probe;
  probe.Run();
}

void shcTRawEntry() {
  ShcTRaw probe;
  probe.Run();
}

}  // namespace fulcrum
