// The developer hooks on the test block manager: initialize, capacity,
// allocate and free, each answered with the request itself.
#include <cstdio>
#include <string>

#include "duza/fastpath/block_mgr.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "loadmod/runtime.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr ose::SIGSELECT kInit = 0x916, kCapacity = 0x917, kAlloc = 0x918;  // else 0x919, free
// Byte offsets of the parameter words; the signal number fills bytes 0 to 3.
constexpr uint32_t kFirst = 4, kSecond = 8;

// Number plus two words for initialize and capacity, number plus one for the others. An allocate
// request needs its word as well, because the answer is written into it.
ose::OSBUFSIZE needed_bytes(ose::SIGSELECT number) { return number == kInit || number == kCapacity ? 12 : 8; }

// Turns a word from a signal into a pointer only if it is not 0 and lies within the arena.
void* buffer_at(uint32_t word) {
  void* p = reinterpret_cast<void*>(uintptr_t(word));
  return word != 0 && ose::arena::contains(p) ? p : nullptr;
}

}  // namespace

int fp_testBlkMgrSignal(ose::SIGNAL* sig, uint32_t user) {
  fp_GlobalData* gd = ose::arena::fromWord32<fp_GlobalData>(user);
  const ose::SIGSELECT number = ose::get32(sig, 0);
  const ose::PROCESS from = ose::sender(&sig);
  // Comes before any parameter is read, so the reads and the write below stay within the signal's
  // size.
  if (!loadmod::is_module_process(from) || ose::sigsize(&sig) < needed_bytes(number)) {
    fp::fp_warnLine("fp", __LINE__,
                    ("Test signal 0x" + fp::fp_hex(number) + " from unexpected sender 0x" + fp::fp_hex(from) +
                     " or too short: dropped")
                        .c_str());
    return 0;
  }
  BlockMgr& m = gd->testBlockMgr;
  if (number == kInit) {
    char name[BlockMgr::kNameBytes];
    std::snprintf(name, sizeof name, "test_blk@%x", unsigned(ose::current_process()));
    m.initialize(ose::get32(sig, kFirst), ose::get32(sig, kSecond), name, false, true, nullptr);
  } else if (number == kCapacity) {
    m.setCapacity(ose::get32(sig, kFirst), ose::get32(sig, kSecond));
  } else if (number == kAlloc) {
    void* buffer = m.allocBuf();
    // 0 in the answer says that no block was to be had.
    ose::put32(sig, kFirst, buffer != nullptr ? ose::arena::toWord32(buffer) : 0);
  } else if (void* buffer = buffer_at(ose::get32(sig, kFirst)); buffer != nullptr && m.ownsInUse(buffer)) {
    // Reached only for a block this manager has handed out and not yet got back; any other address
    // is left alone, and the request is still answered.
    m.freeBuf(buffer);
  }
  ose::send(&sig, from);
  return 1;
}

}  // namespace duza
