// Descriptors shared between processes, exit handlers, the exit status a
// waiting parent receives, and what a process's death leaves behind.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "ose/bytes.h"

namespace ose::files_test {
namespace {

// A child sends kReady to let its parent go on. No test here sends kNever, so take(kNever) holds a
// process until it is killed.
constexpr SIGSELECT kReady = 100;
constexpr SIGSELECT kNever = 999;

TEST_F(FilesTest, EfsCloneSharesOpenFilesAndTheirOffset) {
  run([&] {
    int fd = open("/ftl0/log", 11);
    EXPECT_EQ(write(fd, "ab", 2), 2);
    PROCESS parent = current_process();
    spawn_sharing("child", [&] {
      EXPECT_EQ(write(fd, "cd", 2), 2);
      EXPECT_EQ(close(fd), 0);  // its own descriptor only
      send_new(kReady, parent);
    });
    // The parent has to wait here: "cd" must land at offset 2, behind "ab", before "ef" goes to
    // offset 4. That last write also shows that the child's close left the parent's descriptor
    // open.
    take(kReady);
    EXPECT_EQ(write(fd, "ef", 2), 2);
    EXPECT_EQ(get_host("/ftl0/log"), "abcdef");
  });
}

TEST_F(FilesTest, EfsCloneReplacesTheTargetsDescriptors) {
  run([&] {
    PROCESS parent = current_process();
    std::vector<int> seen;
    // The child does not run before start(child), so the parent can clone into it twice and the
    // entry sees only the final table.
    PROCESS child = create_process(
        OS_PRI_PROC, "child",
        [&] {
          char byte;
          // A read of zero bytes tells an open descriptor from a closed one without needing any
          // content: 0 if open, BSD_EBADF if not.
          for (int fd = 0; fd < 3; ++fd) seen.push_back(failure(read(fd, &byte, 0)));
          send_new(kReady, parent);
        },
        16384, get_pri(parent), 0, 0, nullptr, 0, 0);
    int null_fd = open("/null", EFS_O_RDONLY);  // 0
    efs_clone(child);
    close(null_fd);
    EXPECT_EQ(open("/ftl0/x", 11), 0);
    EXPECT_EQ(open("/ftl0/y", 11), 1);
    efs_clone(child);       // now 0 and 1, no longer the first
    efs_clone(parent);      // oneself: nothing
    efs_clone(0x7FFFFFF0);  // no such process: nothing
    start(child);
    take(kReady);
    EXPECT_EQ(seen, (std::vector<int>{0, 0, BSD_EBADF}));
  });
}

TEST_F(FilesTest, ExitRunsTheHandlersLastFirstBeforeClosingStreams) {
  run([&] {
    std::vector<int> order;
    std::string before_streams_closed;
    PROCESS child = spawn("child", kPriority, [&] {
      atexit([&] { order.push_back(1); });
      atexit([&] {
        order.push_back(2);
        atexit([&] { order.push_back(4); });  // registered while exiting: runs next
      });
      atexit([&] { order.push_back(3); });
      FILE* f = fopen("/ftl0/atexit", "w");
      fputs("written by exit", f);
      // Registered last, so it runs first. The text still sits in the stream's buffer, while fopen
      // has already created the file, so the handler finds "" and not "<missing>".
      atexit([&] {
        order.push_back(0);
        before_streams_closed = get_host("/ftl0/atexit").value_or("<missing>");
      });
      exit(0);
    });
    int status = -1;
    EXPECT_EQ(wait_child(child, &status), 0);
    EXPECT_EQ(status, 0);
    // Registered as 1, 2, 3, 0 and run backwards: 0, 3, 2. Handler 2 then adds 4, which goes ahead
    // of the older 1.
    EXPECT_EQ(order, (std::vector<int>{0, 3, 2, 4, 1}));
    EXPECT_EQ(before_streams_closed, "");
    EXPECT_EQ(get_host("/ftl0/atexit"), "written by exit");
    EXPECT_EQ(get_ptype(child), OS_ZOOMBIE);
  });
}

// The first two endings hand over a status, which makes wait_child return 0. The other three leave
// none, so it returns -1 with BSD_EINVAL.
enum class Ending {
  exit,                 // exit(status)
  release_then_return,  // efs_release(status), then the entry returns
  entry_returns,        // no exit at all
  kills_itself,
  killed,  // by another process
};

struct EndingCase {
  const char* what;
  Ending ending;
  int status;       // what the child passes
  int child_errno;  // errno when it ends
  int result;       // of wait_child
  int errno_after;  // the parent's errno after wait_child
};

// On success the parent takes over the child's errno as well as its status: exit(7) with
// BSD_EAGAIN set gives result 0, status 7 and errno BSD_EAGAIN in the parent.
const EndingCase kEndingCases[] = {
    {"exit with a status", Ending::exit, 7, BSD_EAGAIN, 0, BSD_EAGAIN},
    {"exit 0", Ending::exit, 0, 0, 0, 0},
    {"a negative status", Ending::exit, -3, BSD_ETIMEDOUT, 0, BSD_ETIMEDOUT},
    {"efs_release, then the entry returns", Ending::release_then_return, 42, BSD_EINTR, 0, BSD_EINTR},
    {"the entry returns", Ending::entry_returns, 0, 0, -1, BSD_EINVAL},
    {"it kills itself", Ending::kills_itself, 0, 0, -1, BSD_EINVAL},
    {"another process kills it", Ending::killed, 0, 0, -1, BSD_EINVAL},
};

TEST_F(FilesTest, WaitChildReportsTheExitStatusOrADeathWithoutExit) {
  run([&] {
    for (const EndingCase& c : kEndingCases) {
      int fresh_descriptor = -2;
      PROCESS child = spawn("child", kPriority, [&] {
        errno = c.child_errno;
        switch (c.ending) {
          // exit does not return, so this case needs no break.
          case Ending::exit: exit(c.status);
          case Ending::release_then_return:
            efs_release(c.status);
            fresh_descriptor = open("/null", EFS_O_RDONLY);  // a fresh table after the release
            return;
          case Ending::entry_returns: return;
          case Ending::kills_itself: kill_proc(current_process()); return;
          case Ending::killed: take(kNever); return;
        }
      });
      if (c.ending == Ending::killed)
        spawn_sharing("killer", [child] {
          // The delay lets the parent enter wait_child first. A child that is already dead gives
          // the same -1 and BSD_EINVAL, so an early kill would not test a death during the wait.
          delay(5);
          kill_proc(child);
        });
      // No case passes -99, so finding it afterwards proves that a failed wait left the status
      // alone.
      int status = -99;
      errno = 0;
      EXPECT_EQ(wait_child(child, &status), c.result) << c.what;
      EXPECT_EQ(errno, c.errno_after) << c.what;
      EXPECT_EQ(status, c.result == 0 ? c.status : -99) << c.what;
      // The child writes to fresh_descriptor through a reference, so it must have ended before
      // this round's locals go away.
      delay(10);  // let the child and the killer end
      if (c.ending == Ending::release_then_return) {
        EXPECT_EQ(fresh_descriptor, 0) << c.what;
      }
    }
  });
}

TEST_F(FilesTest, WaitChildRefusesWhatIsNoLiveChild) {
  run([&] {
    int status = -99;
    EXPECT_EQ(failure(wait_child(current_process(), &status)), BSD_EINVAL);
    EXPECT_EQ(failure(wait_child(0x7FFFFFF0, &status)), BSD_EINVAL);
    PROCESS gone = spawn_sharing("gone", [] {});
    // Gives the child time to return from its entry, so that the wait meets a process already
    // dead.
    delay(1);
    EXPECT_EQ(failure(wait_child(gone, &status)), BSD_EINVAL);
    // A child that exited before the wait began: nobody heard its status.
    PROCESS early = spawn_sharing("early", [] { exit(5); });
    delay(1);
    EXPECT_EQ(failure(wait_child(early, &status)), BSD_EINVAL);
    EXPECT_EQ(status, -99);
  });
}

TEST_F(FilesTest, WaitChildTakesNoSignalOfTheCaller) {
  run([&] {
    PROCESS parent = current_process();
    PROCESS child = spawn("child", kPriority, [parent] {
      send_new(kReady, parent);
      take(kNever);
    });
    // The caller's own attach, with the default number and a mark.
    SIGNAL* own = alloc(8, OS_ATTACH_SIG);
    put32(own, 4, 0xC0FFEE);
    attach(&own, child);
    spawn_sharing("killer", [child] { kill_proc(child); });
    EXPECT_EQ(wait_child(child, nullptr), -1);
    // A selection starts with the count of the numbers that follow. With a timeout of 0 the
    // receive only polls, so a signal that wait_child had swallowed shows up as null instead of
    // blocking the test.
    const SIGSELECT ready[] = {1, kReady};
    const SIGSELECT attach_signal[] = {1, OS_ATTACH_SIG};
    SIGNAL* sig = receive_w_tmo(0, ready);
    EXPECT_NE(sig, nullptr);
    if (sig) free_buf(&sig);
    sig = receive_w_tmo(0, attach_signal);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(get32(sig, 4), 0xC0FFEEu);
    free_buf(&sig);

    // A child that exits leaves nothing of the wait behind.
    PROCESS exiting = spawn("exiting", kPriority, [] { exit(1); });
    EXPECT_EQ(wait_child(exiting, nullptr), 0);
    // A late signal gets time to arrive before the queue is polled for anything at all.
    delay(1);
    EXPECT_EQ(receive_w_tmo(0, kAnySignal), nullptr);
  });
}

TEST_F(FilesTest, AKilledProcessLosesItsDescriptorsWalksAndStreams) {
  run([&] {
    PROCESS parent = current_process();
    ASSERT_EQ(mkdir("/ram/walk"), 0);
    // Opened before the child is spawned, so both processes hold it. The kill may drop only the
    // child's share.
    int shared = open("/ftl0/shared", 11);
    PROCESS child = spawn_sharing("child", [&] {
      EXPECT_GE(open("/ftl0/held", 11), 0);
      EXPECT_NE(opendir("/ram/walk"), nullptr);
      FILE* f = fopen("/ftl0/unwritten", "w");
      fputs("lost with the process", f);
      send_new(kReady, parent);
      take(kNever);
    });
    take(kReady);
    // Looked up while the child is parked in take(kNever), since the descriptor numbers can no
    // longer be found by path once it is dead.
    std::vector<int> linux_fds = linux_fds_on(host("/ftl0/held"));
    std::vector<int> walk_fds = linux_fds_on(host("/ram/walk"));
    ASSERT_EQ(linux_fds.size(), 1u);
    ASSERT_EQ(walk_fds.size(), 1u);
    linux_fds.push_back(walk_fds[0]);

    kill_proc(child);
    for (int fd : linux_fds) {
      // This is the Linux call on the Linux descriptor, so a closed one fails with the host's
      // EBADF and not with BSD_EBADF.
      EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
      EXPECT_EQ(errno, EBADF) << fd;
    }
    EXPECT_EQ(get_host("/ftl0/unwritten"), "");      // its buffers went unwritten
    EXPECT_EQ(write(shared, "still open", 10), 10);  // what it shared stays
    EXPECT_EQ(linux_fds_on(host("/ftl0/shared")).size(), 1u);
  });
}

TEST_F(FilesTest, ExitClosesEverythingAndTheLinuxDescriptorsGo) {
  run([&] {
    PROCESS child = spawn("child", kPriority, [&] {
      open("/ftl0/a", 11);
      open("/ram/b", 11);
      exit(0);
    });
    EXPECT_EQ(wait_child(child, nullptr), 0);
    // Checked with no delay after the wait: the descriptors must be closed by the time wait_child
    // returns.
    EXPECT_TRUE(linux_fds_on(host("/ftl0/a")).empty());
    EXPECT_TRUE(linux_fds_on(host("/ram/b")).empty());
  });
}

}  // namespace
}  // namespace ose::files_test
