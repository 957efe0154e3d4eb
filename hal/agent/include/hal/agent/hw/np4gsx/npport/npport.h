// One physical port of the network processor, owned by the DMU that serves
// it. The port owns its interface in the driver's interface management:
// it creates and deletes it, registers it under the port's ifIndex with a
// data upcall, enables and disables it, and writes the port's settings to
// the NP as a batch of type-length-value items (TLVs) in one configure
// call. Every setting is kept twice, as requested and as applied: a setter
// always records, and applies only while the NP device is Enabled; when the
// device becomes Enabled the DMU calls portReconfigure, which applies every
// recorded setting in one batch. Link, media and registration notices go to
// the client process that registered the port.
//
// The port types (npport_eth.h and its neighbours) give the settings their
// meaning on the hardware; the virtual operations below are in the order
// of their slots, the apply operations (imp...) only append TLVs to the
// batch, which writeTlvs flushes. Everything runs in the agent process.
// Traces go to HW.
#pragma once

#include <cstdint>
#include <string>

#include "hal/agent/agent_event.h"
#include "hal/agent/agent_types.h"
#include "hal/agent/handled.h"
#include "hal/agent/utils/np4gsx/aso_object.h"
#include "hw/np4gs3/npdd.h"
#include "ose/ose.h"

namespace kos {
struct DdalHandle;
}  // namespace kos

namespace hal {

class NPDMU;

enum class npport_if_state_t : uint32_t {
  Down = 0,          // no interface
  Unregistered = 1,  // created and configured, not registered
  Enabled = 2,       // registered and enabled
  Disabled = 3,      // registered, disabled
  Enabling = 4,      // enable asked, its completion upcall pending
  Disabling = 5,     // disable asked, its completion upcall pending
};
// "NPPORT_IF_STATE_DOWN" ...; "Unknown" for any other value.
const char* ifStateToText(npport_if_state_t state);

// The port types (the NPPort field).
inline constexpr uint32_t kNpPortTypeGE = 0, kNpPortTypeFE = 1, kNpPortTypeOC48 = 2;
// The NP's interface types (the interface_type TLV).
inline constexpr uint8_t kNpIfTypeEthernet = 2, kNpIfTypePos = 4;

// One block of settings: the requested values, and the same layout for what
// was applied to the NP.
struct npport_settings_s {
  uint16_t ingressContext = 0;
  uint8_t duplex = 0;  // 1 full, 0 half
  uint8_t speed = 0;   // 0 10 Mb/s, 1 100 Mb/s, 2 1 Gb/s
  hal_mac_addr_s portMacAddress;
  hal_mac_addr_s routerMacAddress;
  uint8_t jumboFrames = 0;
  uint8_t honorPause = 0;
  uint8_t autoneg = 0;
  uint8_t autonegP2 = 0, autonegP3 = 0, autonegP4 = 0;  // the third: remote fault
  uint8_t mode = 0;                                     // 0 normal, other loopback
  uint8_t ipIfEncaps = 0;                               // 0 EII, 1 SAP, 2 SNAP, 3 Eth-attached TTE
  uint32_t ipVrrpActiveMask = 0;                        // 16 bits used
  uint8_t ipIfEnable = 0;
  uint32_t ipIfMTU = 0;
  uint32_t ipIfRealm = 0;
  uint8_t ipIfSubscriber = 0;
  uint32_t unicastQBase = 0, unicastMaxQIndex = 0;
  uint32_t multicastQBase = 0, multicastMaxQIndex = 0;
  uint8_t trunkFlag = 0, trunkId = 0;
  uint8_t brouterEnable = 0;
  uint8_t saLookupEnable = 0;
  uint8_t saLookupFailFilterEnable = 0;  // 1 filter, otherwise forward
  uint8_t ingressFilterEnable = 0;
  uint8_t untaggedPriority = 0;
  uint32_t defaultVlan = 0;  // 4095: none
  uint8_t ignoreVlanTagEnable = 0;
};

// What every call that expects a reply passes to the driver.
struct npport_msg_ctrl_s {
  uint32_t imsHandle = 0;  // the port service's receive-control handle
  uint32_t correlator = 0;
  uint8_t destType = 0;
  uint16_t targetBlade = 0;
  uint16_t responseType = 2;
};

class NPPort : public Handled<NPPort> {
 public:
  static constexpr uint16_t kNoVlan = 4095;
  static constexpr uint32_t kTlvBufferBytes = 256, kMaxTlvs = 127;
  // The bytes of a port-state reply that queryPortState fills (to +47).
  static constexpr uint32_t kPortStateReplyBytes = 48;
  // The response types of the message control block.
  static constexpr uint16_t kResponseUpcall = 1, kResponseConfigure = 2;

