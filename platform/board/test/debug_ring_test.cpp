// The card-wide debug ring: its layout, wrapping that drops whole lines, the
// hard end, writers in several threads and Linux processes at once, and the
// BIOS entry that hands it to a module's debug print.
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "board/board_bios.h"
#include "board/debug_ring.h"
#include "appmgr/signals/dump_signals.h"
#include "ose/arena.h"
#include "ose/services.h"
#include "ose/test_kernel.h"
#include "utils/dbg.h"
#include "utils/kalloc.h"
#include "utils/module_reset.h"

namespace board::test {

using namespace ose::test;
inline constexpr size_t kArenaBytes = 512u << 20;
namespace {

class DebugRing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ose::arena::map(kArenaBytes); }
  void SetUp() override { ose::arena::use_slice(ose::arena::kBase, kArenaBytes); }

  // A ring of `text` bytes of text (its area is 36 bytes more).
  uint32_t make(size_t text, uint32_t slack) {
    size_t bytes = text + 36;
    return debug_ring_format(ose::arena::alloc(bytes), bytes, slack);
  }
  static uint32_t append(uint32_t ring, const std::string& text) {
    return utils::dbgRingAppend(ose::fromWord32<uint8_t>(ring), text.data(), uint32_t(text.size()));
  }
};

TEST_F(DebugRing, Layout) {
  uint8_t* area = static_cast<uint8_t*>(ose::arena::alloc(4096));
  for (size_t shift : {0, 1, 4, 7}) {
    uint32_t ring = debug_ring_format(area + shift, 4000, 64);
    ASSERT_NE(ring, 0u);
    EXPECT_EQ(ring % 8, 4u) << "the positions at +12 share an 8-byte word";
    EXPECT_GE(ring, ose::toWord32(area + shift));
    EXPECT_EQ(debug_ring_text(ring), "");
  }
  uint8_t outside[256];
  EXPECT_EQ(debug_ring_format(outside, sizeof outside, 64), 0u);
  EXPECT_EQ(debug_ring_format(area, 100, 64), 0u) << "too small for twice the slack";
}

TEST_F(DebugRing, DisabledOrEmptyWritesTakeNothing) {
  uint32_t ring = make(256, 32);
  auto* r = ose::fromWord32<uint8_t>(ring);
  EXPECT_EQ(utils::dbgRingAppend(r, nullptr, 4), 0u);
  EXPECT_EQ(utils::dbgRingAppend(r, "x", 0), 0u);
  r[0] = 0;
  EXPECT_EQ(append(ring, "x\n"), 0u);
  r[0] = 1;
  EXPECT_EQ(append(ring, "x\n"), 2u);
  EXPECT_EQ(debug_ring_text(ring), "x\n");
}

// Lines of many lengths through a small ring: after every line the text is
// the newest whole lines, and at least the last one.
TEST_F(DebugRing, WrappingDropsWholeLines) {
  for (uint32_t slack : {32u, 48u}) {
    uint32_t ring = make(200, slack);
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
      std::string line = std::to_string(i) + ":" + std::string(size_t(i * 7 % 23), char('a' + i % 26)) + "\n";
      ASSERT_EQ(append(ring, line), line.size());
      lines.push_back(line);
      std::string text = debug_ring_text(ring), newest;
      size_t k = lines.size();
      while (k > 0 && newest.size() < text.size()) newest.insert(0, lines[--k]);
      ASSERT_EQ(text, newest) << "after line " << i << ", slack " << slack;
      ASSERT_GE(text.size(), line.size());
      ASSERT_LE(text.size(), 200u);
    }
  }
}

// The edge of the oldest text: a new text that reaches it drops the oldest
// lines up to and including the first line feed after the new text's end.
// Each step appends a text and shows the ring's text after it.
TEST_F(DebugRing, TheOldestLinesGiveWay) {
  auto line = [](char c, size_t n) { return std::string(n - 1, c) + "\n"; };
  struct Step {
    std::string text;
    std::string after;
  };
  const std::string a = line('a', 10), b = line('b', 10), c = line('c', 10), d = line('d', 10), e = line('e', 10),
                    f = line('f', 10);
  const Step steps[] = {
      {a + b + c + d + e, a + b + c + d + e},                    // [0, 50)
      {f, b + c + d + e + f},                                    // [50, 60) wraps at 60: the oldest line goes
      {line('x', 19), c + d + e + f + line('x', 19)},            // [0, 19) ends on b's line feed: b goes
      {line('y', 3), d + e + f + line('x', 19) + line('y', 3)},  // [19, 22) runs into c: c goes
  };
  uint32_t ring = make(100, 40);  // writing wraps at 60
  for (const Step& step : steps) {
    append(ring, step.text);
    EXPECT_EQ(debug_ring_text(ring), step.after) << "after " << step.text;
  }
}

// A tail gives what was written one take behind, across the writer's laps,
// each line once.
TEST_F(DebugRing, ATailTakesEveryLineOnceATakeBehind) {
  uint32_t ring = make(200, 48);
  append(ring, "before\n");
  DebugRingTail tail(ring);
  EXPECT_EQ(tail.take(), "") << "what stood there before the tail";
  std::string taken, written;
  for (int i = 0; i < 120; ++i) {
    const std::string line = std::to_string(i) + ":" + std::string(size_t(i * 5 % 17), 'x') + "\n";
    append(ring, line);
    written += line;
    if (i % 3 == 0) taken += tail.take();  // a take every three lines, within a lap
  }
  taken += tail.take();
  EXPECT_NE(taken, written) << "the last lines wait for the next take";
  taken += tail.take();
  EXPECT_EQ(taken, written);
  EXPECT_EQ(tail.take(), "");
}

