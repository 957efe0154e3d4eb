// The scheduler's event loop and its worker threads, without a kernel.

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "event_loop.h"

namespace ose::detail {
namespace {

// Keeps each event mask in order, so the tests can check how often a source was called as well as
// for what.
struct Heard final : EventSource {
  void on_events(uint32_t events) override { reports.push_back(events); }
  std::vector<uint32_t> reports;
};

class Pipe : public testing::Test {
 protected:
  Pipe() { EXPECT_EQ(::pipe2(ends_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() override {
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  int reader() const { return ends_[0]; }
  int writer() const { return ends_[1]; }

 private:
  int ends_[2] = {-1, -1};
};

TEST_F(Pipe, AWatchedDescriptorsSourceHearsOfItsInput) {
  EventLoop loop;
  Heard heard;
  loop.watch(reader(), &heard);
  // A poll of 0 does not wait, which makes it a check that nothing is pending; the later poll of
  // 1000 allows time for the event to arrive.
  loop.poll(0);
  EXPECT_TRUE(heard.reports.empty());
  ASSERT_EQ(::write(writer(), "x", 1), 1);
  loop.poll(1000);
  ASSERT_EQ(heard.reports.size(), 1u);
  EXPECT_TRUE(heard.reports[0] & EPOLLIN);
}

// A module's doorbell is such a pipe: every ring must wake it, also while
// the bytes of earlier rings are still unread, and only then.
TEST_F(Pipe, AWatchOfEachWriteHearsEveryWriteThoughNothingIsRead) {
  EventLoop loop;
  Heard heard;
  // Nothing reads the pipe, so at ring 3 three bytes lie in it. An ordinary watch would report
  // them on each poll; this one reports the new write and then stays silent in the second poll.
  loop.watch(reader(), &heard, /*each_write=*/true);
  for (int ring = 1; ring <= 3; ++ring) {
    ASSERT_EQ(::write(writer(), "x", 1), 1);
    loop.poll(1000);
    EXPECT_EQ(heard.reports.size(), size_t(ring)) << "ring " << ring;
    loop.poll(0);
    EXPECT_EQ(heard.reports.size(), size_t(ring)) << "no write, no report, though bytes wait";
  }
}

TEST_F(Pipe, AOneShotWatchFailsForWhatEpollCannotWatch) {
  EventLoop loop;
  FdWatch pipe_watch;
  pipe_watch.fd = reader();
  // The source is left unset because no poll follows: the test looks at the registration alone.
  EXPECT_TRUE(loop.watch_once(pipe_watch, EPOLLIN));
  EXPECT_TRUE(pipe_watch.registered);
  EXPECT_TRUE(loop.watch_once(pipe_watch, EPOLLIN)) << "re-armed";

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  FdWatch file_watch;
  file_watch.fd = fileno(file);
  EXPECT_FALSE(loop.watch_once(file_watch, EPOLLIN));
  EXPECT_EQ(errno, EPERM) << "a regular file is always ready";
  EXPECT_FALSE(file_watch.registered);
  std::fclose(file);

  FdWatch closed;
  // Assumes that the test program has no descriptor numbered 1000 open.
  closed.fd = 1000;
  EXPECT_FALSE(loop.watch_once(closed, EPOLLIN));
  EXPECT_EQ(errno, EBADF);
}

TEST(EventLoop, KeepsOneWatchPerDescriptor) {
  EventLoop loop;
  // Looking up does not create a watch, while watch_of does so on first use and then returns the
  // same object, as the comparison of addresses shows.
  EXPECT_EQ(loop.find_watch(7), nullptr);
  FdWatch& w = loop.watch_of(7);
  EXPECT_EQ(w.fd, 7);
  EXPECT_EQ(&loop.watch_of(7), &w);
  EXPECT_EQ(loop.find_watch(7), &w);
}

// The jobs that come back, waiting on the workers' descriptor for each.
std::vector<Job*> take_back(Workers& workers, size_t count) {
  std::vector<Job*> back;
  while (back.size() < count) {
    pollfd ready{workers.done_fd(), POLLIN, 0};
    // A job that never returns ends the loop after five seconds with a short list instead of
    // hanging the test, so callers must check the size.
    if (::poll(&ready, 1, 5000) != 1) break;
    // One wake-up may stand for several finished jobs, hence the inner loop.
    for (Job* job : workers.take_done()) back.push_back(job);
  }
  return back;
}

TEST(Workers, RunJobsOnTheirOwnThreadsAndHandEachBack) {
  Workers workers;
  std::thread::id ran_on[3];
  std::function<void()> work[3];
  Job jobs[3];
  for (int i = 0; i < 3; ++i) {
    work[i] = [&ran_on, i] { ran_on[i] = std::this_thread::get_id(); };
    // The job points at the function and does not own it. Both arrays must stay in place until the
    // jobs have been taken back.
    jobs[i].work = &work[i];
    jobs[i].pid = PROCESS(0x20000 + i);
    workers.submit(&jobs[i]);
  }
  // Counts jobs not yet taken back, including any whose work is already finished, so it is 3 here
  // however fast the threads are.
  EXPECT_EQ(workers.running(), 3u);
  std::vector<Job*> back = take_back(workers, 3);
  EXPECT_EQ(back.size(), 3u);
  EXPECT_EQ(workers.running(), 0u);
  for (int i = 0; i < 3; ++i) {
    // A default thread id means that the work never ran; the next check rules out that it ran on
    // the caller's thread.
    EXPECT_NE(ran_on[i], std::thread::id{});
    EXPECT_NE(ran_on[i], std::this_thread::get_id());
    EXPECT_EQ(workers.unpark(jobs[i].pid), &jobs[i]) << "parked until the kernel takes it back";
    // Unparking removes the job, so a second request for the same process finds none.
    EXPECT_EQ(workers.unpark(jobs[i].pid), nullptr);
  }
}

TEST(Workers, KeepWhatAJobThrew) {
  Workers workers;
  std::function<void()> work = [] { throw std::runtime_error("no route"); };
  Job job;
  job.work = &work;
  job.pid = 0x20000;
  workers.submit(&job);
  // Waiting comes first: until the job is back, its worker may still be writing the failure. The
  // exception is carried in the job and rethrown by whoever takes it.
  ASSERT_EQ(take_back(workers, 1).size(), 1u);
  ASSERT_TRUE(job.failure);
  EXPECT_THROW(std::rethrow_exception(job.failure), std::runtime_error);
}

}  // namespace
}  // namespace ose::detail
