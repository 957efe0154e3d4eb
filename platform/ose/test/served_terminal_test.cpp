// The served-terminal device against a fake server that breaks the contract
// or dies: every call fails cleanly.

#include <cerrno>
#include <cstring>
#include <utility>

#include "ose/files.h"
#include "ose/test_kernel.h"

namespace ose::test {
namespace {

// A fake terminal server: opens answer handle 5; each read is answered by
// `answer_read`, given the request (null: the server dies instead).
ose::PROCESS fake_server(std::function<SIGNAL*(SIGNAL*)> answer_read) {
  // The function object moves into the process's closure, because the process goes on serving
  // after this call has returned.
  return spawn(term::kServerName, 16, [answer_read = std::move(answer_read)] {
    for (;;) {
      SIGNAL* sig = receive(kAnySignal);
      // The sender is read while the request still exists; the request is freed before the reply
      // goes out.
      PROCESS from = sender(&sig);
      SIGNAL* reply = nullptr;
      if (get32(sig, 0) == term::kOpen) {
        reply = alloc(16, term::kOpenReply);
        // Replies carry the handle at byte 4 and the status at 8; a read reply adds its count at
        // 12 and its data from 16.
        put32(reply, 4, 5);
        put32(reply, 8, 0);
      } else if (get32(sig, 0) == term::kRead) {
        reply = answer_read(sig);
        // The open was answered earlier, so the death falls in the middle of the client's read.
        if (!reply) kill_proc(current_process());
      }
      free_buf(&sig);
      if (reply) send(&reply, from);
    }
  });
}

SIGNAL* read_answer(uint32_t size, uint32_t count, SIGSELECT number = term::kReadReply) {
  SIGNAL* reply = alloc(size, number);
  // The fields overwrite the first bytes of this fill, so size must be at least 16. With size 19
  // and count 3, bytes 16 to 18 stay 'x' as the data.
  std::memset(reinterpret_cast<uint8_t*>(reply) + 4, 'x', size - 4);
  put32(reply, 4, 5);
  put32(reply, 8, 0);
  put32(reply, 12, count);
  return reply;
}

TEST(ServedTerminal, ReadsTakeOnlyWhatTheAnswerCarries) {
  struct Case {
    const char* what;
    std::function<SIGNAL*(SIGNAL*)> answer;
    ssize_t result;
    int error;
  };
  // The bad answers each break one bound: 20 bytes carry 4 data bytes but claim 4000, 100 honest
  // bytes exceed the 10 asked for, and 8 bytes end just where the status would begin.
  const Case cases[] = {
      {"three bytes", [](SIGNAL*) { return read_answer(19, 3); }, 3, 0},
      {"an interrupt", [](SIGNAL*) { return read_answer(17, 1, term::kInterrupt); }, 1, 0},
      {"a count beyond the signal", [](SIGNAL*) { return read_answer(20, 4000); }, -1, BSD_EIO},
      {"more than was asked", [](SIGNAL*) { return read_answer(16 + 100, 100); }, -1, BSD_EIO},
      {"an answer too short for its status", [](SIGNAL*) { return alloc(8, term::kReadReply); }, -1, BSD_EIO},
      {"a failure",
       [](SIGNAL*) {
         SIGNAL* r = read_answer(16, 0);
         put32(r, 8, BSD_EBADF);
         return r;
       },
       -1, BSD_EBADF},
      {"the server's death", [](SIGNAL*) { return nullptr; }, -1, BSD_EIO},
  };
  for (const Case& c : cases) {
    // A fresh kernel for each case lets the same server name and device be registered again and
    // makes the open return 0 again.
    in_kernel([&] {
      fake_server(c.answer);
      register_device("/t", served_terminal(term::kServerName, "/t"));
      int fd = open("/t", EFS_O_RDONLY);
      ASSERT_EQ(fd, 0) << c.what;
      FdInfo info;
      ASSERT_EQ(efs_examine_fd(fd, &info), 0);
      EXPECT_EQ(info.handle, 5u);
      EXPECT_EQ(info.device, "/t");
      EXPECT_EQ(isatty(fd), 1);
      char buf[10];
      errno = 0;
      EXPECT_EQ(read(fd, buf, sizeof buf), c.result) << c.what;
      EXPECT_EQ(errno, c.error) << c.what;
    });
  }
}

TEST(ServedTerminal, AReadAsksForNoMoreThanItsBufferAndPollsWhenNonBlocking) {
  in_kernel([] {
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    fake_server([&](SIGNAL* req) {
      // Byte 8 of a read request holds the length asked for, and byte 12 is 1 if the server may
      // wait, 0 for a poll.
      asked.emplace_back(get32(req, 8), get32(req, 12));
      return read_answer(16, 0);
    });
    register_device("/t", served_terminal(term::kServerName, "/t"));
    char buf[7];
    int fd = open("/t", EFS_O_RDONLY);
    EXPECT_EQ(read(fd, buf, sizeof buf), 0);
    int poll = open("/t", EFS_O_RDONLY | EFS_O_NONBLOCK);
    // The same empty answer means end of input to the blocking read and BSD_EAGAIN to the
    // non-blocking one.
    EXPECT_EQ(read(poll, buf, sizeof buf), -1);
    EXPECT_EQ(errno, BSD_EAGAIN);
    EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 1}, {7, 0}}));
  });
}

}  // namespace
}  // namespace ose::test
