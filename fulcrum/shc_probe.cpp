// The part every probe process shares (see shc_probe.h).
#include "fulcrum/shc_probe.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_mail_probes.h"
#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_rtsp.h"
#include "fulcrum/shc_script.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_scheduler.h"
#include "fulcrum/shc_signals.h"
#include "kosInetApi/ksl.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/fmt.h"

namespace fulcrum {

namespace {

namespace ksl = kosInetApi;

// The form word at offset 4 of a configuration signal tells whether a profile record or a service
// group follows.
inline constexpr uint32_t kFormProfile = 0;
inline constexpr uint32_t kFormGroup = 1000;
inline constexpr int kBsdEwouldblock = 35;
inline constexpr size_t kMsgForm = 4, kMsgAction = 8, kMsgPayload = 12;
// The fields follow one another: the name at 32 is 65 wide and ends at 97, the profile name at 97
// is 66 wide and ends at 163, then comes the realm byte, and the entries start at 164.
inline constexpr size_t kMsgGroupCount = 16, kMsgGroupId = 24, kMsgGroupName = 32, kMsgGroupProfile = 97,
                        kMsgGroupRealm = 163, kMsgGroupEntries = 164;
// The group form ends in 108 zero bytes after its entries.
inline constexpr size_t kMsgGroupTrailer = 108;
inline constexpr size_t kMsgGroupNameWidth = 65, kMsgGroupProfileWidth = 66;
inline constexpr uint32_t kReportBytes = kShcUpdEntries + kShcUpdEntrySize * kShcUpdMaxEntries;  // 6044 + room
inline constexpr uint32_t kReportBufferBytes = 6068;
// Report allocates this fixed size and fills up to kShcUpdMaxEntries entries without a further
// check, so a larger entry or count must fail the build here.
static_assert(kReportBytes <= kReportBufferBytes);

// A fixed text field that may lack its NUL: never read past it.
std::string fieldText(const uint8_t* p, size_t width) {
  const void* end = std::memchr(p, 0, width);
  return std::string(reinterpret_cast<const char*>(p), end != nullptr ? static_cast<const uint8_t*>(end) - p : width);
}

uint32_t addressOf(const ShcTarget& t) { return ose::get32(t.address, 0); }

}  // namespace

void shcPrintModeRequestResponse(const uint8_t* profile) {
  utils::fdprintf(1, "    mode %u request '%s' response '%s'\n", unsigned(ose::get32(profile, kShcProfileMode)),
                  shcProfileText(profile, kShcProfileRequest, kShcProfileRequestWidth).c_str(),
                  shcProfileText(profile, kShcProfileResponse, kShcProfileResponseWidth).c_str());
}

ShcProbe::ShcProbe(uint32_t method, const char* methodName) : method_(method), methodName_(methodName) {}

// The timers are cancelled first, while groups_ still names them.
ShcProbe::~ShcProbe() {
  for (auto& [id, group] : groups_) CancelProbeTimer(id);
  CloseNetworkInterface();
}

// Only this process may configure or suspend the probe; ConfigUpdate and ServeSignal compare each
// sender with it.
void ShcProbe::Initialize() { realmMaster_ = ose::PROCESS(ose::get_envp(ose::current_process(), "RealmMasterProcId")); }

// Called on each group update, but once the interface is up it returns at once, whatever the
// realm. After a failed ksl_Init the dispatcher is kept and netReady_ stays false, so the next
// group update tries again.
uint32_t ShcProbe::InitializeNetworkInterface(uint32_t realm) {
  if (netReady_) return 0;
  if (dispatcher_ == nullptr && utils::dispatch_Init(&dispatcher_) != 0) return 1;
  const uint32_t rv = ksl::ksl_Init(dispatcher_, true, realm, 0, nullptr, nullptr, 5, nullptr, nullptr, nullptr);
  netReady_ = rv == 0;
  if (!netReady_)
    shcTrace(kShcDbgError, "%s: ERROR! no socket service of realm %u (ksl_Init %u)\n", methodName_, unsigned(realm),
             unsigned(rv));
  return rv;
}

void ShcProbe::CloseNetworkInterface() {
  // The socket layer was set up on the dispatcher, so it is taken down before it. The flags make a
  // second call harmless.
  if (netReady_) ksl::ksl_Cleanup(dispatcher_);
  netReady_ = false;
  if (dispatcher_ != nullptr) utils::dispatch_Cleanup(dispatcher_);
  dispatcher_ = nullptr;
}

void ShcProbe::Run() {
  Initialize();
  for (;;) ServeSignal(ose::receive(ose::kAnySignal));
}

// Each branch settles who owns the signal: configuration is only read and then freed here, an
// alarm goes to Cycle by address, a polling mode is sent back, and anything else is passed on for
// HandleSignal to dispose of.
void ShcProbe::ServeSignal(ose::SIGNAL* sig) {
  const uint32_t number = ose::get32(sig, 0);
  switch (number) {
    case RM_PROBE_CFG_UPDATE:
      ConfigUpdate(sig);
      ose::free_buf(&sig);
      return;
    case SHC_PROBE_TIMER_SIG: Cycle(&sig); return;
    case HC_REALMMASTER_PROBE_ABORT:
    case HC_REALMMASTER_PROBE_SUSPEND:
    case HC_REALMMASTER_PROBE_RESUME: {
      const ose::PROCESS from = ose::sender(&sig);
      if (from != realmMaster_) {
        shcTrace(kShcDbgRxError, "%s: polling mode %u from %08x, not the realm master: freed\n", methodName_,
                 unsigned(number), unsigned(from));
        ose::free_buf(&sig);
        return;
      }
      // Between cycles nothing is on the wire, so abort has nothing to end.
      if (number == HC_REALMMASTER_PROBE_SUSPEND) suspended_ = true;
      // A resume without a suspend before it arms nothing, so the running alarms keep their
      // rhythm.
      if (number == HC_REALMMASTER_PROBE_RESUME && suspended_) {
        suspended_ = false;
        ArmGroups();
      }
      // The same buffer returns to the realm master as the answer, after the mode has changed.
      ose::send(&sig, from);
      return;
    }
    default: HandleSignal(sig);
  }
}

void ShcProbe::ConfigUpdate(ose::SIGNAL* sig) {
  const uint32_t size = ose::sigsize(&sig);
  const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
  // The size is checked before form and action are read, as both lie within the first 12 bytes.
  // The signal is not freed here, since the caller does that.
  if (ose::sender(&sig) != realmMaster_ || size < kMsgPayload) {
    shcTrace(kShcDbgRxError, "%s: configuration of %u bytes from %08x refused\n", methodName_, unsigned(size),
             unsigned(ose::sender(&sig)));
    return;
  }
  const uint32_t form = ose::get32(bytes, kMsgForm);
  if (form == kFormProfile) return ProfileUpdate(bytes, size);
  if (form == kFormGroup) return GroupUpdate(bytes, size);
  shcTrace(kShcDbgRxError, "%s: configuration of unknown form %u freed\n", methodName_, unsigned(form));
}

void ShcProbe::ProfileUpdate(const uint8_t* sig, uint32_t size) {
  if (size < kMsgPayload + kShcProfileSize) {
    shcTrace(kShcDbgRxError, "%s: profile of %u bytes refused\n", methodName_, unsigned(size));
    return;
  }
  const uint8_t* record = sig + kMsgPayload;
  const std::string name = fieldText(record + kShcProfileName, kShcProfileNameWidth);
  if (ose::get32(sig, kMsgAction) == kShcOperDelete) {
    // Groups that name the profile stay, and their alarms too; Cycle skips them while ProfileOf
    // finds nothing.
    profiles_.erase(name);
    return;
  }
  // A known profile is overwritten in place, then each group using it is armed again, since the
  // interval may have changed. This also arms groups that came before their profile.
  profiles_[name].assign(record, record + kShcProfileSize);
  for (auto& [id, group] : groups_)
    if (group.profileName == name) ArmGroup(id, record);
}

void ShcProbe::GroupUpdate(const uint8_t* sig, uint32_t size) {
  if (size < kMsgGroupEntries + kMsgGroupTrailer) {
    shcTrace(kShcDbgRxError, "%s: service group of %u bytes refused\n", methodName_, unsigned(size));
    return;
  }
  const uint32_t action = ose::get32(sig, kMsgAction);
  const uint32_t id = ose::get32(sig, kMsgGroupId);
  // The count in the signal is trusted only as far as whole entries fit between header and
  // trailer. The size check above keeps the subtraction from wrapping below zero.
  const uint32_t count = std::min<uint32_t>(
      ose::get32(sig, kMsgGroupCount), uint32_t((size - kMsgGroupEntries - kMsgGroupTrailer) / kShcRealServiceSize));
  if (action == kShcOperDelete) {
    CancelProbeTimer(id);
    groups_.erase(id);
    return;
  }
  // Any action but delete makes the group when its id is new.
  ShcProbeGroup& group = groups_[id];
  group.id = id;
  group.realm = ose::get8(sig, kMsgGroupRealm);
  group.name = fieldText(sig + kMsgGroupName, kMsgGroupNameWidth);
  group.profileName = fieldText(sig + kMsgGroupProfile, kMsgGroupProfileWidth);
  // Create and modify carry the whole list and replace it, so the state of the old targets is
  // lost. The other actions add to the list, or remove from it as kShcOperDelRs does.
  if (action == kShcOperCreate || action == kShcOperModify) group.targets.clear();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* rs = sig + kMsgGroupEntries + kShcRealServiceSize * i;
    const uint32_t rsId = ose::get32(rs, kShcRealServiceId);
    auto same = [rsId](const ShcTarget& t) { return t.realServiceId == rsId; };
    if (action == kShcOperDelRs) {
      group.targets.remove_if(same);
      continue;
    }
    // A server already in the group is left as it is, address and port included; so is the second
    // of two entries with one id.
    if (std::any_of(group.targets.begin(), group.targets.end(), same)) continue;
    ShcTarget& t = group.targets.emplace_back();
    t.realServiceId = rsId;
    std::memcpy(t.address, rs + kShcRealServiceAddress, 4);
    t.port = ose::get16(rs, kShcRealServicePort);
    InitializeTarget(t);
  }
  // The next pointers are rebuilt from the start after each change, so that none points to a
  // removed target and the last one is null.
  ShcTarget* prev = nullptr;
  for (ShcTarget& t : group.targets) {
    t.next = nullptr;
    if (prev != nullptr) prev->next = &t;
    prev = &t;
  }
  ModifyTargetList(group);
  // Without a network the group is still stored, but no alarm is set; a later update of a group
  // tries again.
  if (InitializeNetworkInterface(group.realm) != 0) return;
  // When the profile has not come yet, ProfileUpdate arms the group later. While suspended,
  // ArmGroups does so on resume.
  if (const uint8_t* profile = ProfileOf(group); profile != nullptr && !suspended_) ArmGroup(id, profile);
}

