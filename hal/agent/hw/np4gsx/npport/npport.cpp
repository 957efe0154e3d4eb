// The network-processor port: its interface, settings and batch.

#include "hal/agent/hw/np4gsx/npport/npport.h"

#include <cstring>

#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/hw/np4gsx/npdmu.h"
#include "hal/agent/utils/np4gsx/aso_ims_objects.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "kos/ddal.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace hal {
namespace npdd = hw::np4gs3;

namespace {

// The driver's TLV types that the common apply operations write.
constexpr uint16_t kTlvInterfaceType = 1, kTlvMulticastIpAddr = 10, kTlvMtu = 13, kTlvIpOpened = 14,
                   kTlvIngressContextId = 21, kTlvUcQueueBase = 29, kTlvUcMaxQueueIndex = 30, kTlvMcQueueBase = 31,
                   kTlvMcMaxQueueIndex = 32, kTlvTrunkId = 42;
// TLV lengths count the 4-byte header, so a short TLV has room for 4 value bytes and a long one
// for 8.
constexpr uint32_t kTlvHeaderBytes = 4, kShortTlv = 8, kLongTlv = 12;
constexpr uint32_t kMulticastIpItems = 20;
constexpr uint32_t kInterfaceDescriptorBytes = 8, kDescriptorPort = 1;
constexpr uint32_t kDefaultMtu = 1500;

// Indexed by the numeric value of npport_if_state_t, so the order here must follow the enum: Down
// is 0 and Disabling is 5.
constexpr const char* kStateTexts[] = {"NPPORT_IF_STATE_DOWN",     "NPPORT_IF_STATE_UNREGISTERED",
                                       "NPPORT_IF_STATE_ENABLED",  "NPPORT_IF_STATE_DISABLED",
                                       "NPPORT_IF_STATE_ENABLING", "NPPORT_IF_STATE_DISABLING"};

// `user` is the port's handle, not a pointer. It is looked up again when the answer arrives, and
// an answer whose handle finds no port is dropped.
void port_open_cb(kos::DdalHandle* handle, uint32_t user, uint32_t status) {
  if (status)
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "enter context(0x%X), userdata(0x%08X), error: %s (0x%08X)",
             ose::toWord32(handle), user, kos::ddal_err(int32_t(status)), status);
  if (NPPort* port = NPPort::ofHandle(user)) port->ddalOpenCallback(status);
}

// A notice to the client: the HAL header with version and flags 0, every
// field 0 until written (the pool's buffers come uncleared); null when none
// can be had.
ose::SIGNAL* notice(ose::OSBUFSIZE size, ose::SIGSELECT number) {
  ose::SIGNAL* sig = utils::kalloc(size, number);
  // The signal number at the front was set by the allocation, so clearing starts just behind it.
  if (sig) std::memset(reinterpret_cast<uint8_t*>(sig) + sizeof(ose::SIGSELECT), 0, size - sizeof(ose::SIGSELECT));
  return sig;
}

}  // namespace

// A value beyond the table yields "Unknown", so this can be used in traces with any state.
const char* ifStateToText(npport_if_state_t state) {
  const auto n = uint32_t(state);
  return n < std::size(kStateTexts) ? kStateTexts[n] : "Unknown";
}

// The port id packs the port number above the two bits of the DMU id: port 3 on DMU 2 is 3 << 2 |
// 2 = 14. The id is 8 bits wide, so port numbers must stay below 64 to remain distinct.
NPPort::NPPort(uint8_t portNumber, uint32_t portType, uint8_t interfaceType, NPDMU& dmu)
    : dmu_(dmu),
      interfaceType_(interfaceType),
      portId_(uint8_t(uint32_t(portNumber) << 2 | (uint32_t(dmu.getId()) & 3))),
      portNumber_(portNumber),
      portType_(portType) {
  // Requests built by getMsgCtrlInfo() go to the blade of the port's DMU.
  msgCtrl_.targetBlade = dmu.getTB();
}

NPPort::~NPPort() = default;

// ---------------------------------------------------------------------------
// The lifecycle

uint32_t NPPort::wrongState(const char* operation, const char* expected, uint32_t level) const {
  // Traces the refused operation and returns the error code for the caller to pass on; the state
  // is not changed. The caller picks the level, because some refusals are expected.
  HALTRACE(HAL_COMP_HW, level, "PortId: %u, %s occurred in unexpected state: expected %s, is: %s (%u)", portId_,
           operation, expected, ifStateToText(ifState_), uint32_t(ifState_));
  return PORT_WRONG_STATE;
}

// Creates the driver's interface and records the default settings. The state stays Down on success
// too; initInterface() is what moves it to Unregistered.
uint32_t NPPort::init() {
  if (ifState_ != npport_if_state_t::Down) return wrongState("init", "NPPORT_IF_STATE_DOWN (0)", HAL_LVL_ERR);
  // The descriptor holds the kind in byte 0, the blade from byte 2 and the port id in byte 4; the
  // other bytes stay 0.
  uint8_t descriptor[kInterfaceDescriptorBytes] = {};
  ose::put8(descriptor, 0, kDescriptorPort);
  ose::put16(descriptor, 2, getTB());
  ose::put8(descriptor, 4, portId_);
  uint32_t handle = 0;
  if (const uint32_t rc = npdd::np_ims_interface_create(descriptor, &handle)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "np_ims_interface_create failed, portId: %u, rc: 0x%08X (%s)", portId_, rc,
             asoRcToText(rc));
    return IMS_IF_CREATE_FAIL;
  }
  // Stored before initConfig(), whose writeTlvs() addresses the interface by this handle.
  ifHandle_ = handle;
  return initConfig();
}

