// The NP's data mover units.

#include "hal/agent/hw/np4gsx/npdmu.h"

#include "hal/agent/hw/np4gsx/npport/npport.h"

#include "hal/agent/anvil_rc.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/cab.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

// Indexed by DMU id. Config words 1 to 3 follow the base address, so config 3 of DMU 2 is at
// 0xA0010040 + 3 = 0xA0010043.
constexpr uint32_t kControlBlock[4] = {0xA0010010, 0xA0010020, 0xA0010040, 0xA0010080};
constexpr uint32_t kResetInProgress = 0x2, kModeMask = 0x3C00, kModeShift = 10;
// The init and done bits are those of DMU 0; shifting left by the id gives the others. For DMU 3
// they are 0x80000000 and 0x40000000.
constexpr uint32_t kInit = 0xA0008100, kInitDone = 0xA0008200, kInitBit = 0x10000000, kDoneBit = 0x08000000;
// A Gigabit register is at base + id * stride + offset, so the status register of DMU 1 is at
// 0x08110010.
constexpr uint32_t kGigabit = 0x08100000, kGigabitStride = 0x10000, kControl = 0x00, kStatus = 0x10, kAdvert = 0x20;
constexpr uint32_t kPorts = 10;
constexpr uint32_t kBootDiagTest = 0x40;

// Config 1 at reset: Bus_Delay, CRC_Type_32, Etype_Chk_Dis and Tx_Thresh 3.
constexpr uint32_t kConfig1Defaults = 1u << 23 | 1u << 22 | 1u << 20 | 3u << 14;

// Modes 1 to 5, 14 and 15 are kept and anything else becomes 14, so the result fits the four bits
// of kModeMask. Mode 6, for example, is stored as 14, which shifted by 10 gives 0x3800.
uint32_t stored_mode(uint32_t mode) { return (mode >= 1 && mode <= 5) || mode == 14 || mode == 15 ? mode : 14; }

// Guards the shifts, the table index and the Gigabit address arithmetic, which hold for ids 0 to
// 3. A bad id is traced here, so callers just give up without a message of their own.
bool valid_dmu(uint32_t id) {
  if (id <= 3) return true;
  HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU: Unexpected Error: Invalid DMU ID: %u", id);
  return false;
}

}  // namespace

// Only the admin word is prepared here; the hardware is not touched until initConfig(). With mode
// 14 the word starts as 0xD0C000 | 0x3800 = 0xD0F800.
NPDMU::NPDMU(npdmu_id_t id, NpDmuOwner& np, uint32_t mode)
    : np_(np), id_(id), admin1_(kConfig1Defaults | stored_mode(mode) << kModeShift) {}

// Exactly 1 sets the bit; any other value, 2 included, clears it. The bit number must be below 32.
void NPDMU::setBit(uint32_t& word, uint32_t bit, uint32_t on) {
  word = on == 1 ? word | 1u << bit : word & ~(1u << bit);
}

// The ports' bits lie side by side from bit `first`: with first 20, port 9 is bit 29. A port of 10
// or more is ignored, so that it cannot spill into a neighbouring field.
void NPDMU::setPortBit(uint32_t& word, uint32_t first, uint32_t port, uint32_t on) {
  if (port < kPorts) setBit(word, first + port, on);
}

// The threshold is the three bits 14 to 16. A 3 is stored as 3 and any other value as 4, so 5
// gives 4 << 14 = 0x10000. The change stays in the admin word until the configuration is written.
void NPDMU::setTx_Thresh(uint32_t value) { admin1_ = (admin1_ & ~(7u << 14)) | (value == 3 ? 3u : 4u) << 14; }

// The observer is attached before the ports are initialized, so it is in place for any state event
// that follows. cleanup() undoes this in the reverse order.
void NPDMU::init() {
  stateEvent.addObserver(np_.dmuObserver());
  for (NPPort* port = getNextPort(nullptr); port; port = getNextPort(port)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NPDMU::init(): initializing Port %u", port->getPortId());
    port->init();
  }
}