// The pointer leads into the stored record and holds until that profile is replaced or deleted. A
// cycle may keep it throughout, because no configuration is served before the cycle ends.
const uint8_t* ShcProbe::ProfileOf(const ShcProbeGroup& group) const {
  auto found = profiles_.find(group.profileName);
  return found != profiles_.end() ? found->second.data() : nullptr;
}

// The profile gives seconds, and 0 counts as 1: a timeout of 5 becomes 5000000.
uint64_t ShcProbe::TimeoutUs(const uint8_t* profile) {
  return uint64_t(std::max(1u, ose::get32(profile, kShcProfileTimeout))) * 1000000;
}

// A steady clock, so that setting the system time neither stretches nor cuts a timeout. The times
// reported to others come from shcGetEpochTime instead.
uint64_t ShcProbe::NowUs() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void ShcProbe::ArmGroup(uint32_t id, const uint8_t* profile) {
  // An interval of 0 is raised to 1.
  if (cycles_) ConfigureProbeTimer(id, std::max(1u, ose::get32(profile, kShcProfileInterval)), 0);
}

void ShcProbe::ArmGroups() {
  for (auto& [id, group] : groups_)
    if (const uint8_t* profile = ProfileOf(group); profile != nullptr) ArmGroup(id, profile);
}

// One alarm, one cycle: renew the alarm, probe the group or let recent traffic stand for it, and
// report. A signal too short to hold a group id counts as group 0.
void ShcProbe::Cycle(ose::SIGNAL** timer) {
  const uint32_t id = ose::sigsize(timer) >= kShcProbeTimerSize ? ose::get32(*timer, kShcProbeTimerGroup) : 0;
  if (suspended_) {
    // Suspended: the alarm is not renewed and its entry goes, so that
    // resume arms every group anew.
    RemoveProbeTimer(id);
    ose::free_buf(timer);
    return;
  }
  // Done before the checks below, so that a group still without its profile or network keeps its
  // alarm and is probed as soon as both are there.
  FastConfigureProbeTimer(timer);
  auto found = groups_.find(id);
  if (found == groups_.end() || ProfileOf(found->second) == nullptr || !netReady_) {
    // The alarm was just renewed, so the one of a deleted group has to be cancelled or it would
    // come again.
    if (found == groups_.end()) CancelProbeTimer(id);
    return;
  }
  shcProbeRequestScheduler(kShcSchedStartCycle, ose::current_process(), &waitCounter_);
  const uint8_t* profile = ProfileOf(found->second);
  // Passive comes first, because it replaces the probing of a LIST as well. Either way the targets
  // hold a status afterwards, which Report sends and clears.
  if (PassiveCycle(found->second))
    ReportPassive(found->second);
  else if (ose::get32(profile, kShcProfileType) == kShcTypeList)
    ProbeList(found->second, profile);
  else
    ProbeGroup(found->second);
  Report(found->second);
}