  NPPort(uint8_t portNumber, uint32_t portType, uint8_t interfaceType, NPDMU& dmu);
  virtual ~NPPort();
  NPPort(const NPPort&) = delete;
  NPPort& operator=(const NPPort&) = delete;

  // --- Slots 0 to 7

  // Records the common defaults and flushes the batch.
  virtual uint32_t initConfig();
  // DOWN: creates the interface and runs initConfig.
  virtual uint32_t init();
  // UNREGISTERED: deletes the interface (DOWN).
  virtual uint32_t cleanup();
  // DISABLED or DISABLING: ENABLING; 0 without a call when ENABLED or
  // ENABLING.
  virtual uint32_t enable();
  // ENABLED or ENABLING: DISABLING; 0 without a call when DISABLED or
  // DISABLING.
  virtual uint32_t disable();
  // The driver's completions of enable, disable and configure.
  virtual uint32_t ifEnableComplete(uint32_t result, uint32_t code);
  virtual uint32_t ifDisableComplete(uint32_t result, uint32_t code);
  virtual uint32_t ifConfigComplete(uint32_t result, uint32_t code);

  // --- Slots 8 to 34: append the setting's TLVs and record it as applied.
  virtual uint32_t impIngressContext();
  virtual uint32_t impDuplex();
  virtual uint32_t impSpeed();
  virtual uint32_t impPortMacAddress();
  virtual uint32_t impRouterMacAddress();
  virtual uint32_t impJumboFrames();
  virtual uint32_t impHonorPause();
  virtual uint32_t impAutoneg();
  virtual uint32_t impMode();
  virtual uint32_t impIPIfEncaps();
  virtual uint32_t impIPVrrpActiveMask();
  virtual uint32_t impIPIfEnable();
  virtual uint32_t impIPIfMTU();
  virtual uint32_t impIPIfRealm();
  virtual uint32_t impIPIfSubscriber();
  virtual uint32_t impUnicastQBase();
  virtual uint32_t impUnicastMaxQIndex();
  virtual uint32_t impMulticastQBase();
  virtual uint32_t impMulticastMaxQIndex();
  virtual uint32_t impTrunkId();
  virtual uint32_t impBrouterEnable();
  virtual uint32_t impSaLookupEnable();
  virtual uint32_t impSaLookupFailFilterEnable();
  virtual uint32_t impIngressFilterEnable();
  virtual uint32_t impUntaggedPriority();
  virtual uint32_t impDefaultVlan();
  virtual uint32_t impIgnoreVlanTagEnable();

  // --- Slots 35 to 41
  // Start a read of the port's counter block; the counters come back to
  // the port service's IMS upcall with `correlator`.
  virtual uint32_t impQueryRxCounters(uint32_t correlator) = 0;
  virtual uint32_t impQueryTxCounters(uint32_t correlator) = 0;
  // Fills the port-state fields of a reply of kPortStateReplyBytes.
  virtual uint32_t impQueryPortState(uint8_t* reply);
  // 1 link up, 0 down.
  virtual uint32_t impQueryLinkState();
  // A tick of the port service's link poller (registered ports).
  virtual void pollerTimeout(uint32_t timer);
  // The poller's kick of one Gigabit port per tick (the master's).
  virtual void kickPoller();
  // The port service's media change: copper selected when non-zero.
  virtual void mediaChange(uint8_t copper);

  // --- The interface

  // Any state: the interface's TLVs and the settings of slots 8 to 17 and
  // 19 to 26 written, UNREGISTERED; a registration refused before is asked
  // for again (4504).
  virtual uint32_t initInterface();
  // UNREGISTERED: registered under `ifIndex` with `upcall` (DISABLED); 0
  // without a call for the ifIndex already registered.
  uint32_t reg(uint32_t ifIndex, hw::np4gs3::np_data_upcall upcall);
  // DISABLED: deregistered (UNREGISTERED, ifIndex 0).
  uint32_t dereg();
  // Applies every recorded setting but the VRRP mask in one batch.
  virtual uint32_t portReconfigure();

