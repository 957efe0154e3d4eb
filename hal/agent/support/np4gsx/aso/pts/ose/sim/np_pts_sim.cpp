// The simulator transport: its receive reassembly, and the connection to
// the simulator with its socket helper.

#include "hal/agent/support/np4gsx/aso/pts/ose/sim/np_pts_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "../pts_state.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/d6mms.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hw/np4gs3/npdd.h"
#include "hw/np4gs3/npdd_ts.h"
#include "loadmod/heap/heap.h"
#include "np_pts_sim_ops.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace hal {
namespace {

// The length field counts the body alone, so a whole message takes this many bytes plus
// SIM_HEADER_BYTES.
uint32_t body_length(const uint8_t* header) { return ose::get16(header, 2); }

// Starts keeping a message of `length` body bytes from its first `n` bytes
// (header included); without a copy its bytes are only counted.
void keep(sim_pts_rcv_state_s* s, const uint8_t* from, uint32_t n, uint32_t length) {
  s->save_buf = static_cast<uint8_t*>(loadmod::malloc(length + SIM_HEADER_BYTES));
  if (s->save_buf) std::memcpy(s->save_buf, from, n);
  s->bytes_saved = n;
  // With a 4-byte header and a body of 10, a first read of 7 bytes leaves 10 + 4 - 7 = 7 to come.
  // The count is right even when save_buf is null, which keeps the stream in step while that one
  // message is lost.
  s->bytes_remaining = length + SIM_HEADER_BYTES - n;
}

// Back to the idle state: with bytes_remaining at 0, sim_pts_parse takes the next byte as the
// start of a header.
void forget(sim_pts_rcv_state_s* s) {
  loadmod::free(s->save_buf);
  s->save_buf = nullptr;
  s->bytes_saved = 0;
  s->bytes_remaining = 0;
}

// Completes a header begun in an earlier read; the bytes taken.
uint32_t complete_header(sim_pts_rcv_state_s* s, const uint8_t* p, uint32_t n, sim_pts_deliver_t deliver) {
  SS_TDEBUG(NP_PTS_COMPONENT, "continuing command header spanning multiple buffers");
  // Takes no more than the header lacks. With 2 of 4 header bytes saved and 5 new ones, it takes 2
  // and leaves 3 for the body.
  const uint32_t take = std::min(n, SIM_HEADER_BYTES - s->bytes_saved);
  std::memcpy(s->header + s->bytes_saved, p, take);
  s->bytes_saved += take;
  if (s->bytes_saved < SIM_HEADER_BYTES) return take;
  const uint32_t length = body_length(s->header);
  SS_TDEBUG(NP_PTS_COMPONENT, "finally got command header spanning multiple buffers, cmd_size = %d", int(length));
  if (length == 0) {
    // An empty body is complete with its header: nothing stays saved.
    deliver(0, s->header + SIM_HEADER_BYTES);
    forget(s);
  } else {
    // Replaces the pending mark with the real body length. A length of 0 could not go this way,
    // because bytes_remaining would then read as idle and the message would not be delivered.
    keep(s, s->header, SIM_HEADER_BYTES, length);
  }
  return take;
}

// Adds to the body of a message begun in an earlier read; the bytes taken.
uint32_t continue_body(sim_pts_rcv_state_s* s, const uint8_t* p, uint32_t n, sim_pts_deliver_t deliver) {
  // Strictly less: a read that brings exactly the missing bytes completes the message below.
  if (n < s->bytes_remaining) {
    SS_TDEBUG(NP_PTS_COMPONENT, "received %d more bytes of command spanning multiple buffers", int(n));
    if (s->save_buf) std::memcpy(s->save_buf + s->bytes_saved, p, n);
    s->bytes_saved += n;
    s->bytes_remaining -= n;
    return n;
  }
  // The read may hold the start of the next message as well, so only the missing bytes are taken.
  // With 7 missing and 9 read, 7 finish this message and the caller parses the other 2 as a new
  // header.
  const uint32_t take = s->bytes_remaining;
  if (s->save_buf) {
    std::memcpy(s->save_buf + s->bytes_saved, p, take);
    const uint32_t length = body_length(s->save_buf);
    SS_TDEBUG(NP_PTS_COMPONENT, "received remainder of spanning command, size = %d", int(length));
    deliver(length, s->save_buf + SIM_HEADER_BYTES);
  }
  // Also runs when there was no copy: the lost message has been skipped to its end, and parsing
  // resumes at the next header.
  forget(s);
  return take;
}

// A message that starts in this read; the bytes taken.
uint32_t start_message(sim_pts_rcv_state_s* s, const uint8_t* p, uint32_t n, sim_pts_deliver_t deliver) {
  if (n < SIM_HEADER_BYTES) {
    SS_TDEBUG(NP_PTS_COMPONENT, "rcv_size: %d, less than a command header", int(n));
    // Even the length field may be incomplete here, so the bytes wait in the small header buffer,
    // and SIM_HEADER_PENDING sends the next read to complete_header.
    std::memcpy(s->header, p, n);
    s->bytes_saved = n;
    s->bytes_remaining = SIM_HEADER_PENDING;
    return n;
  }
  const uint32_t length = body_length(p);
  // The test above guarantees n is at least SIM_HEADER_BYTES, so this subtraction cannot wrap.
  if (length > n - SIM_HEADER_BYTES) {
    SS_TDEBUG(NP_PTS_COMPONENT, "received command that spans buffer (cmd_size %d, rcv_size %d)", int(length), int(n));
    keep(s, p, n, length);
    return n;
  }
  SS_TDEBUG(NP_PTS_COMPONENT, "rcv_size: %d, cmd_size: %d", int(n), int(length));
  // A message that lies whole in the read is delivered in place, without a copy. The body pointer
  // is therefore good only during the call.
  deliver(length, p + SIM_HEADER_BYTES);
  return length + SIM_HEADER_BYTES;
}

}  // namespace