// A LIST of profiles of one method reaches one process, the group under the
// LIST's name: each target is probed once with each child profile in turn,
// and is up only when every child's probe succeeded (else the first failed
// status, in list order), with the slowest latency. A child this process
// was not given, or a LIST of none, fails every target.
void ShcProbe::ProbeList(ShcProbeGroup& group, const uint8_t* list) {
  // A copy, because ProbeGroup finds its profile through group.profileName, which is set to each
  // child in turn. The LIST's name is put back afterwards, or the next cycle would probe only the
  // last child.
  const std::string listName = group.profileName;
  bool probed = false;
  // One pair of status and latency per target, matched by position. The target list cannot change
  // in between, as no configuration is served during a cycle.
  std::vector<std::pair<uint32_t, uint32_t>> folded(group.targets.size(), {kShcStatusUp, 0});
  std::istringstream children(std::string(reinterpret_cast<const char*>(list) + kShcProfileRequest,
                                          ose::text_length(list, kShcProfileRequest, kShcProfileRequestWidth)));
  for (std::string child; children >> child;) {
    group.profileName = child;
    if (ProfileOf(group) == nullptr) {
      shcTrace(kShcDbgError, "%s: LIST %s of sg %u names %s, a profile not given to this process\n", methodName_,
               listName.c_str(), unsigned(group.id), child.c_str());
      // Only targets still up turn down; a failure from an earlier child stands.
      for (auto& [status, latency] : folded)
        if (status == kShcStatusUp) status = kShcStatusDown;
      continue;
    }
    ProbeGroup(group);
    probed = true;
    size_t i = 0;
    for (const ShcTarget& t : group.targets) {
      auto& [status, latency] = folded[i++];
      // With a first child up in 3000 us and a second timed out after 5000000 us, the target ends
      // as timed out with 5000000 us. A failure of a third child would not change the status.
      if (status == kShcStatusUp && t.probeStatus != kShcStatusUp) status = t.probeStatus;
      latency = std::max(latency, t.latencyUs);
    }
  }
  group.profileName = listName;
  size_t i = 0;
  for (ShcTarget& t : group.targets) {
    std::tie(t.probeStatus, t.latencyUs) = folded[i++];
    // A LIST without names leaves the starting value "up" in place, which no probe has earned.
    if (!probed) t.probeStatus = kShcStatusDown;
  }
}

