// Signal pools: the corruption check on a healthy pool, on a planted
// corruption and on one mended in time; the dump of every buffer; processes
// without a pool; the yields of the walks.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "ose/arena.h"
#include "utils/fmt.h"
#include "utils/pool.h"

namespace utils::test {
namespace {

// Collects everything capture is given; tests that dump more than once clear it in between.
std::string g_printed;
// The bytes the tests write over a buffer's end mark.
const uint8_t kDamage[4] = {0xEE, 0xEE, 0xEE, 0xEE};

// Has the form of printf, so it can be handed to dumpPool as its output. Each call adds its text
// to g_printed, cut to 511 characters.
int capture(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = utils::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_printed += line;
  return n;
}

// getline takes away the newline but not the carriage return, which is why the expected lines end
// in \r. An empty line stays as an empty string.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A pool of its own and a block on it, with a process that holds buffers.
class Pools : public BoxTest {
 protected:
  // g_printed is a global and would otherwise keep the text of the test before.
  void SetUp() override { g_printed.clear(); }

  // Must run before hold, which starts its process in the block created here.
  void make_pool() {
    constexpr size_t kBytes = 64 * 1024;
    const ose::OSBUFSIZE sizes[] = {64, 256};
    pool = ose::create_pool("own", ose::arena::alloc_pages(kBytes), kBytes, sizes, 2, nullptr, 0);
    block = ose::create_block("pooled", 0, false, pool, false);
  }
  // Starts "holder" in the block: it allocates `n` buffers of `size` bytes
  // numbered 0x1230 + i, and keeps them and every signal it receives.
  void hold(int n, ose::OSBUFSIZE size = 40) {
    // Taken here because inside the lambda current_process would name the holder itself.
    ose::PROCESS me = ose::current_process();
    holder = spawn(
        "holder", 10,
        [this, n, size, me] {
          for (int i = 0; i < n; ++i) {
            ose::SIGNAL* sig = ose::alloc(size, 0x1230 + i);
            // Six bytes after the signal number: plain letters, three characters the dump has to
            // escape, and one that cannot be printed.
            std::memcpy(reinterpret_cast<char*>(sig) + 4, "Hi&<>\x01", 6);
            held.push_back(sig);
          }
          send_new(0x7E00, me);
          // The endless receive keeps the holder alive as the owner of its buffers and appends
          // what others send, so received signals follow the first n in held.
          for (;;) held.push_back(ose::receive(ose::kAnySignal));
        },
        block);
    // Waits until the holder has allocated everything, so held can be indexed as soon as hold
    // returns.
    take(0x7E00);
  }

