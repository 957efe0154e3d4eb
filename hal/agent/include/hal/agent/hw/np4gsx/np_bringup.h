// The NP's processor management: how the device brings its chip from
// registration with NPMS to Enabled and keeps it there.
//
// Each step is started by an NPMS upcall, a fabric port event or a timer,
// so the device waits in the agent's receive loop between them:
// registration, NOT_ACTIVE (Initialized, reset: Reset), fabric port Down
// (boot; the images asked for are loaded), BOOT_COMPLETE (Booted), fabric
// port Up (open: Opened, enable), ACTIVE (RES bus, the DMUs' configuration,
// the 30000 ms poller), every DMU Up (the memory resources, the 5000 ms
// configuration check), no object waiting (Enabled). A failure on that path
// ends the agent through the device's fatal exception.
//
// On the simulator reset and boot only change the state, and ACTIVE makes
// the DMUs' ports (initDmuConfigs) without RES bus or poller.
#pragma once

#include <cstdint>
#include <functional>

#include "hal/agent/hw/np4gsx/np_boards.h"
#include "hal/agent/hw/np4gsx/np_images.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"
#include "hw/np4gs3/npdd.h"

namespace hal {

class HALDevice;

class NpBringUp {
 public:
  static constexpr uint32_t kPollerMs = 30000, kConfigureMs = 5000;

  // What the device gives the steps: its board and NP, and the parts that
  // its DDAL device, DMUs and memory resources do.
  struct Device {
    HALDevice& device;
    np_board_t board;
    uint16_t targetBlade;
    uint8_t cpPort;
    uint32_t bootOptions;
    const PicocodeImage* images;               // the five, in their table's order
    std::function<void()> resetChip;           // the DDAL's NP_RESET (a failure is fatal there)
    std::function<void()> initDmuConfigs;      // ACTIVE: every DMU's configuration
    std::function<bool()> configurationDone;   // no memory object waits for an answer
    std::function<void()> enabled;             // the device became Enabled: its ports configured again
    std::function<void()> initDmuDiagnostics;  // ACTIVE_DIAGS: every DMU's ports and diagnostics
  };

  explicit NpBringUp(Device device);
  ~NpBringUp();
  NpBringUp(const NpBringUp&) = delete;
  NpBringUp& operator=(const NpBringUp&) = delete;

  // The poller and configuration timers.
  void createTimers();
  // Registers with NPMS (the NOT_ACTIVE notification follows).
  void registerNpms();
  void reset();
  void boot();
  void open();
  void enable();
  void disable();
  void close();
  // Stops and deletes the timers and deregisters from NPMS.
  void cleanup();
  // Every DMU is Up: the configuration check starts.
  void startConfigurationCheck();
  // The fabric port's state: Up opens the device, Down boots it.
  void fabricPortState(uint32_t state);

  uint32_t npms_upcall(const hw::np4gs3::np_upcall_s& upcall);
  void npmsStateNotif(uint8_t state);
  void pollerTimeout();
  void configureTimeout();
  void status(hw::np4gs3::np_npms_proc_status_s& out);

  uint32_t npmsHandle() const { return npmsHandle_; }
  // The init flags the next boot and enable give the NP.
  void setBootOptions(uint32_t options) { d_.bootOptions = options; }

 private:
  void fatal(uint32_t rc, const char* text);
  // Starts `timer` again (a failure traced: it then stays stopped).
  void restart(_np_timer_s* timer, uint32_t ms, np_timer_callback callback);

  Device d_;
  uint32_t npmsHandle_ = 0;
  _np_timer_s* poller_ = nullptr;
  _np_timer_s* configure_ = nullptr;
};

}  // namespace hal