// Cuts the TCP stream into messages, whatever way the reads split it. bytes_remaining is the
// state: 0 is idle, SIM_HEADER_PENDING a partial header, other values the body bytes still
// missing. Each helper takes at least one byte, so the loop ends, and one read can deliver several
// messages.
void sim_pts_parse(sim_pts_rcv_state_s* state, const uint8_t* data, uint32_t n, sim_pts_deliver_t deliver) {
  while (n > 0) {
    uint32_t taken = 0;
    if (state->bytes_remaining == SIM_HEADER_PENDING)
      taken = complete_header(state, data, n, deliver);
    else if (state->bytes_remaining != 0)
      taken = continue_body(state, data, n, deliver);
    else
      taken = start_message(state, data, n, deliver);
    data += taken;
    n -= taken;
  }
}

// Drops a half-received message and its copy, so that the next data is parsed from a header on.
void sim_pts_rcv_reset(sim_pts_rcv_state_s* state) { forget(state); }

}  // namespace hal

// ---------------------------------------------------------------------------
// The transport: one TCP connection to the simulator, non-blocking; the
// socket helper waits for it to become readable and rings the agent.

namespace hal {
namespace {

namespace np = hw::np4gs3;

constexpr char kSimVariable[] = "SIM_PTS_CB";
constexpr char kSockHelperName[] = "np_pts_sock_helper";
constexpr ose::OSADDRESS kSockHelperStack = 4096;
constexpr ose::OSPRIORITY kSockHelperPriority = 20;
constexpr uint32_t kReadBytes = 2000, kMaxSimFileName = 100;
constexpr uint16_t kSimCommand = 1;
// Five 32-bit words come ahead of the file name: 5 * 4 = 20 bytes.
constexpr uint32_t kSimLoadFixed = 20;
// What the simulator reads of a frame: the payload and the 4 bytes behind it.
constexpr uint32_t kTrailer = 4;

// Owned by the agent but shared with the socket helper, which gets a pointer to it and reads sd
// and agent. An sd of -1 means no connection. Port and address are in host byte order; rcv holds
// the parser's state between reads.
struct sim_pts_cb_s {
  uint16_t port = 0;
  uint32_t address = 0;
  int sd = -1;
  ose::PROCESS agent = 0, sockHelper = 0;
  sim_pts_rcv_state_s rcv;
};

sim_pts_cb_s* sim_cb() { return own_state<sim_pts_cb_s>(kSimVariable); }

void trace_errno(const char* what, ssize_t rc) {
  // Copied first, because the calls that follow may change errno.
  const int error = errno;
  SS_TERROR(NP_PTS_COMPONENT, "%s error: rc = %d, errno = %u (%s)", what, int(rc), unsigned(error),
            std::strerror(error));
}

// Writes the whole message, waiting while the socket is full: a short
// write would leave half a message on the stream. Its length, or -1.
ssize_t write_all(int sd, const std::vector<uint8_t>& message) {
  size_t done = 0;
  while (done < message.size()) {
    // MSG_NOSIGNAL makes a broken connection come back as an error instead of raising SIGPIPE in
    // the process.
    const ssize_t n = ::send(sd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) {
      // The socket is non-blocking, so a full send buffer shows up as EAGAIN. Waiting for EPOLLOUT
      // here avoids a busy loop, and done keeps the place in the message.
      ose::wait_fd(sd, EPOLLOUT);
      continue;
    }
    if (n < 0) return n;
    done += size_t(n);
  }
  return ssize_t(done);
}

// A message: {u16 flags, u16 length} and the body.
std::vector<uint8_t> sim_message(uint16_t flags, const uint8_t* body, uint32_t length) {
  std::vector<uint8_t> m(SIM_HEADER_BYTES + length);
  ose::put16(m.data(), 0, flags);
  // The field has 16 bits, so the callers must keep the length within 0xFFFF. sim_pts_transmit
  // tests for it, and a load command is at most 20 + 100 = 120 bytes.
  ose::put16(m.data(), 2, uint16_t(length));
  if (length) std::memcpy(m.data() + SIM_HEADER_BYTES, body, length);
  return m;
}

// One request buys one wait and at most one doorbell. The agent sends it after opening and again
// after each read that leaves the connection open, so the helper does not ring repeatedly for data
// the agent has yet to read.
void arm_helper(const sim_pts_cb_s& s) {
  ose::SIGNAL* select = ose::alloc(4, NP_PTS_SELECT);
  ose::send(&select, s.sockHelper);
}

// One message from the simulator, a frame for the driver whatever its flags.
void sim_pts_rcv(uint32_t length, const uint8_t* body) {
  SS_TDEBUG(NP_PTS_COMPONENT, "got buf from GPDD, allocating Rbuf");
  uint8_t* rbuf = np_ss_get_Rbuf(length);
  // Without an Rbuf the message is dropped. The parser has already accounted for its bytes, so the
  // next one is unaffected.
  if (!rbuf) return;
  SS_TDEBUG(NP_PTS_COMPONENT, "got Rbuf (0x%08X)", ose::toWord32(rbuf));
  if (length) std::memcpy(np::np_rbuf_payload(rbuf), body, length);
  ose::put32(rbuf, np::np_rbuf::kLength, length);
  if (const uint32_t rc = np::np_ts_receive(rbuf)) SS_TERROR(NP_PTS_COMPONENT, "np_ts_receive error: rc = %u", rc);
}

int sock_helper_select_socket(ose::SIGNAL*, uint32_t cb) {
  const auto* s = ose::fromWord32<sim_pts_cb_s>(cb);
  // The agent may have closed the connection before this request was handled; there is then
  // nothing to wait for.
  if (s->sd < 0) return 0;
  SS_TDEBUG(NP_PTS_COMPONENT, "selecting on sd (%u)", unsigned(s->sd));
  // The agent's death ends the wait too.
  static const ose::SIGSELECT kDeath[] = {1, NP_PTS_AGENT_DIED};
  // A hang-up or socket error rings the doorbell too, so that the agent's own recv finds the cause
  // and closes. When the wait ends with none of these bits, no doorbell is sent.
  if (!(ose::wait_fd(s->sd, EPOLLIN, kDeath, ose::OS_NO_TIMEOUT) & (EPOLLIN | EPOLLHUP | EPOLLERR))) return 0;
  SS_TDEBUG(NP_PTS_COMPONENT, "sd is set, sending signal to HAL");
  ose::SIGNAL* doorbell = ose::alloc(4, NP_PTS_DOORBELL);
  ose::send(&doorbell, s->agent);
  return 0;
}

int sock_helper_attach_handler(ose::SIGNAL*, uint32_t) {
  SS_TERROR(NP_PTS_COMPONENT, "Agent died, killing self.");
  ose::kill_proc(ose::current_process());
  return 0;
}

// The socket helper: selects once per request of the agent's, and ends
// with the agent.
void sock_helper(sim_pts_cb_s* s) {
  utils::Dispatcher* dispatcher = nullptr;
  if (const uint32_t rc = utils::dispatch_Init(&dispatcher); rc != utils::DISPATCH_DONE) {
    SS_TERROR(NP_PTS_COMPONENT, "dispatch_Init failed: 0x%08X", rc);
    ose::kill_proc(ose::current_process());
  }
  const utils::dispatch_map_s map[] = {{NP_PTS_SELECT, sock_helper_select_socket},
                                       {NP_PTS_AGENT_DIED, sock_helper_attach_handler}};
  uint32_t registration = 0;
  if (const uint32_t rc = utils::dispatch_Register(dispatcher, map, 2, &registration, ose::toWord32(s));
      rc != utils::DISPATCH_DONE) {
    SS_TERROR(NP_PTS_COMPONENT, "dispatch_Register failed: 0x%08X", rc);
    ose::kill_proc(ose::current_process());
  }
  // Kept on the helper's stack, so the sender test in the loop does not have to read the agent's
  // block each time.
  const ose::PROCESS agent = s->agent;
  SS_TDEBUG(NP_PTS_COMPONENT, "attach()ing to Agent");
  // This signal is left with the system by attach and comes back when the agent ends, which is how
  // the helper learns of it even while it waits on the socket.
  ose::SIGNAL* death = ose::alloc(4, NP_PTS_AGENT_DIED);
  ose::attach(&death, agent);
  static const ose::SIGSELECT kAny[] = {0};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(kAny);
    SS_TDEBUG(NP_PTS_COMPONENT, "received signal 0x%08X", ose::get32(sig, 0));
    // Only the agent asks, and only its death ends the helper.
    uint8_t consumed = 0;
    if (ose::sender(&sig) == agent) utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    // Signals from other senders, and those the dispatcher left alone, are still the helper's own
    // and have to be freed.
    if (!consumed) ose::free_buf(&sig);
  }
}

}  // namespace