// Goes through the setters, so the defaults always land in requested_ but are applied only if the
// device is enabled. Otherwise no TLV is queued by them, and the values wait for initInterface().
uint32_t NPPort::initConfig() {
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "initializing Port Config for port %u", portId_);
  setUnicastQBase(portId_);
  setUnicastMaxQIndex(0);
  setMulticastQBase(portId_);
  setMulticastMaxQIndex(0);
  setIngressContext(0);
  setIPIfEnable(0);
  setIPIfRealm(0);
  setIPIfSubscriber(0);
  setIPIfMTU(kDefaultMtu);
  writeTlvs();
  return 0;
}

// Sends the interface type and the first group of settings in one batch where it fits, then opens
// the port for registration. It runs when the DMU's configuration has completed, which may be
// after a client has already tried to register.
uint32_t NPPort::initInterface() {
  queueTlv8(kTlvInterfaceType, interfaceType_);
  applySlots(false);
  writeTlvs();
  ifState_ = npport_if_state_t::Unregistered;
  // A registration refused or failed earlier is made up for by asking the client to register now.
  if (regWanted_ && clientPid_) sendRegReq();
  return 0;
}

// Binds the interface to the client's index and upcall. A failed attempt is remembered in
// regWanted_, which lets initInterface() prompt the client later.
uint32_t NPPort::reg(uint32_t ifIndex, npdd::np_data_upcall upcall) {
  // Repeating the current registration succeeds without a driver call. Index 0 marks an
  // unregistered port, so it never counts as a repeat.
  if (ifIndex == ifIndex_ && ifIndex_ != 0) return 0;
  if (ifState_ != npport_if_state_t::Unregistered) {
    regWanted_ = true;
    // A client that comes while the port is still Down is merely early, so that case is traced at
    // debug level; other states are traced as errors.
    return wrongState("register", "NPPORT_IF_STATE_UNREGISTERED (1)",
                      ifState_ == npport_if_state_t::Down ? HAL_LVL_DEBUG : HAL_LVL_ERR);
  }
  if (const uint32_t rc = npdd::np_ims_interface_register(ifHandle_, upcall, ifIndex)) {
    regWanted_ = true;
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "np_ims_interface_register failed, ifindex: 0x%08X, rc: 0x%08X (%s)", ifIndex,
             rc, asoRcToText(rc));
    return IMS_IF_REG_FAIL;
  }
  // Index and state change together, and only after the driver has accepted. A newly registered
  // interface starts out Disabled.
  ifIndex_ = ifIndex;
  ifState_ = npport_if_state_t::Disabled;
  return 0;
}

// Allowed only from Disabled, so an enabled port must first be disabled and the completion must
// have arrived.
uint32_t NPPort::dereg() {
  if (ifState_ != npport_if_state_t::Disabled)
    return wrongState("deregister", "NPPORT_IF_STATE_DISABLED (3)", HAL_LVL_ERR);
  if (const uint32_t rc = npdd::np_ims_interface_deregister(ifHandle_)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "np_ims_interface_deregister failed, ifindex: 0x%08X, rc: 0x%08X (%s)", ifIndex_,
             rc, asoRcToText(rc));
    return IMS_IF_DEREG_FAIL;
  }
  // Back to 0, so that registering the same index again is not mistaken for a repeat by reg().
  ifIndex_ = 0;
  ifState_ = npport_if_state_t::Unregistered;
  return 0;
}

// Starts enabling and returns at once; the state is Enabling until ifEnableComplete(). Asking
// again while Enabled or Enabling is a success that sends nothing.
uint32_t NPPort::enable() {
  switch (ifState_) {
    case npport_if_state_t::Enabled:
    case npport_if_state_t::Enabling: return 0;
    case npport_if_state_t::Disabled:
    // A disable still under way may be reversed without waiting for its completion.
    case npport_if_state_t::Disabling: break;
    default: return wrongState("enable", "NPPORT_IF_STATE_DISABLED (3) or NPPORT_IF_STATE_DISABLING (5)", HAL_LVL_ERR);
  }
  if (const uint32_t rc = npdd::np_ims_interface_enable(ifHandle_, getMsgCtrlInfo(kResponseUpcall, 0))) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "np_ims_interface_enable failed, ifindex: 0x%08X, rc: 0x%08X (%s)", ifIndex_, rc,
             asoRcToText(rc));
    return IMS_IF_ENABLE_FAIL;
  }
  // Set only once the driver has taken the request, so a failure leaves the previous state and the
  // call can be repeated.
  ifState_ = npport_if_state_t::Enabling;
  return 0;
}

