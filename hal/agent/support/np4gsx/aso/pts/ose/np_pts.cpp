// The transport services' entry points: the transport chosen at start, and
// the doorbell signals' handlers on the agent's dispatcher.

#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"

#include <iterator>

#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hw/np4gs3/cab.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "pci/np_pts_pci.h"
#include "pts_state.h"
#include "sim/np_pts_sim_ops.h"
#include "utils/dispatch.h"

namespace hal {
namespace {

namespace np = hw::np4gs3;

// Names the process variable that holds this layer's own block. The transports use "PCI_PTS_CB"
// and "SIM_PTS_CB", so one process can hold this block and a transport's block side by side.
constexpr char kVariable[] = "PTS_CB";
constexpr uint32_t kCabFailed = 2;

// One block per agent process. The field initialized stays 0 until the dispatcher registration has
// succeeded; until then started() hides the block from the entry points that ask it. The doorbell
// handlers look the block up without that test.
struct pts_cb_s {
  uint8_t initialized = 0;
  uint32_t transport = 0;
  uint32_t dispatcher = 0;
  uint32_t registration = 0;
};

const utils::dispatch_map_s pts_dispatch_map[] = {
    {NP_PTS_DOORBELL, pts_handle_doorbell},
    {NP_PTS_DOORBELL_CONTINUE, pts_handle_doorbell_continue},
};

// The state of an initialised process, else null.
pts_cb_s* started() {
  pts_cb_s* s = own_state<pts_cb_s>(kVariable);
  return s && s->initialized ? s : nullptr;
}

// The value is passed by pointer in both directions: the writes take it from *r.value and the read
// stores into it. That is why null is refused before the switch, with the same code as an unknown
// operation.
uint32_t cab_operation(const pts_cab_request_s& r) {
  if (!r.value) return np::CAB_RC_BAD_PARMS;
  switch (r.operation) {
    case NP_PTS_CAB_WRITE: return np::cab_write(r.address, *r.value);
    case NP_PTS_CAB_READ: return np::cab_read(r.address, r.value);
    case NP_PTS_CAB_MASKED_WRITE: return np::cab_masked_write(r.address, *r.value, r.mask);
    default: return np::CAB_RC_BAD_PARMS;
  }
}

}  // namespace

// An unknown transport is refused before anything is set up. The transport's own result waits in
// rc until the handlers are registered, so a failure to get the state or to register is what the
// caller sees, even when rc is nonzero too.
uint32_t pts_init(const uint8_t* config) {
  if (!config) return NP_RC_PTS_NOT_IMPLEMENTED;
  const uint32_t transport = ose::get32(config, np_pts_config_s::kTransport);
  if (transport != NP_PTS_TRANSPORT_SIM && transport != NP_PTS_TRANSPORT_PCI) return NP_RC_PTS_NOT_IMPLEMENTED;
  const uint32_t rc = transport == NP_PTS_TRANSPORT_SIM ? sim_pts_init(config) : pci_pts_init(config);
  pts_cb_s* s = make_own_state<pts_cb_s>(kVariable);
  if (!s) return NP_RC_PTS_DISPATCH_REG_FAIL;
  s->dispatcher = ose::get32(config, np_pts_config_s::kDispatcher);
  // Stored before dispatch_Register, because the doorbell handlers choose the transport from this
  // field and do not look at initialized.
  s->transport = transport;
  if (const uint32_t failed =
          utils::dispatch_Register(ose::fromWord32<utils::Dispatcher>(s->dispatcher), pts_dispatch_map,
                                   std::size(pts_dispatch_map), &s->registration, 0)) {
    SS_TDEBUG(NP_PTS_COMPONENT, "dispatch_Register failed: 0x%08X", failed);
    return NP_RC_PTS_DISPATCH_REG_FAIL;
  }
  s->initialized = 1;
  return rc;
}

uint32_t pts_open() {
  const pts_cb_s* s = started();
  if (!s) return NP_RC_PTS_NOT_INITIALIZED;
  return s->transport == NP_PTS_TRANSPORT_SIM ? sim_pts_open() : pci_pts_open();
}

uint32_t pts_close() {
  const pts_cb_s* s = started();
  if (!s) return NP_RC_PTS_NOT_INITIALIZED;
  return s->transport == NP_PTS_TRANSPORT_SIM ? sim_pts_close() : pci_pts_close();
}

// The transport releases rbuf when it succeeds. On an error return, NP_RC_PTS_NOT_INITIALIZED
// included, the buffer has not been released and is still the caller's.
uint32_t pts_transmit(uint8_t* rbuf) {
  const pts_cb_s* s = started();
  if (!s) return NP_RC_PTS_NOT_INITIALIZED;
  return s->transport == NP_PTS_TRANSPORT_SIM ? sim_pts_transmit(rbuf) : pci_pts_transmit(rbuf);
}

void pts_load_simfile(uint32_t start, uint32_t count, uint32_t target, const char* name) {
  const pts_cb_s* s = started();
  if (s && s->transport == NP_PTS_TRANSPORT_SIM) sim_pts_load_simfile(start, count, target, name);
}

// A null request and a failed CAB operation both come back as kCabFailed; the CAB's own code is
// not passed on.
uint32_t pts_cab_access(const pts_cab_request_s* request) {
  if (!started()) return NP_RC_PTS_NOT_INITIALIZED;
  if (!request || cab_operation(*request) != np::CAB_RC_OK) {
    SS_TDEBUG(NP_PTS_COMPONENT, "Error on CAB access");
    return kCabFailed;
  }
  return 0;
}

int pts_handle_doorbell(ose::SIGNAL* sig, uint32_t) {
  SS_TDEBUG(NP_PTS_COMPONENT, "Received doorbell interrupt signal");
  const pts_cb_s* s = own_state<pts_cb_s>(kVariable);
  if (!s) return 0;
  const bool sim = s->transport == NP_PTS_TRANSPORT_SIM;
  const ose::PROCESS sender = ose::sender(&sig);
  if (!(sim ? sim_pts_doorbell_sender_ok(sender) : pci_pts_doorbell_sender_ok(sender))) {
    SS_TERROR(NP_PTS_COMPONENT, "doorbell signal from 0x%08X, not from its helper: dropped", sender);
    return 0;
  }
  // A fresh doorbell carries no earlier progress, so the PCI receive starts with both words 0.
  // Later slices arrive through pts_handle_doorbell_continue with the words saved in the signal.
  if (sim)
    sim_pts_receive();
  else
    pci_pts_receive(0, 0);
  return 0;
}

int pts_handle_doorbell_continue(ose::SIGNAL* sig, uint32_t) {
  SS_TDEBUG(NP_PTS_COMPONENT, "Received doorbell interrupt continue signal");
  // pci_pts_receive sends this signal to its own process when work is left over. The size is
  // tested before the two words are read, so a short signal is dropped instead of being read past
  // its end.
  if (ose::sender(&sig) != ose::current_process() || ose::sigsize(&sig) < NP_PTS_CONTINUE_BYTES) {
    SS_TERROR(NP_PTS_COMPONENT, "continue signal from 0x%08X, not from this process: dropped", ose::sender(&sig));
    return 0;
  }
  const pts_cb_s* s = own_state<pts_cb_s>(kVariable);
  if (!s) return 0;
  if (s->transport == NP_PTS_TRANSPORT_SIM)
    sim_pts_receive();
  else
    pci_pts_receive(ose::get32(sig, NP_PTS_CONTINUE_MORE), ose::get32(sig, NP_PTS_CONTINUE_DOORBELL));
  return 0;
}

}  // namespace hal