// Passive probing: while every server of the group carried traffic
// successfully within the activity threshold (the results process's
// minimum activity time, 0 when a server is not up), up to
// passiveSuccessiveCount cycles in a row report 104 instead of probing; the
// next cycle probes. No answer within passiveInterProcessTimeout (ms)
// probes as well.
bool ShcProbe::PassiveCycle(ShcProbeGroup& group) {
  const uint8_t* profile = ProfileOf(group);
  const uint32_t most = ose::get32(profile, kShcProfilePassiveSuccessiveCount);
  // With a count of 3, three passive cycles raise passiveInARow to 3; the fourth finds the limit
  // reached, resets it and probes. A count of 0 turns passive probing off.
  if (most == 0 || group.passiveInARow >= most) {
    group.passiveInARow = 0;
    return false;
  }
  const ose::PROCESS results = ose::PROCESS(ose::get_envp(ose::current_process(), "HealthCheckResultsProcId"));
  if (results == 0) return false;
  // Each request has its own number, by which an answer that comes after its cycle gave up is
  // recognised and dropped.
  const uint32_t transaction = ++activityTransaction_;
  ose::SIGNAL* ask = ose::alloc(kShcActReportSize, SHC_RS_ACTIVITY_REQUEST_SIG);
  // Clears all but the signal number in the first four bytes.
  std::memset(reinterpret_cast<uint8_t*>(ask) + 4, 0, kShcActReportSize - 4);
  ose::put32(ask, kShcActTransaction, transaction);
  ose::put32(ask, kShcActGroup, group.id);
  ose::put32(ask, kShcActCounter, group.passiveCycles);
  ose::send(&ask, results);
  static const ose::SIGSELECT kReport[] = {1, SHC_RS_ACTIVITY_REPORT_SIG};
  const uint64_t deadline = NowUs() + uint64_t(ose::get32(profile, kShcProfilePassiveInterProcessTimeout)) * 1000;
  for (uint64_t now = NowUs(); now < deadline; now = NowUs()) {
    // Takes only this report from the results process; other signals stay queued for Run. The rest
    // is rounded up to whole milliseconds, so that 300 us left waits 1 ms instead of polling with
    // 0.
    ose::SIGNAL* report = ose::receive_from(ose::OSTIME((deadline - now + 999) / 1000), kReport, results);
    if (report == nullptr) break;
    const bool ours = ose::sigsize(&report) >= kShcActReportSize &&
                      ose::get32(report, kShcActTransaction) == transaction &&
                      ose::get32(report, kShcActGroup) == group.id;
    const uint32_t minimum = ours ? ose::get32(report, kShcActMinTime) : 0;
    ose::free_buf(&report);
    if (!ours) continue;  // the late answer of an earlier cycle
    const uint32_t second = shcGetEpochTime();
    // The comparison with second comes before the subtraction, which is unsigned and would wrap
    // for a time ahead of ours. With a threshold of 30, a minimum of 1000 at second 1020 is
    // active, one of 980 is not.
    const bool active = minimum != 0 && minimum <= second &&
                        second - minimum <= ose::get32(profile, kShcProfilePassiveActivityThreshold);
    group.passiveInARow = active ? group.passiveInARow + 1 : 0;
    return active;
  }
  shcTrace(kShcDbgWarn, "%s: no activity report for sg %u within %u ms: probing\n", methodName_, unsigned(group.id),
           unsigned(ose::get32(profile, kShcProfilePassiveInterProcessTimeout)));
  group.passiveInARow = 0;
  return false;
}

