// The NP's data mover units (DMU_A to DMU_D): each brings its unit out of
// reset, writes its three configuration registers over the CAB (the
// simulator's through the driver's diagnostics), programs the Gigabit
// registers of its ports, and announces its state (Genesis, Down, Up)
// through its state event, which the NP observes.
//
// A DMU reaches its NP through NpDmuOwner and its ports (npport/npport.h):
// the variants with ports override getPort and getNextPort. Traces go to HW.
#pragma once

#include <cstdint>

#include "hal/agent/agent_event.h"
#include "hal/agent/agent_types.h"
#include "hw/np4gs3/npdd.h"

namespace kos {
struct DdalClient;
}  // namespace kos

namespace hal {

class NPPort;

// What a DMU needs of its NP.
class NpDmuOwner {
 public:
  virtual ~NpDmuOwner() = default;
  virtual uint16_t getMyTB() const = 0;
  // The platform configuration's boot options (bit 0x40: diagnostic test).
  virtual uint32_t bootOptions() const = 0;
  // The NP, as the observer of the DMU's state event.
  virtual AgentEventObserver* dmuObserver() = 0;
  // What the DMU's ports need of it: its state (settings reach the NP only
  // while it is Enabled), its DDAL client, the count of the ports' opened
  // DDAL devices, and the count of its Gigabit ports' kicks (one NP per
  // agent process: the count is the process's).
  virtual device_state_t state() const = 0;
  virtual kos::DdalClient* ddalClient() const = 0;
  virtual void portOpened() = 0;
  virtual uint32_t& refresh3minutes() = 0;
};

class NPDMU {
 public:
  // The interface modes: SMII 1, TBI 3, CP detect 10 (stored as 14), OC-48 15.
  static constexpr uint32_t kModeSmii = 1, kModeTbi = 3, kModeCpDetect = 10, kModeOc48 = 15;
  static constexpr uint32_t kMaxResetWaits = 100000, kMaxInitWaits = 10000;

  NPDMU(npdmu_id_t id, NpDmuOwner& np, uint32_t mode);
  virtual ~NPDMU() = default;
  NPDMU(const NPDMU&) = delete;
  NPDMU& operator=(const NPDMU&) = delete;

  // Registers the NP as observer of the state event and initialises each port.
  virtual void init();
  // Cleans up each port, then removes the NP observer.
  virtual void cleanup();
  // Out of reset and initialised (a failure ends the agent).
  virtual void initDMU();
  // The admin configuration written, then writeConfigComplete.
  virtual void writeConfig();
  // A configuration of `dmu` done: Down on failure; on success Up, and the
  // ports' interfaces made on the way from Genesis unless the NP boots for
  // its diagnostic test.
  virtual void writeConfigComplete(bool success, uint32_t dmu);
  // The port of that number, the one after `previous` (null: the first).
  virtual NPPort* getPort(uint32_t) { return nullptr; }
  virtual NPPort* getNextPort(NPPort*) { return nullptr; }
  // The Gigabit registers of DMU `id`: autonegotiation and duplex; the
  // advertised duplex mode (0 half, 1 full, 2 both) and pause; the status
  // (0 when it cannot be read). Failures are warnings.
  virtual void setGDX(uint32_t id, uint32_t autoneg, uint32_t duplex);
  virtual void setADX(uint32_t id, uint32_t duplexMode, uint32_t pause);
  virtual uint32_t readStat(uint32_t id);
  void resetDMUaneg(uint32_t id);

  // When the NP's management services are active: initDMU, and from
  // Genesis writeConfig.
  void initConfig();
  // Each port's configuration applied again (the NP became Enabled).
  void reConfigPorts();
  // The simulator's NP is active: every port's interface made, then Up.
  void portsUp();
  uint16_t getTB() const { return np_.getMyTB(); }
  NpDmuOwner& getNP() const { return np_; }
  npdmu_id_t getId() const { return id_; }
  npdmu_state_t getState() const { return state_; }
  const char* getName() const { return str_npdmu_id(id_); }
  void throwException(exception_level_t level, uint32_t rc, const char* text) { exceptionEvent.toss(level, rc, text); }

