// Processor utilities: the stack trace of a process that faults, taken in its
// fault handler from the signal context; the trace of a running process; the
// range checks that end a trace; raw return addresses; the register print;
// the date line.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "utils/fmt.h"
#include "utils/processor.h"

namespace utils::test {
namespace {

constexpr size_t kStackBytes = 1 << 20;  // above the kernel's floor: the control block's bounds are the stack's

// Prints the value as two zero-padded 32-bit halves, so 0x401000 becomes 0x0000000000401000. The
// buffer holds exactly "0x", 16 digits and the terminating null, 19 bytes in all.
std::string hex(uint64_t value) {
  char text[19];
  utils::snprintf(text, sizeof text, "0x%08x%08x", uint32_t(value >> 32), uint32_t(value));
  return text;
}

// A final newline adds no empty element, so back() is the last printed line. A leading newline
// does add one, which is why trace[0] is "" below.
std::vector<std::string> lines(const char* text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The ranges of a process of this module: its stack, and the code.
struct Ranges {
  explicit Ranges(ose::PROCESS pid) {
    auto pcb = ose::get_pcb(pid);
    // validAddress takes the end of a range as exclusive, so the + 1 keeps stack_top itself valid.
    stack[0] = {pcb->stack_limit, pcb->stack_top + 1};
    getCodeRanges(code, 64);
  }
  AddressRange code[64];
  // The second entry stays {0, 0} and ends the list. The code list needs no such initialiser
  // because getCodeRanges writes its own end entry.
  AddressRange stack[2] = {};
};

// Runs `body` in a process with a stack of kStackBytes and waits for its end.
void in_process(const std::function<void()>& body) {
  // The worker uses `body` and `me` by reference. That holds because this function stays blocked
  // in take until the worker has sent 0x7E00, after `body` has returned; a body that does not
  // return would leave the caller waiting.
  ose::PROCESS me = ose::current_process();
  ose::PROCESS pid = ose::create_process(
      ose::OS_PRI_PROC, "worker",
      [&] {
        body();
        send_new(0x7E00, me);
      },
      kStackBytes, 10, 0, 0, nullptr, 0, 0);
  ose::start(pid);
  take(0x7E00);
}

// Where each function of a chain returns to, innermost first once reversed.
std::vector<uintptr_t> g_returns;
// This has to be a macro: __builtin_return_address(0) belongs to the function it is expanded in,
// and a helper function could record its own return address instead.
#define NOTE_RETURN() g_returns.push_back(reinterpret_cast<uintptr_t>(__builtin_return_address(0)))

// ---------------------------------------------------------------------------
// A process that faults

using ProcessorReport = BoxTest;

sigjmp_buf g_recover;
CpuRegs g_fault;
char g_trace[8192];
// A signal handler gets no argument of the caller's choosing, so the ranges reach on_fault through
// this pointer. It points at a local of the worker's body and is valid just while that body runs.
Ranges* g_ranges = nullptr;

// Converts the interrupted context and walks the stack while the faulting frames are still in
// place. The results stay in globals, since the jump at the end abandons those frames.
void on_fault(int, siginfo_t*, void* context) {
  convertCpuReg(&g_fault, static_cast<const ucontext_t*>(context));
  dumpStack(g_trace, sizeof g_trace, &g_fault, g_ranges->code, g_ranges->stack);
  // Returning instead would run the same load again and fault again, as the page stays
  // inaccessible.
  siglongjmp(g_recover, 1);
}

[[gnu::noinline]] void fault3(volatile uint8_t* page) {
  NOTE_RETURN();
  (void)*page;
  // The empty asm gives the function something to do after the access; in fault1 and fault2 it
  // stops the call before it from becoming a tail call, which would drop a frame the trace is
  // expected to show.
  asm volatile("");
}
[[gnu::noinline]] void fault2(volatile uint8_t* page) {
  NOTE_RETURN();
  fault3(page);
  asm volatile("");
}
[[gnu::noinline]] void fault1(volatile uint8_t* page) {
  NOTE_RETURN();
  fault2(page);
  asm volatile("");
}

TEST_F(ProcessorReport, TheStackTraceOfAFaultingProcess) {
  run([&] {
    // A PROT_NONE page is a known address whose read is sure to fault, so cr2 can be compared with
    // it exactly.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    struct sigaction action {
    }, saved{};
    action.sa_sigaction = on_fault;
    // SA_SIGINFO selects the three-argument handler, whose context carries the registers. Without
    // SA_ONSTACK the handler runs on the worker's own stack.
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, &saved);
    g_returns.clear();
    bool recovered = false;
    in_process([&] {
      // Built inside the worker, because the stack range must be that of the process which faults.
      Ranges ranges(ose::current_process());
      g_ranges = &ranges;
      // The direct call returns 0 and leads into the fault; siglongjmp makes it return 1. The
      // second argument saves the signal mask, so SIGSEGV does not stay blocked after the jump out
      // of the handler.
      if (sigsetjmp(g_recover, 1) == 0)
        fault1(static_cast<volatile uint8_t*>(page));
      else
        recovered = true;
    });
    // Restored before the first check that can leave the test, so a later fault does not reach
    // on_fault with a stale jump buffer.
    sigaction(SIGSEGV, &saved, nullptr);
    munmap(page, 4096);
    ASSERT_TRUE(recovered);

    EXPECT_EQ(g_fault.cr2, reinterpret_cast<uintptr_t>(page)) << "the faulting access";
    EXPECT_EQ(g_fault.trapno, 14u) << "a page fault";
    auto trace = lines(g_trace);
    // Six lines are the least that the indexing below needs: blank, heading, rip and three
    // callers.
    ASSERT_GE(trace.size(), 6u) << g_trace;
    EXPECT_EQ(trace[0], "");
    EXPECT_EQ(trace[1], "Begin Stack Trace");
    EXPECT_EQ(trace[2], hex(g_fault.rip)) << "the faulting instruction";
    std::vector<std::string> callers(trace.begin() + 3, trace.begin() + 6);
    // g_returns fills from the outside in: [0] is where fault1 returns to, [1] lies in fault1 and
    // [2] in fault2. The trace runs the other way, hence the reversed order.
    EXPECT_EQ(callers, (std::vector<std::string>{hex(g_returns[2]), hex(g_returns[1]), hex(g_returns[0])})) << g_trace;
    EXPECT_EQ(trace.back(), "End Stack Trace");
  });
}

// ---------------------------------------------------------------------------
// A running process

[[gnu::noinline]] void trace3(char* out, size_t size, const Ranges& ranges) {
  NOTE_RETURN();
  // With no register record the trace starts at this call, so trace[2] is an address inside
  // trace3. NOTE_RETURN does not record that one, and the test leaves it unchecked.
  dumpStack(out, size, nullptr, ranges.code, ranges.stack);
  asm volatile("");
}
[[gnu::noinline]] void trace2(char* out, size_t size, const Ranges& ranges) {
  NOTE_RETURN();
  trace3(out, size, ranges);
  asm volatile("");
}

TEST_F(ProcessorReport, TheStackTraceOfARunningProcess) {
  run([&] {
    char out[8192];
    g_returns.clear();
    in_process([&] {
      Ranges ranges(ose::current_process());
      trace2(out, sizeof out, ranges);
    });
    auto trace = lines(out);
    ASSERT_GE(trace.size(), 5u) << out;
    // First the return into trace3, then where trace3 and trace2 return to.
    EXPECT_EQ(trace[3], hex(g_returns[1])) << out;
    EXPECT_EQ(trace[4], hex(g_returns[0])) << out;
    EXPECT_EQ(trace.back(), "End Stack Trace");
  });
}

TEST_F(ProcessorReport, RangeChecksEndTheTrace) {
  run([&] {
    in_process([&] {
      Ranges ranges(ose::current_process());
      // An entry whose start equals its end closes a list, so this list is empty and no address is
      // valid in it.
      const AddressRange none[] = {{0, 0}};
      struct Case {
        const char* what;
        const CpuRegs* record;
        const AddressRange* code;
        const AddressRange* stack;
        std::string ending;
      };
      // Both registers are out of range. The bad rip still gets a line of its own; it is the bad
      // rsp that ends the trace.
      CpuRegs wild{};
      wild.rip = 0x1;
      wild.rsp = 0xFFFFFFFFFFFF0000;
      const Case cases[] = {
          {"no code is valid", nullptr, none, ranges.stack, "dumpStack: Encountered corrupted program counter 0x"},
          {"no stack is valid", nullptr, ranges.code, none, "dumpStack: Encountered corrupted stack pointer 0x"},
          {"a record from no frame of this stack", &wild, ranges.code, ranges.stack,
           "dumpStack: Encountered corrupted stack pointer 0xffffffffffff0000."},
      };
      for (const Case& c : cases) {
        char out[1024];
        int left = dumpStack(out, sizeof out, c.record, c.code, c.stack);
        EXPECT_EQ(size_t(left), sizeof out - std::strlen(out)) << c.what;
        auto trace = lines(out);
        // Without a record the lines are blank, heading, error and end. A record adds the line for
        // its rip, which makes five.
        ASSERT_EQ(trace.size(), c.record ? 5u : 4u) << c.what << "\n" << out;
        // rfind with position 0 is a prefix test. The first two endings stop at "0x" because the
        // address after it varies from run to run.
        EXPECT_EQ(trace[trace.size() - 2].rfind(c.ending, 0), 0u) << c.what << "\n" << out;
        EXPECT_EQ(trace.back(), "End Stack Trace");
        if (c.record) {
          EXPECT_EQ(trace[2], "0x0000000000000001 - This is an invalid function.");
        }
      }
      // The newline, the 17 characters of the heading and its newline make 19, so with the null
      // the buffer is exactly full. The result is then 0, not the 1 that size minus length would
      // give.
      char tiny[20];
      EXPECT_EQ(dumpStack(tiny, sizeof tiny, nullptr, ranges.code, ranges.stack), 0);
      EXPECT_STREQ(tiny, "\nBegin Stack Trace\n") << "a full buffer only shortens the report";
    });
  });
}

TEST(Processor, ValidAddresses) {
  const AddressRange ranges[] = {{10, 20}, {30, 40}, {0, 0}};
  // {5, 5} is empty though not zero, and it ends the list all the same: 35 is found in `ranges`
  // but not here.
  const AddressRange cut[] = {{10, 20}, {5, 5}, {30, 40}, {0, 0}};
  struct Case {
    uintptr_t address;
    int valid, valid_in_cut;
  };
  const Case cases[] = {{9, 0, 0}, {10, 1, 1}, {19, 1, 1}, {20, 0, 0}, {35, 1, 0}, {40, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(validAddress(c.address, ranges), c.valid) << c.address;
    EXPECT_EQ(validAddress(c.address, cut), c.valid_in_cut) << c.address << ": the list ends at {5, 5}";
  }
  EXPECT_EQ(validAddress(10, nullptr), 0);
}

TEST(Processor, TheCodeRangesHoldTheProgramsCode) {
  AddressRange ranges[64];
  size_t n = getCodeRanges(ranges, 64);
  ASSERT_GT(n, 0u);
  // The count leaves out the end entry, so an array needs room for one more than the ranges it is
  // to hold. With room for two, below, one range is returned.
  EXPECT_EQ(ranges[n].start, ranges[n].end) << "terminated";
  EXPECT_EQ(validAddress(reinterpret_cast<uintptr_t>(&validAddress), ranges), 1);
  EXPECT_EQ(validAddress(reinterpret_cast<uintptr_t>(&g_trace), ranges), 0) << "data is no code";
  AddressRange one[2];
  EXPECT_EQ(getCodeRanges(one, 2), 1u);
  EXPECT_EQ(one[1].start, 0u);
}

// A depth of 60 stacks 61 frames of this function, more than the limit of 50 that the test looks
// for.
[[gnu::noinline]] int deep(int depth, uintptr_t* out, int n) {
  int stored = depth > 0 ? deep(depth - 1, out, n) : rawDumpStack(out, n);
  asm volatile("");  // a frame for every level: no tail call
  return stored;
}

[[gnu::noinline]] int shallow(uintptr_t* out, int n, uintptr_t* mine) {
  *mine = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  int stored = rawDumpStack(out, n);
  asm volatile("");
  return stored;
}

TEST(Processor, RawReturnAddresses) {
  std::vector<uintptr_t> out(80, 0xAAAA);
  EXPECT_EQ(deep(60, out.data(), 80), 50) << "never more than 50";
  EXPECT_EQ(out[50], 0xAAAAu);
  EXPECT_EQ(deep(60, out.data(), 3), 3);

  // The earlier calls have overwritten the front of the buffer. Refilling it lets out[3] show that
  // nothing is written past the count asked for.
  std::fill(out.begin(), out.end(), 0xAAAA);
  uintptr_t mine = 0;
  EXPECT_EQ(shallow(out.data(), 3, &mine), 3);
  EXPECT_EQ(out[1], mine) << "the return into shallow first, then where shallow returns to";
  EXPECT_EQ(out[3], 0xAAAAu);
  EXPECT_EQ(rawDumpStack(out.data(), 0), 0);
}

TEST(Processor, TheRegisterPrint) {
  CpuRegs r{};
  // Relies on the sixteen general registers lying one after another in CpuRegs from rax on, in the
  // order of the print: words[1] is rbx and words[8] is r8.
  uint64_t* words = &r.rax;
  for (int i = 0; i < 16; ++i) words[i] = 0x1000 + i;
  r.rip = 0x401000;
  r.cr2 = 0xDEADBEEF0000;
  r.trapno = 14;
  char out[2048];
  int left = dumpRegs(out, sizeof out, &r);
  EXPECT_EQ(size_t(left), sizeof out - std::strlen(out));
  auto text = lines(out);
  ASSERT_EQ(text.size(), 10u) << out;
  EXPECT_EQ(text[0], "General Registers:");
  EXPECT_EQ(text[1],
            "rax: 0x0000000000001000  rbx: 0x0000000000001001  rcx: 0x0000000000001002  "
            "rdx: 0x0000000000001003");
  EXPECT_EQ(text[3],
            "r8:  0x0000000000001008  r9:  0x0000000000001009  r10: 0x000000000000100a  "
            "r11: 0x000000000000100b");
  EXPECT_EQ(text[5], "rip:     0x0000000000401000 (faulting pc)");
  EXPECT_EQ(text[7], "trapno:  0x000000000000000e (vector of the exception)");
  EXPECT_EQ(text[9], "cr2:     0x0000deadbeef0000 (Address of the last (fault) access)");

  CpuRegs live;
  initCpuReg(&live);
  EXPECT_NE(live.rsp, 0u);
  EXPECT_EQ(live.trapno, 0u);
  dumpRegs(out, sizeof out, nullptr);
  EXPECT_EQ(std::string(out).rfind("General Registers:\n", 0), 0u);
}

TEST_F(ProcessorReport, TheDateLine) {
  run([&] {
    TestCard card2 = start_card(2, false);
    ose::set_time_zone(3600);  // 09:07 local is 08:07 UTC
    // 1078477623 is 09:07:03 on 5 March 2004 read as UTC. Taking off the zone's 3600 seconds makes
    // the local time come out at that value. The 456789 microseconds print as .45, cut and not
    // rounded.
    const ose::TimePair at{1078477623 - 3600, 456789};
    ose::rtc_set_time(&at);
    char out[128];
    int left = 0;
    run_on(card2, [&] { left = dumpDateTimeSlot(out, sizeof out); });
    EXPECT_STREQ(out, "Date: 2004-March-5    Time:  9:07:03.45    Slot: 2\n");
    EXPECT_EQ(size_t(left), sizeof out - std::strlen(out));

    // A report of two pieces in one buffer, the second cut short.
    char report[80];
    int after_date = dumpDateTimeSlot(report, sizeof report);
    // The space left marks where the next piece starts. The date line has 51 characters, so 29
    // bytes remain and the print begins on the old null; 28 of its characters fit, which gives the
    // length of 79 checked below.
    EXPECT_EQ(dumpRegs(report + sizeof report - after_date, size_t(after_date), nullptr), 0);
    EXPECT_EQ(std::string(report).rfind(out, 0), 0u);
    EXPECT_EQ(std::strlen(report), sizeof report - 1);
  });
}

}  // namespace
}  // namespace utils::test