// Fills in what a probe would have left behind, so that Report works the same after both kinds of
// cycle.
void ShcProbe::ReportPassive(ShcProbeGroup& group) {
  ++group.passiveCycles;
  const uint32_t now = shcGetEpochTime();
  for (ShcTarget& t : group.targets) {
    t.probeStatus = kShcStatusPassive;
    t.latencyUs = 0;
    t.probeTime = now;
  }
}

// Starts a non-blocking connect and returns; the outcome shows later, when the socket turns
// writable. A failure at once ends the probe through Finish, which also closes a socket already
// made.
void ShcProbe::ConnectTarget(ShcTarget& target) {
  target.fd = ksl::ksl_socket(ksl::BSD_AF_INET, ksl::BSD_SOCK_STREAM, 0);
  int on = 1;
  if (target.fd < 0 || ksl::ksl_ioctl(target.fd, ksl::BSD_FIONBIO, &on) < 0) return Finish(target, kShcStatusDown);
  uint8_t to[ksl::KSL_SOCKADDR_IN_BYTES] = {ksl::KSL_SOCKADDR_IN_BYTES, ksl::BSD_AF_INET};
  ose::put16(to, 2, target.port);
  std::memcpy(to + 4, target.address, 4);
  target.wantRead = false;
  // A connection made at once shows writable at the next select.
  if (ksl::ksl_connect(target.fd, to, sizeof to) != 0 && *ksl::ksl_errno() != ose::BSD_EINPROGRESS)
    Finish(target, kShcStatusDown);
}

// Ends a probe. The status must not be 0, because 0 marks a probe still running, and AwaitOnWire
// drops a target only when it has another value.
void ShcProbe::Finish(ShcTarget& target, uint32_t status) {
  if (target.fd >= 0) ksl::ksl_close(target.fd);
  target.fd = -1;
  target.probeStatus = status;
  // Held at the largest 32-bit value, about 71 minutes, instead of wrapping to a small latency.
  target.latencyUs = uint32_t(std::min<uint64_t>(NowUs() - target.startedUs, UINT32_MAX));
  // The flag makes sure that a slot is given back once, and only by a probe that was granted one.
  if (target.onTheWire != 0) shcProbeRequestScheduler(kShcSchedRelease, ose::current_process(), &waitCounter_);
  target.onTheWire = 0;
}

// A writable socket tells only that the connect has ended; SO_ERROR tells whether it succeeded.
bool ShcProbe::Connected(const ShcTarget& target) const {
  int error = 0;
  int length = sizeof error;
  return ksl::ksl_getsockopt(target.fd, ksl::BSD_SOL_SOCKET, ksl::BSD_SO_ERROR, &error, &length) == 0 && error == 0;
}

// Sends what the socket takes and keeps the rest: of 100 bytes with 60 taken, 40 stay queued and
// the probe goes on waiting for writing. Once the queue is empty it waits for reading. False means
// a real error, not a full socket buffer.
bool ShcProbe::SendQueued(ShcTarget& target) {
  const int sent = ksl::ksl_send(target.fd, target.request.data(), int(target.request.size()), 0);
  if (sent < 0 && *ksl::ksl_errno() != kBsdEwouldblock) return false;
  target.request.erase(0, size_t(std::max(sent, 0)));
  target.wantRead = target.request.empty();
  return true;
}

ShcProbe::ShcRead ShcProbe::ReadMore(ShcTarget& target, size_t most) {
  // At the limit the socket is not touched, and the caller gets the same answer as at the end of
  // the connection.
  if (target.received.size() >= most) return kShcReadEnd;
  char buffer[4096];
  const size_t room = std::min(sizeof buffer, most - target.received.size());
  const int got = ksl::ksl_recv(target.fd, buffer, int(room), 0);
  if (got < 0 && *ksl::ksl_errno() == kBsdEwouldblock) return kShcReadNothing;
  // Zero bytes mean that the peer closed. That and a receive error look alike to the caller, who
  // has to judge by what was received before.
  if (got <= 0) return kShcReadEnd;
  target.received.append(buffer, size_t(got));
  return kShcReadMore;
}