  // --- Settings: recorded; applied (and the apply's code returned) only
  // while the NP device is Enabled, else 0.
  uint32_t setIngressContext(uint16_t context);
  uint32_t setDuplex(uint8_t duplex);
  uint32_t setDuplex(uint8_t duplex, uint8_t speed);
  uint32_t setSpeed(uint8_t speed);
  uint32_t setSpeed(uint8_t speed, uint8_t duplex);
  uint32_t setPortMacAddress(const hal_mac_addr_s& mac);
  uint32_t setRouterMacAddress(const hal_mac_addr_s& mac);
  uint32_t setJumboFrames(uint8_t jumbo);
  // Records 0 (off) whatever it is given.
  uint32_t setHonorPause(uint8_t honorPause);
  uint32_t setAutoneg(uint8_t autoneg);
  uint32_t setAutoneg(uint8_t autoneg, uint8_t p2, uint8_t p3, uint8_t p4);
  uint32_t setMode(uint8_t mode);
  uint32_t setIPIfEncaps(uint8_t encaps);
  uint32_t setIPVrrpActiveMask(uint32_t mask);
  uint32_t setIPIfEnable(uint8_t enable);
  uint32_t setIPIfMTU(uint32_t mtu);
  uint32_t setIPIfRealm(uint32_t realm);
  uint32_t setIPIfSubscriber(uint8_t subscriber);
  uint32_t setUnicastQBase(uint32_t base);
  uint32_t setUnicastMaxQIndex(uint32_t index);
  uint32_t setMulticastQBase(uint32_t base);
  uint32_t setMulticastMaxQIndex(uint32_t index);
  uint32_t setTrunkId(uint8_t flag, uint8_t trunkId);
  uint32_t setBrouterEnable(uint8_t enable);
  uint32_t setSaLookupEnable(uint8_t enable);
  uint32_t setSaLookupFailFilterEnable(uint8_t enable);
  uint32_t setIngressFilterEnable(uint8_t enable);
  uint32_t setUntaggedPriority(uint8_t priority);
  uint32_t setDefaultVlan(uint32_t vlan);
  uint32_t setIgnoreVlanTagEnable(uint8_t enable);

  // The requested values; each returns 0.
  uint32_t getDuplex(uint8_t& duplex) const;
  uint32_t getSpeed(uint8_t& speed) const;
  uint32_t getPortMacAddress(hal_mac_addr_s& mac) const;
  uint32_t getRouterMacAddress(hal_mac_addr_s& mac) const;
  uint32_t getJumboFrames(uint8_t& jumbo) const;
  uint32_t getHonorPause(uint8_t& honorPause) const;
  uint32_t getAutoneg(uint8_t& autoneg) const;
  uint32_t getMode(uint8_t& mode) const;
  uint32_t getIPIfMTU(uint32_t& mtu) const;
  uint32_t getIngressContext(uint16_t& context) const;
  uint32_t getUnicastQBase(uint32_t& base) const;
  uint32_t getUnicastMaxQIndex(uint32_t& index) const;
  uint32_t getMulticastQBase(uint32_t& base) const;
  uint32_t getMulticastMaxQIndex(uint32_t& index) const;
  uint32_t getTrunkId(uint8_t& flag, uint8_t& trunkId) const;
  uint32_t getIPIfEnable(uint8_t& enable) const;
  uint32_t getIPIfEncaps(uint8_t& encaps) const;
  uint32_t getIPVrrpActiveMask(uint32_t& mask) const;
  uint32_t getIPIfRealm(uint32_t& realm) const;
  uint32_t getIPIfSubscriber(uint8_t& subscriber) const;
  uint32_t getBrouterEnable(uint8_t& enable) const;
  uint32_t getSaLookupEnable(uint8_t& enable) const;
  uint32_t getSaLookupFailFilterEnable(uint8_t& enable) const;
  uint32_t getIngressFilterEnable(uint8_t& enable) const;
  uint32_t getUntaggedPriority(uint8_t& priority) const;
  uint32_t getDefaultVlan(uint32_t& vlan) const;
  uint32_t getIgnoreVlanTagEnable(uint8_t& enable) const;

  // --- The batch

  // Writes the pending TLVs in one configure call (a failure is traced,
  // not reported) and empties the batch.
  void writeTlvs();
  // The place of the next TLV of `size` bytes (flushing a full batch
  // first), counted as `count` TLVs.
  uint8_t* getNextTlvPtr(uint32_t count, uint32_t size);

  // --- Queries
  uint32_t queryRxCounters(uint32_t correlator) { return impQueryRxCounters(correlator); }
  uint32_t queryTxCounters(uint32_t correlator) { return impQueryTxCounters(correlator); }
  uint32_t queryPortState(uint8_t* reply) { return impQueryPortState(reply); }
  uint8_t queryLinkState() { return uint8_t(impQueryLinkState()); }