namespace {

// The mailbox registers by offset, and whether their value is decoded
// (0 none, 1 interrupt status, 2 the NP's doorbell, 3 the host's).
struct MailboxRegister {
  uint8_t offset;
  const char* name;
  uint8_t decoding;
};
constexpr MailboxRegister kMailbox[] = {
    {0x00, "PCI_INTERR_STA", 1},  {0x08, "PCI_INTERR_ENA", 1},   {0x40, "E2P_MSG_RESOURCE", 0},
    {0x48, "E2P_MSG_ADDRESS", 0}, {0x58, "E2P_DOORBELL", 2},     {0x68, "P2E_MSG_ADDRESS", 0},
    {0x70, "P2E_DOORBELL", 3},    {0x80, "E2H_MSG_RESOURCE", 0}, {0x88, "E2H_MSG_ADDRESS", 0},
    {0x98, "E2H_DOORBELL", 2},    {0xA8, "H2E_MSG_ADDRESS", 0},  {0xB0, "H2E_DOORBELL", 3},
};

// The fields of a command after its type: words from +12.
bool has_words(uint32_t length, uint32_t words) { return length >= 12 + 4 * words; }
// Counts words behind the 12 bytes of header, type and reference: field 0 is at offset 12 and
// field 2 at 20. It does not check the length, so has_words must have accepted n + 1 words before.
uint32_t field(const uint8_t* message, uint32_t n) { return ose::get32(message, 12 + 4 * n); }

}  // namespace

