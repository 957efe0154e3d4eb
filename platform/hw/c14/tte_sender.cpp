/*
 * Runs non-blocking socket sends on worker threads, so the caller copies bytes into a slot's job
 * and moves on. A slot number travels from send through one worker's queue to the shared done
 * list, and take_done then reports the outcome and frees the slot. Job fields carry no lock of
 * their own: the queue and done locks hand each job from one thread to the other.
 */
#include "tte_sender.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hw::c14 {

void reset_close(int fd) {
  // Linger on with a zero timeout makes close drop unsent data and reset a TCP connection instead
  // of ending it in order.
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
}

TteSender::TteSender(size_t slots, unsigned threads, std::function<void()> wake)
    : jobs_(slots), wake_(std::move(wake)) {
  for (unsigned i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& worker : workers_) worker->thread = std::thread([this, w = worker.get()] { run(*w); });
}

TteSender::~TteSender() {
  for (auto& worker : workers_) {
    {
      std::lock_guard<std::mutex> held(worker->lock);
      worker->stopping = true;
    }
    worker->queuedSignal.notify_one();
  }
  for (auto& worker : workers_) worker->thread.join();
  // The workers are joined by now, so no send can still be using a descriptor closed here.
  for (Job& job : jobs_)
    if (job.busy && job.orphaned) close_orphan(job);
}

void TteSender::send(uint32_t slot, int fd, const uint8_t* bytes, uint32_t length) {
  Job& job = jobs_[slot];
  job.fd = fd;
  if (job.bytes.size() < length) job.bytes.resize(length);
  std::memcpy(job.bytes.data(), bytes, length);
  job.length = length;
  job.busy = true;
  job.orphaned = false;
  ++busy_;
  // A slot maps to the same worker each time, which keeps its sends in order: with 4 workers, slot
  // 6 goes to worker 2.
  Worker& worker = *workers_[slot % workers_.size()];
  bool wasIdle = false;
  {
    std::lock_guard<std::mutex> held(worker.lock);
    worker.queued.push_back(slot);
    wasIdle = worker.idle;
  }
  if (wasIdle) worker.queuedSignal.notify_one();
}

void TteSender::close_orphan(Job& job) {
  if (job.reset) {
    reset_close(job.fd);
  } else {
    close(job.fd);
  }
  job.fd = -1;
}

void TteSender::take_done(const std::function<void(uint32_t slot, const Outcome&)>& done) {
  std::vector<uint32_t> taken;
  {
    std::lock_guard<std::mutex> held(doneLock_);
    if (done_.empty()) return;
    taken.swap(done_);
  }
  for (const uint32_t slot : taken) {
    Job& job = jobs_[slot];
    // An orphan's close waits until its send has returned; closed sooner, the descriptor number
    // could be reused under the worker.
    if (job.orphaned) close_orphan(job);
    job.busy = false;
    --busy_;
    done(slot, {job.orphaned, job.length, job.sent, job.error});
  }
}

// Takes the worker's queue a batch at a time; it stops once nothing is
// queued.
void TteSender::run(Worker& worker) {
  std::vector<uint32_t> batch;
  std::unique_lock<std::mutex> held(worker.lock);
  for (;;) {
    worker.idle = true;
    worker.queuedSignal.wait(held, [&] { return !worker.queued.empty() || worker.stopping; });
    worker.idle = false;
    if (worker.queued.empty()) return;
    batch.swap(worker.queued);
    // Sending without the lock lets more slots queue meanwhile; they form the next batch.
    held.unlock();
    for (const uint32_t slot : batch) {
      Job& job = jobs_[slot];
      job.sent = ::send(job.fd, job.bytes.data(), job.length, MSG_DONTWAIT | MSG_NOSIGNAL);
      job.error = errno;
    }
    give_done(batch);
    held.lock();
  }
}

// A batch's sends to the TTE, woken when its list was empty (else a wake
// is on its way already).
void TteSender::give_done(std::vector<uint32_t>& batch) {
  bool wakeDue = false;
  {
    std::lock_guard<std::mutex> held(doneLock_);
    wakeDue = done_.empty();
    done_.insert(done_.end(), batch.begin(), batch.end());
  }
  batch.clear();
  if (wakeDue) wake_();
}

}  // namespace hw::c14