// The counterpart of enable(): Enabled and Enabling lead to Disabling, a repeat sends nothing, and
// ifDisableComplete() finishes the change.
uint32_t NPPort::disable() {
  switch (ifState_) {
    case npport_if_state_t::Disabled:
    case npport_if_state_t::Disabling: return 0;
    case npport_if_state_t::Enabled:
    case npport_if_state_t::Enabling: break;
    default: return wrongState("disable", "NPPORT_IF_STATE_ENABLED (2) or NPPORT_IF_STATE_ENABLING (4)", HAL_LVL_ERR);
  }
  if (const uint32_t rc = npdd::np_ims_interface_disable(ifHandle_, getMsgCtrlInfo(kResponseUpcall, 0))) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "np_ims_interface_disable failed, ifindex: 0x%08X, rc: 0x%08X (%s)", ifIndex_,
             rc, asoRcToText(rc));
    return IMS_IF_DISABLE_FAIL;
  }
  ifState_ = npport_if_state_t::Disabling;
  return 0;
}

// The driver's answer, not enable() itself, makes the port Enabled. Neither argument is looked at.
uint32_t NPPort::ifEnableComplete(uint32_t, uint32_t) {
  ifState_ = npport_if_state_t::Enabled;
  return 0;
}

// Reaching Disabled is what makes dereg() possible again.
uint32_t NPPort::ifDisableComplete(uint32_t, uint32_t) {
  ifState_ = npport_if_state_t::Disabled;
  return 0;
}

// Nothing waits for the answer to a configuration batch: writeTlvs() has already emptied the
// buffer.
uint32_t NPPort::ifConfigComplete(uint32_t, uint32_t) { return 0; }

// The last step of the way down: the port must have been disabled and deregistered, or never
// registered. If the driver refuses, the handle and state are kept, so the call can be made again.
uint32_t NPPort::cleanup() {
  if (ifState_ != npport_if_state_t::Unregistered)
    return wrongState("cleanup", "NPPORT_IF_STATE_UNREGISTERED (1)", HAL_LVL_ERR);
  if (const uint32_t rc = npdd::np_ims_interface_delete(ifHandle_)) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "np_ims_interface_delete failed, portId: %u, rc: 0x%08X (%s)", portId_, rc,
             asoRcToText(rc));
    return IMS_IF_DELETE_FAIL;
  }
  ifHandle_ = 0;
  // Down is the state init() requires, so the port can be initialized afresh from here.
  ifState_ = npport_if_state_t::Down;
  return 0;
}

// Applies the full set of recorded settings, because setters called before the device was enabled
// only stored their values. The final writeTlvs() sends whatever has not already gone out in a
// full batch.
uint32_t NPPort::portReconfigure() {
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "port Reconfigured after Device Enabled, port: %u, sub: %u, (ifIndex: 0x%08X)",
           portId_, portNumber_, ifIndex_);
  applySlots(true);
  writeTlvs();
  return 0;
}

// Slots 8 to 17 and 19 to 26; with `all` also 27 to 34. The VRRP mask
// (18) is applied by its setter only.
uint32_t NPPort::applySlots(bool all) {
  using Apply = uint32_t (NPPort::*)();
  // The order here is the order in which the TLVs are queued, and so the order in which the driver
  // receives them.
  static constexpr Apply kFirst[] = {
      &NPPort::impIngressContext,   &NPPort::impDuplex,           &NPPort::impSpeed,
      &NPPort::impPortMacAddress,   &NPPort::impRouterMacAddress, &NPPort::impJumboFrames,
      &NPPort::impHonorPause,       &NPPort::impAutoneg,          &NPPort::impMode,
      &NPPort::impIPIfEncaps,       &NPPort::impIPIfEnable,       &NPPort::impIPIfMTU,
      &NPPort::impIPIfRealm,        &NPPort::impIPIfSubscriber,   &NPPort::impUnicastQBase,
      &NPPort::impUnicastMaxQIndex, &NPPort::impMulticastQBase,   &NPPort::impMulticastMaxQIndex};
  // These are left out by initInterface() and applied by portReconfigure(), which passes `all`.
  static constexpr Apply kRest[] = {&NPPort::impTrunkId,
                                    &NPPort::impBrouterEnable,
                                    &NPPort::impSaLookupEnable,
                                    &NPPort::impSaLookupFailFilterEnable,
                                    &NPPort::impIngressFilterEnable,
                                    &NPPort::impUntaggedPriority,
                                    &NPPort::impDefaultVlan,
                                    &NPPort::impIgnoreVlanTagEnable};
  // The results are not collected; an operation that returned an error would not stop those after
  // it.
  for (Apply apply : kFirst) (this->*apply)();
  if (all)
    for (Apply apply : kRest) (this->*apply)();
  return 0;
}

// ---------------------------------------------------------------------------
// The batch

