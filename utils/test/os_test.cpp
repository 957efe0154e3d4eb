// Signal allocation from the caller's pool and through the pool service,
// signal copies, process names, the reporting error handler, watchdog
// immunity, stop-on-error, wall time and the static shell commands.
#include <cstring>
#include <vector>

#include "box_fixture.h"
#include "ose/arena.h"
#include "ose/services.h"
#include "utils/kalloc.h"
#include "utils/proc.h"

namespace utils::test {
namespace {

using OsHelpers = BoxTest;

// Whether `sig` is a live buffer of `pool`.
bool from_pool(ose::SIGNAL* sig, ose::PROCESS pool) {
  ose::OS_sig_info info{};
  // Only the status decides; the details written into info are dropped.
  return ose::get_sig_info(&info, pool, reinterpret_cast<ose::OSADDRESS>(sig)) == ose::OS_SIG_VALID;
}

// The 1 MiB pool belongs to the test alone and has buffer sizes 64 and 256, so a hit in from_pool
// cannot come from the system pool.
TEST_F(OsHelpers, KallocTakesTheCallersPool) {
  run([&] {
    void* memory = ose::arena::alloc_pages(1 << 20);
    const ose::OSBUFSIZE sizes[] = {64, 256};
    ose::PROCESS pool = ose::create_pool("own", memory, 1 << 20, sizes, 2, nullptr, 0);
    ose::PROCESS block = ose::create_block("pooled", 0, false, pool, false);
    // kalloc is given no pool, so the body has to run inside the block for its pool to be the
    // caller's.
    run_on({0, block, 0}, [&] {
      ose::SIGNAL* sig = kalloc(100, 0x1234);
      ASSERT_NE(sig, nullptr);
      EXPECT_EQ(number_of(sig), 0x1234u);
      EXPECT_TRUE(from_pool(sig, pool));
      ose::SIGNAL* copy = sig_copy(sig);
      EXPECT_TRUE(from_pool(copy, pool));
      // The size is the 100 bytes asked for, although the smallest buffer that holds them here is
      // 256.
      EXPECT_EQ(ose::sigsize(&copy), 100u);
      EXPECT_EQ(std::memcmp(copy, sig, 100), 0);
      ose::free_buf(&sig);
      ose::free_buf(&copy);
    });
  });
}

// The pool service's request, as the fake service saw it.
std::vector<uint32_t> g_request;
// The buffer the fake hands out; null makes it answer that it has none.
ose::SIGNAL* g_given = nullptr;
// Nonzero means the service handled the call, even when it gives no buffer; 0 means the call
// itself failed.
uint32_t g_answer = 1;  // the entry's own result

// Reads the request from bytes 0 to 11 of the record and writes its answer into the same record:
// whether there is a buffer at 16, its address at 20. The other three arguments are not used.
ose::OSADDRESS fake_pool_info(ose::OSADDRESS record, ose::OSADDRESS, ose::OSADDRESS, ose::OSADDRESS) {
  auto* words = reinterpret_cast<uint8_t*>(record);
  g_request = {ose::get32(words, 0), ose::get32(words, 4), ose::get32(words, 8)};
  ose::put32(words, 16, g_given ? 1 : 0);
  ose::put32(words, 20, g_given ? ose::toWord32(g_given) : 0);
  return g_answer;
}

TEST_F(OsHelpers, KallocThroughThePoolService) {
  run([&] {
    ose::bios_install("kos_pool_info", fake_pool_info);
    g_given = ose::alloc(64, 0);
    // The fill starts at byte 4 because the first four hold the signal number. It lets the test
    // tell a buffer passed on as it is from a cleared one.
    std::memset(reinterpret_cast<uint8_t*>(g_given) + 4, 0xAB, 60);
    g_answer = 1;
    ose::SIGNAL* sig = kalloc(48, 0x4321);
    EXPECT_EQ(sig, g_given);
    EXPECT_EQ(g_request, (std::vector<uint32_t>{1, ose::current_process(), 48}));
    EXPECT_EQ(number_of(sig), 0x4321u);
    EXPECT_EQ(ose::get8(sig, 4), 0xAB) << "the service's buffer is not cleared";
    // The fake still gives g_given, so zeroed and sig are the same buffer, now cleared and
    // renumbered.
    ose::SIGNAL* zeroed = bkalloc(48, 0x4322);
    EXPECT_EQ(ose::get32(zeroed, 4), 0u);
    EXPECT_EQ(number_of(zeroed), 0x4322u);

    g_given = nullptr;  // the service refuses
    EXPECT_EQ(kalloc(48, 1), nullptr);
    EXPECT_EQ(bkalloc(48, 1), nullptr);
    // The copy needs a buffer from the service too, so the refusal comes back as null. A refusal
    // is final: there is no fallback to the OS as long as the entry's result is 1.
    EXPECT_EQ(sig_copy(sig), nullptr);

    g_answer = 0;  // the call itself fails: the OS allocates
    ose::SIGNAL* plain = kalloc(48, 2);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(number_of(plain), 2u);
    ose::free_buf(&plain);
    // This frees g_given once for both sig and zeroed; freeing zeroed as well would be a double
    // free.
    ose::free_buf(&sig);
  });
}

TEST_F(OsHelpers, ZeroedBuffersAndBlocks) {
  run([&] {
    // A buffer of the same size is dirtied and freed first, so that memory reused by balloc would
    // show any byte it failed to clear.
    ose::SIGNAL* dirty = ose::alloc(200, 0);
    std::memset(dirty, 0xCD, 200);
    ose::free_buf(&dirty);
    ose::SIGNAL* sig = balloc(200, 77);
    EXPECT_EQ(number_of(sig), 77u);
    // Bytes 0 to 3 hold the number 77, so the zeros begin at 4.
    for (size_t i = 4; i < 200; ++i) ASSERT_EQ(ose::get8(sig, i), 0) << i;
    ose::free_buf(&sig);
    auto* block = static_cast<uint8_t*>(bmalloc(300));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < 300; ++i) ASSERT_EQ(block[i], 0) << i;
    bfree(block);
    kalloc_reserve(4096);
    EXPECT_EQ(ose::get_envp(ose::current_process(), "KOSALLOC_RESERVE"), 4096u);
  });
}

TEST_F(OsHelpers, ProcessNamesAndTheReportingErrorHandler) {
  run([&] {
    char name[16];
    // Pid 0 stands for the calling process.
    EXPECT_STREQ(get_proc_name(0, name, sizeof name), "test");
    // The process blocks in receive so that it still exists when its name is asked for.
    ose::PROCESS other = spawn_here("a_rather_long_process_name", [] { ose::receive(ose::kAnySignal); });
    // The 16-byte buffer leaves room for 15 characters and the terminator, so the name is cut, not
    // refused.
    EXPECT_STREQ(get_proc_name(other, name, sizeof name), "a_rather_long_p");
    // An old text shows that an unknown pid empties the buffer instead of leaving it alone.
    std::strcpy(name, "stale");
    EXPECT_STREQ(get_proc_name(0x7FFFFFF0, name, sizeof name), "");
    EXPECT_NE(ring_text().find("get_proc_name: (pid 0x7ffffff0) couldn't get PCB.\n"), std::string::npos);

    EXPECT_EQ(genericErrHnd(true, 0x71, 0x5), 0u);
    EXPECT_NE(ring_text().find("test: genericErrHnd: user_called 1, ecode 0x71, extra 0x5.\n"), std::string::npos)
        << ring_text();
  });
}

TEST_F(OsHelpers, WatchdogImmunityAndStopOnError) {
  run([&] {
    ose::PROCESS self = ose::current_process();
    EXPECT_TRUE(isWatchdogEnabled(self)) << "absent counts as enabled";
    watchdogDisable(self);
    EXPECT_FALSE(isWatchdogEnabled(self));
    watchdogEnable(self);
    EXPECT_TRUE(isWatchdogEnabled(self));

    bool returned = false;
    ose::PROCESS erring = spawn_here("erring", [&] {
      util_errstop();
      returned = true;
    });
    // The delay lets the new process run up to its return or its stop before the flag is read.
    ose::delay(1);
    EXPECT_TRUE(returned) << "STOP_ON_ERROR clear: it returns";
    ose::set_envp(0x10008, "STOP_ON_ERROR", 1);
    // The first process set the flag, so it must be cleared before the second one starts.
    returned = false;
    erring = spawn_here("erring", [&] {
      util_errstop();
      returned = true;
    });
    ose::delay(1);
    EXPECT_FALSE(returned);
    // The flag alone would also stay false if the process had been killed; the status shows that
    // it still exists and is stopped.
    EXPECT_EQ(ose::get_pcb(erring)->status, ose::ProcStatus::stopped);
  });
}

TEST_F(OsHelpers, SystemTimeInMilliseconds) {
  run([&] {
    double before = get_systime_milliseconds();
    ose::delay(250);
    // Only the difference is compared, as the starting value depends on the clock; one tick counts
    // as one millisecond.
    EXPECT_DOUBLE_EQ(get_systime_milliseconds() - before, 250.0);
  });
}

// Returning argc lets the test see through the command's result that the arguments arrived.
int hello(int argc, char**) { return argc; }
int bye(int, char**) { return 0; }
// These objects are not passed to any call: constructing them is enough for
// kos_add_static_commands to find them later.
KosCommand g_hello("hello", "hello <who>", "says hello", hello);
KosCommand g_bye("bye", "bye", "says goodbye", bye);

TEST_F(OsHelpers, StaticCommandsReachTheShell) {
  run([&] {
    kos_add_static_commands();
    uint32_t handle = ose::shell_find_cmd("hello");
    ASSERT_NE(handle, 0u);
    const ose::ShellCommand* cmd = ose::shell_cmd(handle);
    EXPECT_EQ(cmd->usage, "hello <who>");
    EXPECT_EQ(cmd->description, "says hello");
    EXPECT_EQ((std::vector<uint32_t>(cmd->options, cmd->options + 3)), (std::vector<uint32_t>{0, 20, 0}));
    char a0[] = "hello", a1[] = "you";
    char* argv[] = {a0, a1};
    // The command's own result comes back, here argc, which counts the command name as well as
    // "you".
    EXPECT_EQ(ose::shell_run_cmd(handle, 2, argv), 2);
    EXPECT_NE(ose::shell_find_cmd("bye"), 0u);
  });
}

}  // namespace
}  // namespace utils::test
