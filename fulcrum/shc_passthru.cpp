// The TCP pass-through probe process "shcPassThru" (see shc_probe.h).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fulcrum/shc_probe.h"
#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_signals.h"
#include "kosInetApi/ksl.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

namespace ksl = kosInetApi;

inline constexpr uint32_t kEchoLeast = 19, kEchoMost = 128;

// A size outside 19 to 128 falls back to the least, not to the nearer bound: 200 gives 19.
uint32_t echoSize(const uint8_t* profile) {
  const uint32_t size = ose::get32(profile, kShcPassThruEchoStringSize);
  return size >= kEchoLeast && size <= kEchoMost ? size : kEchoLeast;
}

// The echo of probe `number`: recognisable on the wire, and another for each
// probe, so that a late echo of an earlier cycle on a kept connection does
// not pass for this one's.
std::string echoText(uint32_t number, uint32_t size) {
  // The seven characters of the prefix, eight hex digits and the NUL fill the 16 bytes exactly.
  char head[16];
  std::snprintf(head, sizeof head, "shc-pt %08x", unsigned(number));
  std::string text = head;
  // Letters fill the text up to its size: probe 1 with size 19 sends "shc-pt 00000001abcd".
  for (size_t i = 0; text.size() < size; ++i) text += char('a' + i % 26);
  return text;
}

}  // namespace

ShcTPassThru::ShcTPassThru() : ShcProbe(kShcTypePassThru, "ShcTPassThru") {}

// Runs before the base destructor, which shuts down the socket layer, so the kept connections are
// closed while that layer is still up.
ShcTPassThru::~ShcTPassThru() {
  for (const auto& [key, fd] : kept_) ksl::ksl_close(fd);
}

void ShcTPassThru::Initialize() {
  ShcProbe::Initialize();
  shc_initTPassThruInfoShellCmd(this);
}

void ShcTPassThru::HandleSignal(ose::SIGNAL* sig) {
  shcTrace(kShcDbgRxWarn, "ShcTPassThru::HandleSignal: unexpected signal %u from %08x freed\n",
           unsigned(ose::get32(sig, 0)), unsigned(ose::sender(&sig)));
  ose::free_buf(&sig);
}

// Depends on groupId_, which ProbeGroup sets before any probe starts. The service id alone would
// mix up the connections of two groups that share a server.
ShcTPassThru::Key ShcTPassThru::KeyOf(const ShcTarget& target) const { return {groupId_, target.realServiceId}; }

void ShcTPassThru::ProbeGroup(ShcProbeGroup& group) {
  groupId_ = group.id;
  // reused_ is keyed by target address. It is emptied before and after the cycle, because a later
  // configuration may free a target and another may take its place in memory.
  reused_.clear();
  ShcProbe::ProbeGroup(group);
  reused_.clear();
  CloseStale();
}

// Kept connections whose group or target is gone are of no further use.
void ShcTPassThru::CloseStale() {
  for (auto it = kept_.begin(); it != kept_.end();) {
    const auto group = groups_.find(it->first.first);
    const bool kept =
        group != groups_.end() && std::any_of(group->second.targets.begin(), group->second.targets.end(),
                                              [&](const ShcTarget& t) { return t.realServiceId == it->first.second; });
    if (kept) {
      ++it;
      continue;
    }
    ksl::ksl_close(it->second);
    // erase returns the next element, so the iterator stays valid while entries go.
    it = kept_.erase(it);
  }
}

void ShcTPassThru::StartProbe(ShcTarget& target, const uint8_t* profile) {
  const uint32_t mode = ose::get32(profile, kShcPassThruMode);
  if (mode < kShcPassThruTcpHandshake || mode > kShcPassThruPersistentEcho) {
    shcTrace(kShcDbgError, "ShcTPassThru: mode %u of the profile is none of 1 to 3: failed\n", unsigned(mode));
    return Finish(target, kShcStatusDown);
  }
  const uint32_t port = ose::get32(profile, kShcPassThruDstPort);
  if (ose::get32(profile, kShcPassThruDstAddress) == 0 || port == 0 || port > 0xFFFF) {
    shcTrace(kShcDbgError, "ShcTPassThru: the profile names no destination address and port: failed\n");
    return Finish(target, kShcStatusDown);
  }
  // The number goes into the echo text. QueueEcho and ReadEcho both build the text from it, so it
  // must not change during the probe.
  target.transaction = ++probes_;
  const auto found = kept_.find(KeyOf(target));
  if (mode != kShcPassThruPersistentEcho || found == kept_.end()) return Connect(target, profile);
  target.fd = found->second;
  // The connection now belongs to the target. Were it left in kept_ too, a failed probe would
  // close it in Finish and the next cycle would pick up a dead descriptor.
  kept_.erase(found);
  reused_[&target] = true;
  QueueEcho(target, profile);
}