uint8_t* NPPort::getNextTlvPtr(uint32_t count, uint32_t size) {
  // Flushes first when the batch is at its item limit or the new item would not fit. One item may
  // therefore push its predecessors out in an earlier request, though their order is kept. `size`
  // itself must not exceed kTlvBufferBytes.
  if (m_numTlvs >= kMaxTlvs || m_tlvSize + size > kTlvBufferBytes) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "flushing tlvs...");
    writeTlvs();
  }
  // Taken after the possible flush, which resets m_tlvSize to 0. The pointer is good only until
  // the next flush, so the item has to be filled in before another is queued.
  uint8_t* place = tlvBuffer_ + m_tlvSize;
  m_numTlvs += count;
  m_tlvSize += size;
  return place;
}

// Sends the batch as one request, or nothing if it is empty. The counters and buffer are cleared
// whatever the driver answers, so a refused batch is traced and not sent again.
void NPPort::writeTlvs() {
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "writing tlvs, m_numTlvs: %u, m_tlvSize: %u", m_numTlvs, m_tlvSize);
  if (m_numTlvs > 0)
    if (const uint32_t rc =
            npdd::np_ims_interface_configure(ifHandle_, m_numTlvs, tlvBuffer_, getMsgCtrlInfo(kResponseConfigure, 0)))
      HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "np_ims_interface_configure error, ifindex: 0x%08X, rc: 0x%08X (%s)", ifIndex_,
               rc, asoRcToText(rc));
  m_numTlvs = 0;
  m_tlvSize = 0;
  std::memset(tlvBuffer_, 0, sizeof tlvBuffer_);
}

// Reserves a TLV and writes its header: type in bytes 0 and 1, total length in bytes 2 and 3. The
// caller gets a pointer to the value behind the header and must write it at once.
uint8_t* NPPort::queueTlv(uint16_t type, uint16_t length) {
  uint8_t* tlv = getNextTlvPtr(1, length);
  // Value bytes that the caller does not write go out as 0.
  std::memset(tlv, 0, length);
  ose::put16(tlv, 0, type);
  ose::put16(tlv, 2, length);
  return tlv + kTlvHeaderBytes;
}

// With type 1, for instance, the item is type 1, length 8, the value in byte 4 and three zero
// bytes.
void NPPort::queueTlv8(uint16_t type, uint8_t value) { ose::put8(queueTlv(type, kShortTlv), 0, value); }

// As queueTlv8(), but the value takes the first two of the four value bytes.
void NPPort::queueTlv16(uint16_t type, uint16_t value) { ose::put16(queueTlv(type, kShortTlv), 0, value); }

// ---------------------------------------------------------------------------
// The common apply operations: the common items, and the value applied.

uint32_t NPPort::impIngressContext() {
  // The pattern of the operations that have a TLV: queue it from requested_, then copy the setting
  // to applied_. The value counts as applied once it is queued, before the batch is sent.
  queueTlv16(kTlvIngressContextId, requested_.ingressContext);
  applied_.ingressContext = requested_.ingressContext;
  return 0;
}

// No TLV belongs to this setting here, so applying it means copying it to applied_. The same goes
// for speed, MAC addresses, jumbo frames, pause, mode and the others below that queue nothing.
uint32_t NPPort::impDuplex() {
  applied_.duplex = requested_.duplex;
  return 0;
}

uint32_t NPPort::impSpeed() {
  applied_.speed = requested_.speed;
  return 0;
}

uint32_t NPPort::impPortMacAddress() {
  applied_.portMacAddress = requested_.portMacAddress;
  return 0;
}

uint32_t NPPort::impRouterMacAddress() {
  applied_.routerMacAddress = requested_.routerMacAddress;
  return 0;
}

uint32_t NPPort::impJumboFrames() {
  applied_.jumboFrames = requested_.jumboFrames;
  return 0;
}

uint32_t NPPort::impHonorPause() {
  applied_.honorPause = requested_.honorPause;
  return 0;
}

// The four values are set as a group and are therefore applied as one.
uint32_t NPPort::impAutoneg() {
  applied_.autoneg = requested_.autoneg;
  applied_.autonegP2 = requested_.autonegP2;
  applied_.autonegP3 = requested_.autonegP3;
  applied_.autonegP4 = requested_.autonegP4;
  return 0;
}

uint32_t NPPort::impMode() {
  applied_.mode = requested_.mode;
  return 0;
}

uint32_t NPPort::impIPIfEncaps() {
  applied_.ipIfEncaps = requested_.ipIfEncaps;
  return 0;
}

uint32_t NPPort::impIPVrrpActiveMask() {
  applied_.ipVrrpActiveMask = requested_.ipVrrpActiveMask;
  return 0;
}

uint32_t NPPort::impIPIfEnable() {
  // Exactly 1 counts as enabled. Any other value is sent to the driver as 0, while applied_ keeps
  // the value as it was given.
  const bool enabled = requested_.ipIfEnable == 1;
  queueTlv8(kTlvIpOpened, enabled ? 1 : 0);
  // Enabling also queues twenty multicast items with values (1, 1) to (1, 20). With the opened
  // flag that makes 21 TLVs of 8 bytes, 168 in all, which getNextTlvPtr() may spread over more
  // than one request.
  if (enabled)
    for (uint32_t n = 1; n <= kMulticastIpItems; ++n) {
      uint8_t* value = queueTlv(kTlvMulticastIpAddr, kShortTlv);
      ose::put8(value, 0, 1);
      ose::put8(value, 1, uint8_t(n));
    }
  applied_.ipIfEnable = requested_.ipIfEnable;
  return 0;
}

