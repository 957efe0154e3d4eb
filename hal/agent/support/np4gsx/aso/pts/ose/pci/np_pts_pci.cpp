// The PCI transport: frames through the GP host driver's queues in the NP's
// D6 window, the NP's registers through the mailbox and the CAB, doorbells
// as signals from the device server or from the poll helper.

#include "np_pts_pci.h"

#include <cstring>

#include "hal/agent/support/np4gsx/aso/pts/ose/d6mms.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hw/np4gs3/cab.h"
#include "hw/np4gs3/gp.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/npdd.h"
#include "hw/np4gs3/npdd_ts.h"
#include "kos/ddal.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "../pts_state.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"

namespace hal {
namespace {

namespace np = hw::np4gs3;

constexpr char kVariable[] = "PCI_PTS_CB";
// Sizes asked of the D6 pools. d6mms_init takes them by address, and pci_pts_init hands the small
// and large values it finds there afterwards to the GP driver.
constexpr uint32_t kSmallSize = 256, kLargeSize = 1558, kHugeSize = 0x10080;
constexpr uint32_t kSmallCount = 65010, kLargeCount = 8005, kHugeCount = 37;
constexpr uint32_t kSmallWatermark = 5, kLargeWatermark = 5, kHugeWatermark = 4;
// Limits the payload, not the buffer. A payload of 14337 bytes needs 14341 with its trailer, which
// would fit a huge buffer of 0x10080 (65664) bytes, yet transmit_buffer refuses it.
constexpr uint32_t kHugePayloadLimit = 14336;
// What the NP reads of a frame: the payload and the 4 bytes behind it.
constexpr uint32_t kTrailer = 4;
// A longer received frame is dropped. The room is added to the Rbuf request, so a frame of 1558
// bytes asks for 2058.
constexpr uint32_t kLargestReceive = 1558, kReceiveRoom = 500;
constexpr uint32_t kGpOptions = 7, kGpTimeout = 3000;
constexpr ose::OSTIME kRetryMs = 200, kPollMs = 200;
constexpr char kPollHelperName[] = "np_pts_poll_helper";
constexpr ose::OSADDRESS kPollHelperStack = 1024;
constexpr ose::OSPRIORITY kPollHelperPriority = 20;

// Filled by pci_pts_init in the agent process and found again through cb(). Pointers to the device
// server's client and device are held as 32-bit words. pollHelper is 0 when no helper runs, and
// polling decides whether doorbells come from that helper or from the device server.
struct pci_pts_cb_s {
  ose::PROCESS agent = 0;
  uint32_t cbAddr = 0, d6Base = 0, cabBase = 0, mailboxBase = 0;
  ose::PROCESS pollHelper = 0;
  uint32_t ddalClient = 0, ddalDevice = 0;
  uint8_t polling = 0;
};

pci_pts_cb_s* cb() { return own_state<pci_pts_cb_s>(kVariable); }

#define PTS_DEBUG(...) SS_TDEBUG(NP_PTS_COMPONENT, __VA_ARGS__)
#define PTS_ERROR(...) SS_TERROR(NP_PTS_COMPONENT, __VA_ARGS__)

// The registers, reached as the host reaches them: 32-bit loads and stores
// at their PCI addresses.
void pcimbxwrite(uint32_t address, uint32_t value) { np::np_mbx_write(address, value); }
void pcimbxread(uint32_t address, uint32_t* value) { np::np_mbx_read(address, value); }
void pcicabwrite(uint32_t address, uint32_t value) { np::np_cab_bus_write(address, value); }
void pcicabread(uint32_t address, uint32_t* value) { np::np_cab_bus_read(address, value); }

// Direct control of the NP through the device server; its answer.
int32_t control(const pci_pts_cb_s& s, uint32_t command, const void* argument, uint32_t length) {
  // The stored words become pointers again in local copies, and the ioctl gets the addresses of
  // those copies, not of the state's fields. No output buffer is passed, so the return code is the
  // whole answer.
  auto* client = ose::fromWord32<kos::DdalClient>(s.ddalClient);
  auto* device = ose::fromWord32<kos::DdalHandle>(s.ddalDevice);
  return kos::ddal_sync_ioctl(&client, &device, command, argument, length, nullptr, 0);
}

// A signal of `bytes`, waited for as long as none can be had.
ose::SIGNAL* alloc_retrying(ose::OSBUFSIZE bytes, ose::SIGSELECT number) {
  // Does not return null, so callers fill and send the signal without a test. The price is that
  // the calling process sleeps in steps of 200 ms for as long as memory is short.
  for (;;) {
    if (ose::SIGNAL* sig = utils::kalloc(bytes, number)) return sig;
    ose::delay(kRetryMs);
  }
}

// The GP driver's callbacks.
void pci_pts_gp_receive(uint32_t length, uint32_t buffer, uint32_t correlator, uint32_t, uint32_t) {
  // Runs as the GP driver's receive callback, registered in pci_pts_open. It owns the D6 buffer it
  // is given, so each way out must pass the buffer and its correlator to d6mms_free once, or the
  // pool shrinks by one buffer.
  PTS_DEBUG("got buf from GPDD, allocating Rbuf");
  if (length == 0 || length > kLargestReceive) {
    if (length == 0)
      PTS_ERROR("pci_pts_gp_receive error: dataLen = %u", length);
    else
      PTS_ERROR("pci_pts_gp_receive error: dataLen = %u, truncating for debug", length);
    d6mms_free(buffer, correlator);
    return;
  }
  uint8_t* rbuf = np_ss_get_Rbuf(length + kReceiveRoom);
  if (!rbuf) {
    d6mms_free(buffer, correlator);
    return;
  }
  std::memcpy(np::np_rbuf_payload(rbuf), ose::fromWord32(buffer), length);
  ose::put32(rbuf, np::np_rbuf::kLength, length);
  // The frame now lives in the Rbuf, so the D6 buffer goes back before the driver sees the frame.
  // Nothing after this line may read from it.
  d6mms_free(buffer, correlator);
  if (const uint32_t rc = np::np_ts_receive(rbuf)) PTS_ERROR("np_ts_receive error: rc = %u", rc);
}

// Ends the life of a buffer that pci_pts_transmit handed to GP_write. Buffer and correlator are
// the pair that d6mms_alloc gave out, and both are needed to return it.
void pci_pts_gp_xmit_complete(uint32_t length, uint32_t buffer, uint32_t correlator, uint32_t errors) {
  PTS_DEBUG("Buf: 0x%08X, len: %u, bufcorr: %u, errcnt: %u", buffer, length, correlator, errors);
  d6mms_free(buffer, correlator);
}

// Only logs: no state changes here, and the transport is neither closed nor restarted.
void pci_pts_gp_exception_handler(uint32_t type, uint32_t data) {
  switch (type) {
    case 0: PTS_ERROR("fatal GPH error: 0x%08X (%s)", data, np::GP_exception_data_text(data)); break;
    case 1: PTS_ERROR("Invalid queues: 0x%08X", data); break;
    case 2: PTS_ERROR("Invalid buffer address: 0x%08X", data); break;
    default: PTS_ERROR("GP exception: type 0x%08X, data: 0x%08X", type, data); break;
  }
}

uint32_t read_mbx(uint32_t base, uint32_t offset) {
  uint32_t value = 0;
  pcimbxread(base + offset, &value);
  return value;
}

// The flag word is the address of startPolling in poll_helper, given to dispatch_Register as the
// handler's user value.
int poll_helper_start_polling(ose::SIGNAL*, uint32_t flag) {
  PTS_DEBUG("start polling");
  *ose::fromWord32<uint8_t>(flag) = 1;
  return 0;
}

// The poll helper: waits for the start signal, then every 200 ms looks at
// the mailbox and, when the doorbell's status bit is set, masks it and
// tells the agent.
void poll_helper(ose::PROCESS agent, uint32_t mailboxBase) {
  PTS_DEBUG("GP interrupt poll helper process creation succeeded");
  utils::Dispatcher* dispatcher = nullptr;
  if (const uint32_t rc = utils::dispatch_Init(&dispatcher); rc != utils::DISPATCH_DONE) {
    PTS_ERROR("dispatch_Init failed: 0x%08X", rc);
    ose::kill_proc(ose::current_process());
  }
  // Lives on the helper's stack and is written by the handler through its 32-bit address. The
  // address stays good because the loops below run in this same frame.
  uint8_t startPolling = 0;
  const utils::dispatch_map_s map[] = {{NP_PTS_START_POLLING, poll_helper_start_polling}};
  uint32_t registration = 0;
  if (const uint32_t rc = utils::dispatch_Register(dispatcher, map, 1, &registration, ose::toWord32(&startPolling));
      rc != utils::DISPATCH_DONE) {
    PTS_ERROR("dispatch_Register failed: 0x%08X", rc);
    ose::kill_proc(ose::current_process());
  }
  static const ose::SIGSELECT kAny[] = {0};
  // The mailbox is left alone until the start signal comes. pci_pts_open sends it after GP_open
  // has succeeded, so the agent gets no polled doorbell before the driver has its callbacks.
  while (!startPolling) {
    ose::SIGNAL* sig = ose::receive(kAny);
    PTS_ERROR("received signal 0x%08X", ose::get32(sig, 0));
    // Only the agent starts the polling.
    uint8_t consumed = 0;
    if (ose::sender(&sig) == agent) utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    // A signal the dispatcher did not take, or one from a process other than the agent, still
    // belongs to the helper and must be freed here.
    if (!consumed) ose::free_buf(&sig);
  }
  for (;;) {
    ose::delay(kPollMs);
    if (!(read_mbx(mailboxBase, np::GP_MBX_INT_STATUS) & np::GP_INT_E2H_DOORBELL)) continue;
    PTS_DEBUG("attempting to clear enable to mask status");
    // Read, clear one bit, write back: the other enable bits keep their values.
    pcimbxwrite(mailboxBase + np::GP_MBX_INT_ENABLE,
                read_mbx(mailboxBase, np::GP_MBX_INT_ENABLE) & ~np::GP_INT_E2H_DOORBELL);
    PTS_DEBUG("after clear -> intEnable 0x%08X intStatus 0x%08X doorbell 0x%08X ",
              read_mbx(mailboxBase, np::GP_MBX_INT_ENABLE), read_mbx(mailboxBase, np::GP_MBX_INT_STATUS),
              read_mbx(mailboxBase, np::GP_MBX_E2H_DOORBELL));
    PTS_DEBUG("sending signal to HAL");
    // Must not give up when memory is short: the doorbell's enable bit is already cleared at this
    // point, and the agent has not yet been told.
    ose::SIGNAL* doorbell = alloc_retrying(4, NP_PTS_DOORBELL);
    ose::send(&doorbell, agent);
  }
}

// The D6 buffer the NP reads `bytes` from for a payload of `payload`
// bytes: by the pool the frame's length falls in, a small frame in a large
// buffer when the small pool is empty. 0 with *rc set when there is none.
uint32_t transmit_buffer(uint32_t payload, uint32_t bytes, uint32_t* correlator, uint32_t* rc) {
  *rc = NP_RC_PTS_TX_D6_ALLOC_FAIL;
  // The pool follows from the length with the trailer. With a small size of 256, a payload of 252
  // makes 256 bytes and goes to the small pool, while 253 makes 257 and goes to the large one.
  if (bytes <= d6mms_smallsize()) {
    if (const uint32_t buffer = d6mms_alloc(bytes, correlator, D6MMS_BUF_CTRL)) return buffer;
    PTS_DEBUG("no small buffers left, try for a large.");
    // Asks for the full large size, not for bytes, because the requested length is what selects
    // the pool. Large frames have no such second choice: they fail when their own pool is empty.
    if (const uint32_t buffer = d6mms_alloc(d6mms_largesize(), correlator, D6MMS_BUF_CTRL)) return buffer;
    PTS_ERROR("unable to allocate either large or small D6 buffer.");
    return 0;
  }
  if (bytes <= d6mms_largesize()) {
    if (const uint32_t buffer = d6mms_alloc(bytes, correlator, D6MMS_BUF_CTRL)) return buffer;
    PTS_ERROR("unable to allocate large D6 buffer.");
    return 0;
  }
  if (bytes <= d6mms_hugesize()) {
    // Tested before the allocation, so a refused frame costs no huge buffer. The caller gets
    // NP_RC_PTS_TX_DATA_TOO_LARGE and can tell this from an empty pool.
    if (payload > kHugePayloadLimit) {
      PTS_ERROR("buffer payload length is too large");
      *rc = NP_RC_PTS_TX_DATA_TOO_LARGE;
      return 0;
    }
    if (const uint32_t buffer = d6mms_alloc(bytes, correlator, D6MMS_BUF_CTRL)) return buffer;
    PTS_ERROR("unable to allocate huge D6 buffer.");
    return 0;
  }
  PTS_ERROR("Rbuf data too large for D6 buffers.");
  *rc = NP_RC_PTS_TX_DATA_TOO_LARGE;
  return 0;
}

}  // namespace

bool pci_pts_doorbell_sender_ok(ose::PROCESS sender) {
  const pci_pts_cb_s* s = cb();
  return s && (!s->polling || sender == s->pollHelper);
}

// Sets up the D6 pools, the GP driver, the CAB and then the source of doorbells, in that order.
// The steps depend on each other: the GP configuration needs the buffer sizes, and cbAddr from
// d6mms_init is needed later by GP_open. A failed step returns its own code at once.
uint32_t pci_pts_init(const uint8_t* config) {
  pci_pts_cb_s* s = make_own_state<pci_pts_cb_s>(kVariable);
  if (!s) return NP_RC_PTS_D6_MEM_ERR;
  *s = pci_pts_cb_s{};
  s->d6Base = ose::get32(config, np_pts_config_s::kD6Base);
  s->cabBase = ose::get32(config, np_pts_config_s::kCabBase);
  s->mailboxBase = ose::get32(config, np_pts_config_s::kMailboxBase);
  s->ddalClient = ose::get32(config, np_pts_config_s::kDdalClient);
  s->ddalDevice = ose::get32(config, np_pts_config_s::kDdalDevice);
  s->polling = ose::get8(config, np_pts_config_s::kPolling);
  // Doorbells and continuation signals are addressed to this process, so init has to run in the
  // process whose dispatcher handles them.
  s->agent = ose::current_process();

  PTS_DEBUG("initializing GPDD");
  uint32_t huge = kHugeSize, large = kLargeSize, small = kSmallSize;
  if (const int32_t rc = d6mms_init(s->d6Base, kHugeCount, kLargeCount, kSmallCount, &huge, &large, &small,
                                    kHugeWatermark, kLargeWatermark, kSmallWatermark, &s->cbAddr)) {
    PTS_ERROR("d6mms_init error: rc = %d", rc);
    return NP_RC_PTS_D6_MEM_ERR;
  }
  const np::GP_config_s gp{.sc_bufsize = uint16_t(small),
                           .lc_bufsize = uint16_t(large),
                           .sd_bufsize = uint16_t(small),
                           .ld_bufsize = uint16_t(large),
                           .mailbox_base = s->mailboxBase,
                           .memory_base = s->d6Base,
                           .xmit_qsize = 36562,
                           .rba_sc_qsize = 20000,
                           .rba_lc_qsize = 2000,
                           .rba_sd_qsize = 12500,
                           .rba_ld_qsize = 2000,
                           .rcv_c_qsize = 36505,
                           .rcv_d_qsize = 14505,
                           .unused = 0,
                           .mbxwrite = pcimbxwrite,
                           .mbxread = pcimbxread};
  PTS_DEBUG("calling GP_init");
  uint32_t needed = 0;
  if (const uint32_t rc = np::GP_init(&gp, &needed)) {
    PTS_ERROR("GP_init error: rc = 0x%08X", rc);
    return NP_RC_PTS_GP_INIT_FAIL;
  }
  PTS_DEBUG("about to call cab_init: pts_config: CAB: 0x%08X", s->cabBase);
  if (const uint32_t rc = np::cab_init(s->cabBase, pcicabwrite, pcicabread)) {
    PTS_ERROR("cab_init error: rc = 0x%08X", rc);
    return NP_RC_PTS_CAB_INIT_FAIL;
  }
  if (s->polling) {
    PTS_DEBUG("creating poll_helper");
    // Local copies let the lambda capture plain values, so the helper does not read the agent's
    // state block from its own process.
    const ose::PROCESS agent = s->agent;
    const uint32_t mailboxBase = s->mailboxBase;
    s->pollHelper = ose::create_process(
        ose::OS_PRI_PROC, kPollHelperName, [agent, mailboxBase] { poll_helper(agent, mailboxBase); }, kPollHelperStack,
        kPollHelperPriority, 0, 0, nullptr, 0, 0);
    PTS_DEBUG("starting poll_helper");
    ose::start(s->pollHelper);
    return 0;
  }
  // Without polling, the device server is told which process to signal and with which signal
  // number. A refusal is logged, and init still returns 0.
  const uint32_t isr[2] = {s->agent, NP_PTS_DOORBELL};
  if (control(*s, NP_INIT_ISR, isr, sizeof isr) != kos::DDAL_SUCCESS) PTS_ERROR("ddal_sync_ioctl (NP_INIT_ISR): error");
  return 0;
}

uint32_t pci_pts_open() {
  pci_pts_cb_s* s = cb();
  if (!s) return NP_RC_PTS_NOT_INITIALIZED;
  PTS_DEBUG("calling GP_open");
  // Hands the driver the pool's allocator and the callbacks above. From here on, received frames
  // enter through pci_pts_gp_receive and sent buffers come back through pci_pts_gp_xmit_complete.
  if (const uint32_t rc = np::GP_open(s->cbAddr, d6mms_alloc, d6mms_free, pci_pts_gp_receive, pci_pts_gp_xmit_complete,
                                      pci_pts_gp_exception_handler, kGpOptions, kGpTimeout)) {
    PTS_ERROR("GP_open error: rc = 0x%08X", rc);
    return NP_RC_PTS_GP_OPEN_FAIL;
  }
  if (s->polling) {
    PTS_DEBUG("sending signal to poll_helper to start polling");
    // Sent after GP_open, since this signal is what releases the helper from its waiting loop into
    // the polling.
    ose::SIGNAL* start = ose::alloc(4, NP_PTS_START_POLLING);
    ose::send(&start, s->pollHelper);
  }
  return 0;
}

uint32_t pci_pts_close() {
  pci_pts_cb_s* s = cb();
  if (!s) return NP_RC_PTS_NOT_INITIALIZED;
  PTS_DEBUG("disabling TS Control Frame Tracing");
  np::np_ts_set_trace_format(0);
  PTS_DEBUG("about to call GP_close");
  if (const uint32_t rc = np::GP_close()) PTS_ERROR("GP_close error: rc = 0x%08X", rc);
  if (s->polling && s->pollHelper) {
    ose::kill_proc(s->pollHelper);
    // Cleared so that a second close does not kill a process number that no longer belongs to the
    // helper.
    s->pollHelper = 0;
  }
  return 0;
}

// Copies the frame into a D6 buffer and queues that, so the Rbuf is free for reuse as soon as
// GP_write accepts. The Rbuf is released on success alone; after an error return the caller still
// holds it.
uint32_t pci_pts_transmit(uint8_t* rbuf) {
  const uint32_t payload = ose::get32(rbuf, np::np_rbuf::kLength);
  PTS_DEBUG("Rbuf 0x%08X, payload_len: %u", ose::toWord32(rbuf), payload);
  // Comes before transmit_buffer, so that D6 buffers given back by this check can serve the
  // present frame.
  np::GP_check_xmit_complete();
  const uint8_t* from = np::np_rbuf_payload(rbuf);
  // The length field is checked against the buffer's real room before it is used. This bounds the
  // copy below and keeps the addition of the trailer from wrapping.
  if (!from || payload > np::np_rbuf_room(rbuf)) return NP_RC_PTS_INVALID_RBUF;
  const uint32_t bytes = payload + kTrailer;
  uint32_t correlator = 0, rc = 0;
  const uint32_t buffer = transmit_buffer(payload, bytes, &correlator, &rc);
  if (!buffer) return rc;
  auto* into = ose::fromWord32<uint8_t>(buffer);
  std::memcpy(into, from, payload);
  // The D6 buffer is not fresh memory, so without this the 4 bytes behind the payload could carry
  // leftovers of an earlier frame.
  std::memset(into + payload, 0, kTrailer);
  PTS_DEBUG("about to call GP_write(Buf: 0x%08X, Corr: %u, Len: %u)", buffer, correlator, bytes);
  if (const uint32_t written = np::GP_write(buffer, correlator, bytes)) {
    // GP_write did not take the buffer, so no completion callback will return it and it must be
    // freed here.
    d6mms_free(buffer, correlator);
    PTS_ERROR("GP_write error: rc = 0x%08X", written);
    return NP_RC_PTS_GP_WRITE_ERR;
  }
  np::np_rbuf_release(rbuf);
  return 0;
}

// Lets the driver do one portion of work per call. If work remains, the agent sends itself a
// signal instead of looping, so other signals in its queue get their turn between portions.
uint32_t pci_pts_receive(uint32_t more, uint32_t doorbell) {
  const pci_pts_cb_s* s = cb();
  if (!s) return NP_RC_PTS_NOT_INITIALIZED;
  // GP_interrupt may overwrite both arguments, and the continuation has to carry the doorbell
  // value this call was given.
  const uint32_t given = doorbell;
  np::GP_interrupt(&more, &doorbell);
  if (more == 1) {
    PTS_DEBUG("there is still work, sending continue signal");
    ose::SIGNAL* next = alloc_retrying(NP_PTS_CONTINUE_BYTES, NP_PTS_DOORBELL_CONTINUE);
    ose::put32(next, NP_PTS_CONTINUE_DOORBELL, given);
    ose::put32(next, NP_PTS_CONTINUE_MORE, 1);
    ose::send(&next, s->agent);
    return 0;
  }
  // Reached when no work is left. Interrupts are turned on again here and not while a continuation
  // is pending; with polling there is no device server interrupt to enable.
  if (!s->polling && control(*s, NP_ENABLE_INTR, nullptr, 0) != kos::DDAL_SUCCESS)
    PTS_ERROR("ddal_sync_ioctl (NP_ENABLE_INTR): error");
  return 0;
}

}  // namespace hal
