/*
 * Takes one NP from registration with NPMS to the Enabled state, and back down again. Requests go
 * out through the methods here, and their outcome comes back later as upcalls, whose state
 * notifications drive most of the device's state changes. The usual path is register, reset on the
 * first not-active notice, boot on fabric port state 0, open and enable on state 1, then DMU setup
 * and polling once active. The NPMS handle and the two timers are shared by all of this, so
 * createTimers() and registerNpms() have to run before the steps that use them. On a Sim board the
 * chip accesses are skipped and states are set directly.
 */
#include "hal/agent/hw/np4gsx/np_bringup.h"

#include <string>

#include "hal/agent/anvil_rc.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/hw/haldevice.h"
#include "hal/agent/hw/np4gsx/np_except.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/cab.h"
#include "utils/dbg.h"

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

// The chip's RES bus registers and its semaphore error registers.
constexpr uint32_t kResBus480 = 0xA0000480, kResBus880 = 0xA0000880, kResBus881 = 0xA0000881;
constexpr uint32_t kSemaphoreSummary = 0x25C04000, kSemaphoreThreads = 0x25C03000;
constexpr uint32_t kCabControlReset = 1;

// The context is the object registerNpms() passed as this. Without one the upcall is dropped and
// still answered with 0, the value npms_upcall() returns as well.
uint32_t np_npms_upcall(void* context, const npdd::np_upcall_s& upcall) {
  return context ? static_cast<NpBringUp*>(context)->npms_upcall(upcall) : 0;
}

void npms_poller_timeout(_np_timer_s*, void* context) {
  if (!context) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "invalid context");
    return;
  }
  static_cast<NpBringUp*>(context)->pollerTimeout();
}

void np_configure_timeout(_np_timer_s*, void* context) {
  if (!context) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "invalid context");
    return;
  }
  static_cast<NpBringUp*>(context)->configureTimeout();
}

const char* npms_state_name(uint8_t state) {
  static const char* const kNames[] = {"NP_NPMS_NOT_ACTIVE", "NP_NPMS_ACTIVE", "NP_NPMS_ACTIVE_DIAGS",
                                       "NP_NPMS_STATE_BOOT_COMPLETE"};
  // The bound keeps an unknown state from indexing past the four names.
  return state < 4 ? kNames[state] : "UNDEF";
}

const char* image_name(uint8_t type) {
  static const char* const kNames[] = {
      "NP_NPMS_LOAD_IMAGE_NEEDED: NP_IMAGE_NO_LONGER_NEEDED", "NP_NPMS_LOAD_IMAGE_NEEDED: NP_IMAGE_BOOT",
      "NP_NPMS_LOAD_IMAGE_NEEDED: NP_IMAGE_DASL", "NP_NPMS_LOAD_IMAGE_NEEDED: NP_IMAGE_OPERATIONAL"};
  return type < 4 ? kNames[type] : "NP_NPMS_LOAD_IMAGE_NEEDED: UNKN";
}

void post_banner(uint16_t np) {
  const std::string line(81, '#');
  utils::dbgprintf("%s\n", line.c_str());
  utils::dbgprintf("                     NP %d POST Test (if enabled) PASSED\n", np);
  utils::dbgprintf("%s\n", line.c_str());
}

// Writes 0 to a RES bus register; the value read back, or false.
bool clear_res_bus(uint32_t address, uint32_t* readBack) {
  // Success is judged by the read alone, and the value handed back is what the register holds
  // after the write, not the 0 that was written.
  npdd::cab_write(address, 0);
  return npdd::cab_read(address, readBack) == 0;
}

}  // namespace

NpBringUp::NpBringUp(Device device) : d_(std::move(device)) {}

// Deletes just the timers still held; cleanup() nulls the ones it has deleted, so they are not
// deleted twice. The NPMS registration is not ended here but in cleanup().
NpBringUp::~NpBringUp() {
  if (poller_) np_ss_delete_timer(poller_);
  if (configure_) np_ss_delete_timer(configure_);
}

// rc is the agent's code for the failed step; the callee's own return code survives only in the
// text, which is why callers also trace it.
void NpBringUp::fatal(uint32_t rc, const char* text) { d_.device.throwException(exception_level_t::Fatal, rc, text); }

void NpBringUp::createTimers() {
  if (uint32_t rc = np_ss_create_timer(&poller_); rc != 0) fatal(UNEXPECTED_ERROR, asoRcToText(rc));
  if (uint32_t rc = np_ss_create_timer(&configure_); rc != 0) fatal(UNEXPECTED_ERROR, asoRcToText(rc));
}