uint32_t NPPort::impIPIfMTU() {
  // The MTU item is the long form, with 8 value bytes. The TLV takes a 16-bit MTU, so the setting
  // should not exceed 65535; the default of 1500 fits.
  asoImsPutMtu(queueTlv(kTlvMtu, kLongTlv), uint16_t(requested_.ipIfMTU));
  applied_.ipIfMTU = requested_.ipIfMTU;
  return 0;
}

uint32_t NPPort::impIPIfRealm() {
  applied_.ipIfRealm = requested_.ipIfRealm;
  return 0;
}

uint32_t NPPort::impIPIfSubscriber() {
  applied_.ipIfSubscriber = requested_.ipIfSubscriber;
  return 0;
}

// The NP's queue bases are the port id; the recorded base is kept for the
// port's reports.
uint32_t NPPort::impUnicastQBase() {
  queueTlv16(kTlvUcQueueBase, portId_);
  applied_.unicastQBase = requested_.unicastQBase;
  return 0;
}

uint32_t NPPort::impUnicastMaxQIndex() {
  // The NP is told 0 whatever index was requested; the requested one is only recorded in applied_.
  queueTlv8(kTlvUcMaxQueueIndex, 0);
  applied_.unicastMaxQIndex = requested_.unicastMaxQIndex;
  return 0;
}

uint32_t NPPort::impMulticastQBase() {
  queueTlv16(kTlvMcQueueBase, portId_);
  applied_.multicastQBase = requested_.multicastQBase;
  return 0;
}

uint32_t NPPort::impMulticastMaxQIndex() {
  // Sent as 0, like the unicast index; the requested value is just recorded.
  queueTlv8(kTlvMcMaxQueueIndex, 0);
  applied_.multicastMaxQIndex = requested_.multicastMaxQIndex;
  return 0;
}

// The id goes into the first value byte and the flag into the second. Only a flag of exactly 1 is
// sent as 1, though applied_ keeps the flag as given.
uint32_t NPPort::impTrunkId() {
  uint8_t* value = queueTlv(kTlvTrunkId, kShortTlv);
  ose::put8(value, 0, requested_.trunkId);
  ose::put8(value, 1, requested_.trunkFlag == 1 ? 1 : 0);
  applied_.trunkFlag = requested_.trunkFlag;
  applied_.trunkId = requested_.trunkId;
  return 0;
}

uint32_t NPPort::impBrouterEnable() {
  applied_.brouterEnable = requested_.brouterEnable;
  return 0;
}

uint32_t NPPort::impSaLookupEnable() {
  applied_.saLookupEnable = requested_.saLookupEnable;
  return 0;
}

uint32_t NPPort::impSaLookupFailFilterEnable() {
  applied_.saLookupFailFilterEnable = requested_.saLookupFailFilterEnable;
  return 0;
}

uint32_t NPPort::impIngressFilterEnable() {
  applied_.ingressFilterEnable = requested_.ingressFilterEnable;
  return 0;
}

uint32_t NPPort::impUntaggedPriority() {
  applied_.untaggedPriority = requested_.untaggedPriority;
  return 0;
}

uint32_t NPPort::impDefaultVlan() {
  applied_.defaultVlan = requested_.defaultVlan;
  return 0;
}

uint32_t NPPort::impIgnoreVlanTagEnable() {
  applied_.ignoreVlanTagEnable = requested_.ignoreVlanTagEnable;
  return 0;
}

// The query, poller and media operations are empty at this level: the queries report 0 and none of
// them changes the port.
uint32_t NPPort::impQueryPortState(uint8_t*) { return 0; }
uint32_t NPPort::impQueryLinkState() { return 0; }
void NPPort::pollerTimeout(uint32_t) {}
void NPPort::kickPoller() {}
void NPPort::mediaChange(uint8_t) {}

// ---------------------------------------------------------------------------
// Settings

bool NPPort::deviceEnabled() const { return dmu_.getNP().state() == device_state_t::Enabled; }

// The shared path of the setters: `record` stores the new value in requested_, then `apply` queues
// it and updates applied_. A queued TLV is not sent here; it waits for the next writeTlvs() or a
// full batch.
template <class Record>
uint32_t NPPort::set(Record record, uint32_t (NPPort::*apply)()) {
  record(requested_);
  // With the device not enabled the call still returns 0, since the value is kept in requested_ to
  // be applied later.
  return deviceEnabled() ? (this->*apply)() : 0;
}