const char* getCmdType(uint32_t type) {
  if (type == SIM_PLB_MBX_READ) return "SIM_PLB_MBX_READ";
  if (type == SIM_PLB_MBX_WRITE) return "SIM_PLB_MBX_WRITE";
  return "UNABLE TO PARSE COMMAND TYPE";
}

// Compares the whole value, not a bit: 8 alone has a name, while 8 combined with other bits falls
// to the other text.
const char* getInterruptStatusRegisterValue(uint32_t value) {
  return value == 8 ? "PCI_INTERR_E2H_DOORBELL" : "UNABLE TO PARSE EPC ORIGINATED VALUE";
}

// Origin 0 means the host side rang, any other origin the NP side. The same value 0x80000000
// therefore has two meanings. Values with more than one bit set match no case.
const char* getDoorBellRegisterValue(uint32_t origin, uint32_t value) {
  if (origin == 0) return value == 0x80000000 ? "PPC_TRANSMIT_FRAME" : "UNABLE TO PARSE CP ORIGINATED VALUE";
  switch (value) {
    case 0x08000000: return "GPH_FATAL_ERROR";
    case 0x10000000: return "GPH_NO_BUFFERS";
    case 0x20000000: return "GPH_TRANSMIT_COMPLETE";
    case 0x40000000: return "GPH_RECEIVE_DATA";
    case 0x80000000: return "GPH_RECEIVE_CONTROL";
    default: return "UNABLE TO PARSE EPC ORIGINATED VALUE";
  }
}

