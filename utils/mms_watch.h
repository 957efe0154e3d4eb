// What the requests to the platform's memory services share.
#pragma once

#include "ose/bytes.h"
#include "ose/ose.h"

namespace utils {

// The attach signals of the requests: the service died.
inline constexpr ose::SIGSELECT kMmsDied = 0x77F0;      // "ose_mms"
inline constexpr ose::SIGSELECT kCleanupDied = 0x1C05;  // "mms_cleanup"

// The caller's watch over a service it asks, from construction to
// destruction: the service's death ends every wait.
class ServiceWatch {
 public:
  ServiceWatch(ose::PROCESS service, ose::SIGSELECT died) : service_(service), died_(died) {
    ose::SIGNAL* notice = ose::alloc(4, died);
    ref_ = ose::attach(&notice, service);
  }
  ~ServiceWatch() {
    if (ref_) ose::detach(&ref_);
  }
  ServiceWatch(const ServiceWatch&) = delete;
  ServiceWatch& operator=(const ServiceWatch&) = delete;

  // The next signal numbered `reply` from the service, waiting at most
  // `timeout` ms; null after the time-out, and once the service died.
  ose::SIGNAL* await(ose::SIGSELECT reply, ose::OSTIME timeout = ose::OS_NO_TIMEOUT) {
    return await_either(reply, reply, timeout);
  }

  // As await, for a reply numbered either `reply` or `other`.
  ose::SIGNAL* await_either(ose::SIGSELECT reply, ose::SIGSELECT other, ose::OSTIME timeout = ose::OS_NO_TIMEOUT) {
    if (!ref_) return nullptr;
    const ose::SIGSELECT selection[] = {3, reply, other, died_};
    ose::SIGNAL* sig = ose::receive_from(timeout, selection, service_);
    if (sig && ose::get32(sig, 0) == died_) {
      ref_ = 0;  // delivered
      ose::free_buf(&sig);
    }
    return sig;
  }

 private:
  ose::PROCESS service_;
  ose::SIGSELECT died_;
  ose::OSATTREF ref_;
};

}  // namespace utils
