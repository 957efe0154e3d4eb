// The engine complex of one slice: its memories in the arena, and the
// command processor that carries out the commands of the VI windows.
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/robust_lock.h"

namespace hw::c14 {

inline constexpr uint32_t kMaxVis = 255;
inline constexpr uint32_t kWindowCopyBytes = 60;  // window words 0-14: the host's four and the message

// A doorbell waiting for the slice's thread: the register rung and what the
// host had written, copied at the ring, since the host may write the next
// command into the window before the thread gets to this one.
struct Bell {
  uint32_t address;
  uint32_t value;  // the trigger word, or the consumer index
  uint8_t window[kWindowCopyBytes];
};

struct Injection {
  uint32_t code;
  uint32_t status;
  uint32_t count;
  bool silent;
};

// Everything lies in one block of the arena, so the model is one
// allocation that any module of the card can reach.
struct C14Model {
  pthread_mutex_t lock;  // what the model itself changes
  uint32_t boardType;
  uint32_t viCount;
  size_t dleBytes;
  size_t blockBytes;
  uint8_t* registers;  // kCmpRegisterBytes from kCmpRegisters
  uint8_t* pciControl;
  uint8_t* pageTable;  // kPageTableWords words
  uint8_t* viWindows;  // viCount windows
  uint8_t* diagBus;    // kDiagBusBytes
  uint8_t* dle;
  uint8_t* subEvents;      // kSubEventTableBytes
  uint8_t* chipRegisters;  // the kRegisterWindows one after another
  uint8_t* cmpDmc;         // kCmpDmcBytes
  uint8_t* controlPoint;   // kControlPointBytes, the control point's own
  uint32_t captures;
  bool irqPending;
  uint32_t irqCount;  // read by the interrupt service, which may be in another thread
  Injection injection;
  uint64_t corruptAddress;  // a word reads as its value XOR corruptMask
  uint32_t corruptMask;
  uint32_t dmaOverrun;  // extra bytes the next return DMA writes
  const char* fault;
  ViCounters counters[kMaxVis];
  // Doorbells for the slice's thread, bells[taken % depth] to
  // bells[rung % depth]; `serving` while a thread takes them. `wake`
  // changes at every ring (a futex word: the thread may be in another module).
  Bell bells[kBellDepth];
  uint32_t rung;
  uint32_t taken;
  bool serving;
  pid_t servingPid;  // the Linux process of the serving thread
  bool stopping;
  bool held;  // the thread takes no doorbell (a test's slow thread)
  uint32_t wake;
  // The thread is (about to be) asleep on `wake`: only then does a ring
  // need the system call that wakes it.
  uint32_t sleeping;
};

namespace {

constexpr uint32_t kRecordBytes = 64;
constexpr uint32_t kMaxMessage = 48;
constexpr uint64_t kDleBase = uint64_t(2) << 36;

size_t round_up(size_t bytes) { return (bytes + 4095) & ~size_t(4095); }

size_t register_window_bytes() {
  size_t bytes = 0;
  for (const RegisterWindow& w : kRegisterWindows) bytes += w.bytes;
  return bytes;
}

bool has_diag_bus(uint32_t board) { return board == 2 || board == 8 || board == 11; }

uint32_t diag_bus_base(uint32_t board) { return board == 2 ? kDiagBusBoard2 : kDiagBusBoards8And11; }

// The piece of a window holding [address, address + bytes), or nullptr.
uint8_t* piece(uint8_t* base, uint32_t start, size_t size, uint32_t address, uint32_t bytes) {
  if (address < start || address - start >= size || bytes > size - (address - start)) return nullptr;
  return base + (address - start);
}

uint8_t* cmp_vi(C14Model* model, uint32_t vi) { return c14_map(model, kCmpVi + kCmpViBytes * vi, kCmpViBytes); }

uint8_t* host(uint32_t address, uint32_t bytes) {
  auto* p = reinterpret_cast<uint8_t*>(uintptr_t(address));
  return address != 0 && ose::arena::contains(p, bytes) ? p : nullptr;
}

// One command as the window holds it: the host's four words, then the
// message and inline data, whose last word lies on the trigger word.
struct Submission {
  uint32_t head[4];
  uint8_t msg[kMaxMessage];
  uint32_t msgBytes;
  uint32_t code;
  uint32_t chip;
  uint32_t length;  // bits 15-0 of word 0
  bool noAck;
};

// The fixed length of the codes the model carries out, 0 for any other.
uint32_t fixed_length(uint32_t code) {
  switch (code) {
    case 10: return 20;  // GLOBC
    case 14: return 16;  // WakeMeUp
    case 17: return 28;  // AccessTcb
    case 20: return 12;  // BARRIERC
    case 65:             // ReadMem
    case 66:             // WriteMem
    case 67: return 16;  // WriteMemZero
    default: return 0;
  }
}

uint32_t return_length(uint32_t code) { return code == 17 ? 44 : code == 14 ? 20 : 12; }

bool cdma(const Submission& s) { return (s.head[3] >> 27) & 1; }
bool rdma(const Submission& s) { return (s.head[3] >> 26) & 1; }
uint32_t dma_bytes(const Submission& s) { return s.head[3] & 0xFFFF; }

// Takes the submission out of the window; false (with the fault noted) when
// it cannot be read: beyond 48 bytes, or a code whose length is unknown.
bool take_submission(C14Model* model, const uint8_t* window, uint32_t trigger, Submission& s) {
  for (uint32_t i = 0; i < 4; ++i) s.head[i] = ose::get32(window, 4 * i);
  uint32_t word0 = ose::get32(window, 16);
  s.code = (word0 >> 21) & 0x7F;
  s.chip = word0 >> 28;
  s.length = word0 & 0xFFFF;
  s.noAck = ((word0 >> 18) & 7) == 4;
  uint32_t fixed = fixed_length(s.code);
  bool macro = ((s.head[3] >> 16) & 0x1FF) != 0;
  uint32_t inline_bytes = (s.code == 66 && !cdma(s)) ? s.length : 0;
  s.msgBytes = fixed + inline_bytes;
  if (fixed == 0 || macro) {
    s.msgBytes = 12;
    model->fault = "a code the model does not carry out";
    return false;
  }
  if (s.msgBytes > kMaxMessage - 4) {
    model->fault = "a message beyond 48 bytes";
    s.msgBytes = 12;
    return false;
  }
  uint32_t words = (s.msgBytes + 3) / 4;
  for (uint32_t i = 0; i + 1 < words; ++i) ose::put32(s.msg, 4 * i, ose::get32(window, 16 + 4 * i));
  ose::put32(s.msg, 4 * (words - 1), trigger);
  return true;
}

// Whether the CMP page table grants `subscriber` every page of the host range.
bool granted(C14Model* model, uint32_t subscriber, uint32_t address, uint32_t bytes) {
  if (host(address, bytes) == nullptr) return false;
  uint64_t arena_bytes = ose::arena::g_end;
  uint32_t k = 1;
  for (uint64_t top = arena_bytes - 1; top > 1; top >>= 1) ++k;
  for (uint64_t page = address >> 12; page <= (uint64_t(address) + bytes - 1) >> 12; ++page) {
    uint64_t a = page << 12;
    uint32_t high = uint32_t(a >> 27);
    uint32_t index = k <= 27   ? uint32_t((a >> 12) & 0x7FFF)
                     : k == 28 ? uint32_t(((a >> 12) & 0x7FFE) | (high & 1))
                     : k == 29 ? uint32_t(((a >> 12) & 0x7FFC) | (high & 3))
                     : k == 30 ? uint32_t(((a >> 12) & 0x7FF8) | (high & 7))
                               : uint32_t(((a >> 12) & 0x7FF0) | (high & 15));
    uint32_t word = ose::get32(model->pageTable, 4 * index);
    uint32_t owner = word & 0xFF;
    if ((word & 0x80000000u) == 0 || (owner != subscriber && owner != 254)) return false;
  }
  return true;
}

// The DLE bytes at a C14 address, or nullptr outside its memory.
uint8_t* dle_at(C14Model* model, uint64_t address, uint32_t bytes) {
  if ((address >> 36) != 2) return nullptr;
  uint64_t offset = address - kDleBase;
  if (offset > model->dleBytes || bytes > model->dleBytes - offset) return nullptr;
  return model->dle + offset;
}

// The CMP's own bytes at a PCI-space address (chip 1), or nullptr.
uint8_t* cmp_at(C14Model* model, uint64_t address, uint32_t bytes) {
  if ((address >> 32) != 0 || uint32_t(address) < 0x80000000u) return nullptr;
  return c14_map(model, uint32_t(address), bytes);
}

// The bytes of a memory command's range: the CMP's at a PCI-space address,
// else a register window or DLE memory; nullptr outside them.
uint8_t* chip_memory(C14Model* model, uint32_t chip, uint64_t address, uint32_t bytes) {
  if (chip == 1) return cmp_at(model, address, bytes);
  if (uint8_t* p = c14_register(model, address, bytes)) return p;
  return dle_at(model, address, bytes);
}

// Carries out a memory command; the status, and the inline return data.
uint32_t carry_out(C14Model* model, uint32_t vi, const Submission& s, uint8_t* rtn, uint32_t& rtnBytes, bool& trunc) {
  // DMA is granted to the VI's subscriber, whatever subscriber the command names.
  uint32_t subscriber = ose::get32(cmp_vi(model, vi), 0) & 0xFF;
  uint32_t named = ose::get32(s.msg, 8) >> 24;
  if (named < 32) model->counters[vi].subscrSeen |= 1u << named;
  uint64_t address = uint64_t(ose::get32(s.msg, 8) & 0xFF) << 32 | ose::get32(s.msg, 12);
  bool by_dma = cdma(s) || rdma(s);
  uint32_t bytes = s.code == 66 && cdma(s) ? dma_bytes(s) : s.length;
  if (s.code == 65 && rdma(s)) bytes = dma_bytes(s);
  if (by_dma && !granted(model, subscriber, s.head[2], dma_bytes(s))) {
    model->fault = "DMA outside the pages granted to the subscriber";
    return kStatDmaFault;
  }
  // A barrier finds every earlier command carried out (each is, as it is
  // rung); a glob finds no session, the model holding none.
  if (s.code == 14 || s.code == 17 || s.code == 10 || s.code == 20) return 0;
  uint8_t* memory = chip_memory(model, s.chip, address, bytes);
  if (memory == nullptr) {
    model->fault = "a C14 address outside the chip's memory";
    return kStatAddrFault;
  }
  switch (s.code) {
    case 65: {
      uint8_t* to;
      if (rdma(s)) {
        uint32_t extra = model->dmaOverrun;
        if (extra != 0 && chip_memory(model, s.chip, address, bytes + extra) && host(s.head[2], bytes + extra)) {
          bytes += extra;
          model->dmaOverrun = 0;
        }
        to = host(s.head[2], bytes);
        std::memcpy(to, memory, bytes);
      } else {
        uint32_t room = kMaxMessage - 12;
        trunc = bytes > room;
        rtnBytes += trunc ? room : bytes;
        to = rtn + 12;
        std::memcpy(to, memory, rtnBytes - 12);
        bytes = rtnBytes - 12;
      }
      if (model->corruptMask != 0 && model->corruptAddress >= address && model->corruptAddress + 4 <= address + bytes)
        ose::put32(to, model->corruptAddress - address,
                   ose::get32(to, model->corruptAddress - address) ^ model->corruptMask);
      return 0;
    }
    case 66: std::memcpy(memory, cdma(s) ? host(s.head[2], bytes) : s.msg + 16, bytes); return 0;
    default: std::memset(memory, 0, bytes); return 0;
  }
}

// Writes the return record at ring[tail & mask], then the producer index.
void write_return(C14Model* model, uint32_t vi, const Submission& s, uint32_t status, const uint8_t* rtn,
                  uint32_t rtnBytes, bool trunc) {
  uint8_t* regs = cmp_vi(model, vi);
  uint32_t size = 1u << ((ose::get32(regs, 0) >> 20) & 0xF);
  uint32_t head = ose::get32(regs, 16);
  uint32_t tail = ose::get32(regs, 20);
  uint8_t* ring = host(ose::get32(regs, 24), size * kRecordBytes);
  uint8_t* producer = host(ose::get32(regs, 28), 4);
  if (ring == nullptr || producer == nullptr || tail - head >= size) {
    model->fault = "no room in the VI's ring";
    ++model->counters[vi].faults;
    return;
  }
  uint8_t* record = ring + (tail & (size - 1)) * kRecordBytes;
  std::memset(record, 0, kRecordBytes);
  for (uint32_t i = 0; i < 4; ++i) ose::put32(record, 4 * i, s.head[i]);
  if (trunc) ose::put32(record, 12, s.head[3] | 1u << 29);
  uint32_t rtn_code = s.code + 32;
  // GLOBR's low bits tell that every session matched is released.
  constexpr uint32_t kGlobAllReleased = 1;
  uint32_t length = s.code == 65 ? rtnBytes - 12 : s.code == 10 ? kGlobAllReleased : 0;
  ose::put32(record, 16, rtn_code << 21 | (status & 0x1F) << 16 | length);
  ose::put32(record, 20, s.chip << 28 | (ose::get32(s.msg, 4) & 0x0FFFFFFF));
  ose::put32(record, 24, ose::get32(s.msg, 8) & 0xFF000000u);
  std::memcpy(record + 28, rtn + 12, rtnBytes > 12 ? rtnBytes - 12 : 0);
  ++tail;
  ose::put32(regs, 20, tail);
  std::atomic_thread_fence(std::memory_order_release);
  // The producer index is a word of the host's VI object, in host order.
  std::memcpy(producer, &tail, 4);
  ViCounters& c = model->counters[vi];
  c.inFlight = tail - head;
  if (c.inFlight > c.maxInFlight) c.maxInFlight = c.inFlight;
  if (vi == 0 && !model->irqPending) {
    model->irqPending = true;
    __atomic_add_fetch(&model->irqCount, 1, __ATOMIC_RELEASE);
  }
}

void serve_command(C14Model* model, uint32_t vi, const uint8_t* window, uint32_t trigger) {
  uint8_t* regs = cmp_vi(model, vi);
  ViCounters& counters = model->counters[vi];
  ++counters.commands;
  if ((ose::get32(regs, 0) & (kCmpViValid | kCmpViShutdown)) != kCmpViValid) {
    model->fault = "a command on a VI that is not valid, or shut down";
    ++counters.faults;
    return;
  }
  Submission s{};
  uint8_t rtn[kMaxMessage] = {};
  uint32_t rtnBytes = return_length(0);
  bool trunc = false;
  uint32_t status = 0;
  if (!take_submission(model, window, trigger, s)) {
    status = fixed_length(s.code) == 0 ? kStatBadCode : kStatBadLength;
    ++counters.faults;
  } else if (model->injection.count != 0 && model->injection.code == s.code) {
    --model->injection.count;
    if (model->injection.silent) return;
    status = model->injection.status;
  } else {
    rtnBytes = return_length(s.code);
    status = carry_out(model, vi, s, rtn, rtnBytes, trunc);
    if (status != 0) ++counters.faults;
  }
  if (s.noAck && status == 0) return;
  write_return(model, vi, s, status, rtn, rtnBytes, trunc);
}

// The host published its consumer index: the records before it are free.
void take_head(C14Model* model, uint32_t vi, uint32_t head) {
  uint8_t* regs = cmp_vi(model, vi);
  uint32_t tail = ose::get32(regs, 20);
  if (head - ose::get32(regs, 16) > tail - ose::get32(regs, 16)) {
    model->fault = "a consumer index ahead of the producer";
    ++model->counters[vi].faults;
    return;
  }
  ose::put32(regs, 16, head);
  model->counters[vi].inFlight = tail - head;
}

// Acts on a rung VI register: a trigger word or a response-head register.
void serve_bell(C14Model* model, const Bell& bell) {
  uint32_t vi = (bell.address - kViWindows) / kViWindowBytes;
  uint32_t offset = (bell.address - kViWindows) % kViWindowBytes;
  if (offset == kTriggerWord) serve_command(model, vi, bell.window, bell.value);
  if (offset == kResponseHead) take_head(model, vi, bell.value);
}

// Serves the doorbells waiting for the thread, in the order rung.
void serve_waiting(C14Model* model) {
  for (; model->taken != model->rung; ++model->taken) serve_bell(model, model->bells[model->taken % kBellDepth]);
}

long futex(uint32_t* word, int op, uint32_t value) { return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0); }

void ring_thread(C14Model* model) {
  __atomic_add_fetch(&model->wake, 1, __ATOMIC_SEQ_CST);
  if (__atomic_load_n(&model->sleeping, __ATOMIC_SEQ_CST)) futex(&model->wake, FUTEX_WAKE, 1);
}

// How long the thread looks for the next ring before it sleeps: a command's
// host usually rings again within microseconds (the next piece of a read),
// and a sleeping thread costs each such ring a wake-up and a switch.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

// Waits for a ring after the one `seen`: first looking, then asleep.
void await_ring(C14Model* model, uint32_t seen) {
  const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
  while (__atomic_load_n(&model->wake, __ATOMIC_ACQUIRE) == seen) {
    if (std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();  // lets the sibling hyperthread run while this one only looks
#endif
      continue;
    }
    __atomic_store_n(&model->sleeping, 1, __ATOMIC_SEQ_CST);
    // A ring between the look above and the flag sees the flag or is seen here.
    if (__atomic_load_n(&model->wake, __ATOMIC_SEQ_CST) == seen) futex(&model->wake, FUTEX_WAIT, seen);
    __atomic_store_n(&model->sleeping, 0, __ATOMIC_SEQ_CST);
    return;
  }
}

// The module whose thread served the model may have been killed with it
// (the model outlives the card's modules); its doorbells are then left to
// the next module that serves.
bool server_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

C14Model* g_cardModel = nullptr;

}  // namespace

