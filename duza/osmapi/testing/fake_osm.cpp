// The stand-in subscriber manager.

#include "duza/osmapi/fake_osm.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "duza/osmapi/osm_signals.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace duza::test {
namespace {

// The manager of each test process by its user word (the name service's
// callbacks take a 32-bit user argument).
std::map<uint32_t, FakeOsm*>& managers() {
  static std::map<uint32_t, FakeOsm*> all;
  return all;
}

// Tells the stand-in to send the answers it holds.
constexpr ose::SIGSELECT kReleaseHeld = 0x7E0A5001;

}  // namespace

void FakeOsm::start(ose::OSPRIORITY priority) {
  char name[16];
  // A uint8_t prints as at most three digits, so the longest name, "osm.255", fits with room to
  // spare.
  std::snprintf(name, sizeof name, "osm.%d", int(vSwitch_));
  pid_ = ose::create_process(
      ose::OS_PRI_PROC, name, [this] { run(); }, 0, priority, 0, 0, nullptr, 0, 0);
  ose::start(pid_);
}

void FakeOsm::kill() {
  if (pid_ && ose::get_ptype(pid_) != ose::OS_ZOOMBIE) ose::kill_proc(pid_);
  pid_ = 0;
}

void FakeOsm::present(ose::PROCESS to) {
  ose::SIGNAL* sig = ose::alloc(8, OA_PRST);
  ose::put32(sig, OsmHeader::kWord, OsmHeader::kWordValue);
  ose::send_w_s(&sig, pid_, to);
}

void FakeOsm::release() {
  ose::SIGNAL* sig = ose::alloc(4, kReleaseHeld);
  ose::send(&sig, pid_);
}

void FakeOsm::corralAdded(const char*, const char* path, uint32_t user) {
  // An unknown user word yields a null entry, which the next test skips.
  FakeOsm* self = managers()[user];
  ose::PROCESS corral = 0;
  if (self && self->announce && ose::hunt(path, 0, &corral, nullptr)) self->present(corral);
}

[[noreturn]] void FakeOsm::run() {
  pid_ = ose::current_process();
  const uint32_t user = pid_;
  // The entry must stand before the subscription below, because corralAdded finds its object
  // through it.
  managers()[user] = this;
  utils::EZNS* ezns = nullptr;
  utils::dispatch_Init(&dispatcher_);
  utils::ezns_Init(&ezns, dispatcher_);
  char own[16], corral[16];
  std::snprintf(own, sizeof own, kOsmNameFormat, kOsmName, int(vSwitch_));
  std::snprintf(corral, sizeof corral, kOsmNameFormat, kOsmClientName, int(vSwitch_));
  utils::ezns_RegisterName(ezns, own);
  utils::ezns_SubscribeName(
      ezns, corral, corralAdded, [](const char*, const char*, uint32_t) {}, user);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    // The dispatcher sees each signal first, which is how name-service traffic reaches
    // corralAdded. Only what it declines goes to answer(), which then owns the buffer.
    if (!utils::dispatch_Offer(dispatcher_, &sig)) answer(sig, ose::sender(&sig));
  }
}

void FakeOsm::answer(ose::SIGNAL* sig, ose::PROCESS from) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  // Handled ahead of the recording, so the release signal never shows up in requests.
  if (number == kReleaseHeld) {
    ose::free_buf(&sig);
    for (auto& [answer, to] : held_) ose::send(&answer, to);
    held_.clear();
    return;
  }
  requests.push_back(ose::test::SeenSignal::of(sig));
  if (observe) observe(requests.back());
  if (number == endAt) ose::kill_proc(ose::current_process());
  const bool request = (number >= OA_PURG && number <= OA_PPDE) || number == OA_PIPQ;
  if (silent || !request) {
    ose::free_buf(&sig);
    return;
  }
  if (number == OA_PURG) {
    ose::free_buf(&sig);
    // The purge gets a fresh signal and returns before the holding test.
    ose::SIGNAL* done = ose::alloc(8, OA_PURG_DONE);
    ose::put32(done, OsmHeader::kWord, OsmHeader::kWordValue);
    ose::send(&done, from);
    return;
  }
  if (number == OA_PIPQ) {
    // Only counters that fit whole are written: with room for 10 bytes after kOaPoolCounters, two
    // go in.
    for (size_t i = 0; i < poolCounters.size() && kOaPoolCounters + 4 * (i + 1) <= ose::sigsize(&sig); ++i)
      ose::put32(sig, kOaPoolCounters + 4 * i, poolCounters[i]);
  }
  // The request's own buffer becomes the answer, with just its number replaced.
  ose::put32(sig, 0, osm_completion(number));
  if (holding)
    held_.emplace_back(sig, from);
  else
    ose::send(&sig, from);
}

}  // namespace duza::test
