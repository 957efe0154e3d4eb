// The test control point: answers by its plan, records every request.
#include "duza/system/testing/c14m_double.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "duza/system/c14vi_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

// Runs a process that takes in signals one at a time, logs each one, and replies to those it has
// an answer for. The log entry is made before the answer is built, because the configuration
// answers take the request's size from it. The process works directly on the object's members, so
// the plan position, the template count and the log carry over when the process is ended and
// started again.
constexpr ose::SIGSELECT kViNew = 0x802, kViNewAnswer = 0x833;
constexpr ose::SIGSELECT kRegisterMem = 0x80c, kRegisterMemAnswer = 0x836;
constexpr ose::SIGSELECT kViNotification = 0x834;
constexpr ose::OSBUFSIZE kViNewAnswerBytes = 20;
constexpr size_t kStatusAt = 8, kRecordAt = 12;
// A TCB template asked (+8 side, +12 VI, +16 key) and its grant (+8 status,
// +12 side, +16 template, +20 session, +24 key).
constexpr ose::SIGSELECT kTcbAlloc = 0x807, kTcbGrant = 0x835;
constexpr ose::OSBUFSIZE kTcbGrantBytes = 28;
constexpr uint32_t kFirstTemplate = 0x20, kSessionBase = 40;
// The policy-memory block handed out when the request leaves the size open.
constexpr uint32_t kSBlockStart = 0x100000, kSBlockDefaultBytes = 0x40000;

// The request's bytes under the answer's number.
ose::SIGNAL* renumbered(const ose::SIGNAL* request, ose::OSBUFSIZE bytes, ose::SIGSELECT number) {
  // The number fills the first four bytes, so the copy starts after it. The request must hold at
  // least `bytes` bytes; the caller checks that.
  ose::SIGNAL* reply = ose::alloc(bytes, number);
  std::memcpy(reinterpret_cast<uint8_t*>(reply) + 4, reinterpret_cast<const uint8_t*>(request) + 4, bytes - 4);
  return reply;
}

}  // namespace

C14mDouble::C14mDouble(uint32_t slot, std::vector<uint32_t> statusPlan, C14ViRecord* record, ose::PROCESS block)
    : plan_(std::move(statusPlan)), record_(record), name_("C14M." + std::to_string(slot)), block_(block) {
  // Comes last, when every member that serve() uses is initialised.
  start();
}

C14mDouble::~C14mDouble() { end(); }

void C14mDouble::start() {
  // `pid_` holds one process only, so end() must come before another start().
  pid_ = ose::create_process(
      ose::OS_PRI_PROC, name_.c_str(), [this] { serve(); }, 0, 16, 0, block_, nullptr, 0, 0);
  ose::start(pid_);
}

void C14mDouble::end() {
  if (pid_ != 0) ose::kill_proc(pid_);
  // Zero marks no process, so the destructor after an explicit end() kills nothing twice.
  pid_ = 0;
}

void C14mDouble::notify(ose::PROCESS to) const {
  ose::SIGNAL* sig = ose::alloc(8, kViNotification);
  // Runs in the caller's process, so the sender is named as `pid_`.
  ose::send_w_s(&sig, pid_, to);
}

void C14mDouble::provision(ose::PROCESS to, const std::array<uint32_t, 8>& words) const {
  ose::SIGNAL* sig = ose::alloc(4 + 4 * words.size(), 0x874);
  for (size_t i = 0; i < words.size(); ++i) ose::put32(sig, 4 + 4 * i, words[i]);
  ose::send_w_s(&sig, pid_, to);
}

void C14mDouble::serve() {
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
    requests.emplace_back(bytes, bytes + ose::sigsize(&sig));
    requestTicks.push_back(ose::get_ticks());
    ose::SIGNAL* reply = answer(sig);
    // The sender is read from the signal, so this must precede the free.
    const ose::PROCESS from = ose::sender(&sig);
    ose::free_buf(&sig);
    if (reply != nullptr) ose::send(&reply, from);
  }
}

ose::SIGNAL* C14mDouble::answer(const ose::SIGNAL* request) {
  const ose::SIGSELECT number = ose::get32(request, 0);
  if (number == kRegisterMem) return ose::alloc(8, kRegisterMemAnswer);
  // Until this is switched on, configuration requests are recorded but get no reply.
  if (servesConfiguration_) {
    if (ose::SIGNAL* reply = configurationAnswer(request)) return reply;
  }
  if (number != kViNew) return nullptr;
  // Plan {2, 0} gives 2, then 0, then 0 again, as the index stops at the last entry. An empty plan
  // always succeeds.
  const uint32_t status = plan_.empty() ? 0 : plan_[std::min(planned_++, plan_.size() - 1)];
  ose::SIGNAL* reply = ose::alloc(kViNewAnswerBytes, kViNewAnswer);
  ose::put32(reply, kStatusAt, status);
  ose::put32(reply, kRecordAt, status == 0 && record_ != nullptr ? ose::toWord32(record_) : 0);
  return reply;
}

ose::SIGNAL* C14mDouble::configurationAnswer(const ose::SIGNAL* request) {
  namespace vs = vi_signals;
  const size_t size = requests.back().size();  // the request's, recorded as it came
  const ose::SIGSELECT number = ose::get32(request, 0);
  // 20 bytes is the least that holds the key word read at offset 16.
  if (number == kTcbAlloc && size >= 20) {
    ose::SIGNAL* grant = ose::alloc(kTcbGrantBytes, kTcbGrant);
    ose::put32(grant, 4, 1);
    ose::put32(grant, 8, 0);
    ose::put32(grant, 12, ose::get32(request, 8));
    ose::put32(grant, 16, kFirstTemplate + templates_);
    // The increment belongs on the later of the two lines, so that both use one count: the first
    // grant gets 0x20 and 40, the second 0x21 and 41.
    ose::put32(grant, 20, kSessionBase + templates_++);
    ose::put32(grant, 24, ose::get32(request, 16));
    return grant;
  }
  if (number == vs::kAllocSBlock && size >= vs::kAllocSBlockBytes) {
    ose::SIGNAL* reply = renumbered(request, vs::kAllocSBlockBytes, vs::kAllocSBlockAnswer);
    const uint32_t asked = ose::get32(request, 16);
    ose::put32(reply, 12, kSBlockStart);
    // A size of 0 leaves the choice open and gets 0x40000 bytes; any other is granted as asked.
    ose::put32(reply, 16, asked != 0 ? asked : kSBlockDefaultBytes);
    ose::put32(reply, 20, 0);
    return reply;
  }
  return nullptr;
}

}  // namespace duza::test
