// Mutexes and the transaction lock.

#include "cairn/platform/ppc/mutex.h"

#include "cairn/platform/ppc/cairn_assert.h"
#include "ose/kernel.h"

namespace cairn {

namespace {

// Outside a process (static construction) nothing can contend.
constexpr ose::PROCESS kOutside = 0xFFFFFFFE;

ose::PROCESS caller() { return ose::in_process() ? ose::current_process() : kOutside; }

bool gone(ose::PROCESS owner) { return ose::get_ptype(owner) & (ose::OS_ZOOMBIE | ose::OS_ILLEGAL); }

// Whether `owner` leaves the mutex to `me`: free, mine, or held by a process
// that was killed while it held it.
bool usable_by(ose::PROCESS owner, ose::PROCESS me) {
  return owner == 0 || owner == 0xFFFFFFFF || owner == me || me == kOutside || gone(owner);
}

// The holder passes the processor rarely and briefly (a callback's signal
// exchange), so a waiter looks again every millisecond rather than keeping a
// wait queue of its own.
void wait_for(const ose::PROCESS& owner, ose::PROCESS me) {
  while (!usable_by(owner, me)) ose::delay(1);
}

mutex_nop g_global_mutex;

}  // namespace

mutex_recursive* cairn_global_mutex = &g_global_mutex;

bool mutex_generic::trylock() {
  CAIRN_ASSERT(0);
  return false;
}

void mutex_simple::lock() {
  const ose::PROCESS me = caller();
  wait_for(owner_, me);
  owner_ = me;
}

bool mutex_simple::unlock() {
  owner_ = 0;
  return true;
}

bool mutex_simple::have() { return usable_by(owner_, caller()); }

void mutex_recursive::lock() {
  const ose::PROCESS me = caller();
  if (owner_ == me) {
    ++depth_;
    return;
  }
  wait_for(owner_, me);
  owner_ = me;
  depth_ = 1;
}

bool mutex_recursive::unlock() {
  if (owner_ != caller() || depth_ == 0) return false;
  if (--depth_ == 0) owner_ = 0;
  return true;
}

bool mutex_recursive::have() { return usable_by(owner_, caller()); }

bool mutex_recursive::trylock() {
  if (!have()) return false;
  lock();
  return true;
}

// ---------------------------------------------------------------------------

struct transaction::Private {
  uint32_t level_ = 0;
  mutex_recursive mutex_;
  party* party_ = nullptr;
};

transaction::transaction() : priv_(new Private) {}

transaction::~transaction() { delete priv_; }

void transaction::lock() {
  priv_->mutex_.lock();
  ++priv_->level_;
}

void transaction::unlock() {
  if (--priv_->level_ == 0 && priv_->party_) {
    party* done = priv_->party_;
    priv_->party_ = nullptr;
    done->released();
  }
  priv_->mutex_.unlock();
}

void transaction::join(party& par) {
  CAIRN_ASSERT(priv_->level_ > 0);
  if (!priv_->party_) {
    priv_->party_ = &par;
    par.joined();
    return;
  }
  CAIRN_ASSERT(priv_->party_ == &par);
}

}  // namespace cairn