struct C14Server {
  C14Model* model;
  std::thread thread;
};

C14Server* c14_serve(C14Model* model) {
  {
    ose::RobustLocked held(&model->lock);
    if (model->serving && server_alive(model->servingPid)) return nullptr;
    model->serving = true;
    model->servingPid = ::getpid();
    model->stopping = false;
    model->held = false;
  }
  auto* server = new C14Server{model, {}};
  server->thread = std::thread([model] {
    for (;;) {
      uint32_t seen = __atomic_load_n(&model->wake, __ATOMIC_ACQUIRE);
      {
        ose::RobustLocked held(&model->lock);
        if (model->stopping) return;
        if (!model->held) serve_waiting(model);
      }
      await_ring(model, seen);
    }
  });
  return server;
}

void c14_serve_hold(C14Server* server, bool held) {
  {
    ose::RobustLocked locked(&server->model->lock);
    // What waits is served as the thread would have, so a hold starts empty.
    if (held) serve_waiting(server->model);
    server->model->held = held;
  }
  ring_thread(server->model);
}

void c14_serve_stop(C14Server* server) {
  if (server == nullptr) return;
  C14Model* model = server->model;
  {
    ose::RobustLocked held(&model->lock);
    model->stopping = true;
  }
  ring_thread(model);
  server->thread.join();
  ose::RobustLocked held(&model->lock);
  serve_waiting(model);  // what was rung after the thread's last round
  model->serving = false;
  delete server;
}

