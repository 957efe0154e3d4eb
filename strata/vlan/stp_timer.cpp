// The spanning-tree timers.

#include "strata/vlan/stp_timer.h"

#include "strata/vlan/stp_evt.h"
#include "strata/vlan/vlan.h"
#include "strata/vlan/vlan_evt.h"
#include "strata/vlan/vlan_signals.h"
#include "utils/kalloc.h"

namespace strata {
namespace {

// Size of a newly allocated expiry signal, and the least a cancelled one must have to be used
// again by arm.
constexpr ose::OSBUFSIZE kTmoSigSize = 12;

// The tick count is widened before the multiplication. In 32 bits, a 1000 microsecond tick would
// wrap the product after about 71 minutes.
uint64_t microsNow() { return uint64_t(ose::get_ticks()) * ose::system_tick(); }

}  // namespace

// Truncates to whole seconds, so 2,999,999 microseconds count as 2.
uint32_t stpSecondsNow() { return uint32_t(microsNow() / 1000000); }
uint32_t stpCentisecondsNow() { return uint32_t(double(microsNow()) / 10000.0); }

// Only records the settings; no timeout is requested until start. Without an owner, the base
// class's start and stop must not be called, since both read m_owner; SpanningTreePortTimer uses
// this constructor and has its own pair.
SpanningTreeTimer::SpanningTreeTimer(uint32_t value, uint8_t type, bool tracksElapsed)
    : m_duration(value), m_type(type), m_tracksElapsed(tracksElapsed) {
  if (m_tracksElapsed) m_startTime = stpSecondsNow();
}

SpanningTreeTimer::SpanningTreeTimer(uint32_t value, uint8_t type, const Vlan& owner, bool tracksElapsed)
    : SpanningTreeTimer(value, type, tracksElapsed) {
  m_owner = &owner;
}

// Uses stopTmo rather than stop, so a pending timeout is cancelled without logging an event or
// touching the owner.
SpanningTreeTimer::~SpanningTreeTimer() { stopTmo(); }

// Requests the expiry signal for both kinds of timer; the caller supplies the signal number and
// interface index. The subtraction is unsigned, so elapsed must not exceed value. With value 20
// and elapsed 5 the timeout is 15000 ms, and the start time is set 5 s back, so value() begins at
// 5. Word tells the caller's event whether a pending timeout was replaced.
bool SpanningTreeTimer::arm(uint32_t value, uint32_t elapsed, ose::SIGSELECT number, uint32_t ifIndex,
                            const char** word) {
  m_duration = value - elapsed;
  *word = "SET";
  ose::SIGNAL* sig = nullptr;
  if (isActive()) {
    // A cancelled timeout gives its signal back, and reusing it avoids an allocation that could
    // fail. Clearing m_tmo keeps the timer from looking active if the allocation below fails.
    sig = ose::cancel_tmo(&m_tmo);
    m_tmo = 0;
    if (sig) *word = "RESET";
    // A signal too small for the expiry's layout is replaced.
    if (sig && ose::sigsize(&sig) < kTmoSigSize) ose::free_buf(&sig);
  }
  if (!sig) sig = utils::kalloc(kTmoSigSize, number);
  if (!sig) return false;
  // Every field is written again because a reused signal still carries the contents of its
  // previous arming.
  ose::put32(sig, 0, number);
  ose::put32(sig, StpBridgeTmoSig::kIfIndex, ifIndex);
  ose::put8(sig, StpBridgeTmoSig::kType, m_type);
  if (m_tracksElapsed) m_startTime = stpSecondsNow() - elapsed;
  // Durations are in seconds and the kernel takes milliseconds. The signal belongs to the kernel
  // from here until it expires or is cancelled.
  m_tmo = ose::request_tmo(ose::OSTIME(m_duration) * 1000, &sig);
  return true;
}

bool SpanningTreeTimer::start(uint32_t value, uint32_t elapsed) {
  const char* word = nullptr;
  const int32_t level = m_owner->l_getPrintLevel();
  if (!arm(value, elapsed, StpBridgeTmoSig::kNumber, m_owner->l_ifIndex().word, &word)) {
    vlanEvent(level, vlan_evt_stp_timer_no_resource, timerName());
    return false;
  }
  vlanEvent(level, vlan_evt_stp_timer_start, timerName(), word, m_duration);
  return true;
}

void SpanningTreeTimer::stop() {
  // The event must come before stopTmo, after which the timer is no longer active. Stopping an
  // idle timer logs nothing.
  if (isActive()) vlanEvent(m_owner->l_getPrintLevel(), vlan_evt_stp_timer_stop, timerName());
  stopTmo();
}

void SpanningTreeTimer::stopTmo() {
  if (!isActive()) return;
  if (ose::SIGNAL* sig = ose::cancel_tmo(&m_tmo)) ose::free_buf(&sig);
  m_tmo = 0;
}

// Seconds since the start, including any elapsed time given to start. An idle timer and one that
// does not track elapsed time both give 0.
uint32_t SpanningTreeTimer::value() const { return isActive() && m_tracksElapsed ? stpSecondsNow() - m_startTime : 0; }

// The type is the index, so the order of the names is fixed: 1 is "hello", 6 is "messageAge". Type
// 0 and types above 6 give a null pointer.
const char* SpanningTreeTimer::timerName() const {
  static const char* const kNames[] = {nullptr, "hello", "tcn", "topChange", "hold", "forwardDelay", "messageAge"};
  return m_type < sizeof kNames / sizeof kNames[0] ? kNames[m_type] : nullptr;
}

SpanningTreePortTimer::SpanningTreePortTimer(uint32_t value, uint8_t type, const VlanDnlink& member, bool tracksElapsed)
    : SpanningTreeTimer(value, type, tracksElapsed), m_member(member) {}

// Same course as the base class's start, but the signal number, interface index and print level
// are the member's, and the events name its interface.
bool SpanningTreePortTimer::start(uint32_t value, uint32_t elapsed) {
  const char* word = nullptr;
  const int32_t level = m_member.lif_getPrintLevel();
  if (!arm(value, elapsed, StpPortTmoSig::kNumber, m_member.lif_ifIndex().word, &word)) {
    vlanEvent(level, vlan_evt_stp_if_timer_no_resource, m_member.lif_nameStr(), timerName());
    return false;
  }
  vlanEvent(level, vlan_evt_stp_if_timer_start, m_member.lif_nameStr(), timerName(), word, duration());
  return true;
}

void SpanningTreePortTimer::stop() {
  if (isActive())
    vlanEvent(m_member.lif_getPrintLevel(), vlan_evt_stp_if_timer_stop, m_member.lif_nameStr(), timerName());
  stopTmo();
}

}  // namespace strata
