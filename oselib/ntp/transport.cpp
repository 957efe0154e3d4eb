// Transport: the UDP socket with signal-driven input, the receive filter,
// packets over the OS link handler, path resolution, and fast start.

#include <cstring>

#include "appmgr/signals/name_signals.h"
#include "kosInetApi/ksl.h"
#include "ntp_impl.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"
#include "utils/unixSignal/unixSignal.h"

namespace ntpk {
namespace {

using namespace kosInetApi;

constexpr int kSigInputReady = 23;         // POSIX signal of signal-driven input
constexpr uint32_t kReadBytes = 240;       // room for any datagram that could pass
constexpr ose::OSTIME kLookupWait = 2000;  // the name server's answer to a look-up

void socket_address(uint8_t out[KSL_SOCKADDR_IN_BYTES], uint32_t address, uint16_t port) {
  std::memset(out, 0, KSL_SOCKADDR_IN_BYTES);
  out[0] = KSL_SOCKADDR_IN_BYTES;
  out[1] = BSD_AF_INET;
  ose::put16(out, 2, port);
  ose::put32(out, 4, address);
}

void socket_layer_died(void*) {
  ntp_dbgprintf1("ntp_bsdSigIO: socket layer lost, the socket is gone\n");
  ntp.socketOpen = 0;
}

void socket_layer_found(void*) { ntp_dbgprintf5("ntp_bsdSigIO: socket layer found\n"); }

void ntp_bsdSigIO_Setup() {
  ntp_dbgprintf5("ntp_bsdSigIO_Setup: setting up for unix signals\n");
  if (ksl_fcntl(ntp.socketFd, BSD_F_SETFL, BSD_O_NONBLOCK) < 0)
    ntp_dbgprintf1("ntp_bsdSigIO_Setup: fcntl non-blocking failed, error %d\n", *ksl_errno());
  utils::sig_action action{ntp_bsdSigIO_Recv, {}, 0};
  utils::sigaction(kSigInputReady, &action, nullptr);
  utils::sig_set set{};
  utils::sigaddset(&set, kSigInputReady);
  int on = 1;
  ksl_ioctl(ntp.socketFd, BSD_FIOASYNC, &on);
  const int self = int(ose::current_process());
  ksl_fcntl(ntp.socketFd, BSD_F_SETOWN, self);
  ksl_ioctl(ntp.socketFd, BSD_FIOSETOWN, self);
  ntp_dbgprintf5("ntp_bsdSigIO_Setup: ..finished\n");
}

int ntp_bsdOpenSocket() {
  if (ntp.adminMode != kAdminEnabled) {
    ntp_dbgprintf5("ntp_bsdOpenSocket: returning FALSE, adminMode is Disabled\n");
    return 0;
  }
  ntp.localAddress = 0;
  ntp.localMulticast = 0;
  ntp.localPort = 65535;
  const int fd = ksl_socket(BSD_AF_INET, BSD_SOCK_DGRAM, BSD_IPPROTO_UDP);
  bool ok = fd >= 0;
  if (!ok) ntp_dbgprintf1("ntpOpenSocket: get socket failed\n");
  const int one = 1;
  if (ok && ksl_setsockopt(fd, BSD_SOL_SOCKET, BSD_SO_BROADCAST, &one, sizeof one) < 0) {
    ntp_dbgprintf1("ntpOpenSocket: set sockopt BROADCAST failed\n");
    ok = false;
  }
  if (ok && ksl_setsockopt(fd, BSD_SOL_SOCKET, BSD_SO_REUSEPORT, &one, sizeof one) < 0) {
    ntp_dbgprintf1("ntpOpenSocket: set sockopt REUSEPORT failed\n");
    ok = false;
  }
  if (ok) {
    ntp.socketFd = fd;
    ntp_bsdSigIO_Setup();
    uint8_t any[KSL_SOCKADDR_IN_BYTES];
    socket_address(any, 0, kNtpPort);
    if (ksl_bind(fd, any, sizeof any) < 0) {
      ntp_dbgprintf1("ntp_bsdOpenSocket: bind error\n");
      ok = false;
    }
  }
  if (!ok) {
    if (fd >= 0) ksl_close(fd);
    ntp_dbgprintf1("ntp_bsdOpenSocket: returning error\n");
    return 0;
  }
  ntp_dbgprintf5("ntp_bsdOpenSocket: returning OK\n");
  ntp.socketOpen = 1;
  return 1;
}

int ntp_bsdCloseSocket() {
  if (ksl_close(ntp.socketFd) < 0) {
    ntp_dbgprintf1("ntp_bsdCloseSocket: ksl_close returned error\n");
    return 0;
  }
  ntp.socketOpen = 0;
  ntp_dbgprintf5("ntp_bsdCloseSocket: ksl_close returned OK\n");
  return 1;
}

// The association whose reply fast start may trust: a configured server's
// reply to its last request (its originate time is the request's transmit
// time, it is no duplicate), from a synchronised server, authentic when the
// association has a key.
bool trusted_reply(const Peer* peer, const uint8_t* pkt, uint32_t length) {
  if (!peer || !(get_ts(pkt, kPktOrg) == peer->xmt) || get_ts(pkt, kPktXmt) == peer->org) return false;
  if (pkt[kPktStratum] < 1 || pkt[kPktStratum] > 15) return false;
  if (!peer->keyId) return true;
  return length >= kHeaderBytes && ose::get32(pkt, kPktKeyId) == peer->keyId &&
         ntpAuthDecrypt(peer->keyId, pkt, kHeaderBytes, length - kHeaderBytes);
}

}  // namespace

int ntpOpenSocket() { return ntp_bsdOpenSocket(); }

int ntpCloseSocket() { return ntp_bsdCloseSocket(); }

void ntp_bsdSigIO_EnvInit(utils::Dispatcher* dispatcher) {
  ksl_Init(dispatcher, false, 0, 0, socket_layer_died, nullptr, -1, socket_layer_found, nullptr, nullptr);
}

void ntp_bsdSigIO_Recv(int) {
  ntp_dbgprintf5("ntp_bsdSigIO_Recv: called...\n");
  ntp_dbgprintf5("ntp_bsdSigIO_Recv: pre-loop, calling recvfrom\n");
  for (int count = 1; ntp.socketOpen; ++count) {
    uint8_t data[kReadBytes];
    uint8_t from[KSL_SOCKADDR_IN_BYTES] = {};
    int fromlen = sizeof from;
    const int length = ksl_recvfrom(ntp.socketFd, data, sizeof data, 0, from, &fromlen);
    if (length <= 0) break;
    ntp_dbgprintf5("ntp_bsdSigIO_Recv: udppkts: %d, read data %d bytes\n", count, length);
    if (length < int(kHeaderBytes) || length > int(kPacketArea)) {
      ++ntp.droppedPackets;
      ntp_dbgprintf1("ntp_bsdSigIO_Recv: Ignoreing Unexpected size reading data %d bytes, dropped it %lu\n", length,
                     static_cast<unsigned long>(ntp.droppedPackets));
      continue;
    }
    const uint32_t address = ose::get32(from, 4);
    const uint16_t port = ose::get16(from, 2);
    Peer* peer = ntpFindExistingIp(address, nullptr, MODE_CLIENT);
    if (!peer) {
      ++ntp.droppedPackets;
      continue;
    }
    if (!peer->requestOutstanding) {
      ++peer->unsolicited;
      ntp_dbgprintf5("ntp_bsdSigIO_Recv: for peer, rxPkts updated ptr %08x addr: %08x, rxpkts: %lu\n",
                     ose::toWord32(peer), address, static_cast<unsigned long>(peer->unsolicited));
      continue;
    }
    ntp_PeerPacketReport(peer, REPORT_REPLY);
    ntp_dbgprintf5("ntp_bsdSigIO_Recv: received from: %08x:%d\n", address, port);
    NtpTimestamp received;
    ntpGetTime(&received);
    ose::SIGNAL* rx = utils::bkalloc(kRxBytes, NTP_RECEIVE_PACKET);
    if (!rx) {
      ++ntp.droppedPackets;
      continue;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(rx);
    std::memcpy(bytes + kRxPacket, data, size_t(length));
    ntpDumpPacket(bytes + kRxPacket);
    if (ntpFastStart(peer, rx, uint32_t(length))) ntpGetTime(&received);
    put_ts(bytes, kRxTime, received);
    ose::put32(rx, kRxLength, uint32_t(length));
    ose::put16(rx, kRxSource, BSD_AF_INET);
    ose::put16(rx, kRxSource + 2, port);
    ose::put32(rx, kRxSource + 4, address);
    ose::send(&rx, ntp.handlerPid);
  }
}

ose::SIGNAL* ntpLnhToReceive(ose::SIGNAL* lnh, NtpTimestamp received) {
  const char* sender = request_path(lnh, kLnhSender);
  if (!sender) return nullptr;
  const size_t n = std::strlen(sender);
  ose::SIGNAL* rx = utils::bkalloc(ose::OSBUFSIZE(kRxBytes + n), NTP_RECEIVE_PACKET);
  if (!rx) return nullptr;
  auto* bytes = reinterpret_cast<uint8_t*>(rx);
  std::memcpy(bytes + kRxPacket, reinterpret_cast<uint8_t*>(lnh) + kLnhPacket, kHeaderBytes);
  std::memcpy(bytes + kRxName, sender, n + 1);
  if (ntpFastStart(ntpFindExistingLnh(sender, nullptr, MODE_CLIENT), rx, kHeaderBytes)) ntpGetTime(&received);
  put_ts(bytes, kRxTime, received);
  ose::put32(rx, kRxLength, kHeaderBytes);
  return rx;
}

void ntpSendTo(uint32_t address, uint16_t port, const uint8_t* packet, uint32_t length) {
  uint8_t to[KSL_SOCKADDR_IN_BYTES];
  socket_address(to, address, port);
  const int sent = ksl_sendto(ntp.socketFd, packet, int(length), 0, to, sizeof to);
  if (sent != int(length))
    ntp_dbgprintf1("ntpSendPacket: send ERROR! len %d, rv %d\n", int(length), sent);
  else
    ntp_dbgprintf3("ntpSendPacket: sent %d, bytes OK\n", sent);
}

void ntpSendPacket(Peer* peer, const uint8_t* packet, uint32_t length) {
  char text[16];
  ntp_dbgprintf3("ntpSendPacket: [%s](dst=%s, len=%lu)\n", is_multicast(peer->address) ? "M" : "U/B",
                 dotted(peer->address, text), static_cast<unsigned long>(length));
  ntpDumpPacket(packet);
  ntp_PeerPacketReport(peer, REPORT_REQUEST);
  ntpSendTo(peer->address, peer->port, packet, length);
}

void ntpSendLnh(ose::PROCESS to, const uint8_t* packet) {
  const size_t n = ntp.ownName ? std::strlen(ntp.ownName) : 0;
  ose::SIGNAL* sig = utils::bkalloc(ose::OSBUFSIZE(88 + n), NTP_LNH_PACKET);
  if (!sig) return;
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  std::memcpy(bytes + kLnhPacket, packet, kHeaderBytes);
  if (n) std::memcpy(bytes + kLnhSender, ntp.ownName, n + 1);
  ntpDumpPacket(packet);
  ose::send(&sig, to);
}

ose::PROCESS ntpGetPid(const char* path) {
  ose::PROCESS pid = 0;
  if (!ntp.useNameServer) {
    ose::hunt(path, 0, &pid, nullptr);
    return pid;
  }
  const size_t n = std::strlen(path);
  ose::SIGNAL* ask = utils::bkalloc(ose::OSBUFSIZE(9 + n), appmgr::NS_LOOKUP_REQUEST);
  if (!ask) return 0;
  std::memcpy(reinterpret_cast<uint8_t*>(ask) + 8, path, n + 1);
  ose::send(&ask, ntp.nameServerPid);
  static const ose::SIGSELECT kReply[] = {1, appmgr::NS_LOOKUP_REPLY};
  ose::SIGNAL* reply = ose::receive_from(kLookupWait, kReply, ntp.nameServerPid);
  if (!reply) return 0;
  if (ose::sigsize(&reply) >= 8) pid = ose::get32(reply, 4);
  ose::free_buf(&reply);
  return pid;
}

int ntpFastStart(Peer* peer, ose::SIGNAL* received, uint32_t length) {
  const uint8_t* pkt = reinterpret_cast<const uint8_t*>(received) + kRxPacket;
  if (ntp.clockSetByFastStart || !(ntp.parameters & NTP_PARAM_FAST_START) || pkt_leap(pkt) != 0) return 0;
  if (!trusted_reply(peer, pkt, length)) return 0;
  NtpTimestamp before, after;
  ntpGetTime(&before);
  const NtpTimestamp t3 = get_ts(pkt, kPktXmt);
  const ose::TimePair set{t3.seconds - kNtpEpochOffset, uint32_t((uint64_t(t3.fraction) * 1000000) >> 32)};
  ntp_dbgprintf3("ntpFastStart: calling 'SET-TIME'\n");
  ose::rtc_set_time(&set);
  ntpGetTime(&after);
  char text[64];
  char* end = ntpDumpTime(text, before);
  end = std::strcpy(end, "->") + 2;
  ntpDumpTime(end, after);
  ntpNotify(NTP_NOTIFY_CLOCK_SET, text);
  ntp.clockSetByFastStart = 1;
  return 1;
}

int ntpAddMulticast(uint32_t) { return 0; }

int ntpDelMulticast(uint32_t) { return 0; }

}  // namespace ntpk
