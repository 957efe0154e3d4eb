// The network-processor device of an NP4GS3 agent and its board variants.
//
// NP brings its chip from power-on to Enabled: on the fabric driver's Up it
// opens its DDAL device and reads the NP's windows, names its ports from the
// board's PHY queries (each port opens its own DDAL device; the last open
// completes the start), starts the PCI transport, registers with processor
// management and initialises its DMUs; the rest of the way (reset, boot,
// images, open, enable, RES bus, DMU configuration, the poller, the memory
// resources and the configuration check) is NpBringUp's and
// NpMemoryResources', paced by the fabric link. Once every DMU is Up while
// Opened the memory resources are made; Enabled configures the ports again.
// The board classes own their DMUs, which own their ports. Traces go to HW.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "hal/agent/handled.h"
#include "hal/agent/hw/haldevice.h"
#include "hal/agent/hw/np4gsx/np_boards.h"
#include "hal/agent/hw/np4gsx/np_bringup.h"
#include "hal/agent/hw/np4gsx/np_memory.h"
#include "hal/agent/hw/np4gsx/npdmu.h"
#include "hal/agent/hw/np4gsx/npport/npport_fe_sim.h"
#include "hal/agent/hw/np4gsx/npport/npport_fe_trelis.h"
#include "hal/agent/hw/np4gsx/npport/npport_ge_sim.h"
#include "hal/agent/hw/np4gsx/npport/npport_ge_trelis.h"
#include "hal/agent/hw/np4gsx/npport/npport_ge_vorn.h"
#include "hal/agent/hw/np4gsx/npport/npport_oc48_koval.h"

namespace kos {
struct DdalClient;
struct DdalHandle;
}  // namespace kos

namespace utils {
class Dispatcher;
}  // namespace utils

namespace hal {

class Anvil;
class NP;

// The DDAL device name as the device keeps it: 100 bytes with its
// terminator, so that a longer name is cut to 99 characters.
inline constexpr size_t kNpDeviceNameBytes = 100;
std::string np_device_name(const char* name);

// A board's DMU with its ports of type Port, numbered `first` on.
template <class Dmu, class Port>
class NpBoardDmu : public Dmu {
 public:
  template <class... DmuArgs>
  NpBoardDmu(uint32_t first, uint32_t count, DmuArgs&&... args) : Dmu(std::forward<DmuArgs>(args)...) {
    for (uint32_t n = first; n < first + count; ++n) {
      if constexpr (std::is_constructible_v<Port, uint8_t, NPDMU&>)
        ports_.push_back(std::make_unique<Port>(uint8_t(n), *this));
      else
        ports_.push_back(std::make_unique<Port>(*this));
    }
  }
  NPPort* getPort(uint32_t n) override {
    for (auto& port : ports_)
      if (port->getPortNumber() == n) return port.get();
    return nullptr;
  }
  NPPort* getNextPort(NPPort* previous) override {
    if (!previous) return ports_.empty() ? nullptr : ports_.front().get();
    for (size_t i = 0; i + 1 < ports_.size(); ++i)
      if (ports_[i].get() == previous) return ports_[i + 1].get();
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<Port>> ports_;
};

class NP : public HALDevice, public NpDmuOwner, public Handled<NP> {
 public:
  NP(uint16_t np, Anvil& agent, const anvil_plat_config_s& config, const PicocodeImage& bootPicocode,
     const PicocodeImage& daslHex, const PicocodeImage& operational, const PicocodeImage& np3cBootPicocode,
     const PicocodeImage& np3cOperational, uint32_t expectedPorts, const char* deviceName, np_board_t board);
  ~NP() override;

  void observeEvent(AgentEvent* event, void* data) override;
  void init() override;
  void cleanup() override;
  void reset() override { bringUp_.reset(); }
  void boot() override { bringUp_.boot(); }
  void open() override { bringUp_.open(); }
  void close() override { bringUp_.close(); }
  void enable() override { bringUp_.enable(); }
  void disable() override { bringUp_.disable(); }