// Like the other setters, this names the field to record and the operation that applies it; set()
// decides whether the second part runs now.
uint32_t NPPort::setIngressContext(uint16_t context) {
  return set([&](npport_settings_s& s) { s.ingressContext = context; }, &NPPort::impIngressContext);
}
uint32_t NPPort::setDuplex(uint8_t duplex) {
  return set([&](npport_settings_s& s) { s.duplex = duplex; }, &NPPort::impDuplex);
}
// Both values are stored before the single apply call, so impDuplex() runs with the pair complete
// in requested_.
uint32_t NPPort::setDuplex(uint8_t duplex, uint8_t speed) {
  return set(
      [&](npport_settings_s& s) {
        s.duplex = duplex;
        s.speed = speed;
      },
      &NPPort::impDuplex);
}
uint32_t NPPort::setSpeed(uint8_t speed) {
  return set([&](npport_settings_s& s) { s.speed = speed; }, &NPPort::impSpeed);
}
// The mirror of the two-argument setDuplex(): the same pair is recorded, but the speed's operation
// is the one that runs.
uint32_t NPPort::setSpeed(uint8_t speed, uint8_t duplex) {
  return set(
      [&](npport_settings_s& s) {
        s.speed = speed;
        s.duplex = duplex;
      },
      &NPPort::impSpeed);
}
uint32_t NPPort::setPortMacAddress(const hal_mac_addr_s& mac) {
  return set([&](npport_settings_s& s) { s.portMacAddress = mac; }, &NPPort::impPortMacAddress);
}
uint32_t NPPort::setRouterMacAddress(const hal_mac_addr_s& mac) {
  return set([&](npport_settings_s& s) { s.routerMacAddress = mac; }, &NPPort::impRouterMacAddress);
}
uint32_t NPPort::setJumboFrames(uint8_t jumbo) {
  return set([&](npport_settings_s& s) { s.jumboFrames = jumbo; }, &NPPort::impJumboFrames);
}
// Pause frames are never honoured, whatever is asked.
uint32_t NPPort::setHonorPause(uint8_t) {
  return set([&](npport_settings_s& s) { s.honorPause = 0; }, &NPPort::impHonorPause);
}
uint32_t NPPort::setAutoneg(uint8_t autoneg) {
  return set([&](npport_settings_s& s) { s.autoneg = autoneg; }, &NPPort::impAutoneg);
}
// Records the three further values along with the mode. The one-argument form leaves them as they
// were, and impAutoneg() then applies the stored ones again.
uint32_t NPPort::setAutoneg(uint8_t autoneg, uint8_t p2, uint8_t p3, uint8_t p4) {
  return set(
      [&](npport_settings_s& s) {
        s.autoneg = autoneg;
        s.autonegP2 = p2;
        s.autonegP3 = p3;
        s.autonegP4 = p4;
      },
      &NPPort::impAutoneg);
}
uint32_t NPPort::setMode(uint8_t mode) {
  return set([&](npport_settings_s& s) { s.mode = mode; }, &NPPort::impMode);
}
uint32_t NPPort::setIPIfEncaps(uint8_t encaps) {
  return set([&](npport_settings_s& s) { s.ipIfEncaps = encaps; }, &NPPort::impIPIfEncaps);
}
uint32_t NPPort::setIPVrrpActiveMask(uint32_t mask) {
  return set([&](npport_settings_s& s) { s.ipVrrpActiveMask = mask; }, &NPPort::impIPVrrpActiveMask);
}
// On an enabled device, a call with 1 queues the multicast items again, even if the port was
// already enabled for IP.
uint32_t NPPort::setIPIfEnable(uint8_t enable) {
  return set([&](npport_settings_s& s) { s.ipIfEnable = enable; }, &NPPort::impIPIfEnable);
}
uint32_t NPPort::setIPIfMTU(uint32_t mtu) {
  return set([&](npport_settings_s& s) { s.ipIfMTU = mtu; }, &NPPort::impIPIfMTU);
}
uint32_t NPPort::setIPIfRealm(uint32_t realm) {
  return set([&](npport_settings_s& s) { s.ipIfRealm = realm; }, &NPPort::impIPIfRealm);
}
uint32_t NPPort::setIPIfSubscriber(uint8_t subscriber) {
  return set([&](npport_settings_s& s) { s.ipIfSubscriber = subscriber; }, &NPPort::impIPIfSubscriber);
}
// The base is kept for reports; the TLV that results carries the port id instead.
uint32_t NPPort::setUnicastQBase(uint32_t base) {
  return set([&](npport_settings_s& s) { s.unicastQBase = base; }, &NPPort::impUnicastQBase);
}
uint32_t NPPort::setUnicastMaxQIndex(uint32_t index) {
  return set([&](npport_settings_s& s) { s.unicastMaxQIndex = index; }, &NPPort::impUnicastMaxQIndex);
}
uint32_t NPPort::setMulticastQBase(uint32_t base) {
  return set([&](npport_settings_s& s) { s.multicastQBase = base; }, &NPPort::impMulticastQBase);
}
uint32_t NPPort::setMulticastMaxQIndex(uint32_t index) {
  return set([&](npport_settings_s& s) { s.multicastMaxQIndex = index; }, &NPPort::impMulticastMaxQIndex);
}
// Flag and id share one TLV, so they are recorded together before it is built.
uint32_t NPPort::setTrunkId(uint8_t flag, uint8_t trunkId) {
  return set(
      [&](npport_settings_s& s) {
        s.trunkFlag = flag;
        s.trunkId = trunkId;
      },
      &NPPort::impTrunkId);
}
uint32_t NPPort::setBrouterEnable(uint8_t enable) {
  return set([&](npport_settings_s& s) { s.brouterEnable = enable; }, &NPPort::impBrouterEnable);
}
uint32_t NPPort::setSaLookupEnable(uint8_t enable) {
  return set([&](npport_settings_s& s) { s.saLookupEnable = enable; }, &NPPort::impSaLookupEnable);
}
uint32_t NPPort::setSaLookupFailFilterEnable(uint8_t enable) {
  return set([&](npport_settings_s& s) { s.saLookupFailFilterEnable = enable; }, &NPPort::impSaLookupFailFilterEnable);
}
uint32_t NPPort::setIngressFilterEnable(uint8_t enable) {
  return set([&](npport_settings_s& s) { s.ingressFilterEnable = enable; }, &NPPort::impIngressFilterEnable);
}
uint32_t NPPort::setUntaggedPriority(uint8_t priority) {
  return set([&](npport_settings_s& s) { s.untaggedPriority = priority; }, &NPPort::impUntaggedPriority);
}
uint32_t NPPort::setDefaultVlan(uint32_t vlan) {
  return set([&](npport_settings_s& s) { s.defaultVlan = vlan; }, &NPPort::impDefaultVlan);
}
uint32_t NPPort::setIgnoreVlanTagEnable(uint8_t enable) {
  return set([&](npport_settings_s& s) { s.ignoreVlanTagEnable = enable; }, &NPPort::impIgnoreVlanTagEnable);
}