  // The admin copy's fields: single bits set by 1 and cleared by anything
  // else; per port (0-9, others ignored) likewise; Tx_Thresh 3, or 4 for
  // any other value.
  void setFramer_AC_Strip(uint32_t on) { setBit(admin1_, 27, on); }
  void setAC_Strip_Ena(uint32_t on) { setBit(admin1_, 26, on); }
  void setFramer_AC_Insert(uint32_t on) { setBit(admin1_, 25, on); }
  void setAC_Insert_Ena(uint32_t on) { setBit(admin1_, 24, on); }
  void setBus_Delay(uint32_t on) { setBit(admin1_, 23, on); }
  void setCRC_Type_32(uint32_t on) { setBit(admin1_, 22, on); }
  void setVLAN_Chk_Dis(uint32_t on) { setBit(admin1_, 21, on); }
  void setEtype_Chk_Dis(uint32_t on) { setBit(admin1_, 20, on); }
  void setPause_Chk_Dis(uint32_t on) { setBit(admin1_, 19, on); }
  void setIgnore_CRC(uint32_t on) { setBit(admin1_, 18, on); }
  void setEnet_Catchup_Ena(uint32_t on) { setBit(admin1_, 17, on); }
  void setTx_Thresh(uint32_t value);
  void setTX_Ena(uint32_t port, uint32_t on) { setPortBit(admin1_, 0, port, on); }
  void setRX_Ena(uint32_t port, uint32_t on) { setPortBit(admin2_, 20, port, on); }
  void setFDX(uint32_t port, uint32_t on) { setPortBit(admin2_, 10, port, on); }
  void setJumbo(uint32_t port, uint32_t on) { setPortBit(admin2_, 0, port, on); }
  void setHonor_Pause(uint32_t port, uint32_t on) { setPortBit(admin3_, 0, port, on); }
  void setAdminConfig1(uint32_t value) { admin1_ = value; }
  void setAdminConfig2(uint32_t value) { admin2_ = value; }
  void setAdminConfig3(uint32_t value) { admin3_ = value; }
  uint32_t adminConfig(uint32_t k) const { return k == 1 ? admin1_ : k == 2 ? admin2_ : admin3_; }
  uint32_t operConfig(uint32_t k) const { return k == 1 ? oper1_ : k == 2 ? oper2_ : oper3_; }

  Event_NPDMUState stateEvent;
  Event_Exception exceptionEvent;

 protected:
  void setState(npdmu_state_t state);
  void initDMUById(uint32_t id);
  void writeConfigById(uint32_t id);
  // The control block's CAB address; 0 (traced) for an id outside 0-3.
  uint32_t getBaseAddrById(uint32_t id) const;
  bool bootsForDiagnostics() const;
  void initInterfaces();
  NpDmuOwner& np_;

 private:
  static void setBit(uint32_t& word, uint32_t bit, uint32_t on);
  static void setPortBit(uint32_t& word, uint32_t first, uint32_t port, uint32_t on);
  // Reads Gigabit register `reg` of DMU `id`, writes back change(value); a
  // failure is traced ("NPDMU::<operation>(): error <reading|writing>: rc")
  // and a warning.
  template <class Change>
  void modifyGigabit(uint32_t id, uint32_t reg, const char* operation, const char* reading, const char* writing,
                     Change change);
  // Waits up to `tries` ms for (register & bits) to become `wanted`.
  bool waitFor(uint32_t address, uint32_t bits, uint32_t wanted, uint32_t tries, uint32_t* last);

  npdmu_id_t id_;
  npdmu_state_t state_ = npdmu_state_t::Genesis;
  uint32_t admin1_, admin2_ = 0, admin3_ = 0;
  uint32_t oper1_ = 0, oper2_ = 0, oper3_ = 0;
};

class NPDMU_TBI : public NPDMU {
 public:
  NPDMU_TBI(npdmu_id_t id, NpDmuOwner& np) : NPDMU(id, np, kModeTbi) {}
};
class NPDMU_SMII : public NPDMU {
 public:
  NPDMU_SMII(npdmu_id_t id, NpDmuOwner& np) : NPDMU(id, np, kModeSmii) {}
};
class NPDMU_CPDetect : public NPDMU {
 public:
  NPDMU_CPDetect(npdmu_id_t id, NpDmuOwner& np) : NPDMU(id, np, kModeCpDetect) {}
};

// The OC-48 DMU spans the four units: it is Up once all four reported.
class NPDMU_OC48 : public NPDMU {
 public:
  explicit NPDMU_OC48(NpDmuOwner& np) : NPDMU(npdmu_id_t::DMU_A, np, kModeOc48) {}
  void initDMU() override;
  void writeConfig() override;
  void writeConfigComplete(bool success, uint32_t subDmu) override;
  npdmu_state_t subState(uint32_t n) const { return sub_[n & 3]; }

 private:
  npdmu_state_t sub_[4] = {};
};

// The simulator's DMU: configured through the driver's diagnostics, its
// Gigabit registers none (the status reads as link up).
class NPDMU_Sim : public NPDMU {
 public:
  using NPDMU::NPDMU;
  void init() override;
  void cleanup() override;
  void initDMU() override {}
  void writeConfig() override;
  void setGDX(uint32_t, uint32_t, uint32_t) override {}
  void setADX(uint32_t, uint32_t, uint32_t) override {}
  uint32_t readStat(uint32_t) override { return 0x340000; }
  void diag_upcall(const hw::np4gs3::np_upcall_s& upcall);

 private:
  uint32_t diagHandle_ = 0;
};

}  // namespace hal