  // --- Identity and the rest
  uint16_t getTB() const;
  // Stores both in the message control block and gives the driver's header.
  hw::np4gs3::np_req_header_s getMsgCtrlInfo(uint16_t responseType, uint32_t correlator);
  void setIMSHandle(uint32_t handle) { msgCtrl_.imsHandle = handle; }
  // Keeps the name and opens the port's DDAL device (a refused open is
  // fatal).
  void setPortName(std::string name);
  void ddalOpenCallback(uint32_t status);
  void throwException(exception_level_t level, uint32_t code, const char* text) {
    exceptionEvent.toss(level, code, text);
  }
  // The notices to the client (none while it is 0, nor when no buffer can
  // be had).
  void sendLinkUpdate(uint8_t link, uint8_t duplex, uint8_t speed);
  void sendMediaUpdate(uint16_t media);
  void sendRegReq();

  void setClientPid(ose::PROCESS client) { clientPid_ = client; }
  ose::PROCESS getClientPid() const { return clientPid_; }
  uint8_t getPortId() const { return portId_; }
  uint8_t getPortNumber() const { return portNumber_; }
  uint32_t getPortType() const { return portType_; }
  uint8_t getInterfaceType() const { return interfaceType_; }
  npport_if_state_t getIfState() const { return ifState_; }
  uint32_t getIfHandle() const { return ifHandle_; }
  uint32_t getIfIndex() const { return ifIndex_; }
  bool registrationWanted() const { return regWanted_; }
  uint8_t getLastLinkState() const { return lastLinkState_; }
  uint8_t getOperDuplex() const { return operDuplex_; }
  uint8_t getOperSpeed() const { return operSpeed_; }
  const std::string& getPortName() const { return portName_; }
  // The port's DDAL device is open: PHY commands reach it.
  virtual bool ddalOpen() const { return ddalPort_ != nullptr; }
  const npport_settings_s& requested() const { return requested_; }
  const npport_settings_s& applied() const { return applied_; }
  const npport_msg_ctrl_s& msgCtrl() const { return msgCtrl_; }
  uint32_t pendingTlvs() const { return m_numTlvs; }
  uint32_t pendingTlvBytes() const { return m_tlvSize; }
  NPDMU& getDMU() const { return dmu_; }

  Event_Exception exceptionEvent;

 protected:
  // The NP device is Enabled: settings reach the NP.
  bool deviceEnabled() const;
  // A PHY or TBI command on the port's open DDAL device (the callers skip
  // it while the device is not open): the DDAL result.
  virtual int32_t ddalCommand(uint32_t command, const void* in, uint32_t inBytes, void* out, uint32_t outBytes);
  // Queues one TLV of `length` bytes (8 or 12) with its value zeroed; the
  // value's place.
  uint8_t* queueTlv(uint16_t type, uint16_t length);
  void queueTlv8(uint16_t type, uint8_t value);
  void queueTlv16(uint16_t type, uint16_t value);
  // Traces a lifecycle call in the wrong state.
  uint32_t wrongState(const char* operation, const char* expected, uint32_t level) const;
  void setOperDuplex(uint8_t duplex) { operDuplex_ = duplex; }
  void setOperSpeed(uint8_t speed) { operSpeed_ = speed; }
  void setLastLinkState(uint8_t link) { lastLinkState_ = link; }

  npport_settings_s requested_;
  npport_settings_s applied_;

 private:
  // Records with `record`, applies with `apply` while the device is Enabled.
  template <class Record>
  uint32_t set(Record record, uint32_t (NPPort::*apply)());
  uint32_t applySlots(bool all);

  NPDMU& dmu_;
  std::string portName_;
  kos::DdalHandle* ddalPort_ = nullptr;
  kos::DdalHandle* ddalOpen_ = nullptr;  // while the open runs
  npport_if_state_t ifState_ = npport_if_state_t::Down;
  uint32_t ifHandle_ = 0;
  uint32_t ifIndex_ = 0;
  ose::PROCESS clientPid_ = 0;
  bool regWanted_ = false;
  uint8_t lastLinkState_ = 0;
  uint8_t operDuplex_ = 2;
  uint8_t operSpeed_ = 0;
  uint8_t interfaceType_;
  uint8_t portId_;
  uint8_t portNumber_;
  uint32_t portType_;
  npport_msg_ctrl_s msgCtrl_;
  uint32_t m_numTlvs = 0;
  uint32_t m_tlvSize = 0;
  uint8_t tlvBuffer_[kTlvBufferBytes] = {};
};

}  // namespace hal
