/*
 * Runs each fake as a kernel process that publishes its name, then loops over its signals. Those
 * the dispatcher has a handler for are kept out of the record; any other is copied into received
 * and handed to serve, which from then on owns the buffer. The realm master frees it, while the
 * database frees it, holds it back or fills the answer into the same buffer and returns it to the
 * sender. The answers are worked out from groups at the moment of answering, so a held query sees
 * the state as it is on release.
 */
#include "fulcrum/testing/fake_shc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace fulcrum::test {

namespace {

const uint8_t* bytes(ose::SIGNAL* sig) { return reinterpret_cast<const uint8_t*>(sig); }

// The field of `size` bytes at `off`, 0 when it lies beyond `sig`.
uint32_t field(ose::SIGNAL* sig, size_t off, size_t size) {
  if (off + size > ose::sigsize(&sig)) return 0;
  // A size other than 2 is read as four bytes.
  return size == 2 ? ose::get16(sig, off) : ose::get32(sig, off);
}

}  // namespace

uint8_t ShcReceived::u8(size_t off) const { return off < bytes.size() ? bytes[off] : 0; }
uint16_t ShcReceived::u16(size_t off) const { return off + 2 <= bytes.size() ? ose::get16(bytes.data(), off) : 0; }
uint32_t ShcReceived::u32(size_t off) const { return off + 4 <= bytes.size() ? ose::get32(bytes.data(), off) : 0; }

void FakeShcProcess::start(uint8_t vSwitch, ose::OSPRIORITY priority) {
  // Long enough for the longest name used here: "shcRealmMaster.255" takes 18 characters and the
  // terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%s.%d", base_, int(vSwitch));
  name_ = text;
  // The entry function captures this, so the object has to outlive the process.
  pid_ = ose::create_process(
      ose::OS_PRI_PROC, name_.c_str(), [this] { run(); }, 0, priority, 0, 0, nullptr, 0, 0);
  ose::start(pid_);
}

void FakeShcProcess::kill() {
  // A process that has already ended is not killed again, and with pid_ at 0 a second call does
  // nothing.
  if (pid_ && ose::get_ptype(pid_) != ose::OS_ZOOMBIE) ose::kill_proc(pid_);
  pid_ = 0;
}

int FakeShcProcess::count(ose::SIGSELECT number) const { return int(of(number).size()); }

// The pointers lead into received, so they hold only until the next signal is recorded, when the
// vector may move.
std::vector<const ShcReceived*> FakeShcProcess::of(ose::SIGSELECT number) const {
  std::vector<const ShcReceived*> out;
  for (const ShcReceived& r : received)
    if (r.number == number) out.push_back(&r);
  return out;
}

void FakeShcProcess::run() {
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* ezns = nullptr;
  utils::dispatch_Init(&dispatcher);
  utils::ezns_Init(&ezns, dispatcher);
  utils::ezns_RegisterName(ezns, name_.c_str());
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t consumed = 0;
    if (utils::dispatch_DispatchSignal(dispatcher, sig, &consumed) != utils::DISPATCH_NO_HANDLER) {
      // A handler that consumed the signal has taken over the buffer; freeing it here as well
      // would be a double free.
      if (!consumed) ose::free_buf(&sig);
      continue;
    }
    // Recorded before serve, which overwrites or gives away the buffer. The tick count is widened
    // before the multiplication so that the product cannot overflow 32 bits: 250 ticks of 4000
    // microseconds give 1000 ms.
    received.push_back({ose::get32(sig, 0), ose::sender(&sig),
                        std::vector<uint8_t>(bytes(sig), bytes(sig) + ose::sigsize(&sig)),
                        uint64_t(ose::get_ticks()) * ose::system_tick() / 1000});
    serve(sig);
  }
}

void FakeShcRealmMaster::serve(ose::SIGNAL* sig) { ose::free_buf(&sig); }

void FakeShcDatabase::serve(ose::SIGNAL* sig) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  // Looked at before silent, so held queries can be released even while new ones go unanswered.
  if (number == kAnswerHeld) {
    ose::free_buf(&sig);
    // The exchange empties held_ first; each buffer leaves with its answer and must not stay
    // listed.
    for (ose::SIGNAL* query : std::exchange(held_, {})) answer(query);
    return;
  }
  if (silent || (number != kVsQuery && number != kSgQuery && number != kRsQuery)) {
    ose::free_buf(&sig);
    return;
  }
  if (holding) {
    held_.push_back(sig);
    return;
  }
  answer(sig);
}

void FakeShcDatabase::answer(ose::SIGNAL* sig) {
  // Read before the first word is overwritten with the answer's number, 0xc1c becoming 0xc1d. A
  // query too short for its fields still goes back renumbered, with nothing filled in.
  const ose::SIGSELECT number = ose::get32(sig, 0);
  if (number == kVsQuery) answerVs(sig);
  if (number == kSgQuery) answerSg(sig);
  if (number == kRsQuery) answerRs(sig);
  ose::put32(sig, 0, number + 1);
  // The sender has to be read first, as send gives the buffer away.
  const ose::PROCESS to = ose::sender(&sig);
  ose::send(&sig, to);
}

// 12: up to 128 group indexes (0 ends them); 272: the distinct servers not
// out of service, 276: those of them that are up.
void FakeShcDatabase::answerVs(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < 280) return;
  // Sets, because a server listed in several groups counts once. One that is out of service in one
  // group still counts if another has it in service.
  std::set<uint16_t> inService, up;
  for (size_t i = 0; i < 128; ++i) {
    auto group = groups.find(ose::get16(sig, 12 + 2 * i));
    if (group == groups.end()) continue;
    for (const ShcServer& s : group->second) {
      if (s.state == 2) continue;
      inService.insert(s.rsIndex);
      if (s.active) up.insert(s.rsIndex);
    }
  }
  ose::put32(sig, 272, uint32_t(inService.size()));
  ose::put32(sig, 276, uint32_t(up.size()));
}

// 8: the group; 20: its servers, 24: those up, from 28 their indexes in the
// slots the query brought.
void FakeShcDatabase::answerSg(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < 28) return;
  const auto group = groups.find(uint16_t(field(sig, 8, 4)));
  const std::vector<ShcServer> none;
  const std::vector<ShcServer>& servers = group == groups.end() ? none : group->second;
  // The query's size sets the room for indexes: 40 bytes leave (40 - 28) / 2 = 6 slots.
  const size_t slots = (ose::sigsize(&sig) - 28) / 2;
  uint32_t up = 0;
  for (const ShcServer& s : servers) {
    if (!s.active) continue;
    if (up < slots) ose::put16(sig, 28 + 2 * up, s.rsIndex);
    // Counts on past the last slot, so the count can exceed the indexes written.
    ++up;
  }
  ose::put32(sig, 20, uint32_t(servers.size()));
  ose::put32(sig, 24, claimedActive ? *claimedActive : up);
}

// 8: the real service; 12: up in any group, 16: out of service in any.
void FakeShcDatabase::answerRs(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < 20) return;
  const auto rs = uint16_t(field(sig, 8, 4));
  uint32_t up = 0, out = 0;
  // Each flag is 0 or 1 over all groups, and both can be 1 when the groups disagree. An unknown
  // server leaves both at 0.
  for (const auto& [index, servers] : groups)
    for (const ShcServer& s : servers)
      if (s.rsIndex == rs) up |= s.active, out |= s.state == 2;
  ose::put32(sig, 12, up);
  ose::put32(sig, 16, out);
}

}  // namespace fulcrum::test
