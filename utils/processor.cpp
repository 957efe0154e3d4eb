// Processor utilities on x86-64.

#include "utils/processor.h"

#include <link.h>
#include <ucontext.h>
#include <unwind.h>

#include <algorithm>
#include <ctime>

#include "ose/ose.h"
#include "utils/fmt.h"
#include "utils/platinfo.h"
#include "utils/text.h"

namespace utils {
namespace {

constexpr size_t kMaxFrames = 50;

// An address as 16 hexadecimal digits after "0x": the formatter takes 32 bits.
struct Hex {
  explicit Hex(uint64_t value) {
    utils::snprintf(text, sizeof text, "0x%08x%08x", uint32_t(value >> 32), uint32_t(value));
  }
  char text[19];
};

// One frame of the stack: where it returns to (for the frame of a fault, the
// faulting instruction) and its canonical frame address, the caller's stack
// pointer before the call.
struct Frame {
  uintptr_t ip;
  uintptr_t cfa;
};

struct Walk {
  Frame* frames;
  size_t max;
  size_t skip;  // frames of the walker's callers left out first
  size_t count = 0;
};

_Unwind_Reason_Code take_frame(_Unwind_Context* context, void* arg) {
  auto* walk = static_cast<Walk*>(arg);
  uintptr_t ip = _Unwind_GetIP(context);
  if (!ip) return _URC_END_OF_STACK;
  if (walk->skip) {
    --walk->skip;
    return _URC_NO_REASON;
  }
  if (walk->count == walk->max) return _URC_END_OF_STACK;
  walk->frames[walk->count++] = {ip, _Unwind_GetCFA(context)};
  return _URC_NO_REASON;
}

// The frames of the calling thread, innermost first, from the caller of the
// function that calls unwind; at most `max`.
[[gnu::noinline]] size_t unwind(Frame* frames, size_t max) {
  Walk walk{frames, max, 2};  // unwind itself and its caller
  _Unwind_Backtrace(take_frame, &walk);
  return walk.count;
}

// Where the frame's return address is kept: its frame is valid when that
// slot lies within the stack ranges.
uintptr_t return_slot(const Frame& f) { return f.cfa - sizeof(uintptr_t); }

// The first frame that was live when the record was taken: the innermost one
// whose caller's stack pointer lies above the record's and within the stack
// ranges (frames of a handler on a stack of its own lie outside them).
size_t start_of(const Frame* frames, size_t count, const CpuRegs& record, const AddressRange* stack) {
  size_t i = 0;
  while (i < count && !(frames[i].cfa > record.rsp && validAddress(return_slot(frames[i]), stack))) ++i;
  return i;
}

}  // namespace

CpuRegs* initCpuReg(CpuRegs* record) {
  ucontext_t context;
  getcontext(&context);
  convertCpuReg(record, &context);
  record->rip = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  record->rsp = reinterpret_cast<uintptr_t>(__builtin_dwarf_cfa());
  record->rflags = record->trapno = record->err = record->cr2 = 0;
  return record;
}

CpuRegs* convertCpuReg(CpuRegs* record, const ucontext_t* context) {
  const greg_t* r = context->uc_mcontext.gregs;
  auto g = [r](int i) { return uint64_t(r[i]); };
  *record = {g(REG_RAX), g(REG_RBX), g(REG_RCX), g(REG_RDX), g(REG_RSI),    g(REG_RDI), g(REG_RBP),
             g(REG_RSP), g(REG_R8),  g(REG_R9),  g(REG_R10), g(REG_R11),    g(REG_R12), g(REG_R13),
             g(REG_R14), g(REG_R15), g(REG_RIP), g(REG_EFL), g(REG_TRAPNO), g(REG_ERR), g(REG_CR2)};
  return record;
}

int dumpRegs(char* buffer, size_t size, const CpuRegs* record) {
  CpuRegs live;
  if (!record) record = initCpuReg(&live);
  const CpuRegs& r = *record;
  TextAppender out(buffer, size);
  out.add("General Registers:\n");
  const struct {
    const char* name;
    uint64_t value;
  } general[] = {{"rax", r.rax}, {"rbx", r.rbx}, {"rcx", r.rcx}, {"rdx", r.rdx}, {"rsi", r.rsi}, {"rdi", r.rdi},
                 {"rbp", r.rbp}, {"rsp", r.rsp}, {"r8", r.r8},   {"r9", r.r9},   {"r10", r.r10}, {"r11", r.r11},
                 {"r12", r.r12}, {"r13", r.r13}, {"r14", r.r14}, {"r15", r.r15}};
  for (size_t i = 0; i < 16; ++i) {
    char label[8];
    utils::snprintf(label, sizeof label, "%s:", general[i].name);
    out.add("%-4s %s%s", label, Hex(general[i].value).text, i % 4 == 3 ? "\n" : "  ");
  }
  out.add("rip:     %s (faulting pc)\n", Hex(r.rip).text);
  out.add("rflags:  %s (The state of the flags at time of exception)\n", Hex(r.rflags).text);
  out.add("trapno:  %s (vector of the exception)\n", Hex(r.trapno).text);
  out.add("err:     %s (error code of the exception)\n", Hex(r.err).text);
  out.add("cr2:     %s (Address of the last (fault) access)\n", Hex(r.cr2).text);
  return int(out.left());
}

int validAddress(uintptr_t address, const AddressRange* ranges) {
  for (; ranges && ranges->start < ranges->end; ++ranges)
    if (address >= ranges->start && address < ranges->end) return 1;
  return 0;
}

int dumpStack(char* buffer, size_t size, const CpuRegs* record, const AddressRange* codeRanges,
              const AddressRange* stackRanges) {
  // The frames live at the record may lie below the handler's own: room for
  // those beyond the 50 followed.
  constexpr size_t kRoom = kMaxFrames + 64;
  Frame frames[kRoom];
  size_t count = unwind(frames, kRoom);
  TextAppender out(buffer, size);
  out.add("\nBegin Stack Trace\n");
  size_t at = 0;
  if (record) {
    out.add(validAddress(record->rip, codeRanges) ? "%s\n" : "%s - This is an invalid function.\n",
            Hex(record->rip).text);
    at = start_of(frames, count, *record, stackRanges);
    if (at == count) {
      out.add("dumpStack: Encountered corrupted stack pointer %s.\n", Hex(record->rsp).text);
      out.add("End Stack Trace\n");
      return int(out.left());
    }
    if (frames[at].ip == record->rip) ++at;  // the frame of the fault: its address is out
  }
  for (size_t n = 0; at < count && n < kMaxFrames; ++at, ++n) {
    const Frame& f = frames[at];
    if (!validAddress(return_slot(f), stackRanges)) {
      out.add("dumpStack: Encountered corrupted stack pointer %s.\n", Hex(f.cfa).text);
      break;
    }
    if (!validAddress(f.ip, codeRanges)) {
      out.add("dumpStack: Encountered corrupted program counter %s.\n", Hex(f.ip).text);
      break;
    }
    out.add("%s\n", Hex(f.ip).text);
  }
  out.add("End Stack Trace\n");
  return int(out.left());
}

int rawDumpStack(uintptr_t* addresses, int n) {
  Frame frames[kMaxFrames];
  size_t count = unwind(frames, std::min<size_t>(kMaxFrames, n > 0 ? size_t(n) : 0));
  for (size_t i = 0; i < count; ++i) addresses[i] = frames[i].ip;
  return int(count);
}

int dumpDateTimeSlot(char* buffer, size_t size) {
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  ose::TimePair now{};
  ose::rtc_get_time(&now);
  time_t local = time_t(now.seconds) + ose::get_time_zone();
  struct tm t {};
  gmtime_r(&local, &t);
  TextAppender out(buffer, size);
  out.add("Date: %u-%s-%u    Time: %2u:%02u:%02u.%02u    Slot: %d\n", unsigned(t.tm_year + 1900), kMonths[t.tm_mon],
          unsigned(t.tm_mday), unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec), now.micros / 10000,
          int(platGetLocalSlot()));
  return int(out.left());
}

namespace {

struct CodeList {
  AddressRange* ranges;
  size_t max;  // ranges, the end pair not counted
  size_t count = 0;
};

int take_segments(dl_phdr_info* info, size_t, void* arg) {
  auto* list = static_cast<CodeList*>(arg);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum && list->count < list->max; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
    uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    list->ranges[list->count++] = {start, start + segment.p_memsz};
  }
  return 0;
}

}  // namespace

size_t getCodeRanges(AddressRange* ranges, size_t n) {
  if (!ranges || n == 0) return 0;
  CodeList list{ranges, n - 1};
  dl_iterate_phdr(take_segments, &list);
  ranges[list.count] = {0, 0};
  return list.count;
}

}  // namespace utils
