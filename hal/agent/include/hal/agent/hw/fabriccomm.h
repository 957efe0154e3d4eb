// The agent's side of the switch-fabric driver "swFabService": it finds
// the driver through the name service, watches it, tells it whether the
// NP device is up, answers its switchover requests, and turns what it
// learns into the fabric-driver and fabric-port events that pace the
// device's bring-up. On the simulator there is no fabric: the driver is Up
// at once and the device's state is mirrored into the port's.
//
// The signals (appmgr/signals/swfab_signals.h) are taken only from the
// driver: the hunt's answer from the process that holds the name, the
// attach from the kernel at the driver's end, status replies and
// switchover requests from the driver known; anything else is traced and
// freed. Traces go to HW.
#pragma once

#include <cstdint>

#include "hal/agent/agent_event.h"
#include "hal/agent/handled.h"
#include "ose/ose.h"

namespace hal {

class Anvil;

class FabricComm : public AgentEventObserver, public Handled<FabricComm> {
 public:
  static constexpr ose::SIGSELECT kHuntSig = 0x1108, kAttachSig = 0x1109;

  // `device` observes the link's two events.
  FabricComm(Anvil& agent, AgentEventObserver& device);
  ~FabricComm() override;
  FabricComm(const FabricComm&) = delete;
  FabricComm& operator=(const FabricComm&) = delete;

  void init();
  void cleanup();
  // The device's state: Booted reports it up, Reset down.
  void observeEvent(AgentEvent* event, void* data) override;

  void setPortDevStatus(uint32_t status);
  void sendPortDevStatus();
  void driverUp(ose::PROCESS pid);
  void driverDown();
  void portUp();
  void portDown();

  bool handle_swfab_driver_hunt_sig(ose::SIGNAL** sig);
  bool handle_swfab_driver_attach_sig(ose::SIGNAL** sig);
  bool handle_swfab_driver_port_dev_status_resp_sig(ose::SIGNAL** sig);
  bool handle_swfab_driver_switchOvr_request_sig(ose::SIGNAL** sig);
  static void fabric_comm_ezns_addcb(const char* name, const char* path, uint32_t user);
  static void fabric_comm_ezns_rmcb(const char* name, const char* path, uint32_t user);

  ose::PROCESS driverProcess() const { return driver_; }
  uint32_t portDevStatus() const { return status_; }

  Event_FabricPortState fabricPortEvent;
  Event_FabricDriverState fabricDriverEvent;

 private:
  bool onHardware() const;

  Anvil& agent_;
  AgentEventObserver& device_;
  uint32_t dispatchRegistration_ = 0;
  ose::PROCESS driver_ = 0;
  uint32_t status_ = 0;
  ose::OSATTREF attachRef_ = 0;
};

}  // namespace hal
