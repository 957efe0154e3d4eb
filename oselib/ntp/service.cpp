// The two processes of the service, the manager's requests and their replies,
// and the checks that keep the configuration and the socket in step.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appmgr/signals/name_signals.h"
#include "loadmod/heap/heap.h"
#include "ntp_impl.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/kalloc.h"
#include "utils/unixSignal/unixSignal.h"

namespace ntpk {

// Both processes work on this one object: tq_ntp fills it at start and looks after the
// configuration request, while tq_ntp_hand runs the requests, the timer and the socket. In this
// file only the handler advances operTime, and tq_ntp reads it to space its retries.
NtpState ntp;

namespace {

constexpr ose::OSTIME kMainWait = 10000;        // tq_ntp checks its configuration at least this often
constexpr ose::OSTIME kNameServerWait = 30000;  // each wait for the name server
constexpr uint32_t kConfigRetrySeconds = 30;    // of operTime between requests for the configuration
constexpr uint32_t kSocketRetrySeconds = 10;    // of operTime between socket attempts
// Milliseconds. The tick handler adds tick / 1000 to operTime, so a period has to be a whole
// number of seconds: 1500 would count as 1, and anything below 1000 would stop operTime
// altogether.
constexpr ose::OSTIME kTickEnabled = 1000, kTickDisabled = 10000;
constexpr ose::OSADDRESS kHandlerStack = 2048;

// The least bytes of each request (its fixed fields), and of its reply.
struct Layout {
  // handle_request looks its row up by `number`, refuses a signal shorter than `request` and grows
  // the buffer to `reply` before perform writes into it. A reply size too small for the fields
  // written would let perform write past the buffer.
  ose::SIGSELECT number;
  uint32_t request;
  uint32_t reply;
};
// A new request needs a row here and a case in perform, and forwarded() must accept its number or
// tq_ntp will not pass it on. The "+ 1" rows demand at least one byte of path, or the stratum
// byte. Where a reply carries more than its request, as with NTP_DEL_LOCAL_CLOCK_REQUEST (4 to 8
// bytes), the extra room holds the result code at offset 4 or the values read back.
constexpr Layout kLayouts[] = {
    {NTP_ADD_IP_SERVER_REQUEST, kIpRequestBytes, kIpRequestBytes},
    {NTP_ADD_LNH_SERVER_REQUEST, kLnhPath + 1, kLnhPath + 1},
    {NTP_DEL_IP_SERVER_REQUEST, kDelTarget + 4, kDelTarget + 4},
    {NTP_DEL_LNH_SERVER_REQUEST, kDelTarget + 1, kDelTarget + 1},
    {NTP_ADD_IP_PEER_REQUEST, kIpRequestBytes, kIpRequestBytes},
    {NTP_ADD_LNH_PEER_REQUEST, kLnhPath + 1, kLnhPath + 1},
    {NTP_DEL_IP_PEER_REQUEST, kDelTarget + 4, kDelTarget + 4},
    {NTP_DEL_LNH_PEER_REQUEST, kDelTarget + 1, kDelTarget + 1},
    {NTP_ADD_BROADCAST_REQUEST, kBroadcastRequestBytes, kBroadcastRequestBytes},
    {NTP_DEL_BROADCAST_REQUEST, kDelTarget + 4, kDelTarget + 4},
    {NTP_ADD_MANYCAST_CLIENT_REQUEST, kManycastRequestBytes, kManycastRequestBytes},
    {NTP_DEL_MANYCAST_CLIENT_REQUEST, kDelTarget + 4, kDelTarget + 4},
    {NTP_ADD_MANYCAST_SERVER_REQUEST, kGroups, kGroups},
    {NTP_DEL_MANYCAST_SERVER_REQUEST, kGroups, kGroups},
    {NTP_ADD_MULTICAST_CLIENT_REQUEST, kGroups, kGroups},
    {NTP_DEL_MULTICAST_CLIENT_REQUEST, kGroups, kGroups},
    {NTP_SET_PARAMETERS_REQUEST, kParametersBytes, kParametersBytes},
    {NTP_GET_PARAMETERS_REQUEST, 4, kParametersBytes},
    {NTP_AUTH_KEYS_REQUEST, kKeys, kKeys},
    {NTP_ADD_LOCAL_CLOCK_REQUEST, kLocalStratum + 1, kLocalStratum + 1},
    {NTP_DEL_LOCAL_CLOCK_REQUEST, 4, 8},
    {NTP_GLOBAL_CONFIG_REQUEST, kConfigBytes, kConfigBytes},
    {NTP_GLOBAL_OPER_REQUEST, 4, kGlobalOperBytes},
    {NTP_PEER_OPER_REQUEST, kPeerOperAddress + 4, kPeerOperBytes},
};

const Layout* layout_of(ose::SIGSELECT number) {
  for (const Layout& l : kLayouts)
    if (l.number == number) return &l;
  return nullptr;
}

// `format` must hold exactly one conversion, for an unsigned int. Text beyond 149 characters is
// cut off by snprintf.
void warn(const char* format, uint32_t number) {
  char text[150];
  std::snprintf(text, sizeof text, format, number);
  ntpk_evt_IntWarning(text);
}

// These values hold until a set request replaces them. haveConfig stays 0, so they do not count as
// a received configuration, and since adminMode is disabled the socket check opens nothing in the
// meantime.
void ntp_defaultConfig() {
  ntp.adminMode = kAdminDisabled;
  ntp.debugMask = 3;
  ntp.timeOptions = 0x13;
  ntp.stepoutSeconds = 900;
  ntp.weightParam1 = 10;
  ntp.weightParam2 = 15;
  ntp.weightParam3 = 60;
  ntp.weightParam4 = 5;
  ntp.weightParam5 = 1;
  ntp.requestTimeout = 10;
  ntp.rtcInterval = 10;
}

// The configuration words in the order of NTP_GLOBAL_CONFIG_REQUEST.
uint32_t* const kConfigFields[] = {&ntp.adminMode,    &ntp.debugMask,      &ntp.timeOptions,  &ntp.stepoutSeconds,
                                   &ntp.weightParam1, &ntp.weightParam2,   &ntp.weightParam3, &ntp.weightParam4,
                                   &ntp.weightParam5, &ntp.requestTimeout, &ntp.rtcInterval};

// Any operation other than set is a read: the eleven current words are written into the buffer,
// which then goes back as the reply. A set leaves the buffer as it came, so its reply echoes the
// values sent.
void ntpGlobalConfig(ose::SIGNAL* r) {
  if (ose::get32(r, kConfigOperation) != kConfigOperationSet) {
    for (size_t i = 0; i < std::size(kConfigFields); ++i) ose::put32(r, kConfigWords + 4 * i, *kConfigFields[i]);
    return;
  }
  const uint32_t mode = ose::get32(r, kConfigWords);
  if (mode != kAdminEnabled && mode != kAdminDisabled)
    ntp_dbgprintf1("tq_ntp_hand: unexpected adminMode value %d\n", int(mode));
  // Starts at 1 because word 0, adminMode, is not stored as received: whatever is not
  // kAdminEnabled becomes kAdminDisabled, so the rest of the service meets just these two values.
  for (size_t i = 1; i < std::size(kConfigFields); ++i) *kConfigFields[i] = ose::get32(r, kConfigWords + 4 * i);
  ntp.adminMode = mode == kAdminEnabled ? kAdminEnabled : kAdminDisabled;
  ntp.haveConfig = 1;
}

// Applies the bits in sequence and stops at the first failure. If the kept socket cannot be opened
// nothing has changed yet; if the broadcast client fails, the KEEP_SOCKET change already made
// stays, and fast start and the copied bits keep their old values.
uint32_t ntpSetParameters(uint32_t bits) {
  if (bits & NTP_PARAM_KEEP_SOCKET) {
    if (!ntp.socketOpen && !ntpOpenSocket()) return NTP_NO_SOCKET;
    ntp.parameters |= NTP_PARAM_KEEP_SOCKET;
  } else {
    // The flag is cleared before the call, so ntpIpPeerCloseSocket works on parameters that no
    // longer ask for the socket. The broadcast branch below keeps the same order.
    ntp.parameters &= ~NTP_PARAM_KEEP_SOCKET;
    ntpIpPeerCloseSocket();
  }
  if (bits & NTP_PARAM_BCAST_CLIENT) {
    ntp.parameters |= NTP_PARAM_BCAST_CLIENT;
    if (uint32_t rc = ntpIpPeerOpenSocket(); rc != NTP_OK) {
      ntp.parameters &= ~NTP_PARAM_BCAST_CLIENT;
      return rc;
    }
  } else {
    ntp.parameters &= ~NTP_PARAM_BCAST_CLIENT;
    ntpIpPeerCloseSocket();
  }
  // Fast start is armed once per process life: never again once it fired.
  if ((bits & NTP_PARAM_FAST_START) && !ntp.clockSetByFastStart)
    ntp.parameters |= NTP_PARAM_FAST_START;
  else
    ntp.parameters &= ~NTP_PARAM_FAST_START;
  // These bits need no action of their own and are taken over as they are. The merge leaves the
  // flags handled above untouched and drops request bits that are not named in the mask.
  constexpr uint32_t kCopied = NTP_PARAM_DISCIPLINE | NTP_PARAM_ALLOW_PANIC | NTP_PARAM_ALLOW_STEP |
                               NTP_PARAM_AUTH_REQUIRED | NTP_PARAM_BCAST_ON_LOCAL;
  ntp.parameters = (ntp.parameters & ~kCopied) | (bits & kCopied);
  return NTP_OK;
}

// Joins (or leaves) the groups of a list request.
uint32_t ntpGroups(ose::SIGNAL* r, uint32_t size, bool join, bool manycast) {
  // `size` is the length as received, at least kGroups by the layout check. Dividing the remaining
  // bytes, rather than multiplying the count, keeps a huge count from wrapping: 0x40000000 * 4 is
  // 0 in 32 bits and would pass. With 10 bytes after the header at most 2 groups are accepted.
  const uint32_t count = ose::get32(r, kGroupCount);
  if (count > (size - kGroups) / 4) return NTP_GROUP_FAILED;  // a list beyond the signal
  // Joining opens the socket when there is none; leaving does not, and reports NTP_NO_SOCKET
  // instead.
  if (join ? !ntp.socketOpen && !ntpOpenSocket() : !ntp.socketOpen) return NTP_NO_SOCKET;
  if (join) {
    if (manycast)
      ntp.manycastServer = 1;
    else
      ntp.parameters |= NTP_PARAM_BCAST_CLIENT;
  }
  bool failed = false;
  // One failing group does not end the loop. The others are still joined or left, and the caller
  // learns only that at least one failed.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t group = ose::get32(r, kGroups + 4 * i);
    failed |= !(join ? ntpAddMulticast(group) : ntpDelMulticast(group));
  }
  return failed ? NTP_GROUP_FAILED : NTP_OK;
}

void put_double(ose::SIGNAL* r, size_t off, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  ose::put64(r, off, bits);
}

// Goes through int64_t because converting a negative double straight to an unsigned type is
// undefined in C++. A value of -1.5 becomes -1 and is sent as 0xFFFFFFFF.
uint32_t to_unsigned(double value) { return uint32_t(int64_t(value)); }

void ntpGlobalOper(ose::SIGNAL* r) {
  ntp_SaveClockOperStats();
  // 2 is not enabled, 1 is enabled with both configuration and socket, and 3 is enabled with one
  // of them still absent.
  const uint32_t state = ntp.adminMode != kAdminEnabled ? 2 : ntp.haveConfig && ntp.socketOpen ? 1 : 3;
  const uint32_t words[] = {state,           uint32_t(ntp.socketFd), ntp.socketOpen ? 1u : 2u,
                            ntp.currentTime, ntp.operTime,           ntp.droppedPackets};
  // Six words take bytes 4 to 27, the four doubles 32 to 63 and the seven tail words 64 to 91.
  // Bytes 28 to 31 are not written, which puts the doubles on multiples of 8. A change to either
  // array moves these offsets.
  for (size_t i = 0; i < std::size(words); ++i) ose::put32(r, 4 + 4 * i, words[i]);
  put_double(r, 32, ntp.clockOffset);
  put_double(r, 40, ntp.weightOffset);
  put_double(r, 48, ntp.drift);
  put_double(r, 56, ntp.weight);
  const uint32_t tail[] = {
      to_unsigned(ntp.weightBase),      ntp.clockStatistic, ntp.savedState, ntp.savedTcCounter, ntp.savedLastTime,
      to_unsigned(ntp.savedLastOffset), ntp.lastRtcUpdate};
  for (size_t i = 0; i < std::size(tail); ++i) ose::put32(r, 64 + 4 * i, tail[i]);
}

void ntpPeerOper(ose::SIGNAL* r) {
  // Only an association in client mode is looked up. One that is not found is not reported as an
  // error: its numeric fields are answered as zeros and its texts as empty strings.
  const Peer* p = ntpFindExistingIp(ose::get32(r, kPeerOperAddress), nullptr, MODE_CLIENT);
  auto* bytes = reinterpret_cast<uint8_t*>(r);
  auto word = [&](unsigned n, uint32_t value) { ose::put32(r, 4 * n, value); };
  // Both texts are cleared before the lookup result is used, so they stay empty when there is no
  // association, and the reference time also when its timestamp is zero.
  std::memset(bytes + kPeerOperRefTime, 0, kPeerOperTextBytes);
  std::memset(bytes + kPeerOperIdentifier, 0, kPeerOperTextBytes);
  if (!p) {
    for (unsigned n : {2u, 3u, 4u, 46u, 47u}) word(n, 0);
    for (unsigned n = 18; n <= 32; ++n) word(n, 0);
    return;
  }
  word(2, p->stratum);
  word(3, p->flash);
  word(4, p->refid);
  if (ts_value(p->reftime)) ntpDumpTime(reinterpret_cast<char*>(bytes + kPeerOperRefTime), p->reftime);
  const uint32_t counters[] = {p->valid,
                               p->reach,
                               p->unreach,
                               p->update,
                               p->outdate,
                               p->nextdate,
                               p->responses,
                               p->requests,
                               p->unsolicited,
                               p->timeouts,
                               p->address,
                               uint32_t(p->flags & PEER_BURST),
                               uint32_t(p->flags & PEER_PREFER),
                               p->minpoll,
                               p->maxpoll};
  // The fifteen counters fill words 18 to 32, the same range that is zeroed above when nothing is
  // found, so both places must change together. The two flag entries carry the masked bit, not 0
  // or 1, so a reader should test them for nonzero.
  for (unsigned i = 0; i < std::size(counters); ++i) word(18 + i, counters[i]);
  word(46, p->status);
  word(47, p->requestState);
  std::snprintf(reinterpret_cast<char*>(bytes + kPeerOperIdentifier), kPeerOperTextBytes, "%08x-%08x", p->address,
                ose::toWord32(p));
}

// Runs one request on its buffer (grown to its reply's size) and fills the
// reply's fields.
void perform(ose::SIGSELECT number, ose::SIGNAL* r, uint32_t size) {
  auto result = [&](uint32_t code) { ose::put32(r, 4, code); };
  switch (number) {
    case NTP_ADD_IP_SERVER_REQUEST: return result(ntpAddIpServer(r));
    case NTP_ADD_IP_PEER_REQUEST: return result(ntpAddIpPeer(r));
    case NTP_ADD_LNH_SERVER_REQUEST: return result(ntpAddLnhServer(r));
    case NTP_ADD_LNH_PEER_REQUEST: return result(ntpAddLnhPeer(r));
    case NTP_ADD_BROADCAST_REQUEST: return result(ntpAddBroadcast(r));
    case NTP_ADD_MANYCAST_CLIENT_REQUEST: return result(ntpAddManycastClient(r));
    case NTP_DEL_IP_SERVER_REQUEST:
    case NTP_DEL_MANYCAST_CLIENT_REQUEST: return result(ntpDelIpAssociation(ose::get32(r, kDelTarget), MODE_CLIENT));
    case NTP_DEL_IP_PEER_REQUEST: return result(ntpDelIpAssociation(ose::get32(r, kDelTarget), MODE_ACTIVE));
    case NTP_DEL_BROADCAST_REQUEST: return result(ntpDelIpAssociation(ose::get32(r, kDelTarget), MODE_BROADCAST));
    case NTP_DEL_LNH_SERVER_REQUEST: return result(ntpDelLnhAssociation(request_path(r, kDelTarget), MODE_CLIENT));
    case NTP_DEL_LNH_PEER_REQUEST: return result(ntpDelLnhAssociation(request_path(r, kDelTarget), MODE_ACTIVE));
    case NTP_ADD_MANYCAST_SERVER_REQUEST: return result(ntpGroups(r, size, true, true));
    case NTP_DEL_MANYCAST_SERVER_REQUEST: return result(ntpGroups(r, size, false, true));
    case NTP_ADD_MULTICAST_CLIENT_REQUEST: return result(ntpGroups(r, size, true, false));
    case NTP_DEL_MULTICAST_CLIENT_REQUEST: return result(ntpGroups(r, size, false, false));
    case NTP_SET_PARAMETERS_REQUEST: return result(ntpSetParameters(ose::get32(r, kParameters)));
    case NTP_GET_PARAMETERS_REQUEST: result(NTP_OK); return ose::put32(r, kParameters, ntp.parameters);
    case NTP_AUTH_KEYS_REQUEST: return result(ntpAuthKeys(r, size));
    case NTP_ADD_LOCAL_CLOCK_REQUEST: return result(ntpAddLocalClock(ose::get8(r, kLocalStratum)));
    case NTP_DEL_LOCAL_CLOCK_REQUEST: return result(ntpDelLocalClock());
    case NTP_GLOBAL_CONFIG_REQUEST: return ntpGlobalConfig(r);
    case NTP_GLOBAL_OPER_REQUEST: return ntpGlobalOper(r);
    case NTP_PEER_OPER_REQUEST: return ntpPeerOper(r);
  }
}

// A request of the manager: refused when shorter than its fields, else run
// and answered in its own buffer, grown when the reply needs more room.
bool handle_request(ose::SIGNAL* sig) {
  // Returning true means the buffer is gone, either sent back or freed. With false the signal has
  // no layout row and still belongs to the caller.
  const ose::SIGSELECT number = ose::get32(sig, 0);
  const Layout* layout = layout_of(number);
  if (!layout) return false;
  const uint32_t size = ose::sigsize(&sig);
  if (size < layout->request) {
    ntp_dbgprintf1("tq_ntp_hand: short request %08x of %u bytes\n", number, size);
    warn("tq_ntp_hand: received short signal %08x", number);
    ose::free_buf(&sig);
    return true;
  }
  const ose::PROCESS from = ose::sender(&sig);
  if (size < layout->reply) {
    ose::resize(&sig, layout->reply);
    // Zeroes just the part added, so that fields perform does not fill are not sent with stale
    // memory. perform is given the old size, which keeps the list checks bound to what the sender
    // supplied.
    std::memset(reinterpret_cast<uint8_t*>(sig) + size, 0, layout->reply - size);
  }
  perform(number, sig, size);
  // A reply's number is its request's plus one. It is sent in the name of tq_ntp, the process the
  // client addressed, so a client that waits for an answer from that process gets it although the
  // handler did the work.
  ose::put32(sig, 0, number + 1);
  ose::send_w_s(&sig, ntp.mainPid, from);
  return true;
}

// The UDP socket follows adminMode; the Initialized event once the
// configuration is in and the socket is as asked.
void ose_NtpHandler_CheckSocket() {
  const bool enabled = ntp.adminMode == kAdminEnabled;
  // A lastSocketAttempt of 0 means never tried, which holds because operTime starts at 1. Opening
  // and closing share the stamp: after an attempt at operTime 5 the next of either kind is made at
  // 15 or later.
  const bool retry_due = !ntp.lastSocketAttempt || ntp.lastSocketAttempt + kSocketRetrySeconds <= ntp.operTime;
  if (enabled && !ntp.socketOpen) {
    if (!retry_due) {
      ntp_dbgprintf5("ose_NtpHandler_CheckSocket: won't retry open yet last: %d, oper: %d\n",
                     int(ntp.lastSocketAttempt), int(ntp.operTime));
    } else {
      ntp_dbgprintf5("ose_NtpHandler_CheckSocket: socket not open, attempting...\n");
      ntp.lastSocketAttempt = ntp.operTime;
      if (ntpOpenSocket())
        ntp_dbgprintf5("ose_NtpHandler_CheckSocket: socket opened OK\n");
      else
        ntp_dbgprintf1("ose_NtpHandler_CheckSocket: socket open FAILED\n");
    }
  } else if (enabled) {
    ntp_dbgprintf5("ose_NtpHandler_CheckSocket: socket already set up\n");
  } else if (ntp.socketOpen) {
    if (!retry_due) {
      ntp_dbgprintf5("ose_NtpHandler_CheckSocket: won't retry to close yet last: %d, oper: %d\n",
                     int(ntp.lastSocketAttempt), int(ntp.operTime));
    } else {
      ntp_dbgprintf5("ose_NtpHandler_CheckSocket: socket not closed, attempting...\n");
      ntp.lastSocketAttempt = ntp.operTime;
      if (ntpCloseSocket())
        ntp_dbgprintf5("ose_NtpHandler_CheckSocket: socket close OK\n");
      else
        ntp_dbgprintf1("ose_NtpHandler_CheckSocket: socket close FAILED\n");
    }
  } else {
    ntp_dbgprintf5("ose_NtpHandler_CheckSocket: socket already closed\n");
  }
  // Disabled with a closed socket also counts as asked, so a service configured to be off still
  // reports itself initialized.
  const bool socket_as_asked = enabled == (ntp.socketOpen != 0);
  if (!ntp.initEventTime && ntp.configEventTime && ntp.haveConfig && socket_as_asked) ntpk_evt_Initialized();
}

void handler_signal(ose::SIGNAL* sig, ose::OSTIME* tick) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  if (handle_request(sig)) return;
  switch (number) {
    case NTP_TIC:
      // Adds the period that has just run out, so this must come before *tick is set to the next
      // one. Coming from the disabled state it adds 10, then 1 for each enabled tick.
      ntp.operTime += *tick / 1000;
      if (ntp.adminMode == kAdminEnabled) {
        ntp_dbgprintf4("tq_handler: NTP_TIC, ntp Enabled\n");
        ntpTimer();
        ntpRtcUpdate();
        *tick = kTickEnabled;
      } else {
        ntp_dbgprintf4("tq_handler: NTP_TIC, ntp Disabled\n");
        *tick = kTickDisabled;
      }
      // The tick signal itself is used again for the next timeout, hence the return: reaching
      // free_buf below would release a buffer that now belongs to the timer.
      ose::request_tmo(*tick, &sig);
      return;
    case NTP_RECEIVE_PACKET:
      if (ose::sigsize(&sig) >= kRxBytes) ntpDumpPacket(reinterpret_cast<uint8_t*>(sig) + kRxPacket);
      ntp.packetReceived = 1;
      ntpReceive(sig);
      break;
    default:
      ntp_dbgprintf1("tq_ntp_hand: DEFAULT SIGNAL %08x\n", number);
      warn("tq_ntp_hand: received unexpected signal %08x", number);
  }
  ose::free_buf(&sig);
}