// Builds a D6 address from three fields that do not overlap: the low 20 bits times 32 pick a
// 32-byte row, bits 20 and 21 an 8-byte step within it, and bits 22 and 23 land at 25 and 26. For
// 0x500001 that is 0x2000000 + 0x20 + 8, so base + 0x2000028. Higher bits are ignored.
uint32_t tr_addr_np2h(uint32_t npAddress) {
  return d6mms_getd6base() + (npAddress & 0xC00000) * 8 + (npAddress & 0xFFFFF) * 32 + ((npAddress & 0x300000) >> 17);
}

// Writes one trace line for a mailbox command. Address and value are both needed, so a message
// under 12 + 2 * 4 = 20 bytes is reported as too short and not read further.
void decode_sim_plb_mbx(const uint8_t* message, uint32_t length) {
  if (!has_words(length, 2)) {
    SS_TDEBUG(NP_PTS_COMPONENT, "decode_sim_plb_mbx: command too short (%u bytes)", length);
    return;
  }
  const char* command = getCmdType(ose::get32(message, 4));
  const uint32_t reference = ose::get32(message, 8), address = field(message, 0), value = field(message, 1);
  for (const MailboxRegister& r : kMailbox) {
    // The low byte alone identifies the register, so the mailbox's base address does not matter
    // here.
    if (r.offset != (address & 0xFF)) continue;
    const char* meaning = r.decoding == 1   ? getInterruptStatusRegisterValue(value)
                          : r.decoding == 2 ? getDoorBellRegisterValue(1, value)
                          : r.decoding == 3 ? getDoorBellRegisterValue(0, value)
                                            : nullptr;
    if (meaning)
      SS_TDEBUG(NP_PTS_COMPONENT, "decode_sim_plb_mbx: %s (ref %u) regaddr(0x%08X %s), value(0x%08X %s)", command,
                reference, address, r.name, value, meaning);
    else
      SS_TDEBUG(NP_PTS_COMPONENT, "decode_sim_plb_mbx: %s (ref %u) regaddr(0x%08X %s), value(0x%08X)", command,
                reference, address, r.name, value);
    return;
  }
  SS_TDEBUG(NP_PTS_COMPONENT, "decode_sim_plb_mbx: Unable to decode %s (ref %u), regaddr(0x%08X), value(0x%08X)",
            command, reference, address, value);
}