  ose::PROCESS pool = 0, block = 0, holder = 0;
  std::vector<ose::SIGNAL*> held;
};

TEST_F(Pools, AHealthyPoolPassesInOneGo) {
  run([&] {
    make_pool();
    hold(5);
    ose::OSTICK start = ose::get_ticks();
    EXPECT_EQ(corruptPool(holder), 0);
    // A healthy pool is believed at the first query; the repeats and their delays are only for
    // damage.
    EXPECT_EQ(ose::get_ticks() - start, 0u);
    EXPECT_EQ(corruptPool(ose::current_process()), 0) << "the system pool";
  });
}

TEST_F(Pools, APlantedCorruptionIsFound) {
  run([&] {
    make_pool();
    hold(3);
    // The buffer was asked for with 40 bytes, so its end mark starts at byte 40.
    ose::test::copy_unwatched(reinterpret_cast<uint8_t*>(held[1]) + 40, kDamage, 4);  // over the end mark
    ose::OSTICK start = ose::get_ticks();
    EXPECT_EQ(corruptPool(holder), 1);
    EXPECT_EQ(ose::get_ticks() - start, 3000u) << "three queries a second apart";
  });
}

TEST_F(Pools, ACorruptionMendedWithinTheTriesIsNoDamage) {
  run([&] {
    make_pool();
    hold(3);
    auto* end_mark = reinterpret_cast<uint8_t*>(held[1]) + 40;
    uint8_t saved[4];
    ose::test::copy_unwatched(saved, end_mark, 4);
    ose::test::copy_unwatched(end_mark, kDamage, 4);
    // The mark is damaged when the check starts and whole again after 1500 ticks, before the third
    // query at 2000. One clean answer is enough for the result 0.
    spawn_here("mender", [&] {
      ose::delay(1500);
      ose::test::copy_unwatched(end_mark, saved, 4);
    });
    // The check must sleep between its queries, or the mender would get no chance to run.
    EXPECT_EQ(corruptPool(holder), 0);
  });
}

TEST_F(Pools, TheDumpShowsEveryBuffer) {
  run([&] {
    make_pool();
    hold(2);
    ose::PROCESS holder_pid = holder;
    ose::SIGNAL* freed = nullptr;
    spawn(
        "sender", 10,
        [holder_pid, &freed] {
          ose::SIGNAL* sig = ose::alloc(100, 0x4242);
          std::memcpy(reinterpret_cast<char*>(sig) + 4, "abcdefghijklmnop", 16);
          ose::send(&sig, holder_pid);
          // A buffer that is freed at once, so the dump also has a free one to show.
          freed = ose::alloc(64, 0x99);
          // free_buf is given a second pointer, so that freed keeps the address for the expected
          // line.
          ose::SIGNAL* back = freed;
          ose::free_buf(&back);
        },
        block);
    // Lets the sender send, free and end. It is gone when the dump runs, which is why its signal
    // shows "(killed)" as the sender.
    ose::delay(1);
    ose::test::copy_unwatched(reinterpret_cast<uint8_t*>(held[1]) + 40, kDamage, 4);  // over the end mark
    dumpPool(capture, holder);
    // Builds the address column, since the addresses are known only at run time.
    auto at = [](const void* sig) {
      char text[16];
      utils::snprintf(text, sizeof text, "%#10lx ", ose::toWord32(sig));
      return std::string(text);
    };
    // The ASCII column covers ten bytes, starting with the number: 0x1230 is 00 00 12 30, printed
    // as three dots and a 0, then the text with its markup characters escaped. The damaged buffer
    // gets a line for the error and its usual line as well. It and the free one count in the sum:
    // 40 + 40 + 64 + 100 = 244.
    EXPECT_EQ(lines(g_printed), (std::vector<std::string>{
                                    "ADDRESS    SIGNO      ASCII        SIGSIZE SENDER          ADDRESSEE       OWNER",
                                    at(held[0]) + "0x00001230 ...0Hi&amp;&lt;&gt;.        40 holder\r",
                                    at(held[1]) + "No valid endmark found\r",
                                    at(held[1]) + "0x00001231 ...1Hi&amp;&lt;&gt;.        40 holder\r",
                                    at(freed) + "0x00000099 ..........        64 (unknown)  (pool)          (free)\r",
                                    at(held[2]) + "0x00004242 ..BBabcdef       100 (killed)   (owner)         holder\r",
                                    "",
                                    "Valid signals..: 3\r",
                                    "Invalid signals: 1\r",
                                    "Sigsize sum....: 244\r",
                                }));
  });
}

TEST_F(Pools, NamesInTheirColumns) {
  run([&] {
    make_pool();
    // The holder has no buffers of its own, so the only one it owns is the signal sent to it.
    hold(0);
    ose::PROCESS holder_pid = holder;
    spawn(
        "a_sender_with_a_long_name", 10,
        [holder_pid] {
          ose::SIGNAL* sig = ose::alloc(8, 0x1);
          ose::send(&sig, holder_pid);
          // The sender stays alive here, because a dead one would be shown as "(killed)" and not
          // by name.
          ose::receive(ose::kAnySignal);
        },
        block);
    ose::delay(1);
    dumpPool(capture, holder);
    // The column holds 15 characters and keeps the end of a longer name, not its beginning.
    EXPECT_NE(g_printed.find("         8 ith_a_long_name (owner)         holder\r\n"), std::string::npos) << g_printed;
  });
}

TEST_F(Pools, ProcessesWithoutAPoolGetOneLine) {
  run([&] {
    // Its body returns at once, so after the delay this pid belongs to a process that has ended.
    ose::PROCESS killed = spawn_here("gone", [] {});
    ose::delay(1);
    ose::PROCESS phantom = spawn(
        "phantom", 10, [] {}, 0, ose::OS_PHANTOM);
    struct Case {
      ose::PROCESS pid;
      const char* format;
    };
    const Case cases[] = {{0x7FFFFFF0, "Illegal pid (no pool): 0x%x\n"},
                          {killed, "Zoombie pid (no pool): 0x%x\n"},
                          {phantom, "Phantom pid (no pool): 0x%x\n"}};
    for (const Case& c : cases) {
      g_printed.clear();
      dumpPool(capture, c.pid);
      char expected[64];
      utils::snprintf(expected, sizeof expected, c.format, c.pid);
      EXPECT_EQ(g_printed, expected);
    }
  });
}

// A peer of equal priority that counts its turns.
TEST_F(Pools, TheWalksYieldAtEveryBufferUnlessTurnedOff) {
  run([&] {
    make_pool();
    // Twenty buffers give a walk that yields at each of them at least twenty turns for the peer.
    hold(20);
    int turns = 0;
    spawn_here("peer", [&] {
      for (;;) {
        ++turns;
        // Setting its own priority to the same value puts the peer behind others of that priority.
        // It then runs again only when the walk gives way.
        ose::set_pri(ose::get_pri(ose::current_process()));
      }
    });
    for (bool yield : {true, false}) {
      SCOPED_TRACE(yield);
      setPoolWalkYield(yield);
      for (int walk = 0; walk < 2; ++walk) {
        int before = turns;
        if (walk == 0)
          corruptPool(holder);
        else
          dumpPool(capture, holder);
        // Compares two truth values: with yields on the peer must get 20 turns or more, with
        // yields off fewer than 20.
        EXPECT_EQ(turns - before >= 20, yield);
      }
    }
  });
}

}  // namespace
}  // namespace utils::test