void NpBringUp::registerNpms() {
  uint8_t block[npdd::NP_NPMS_PROC_BYTES] = {};
  npms_reg_cfg(d_.board, d_.targetBlade, d_.cpPort, block);
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP: registering with NPMS");
  // Passing this ties the registration to the object's address: it must neither move nor go away
  // while NPMS can still make upcalls. The handle filled in here is what boot, enable, disable,
  // poll and status use.
  if (uint32_t rc = npdd::np_npms_proc_register(this, np_npms_upcall, &npmsHandle_, block); rc != 0) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP: np_npms_proc_register error: rc = 0x%08X(%s)", rc, asoRcToText(rc));
    fatal(NPMS_PROC_REG_FAIL, asoRcToText(rc));
  }
}

void NpBringUp::reset() {
  if (d_.board == np_board_t::Sim) {
    d_.device.setState(device_state_t::Reset);
    return;
  }
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "resetting NP");
  // The board's reset hook is optional and runs before the CAB control call, so that call reaches
  // a chip that has already been reset.
  if (d_.resetChip) d_.resetChip();
  if (uint32_t rc = npdd::cab_cntl(kCabControlReset); rc != 0) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "cab_cntl failed: 0x%08X", rc);
    fatal(UNEXPECTED_ERROR, asoRcToText(rc));
  }
  d_.device.setState(device_state_t::Reset);
}

// On real boards this only issues the request. Booted is set later, when the boot-complete
// notification reaches npmsStateNotif(); Sim sets it here.
void NpBringUp::boot() {
  if (d_.board == np_board_t::Sim) {
    d_.device.setState(device_state_t::Booted);
    return;
  }
  uint8_t block[npdd::NP_NPMS_BOOT_BYTES] = {};
  npms_boot_cfg(d_.board, d_.bootOptions, block);
  if (uint32_t rc = npdd::np_npms_proc_boot(npmsHandle_, block); rc != 0) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::boot(): np_npms_proc_boot error: rc = 0x%08X(%s)", rc, asoRcToText(rc));
    fatal(NPMS_PROC_BOOT_FAIL, asoRcToText(rc));
  }
}

void NpBringUp::open() {
  if (uint32_t rc = pts_open(); rc != 0) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::open(): pts_open() failed: 0x%08X(%s)", rc, asoRcToText(rc));
    fatal(PTS_OPEN_FAIL, asoRcToText(rc));
  }
  // Opened is set before the enable request, so a state notification that follows the request
  // finds the device already open.
  d_.device.setState(device_state_t::Opened);
  enable();
}

// Sets no device state itself; the active or active-diags notification carries the bring-up on.
void NpBringUp::enable() {
  uint8_t block[npdd::NP_NPMS_ENABLE_BYTES] = {};
  npms_enable_cfg(d_.board, d_.bootOptions, block);
  if (uint32_t rc = npdd::np_npms_proc_enable(npmsHandle_, block); rc != 0) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::enable(): np_npms_proc_enable error: rc = 0x%08X(%s)", rc, asoRcToText(rc));
    fatal(NPMS_PROC_ENABLE_FAIL, asoRcToText(rc));
  }
}

void NpBringUp::disable() {
  // Stopped before the request because each poller timeout sends another poll request and rearms
  // itself. The Disabled state comes later, from the not-active notification.
  if (poller_) np_ss_stop_timer(poller_);
  if (uint32_t rc = npdd::np_npms_proc_disable(npmsHandle_); rc != 0) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::disable(): np_npms_proc_disable error: rc = 0x%08X(%s)", rc,
             asoRcToText(rc));
    fatal(NPMS_PROC_DISABLE_FAIL, asoRcToText(rc));
  }
}

void NpBringUp::close() {
  if (uint32_t rc = pts_close(); rc != 0) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::close(): pts_close() failed: 0x%08X(%s)", rc, asoRcToText(rc));
    fatal(PTS_CLOSE_FAIL, asoRcToText(rc));
  }
  d_.device.setState(device_state_t::Closed);
}

