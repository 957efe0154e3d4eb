// The mutex family that the framework's shared structures are written
// against, and a nesting transaction lock.
//
// The processes of a load module share one processor and pass it only inside
// kernel calls, so a section that makes no kernel call is never entered by two
// processes: that rule alone keeps the framework's structures whole, and the
// mutexes need no atomic operations. Only a structure whose holder may pass
// the processor while it holds the lock needs a mutex that knows its owning
// process and makes the others wait: the time-out list, whose callbacks run
// under its lock, and the receiver set of the log messages. Those use
// mutex_simple and mutex_recursive. The framework's global mutex, taken
// around row operations that wait for the broker, does nothing (mutex_nop):
// a real one held across such a wait would deadlock a module that is both a
// front end and the owner of the table.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace cairn {

class mutex_generic {
 public:
  virtual ~mutex_generic() = default;
  // Takes the mutex, waiting while another process holds it.
  virtual void lock() = 0;
  // Releases it; false when the caller does not hold it.
  virtual bool unlock() = 0;
  // Whether the caller may use it now: it is free or the caller holds it.
  virtual bool have() = 0;
  // Takes the mutex when that needs no wait. The base has no such operation:
  // calling it is a fatal assertion.
  virtual bool trylock();
};

// A mutex that its holder does not take twice.
class mutex_simple : public mutex_generic {
 public:
  void lock() override;
  bool unlock() override;  // true
  bool have() override;

 private:
  ose::PROCESS owner_ = 0xFFFFFFFF;  // 0xFFFFFFFF when made, 0 after an unlock: free either way
};

// A mutex that its holder may take again; released when every lock is
// matched by an unlock.
class mutex_recursive : public mutex_generic {
 public:
  void lock() override;
  bool unlock() override;
  bool have() override;
  bool trylock() override;

 private:
  ose::PROCESS owner_ = 0;  // 0: free
  uint32_t depth_ = 0;
};

// A mutex that does nothing: every operation succeeds at once.
class mutex_nop final : public mutex_recursive {
 public:
  void lock() override {}
  bool unlock() override { return true; }
  bool have() override { return true; }
  bool trylock() override { return true; }
};

// The framework's global mutex, taken around every row operation: a
// mutex_nop (see the top of this file).
extern mutex_recursive* cairn_global_mutex;

// A nesting lock with one party that hears when the outermost lock ends.
class transaction {
 public:
  class party {
   public:
    virtual ~party() = default;
    virtual void joined() = 0;    // the party joined the transaction
    virtual void released() = 0;  // the outermost lock was released
  };

  transaction();
  ~transaction();
  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;

  // Takes the mutex and goes one level deeper.
  void lock();
  // Goes one level up; at the outermost level the party hears released()
  // and is forgotten. Then releases the mutex.
  void unlock();
  // Records the party of the transaction and calls its joined(); a second
  // join of the same party does nothing. Fatal assertions: no lock is held
  // ("priv_->level_ > 0"), another party joined already ("priv_->party_ == &par").
  void join(party& par);

 private:
  struct Private;
  Private* priv_;
};

}  // namespace cairn