// ---------------------------------------------------------------------------
// tq_ntp

void ose_NtpKernel_CheckConfig() {
  // The configuration arrives as a request that tq_ntp forwards and the handler stores, so this
  // process notices it only by polling haveConfig after each signal or timeout.
  if (ntp.haveConfig) {
    ntp_dbgprintf5("ose_NtpKerel_CheckConfig: already have config\n");
    if (!ntp.configEventTime) ntpk_evt_ReceivedGlobalConfig();
    return;
  }
  // 0 stands for no request so far. After one at operTime 40 the next goes out at 70 at the
  // earliest.
  if (ntp.lastConfigRequest && ntp.lastConfigRequest + kConfigRetrySeconds > ntp.operTime) {
    ntp_dbgprintf5("ose_NtpKerel_CheckConfig: won't retry yet last: %d, oper: %d\n", int(ntp.lastConfigRequest),
                   int(ntp.operTime));
    return;
  }
  ntp_dbgprintf5("ose_NtpKerel_CheckConfig: requesting config\n");
  ose::PROCESS manager = 0;
  if (!ose::hunt(kManagerName, 0, &manager, nullptr)) {
    ntp_dbgprintf1("ose_NtpKernel_CheckConfig: HUNT FAILED\n");
    return;
  }
  ose::SIGNAL* ask = utils::kalloc(8, NTP_REQUEST_CONFIG);
  if (!ask) {
    ntp_dbgprintf1("ose_NtpKernel_CheckConfig: alloc of signal failed\n");
    return;
  }
  ose::put32(ask, 4, 0);
  // Stamped only once the manager is found and the signal allocated. A failure before this point
  // is therefore tried again on the next pass, without the 30 seconds of waiting.
  ntp.lastConfigRequest = ntp.operTime;
  ose::send(&ask, manager);
}