C14Model* c14_create(const ModelConfig& config) {
  if (config.viCount > kMaxVis) return nullptr;
  size_t head = round_up(sizeof(C14Model));
  size_t registers = kCmpRegisterBytes;
  size_t control = round_up(kPciControlBytes);
  size_t table = size_t(kPageTableWords) * 4;
  size_t windows = size_t(config.viCount) * kViWindowBytes;
  size_t diag = round_up(kDiagBusBytes);
  size_t dle = round_up(config.dleMemoryBytes);
  size_t chipRegisters = round_up(register_window_bytes());
  size_t total = head + registers + control + table + windows + diag + dle + kSubEventTableBytes + chipRegisters +
                 kCmpDmcBytes + kControlPointBytes;
  auto* block = static_cast<uint8_t*>(ose::arena::alloc_pages(total));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, total);
  auto* model = new (block) C14Model{};
  ose::init_robust_lock(&model->lock);
  model->boardType = config.boardType;
  model->viCount = config.viCount;
  model->dleBytes = config.dleMemoryBytes;
  model->blockBytes = total;
  model->registers = block + head;
  model->pciControl = model->registers + registers;
  model->pageTable = model->pciControl + control;
  model->viWindows = model->pageTable + table;
  model->diagBus = model->viWindows + windows;
  model->dle = model->diagBus + diag;
  model->subEvents = model->dle + dle;
  model->chipRegisters = model->subEvents + kSubEventTableBytes;
  model->cmpDmc = model->chipRegisters + chipRegisters;
  model->controlPoint = model->cmpDmc + kCmpDmcBytes;
  model->fault = "";
  ose::put32(c14_map(model, kSubEventBaseRegister, 4), 0, kSubEventTable);
  ose::put32(c14_map(model, kCmpRevisionRegister, 4), 0, kCmpRevision);
  return model;
}

