// The ICMP probe processes "shcLayerThree" and "shcLayerThreeRcv" (see
// shc_probe.h and PROBES.md).
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_scheduler.h"
#include "fulcrum/shc_signals.h"
#include "kit/bsdnet/bsd.h"
#include "kosInetApi/ksl.h"
#include "kosInetApi/ksl_signals.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

namespace ksl = kosInetApi;

inline constexpr uint8_t kEchoRequest = 8, kEchoReply = 0;
inline constexpr size_t kIcmpChecksum = 2, kIcmpIdentifier = 4, kIcmpSequence = 6;
inline constexpr size_t kIpSource = 12;
inline constexpr size_t kTextLength = sizeof kShcIcmpProbeText - 1;
static_assert(kShcIcmpText + kTextLength == kShcIcmpProbeBytes, "the probe text fills the echo");

// The echo's identifier names the service group, so that the receive side
// finds the group of a reply.
uint16_t identifierOf(uint32_t group) { return uint16_t(group & 0xFFFF); }

uint64_t wallUs() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  return uint64_t(tv.tv_sec) * 1000000 + uint64_t(tv.tv_usec);
}

// A raw ICMP socket of the realm's socket service; -1 when refused (the
// service's sockets are Linux's, so raw ones need CAP_NET_RAW).
int rawIcmpSocket(const char* who) {
  const int fd = ksl::ksl_socket(ksl::BSD_AF_INET, bsdnet::BSD_SOCK_RAW, bsdnet::BSD_IPPROTO_ICMP);
  if (fd < 0) shcTrace(kShcDbgError, "%s: ERROR! no raw ICMP socket (errno %d)\n", who, *ksl::ksl_errno());
  return fd;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transmit side

ShcLayerThree::ShcLayerThree() : ShcProbe(kShcTypeIcmp, "ShcLayerThree") {}

ShcLayerThree::~ShcLayerThree() { CloseNetworkInterface(); }

void ShcLayerThree::Initialize() {
  ShcProbe::Initialize();
  shc_initL3InfoShellCmd(this);
}

uint32_t ShcLayerThree::InitializeNetworkInterface(uint32_t realm) {
  if (const uint32_t rv = ShcProbe::InitializeNetworkInterface(realm); rv != 0) return rv;
  if (socket_ < 0) socket_ = rawIcmpSocket(methodName_);
  return socket_ < 0 ? 1 : 0;
}

void ShcLayerThree::CloseNetworkInterface() {
  if (socket_ >= 0) ksl::ksl_close(socket_);
  socket_ = -1;
  ShcProbe::CloseNetworkInterface();
}

void ShcLayerThree::HandleSignal(ose::SIGNAL* sig) {
  // Replies and releases of a cycle that ended already.
  const uint32_t number = ose::get32(sig, 0);
  if (number != SHC_L3_ECHO_REPLY_SIG && number != SHC_PROBE_FINISH_SIG)
    shcTrace(kShcDbgRxWarn, "ShcLayerThree::HandleSignal: unexpected signal %u from %08x freed\n", unsigned(number),
             unsigned(ose::sender(&sig)));
  ose::free_buf(&sig);
}

bool ShcLayerThree::IssueProbePacket(const ShcProbeGroup& group, const ShcTarget& target) {
  const ose::PROCESS receiver = ose::PROCESS(ose::get_envp(ose::current_process(), "LayerThreeReceiveProcId"));
  const uint32_t owner = receiver != 0 ? uint32_t(ose::get_envp(receiver, "LayerThreeOwnerId")) : 0;
  uint8_t echo[kShcIcmpProbeBytes] = {kEchoRequest, 0};
  ose::put16(echo, kIcmpIdentifier, identifierOf(group.id));
  ose::put16(echo, kIcmpSequence, sequence_);
  const uint64_t now = wallUs();
  ose::put32(echo, kShcIcmpSeconds, uint32_t(now / 1000000));
  ose::put32(echo, kShcIcmpMicroseconds, uint32_t(now % 1000000));
  ose::put32(echo, kShcIcmpOwner, owner);
  std::memcpy(echo + kShcIcmpText, kShcIcmpProbeText, kTextLength);
  ose::put16(echo, kIcmpChecksum, shcLayerThreeIcmpChecksum(echo, sizeof echo));
  uint8_t to[ksl::KSL_SOCKADDR_IN_BYTES] = {ksl::KSL_SOCKADDR_IN_BYTES, ksl::BSD_AF_INET};
  std::memcpy(to + 4, target.address, 4);
  return ksl::ksl_sendto(socket_, echo, sizeof echo, 0, to, sizeof to) == int(sizeof echo);
}

// The echoes go out under the scheduler; the cycle ends when each answered
// probe's release came back as SHC_PROBE_FINISH_SIG and the rest ran out of
// time. Meanwhile only the receive side's signals are taken.
void ShcLayerThree::ProbeGroup(ShcProbeGroup& group) {
  const ose::PROCESS receiver = ose::PROCESS(ose::get_envp(ose::current_process(), "LayerThreeReceiveProcId"));
  shcProbeRequestScheduler(kShcSchedRegister, ose::current_process(), nullptr, receiver);
  const uint8_t* profile = ProfileOf(group);
  const uint64_t timeoutUs = TimeoutUs(profile);
  ++sequence_;
  std::vector<ShcTarget*> waiting = CycleTargets(group);
  uint32_t answered = 0, finished = 0;
  static const ose::SIGSELECT kReplies[] = {2, SHC_L3_ECHO_REPLY_SIG, SHC_PROBE_FINISH_SIG};
  for (;;) {
    const bool refused = !StartGranted(waiting, [&](ShcTarget& t) {
      if (!IssueProbePacket(group, t)) Finish(t, kShcStatusDown);
    });
    uint64_t nearest = UINT64_MAX;
    for (ShcTarget& t : group.targets) {
      if (t.onTheWire != 0 && NowUs() >= t.startedUs + timeoutUs) Finish(t, kShcStatusTimeout);
      if (t.onTheWire != 0) nearest = std::min(nearest, t.startedUs + timeoutUs);
    }
    if (waiting.empty() && nearest == UINT64_MAX && finished >= answered) return;
    const uint64_t now = NowUs();
    uint64_t waitUs = nearest > now ? nearest - now : 0;
    if (refused) waitUs = std::min<uint64_t>(waitUs, uint64_t(std::max(1u, shcEnv.waitDelay)) * 1000);
    if (nearest == UINT64_MAX && !refused) waitUs = timeoutUs;  // only releases are awaited
    ose::SIGNAL* sig = ose::receive_from(ose::OSTIME((waitUs + 999) / 1000), kReplies, receiver);
    if (sig == nullptr) {
      if (nearest == UINT64_MAX && waiting.empty()) return;  // a release that never came
      continue;
    }
    if (ose::get32(sig, 0) == SHC_PROBE_FINISH_SIG) {
      ++finished;
      ose::free_buf(&sig);
      continue;
    }
    if (ose::sigsize(&sig) >= kShcL3ReplySize && ose::get32(sig, kShcL3ReplyGroup) == group.id &&
        ose::get32(sig, kShcL3ReplySequence) == sequence_) {
      TakeReply(group, sig);
      ++answered;
    }
    ose::free_buf(&sig);
  }
}

// The receive side released the slot of the answered probe already.
void ShcLayerThree::TakeReply(ShcProbeGroup& group, ose::SIGNAL* reply) {
  const uint32_t address = ose::get32(reply, kShcL3ReplyAddress);
  for (ShcTarget& t : group.targets) {
    if (t.onTheWire == 0 || ose::get32(t.address, 0) != address) continue;
    t.onTheWire = 0;
    t.probeStatus = kShcStatusUp;
    t.latencyUs = ose::get32(reply, kShcL3ReplyLatency);
    return;
  }
}

void ShcLayerThree::PrintL3ServerHealthInfo() const {
  const ose::PROCESS receiver = ose::PROCESS(ose::get_envp(ose::current_process(), "LayerThreeReceiveProcId"));
  utils::fdprintf(1, "ShcLayerThree (ICMP) process %08x, receive process %08x, owner id %08x\n",
                  unsigned(ose::current_process()), unsigned(receiver),
                  unsigned(receiver != 0 ? ose::get_envp(receiver, "LayerThreeOwnerId") : 0));
  PrintServerCheckInfo();
}

void shcLayerThreeEntry() {
  ShcLayerThree probe;
  probe.Run();
}

// ---------------------------------------------------------------------------
// Receive side

ShcLayerThreeReceive::ShcLayerThreeReceive() : ShcProbe(kShcTypeIcmp, "ShcLayerThreeReceive") { cycles_ = false; }

ShcLayerThreeReceive::~ShcLayerThreeReceive() { CloseNetworkInterface(); }

void ShcLayerThreeReceive::Initialize() {
  ShcProbe::Initialize();
  transmitter_ = ose::PROCESS(ose::get_envp(ose::current_process(), "LayerThreeProcId"));
  shc_initL3RInfoShellCmd(this);
}

// The owner id that makes the socket service deliver a reply to this
// socket is the user id of the proxy that created it: an owner set on the
// socket reads back as that proxy, and is cleared again at once. It stands
// in this process's environment, where the transmit side reads it (also a
// transmit side made anew).
uint32_t ShcLayerThreeReceive::InitializeNetworkInterface(uint32_t realm) {
  if (const uint32_t rv = ShcProbe::InitializeNetworkInterface(realm); rv != 0) return rv;
  if (socket_ >= 0) return 0;
  socket_ = rawIcmpSocket(methodName_);
  if (socket_ < 0) return 1;
  const int on = 1;
  if (ksl::ksl_fcntl(socket_, ksl::BSD_F_SETOWN, int(ose::current_process())) == 0)
    ownerId_ = uint32_t(ksl::ksl_fcntl(socket_, ksl::BSD_F_GETOWN));
  ksl::ksl_fcntl(socket_, ksl::BSD_F_SETOWN, 0);
  if (ownerId_ == 0 ||
      ksl::ksl_setsockopt(socket_, ksl::BSD_SOL_SOCKET, int(ksl::SO_ASYNC_DELIVERY), &on, sizeof on) != 0) {
    shcTrace(kShcDbgError, "%s: ERROR! the raw socket has no owner id or no asynchronous delivery\n", methodName_);
    CloseNetworkInterface();
    return 1;
  }
  ose::set_envp(ose::current_process(), "LayerThreeOwnerId", ownerId_);
  return 0;
}

void ShcLayerThreeReceive::CloseNetworkInterface() {
  if (socket_ >= 0) ksl::ksl_close(socket_);
  socket_ = -1;
  ownerId_ = 0;
  ShcProbe::CloseNetworkInterface();
}

void ShcLayerThreeReceive::HandleSignal(ose::SIGNAL* sig) {
  const uint32_t number = ose::get32(sig, 0);
  const uint32_t size = ose::sigsize(&sig);
  if (number == ksl::KSL_ASYNC_DATA && ose::sender(&sig) == ose::PROCESS(ownerId_) && size >= ksl::KSL_ASYNC_BYTES &&
      int(ose::get32(sig, ksl::KSL_ASYNC_FD)) == socket_) {
    const uint32_t length = std::min(ose::get32(sig, ksl::KSL_ASYNC_COUNT), ksl::KSL_ASYNC_MAX_DATA);
    TakeDatagram(reinterpret_cast<const uint8_t*>(sig) + ksl::KSL_ASYNC_DATA_AREA, length);
  } else {
    shcTrace(kShcDbgRxWarn, "ShcLayerThreeReceive::HandleSignal: unexpected signal %u from %08x freed\n",
             unsigned(number), unsigned(ose::sender(&sig)));
  }
  ose::free_buf(&sig);
}

// A good reply is an echo reply of 64 bytes or more whose checksum holds,
// carrying our owner id and the probe text, from a target of the group its
// identifier names that has no result in this cycle, within the profile's
// timeout. Anything else is dropped: its probe ends at the timeout.
void ShcLayerThreeReceive::TakeDatagram(const uint8_t* datagram, uint32_t length) {
  if (length < 20) return;
  const uint32_t header = (datagram[0] & 0x0Fu) * 4;
  if (header < 20 || length < header + 1) return;
  const uint8_t* icmp = datagram + header;
  const uint32_t icmpLength = length - header;
  if (icmp[0] != kEchoReply) return;  // our own requests pass the socket on loopback
  const char* fault = nullptr;
  if (icmpLength < kShcIcmpProbeBytes)
    fault = "short";
  else if (shcLayerThreeIcmpChecksum(icmp, uint16_t(icmpLength)) != 0)
    fault = "with a bad checksum";
  else if (ose::get32(icmp, kShcIcmpOwner) != ownerId_)
    fault = "of another owner";
  else if (std::memcmp(icmp + kShcIcmpText, kShcIcmpProbeText, kTextLength) != 0)
    fault = "without the probe text";
  const uint32_t source = ose::get32(datagram, kIpSource);
  if (fault != nullptr) {
    shcTrace(kShcDbgRxWarn, "ShcLayerThreeReceive: echo reply from %s %s dropped\n", ksl::ksl_ntoa(source), fault);
    return;
  }
  uint32_t latencyUs = 0;
  ShcProbeGroup* group = nullptr;
  ShcTarget* target = AnsweredTarget(icmp, source, &latencyUs, &group);
  if (target == nullptr) return;
  target->probeStatus = kShcStatusUp;
  target->latencyUs = latencyUs;
  ose::SIGNAL* reply = ose::alloc(kShcL3ReplySize, SHC_L3_ECHO_REPLY_SIG);
  ose::put32(reply, kShcL3ReplyGroup, group->id);
  ose::put32(reply, kShcL3ReplySequence, ose::get16(icmp, kIcmpSequence));
  ose::put32(reply, kShcL3ReplyAddress, source);
  ose::put32(reply, kShcL3ReplyLatency, latencyUs);
  // Read at each reply: the realm master points the receive side at a
  // transmit side made anew.
  transmitter_ = ose::PROCESS(ose::get_envp(ose::current_process(), "LayerThreeProcId"));
  ose::send(&reply, transmitter_);
  shcProbeRequestScheduler(kShcSchedRelease, ose::current_process(), &waitCounter_);
}

// The target a reply answers, with the latency from the echoed send time;
// null for a reply of no group, of a target answered already in this cycle
// or past its timeout (its slot is given back by the transmit side then).
ShcTarget* ShcLayerThreeReceive::AnsweredTarget(const uint8_t* icmp, uint32_t source, uint32_t* latencyUs,
                                                ShcProbeGroup** group) {
  const uint16_t identifier = ose::get16(icmp, kIcmpIdentifier);
  auto found = std::find_if(groups_.begin(), groups_.end(),
                            [identifier](const auto& g) { return identifierOf(g.first) == identifier; });
  if (found == groups_.end() || found->second.targets.empty()) return nullptr;
  ShcProbeGroup& g = found->second;
  const uint8_t* profile = ProfileOf(g);
  if (profile == nullptr) return nullptr;
  const uint16_t sequence = ose::get16(icmp, kIcmpSequence);
  if (auto [at, made] = sequences_.try_emplace(g.id, sequence); made || at->second != sequence) {
    at->second = sequence;
    for (ShcTarget& t : g.targets) t.probeStatus = 0;
  }
  const uint64_t sent = uint64_t(ose::get32(icmp, kShcIcmpSeconds)) * 1000000 + ose::get32(icmp, kShcIcmpMicroseconds);
  const uint64_t now = wallUs();
  if (now < sent || now - sent > TimeoutUs(profile)) return nullptr;
  *latencyUs = uint32_t(now - sent);
  *group = &g;
  return static_cast<ShcTarget*>(shc_srcAddressInProbeList(source, &g.targets.front()));
}

void ShcLayerThreeReceive::PrintL3RServerHealthInfo() const {
  utils::fdprintf(1, "ShcLayerThreeReceive (ICMP) process %08x, transmit process %08x, owner id %08x\n",
                  unsigned(ose::current_process()), unsigned(transmitter_), unsigned(ownerId_));
  PrintServerCheckInfo();
}

void shcLayerThreeReceiveEntry() {
  ShcLayerThreeReceive probe;
  probe.Run();
}

}  // namespace fulcrum