// Looks for one whole reply at the start of text. "220 ready\r\n" returns 220 with length 11, and
// "230-Hi\r\n230 Done\r\n" returns 230 with length 18. It returns 0 while more text is needed and
// -1 when the text cannot be such a reply; *length is set only with a whole reply.
int ShcProbe::NumberedReply(const std::string& text, size_t* length) {
  // -1 means that fewer than four characters are there, so more may come; -2 means that one of the
  // three is no digit.
  auto codeAt = [&text](size_t at) {
    if (text.size() < at + 4) return -1;
    int code = 0;
    for (size_t i = at; i < at + 3; ++i) {
      if (text[i] < '0' || text[i] > '9') return -2;
      code = code * 10 + (text[i] - '0');
    }
    return code;
  };
  const int code = codeAt(0);
  // text[3] is read only with a code of 0 or more, which proves that four characters exist.
  if (code == -2 || (code >= 0 && text[3] != ' ' && text[3] != '-')) return -1;
  if (code < 0) return 0;
  const bool multi = text[3] == '-';
  for (size_t line = 0;;) {
    const size_t end = text.find('\n', line);
    if (end == std::string::npos) return 0;
    // A reply of several lines ends at a later line with the same code and a space. Lines between
    // are passed over whatever they hold, even another code.
    if (!multi || (line > 0 && codeAt(line) == code && text[line + 3] == ' ')) {
      *length = end + 1;
      return code;
    }
    line = end + 1;
  }
}

std::vector<ShcTarget*> ShcProbe::CycleTargets(ShcProbeGroup& group) {
  std::vector<ShcTarget*> waiting;
  for (ShcTarget& t : group.targets) {
    t.probeStatus = 0;
    t.latencyUs = 0;
    waiting.push_back(&t);
  }
  // StartGranted takes from the back, so reversing makes the probes start in the order of the
  // list.
  std::reverse(waiting.begin(), waiting.end());
  return waiting;
}

// Starts probes until none waits (true) or the scheduler refuses a slot (false). The refused
// target stays at the back and is the next to be tried.
bool ShcProbe::StartGranted(std::vector<ShcTarget*>& waiting, const std::function<void(ShcTarget&)>& start) {
  while (!waiting.empty()) {
    if (shcProbeRequestScheduler(kShcSchedRequest, ose::current_process(), &waitCounter_) != 1) return false;
    ShcTarget& t = *waiting.back();
    waiting.pop_back();
    // Set before start, because a probe that fails at once calls Finish, which gives the slot back
    // only when it sees this flag.
    t.onTheWire = 1;
    t.startedUs = NowUs();
    t.probeTime = shcGetEpochTime();
    start(t);
  }
  return true;
}

// Probes every target of the group once: each starts when the scheduler
// grants a slot, a refusal waits the wait-delay (milliseconds) while
// nothing else of ours is on the wire, and every probe ends within the
// profile's timeout. The process serves no other signal meanwhile.
void ShcProbe::ProbeGroup(ShcProbeGroup& group) {
  const uint8_t* profile = ProfileOf(group);
  std::vector<ShcTarget*> waiting = CycleTargets(group), onWire;
  while (!waiting.empty() || !onWire.empty()) {
    const bool refused = !StartGranted(waiting, [&](ShcTarget& t) {
      t.received.clear();
      t.request.clear();
      t.step = 0;
      t.verdict = 0;
      t.wakeUs = 0;
      StartProbe(t, profile);
      // A probe that ended within StartProbe already has its status and its socket closed, so it
      // must not be waited for.
      if (t.probeStatus == 0) onWire.push_back(&t);
    });
    if (onWire.empty()) {
      // With nothing on the wire there is no socket to wait on, and asking again without a pause
      // would spin. If nothing was refused, all started probes have ended and so does the loop.
      if (refused) ose::delay(std::max(1u, shcEnv.waitDelay));
      continue;
    }
    AwaitOnWire(onWire, profile, refused);
  }
}

