// The test control point: answers by its plan, records every request.
#include "duza/system/testing/c14m_double.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

constexpr ose::SIGSELECT kViNew = 0x802, kViNewAnswer = 0x833;
constexpr ose::SIGSELECT kRegisterMem = 0x80c, kRegisterMemAnswer = 0x836;
constexpr ose::SIGSELECT kViNotification = 0x834;
constexpr ose::OSBUFSIZE kViNewAnswerBytes = 20;
constexpr size_t kStatusAt = 8, kRecordAt = 12;

}  // namespace

C14mDouble::C14mDouble(uint32_t slot, std::vector<uint32_t> statusPlan, C14ViRecord* record, ose::PROCESS block)
    : plan_(std::move(statusPlan)), record_(record), name_("C14M." + std::to_string(slot)), block_(block) {
  start();
}

C14mDouble::~C14mDouble() { end(); }

void C14mDouble::start() {
  pid_ = ose::create_process(
      ose::OS_PRI_PROC, name_.c_str(), [this] { serve(); }, 0, 16, 0, block_, nullptr, 0, 0);
  ose::start(pid_);
}

void C14mDouble::end() {
  if (pid_ != 0) ose::kill_proc(pid_);
  pid_ = 0;
}

void C14mDouble::notify(ose::PROCESS to) const {
  ose::SIGNAL* sig = ose::alloc(8, kViNotification);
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
    const ose::PROCESS from = ose::sender(&sig);
    ose::free_buf(&sig);
    if (reply != nullptr) ose::send(&reply, from);
  }
}

ose::SIGNAL* C14mDouble::answer(const ose::SIGNAL* request) {
  const ose::SIGSELECT number = ose::get32(request, 0);
  if (number == kRegisterMem) return ose::alloc(8, kRegisterMemAnswer);
  if (number != kViNew) return nullptr;
  const uint32_t status = plan_.empty() ? 0 : plan_[std::min(planned_++, plan_.size() - 1)];
  ose::SIGNAL* reply = ose::alloc(kViNewAnswerBytes, kViNewAnswer);
  ose::put32(reply, kStatusAt, status);
  ose::put32(reply, kRecordAt, status == 0 && record_ != nullptr ? ose::toWord32(record_) : 0);
  return reply;
}

}  // namespace duza::test
