/*
 * Receives and sends SNMP datagrams over one UDP socket. The peer's socket address is kept as raw
 * bytes in peer_: a constructor can preset it, the receive calls overwrite it, and SendTo sends to
 * whatever it holds, so a reply has to go out before the next receive. RecvMsg also picks up the
 * local address a datagram was sent to, and SendTo then uses that address as the source. Identify,
 * MsgAddress and MsgPort decode the peer from the same bytes.
 */
#include "cairn/snmp/snmp/transport.h"

#include <cstring>

#include "cairn/snmp/snmp_events.h"
#include "cairn/util/message.h"
#include "kosInetApi/ksl.h"
#include "ose/bytes.h"

namespace cairn {

namespace {

// The socket service's error numbers that the receive and the option call
// name in their debug events.
struct ErrnoText {
  int number;
  const char* text;
};

const ErrnoText kRecvMsgErrors[] = {
    {4, "snmpUdpTransportMap::RecvMsg: Call to recvmsg() returned EINTR\n"},
    {9, "snmpUdpTransportMap::RecvMsg: Call to recvmsg() returned EBADF\n"},
    {14, "snmpUdpTransportMap::RecvMsg: Call to recvmsg() returned EFAULT\n"},
    {22, "snmpUdpTransportMap::RecvMsg: Call to recvmsg() returned EINVAL\n"},
    {35, "snmpUdpTransportMap::RecvMsg: Call to recvmsg() returned EAGAIN\n"},
    {38, "snmpUdpTransportMap::RecvMsg: Call to recvmsg() returned ENOTSOCK\n"},
    {57, "snmpUdpTransportMap::RecvMsg: Call to recvmsg() returned ENOTCONN\n"},
    {61, "snmpUdpTransportMap::RecvMsg: Call to recvmsg() returned ECONNREFUSED\n"},
};

const ErrnoText kSetSockOptErrors[] = {
    {9, "snmpUdpTransportMap::SendTo: Call to setsockopt() returned EBADF"},
    {14, "snmpUdpTransportMap::SendTo: Call to setsockopt() returned EFAULT"},
    {38, "snmpUdpTransportMap::SendTo: Call to setsockopt() returned ENOTSOCK"},
    {42, "snmpUdpTransportMap::SendTo: Call to setsockopt() returned ENOPROTOOPT"},
};

// Raises the debug event of the current socket error number, when the table
// names it.
template <size_t N>
void raiseErrno(const ErrnoText (&table)[N]) {
  // The number is read before any event is raised, as a later call could replace it. Callers
  // therefore come here directly after the failing call. A number that the table lacks raises
  // nothing.
  const int number = *kosInetApi::ksl_errno();
  for (const ErrnoText& e : table)
    if (e.number == number) loadmod::genevent(&snmpevt_generic_debug, e.text);
}

constexpr uint32_t kControlHeader = 12;  // length, level, type
constexpr uint32_t kIpLevel = 0;
constexpr uint32_t kDestinationAddress = 7;  // IP_RECVDSTADDR
constexpr uint32_t kSendSource = 70;         // the socket service's source option

}  // namespace

snmpUdpTransportMap::snmpUdpTransportMap(int socket, uint32_t maxSize, const void* owner)
    : snmpTransportMap(maxSize, owner), socket_(socket) {}

snmpUdpTransportMap::snmpUdpTransportMap(int socket, uint32_t maxSize, uint32_t peer, uint16_t port, const void* owner)
    : snmpUdpTransportMap(socket, maxSize, owner) {
  // The bytes follow the BSD IPv4 socket address: length, family, the port at offset 2 and the
  // address at offset 4, both big-endian. Port 161 is stored as 00 A1.
  peer_[0] = 16;
  peer_[1] = 2;  // AF_INET
  ose::put16(peer_, 2, port);
  ose::put32(peer_, 4, peer);
}

bool snmpUdpTransportMap::RecvFrom(unsigned char* buffer, uint32_t length) {
  int peerLength = int(sizeof peer_);
  // peerLength goes in as the room in peer_ and comes back as the length of the address.
  receivedLength = kosInetApi::ksl_recvfrom(socket_, buffer, int(length), 0, peer_, &peerLength);
  if (receivedLength < 0) {
    // 35 is EAGAIN, the ordinary answer of a non-blocking socket with nothing waiting, so it is
    // not logged.
    if (*kosInetApi::ksl_errno() != 35) message::log(3, "snmp: recvfrom: unable to fetch message from socket.");
    return false;
  }
  peerLength_ = uint32_t(peerLength);
  // Negative results have already left, so the cast keeps the value. By now peer_ names the sender
  // of the dropped packet.
  if (uint32_t(receivedLength) > maxMsgSize) {
    message::log(3, "snmp: arriving packet size is too big, dropping packet.");
    return false;
  }
  return true;
}

bool snmpUdpTransportMap::RecvMsg(unsigned char* buffer, uint32_t length, int flags) {
  unsigned char name[256] = {};
  // Room for exactly one control message that carries an IPv4 address: 12 bytes of header and 4 of
  // data.
  alignas(4) unsigned char control[16] = {};
  kosInetApi::ksl_iovec vector{buffer, length};
  kosInetApi::ksl_msghdr header{name, sizeof name, &vector, 1, control, sizeof control, 0};
  receivedLength = kosInetApi::ksl_recvmsg(socket_, &header, flags);
  if (receivedLength < 0) {
    raiseErrno(kRecvMsgErrors);
    return false;
  }
  // The length is tested first because the copy would otherwise write past the end of peer_.
  if (header.msg_namelen <= sizeof peer_) {
    std::memcpy(peer_, name, header.msg_namelen);
    peerLength_ = header.msg_namelen;
  } else {
    loadmod::genevent(&snmpevt_generic_debug, "snmpUdpTransportMap::RecvMsg: Returned src address too big\n");
  }
  // Each message {length, level, type, data}, the next 4-aligned behind it;
  // the walk stops where a message would end beyond what was returned.
  const uint32_t controlLength = header.msg_controllen < sizeof control ? header.msg_controllen : sizeof control;
  // With one full message of length 16, the address is read at offset 12, at becomes 16 and the
  // loop ends.
  for (uint32_t at = 0; at + kControlHeader <= controlLength;) {
    uint32_t words[3];
    std::memcpy(words, control + at, sizeof words);
    const uint32_t messageLength = words[0];
    // A length of zero would leave at unchanged and loop forever, so anything shorter than a
    // header stops the walk. The loop condition keeps controlLength - at at 12 or more, so the
    // subtraction cannot wrap.
    if (messageLength < kControlHeader || messageLength > controlLength - at) break;
    if (words[1] == kIpLevel && words[2] == kDestinationAddress && messageLength >= kControlHeader + 4)
      localAddress_ = ose::get32(control, at + kControlHeader);
    // Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
    at += (messageLength + 3) & ~3u;
  }
  return true;
}

int32_t snmpUdpTransportMap::SendTo(const unsigned char* buffer, uint32_t length) {
  // A zero local address leaves the source option alone.
  if (localAddress_ != 0) SetSendSource(localAddress_);
  return kosInetApi::ksl_sendto(socket_, buffer, int(length), 0, peer_, int(peerLength_));
}

bool snmpUdpTransportMap::SetSendSource(uint32_t address) {
  unsigned char source[4];
  ose::put32(source, 0, address);
  if (kosInetApi::ksl_setsockopt(socket_, kIpLevel, kSendSource, source, sizeof source) >= 0) return true;
  raiseErrno(kSetSockOptErrors);
  return false;
}

void snmpUdpTransportMap::IdMsg(int level) {
  message_fmt(level, "snmp transport map", "UDP addr(%s) port(%d)", Identify().c_str(), int(MsgPort()));
}

std::string snmpUdpTransportMap::Identify() {
  std::string text;
  for (int i = 4; i < 8; ++i) {
    if (i > 4) text += '.';
    text += std::to_string(unsigned(peer_[i]));
  }
  return text;
}

uint32_t snmpUdpTransportMap::MsgAddress() const { return ose::get32(peer_, 4); }

uint16_t snmpUdpTransportMap::MsgPort() const { return ose::get16(peer_, 2); }

}  // namespace cairn