// Waits on the sockets of the probes on the wire up to the nearest timeout
// (no longer than the wait-delay after a refusal), advances each that is
// ready, ends each that ran out of time, and drops the ended ones.
void ShcProbe::AwaitOnWire(std::vector<ShcTarget*>& onWire, const uint8_t* profile, bool refused) {
  const uint64_t timeoutUs = TimeoutUs(profile);
  ksl::ksl_fd_set reads{}, writes{};
  int nfds = 0;
  uint64_t nearest = UINT64_MAX;
  for (ShcTarget* t : onWire) {
    nearest = std::min(nearest, t->startedUs + timeoutUs);
    // A probe waiting for its time awaits no socket meanwhile.
    if (t->wakeUs != 0) {
      nearest = std::min(nearest, t->wakeUs);
      continue;
    }
    // One direction per probe: writing while it connects or sends, reading afterwards.
    KSL_FD_SET(t->fd, t->wantRead ? &reads : &writes);
    nfds = std::max(nfds, t->fd + 1);
  }
  const uint64_t now = NowUs();
  // A deadline already past gives 0, so the select only polls and Advance then ends the probe.
  uint64_t waitUs = nearest > now ? nearest - now : 0;
  // Cut short after a refusal, so that ProbeGroup soon asks for a slot again even if the probes on
  // the wire stay quiet. The wait-delay is in milliseconds.
  if (refused) waitUs = std::min<uint64_t>(waitUs, uint64_t(std::max(1u, shcEnv.waitDelay)) * 1000);
  const ksl::ksl_timeval tv{int32_t(waitUs / 1000000), int32_t(waitUs % 1000000)};
  int ready = 0;
  if (nfds > 0)
    ready = ksl::ksl_select(nfds, &reads, &writes, nullptr, &tv);
  else
    ose::delay(ose::OSTIME(std::max<uint64_t>(1, waitUs / 1000)));
  // wakeUs is tested first because a sleeping probe put no descriptor into the sets. Ended probes
  // are removed only after this loop, as removing them inside it would disturb the iteration.
  for (ShcTarget* t : onWire)
    Advance(*t, profile, t->wakeUs == 0 && ready > 0 && KSL_FD_ISSET(t->fd, t->wantRead ? &reads : &writes), ready < 0,
            timeoutUs);
  std::erase_if(onWire, [](const ShcTarget* t) { return t->probeStatus != 0; });
}

// One probe on the wire after a wait: its time come or its socket ready
// moves it on; past the timeout it ends, and after a failed wait too.
void ShcProbe::Advance(ShcTarget& t, const uint8_t* profile, bool socketReady, bool waitFailed, uint64_t timeoutUs) {
  if (t.wakeUs != 0 && NowUs() >= t.wakeUs) {
    // Cleared before the call, so that ProbeReady may set a new time to wait for.
    t.wakeUs = 0;
    ProbeReady(t, profile);
  } else if (socketReady) {
    ProbeReady(t, profile);
  }
  // A verdict reached stands when only the goodbye ran out of time.
  if (t.probeStatus == 0 && NowUs() >= t.startedUs + timeoutUs)
    Finish(t, t.verdict != 0 ? t.verdict : kShcStatusTimeout);
  // Comes after the timeout check, so a probe that also ran out of time is reported as timed out,
  // or with its verdict, and not as down.
  if (waitFailed && t.probeStatus == 0) Finish(t, kShcStatusDown);
}

// One cycle's results, in fragments of at most 250 entries, to the results
// process the environment names now (it may have been made anew).
void ShcProbe::Report(ShcProbeGroup& group) {
  const ose::PROCESS results = ose::PROCESS(ose::get_envp(ose::current_process(), "HealthCheckResultsProcId"));
  const uint32_t total = uint32_t(group.targets.size());
  // Rounds up: at 250 entries each, 600 targets make three fragments of 250, 250 and 100. A group
  // without targets still sends one fragment with count 0.
  const uint32_t fragments = std::max(1u, (total + kShcUpdMaxEntries - 1) / kShcUpdMaxEntries);
  auto it = group.targets.begin();
  // Raised once per cycle, so that all fragments of one report carry the same number.
  ++probeId_;
  for (uint32_t f = 0; f < fragments; ++f) {
    ose::SIGNAL* sig = ose::alloc(kReportBufferBytes, SHC_PROBE_DATA_SIG);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kReportBufferBytes - 4);
    ose::put32(sig, 4, method_);
    ose::put32(sig, 8, probeId_);
    ose::put32(sig, kShcUpdGroup, group.id);
    ose::put32(sig, kShcUpdFragment, f + 1);
    ose::put32(sig, kShcUpdFragments, fragments);
    uint32_t n = 0;
    // The iterator runs on across the fragments, each taking up where the last one stopped.
    for (; it != group.targets.end() && n < kShcUpdMaxEntries; ++it, ++n) {
      uint8_t* e = reinterpret_cast<uint8_t*>(sig) + kShcUpdEntries + kShcUpdEntrySize * n;
      ose::put32(e, kShcEntAddress, addressOf(*it));
      ose::put32(e, kShcEntPort, it->port);
      ose::put32(e, kShcEntLatency, it->latencyUs);
      ose::put32(e, kShcEntStatus, it->probeStatus);
      ose::put32(e, kShcEntTime, it->probeTime);
      ose::put32(e, kShcEntExitCode, uint32_t(it->exitCode));
      // Cleared once copied, also when no results process exists and the fragment is freed below,
      // so that no result is reported twice.
      it->latencyUs = 0;
      it->probeStatus = 0;
    }
    ose::put32(sig, kShcUpdCount, n);
    if (results == 0) {
      ose::free_buf(&sig);
      continue;
    }
    ose::send(&sig, results);
  }
}