void NPDMU::cleanup() {
  for (NPPort* port = getNextPort(nullptr); port; port = getNextPort(port)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NPDMU::cleanup(): cleaning up Port %u", port->getPortId());
    port->cleanup();
  }
  // Removed last, so that the observer still hears of state changes made while the ports are
  // cleaned up.
  stateEvent.remObserver(np_.dmuObserver());
}

// The initialization comes first because it takes the DMU through its reset. The configuration is
// written just once this way: after a completion has moved the state out of Genesis, a later call
// repeats the initialization alone.
void NPDMU::initConfig() {
  initDMU();
  if (state_ == npdmu_state_t::Genesis) writeConfig();
}

void NPDMU::initDMU() { initDMUById(uint32_t(id_)); }
void NPDMU::writeConfig() { writeConfigById(uint32_t(id_)); }

void NPDMU::reConfigPorts() {
  for (NPPort* port = getNextPort(nullptr); port; port = getNextPort(port)) port->portReconfigure();
}

// Brings the DMU up without writing its configuration. The interfaces are initialized before the
// state event goes out, so observers of Up find the ports already prepared.
void NPDMU::portsUp() {
  initInterfaces();
  setState(npdmu_state_t::Up);
}

// 0 stands for an invalid id; no entry of the table is 0, so callers can test the address itself.
uint32_t NPDMU::getBaseAddrById(uint32_t id) const { return valid_dmu(id) ? kControlBlock[id] : 0; }

// Polls until the masked bits equal `wanted`, delaying before each read, so `tries` also bounds
// the total wait. False means either that the tries ran out or that a read failed, which has then
// been reported here. `last` keeps the latest value for the caller's trace.
bool NPDMU::waitFor(uint32_t address, uint32_t bits, uint32_t wanted, uint32_t tries, uint32_t* last) {
  for (uint32_t i = 0; i < tries; ++i) {
    ose::delay(1);
    const uint32_t rc = npdd::cab_read(address, last);
    if (rc != npdd::CAB_RC_OK) {
      HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU::initDMUById() cab_read() error: 0x%08X", rc);
      throwException(exception_level_t::Fatal, UNEXPECTED_ERROR, "cab_read");
      return false;
    }
    if ((*last & bits) == wanted) return true;
  }
  return false;
}

void NPDMU::initDMUById(uint32_t id) {
  const uint32_t base = getBaseAddrById(id);
  if (!base) return;
  // Only the mode bits are written at this point, leaving the rest of config 1 as it is; the full
  // word follows in writeConfigById().
  uint32_t rc = npdd::cab_masked_write(base + 1, admin1_, kModeMask);
  if (rc != npdd::CAB_RC_OK) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU::initDMUById() cab_masked_write() error: 0x%08X", rc);
    throwException(exception_level_t::Fatal, UNEXPECTED_ERROR, "cab_masked_write");
    return;
  }
  uint32_t value = 0;
  // The DMU may still be in reset, and it must be out of it before its init bit is written below.
  if (!waitFor(base, kResetInProgress, 0, kMaxResetWaits, &value)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU::initDMUById() reset retry timeout: base addr == 0x%08X", value);
    throwException(exception_level_t::Fatal, UNEXPECTED_ERROR, "reset wait retry timeout");
    return;
  }
  const uint32_t done = kDoneBit << id;
  rc = npdd::cab_read(kInitDone, &value);
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NPDMU::initDMUById(): INIT_DONE reg == 0x%08X", value);
  // A DMU that already reports done is left alone, which makes a repeated call harmless. If the
  // read failed, the value proves nothing and the initialization goes ahead.
  if (rc == npdd::CAB_RC_OK && value & done) return;
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NPDMU::initDMUById(): DMU is not initialized, writing DMU_INIT reg");
  // The mask equals the value, so the init bits of the other DMUs in this shared register are not
  // disturbed.
  rc = npdd::cab_masked_write(kInit, kInitBit << id, kInitBit << id);
  if (rc != npdd::CAB_RC_OK) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU::initDMUById() cab_masked_write() error: 0x%08X", rc);
    throwException(exception_level_t::Fatal, UNEXPECTED_ERROR, "cab_masked_write");
    return;
  }
  // Read back for the trace alone; the outcome is decided by the done bit below.
  npdd::cab_read(kInit, &value);
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NPDMU::initDMUById(): INIT reg == 0x%08X", value);
  if (!waitFor(kInitDone, done, done, kMaxInitWaits, &value)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU::initDMUById() DMU Init Retry failure: INIT_DONE reg == 0x%08X", value);
    throwException(exception_level_t::Fatal, UNEXPECTED_ERROR, "DMU Init Retry Timeout");
  }
}