// Finds "ose_ns", publishes the own name there and watches it.
void ntpAttachToNameServer() {
  // The hunt signal comes back when "ose_ns" exists, so the loop below blocks tq_ntp until then
  // and reports an error after every 30 seconds without it. Other signals stay queued, as the
  // receive selects NTP_HUNT alone.
  ose::SIGNAL* hunt = ose::alloc(4, NTP_HUNT);
  ose::hunt("ose_ns", 0, nullptr, &hunt);
  static const ose::SIGSELECT kHunt[] = {1, NTP_HUNT};
  ose::SIGNAL* found;
  while (!(found = ose::receive_w_tmo(kNameServerWait, kHunt))) ose::error(NTP_ERR_NO_NAME_SERVER);
  ntp.nameServerPid = ose::sender(&found);
  ose::free_buf(&found);

  const size_t n = std::strlen(ntp.ownName);
  // 5 + n is the 4-byte signal number, the n characters of the name and its terminator, which the
  // copy of n + 1 bytes includes.
  ose::SIGNAL* add = utils::bkalloc(ose::OSBUFSIZE(5 + n), appmgr::NS_ADD_REQUEST);
  if (add) {
    std::memcpy(reinterpret_cast<uint8_t*>(add) + 4, ntp.ownName, n + 1);
    ose::send(&add, ntp.nameServerPid);
    static const ose::SIGSELECT kAdded[] = {1, appmgr::NS_ADD_REPLY};
    ose::SIGNAL* reply = ose::receive_from(kNameServerWait, kAdded, ntp.nameServerPid);
    if (!reply || ose::sigsize(&reply) < 8 || ose::get32(reply, 4) != 0) ose::error(NTP_ERR_NAME_REFUSED);
    if (reply) ose::free_buf(&reply);
  } else {
    ose::error(NTP_ERR_NAME_REFUSED);
  }
  ose::SIGNAL* watch = ose::alloc(4, NTP_ATTACH);
  // The kernel returns the NTP_ATTACH signal when the name server dies. main_signal then runs this
  // whole function again, which publishes the name with the new instance.
  ose::attach(&watch, ntp.nameServerPid);
}