TEST_F(DebugRing, APieceIsCutAtTheHardEnd) {
  uint32_t ring = make(100, 40);
  append(ring, std::string(49, 'a') + "\n");  // [0, 50)
  EXPECT_EQ(append(ring, std::string(80, 'b')), 50u) << "only up to the hard end";
  EXPECT_EQ(append(ring, "c\n"), 2u) << "and writing goes on at the start";
  EXPECT_EQ(debug_ring_text(ring), std::string(50, 'b') + "c\n");
}

// Each writer's lines, as "<writer>:<n>:<padding>\n".
std::string line_of(int writer, int n) {
  return std::to_string(writer) + ":" + std::to_string(n) + ":" + std::string(size_t(n % 40), 'x') + "\n";
}

// Every line of the text is one writer's whole line, each writer's in order.
void expect_whole_lines(const std::string& text, int writers, int lines_each) {
  std::istringstream in(text);
  std::map<int, int> next;
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    int writer = -1, n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:", &writer, &n), 2) << line;
    ASSERT_EQ(line + "\n", line_of(writer, n)) << "a line mixed with another writer's text";
    ASSERT_EQ(n, next[writer]++) << "writer " << writer;
  }
  EXPECT_EQ(count, writers * lines_each);
}

TEST_F(DebugRing, ThreadsWritingAtOnceNeverMixInsideALine) {
  constexpr int kWriters = 4, kLines = 20000;
  uint32_t ring = make(8u << 20, kDebugRingSlack);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([ring, w] {
      for (int n = 0; n < kLines; ++n) append(ring, line_of(w, n));
    });
  for (auto& t : threads) t.join();
  expect_whole_lines(debug_ring_text(ring), kWriters, kLines);
}

TEST_F(DebugRing, LinuxProcessesWritingAtOnceNeverMixInsideALine) {
  constexpr int kLines = 50000;
  uint32_t ring = make(8u << 20, kDebugRingSlack);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  int writer = child == 0 ? 1 : 0;
  for (int n = 0; n < kLines; ++n) append(ring, line_of(writer, n));
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  expect_whole_lines(debug_ring_text(ring), 2, kLines);
}

TEST(BoardBios, TheRingReachesTheModulesDebugPrint) {
  TempDir root;
  in_kernel([&] {
    utils::reset_module_state();
    uint32_t ring = debug_ring_format(ose::arena::alloc_pages(8192), 8192);
    install_board_bios(ring, root.path());
    void* where = nullptr;
    EXPECT_EQ(ose::bios_call(ose::bios_open("new_dbgprintf"), 0, reinterpret_cast<ose::OSADDRESS>(&where)), 1u);
    EXPECT_EQ(where, ose::fromWord32(ring));
    EXPECT_EQ(utils::dbgprintf("card %d\n", 3), 7);
    EXPECT_EQ(debug_ring_text(ring), "card 3\n");
    uint32_t sect = ose::bios_open("DMP_SECT");
    EXPECT_EQ(ose::bios_call(sect, appmgr::DMP_SECT_REQUEST, 8), 0u);
    EXPECT_NE(ose::bios_call(sect, appmgr::DMP_SECT_REQUEST, 9), 0u);
  });
}

TEST(BoardBios, KallocTakesTheCallersPoolAndAnExhaustedPoolSaysNo) {
  TempDir root;
  in_kernel([&] {
    utils::reset_module_state();
    install_board_bios(debug_ring_format(ose::arena::alloc_pages(8192), 8192), root.path());
    constexpr size_t kPoolBytes = 64 * 1024;
    const ose::OSBUFSIZE sizes[] = {64, 256};
    ose::PROCESS pool = ose::create_pool("own", ose::arena::alloc_pages(kPoolBytes), kPoolBytes, sizes, 2, nullptr, 0);
    ose::PROCESS block = ose::create_block("pooled", 0, false, pool, false);
    bool survived = false;
    ose::PROCESS user = spawn(
        "user", 10,
        [&] {
          ose::SIGNAL* sig = utils::kalloc(100, 0x1234);
          ASSERT_NE(sig, nullptr);
          ose::OS_sig_info info{};
          EXPECT_EQ(ose::get_sig_info(&info, pool, reinterpret_cast<ose::OSADDRESS>(sig)), ose::OS_SIG_VALID);
          EXPECT_EQ(info.owner, ose::current_process());
          EXPECT_EQ(number_of(sig), 0x1234u);
          EXPECT_EQ(ose::sigsize(&sig), 100u);
          ose::free_buf(&sig);

          ose::pool_inject_exhaustion(pool, 1);
          EXPECT_EQ(utils::kalloc(100, 1), nullptr) << "a refusal, not a fatal error";

          struct Case {
            const char* what;
            uint32_t code;
            ose::PROCESS caller;
          };
          const Case refused[] = {{"another request code", 2, ose::current_process()},
                                  {"a request for another process", 1, ose::current_process() + 1}};
          uint32_t entry = ose::bios_open("kos_pool_info");
          for (const Case& c : refused) {
            uint8_t request[24] = {};
            ose::put32(request, 0, c.code);
            ose::put32(request, 4, c.caller);
            ose::put32(request, 8, 64);
            EXPECT_EQ(ose::bios_call(entry, reinterpret_cast<ose::OSADDRESS>(request)), 0u) << c.what;
            EXPECT_EQ(ose::get32(request, 16), 0u) << c.what;
          }
          EXPECT_EQ(ose::bios_call(entry, 0), 0u) << "no request";
          survived = true;
        },
        block);
    ose::attach(nullptr, user);
    take(ose::OS_ATTACH_SIG);
    EXPECT_TRUE(survived);
    EXPECT_EQ(ose::get_poolcb(pool)->buffers_in_use, 0u);
  });
}

}  // namespace
}  // namespace board::test