  // The DMUs in order (null: the first; null after the last) and the port
  // of an id.
  virtual NPDMU* getNextDMU(NPDMU* previous) = 0;
  NPPort* getPort(unsigned portId);
  // The NP's port towards the control processor: 65 on the boards, 0 on
  // the simulator.
  virtual uint8_t getCpPort() const { return 65; }
  uint16_t getMyTB() const override { return np_; }
  uint32_t bootOptions() const override;
  // New init flags for the NP's next boot (the platform record's boot mode).
  void setBootOptions(uint32_t options);
  AgentEventObserver* dmuObserver() override { return this; }
  device_state_t state() const override { return HALDevice::state(); }
  uint32_t& refresh3minutes() override { return refresh3minutes_; }
  utils::Dispatcher* getDispHandle() const;
  uint32_t getDevInstance() const { return np_dev_instance(board_, np_); }
  void status(hw::np4gs3::np_npms_proc_status_s& out) { bringUp_.status(out); }

  // The DDAL start, step by step (the callbacks' members).
  virtual void ddalInit();
  void ddalInitCallback(uint32_t status);
  void ddalOpenCallback(uint32_t status);
  void ddalDevInfoCallback(const uint8_t* info, uint32_t status);
  // Sends the board's PHY queries: false when it has none.
  virtual bool queryDDALPorts() { return false; }
  virtual void ddalQueryFECallback(const char*) {}
  void ddalQueryGCallback(const char* list);
  // Gives the list's names (line-feed separated, empty lines skipped) to
  // the ports from `port` of `dmu` on.
  void ddalParseDevList(NPPort* port, NPDMU* dmu, const char* list);
  // A port's DDAL open completed: the last expected starts the rest.
  void portOpened() override;
  void ddalInitComplete();
  void handleEventNPDMUState(const NpDmuStateData& data);

  const std::string& devicePath() const { return deviceName_; }
  const anvil_plat_config_s& platConfig() const { return config_; }
  kos::DdalClient* ddalClient() const override { return ddal_; }
  kos::DdalHandle* ddalDevice() const { return ddalDevice_; }
  uint32_t openedPorts() const { return openedPorts_; }
  uint32_t expectedPorts() const { return expectedPorts_; }
  np_board_t board() const { return board_; }
  NpMemoryResources& memory() { return memory_; }
  NpBringUp& bringUp() { return bringUp_; }

 protected:
  // The transport's start block (PCI; the simulator's on NP_Sim).
  virtual void get_ASO_PTS_Init_Cfg(uint8_t* config);
  // The board's NP timer rows.
  virtual const np_timer_row* boardTimers(uint32_t* count) const;
  virtual void ddalCleanup();
  void ddalCleanupComplete();
  void fatal(uint32_t rc, const char* text) { throwException(exception_level_t::Fatal, rc, text); }
  Anvil& agent_;

 private:
  void configure();
  void initDmuConfigs();
  void initDmuDiagnostics();
  void portsEnabled();
  NpBringUp::Device bringUpDevice();

  uint16_t np_;
  anvil_plat_config_s config_;
  PicocodeImage images_[5];
  uint32_t expectedPorts_;
  uint32_t openedPorts_ = 0;
  std::string deviceName_;
  np_board_t board_;
  kos::DdalClient* ddal_ = nullptr;
  kos::DdalHandle* ddalDevice_ = nullptr;
  uint32_t d6Base_ = 0, cabBase_ = 0;
  bool starting_ = false;  // init ran: the start is under way
  uint32_t refresh3minutes_ = 0;
  NpMemoryResources memory_;
  NpBringUp bringUp_;
};

// The simulator's board: no DDAL, the simulator transport, reset and boot
// only state changes.
class NP_Sim : public NP {
 public:
  template <class... Args>
  explicit NP_Sim(Args&&... args) : NP(std::forward<Args>(args)..., np_board_t::Sim) {}
  uint8_t getCpPort() const override { return 0; }
  void ddalInit() override { ddalInitComplete(); }