// Writes the three admin words in order and stops at the first failure. In that case
// writeConfigComplete() is not called, so the state does not advance.
void NPDMU::writeConfigById(uint32_t id) {
  const uint32_t base = getBaseAddrById(id);
  if (!base) return;
  const uint32_t admin[3] = {admin1_, admin2_, admin3_};
  uint32_t* oper[3] = {&oper1_, &oper2_, &oper3_};
  for (uint32_t k = 1; k <= 3; ++k) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NPDMU::writeConfig(): writing config%u: oper 0x%08X admin 0x%08X", k,
             *oper[k - 1], admin[k - 1]);
    // The oper copy follows only after the write has succeeded, so it shows what the hardware
    // took. If config 2 fails, oper1_ is new while oper2_ and oper3_ keep their earlier values.
    const uint32_t rc = npdd::cab_write(base + k, admin[k - 1]);
    if (rc != npdd::CAB_RC_OK) {
      HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU::writeConfig(): error writing config%u: 0x%08X", k, rc);
      throwException(exception_level_t::Fatal, UNEXPECTED_ERROR, asoRcToText(rc));
      return;
    }
    *oper[k - 1] = admin[k - 1];
  }
  writeConfigComplete(true, id);
}

bool NPDMU::bootsForDiagnostics() const { return np_.bootOptions() & kBootDiagTest; }

void NPDMU::initInterfaces() {
  for (NPPort* port = getNextPort(nullptr); port; port = getNextPort(port)) port->initInterface();
}

// Reached directly after the register writes, or from the simulator's upcall. The id is unused
// here; the OC-48 unit needs it to tell its four parts apart.
void NPDMU::writeConfigComplete(bool success, uint32_t) {
  if (!success) {
    setState(npdmu_state_t::Down);
    return;
  }
  // Must come before setState(), which overwrites the Genesis state tested here. Ports are thus
  // initialized on the first completion only, and not at all in a diagnostics boot.
  if (state_ == npdmu_state_t::Genesis && !bootsForDiagnostics()) initInterfaces();
  // A rewrite while already Up raises no second event.
  if (state_ != npdmu_state_t::Up) setState(npdmu_state_t::Up);
}

// The event data is filled before state_ changes, so it carries both the old and the new state.
// state_ is updated before the trigger, so an observer that asks the DMU sees the new one. The
// data is a local and must not be kept after the event.
void NPDMU::setState(npdmu_state_t state) {
  NpDmuStateData data{id_, state_, state};
  state_ = state;
  stateEvent.trigger(&data);
}

// ---------------------------------------------------------------------------
// The Gigabit registers

void NPDMU::resetDMUaneg(uint32_t id) {
  if (!valid_dmu(id)) return;
  // A plain write of the whole control register, with no read first. For DMU 2 the address is
  // 0x08120000.
  const uint32_t rc = npdd::cab_write(kGigabit + id * kGigabitStride + kControl, 0x80000000);
  if (rc == npdd::CAB_RC_OK) return;
  HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU::resetDMU(): error resetting DMU: 0x%08X", rc);
  throwException(exception_level_t::Warn, UNEXPECTED_ERROR, asoRcToText(rc));
}

