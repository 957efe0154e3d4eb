// The engine complex of one slice: its memories in the arena.
#include <atomic>
#include <cstring>
#include <new>

#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/robust_lock.h"

namespace hw::c14 {

// Everything lies in one block of the arena, so the model is one
// allocation that any module of the card can reach.
struct C14Model {
  pthread_mutex_t lock;  // what the model itself changes
  uint32_t boardType;
  uint32_t viCount;
  size_t dleBytes;
  size_t blockBytes;
  uint8_t* registers;  // kCmpRegisterBytes, then the capture trigger's page
  uint8_t* pageTable;  // kPageTableWords words
  uint8_t* viWindows;  // viCount windows
  uint8_t* diagBus;    // kDiagBusBytes
  uint8_t* dle;
  uint32_t captures;
};

namespace {

constexpr size_t kTriggerPage = 0x1000;

size_t round_up(size_t bytes) { return (bytes + 4095) & ~size_t(4095); }

bool has_diag_bus(uint32_t board) { return board == 2 || board == 8 || board == 11; }

uint32_t diag_bus_base(uint32_t board) { return board == 2 ? kDiagBusBoard2 : kDiagBusBoards8And11; }

// The piece of a window holding [address, address + bytes), or nullptr.
uint8_t* piece(uint8_t* base, uint32_t start, size_t size, uint32_t address, uint32_t bytes) {
  if (address < start || address - start >= size || bytes > size - (address - start)) return nullptr;
  return base + (address - start);
}

}  // namespace

C14Model* c14_create(const ModelConfig& config) {
  size_t head = round_up(sizeof(C14Model));
  size_t registers = kCmpRegisterBytes + kTriggerPage;
  size_t table = size_t(kPageTableWords) * 4;
  size_t windows = size_t(config.viCount) * kViWindowBytes;
  size_t diag = round_up(kDiagBusBytes);
  size_t dle = round_up(config.dleMemoryBytes);
  size_t total = head + registers + table + windows + diag + dle;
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
  model->pageTable = model->registers + registers;
  model->viWindows = model->pageTable + table;
  model->diagBus = model->viWindows + windows;
  model->dle = model->diagBus + diag;
  return model;
}

void c14_destroy(C14Model* model) {
  if (model == nullptr) return;
  size_t bytes = model->blockBytes;
  pthread_mutex_destroy(&model->lock);
  model->~C14Model();
  ose::arena::free_pages(model, bytes);
}

uint32_t c14_board_type(const C14Model* model) { return model->boardType; }

uint8_t* c14_map(C14Model* model, uint32_t address, uint32_t bytes) {
  if (uint8_t* p = piece(model->registers, kCmpRegisters, kCmpRegisterBytes, address, bytes)) return p;
  if (uint8_t* p = piece(model->registers + kCmpRegisterBytes, kCaptureTrigger, kTriggerPage, address, bytes)) return p;
  if (uint8_t* p = piece(model->pageTable, kPageTable, size_t(kPageTableWords) * 4, address, bytes)) return p;
  if (uint8_t* p = piece(model->viWindows, kViWindows, size_t(model->viCount) * kViWindowBytes, address, bytes))
    return p;
  if (has_diag_bus(model->boardType))
    return piece(model->diagBus, diag_bus_base(model->boardType), kDiagBusBytes, address, bytes);
  return nullptr;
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
  }
}

uint32_t c14_capture_count(const C14Model* model) {
  ose::RobustLocked held(const_cast<pthread_mutex_t*>(&model->lock));
  return model->captures;
}

void c14_set_cmp_error(C14Model* model, uint32_t value) {
  ose::RobustLocked held(&model->lock);
  uint8_t* word = c14_map(model, kCmpError, 4);
  // The register is big-endian, as the bus shows it.
  word[0] = uint8_t(value >> 24);
  word[1] = uint8_t(value >> 16);
  word[2] = uint8_t(value >> 8);
  word[3] = uint8_t(value);
}

}  // namespace hw::c14
