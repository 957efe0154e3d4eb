#include "tte_sender.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace hw::c14 {

TteSender::TteSender(size_t slots, std::function<void()> wake) : jobs_(slots), wake_(std::move(wake)) {
  thread_ = std::thread([this] { run(); });
}

TteSender::~TteSender() {
  {
    std::lock_guard<std::mutex> held(lock_);
    stopping_ = true;
  }
  queuedSignal_.notify_one();
  thread_.join();
}

bool TteSender::send(uint32_t slot, int fd, const uint8_t* bytes, uint32_t length) {
  Job& job = jobs_[slot];
  job.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (job.fd < 0) return false;
  if (job.bytes.size() < length) job.bytes.resize(length);
  std::memcpy(job.bytes.data(), bytes, length);
  job.length = length;
  job.busy = true;
  job.orphaned = false;
  ++busy_;
  bool wasIdle = false;
  {
    std::lock_guard<std::mutex> held(lock_);
    queued_.push_back(slot);
    wasIdle = idle_;
  }
  if (wasIdle) queuedSignal_.notify_one();
  return true;
}

void TteSender::take_done(const std::function<void(uint32_t slot, const Outcome&)>& done) {
  std::vector<uint32_t> taken;
  {
    std::lock_guard<std::mutex> held(lock_);
    if (done_.empty()) return;
    taken.swap(done_);
  }
  for (const uint32_t slot : taken) {
    Job& job = jobs_[slot];
    job.busy = false;
    --busy_;
    done(slot, {job.orphaned, job.length, job.sent, job.error});
  }
}

// Takes the queue a batch at a time; the TTE is woken when its list of
// sends done was empty (else a wake is on its way already).
void TteSender::run() {
  std::vector<uint32_t> batch;
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    idle_ = true;
    queuedSignal_.wait(held, [this] { return !queued_.empty() || stopping_; });
    idle_ = false;
    if (queued_.empty()) return;
    batch.swap(queued_);
    held.unlock();
    for (const uint32_t slot : batch) {
      Job& job = jobs_[slot];
      job.sent = ::send(job.fd, job.bytes.data(), job.length, MSG_DONTWAIT | MSG_NOSIGNAL);
      job.error = errno;
      close(job.fd);
    }
    held.lock();
    const bool wakeDue = done_.empty();
    done_.insert(done_.end(), batch.begin(), batch.end());
    batch.clear();
    if (wakeDue) {
      held.unlock();
      wake_();
      held.lock();
    }
  }
}

}  // namespace hw::c14