void NpBringUp::cleanup() {
  // Walks pointers to the members so that each one can be nulled after deletion. That makes a
  // second cleanup(), or the destructor after it, skip them.
  for (_np_timer_s** timer : {&poller_, &configure_}) {
    if (!*timer) continue;
    if (uint32_t rc = np_ss_delete_timer(*timer); rc != 0) fatal(UNEXPECTED_ERROR, asoRcToText(rc));
    *timer = nullptr;
  }
  // A handle of 0 stands for not registered, so cleanup() may be called without a registration or
  // more than once.
  if (!npmsHandle_) return;
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP::cleanup(): deregistering with NPMS");
  if (uint32_t rc = npdd::np_npms_proc_deregister(npmsHandle_); rc != 0) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::cleanup(): np_npms_proc_deregister error: rc = 0x%08X", rc);
    fatal(NPMS_PROC_DEREG_FAIL, asoRcToText(rc));
  }
  npmsHandle_ = 0;
}

// State 1 opens and enables, state 0 boots; other values are traced and have no further effect.
void NpBringUp::fabricPortState(uint32_t state) {
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "handleEventFabricPortState: edata->state: %u", state);
  if (state == 1) open();
  if (state == 0) boot();
}

uint32_t NpBringUp::npms_upcall(const npdd::np_upcall_s& upcall) {
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG,
           "Upcall received: NPMS (u_context: %u, cmd_corr: %u, upcall_type: %u, sourceNP: %u", npmsHandle_,
           upcall.correlator, upcall.type, upcall.sourceNp);
  // An empty upcall reads as 0, which is also a valid entry in both name tables. The image and
  // state cases therefore check the byte count again before acting on it.
  const uint8_t first = upcall.bytes ? upcall.data[0] : 0;
  switch (upcall.type) {
    case npdd::NP_NPMS_UPCALL_LOAD_IMAGE:
      if (!upcall.bytes) break;
      HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "%s", image_name(first));
      npmsLoadImageNeeded(d_.device, npmsHandle_, d_.images, first);
      break;
    case npdd::NP_NPMS_UPCALL_EXCEPTION:
      // Passed on with its length even when empty, since npmsExceptionReport() does its own length
      // check.
      npmsExceptionReport(d_.device, d_.targetBlade, upcall.sourceNp, upcall.data, upcall.bytes);
      break;
    case npdd::NP_NPMS_UPCALL_STATE:
      if (!upcall.bytes) break;
      HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP_NPMS_STATE_NOTIFICATION: %s", npms_state_name(first));
      if (first == npdd::NP_NPMS_STATE_BOOT_COMPLETE) post_banner(upcall.sourceNp);
      npmsStateNotif(first);
      break;
    default:
      // Types up to 12 without a case above are ignored silently; only higher ones are traced as
      // invalid.
      if (upcall.type > 12) HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "npms_upcall: invalid upcall type %u", upcall.type);
  }
  return 0;
}

void NpBringUp::npmsStateNotif(uint8_t state) {
  uint32_t value = 0;
  switch (state) {
    case npdd::NP_NPMS_NOT_ACTIVE:
      // Genesis tells the first not-active notice from later ones. The first moves the device to
      // Initialized and resets the chip at once; any later one means the processor has gone down,
      // so the device becomes Disabled.
      if (d_.device.state() != device_state_t::Genesis) {
        d_.device.setState(device_state_t::Disabled);
        return;
      }
      d_.device.setState(device_state_t::Initialized);
      reset();
      return;
    case npdd::NP_NPMS_ACTIVE:
      if (d_.board == np_board_t::Sim) {
        if (d_.initDmuConfigs) d_.initDmuConfigs();
        return;
      }
      // The bus registers are cleared before the DMUs are configured. A failed read back is traced
      // and does not stop the bring-up.
      npdd::cab_write(kResBus480, 0);
      npdd::cab_write(kResBus880, 0);
      if (clear_res_bus(kResBus881, &value))
        HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP_NPMS_STATE_ACTIVE: RES BUS POLARITY 0x%08X", value);
      else
        HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP_NPMS_STATE_ACTIVE: SETTING RES BUS POLARITY FAILED");
      if (d_.initDmuConfigs) d_.initDmuConfigs();
      // Polling begins only here, once the DMUs are set up. A failed start raises a warning, not a
      // fatal exception, unlike the configuration timer's.
      if (uint32_t rc = np_ss_start_timer(poller_, kPollerMs, npms_poller_timeout, this); rc != 0)
        d_.device.throwException(exception_level_t::Warn, UNEXPECTED_ERROR, asoRcToText(rc));
      return;
    case npdd::NP_NPMS_ACTIVE_DIAGS:
      if (d_.board == np_board_t::Sim) return;
      HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "State Notification: NP_NPMS_ACTIVE_DIAGS\n");
      // Diagnostics clear this one register and start no poller, so the semaphore check does not
      // run in this mode.
      npdd::cab_write(kResBus880, 0);
      if (d_.initDmuDiagnostics) d_.initDmuDiagnostics();
      return;
    case npdd::NP_NPMS_STATE_BOOT_COMPLETE:
      if (d_.board == np_board_t::Sim) return;
      if (clear_res_bus(kResBus880, &value))
        HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP_NPMS_STATE_BOOT_COMPLETE: RES BUS STATE 0x%08X", value);
      else
        HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "NP_NPMS_STATE_BOOT_COMPLETE: SETTING RES BUS STATE FAILED");
      // Set whatever the read back gave; the notification itself is what counts as booted.
      d_.device.setState(device_state_t::Booted);
      return;
    default: return;
  }
}