// A start signal that can be read: its fields and a terminated name.
bool valid_start(ose::SIGNAL* sig) { return request_path(sig, kStartName) != nullptr; }

// Selects the start signal alone, so requests that arrive earlier wait in the queue until the main
// loop runs.
ose::SIGNAL* wait_for_start() {
  static const ose::SIGSELECT kStart[] = {1, NTP_START_REQUEST};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(kStart);
    if (valid_start(sig)) return sig;
    ntp_dbgprintf1("tq_ntp: malformed Start signal of %u bytes\n", ose::sigsize(&sig));
    warn("tq_ntp: received malformed 'Start' signal %08x", NTP_START_REQUEST);
    ose::free_buf(&sig);
  }
}

// The requests from ADD_IP_SERVER to AUTH_KEYS have even numbers and their replies the odd ones
// between them. The parity test keeps a stray reply from being forwarded as a request.
bool forwarded(ose::SIGSELECT n) {
  return (n >= NTP_ADD_IP_SERVER_REQUEST && n <= NTP_AUTH_KEYS_REQUEST && n % 2 == 0) ||
         n == NTP_ADD_LOCAL_CLOCK_REQUEST || n == NTP_DEL_LOCAL_CLOCK_REQUEST || n == NTP_GLOBAL_CONFIG_REQUEST ||
         n == NTP_GLOBAL_OPER_REQUEST || n == NTP_PEER_OPER_REQUEST;
}