// A connection to the destination, routed through the target.
void ShcTPassThru::Connect(ShcTarget& target, const uint8_t* profile) {
  // Step 0 waits for the connection, step 1 exchanges the echo.
  target.step = 0;
  target.fd = ksl::ksl_socket(ksl::BSD_AF_INET, ksl::BSD_SOCK_STREAM, 0);
  int on = 1;
  if (target.fd < 0 || ksl::ksl_ioctl(target.fd, ksl::BSD_FIONBIO, &on) < 0) return Finish(target, kShcStatusDown);
  uint8_t to[ksl::KSL_SOCKADDR_IN_BYTES] = {ksl::KSL_SOCKADDR_IN_BYTES, ksl::BSD_AF_INET};
  ose::put16(to, 2, uint16_t(ose::get32(profile, kShcPassThruDstPort)));
  ose::put32(to, 4, ose::get32(profile, kShcPassThruDstAddress));
  // The end of a non-blocking connect shows as writable, so the probe waits for writing first.
  target.wantRead = false;
  if (ksl::ksl_connect_routeto(target.fd, to, sizeof to, ose::get32(target.address, 0)) != 0 &&
      *ksl::ksl_errno() != ose::BSD_EINPROGRESS)
    Finish(target, kShcStatusDown);
}

void ShcTPassThru::QueueEcho(ShcTarget& target, const uint8_t* profile) {
  target.step = 1;
  target.received.clear();
  target.request = echoText(target.transaction, echoSize(profile));
  target.wantRead = false;
}

// Called when the socket is ready. After a good connect the handshake mode is done; the echo modes
// queue their text and send it in the same call, since the socket is writable already. SendQueued
// turns wantRead on once all is sent, and later calls read.
void ShcTPassThru::ProbeReady(ShcTarget& target, const uint8_t* profile) {
  if (target.step == 0) {
    if (!Connected(target)) return Failed(target, profile);
    if (ose::get32(profile, kShcPassThruMode) == kShcPassThruTcpHandshake) return Finish(target, kShcStatusUp);
    QueueEcho(target, profile);
  }
  if (!target.wantRead) {
    if (!SendQueued(target)) Failed(target, profile);
    return;
  }
  ReadEcho(target, profile);
}

void ShcTPassThru::ReadEcho(ShcTarget& target, const uint8_t* profile) {
  const std::string expected = echoText(target.transaction, echoSize(profile));
  const ShcRead read = ReadMore(target, expected.size());
  if (read == kShcReadNothing) return;
  // Compares what has come so far with the same length of the expected text, so a wrong byte ends
  // the probe at once while a partial echo may go on.
  if (expected.compare(0, target.received.size(), target.received) != 0) {
    shcTrace(kShcDbgTrace, "ShcTPassThru: %u.%u.%u.%u echoed other bytes\n", target.address[0], target.address[1],
             target.address[2], target.address[3]);
    return Finish(target, kShcStatusDown);
  }
  if (target.received.size() < expected.size()) {
    if (read == kShcReadEnd) Failed(target, profile);
    return;
  }
  if (ose::get32(profile, kShcPassThruMode) == kShcPassThruPersistentEcho) {
    // An older connection under the same key is closed and replaced, so that each key holds one
    // descriptor and none leaks.
    auto [slot, made] = kept_.try_emplace(KeyOf(target), target.fd);
    if (!made) {
      ksl::ksl_close(slot->second);
      slot->second = target.fd;
    }
    // Takes the descriptor away from the target, because Finish closes any that is not negative.
    target.fd = -1;
  }
  Finish(target, kShcStatusUp);
}

// A kept connection the server closed while idle is made anew, once; any
// other failure ends the probe.
void ShcTPassThru::Failed(ShcTarget& target, const uint8_t* profile) {
  auto reused = reused_.find(&target);
  // Only a connection taken from kept_, not yet retried and without a byte received, gets a second
  // try. Once part of an echo has come, a break counts against the server.
  if (reused == reused_.end() || !reused->second || !target.received.empty()) return Finish(target, kShcStatusDown);
  reused->second = false;
  // Closed directly and not through Finish, which would end the probe and give back its slot.
  // startedUs stays as it was, so both tries share one timeout.
  ksl::ksl_close(target.fd);
  Connect(target, profile);
}

void ShcTPassThru::PrintProfileFields(const uint8_t* record) const {
  const uint32_t a = ose::get32(record, kShcPassThruDstAddress);
  utils::fdprintf(1, "    mode %u dstAddress %u.%u.%u.%u dstPort %u echoStringSize %u\n",
                  unsigned(ose::get32(record, kShcPassThruMode)), a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
                  unsigned(ose::get32(record, kShcPassThruDstPort)),
                  unsigned(ose::get32(record, kShcPassThruEchoStringSize)));
}

void ShcTPassThru::PrintTPassThruServerHealthInfo() const {
  utils::fdprintf(1, "ShcTPassThru (TCP PASSTHRU) process %08x kept connections %u\n", unsigned(ose::current_process()),
                  unsigned(kept_.size()));
  PrintServerCheckInfo();
}

void shcPassThruEntry() {
  ShcTPassThru probe;
  probe.Run();
}

}  // namespace fulcrum