// The getters: the requested values.
namespace {
// Copies the value out and returns 0, which lets a getter be a single expression. The getters
// built on it cannot fail.
template <class T>
uint32_t give(T& out, const T& value) {
  out = value;
  return 0;
}
}  // namespace

// Because requested_ is read and not applied_, a value can be read back right after it is set,
// even while the device is not yet enabled.
uint32_t NPPort::getDuplex(uint8_t& duplex) const { return give(duplex, requested_.duplex); }
uint32_t NPPort::getSpeed(uint8_t& speed) const { return give(speed, requested_.speed); }
uint32_t NPPort::getPortMacAddress(hal_mac_addr_s& mac) const { return give(mac, requested_.portMacAddress); }
uint32_t NPPort::getRouterMacAddress(hal_mac_addr_s& mac) const { return give(mac, requested_.routerMacAddress); }
uint32_t NPPort::getJumboFrames(uint8_t& jumbo) const { return give(jumbo, requested_.jumboFrames); }
// After any call of setHonorPause() this gives 0, since that setter ignores its argument.
uint32_t NPPort::getHonorPause(uint8_t& honorPause) const { return give(honorPause, requested_.honorPause); }
uint32_t NPPort::getAutoneg(uint8_t& autoneg) const { return give(autoneg, requested_.autoneg); }
uint32_t NPPort::getMode(uint8_t& mode) const { return give(mode, requested_.mode); }
uint32_t NPPort::getIPIfMTU(uint32_t& mtu) const { return give(mtu, requested_.ipIfMTU); }
uint32_t NPPort::getIngressContext(uint16_t& context) const { return give(context, requested_.ingressContext); }
uint32_t NPPort::getUnicastQBase(uint32_t& base) const { return give(base, requested_.unicastQBase); }
uint32_t NPPort::getUnicastMaxQIndex(uint32_t& index) const { return give(index, requested_.unicastMaxQIndex); }
uint32_t NPPort::getMulticastQBase(uint32_t& base) const { return give(base, requested_.multicastQBase); }
uint32_t NPPort::getMulticastMaxQIndex(uint32_t& index) const { return give(index, requested_.multicastMaxQIndex); }
uint32_t NPPort::getTrunkId(uint8_t& flag, uint8_t& trunkId) const {
  flag = requested_.trunkFlag;
  return give(trunkId, requested_.trunkId);
}
uint32_t NPPort::getIPIfEnable(uint8_t& enable) const { return give(enable, requested_.ipIfEnable); }
uint32_t NPPort::getIPIfEncaps(uint8_t& encaps) const { return give(encaps, requested_.ipIfEncaps); }
uint32_t NPPort::getIPVrrpActiveMask(uint32_t& mask) const { return give(mask, requested_.ipVrrpActiveMask); }
uint32_t NPPort::getIPIfRealm(uint32_t& realm) const { return give(realm, requested_.ipIfRealm); }
uint32_t NPPort::getIPIfSubscriber(uint8_t& subscriber) const { return give(subscriber, requested_.ipIfSubscriber); }
uint32_t NPPort::getBrouterEnable(uint8_t& enable) const { return give(enable, requested_.brouterEnable); }
uint32_t NPPort::getSaLookupEnable(uint8_t& enable) const { return give(enable, requested_.saLookupEnable); }
uint32_t NPPort::getSaLookupFailFilterEnable(uint8_t& enable) const {
  return give(enable, requested_.saLookupFailFilterEnable);
}
uint32_t NPPort::getIngressFilterEnable(uint8_t& enable) const { return give(enable, requested_.ingressFilterEnable); }
uint32_t NPPort::getUntaggedPriority(uint8_t& priority) const { return give(priority, requested_.untaggedPriority); }
uint32_t NPPort::getDefaultVlan(uint32_t& vlan) const { return give(vlan, requested_.defaultVlan); }
uint32_t NPPort::getIgnoreVlanTagEnable(uint8_t& enable) const { return give(enable, requested_.ignoreVlanTagEnable); }