void main_signal(ose::SIGNAL* sig, NtpTimestamp now) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  if (number == NTP_START_REQUEST) {
    ntp_dbgprintf1("tq_ntp: received unexpected Start signal\n");
    ntpk_evt_IntWarning("tq_ntp: received unexpected 'Start' signal");
  } else if (forwarded(number)) {
    // The original sender is kept on the forwarded signal, as handle_request answers whoever
    // ose::sender names. Sending gives the buffer away, so this branch must not reach the free_buf
    // at the end.
    ose::send_w_s(&sig, ose::sender(&sig), ntp.handlerPid);
    return;
  } else if (number == NTP_ATTACH) {
    ose::free_buf(&sig);
    ntpAttachToNameServer();
    return;
  } else if (number == NTP_LNH_PACKET) {
    if (ose::SIGNAL* rx = ntpLnhToReceive(sig, now))
      ose::send(&rx, ntp.handlerPid);
    else
      ntp_dbgprintf1("tq_ntp: malformed NTP_LNH_PACKET of %u bytes\n", ose::sigsize(&sig));
  } else {
    ntp_dbgprintf1("tq_ntp: UNKNOWN SIGNAL/PKT\n");
    warn("tq_ntp:unknown singal received %08x", number);
  }
  ose::free_buf(&sig);
}