// Used by the timer handlers to rearm themselves. A failure is just traced, and the timer then
// stays idle until something starts it again.
void NpBringUp::restart(_np_timer_s* timer, uint32_t ms, np_timer_callback callback) {
  if (uint32_t rc = np_ss_start_timer(timer, ms, callback, this); rc != 0)
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "np_ss_start_timer fail: 0x%08X(%s)", rc, asoRcToText(rc));
}

void NpBringUp::pollerTimeout() {
  // Starts at 0 so that a failed read skips the thread scan yet still lets the poll request go
  // out.
  uint32_t summary = 0;
  if (uint32_t rc = npdd::cab_read(kSemaphoreSummary, &summary); rc != 0)
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "cab_read failed: 0x%08X(%s)", rc, asoRcToText(rc));
  if (summary) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "semaphore_error_summary: 0x%08X", summary);
    for (uint32_t t = 0; t < 32; ++t) {
      // Shift binds tighter than &, so this tests bit t. A summary of 0x21 picks threads 0 and 5,
      // and thread 5's register is 0x25C03000 + 16 * 5 = 0x25C03050.
      if (!(summary & 1u << t)) continue;
      uint32_t errors = 0;
      if (uint32_t rc = npdd::cab_read(kSemaphoreThreads + 16 * t, &errors); rc != 0)
        HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "cab_read failed: 0x%08X(%s)", rc, asoRcToText(rc));
      else
        HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "semaphore errors for thread %u: 0x%08X", t, errors);
    }
  }
  if (uint32_t rc = npdd::np_npms_poll_request(npmsHandle_); rc != 0) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "np_npms_poll_request fail: 0x%08X(%s)", rc, asoRcToText(rc));
    // Leaves without rearming, so a failed request ends the polling until the next active
    // notification starts it.
    return;
  }
  restart(poller_, kPollerMs, npms_poller_timeout);
}

void NpBringUp::startConfigurationCheck() {
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "STARTING CONFIG TIMER");
  if (uint32_t rc = np_ss_start_timer(configure_, kConfigureMs, np_configure_timeout, this); rc != 0)
    fatal(UNEXPECTED_ERROR, asoRcToText(rc));
}

void NpBringUp::configureTimeout() {
  // Checks again every kConfigureMs until the hook reports done. With no hook set, the first
  // timeout counts as done.
  if (d_.configurationDone && !d_.configurationDone()) {
    restart(configure_, kConfigureMs, np_configure_timeout);
    return;
  }
  HALTRACE(HAL_COMP_HW, HAL_LVL_DEBUG, "No configuration objects are expecting responses from the NP");
  // The state goes first so that the enabled hook already sees the device as Enabled.
  d_.device.setState(device_state_t::Enabled);
  if (d_.enabled) d_.enabled();
}

void NpBringUp::status(npdd::np_npms_proc_status_s& out) {
  if (uint32_t rc = npdd::np_npms_proc_status(npmsHandle_, &out); rc != 0) {
    HALTRACE(HAL_COMP_HW, HAL_LVL_ERR, "NP::status(): np_npms_proc_status error: rc = 0x%08X(%s)", rc, asoRcToText(rc));
    // The method returns nothing, so a caller learns of a failure only through this warning and
    // must not take out as filled after one.
    d_.device.throwException(exception_level_t::Warn, NPMS_PROC_STATUS_FAIL, asoRcToText(rc));
  }
}

}  // namespace hal