void c14_destroy(C14Model* model) {
  if (model == nullptr) return;
  size_t bytes = model->blockBytes;
  pthread_mutex_destroy(&model->lock);
  model->~C14Model();
  ose::arena::free_pages(model, bytes);
}

size_t c14_model_bytes(const C14Model* model) { return model->blockBytes; }

void c14_set_card_model(C14Model* model) { g_cardModel = model; }

C14Model* c14_card_model() { return g_cardModel; }

uint32_t c14_board_type(const C14Model* model) { return model->boardType; }

uint8_t* c14_control_point_area(C14Model* model) { return model->controlPoint; }

uint8_t* c14_map(C14Model* model, uint32_t address, uint32_t bytes) {
  if (uint8_t* p = piece(model->registers, kCmpRegisters, kCmpRegisterBytes, address, bytes)) return p;
  if (uint8_t* p = piece(model->pciControl, kPciControl, kPciControlBytes, address, bytes)) return p;
  if (uint8_t* p = piece(model->pageTable, kPageTable, size_t(kPageTableWords) * 4, address, bytes)) return p;
  if (uint8_t* p = piece(model->subEvents, kSubEventTable, kSubEventTableBytes, address, bytes)) return p;
  if (uint8_t* p = piece(model->cmpDmc, kCmpDmc, kCmpDmcBytes, address, bytes)) return p;
  if (uint8_t* p = piece(model->viWindows, kViWindows, size_t(model->viCount) * kViWindowBytes, address, bytes))
    return p;
  if (has_diag_bus(model->boardType))
    return piece(model->diagBus, diag_bus_base(model->boardType), kDiagBusBytes, address, bytes);
  return nullptr;
}