// Read, change, write back. `change` runs only on a value that was read successfully, and `failed`
// remembers which of the two accesses to name in the trace. Errors are raised as Warn, unlike the
// Fatal ones of the initialization.
template <class Change>
void NPDMU::modifyGigabit(uint32_t id, uint32_t reg, const char* operation, const char* reading, const char* writing,
                          Change change) {
  if (!valid_dmu(id)) return;
  const uint32_t address = kGigabit + id * kGigabitStride + reg;
  uint32_t value = 0;
  uint32_t rc = npdd::cab_read(address, &value);
  const char* failed = reading;
  if (rc == npdd::CAB_RC_OK) {
    rc = npdd::cab_write(address, change(value));
    failed = writing;
  }
  if (rc == npdd::CAB_RC_OK) return;
  HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU::%s(): error %s: 0x%08X", operation, failed, rc);
  throwException(exception_level_t::Warn, UNEXPECTED_ERROR, asoRcToText(rc));
}

void NPDMU::setGDX(uint32_t id, uint32_t autoneg, uint32_t duplex) {
  modifyGigabit(id, kControl, "setGDX", "reading autoNeg", "writing autoNeg", [&](uint32_t value) {
    // Turning autonegotiation on sets bits 28 and 25 together; turning it off clears bit 28 and
    // leaves bit 25 as read.
    value = autoneg == 1 ? value | 1u << 28 | 1u << 25 : value & ~(1u << 28);
    return duplex == 1 ? value | 1u << 24 : value & ~(1u << 24);
  });
}

// Duplex mode 0 advertises half, 1 full and 2 both; any other mode leaves the two duplex bits as
// they were read. Any nonzero pause sets both pause bits, and 0 clears both.
void NPDMU::setADX(uint32_t id, uint32_t duplexMode, uint32_t pause) {
  constexpr uint32_t kHalf = 1u << 22, kFull = 1u << 21, kPause = 1u << 24 | 1u << 23;
  modifyGigabit(id, kAdvert, "setADX", "reading advert reg", "writing advert reg", [&](uint32_t value) {
    if (duplexMode == 0) value = (value | kHalf) & ~kFull;
    if (duplexMode == 1) value = (value | kFull) & ~kHalf;
    if (duplexMode == 2) value |= kHalf | kFull;
    return pause ? value | kPause : value & ~kPause;
  });
}

// Returns 0 for a bad id or a failed read, which the caller cannot tell from a register that holds
// 0. No exception is raised.
uint32_t NPDMU::readStat(uint32_t id) {
  if (!valid_dmu(id)) return 0;
  uint32_t value = 0;
  const uint32_t rc = npdd::cab_read(kGigabit + id * kGigabitStride + kStatus, &value);
  if (rc == npdd::CAB_RC_OK) return value;
  HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU::readStat(): error reading status reg: 0x%08X", rc);
  return 0;
}

// ---------------------------------------------------------------------------
// OC-48

void NPDMU_OC48::initDMU() {
  // An OC-48 unit spans all four DMUs, so the steps run for ids 0 to 3 instead of the unit's own
  // id.
  for (uint32_t n = 0; n < 4; ++n) initDMUById(n);
}

void NPDMU_OC48::writeConfig() {
  // Each successful pass reports its own completion with n as the sub-DMU, and the four are
  // gathered in writeConfigComplete().
  for (uint32_t n = 0; n < 4; ++n) writeConfigById(n);
}