 protected:
  void get_ASO_PTS_Init_Cfg(uint8_t* config) override;
  void ddalCleanup() override { ddalCleanupComplete(); }
};

// The board classes take the arguments of NP but the board: (target blade,
// agent, configuration, the five images, expected port count, DDAL device
// name), as the board agents build them. Their DMUs are members, made after
// the NP part.
using NPDMU_CPDetect_Sim_Trelis = NpBoardDmu<NPDMU_Sim, NPPort_GE_Sim>;
using NPDMU_TBI_Sim_Trelis = NpBoardDmu<NPDMU_Sim, NPPort_GE_Sim>;
using NPDMU_SMII_Sim_Trelis = NpBoardDmu<NPDMU_Sim, NPPort_FE_Sim>;
using NPDMU_TBI_Trelis = NpBoardDmu<NPDMU_TBI, NPPort_GE_Trelis>;
using NPDMU_SMII_Trelis = NpBoardDmu<NPDMU_SMII, NPPort_FE_Trelis>;
using NPDMU_TBI_Vorn = NpBoardDmu<NPDMU_TBI, NPPort_GE_Vorn>;

// The OC-48 DMU of Koval: CRC ignored, every port's transmit and receive on.
class NPDMU_OC48_Koval : public NpBoardDmu<NPDMU_OC48, NPPort_OC48_Koval> {
 public:
  explicit NPDMU_OC48_Koval(NP& np);
};

class NP_Sim_Trelis : public NP_Sim {
 public:
  using NP_Sim::NP_Sim;
  NPDMU* getNextDMU(NPDMU* previous) override;

 private:
  // DMU A's CP-detect port is never handed out: it has none here.
  NPDMU_CPDetect_Sim_Trelis dmuA_{0, 0, npdmu_id_t::DMU_A, *this, NPDMU::kModeCpDetect};
  NPDMU_TBI_Sim_Trelis dmuB_{0, 1, npdmu_id_t::DMU_B, *this, NPDMU::kModeTbi};
  NPDMU_SMII_Sim_Trelis dmuC_{0, 10, npdmu_id_t::DMU_C, *this, NPDMU::kModeSmii};
  NPDMU_SMII_Sim_Trelis dmuD_{0, 10, npdmu_id_t::DMU_D, *this, NPDMU::kModeSmii};
};

// Trelis and Dulvex (18 ports): on Dulvex DMU C has ports 4 to 9 only.
class NP_Trelis : public NP {
 public:
  template <class... Args>
  explicit NP_Trelis(Args&&... args) : NP(std::forward<Args>(args)..., np_board_t::Trelis) {}
  NPDMU* getNextDMU(NPDMU* previous) override;
  NPDMU* getFirstFeDMU() { return &dmuC_; }
  bool queryDDALPorts() override;
  void ddalQueryFECallback(const char* list) override;

 private:
  bool dulvex() const;
  NPDMU_TBI_Trelis dmuA_{0, 1, npdmu_id_t::DMU_A, *this};
  NPDMU_TBI_Trelis dmuB_{0, 1, npdmu_id_t::DMU_B, *this};
  NPDMU_SMII_Trelis dmuC_{dulvex() ? 4u : 0u, dulvex() ? 6u : 10u, npdmu_id_t::DMU_C, *this};
  NPDMU_SMII_Trelis dmuD_{0, 10, npdmu_id_t::DMU_D, *this};
};

class NP_Koval : public NP {
 public:
  template <class... Args>
  explicit NP_Koval(Args&&... args) : NP(std::forward<Args>(args)..., np_board_t::Koval) {}
  NPDMU* getNextDMU(NPDMU* previous) override { return previous ? nullptr : &dmu_; }

 protected:
  const np_timer_row* boardTimers(uint32_t* count) const override;

 private:
  NPDMU_OC48_Koval dmu_{*this};
};

class NP_Vorn : public NP {
 public:
  template <class... Args>
  explicit NP_Vorn(Args&&... args) : NP(std::forward<Args>(args)..., np_board_t::Vorn) {}
  NPDMU* getNextDMU(NPDMU* previous) override;
  bool queryDDALPorts() override;

 private:
  NPDMU_TBI_Vorn dmuA_{0, 1, npdmu_id_t::DMU_A, *this};
  NPDMU_TBI_Vorn dmuB_{0, 1, npdmu_id_t::DMU_B, *this};
  NPDMU_TBI_Vorn dmuC_{0, 1, npdmu_id_t::DMU_C, *this};
  NPDMU_TBI_Vorn dmuD_{0, 1, npdmu_id_t::DMU_D, *this};
};

}  // namespace hal