void ShcProbe::PrintServerCheckInfo() const {
  utils::fdprintf(1, "  results %08x, realm master %08x%s\n",
                  unsigned(ose::get_envp(ose::current_process(), "HealthCheckResultsProcId")), unsigned(realmMaster_),
                  suspended_ ? ", suspended" : "");
  for (const auto& [name, record] : profiles_) {
    utils::fdprintf(1, "  profile '%s' interval %u timeout %u retries %u count %u\n", name.c_str(),
                    unsigned(ose::get32(record.data(), kShcProfileInterval)),
                    unsigned(ose::get32(record.data(), kShcProfileTimeout)),
                    unsigned(ose::get32(record.data(), kShcProfileRetries)),
                    unsigned(ose::get32(record.data(), kShcProfileCount)));
    PrintProfileFields(record.data());
  }
  for (const auto& [id, group] : groups_) {
    utils::fdprintf(1, "  service group %u '%s' profile '%s' realm %u\n", unsigned(id), group.name.c_str(),
                    group.profileName.c_str(), unsigned(group.realm));
    for (const ShcTarget& t : group.targets)
      utils::fdprintf(1, "    %u.%u.%u.%u:%u status %u\n", t.address[0], t.address[1], t.address[2], t.address[3],
                      unsigned(t.port), unsigned(t.probeStatus));
  }
}

// An entry already registered for a type is kept, so a second call changes nothing and a different
// entry set earlier stays in force.
void shcRegisterProbeEntries() {
  if (shcProcessEntry(kShcTypeIcmp) == nullptr) shcRegisterProcessEntry(kShcTypeIcmp, shcLayerThreeEntry);
  if (shcProcessEntry(kShcTypeIcmpReceive) == nullptr)
    shcRegisterProcessEntry(kShcTypeIcmpReceive, shcLayerThreeReceiveEntry);
  if (shcProcessEntry(kShcTypeTcp) == nullptr) shcRegisterProcessEntry(kShcTypeTcp, shcLayerFourEntry);
  if (shcProcessEntry(kShcTypeHttp) == nullptr) shcRegisterProcessEntry(kShcTypeHttp, shcHttpEntry);
  if (shcProcessEntry(kShcTypeFtp) == nullptr) shcRegisterProcessEntry(kShcTypeFtp, shcFtpEntry);
  if (shcProcessEntry(kShcTypeDnsUdp) == nullptr) shcRegisterProcessEntry(kShcTypeDnsUdp, shcUDnsEntry);
  if (shcProcessEntry(kShcTypeDnsTcp) == nullptr) shcRegisterProcessEntry(kShcTypeDnsTcp, shcTDnsEntry);
  if (shcProcessEntry(kShcTypeRadius) == nullptr) shcRegisterProcessEntry(kShcTypeRadius, shcURadiusEntry);
  if (shcProcessEntry(kShcTypeRawUdp) == nullptr) shcRegisterProcessEntry(kShcTypeRawUdp, shcURawEntry);
  if (shcProcessEntry(kShcTypeRawTcp) == nullptr) shcRegisterProcessEntry(kShcTypeRawTcp, shcTRawEntry);
  // The mail probes.
  if (shcProcessEntry(kShcTypePop3) == nullptr) shcRegisterProcessEntry(kShcTypePop3, shcPop3Entry);
  if (shcProcessEntry(kShcTypeImap4) == nullptr) shcRegisterProcessEntry(kShcTypeImap4, shcImap4Entry);
  if (shcProcessEntry(kShcTypeSmtp) == nullptr) shcRegisterProcessEntry(kShcTypeSmtp, shcSmtpEntry);
  if (shcProcessEntry(kShcTypeScript) == nullptr) shcRegisterProcessEntry(kShcTypeScript, shcScriptEntry);
  if (shcProcessEntry(kShcTypeRtsp) == nullptr) shcRegisterProcessEntry(kShcTypeRtsp, shcRtspEntry);
  if (shcProcessEntry(kShcTypePassThru) == nullptr) shcRegisterProcessEntry(kShcTypePassThru, shcPassThruEntry);
}

}  // namespace fulcrum