// Holds the unit back until no sub-DMU is left in Genesis. After subs 0, 1 and 2 complete, sub 3
// is still in Genesis and nothing happens; its completion then raises Up and initializes the
// interfaces.
void NPDMU_OC48::writeConfigComplete(bool success, uint32_t subDmu) {
  // Checked before sub_ is indexed, since the number can come from outside the class.
  if (subDmu >= 4) {
    throwException(exception_level_t::Warn, UNEXPECTED_ERROR, "extra >= 4");
    return;
  }
  npdmu_state_t& sub = sub_[subDmu];
  if (!success) {
    sub = npdmu_state_t::Down;
    setState(npdmu_state_t::Down);
    return;
  }
  // A sub that has left Genesis is merely marked Up again; the bring-up below belongs to first
  // completions.
  if (sub != npdmu_state_t::Genesis) {
    sub = npdmu_state_t::Up;
    return;
  }
  sub = npdmu_state_t::Up;
  for (npdmu_state_t s : sub_)
    if (s == npdmu_state_t::Genesis) return;
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NPDMU_OC48: all sub-dmus are initialized.");
  setState(npdmu_state_t::Up);
  if (!bootsForDiagnostics()) initInterfaces();
}

// ---------------------------------------------------------------------------
// The simulator

void NPDMU_Sim::init() {
  // The driver takes a plain function, so the object travels as its user pointer and the lambda,
  // which captures nothing, hands the message on to diag_upcall(). The registration must succeed
  // before the ports are initialized, because writeConfig() needs the handle.
  const uint32_t rc = npdd::np_diag_rcvCtrl_register(
      this,
      [](void* self, const npdd::np_upcall_s& u) -> uint32_t {
        if (self) static_cast<NPDMU_Sim*>(self)->diag_upcall(u);
        return 0;
      },
      &diagHandle_);
  if (rc != npdd::NP_RC_SUCCESS) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU::init(): np_diag_rcvCtrl_register error: rc = 0x%08X", rc);
    throwException(exception_level_t::Fatal, DIAG_RCV_CTRL_REG_FAIL, asoRcToText(rc));
    return;
  }
  NPDMU::init();
}

// Undoes init(). If the driver refuses, the handle is kept and the ports and observer stay as they
// are.
void NPDMU_Sim::cleanup() {
  const uint32_t rc = npdd::np_rcvCtrl_deregister(diagHandle_);
  if (rc != npdd::NP_RC_SUCCESS) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU::cleanup(): np_diag_rcvCtrl_deregister error: rc = 0x%08X", rc);
    throwException(exception_level_t::Fatal, DIAG_RCV_CTRL_DEREG_FAIL, asoRcToText(rc));
    return;
  }
  diagHandle_ = 0;
  NPDMU::cleanup();
}

// The simulator is configured by a message, not by register writes. Success here means only that
// the request was sent; the state changes when the answer reaches diag_upcall().
void NPDMU_Sim::writeConfig() {
  const uint32_t id = uint32_t(getId());
  const auto header = npdd::np_req_header(diagHandle_, id, npdd::NP_DEST_ONE_NP, getTB());
  uint8_t config[npdd::NP_DIAG_DMU_CFG_BYTES] = {};
  // The words go to byte offsets 4, 8 and 12; the first four bytes stay 0.
  for (uint32_t k = 1; k <= 3; ++k) ose::put32(config, 4 * k, adminConfig(k));
  const uint32_t rc = npdd::np_diag_dmu_cfg(header, uint8_t(id), config);
  if (rc == npdd::NP_RC_SUCCESS) return;
  HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NPDMU::writeConfig(): np_diag_dmu_cfg() fail: 0x%08X", rc);
  throwException(exception_level_t::Fatal, DIAG_DMU_CFG_FAIL, asoRcToText(rc));
}

void NPDMU_Sim::diag_upcall(const npdd::np_upcall_s& u) {
  // The answer names its DMU in its second byte.
  if (u.completion || u.bytes < 2) return;
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NPDMU::diag_upcall: DMU Config Complete for %s", getName());
  // A nonzero first byte means success.
  writeConfigComplete(u.data[0] != 0, u.data[1]);
}

}  // namespace hal