// Tracing only: the message is neither changed nor sent. Each length test comes before the reads
// it covers, so a truncated command ends in a log line or a silent return.
void dump_sim_dd_cmd(const uint8_t* message, uint32_t length) {
  if (length < SIM_HEADER_BYTES) return;
  if (!(ose::get16(message, 0) & kSimCommand)) {
    SS_TDEBUG(NP_PTS_COMPONENT, "SIM_COMMAND flag is not set in header.");
    return;
  }
  // The fields each type needs after its type and reference.
  static constexpr uint32_t kWords[] = {0, 1, 2, 2, 2, 3, 3, 3, 0};
  // A message too short to hold type and reference gets type 0 and leaves at the next test. That
  // test also bounds the type before it is used as an index into kWords.
  const uint32_t type = has_words(length, 0) ? ose::get32(message, 4) : 0;
  if (type == 0 || type > SIM_LOAD) return;
  if (!has_words(length, kWords[type])) {
    SS_TDEBUG(NP_PTS_COMPONENT, "dump_sim_dd_cmd: command %u too short (%u bytes)", type, length);
    return;
  }
  const uint32_t ref = ose::get32(message, 8);
  switch (type) {
    case SIM_CAB_READ:
      SS_TDEBUG(NP_PTS_COMPONENT, "SIM_CAB_READ (ref: %u), register (0x%08X)", ref, field(message, 0));
      break;
    case SIM_CAB_WRITE:
      SS_TDEBUG(NP_PTS_COMPONENT, "SIM_CAB_WRITE (ref: %u), register (0x%08X), value (0x%08X)", ref, field(message, 0),
                field(message, 1));
      break;
    case SIM_PLB_MBX_READ:
    case SIM_PLB_MBX_WRITE: decode_sim_plb_mbx(message, length); break;
    case SIM_EVENT:
      SS_TDEBUG(NP_PTS_COMPONENT, "SIM_EVENT (ref: %u), eventID (%08X), ed1 (%08X), ed2 (%08X)", ref, field(message, 0),
                field(message, 1), field(message, 2));
      break;
    case SIM_MEM_READ:
    case SIM_MEM_WRITE:
      SS_TDEBUG(NP_PTS_COMPONENT, "%s (ref: %u), np_addr (0x%08X), ht (%u), wd (%u), host_addr (0x%08X)",
                type == SIM_MEM_READ ? "SIM_MEM_READ" : "SIM_MEM_WRITE", ref, field(message, 0), field(message, 1),
                field(message, 2), tr_addr_np2h(field(message, 0)));
      break;
    case SIM_LOAD: SS_TDEBUG(NP_PTS_COMPONENT, "SIM_LOAD"); break;
    default: break;
  }
}

// Without state there is no helper to compare with, and the doorbell is refused.
bool sim_pts_doorbell_sender_ok(ose::PROCESS sender) {
  const sim_pts_cb_s* s = sim_cb();
  return s && sender == s->sockHelper;
}

uint32_t sim_pts_init(const uint8_t* config) {
  sim_pts_cb_s* s = make_own_state<sim_pts_cb_s>(kSimVariable);
  if (!s) return NP_RC_PTS_SOCK_ERR;
  // The fields are filled before the helper is started, since it reads agent as soon as it has its
  // dispatcher.
  s->agent = ose::current_process();
  s->port = ose::get16(config, np_pts_config_s::kSimPort);
  s->address = ose::get32(config, np_pts_config_s::kSimAddress);
  SS_TDEBUG(NP_PTS_COMPONENT, "creating sock_helper");
  // The lambda captures the pointer, not a copy, so the helper sees the sd that a later
  // sim_pts_open or sim_pts_close stores.
  s->sockHelper = ose::create_process(
      ose::OS_PRI_PROC, kSockHelperName, [s] { sock_helper(s); }, kSockHelperStack, kSockHelperPriority, 0, 0, nullptr,
      0, 0);
  SS_TDEBUG(NP_PTS_COMPONENT, "starting sock_helper");
  ose::start(s->sockHelper);
  SS_TDEBUG(NP_PTS_COMPONENT, "done initializing successfully");
  return 0;
}

