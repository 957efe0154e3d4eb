// Waiting for one's own answer.

#include "utils/receive_own.h"

#include <utility>
#include <vector>

namespace utils {
namespace {

ose::SIGNAL* receive_one(const ose::SIGSELECT* selection, ose::PROCESS from, ose::OSTIME wait) {
  if (from) return ose::receive_from(wait, selection, from);
  return wait == ose::OS_NO_TIMEOUT ? ose::receive(selection) : ose::receive_w_tmo(wait, selection);
}

}  // namespace

ose::SIGNAL* receive_own(const ose::SIGSELECT* selection, ose::PROCESS from, ose::OSTIME timeout,
                         const std::function<bool(ose::SIGNAL*)>& accept) {
  std::vector<std::pair<ose::SIGNAL*, ose::PROCESS>> others;
  ose::OSTICK start = ose::get_ticks();
  ose::SIGNAL* sig;
  for (;;) {
    ose::OSTIME wait = timeout;
    if (timeout != ose::OS_NO_TIMEOUT) {
      ose::OSTICK passed = ose::get_ticks() - start;
      wait = passed < timeout ? timeout - passed : 0;
    }
    sig = receive_one(selection, from, wait);
    if (!sig || accept(sig)) break;
    others.emplace_back(sig, ose::sender(&sig));
  }
  for (auto& [other, sender] : others) ose::send_w_s(&other, sender, ose::current_process());
  return sig;
}

}  // namespace utils
