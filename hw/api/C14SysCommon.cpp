// The platform layer's operations that do not touch the PCI window: the
// CMP page-table bookkeeping, the board and its chips, configuration
// variables and yielding.
#include <bit>
#include <cstring>

#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "duza/system/util/util_line.h"
#include "ose/arena.h"
#include "ose/ose.h"
#include "ose/services.h"
#include "utils/cfgutil.h"
#include "utils/platinfo.h"

namespace duza {
namespace {

// Which subscribers registered DMA in each CMP page-table entry's page.
class C14SysPageCnt {
 public:
  bool holds(uint32_t index, Subscr subscriber) const {
    return (bits_[index][subscriber / 32] >> (subscriber % 32)) & 1;
  }
  void set(uint32_t index, Subscr subscriber) { bits_[index][subscriber / 32] |= 1u << (subscriber % 32); }
  void clear(uint32_t index, Subscr subscriber) { bits_[index][subscriber / 32] &= ~(1u << (subscriber % 32)); }
  uint32_t users(uint32_t index) const {
    uint32_t count = 0;
    for (uint32_t word : bits_[index]) count += std::popcount(word);
    return count;
  }
  void reset() { std::memset(bits_, 0, sizeof bits_); }

 private:
  uint32_t bits_[C14Sys::kPageTableEntries][8] = {};
};

C14SysPageCnt pageCnt;
uint32_t boardType = 0;
uint32_t biosHandle = 0;
int debugLevel = 0;

constexpr Subscr kMaxSubscr = 256;

duzaOstringstream& errorLine(int line) { return utilLine(__FILE__, line, "C14Sys", 0) << "%Error: "; }

// floor(log2(hostBytes - 1)) + 1, where log2 of 0 or 1 counts as 0.
uint32_t addressBits(uint64_t hostBytes) {
  uint64_t top = hostBytes == 0 ? 0 : hostBytes - 1;
  return top <= 1 ? 1 : uint32_t(std::bit_width(top));
}

// The page-user table has a bit for subscribers 0 to 255 only; the number
// comes from a VI's owner, so it is checked before it indexes the table.
bool badSubscriber(Subscr subscriber, int line) {
  if (subscriber < kMaxSubscr) return false;
  errorLine(line) << "Subscriber " << C14SubscrText(subscriber) << " outside the CMP page table\n";
  c14HandleSliceError(oOut);
  return true;
}

}  // namespace

uint32_t C14Sys::pageIndex(Address address, uint64_t hostBytes) {
  uint64_t page = (address >> 12);
  uint64_t high = address >> 27;
  switch (addressBits(hostBytes)) {
    case 27: return uint32_t(page & 0x7FFF);
    case 28: return uint32_t((page & 0x7FFE) | (high & 1));
    case 29: return uint32_t((page & 0x7FFC) | (high & 3));
    case 30: return uint32_t((page & 0x7FF8) | (high & 7));
    default: return uint32_t((page & 0x7FF0) | (high & 15));
  }
}

int C14Sys::dmaRegister(Subscr subscriber, Address address, uint32_t bytes) {
  if (debugLevel >= 2) {
    oOut << "dmaRegister(" << C14SubscrText(subscriber) << ", addr " << C14AddrText(address) << ", bytes " << oHex
         << bytes << ")\n";
    c14HandleOut(oOut);
  }
  Address end = ((address + bytes) & ~Address(7)) + 8;
  uint64_t host = hostMemSize();
  if (badSubscriber(subscriber, __LINE__)) return 0;
  if (uint32_t(end) >= host) {
    errorLine(__LINE__) << "Address " << C14AddrText(end) << " outside legal DUZA space\n";
    c14HandleSliceError(oOut);
    return 0;  // only when the process survives the error: nothing was granted
  }
  uint64_t lastPage = ~uint64_t(0);
  for (Address at = address & ~Address(7); at < end; at += 4) {
    if (debugLevel >= 10) {
      oOut << "   dmaRegister:ONE " << C14AddrText(at) << " " << C14SubscrText(subscriber) << "\n";
      c14HandleOut(oOut);
    }
    if ((at >> 12) == lastPage) continue;
    lastPage = at >> 12;
    uint32_t index = pageIndex(at, host);
    pageCnt.set(index, subscriber);
    uint32_t users = pageCnt.users(index);
    uint32_t word = 0x80000000u | (users > 1 ? kSharedPage : subscriber);
    if (debugLevel >= 2) {
      oOut << "   register " << C14AddrText(at) << " " << C14SubscrText(subscriber) << " pg" << oHex
           << uint32_t(lastPage) << " ent " << oDec << index << " users " << users << oHex << "\n";
      c14HandleOut(oOut);
    }
    directWriteLong(kPageTable + 4 * index, word);
    // The page's other steps would change nothing: unless each step is
    // printed, the walk goes on at the next page.
    if (debugLevel < 10) at = ((at | 0xFFF) + 1) - 4;
  }
  return 1;
}

int C14Sys::dmaPageScrub(Subscr subscriber, Address address) {
  uint32_t index = pageIndex(address, hostMemSize());
  if (badSubscriber(subscriber, __LINE__) || !pageCnt.holds(index, subscriber)) return 0;
  pageCnt.clear(index, subscriber);
  // One user left keeps the shared mark: the hardware word is not told
  // which of the others remains.
  if (pageCnt.users(index) != 0) return 1;
  if (debugLevel >= 2) {
    oOut << "   deregister " << C14AddrText(address) << " " << C14SubscrText(subscriber) << " ent " << oDec << index
         << oHex << "\n";
    c14HandleOut(oOut);
  }
  directWriteLong(kPageTable + 4 * index, 0);
  return 1;
}

void C14Sys::dmaExpect(Subscr, Address address, uint32_t bytes, bool, bool) {
  if (biosHandle == 0) biosHandle = ose::bios_open("C14");
  if (biosHandle == 0) {
    oOut << "C14Sys::dmaExpect() unable to open C14 BIOS\n";
    c14HandleOut(oOut);
    return;
  }
  ose::bios_call(biosHandle, kBiosDmaExpect, uint32_t(address), bytes);
}

// The board is the complex's: the slice's model says which it is (a box
// whose platform type has no complex of its own runs board 9's); without a
// model the platform's type.
uint32_t C14Sys::getBoardType() {
  if (hw::c14::C14Model* m = model()) return hw::c14::c14_board_type(m);
  if (boardType == 0) boardType = utils::platGetPlatType(utils::platGetInfo());
  return boardType;
}

bool C14Sys::platformSupportsEcc() {
  uint32_t board = getBoardType();
  switch (board) {
    case 2: return false;
    case 8:
    case 9:
    case 11: return true;
    default:
      errorLine(__LINE__) << "Bad case " << oHex << board << "\n";
      c14HandleSliceError(oOut);
      return false;
  }
}

bool C14Sys::chipPresent(C14ChipNum chip) {
  switch (chip) {
    case C14ChipNum::TTE:
    case C14ChipNum::SMM:
    case C14ChipNum::SRP: return true;
    case C14ChipNum::DLE: {
      uint32_t board = getBoardType();
      if (board == 2) return false;
      if (board == 8 || board == 9 || board == 11) return true;
      errorLine(__LINE__) << "Bad case " << oHex << board << "\n";
      c14HandleSliceError(oOut);
      return false;
    }
    default:
      errorLine(__LINE__) << "Bad Case\n";
      c14HandleSliceError(oOut);
      return false;
  }
}

uint32_t C14Sys::platGetLocalSlot() { return utils::platGetLocalSlot(); }

bool C14Sys::platGetDiagMem() { return ((utils::platGetBootFlags(utils::platGetInfo()) >> 1) & 7) >= 2; }

// Host addresses are arena addresses: the host memory DMA may reach ends
// where the arena ends.
uint32_t C14Sys::hostMemSize() { return uint32_t(ose::arena::g_end); }

uint32_t C14Sys::varLong(const char* name, uint32_t fallback) {
  if (std::strcmp(name, "boot_direct") == 0) return 0;
  return utils::cfgUtilGetFieldLong(nullptr, name, fallback);
}

void C14Sys::varStringEnv(const char* name, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    errorLine(__LINE__) << "Output buffer is NULL\n";
    c14HandleSliceError(oOut);
    return;
  }
  buffer[0] = '\0';
  char* value = ose::get_env(ose::current_process(), name);
  if (value == nullptr) return;
  std::strncpy(buffer, value, size - 1);
  buffer[size - 1] = '\0';
  ose::free_buf(&value);
}

void C14Sys::exit(int code) {
  done(code);
  close();
  for (;;) ose::kill_proc(ose::current_process());
}

void C14Sys::poll() {
  ose::PROCESS self = ose::current_process();
  if (ose::get_ptype(self) == ose::OS_PRI_PROC) ose::set_pri(ose::get_pri(self));
}

int C14Sys::debug() { return debugLevel; }

int C14Sys::debug(int level) { return debugLevel = level; }

void C14Sys::reset() {
  pageCnt.reset();
  boardType = 0;
  biosHandle = 0;
  debugLevel = 0;
}

void c14sys_done(int code) { C14Sys::done(code); }

}  // namespace duza