// Connects and then arms the helper. The state's sd is set only once the connection stands, so a
// failed attempt closes its own descriptor and leaves the state as it was.
uint32_t sim_pts_open() {
  sim_pts_cb_s* s = sim_cb();
  if (!s) return NP_RC_PTS_NOT_INITIALIZED;
  SS_TDEBUG(NP_PTS_COMPONENT, "opening control channel to simulator");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(s->port);
  to.sin_addr.s_addr = htonl(s->address);
  const int sd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sd < 0) {
    trace_errno("socket", sd);
    return NP_RC_PTS_SOCK_ERR;
  }
  SS_TDEBUG(NP_PTS_COMPONENT, "socket() successful: sd = %d", sd);
  int rc = ::connect(sd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (rc < 0 && errno == EINPROGRESS) {
    // On a non-blocking socket the connection is still being made. The socket turns writable when
    // the attempt ends, well or badly, and SO_ERROR tells which.
    ose::wait_fd(sd, EPOLLOUT);
    int error = 0;
    socklen_t size = sizeof error;
    getsockopt(sd, SOL_SOCKET, SO_ERROR, &error, &size);
    // The result of the attempt is put into errno because trace_errno reports from there.
    errno = error;
    rc = error ? -1 : 0;
  }
  if (rc != 0) {
    trace_errno("connect", rc);
    ::close(sd);
    return NP_RC_PTS_CONNECT_ERR;
  }
  // Each message is a frame on its own: Nagle's algorithm would hold a
  // frame back until the simulator acknowledged the one before.
  const int on = 1;
  ::setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Has to come before arm_helper: the helper ignores a request while sd is negative, and no
  // doorbell would follow.
  s->sd = sd;
  SS_TDEBUG(NP_PTS_COMPONENT, "connect() successful");
  SS_TDEBUG(NP_PTS_COMPONENT, "sending signal to sock_helper to start selecting");
  arm_helper(*s);
  return 0;
}

uint32_t sim_pts_close() {
  sim_pts_cb_s* s = sim_cb();
  if (!s) return NP_RC_PTS_NOT_INITIALIZED;
  SS_TDEBUG(NP_PTS_COMPONENT, "disabling TS Control Frame Tracing");
  np::np_ts_set_trace_format(0);
  if (s->sd >= 0) ::close(s->sd);
  // Marks the connection as gone, so a second close does not touch the descriptor number, which
  // the system may have given to another file by then. The helper process stays for the next open.
  s->sd = -1;
  return 0;
}

// Sends the frame as one message with flags 0. The Rbuf is released once the whole message is
// written; after an error return it still belongs to the caller.
uint32_t sim_pts_transmit(uint8_t* rbuf) {
  const sim_pts_cb_s* s = sim_cb();
  if (!s) return NP_RC_PTS_NOT_INITIALIZED;
  SS_TDEBUG(NP_PTS_COMPONENT, "sim_pts_transmit: (Rbuf 0x%08X)", ose::toWord32(rbuf));
  const uint8_t* payload = np::np_rbuf_payload(rbuf);
  const uint32_t length = ose::get32(rbuf, np::np_rbuf::kLength);
  // The order matters: length is first held to the buffer's room, then payload plus trailer to
  // what the 16-bit length field can say, which makes 65531 the largest payload.
  if (!payload || length > np::np_rbuf_room(rbuf) || length + kTrailer > 0xFFFF) return NP_RC_PTS_INVALID_RBUF;
  // The 4 bytes behind the payload go too, as far as the buffer has them.
  std::vector<uint8_t> message = sim_message(0, payload, length);
  // With a payload of 60 in a buffer with room for 62, two trailer bytes are copied from the
  // buffer and the resize below adds two zeros. Reading all 4 would run past the buffer's end.
  const uint32_t trailer = std::min(kTrailer, np::np_rbuf_room(rbuf) - length);
  message.insert(message.end(), payload + length, payload + length + trailer);
  message.resize(SIM_HEADER_BYTES + length + kTrailer);
  // sim_message wrote the payload length alone, so the field is rewritten to include the trailer.
  // For a payload of 60 it says 64, and the message is 68 bytes with its header.
  ose::put16(message.data(), 2, uint16_t(length + kTrailer));
  if (const ssize_t rc = write_all(s->sd, message); rc < 0) {
    trace_errno("write()", rc);
    return NP_RC_PTS_WRITE_ERR;
  }
  np::np_rbuf_release(rbuf);
  return 0;
}

