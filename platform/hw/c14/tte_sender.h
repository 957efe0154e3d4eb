// The TTE's sends, made by threads of their own. On the box's own links a
// send runs the peer's receive and its wake-up, more than half of the
// TTE's work, which its reads and the other sessions would wait behind.
//
// The sends are spread over `threads` threads by slot, each with a queue
// of its own. One send is on its way a session slot at most, from a copy
// of the bytes, on the slot's descriptor: a socket the TTE lets go
// meanwhile is the sender's (`orphan`), closed once the send went (a reset
// or a FIN after the bytes sent before it), so no descriptor the kernel
// hands out again is written to. A duplicate of each descriptor would
// cost every send two system calls more, on the table of descriptors that
// the TTE's thread and every sender share.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hw::c14 {

// Closes a socket with a reset (SO_LINGER 0), dropping what it still holds.
void reset_close(int fd);

class TteSender {
 public:
  // `wake` tells the TTE's thread that sends are done (from a sender's).
  TteSender(size_t slots, unsigned threads, std::function<void()> wake);
  // Makes the sends still waiting, then stops.
  ~TteSender();
  TteSender(const TteSender&) = delete;
  TteSender& operator=(const TteSender&) = delete;

  // The calls below are the TTE thread's.
  bool busy(uint32_t slot) const { return jobs_[slot].busy; }
  // Whether no send is on its way.
  bool idle() const { return busy_ == 0; }
  // Sends the bytes on `fd`'s socket, which stays open until the send's
  // outcome is taken.
  void send(uint32_t slot, int fd, const uint8_t* bytes, uint32_t length);
  // The TTE lets the slot's socket go while its send is on its way: what
  // that send does is no session's, and the socket is closed (with a reset
  // if `reset`) once the send went, by `take_done` or the stop.
  void orphan(uint32_t slot, bool reset) {
    jobs_[slot].orphaned = true;
    jobs_[slot].reset = reset;
  }
  struct Outcome {
    bool orphaned;
    uint32_t asked;
    ssize_t sent;  // -1: failed with `error`
    int error;
  };
  // Each send done since the last call: its slot is free for the next (an
  // orphan's socket closed first).
  void take_done(const std::function<void(uint32_t slot, const Outcome&)>& done);

 private:
  struct Job {
    bool busy = false;      // the TTE's alone
    bool orphaned = false;  // the TTE's alone, as `reset`
    bool reset = false;
    int fd = -1;
    uint32_t length = 0;
    ssize_t sent = 0;
    int error = 0;
    std::vector<uint8_t> bytes;
  };
  // A thread of the sender and the slots' sends it makes.
  struct Worker {
    std::mutex lock;
    std::condition_variable queuedSignal;
    std::vector<uint32_t> queued;  // under lock
    bool idle = false;             // under lock: waits for queuedSignal
    bool stopping = false;         // under lock
    std::thread thread;
  };
  void run(Worker& worker);
  void give_done(std::vector<uint32_t>& batch);
  void close_orphan(Job& job);

  // A job is written by the TTE before it is queued and by a sender before
  // it is done; each reads it after taking it under a lock.
  std::vector<Job> jobs_;
  uint32_t busy_ = 0;  // the TTE's: the jobs busy
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex doneLock_;
  std::vector<uint32_t> done_;  // under doneLock_
  std::function<void()> wake_;
};

}  // namespace hw::c14