uint8_t* c14_register(C14Model* model, uint64_t address, uint32_t bytes) {
  uint8_t* base = model->chipRegisters;
  for (const RegisterWindow& w : kRegisterWindows) {
    if (address >= w.address && address - w.address < w.bytes && bytes <= w.bytes - (address - w.address))
      return base + (address - w.address);
    base += w.bytes;
  }
  return nullptr;
}

void c14_corrupt_read(C14Model* model, uint64_t address, uint32_t mask) {
  ose::RobustLocked held(&model->lock);
  model->corruptAddress = address;
  model->corruptMask = mask;
}

void c14_dma_overrun(C14Model* model, uint32_t extra) {
  ose::RobustLocked held(&model->lock);
  model->dmaOverrun = extra;
}

uint8_t* c14_dle_memory(C14Model* model) { return model->dle; }

size_t c14_dle_memory_bytes(const C14Model* model) { return model->dleBytes; }

void c14_doorbell(C14Model* model, uint32_t address) {
  std::atomic_thread_fence(std::memory_order_acquire);
  ose::RobustLocked held(&model->lock);
  if (address == kCaptureTrigger) {
    uint8_t* word = c14_map(model, kCaptureTrigger, 4);
    // The trigger bit clears itself once the buffers are frozen, so the
    // next trigger is seen again.
    if (word[3] & 1) {
      ++model->captures;
      word[3] &= uint8_t(~1u);
    }
    return;
  }
  if (address == kPciInterruptControl) {
    uint8_t* word = c14_map(model, kPciInterruptControl, 4);
    if (word[3] & 1) {
      model->irqPending = false;
      word[3] &= uint8_t(~1u);
    }
    return;
  }
  if (address < kViWindows || address - kViWindows >= model->viCount * kViWindowBytes) return;
  uint32_t offset = (address - kViWindows) % kViWindowBytes;
  if (offset != kTriggerWord && offset != kResponseHead) return;
  const uint8_t* window = model->viWindows + (address - kViWindows - offset);
  Bell bell{address, ose::get32(window, offset), {}};
  if (offset == kTriggerWord) std::memcpy(bell.window, window, kWindowCopyBytes);
  // Without a thread, or with its queue full (its module may be gone), the
  // ringer serves: what waits first, so the order rung holds.
  if (!model->serving || model->rung - model->taken == kBellDepth) {
    serve_waiting(model);
    serve_bell(model, bell);
    return;
  }
  model->bells[model->rung % kBellDepth] = bell;
  ++model->rung;
  ++model->counters[(address - kViWindows) / kViWindowBytes].queued;
  ring_thread(model);
}

ViCounters c14_vi_counters(const C14Model* model, uint32_t vi) {
  ose::RobustLocked held(const_cast<pthread_mutex_t*>(&model->lock));
  return vi < model->viCount ? model->counters[vi] : ViCounters{};
}

const char* c14_model_fault(const C14Model* model) { return model->fault; }

void c14_inject(C14Model* model, uint32_t code, uint32_t status, bool silent, uint32_t count) {
  ose::RobustLocked held(&model->lock);
  model->injection = {code, status, count, silent};
}

uint32_t c14_interrupt_count(const C14Model* model) { return __atomic_load_n(&model->irqCount, __ATOMIC_ACQUIRE); }

bool c14_interrupt_pending(const C14Model* model) {
  ose::RobustLocked held(const_cast<pthread_mutex_t*>(&model->lock));
  return model->irqPending;
}

uint32_t c14_capture_count(const C14Model* model) {
  ose::RobustLocked held(const_cast<pthread_mutex_t*>(&model->lock));
  return model->captures;
}

void c14_set_cmp_error(C14Model* model, uint32_t value) {
  ose::RobustLocked held(&model->lock);
  ose::put32(c14_map(model, kCmpError, 4), 0, value);
}

}  // namespace hw::c14