// One recv per doorbell, of at most kReadBytes. Whatever remains in the socket makes it readable
// again for the next wait, so a long stream is handled over several doorbells.
uint32_t sim_pts_receive() {
  sim_pts_cb_s* s = sim_cb();
  if (!s || s->sd < 0) return NP_RC_PTS_NOT_INITIALIZED;
  SS_TDEBUG(NP_PTS_COMPONENT, "about to rcv data from socket");
  uint8_t data[kReadBytes];
  const ssize_t n = ::recv(s->sd, data, sizeof data, 0);
  if (n < 0 && errno == EAGAIN) {
    // The helper waits once per request. Without arming it again here, a doorbell that found no
    // data would be the last one.
    arm_helper(*s);
    return 0;
  }
  if (n < 0) {
    trace_errno("read()", n);
    // Closing sets sd to -1, and the helper is not armed on this path, so reception stops until
    // the next sim_pts_open.
    sim_pts_close();
    return NP_RC_PTS_READ_ERR;
  }
  if (n == 0) {
    SS_TERROR(NP_PTS_COMPONENT, "connection closed.");
    sim_pts_close();
    return NP_RC_PTS_CONN_CLOSED;
  }
  SS_TDEBUG(NP_PTS_COMPONENT, "parsing frame received from socket()");
  SS_TDEBUG(NP_PTS_COMPONENT, "received raw data size = %d", int(n));
  sim_pts_parse(&s->rcv, data, uint32_t(n), sim_pts_rcv);
  // Armed after parsing, so the helper does not ring again for bytes this call was still handling.
  arm_helper(*s);
  return 0;
}

// Sends a SIM_LOAD command: type, reference 0, start, count and target as words, then the file
// name. The name goes without a terminating zero; its length follows from the header. A name of 8
// characters gives a body of 28 and a message of 32 bytes.
uint32_t sim_pts_load_simfile(uint32_t start, uint32_t count, uint32_t target, const char* name) {
  const sim_pts_cb_s* s = sim_cb();
  if (!s) return NP_RC_PTS_NOT_INITIALIZED;
  // Looks at no more than 101 characters, so an unterminated name is not followed further. Null is
  // given the length 101 as well, and one test refuses both; a name of exactly 100 is accepted.
  const size_t length = name ? strnlen(name, kMaxSimFileName + 1) : kMaxSimFileName + 1;
  if (length > kMaxSimFileName) {
    SS_TERROR(NP_PTS_COMPONENT, "filename error: NULL or too long");
    return NP_RC_PTS_INVALID_SIMFNAME;
  }
  SS_TDEBUG(NP_PTS_COMPONENT, "sending simfile: \"%s\" sa: 0x%08X, num_inst: %u, targetNp: %u", name, start, count,
            target);
  std::vector<uint8_t> body(kSimLoadFixed + length);
  ose::put32(body.data(), 0, SIM_LOAD);
  ose::put32(body.data(), 4, 0);
  ose::put32(body.data(), 8, start);
  ose::put32(body.data(), 12, count);
  ose::put32(body.data(), 16, target);
  std::memcpy(body.data() + kSimLoadFixed, name, length);
  // The flag marks this as a command, which dump_sim_dd_cmd requires before it decodes; frames
  // from sim_pts_transmit carry 0 there.
  const std::vector<uint8_t> command = sim_message(kSimCommand, body.data(), uint32_t(body.size()));
  dump_sim_dd_cmd(command.data(), uint32_t(command.size()));
  if (const ssize_t rc = write_all(s->sd, command); rc < 0) {
    trace_errno("write()", rc);
    return NP_RC_PTS_WRITE_ERR;
  }
  ose::delay(1);
  return 0;
}

}  // namespace hal