// The low byte of a variable of the caller, into the same variable of `to`.
void copy_byte_variable(const char* name, ose::PROCESS to) {
  char* value = ose::get_env(ose::current_process(), name);
  if (!value) return;
  // Base 0 accepts decimal, 0x and octal notation, and the variable is rewritten in decimal:
  // "0x1FF" is 511, masked to 255 and set as "255".
  const unsigned byte = unsigned(std::strtoul(value, nullptr, 0)) & 0xFF;
  ose::free_buf(&value);
  ose::set_env(to, name, std::to_string(byte).c_str());
}

char* heap_copy(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(loadmod::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

double get_double(ose::SIGNAL* sig, size_t off) {
  const uint64_t bits = ose::get64(sig, off);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

void ose_ntp(int, char**) {
  ntp = {};
  ntp.mainPid = ose::current_process();
  // Starts at 1 so that a stamp taken from it is never 0, the value that means "not yet" in
  // lastConfigRequest and lastSocketAttempt.
  ntp.operTime = 1;
  ntp_defaultConfig();

  ntpk_evt_Start("waiting for NTP Mgr");
  ose::SIGNAL* start = wait_for_start();
  ntpk_evt_Start("received start signal from NTP Mgr");
  ntp.managerPid = ose::get32(start, kStartManager);
  ntp.driftInterval = ose::get32(start, kStartDriftInterval);
  ntp.useNameServer = ose::get32(start, kStartUseNameServer);
  // The name needs a copy of its own because the start buffer is later turned into the reply and
  // sent away. It must also be in place before ntpAttachToNameServer, which publishes it.
  ntp.ownName = heap_copy(request_path(start, kStartName));
  if (!ntp.ownName) {  // the start-up failed: the control process restarts the process
    ose::delay(1000);
    ose::kill_proc(ose::current_process());
  }
  if (ntp.useNameServer) ntpAttachToNameServer();

  // The new process does not run until ose::start below. That leaves time to set its environment
  // and to initialise the protocol, authentication and loop filter state before it handles its
  // first signal.
  ntp.handlerPid = ose::create_process(ose::OS_PRI_PROC, "tq_ntp_hand", tq_ntp_hand, kHandlerStack,
                                       ose::get_pri(ose::current_process()), 0, 0, nullptr, 0, 0);
  copy_byte_variable("VAZI_SUBSCRIBER", ntp.handlerPid);
  copy_byte_variable("VAZI_REALM", ntp.handlerPid);
  ntpProtoInit();
  ntpAuthInit();
  ntpLoopfilterInit(get_double(start, kStartDrift));
  ose::start(ntp.handlerPid);

  ose::put32(start, 0, NTP_START_REPLY);
  ose::put32(start, 4, NTP_OK);
  // Everything needed from the start signal, the drift included, has to be read before this line,
  // since the buffer now belongs to the receiver.
  ose::send(&start, ose::sender(&start));
  ose_NtpKernel_CheckConfig();

  for (;;) {
    ose::SIGNAL* sig = ose::receive_w_tmo(kMainWait, ose::kAnySignal);
    NtpTimestamp now;
    // Read directly after the receive, so that the time handed to ntpLnhToReceive lies close to
    // the packet's arrival and does not include the work done below.
    ntpGetTime(&now);
    if (sig) main_signal(sig, now);
    ose_NtpKernel_CheckConfig();
  }
}

void tq_ntp_hand() {
  ntp_dbgprintf4("NTP Handler Process started\n");
  ntp_dbgprintf4("NTP Handler Process started...setting up for sigIO\n");
  utils::Dispatcher* dispatcher = nullptr;
  if (utils::dispatch_Init(&dispatcher) != utils::DISPATCH_DONE) {
    ose::delay(1000);
    ose::kill_proc(ose::current_process());
  }
  ntp_bsdSigIO_EnvInit(dispatcher);
  utils::sig_Init(dispatcher);
  ose::OSTIME tick = kTickEnabled;
  ose::SIGNAL* tic = ose::alloc(4, NTP_TIC);
  ose::request_tmo(tick, &tic);

  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    const ose::SIGSELECT number = ose::get32(sig, 0);
    char name[40];
    ntp_dbgprintf4("tq_handler: NTP Handler Process received %08x\n", number);
    ntp_dbgprintf4("%s", ntpDumpSignal(number, name, sizeof name));
    uint8_t consumed = 0;
    // The dispatcher sees each signal first. One it handled but did not consume is freed here; one
    // it did not handle passes with its ownership to handler_signal.
    if (utils::dispatch_DispatchSignal(dispatcher, sig, &consumed) == utils::DISPATCH_DONE) {
      if (consumed) {
        ntp_dbgprintf4("tq_handler: signal Handled %08x, and consumed\n", number);
      } else {
        ntp_dbgprintf4("tq_handler: signal Handled %08x, but not consumed\n", number);
        ose::free_buf(&sig);
      }
      continue;
    }
    ntp_dbgprintf4("tq_handler: signal NOT handled %08x\n", number);
    handler_signal(sig, &tick);
    // Runs after each signal that reaches handler_signal, so a configuration request takes effect
    // on the socket at once, and the recurring tick drives the later retries. Signals handled by
    // the dispatcher skip it.
    ose_NtpHandler_CheckSocket();
  }
}

}  // namespace ntpk