// ---------------------------------------------------------------------------
// The rest

uint16_t NPPort::getTB() const { return dmu_.getTB(); }

// Builds the header for a driver request from the port's message settings. The response type and
// correlator are also stored in msgCtrl_, which therefore describes the latest request; the
// handle, destination and blade are taken as they stand.
npdd::np_req_header_s NPPort::getMsgCtrlInfo(uint16_t responseType, uint32_t correlator) {
  msgCtrl_.responseType = responseType;
  msgCtrl_.correlator = correlator;
  return npdd::np_req_header(msgCtrl_.imsHandle, correlator, msgCtrl_.destType, msgCtrl_.targetBlade, responseType);
}

// Names the port and starts opening it by that name. The open finishes in port_open_cb(), which
// gets the port's handle so that it need not hold a pointer to the port.
void NPPort::setPortName(std::string name) {
  // Moved into the member first, so the text passed to the open belongs to the port and not to the
  // argument.
  portName_ = std::move(name);
  if (kos::ddal_open(dmu_.getNP().ddalClient(), portName_.c_str(), "", port_open_cb, handle(), &ddalOpen_) !=
      kos::DDAL_SUCCESS)
    throwException(exception_level_t::Fatal, UNEXPECTED_ERROR, "ddal_open failed");
}

void NPPort::ddalOpenCallback(uint32_t status) {
  // A failure has already been traced by port_open_cb(). ddalPort_ is left untouched, and the
  // device is not told of an open port.
  if (status) return;
  // ddalOpen_ was filled by the open request; it becomes the handle for commands only now that the
  // open is confirmed. This is done before portOpened(), so the port is ready for commands when
  // the device hears of it.
  ddalPort_ = ddalOpen_;
  dmu_.getNP().portOpened();
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "ddalOpenPortCallback portFD (0x%X)", ose::toWord32(ddalPort_));
}

// A synchronous command on the opened port, so it needs ddalPort_ to have been set by
// ddalOpenCallback(). The result of the call is returned unchanged.
int32_t NPPort::ddalCommand(uint32_t command, const void* in, uint32_t inBytes, void* out, uint32_t outBytes) {
  // The call takes the addresses of both handles, so it is given local copies and the port's own
  // ddalPort_ cannot be altered through them.
  kos::DdalClient* client = dmu_.getNP().ddalClient();
  kos::DdalHandle* port = ddalPort_;
  return kos::ddal_sync_ioctl(&client, &port, command, in, inBytes, out, outBytes);
}

// Without a client, or when no buffer can be had, the notice is silently dropped; nothing is kept
// for later.
void NPPort::sendLinkUpdate(uint8_t link, uint8_t duplex, uint8_t speed) {
  if (!clientPid_) return;
  ose::SIGNAL* sig = notice(HalEthLinkNoticeSig::kSize, HalEthLinkNoticeSig::kNumber);
  if (!sig) return;
  ose::put32(sig, HalEthLinkNoticeSig::kIfIndex, ifIndex_);
  // The index is written twice, in two consecutive 32-bit fields.
  ose::put32(sig, HalEthLinkNoticeSig::kIfIndex + 4, ifIndex_);
  ose::put8(sig, HalEthLinkNoticeSig::kLink, link);
  ose::put8(sig, HalEthLinkNoticeSig::kDuplex, duplex);
  ose::put8(sig, HalEthLinkNoticeSig::kSpeed, speed);
  // Sending hands the buffer over to the receiver, so it must not be touched or freed after this.
  ose::send(&sig, clientPid_);
}

void NPPort::sendMediaUpdate(uint16_t media) {
  if (!clientPid_) return;
  ose::SIGNAL* sig = notice(HalEthMediaNoticeSig::kSize, HalEthMediaNoticeSig::kNumber);
  if (!sig) return;
  // The reference is the registered interface index, whereas sendRegReq() uses the port id.
  ose::put32(sig, HalEthMediaNoticeSig::kPortRef, ifIndex_);
  ose::put16(sig, HalEthMediaNoticeSig::kCopperMap, media);
  ose::send(&sig, clientPid_);
}

// Asks the client to register this port. initInterface() calls it once the port is ready, when an
// earlier reg() did not succeed.
void NPPort::sendRegReq() {
  if (!clientPid_) return;
  if (ose::SIGNAL* sig = notice(HalEthRegRequestSig::kSize, HalEthRegRequestSig::kNumber)) {
    // Both fields carry the port id, since an unregistered port has no interface index to offer:
    // ifIndex_ is 0 until reg() succeeds.
    ose::put32(sig, HalEthRegRequestSig::kPortRef, portId_);
    ose::put32(sig, HalEthRegRequestSig::kPortId, portId_);
    ose::send(&sig, clientPid_);
  }
  // The request is made once; a further unsuccessful reg() sets the flag again.
  regWanted_ = false;
}

}  // namespace hal
