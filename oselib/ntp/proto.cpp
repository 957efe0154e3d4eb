// The exchange: the protocol timer, polling, transmission, reception with the
// packet tests, and the samples handed to the clock algorithms.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "ntp_impl.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace ntpk {

uint8_t sysLeap = 3;
uint8_t sysStratum = 16;
uint32_t sysRefid = 0;
NtpTimestamp sysReftime = {};
double sysRootdelay = 0;
double sysOffset = 0;
double sys_epsil = 0;
double sys_maxd = 0;
uint8_t leap_consensus = 0;
uint32_t sysAuthdelay = 0;
uint32_t sysAuthdly = 0;

namespace {

// The protocol timer's counters: the next second of currentTime at which
// the clock is adjusted and the drift is reported.
uint32_t g_adjustDue = 1;
uint32_t g_driftDue = 1;

constexpr double kPhi = 15e-6;  // frequency tolerance, s/s
constexpr double kMaxDispersion = 16;

// The header this host sends: the system variables, the given version, mode
// and poll, and the originate and receive times; the transmit time is left
// to the sender.
void build_header(uint8_t* p, uint8_t version, uint8_t mode, uint8_t poll, NtpTimestamp org, NtpTimestamp rec) {
  std::memset(p, 0, kHeaderBytes);
  p[kPktLiVnMode] = uint8_t(sysLeap << 6 | (version & 7) << 3 | (mode & 7));
  p[kPktStratum] = sysStratum >= 16 ? 0 : sysStratum;
  p[kPktPoll] = poll;
  p[kPktPrecision] = uint8_t(ntp.sysPrecision);
  ose::put32(p, kPktRootDelay, uint32_t(int32_t(sysRootdelay * 65536)));
  ose::put32(p, kPktRootDispersion, uint32_t((ntp.rootDispersion + std::ldexp(1.0, ntp.sysPrecision)) * 65536));
  ose::put32(p, kPktRefid, sysRefid);
  put_ts(p, kPktReftime, sysReftime);
  put_ts(p, kPktOrg, org);
  put_ts(p, kPktRec, rec);
}

// Stamps the transmit time (now plus the authentication delay) and appends
// key id and digest; returns the packet's length. The digest's cost becomes
// the next authentication delay, the smaller of it and the last one.
uint32_t stamp_authenticated(uint8_t* p, uint32_t keyId, NtpTimestamp* sent) {
  NtpTimestamp start;
  ntpGetTime(&start);
  *sent = ts_from(ts_value(start) + sysAuthdelay);
  put_ts(p, kPktXmt, *sent);
  const uint32_t mac = ntpAuthEncrypt(keyId, p, kHeaderBytes);
  NtpTimestamp end;
  ntpGetTime(&end);
  const uint32_t took = uint32_t(ts_value(end) - ts_value(start));
  sysAuthdelay = std::min(took, sysAuthdly);
  sysAuthdly = took;
  return kHeaderBytes + mac;
}

const char* source_text(const Peer* p, char* buffer) { return p->name ? p->name : dotted(p->address, buffer); }

// The fields of a received packet signal.
struct Received {
  const uint8_t* packet;
  uint32_t length;
  NtpTimestamp time;  // local receive time
  uint32_t address;   // UDP source
  uint16_t port;
  const char* name;  // link-handler source; empty for UDP
};

// A server's answer at once, without bookkeeping: to the link-handler
// sender, or over UDP (authenticated with keyId when the request carried a
// MAC).
void ntpFastXmit(const Received& r, uint8_t mode, uint32_t keyId) {
  uint8_t p[kHeaderBytes + kMaxMacBytes];
  build_header(p, pkt_version(r.packet), mode, r.packet[kPktPoll], get_ts(r.packet, kPktXmt), r.time);
  if (*r.name) {
    if (ose::PROCESS to = ntpGetPid(r.name)) {
      NtpTimestamp now;
      ntpGetTime(&now);
      put_ts(p, kPktXmt, now);
      ntpSendLnh(to, p);
    }
    return;
  }
  uint32_t length = kHeaderBytes;
  NtpTimestamp now;
  if (r.length <= kHeaderBytes) {
    ntpGetTime(&now);
    put_ts(p, kPktXmt, now);
  } else {
    length = stamp_authenticated(p, keyId, &now);
  }
  ntpSendTo(r.address, r.port, p, length);
}

// An association made by a packet: not configured, polls 6 to 10.
void configure_dynamic(Peer* p, uint8_t version, uint32_t keyId, uint16_t flags) {
  p->ppoll = p->hpoll = p->minpoll = 6;
  p->maxpoll = 10;
  p->version = version;
  p->keyId = keyId;
  p->flags = flags;
  if (flags & PEER_BURST) p->burst = 8;
}

// The packet tests and the sample.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): the packet checks in their order, in one place
void ntpProcessPacket(Peer* peer, const uint8_t* pkt, NtpTimestamp t4) {
  const bool broadcast = pkt_mode(pkt) == MODE_BROADCAST;
  const NtpTimestamp t1 = broadcast ? peer->rec : get_ts(pkt, kPktOrg);
  const NtpTimestamp t2 = get_ts(pkt, kPktRec), t3 = get_ts(pkt, kPktXmt);
  const uint8_t stratum = pkt[kPktStratum] == 0 ? 16 : pkt[kPktStratum];
  const double rootDelay = int32_t(ose::get32(pkt, kPktRootDelay)) / 65536.0;
  const double rootDispersion = ose::get32(pkt, kPktRootDispersion) / 65536.0;
  peer->rec = t4;
  peer->ppoll = pkt[kPktPoll];

  if (t3 == peer->org) peer->flash |= FLASH_DUPLICATE;
  if (broadcast) {
    if (ts_value(t1) == 0) peer->flash |= FLASH_UNSYNC;
  } else {
    if (!(t1 == peer->xmt)) peer->flash |= FLASH_BOGUS;
    if (ts_value(t2) == 0 || ts_value(t1) == 0) peer->flash |= FLASH_UNSYNC;
  }
  peer->org = t3;
  if (pkt_leap(pkt) == 3 || stratum > 14 || ts_value(t3) < ts_value(get_ts(pkt, kPktReftime)))
    peer->flash |= FLASH_HEADER;
  if (!(peer->flags & PEER_CONFIGURED) && ntp.sysPeer && stratum > sysStratum) peer->flash |= FLASH_STRATUM;
  if (std::fabs(rootDelay) >= kMaxDispersion || rootDispersion >= kMaxDispersion) peer->flash |= FLASH_ROOT;
  if (peer->flash & (FLASH_AUTH | FLASH_HEADER | FLASH_STRATUM | FLASH_ROOT)) {
    ntp_dbgprintf3("ntpProcessPacket: invalid packet header 0x%02lx mode %d\n", static_cast<unsigned long>(peer->flash),
                   peer->hmode);
    return;
  }

  peer->leap = pkt_leap(pkt);
  peer->pmode = pkt_mode(pkt);
  peer->stratum = stratum;
  peer->precision = int8_t(pkt[kPktPrecision]);
  peer->rootDelay = rootDelay;
  peer->rootDispersion = rootDispersion;
  peer->refid = ose::get32(pkt, kPktRefid);
  peer->reftime = get_ts(pkt, kPktReftime);
  char text[16];
  if (!peer->reach) ntp_dbgprintf3("ntpProcessPacket: Peer %s unreachable\n", source_text(peer, text));
  peer->reach |= 1;
  ntpPollUpdate(peer, peer->hpoll);

  const double dispersion = kPhi * double(int32_t(t4.seconds - t1.seconds));
  double offset, delay;
  if (broadcast) {
    if (peer->flags & PEER_CALIBRATE) {
      if (peer->hmode == MODE_BCLIENT) {
        peer->flags &= uint16_t(~PEER_CALIBRATE);
        peer->broadcastDelay = peer->offset - ts_diff(t3, t4);
      }
      return;
    }
    offset = ts_diff(t3, t4) + peer->broadcastDelay;
    delay = peer->delay;
  } else {
    const double out = ts_diff(t2, t1), back = ts_diff(t3, t4);
    offset = (out + back) / 2;
    delay = out - back;
  }
  if (std::fabs(delay) >= kMaxDispersion || dispersion >= kMaxDispersion) {
    peer->flash |= FLASH_DELAY;
    ntp_dbgprintf3("ntpProcessPacket: Test-4 failed\n");
  }
  if (peer->flash) {
    ntp_dbgprintf3("ntpProcessPacket: invalid packet data 0x%02lx mode %d\n", static_cast<unsigned long>(peer->flash),
                   peer->hmode);
    return;
  }
  ntp_dbgprintf3("ntpProcessPacket: VOD - appears to be VALID, set it to clock filter\n");
  ntpClockFilter(peer, offset, delay, dispersion);
  ntpClockSelect();
}

bool authentication_allows(bool authentic) { return !(ntp.parameters & NTP_PARAM_AUTH_REQUIRED) || authentic; }

// What the match decided: the association to process the packet with, or
// null when the packet is answered, rejected or dropped here.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one action per association mode and packet mode
Peer* act(const Received& r, Peer* peer, int action, bool authentic, uint32_t keyId) {
  const uint8_t version = pkt_version(r.packet);
  switch (action) {
    case 1:
    case 6: return peer;
    case 2:
      if (!(ntp.parameters & NTP_PARAM_BCAST_CLIENT)) ntpFastXmit(r, MODE_SERVER, authentic ? keyId : 0);
      return nullptr;
    case 3: {
      Peer* manycast = authentication_allows(authentic) ? ntpFindManycastPeer(r.packet) : nullptr;
      if (!manycast) break;
      Peer* p = ntpCreateIpPeer(r.address, MODE_CLIENT);
      if (!p) return nullptr;
      configure_dynamic(p, version, keyId, 0);
      p->castFlags = CAST_MANYCAST;
      p->xmt = manycast->xmt;
      return p;
    }
    case 4: {
      if (!*r.name && !authentication_allows(authentic)) break;
      Peer* p = *r.name ? ntpCreateLnhPeer(r.name, MODE_PASSIVE) : ntpCreateIpPeer(r.address, MODE_PASSIVE);
      if (!p) return nullptr;
      configure_dynamic(p, *r.name ? uint8_t(4) : version, *r.name ? 0 : keyId, 0);
      return p;
    }
    case 5: {
      if (!(ntp.parameters & NTP_PARAM_BCAST_CLIENT) || !authentication_allows(authentic)) break;
      Peer* p = ntpCreateIpPeer(r.address, MODE_BCLIENT_NEW);
      if (!p) return nullptr;
      configure_dynamic(p, version, keyId, PEER_BURST | PEER_MCAST_AFTER | PEER_CALIBRATE);
      p->hmode = MODE_CLIENT;
      return p;
    }
    default: break;
  }
  if (peer && !(peer->flags & PEER_CONFIGURED)) ntpRemovePeer(peer);
  return nullptr;
}

bool unwanted(const Peer* p) { return !(p->flags & PEER_CONFIGURED) && !p->reach; }

}  // namespace

void ntpNotify(uint32_t code, const char* text) {
  if (!ntp.managerPid) return;
  if (!text) text = "";
  const size_t length = std::strlen(text);
  ose::SIGNAL* sig = utils::kalloc(ose::OSBUFSIZE(12 + length), NTP_NOTIFY);
  if (!sig) return;
  ose::put32(sig, kNotifyCode, code);
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + kNotifyText, text, length + 1);
  ose::send_w_s(&sig, ntp.mainPid, ntp.managerPid);
}

int8_t ntpGetPrecision() {
  // A clock finer than its readings show (or one that stands still while the
  // processor is held, as a virtual clock does) ends the measurement after
  // this many readings, taken as ticks of 5 microseconds.
  constexpr uint32_t kMaxReadings = 1u << 16;
  constexpr uint32_t kTotalLimit = 1u << 20;
  ose::TimePair t;
  ose::rtc_get_time(&t);
  int32_t last = int32_t(t.micros);
  uint32_t total = 0, ticks = 0, tick = 20000;
  for (uint32_t i = 0; i < kMaxReadings && ticks < 5 && total < kTotalLimit; ++i) {
    ose::rtc_get_time(&t);
    int32_t d = int32_t(t.micros) - last;
    if (d < 0) d += 1000000;
    last = int32_t(t.micros);
    total += uint32_t(d);
    if (d > 5) {
      ++ticks;
      tick = std::min(tick, uint32_t(d));
    }
  }
  if (ticks < 5) tick = 5;
  int8_t precision = 0;
  for (uint32_t x = kTotalLimit; x > tick; x >>= 1) --precision;
  return precision;
}

void ntpProtoInit() {
  sysLeap = 3;
  sysStratum = 16;
  sysRefid = 0;
  sysReftime = {};
  sysRootdelay = sysOffset = sys_epsil = sys_maxd = 0;
  leap_consensus = 0;
  sysAuthdelay = sysAuthdly = 0;
  g_adjustDue = g_driftDue = 1;
  ntpSelectInit();
  ntp.sysPrecision = ntpGetPrecision();
  ntpNotify(NTP_NOTIFY_UNSYNCHRONISED, nullptr);
  ntpNotify(NTP_NOTIFY_NO_SYSTEM_PEER, nullptr);
}

void ntpPeerClear(Peer* p) {
  auto* base = reinterpret_cast<uint8_t*>(p);
  std::memset(base + offsetof(Peer, valid), 0, offsetof(Peer, epoch) + sizeof p->epoch - offsetof(Peer, valid));
  p->hpoll = p->minpoll;
  p->broadcastDelay = 0.004;
  p->newSample = 0;
  p->jitter = kMaxDispersion;
  p->epoch = ntp.currentTime;
  for (int i = 0; i < kFilterSlots; ++i) {
    p->filterDisp[i] = kMaxDispersion;
    p->filterEpoch[i] = ntp.currentTime;
    p->filterOrder[i] = uint32_t(i);
  }
  ntpPollUpdate(p, p->minpoll);
}

void ntpPollUpdate(Peer* p, int poll) {
  // A survivor follows the system poll, which moves over the bounds of every
  // peer: each peer keeps within its own.
  if (p->hmode == MODE_BROADCAST)
    p->hpoll = p->minpoll;
  else
    p->hpoll =
        uint8_t(std::clamp((p->flags & PEER_SURVIVOR) ? int(ntp.sysPoll) : poll, int(p->minpoll), int(p->maxpoll)));
  if (p->burst > 0) {
    if (p->nextdate == ntp.currentTime) p->nextdate += (p->reach & 1) ? 1 : 15;
  } else {
    const int exponent = std::max(std::min(int(p->ppoll), int(p->hpoll)), int(p->minpoll));
    p->nextdate = p->outdate + (1u << exponent) - 1;
  }
  char text[16];
  ntp_dbgprintf3("ntpPollUpdate: %s next %lu\n", source_text(p, text), static_cast<unsigned long>(p->nextdate));
}

void ntpPeerXmit(Peer* peer) {
  uint8_t p[kHeaderBytes + kMaxMacBytes];
  build_header(p, peer->version, peer->hmode, peer->hpoll, peer->org, peer->rec);
  if (peer->name) {
    ose::PROCESS to = ntpGetPid(peer->name);
    if (!to) return;
    ntpGetTime(&peer->xmt);
    put_ts(p, kPktXmt, peer->xmt);
    ntpSendLnh(to, p);
    return;
  }
  uint32_t length = kHeaderBytes;
  if (peer->flags & PEER_AUTHENABLE) {
    length = stamp_authenticated(p, peer->keyId, &peer->xmt);
  } else {
    ntpGetTime(&peer->xmt);
    put_ts(p, kPktXmt, peer->xmt);
  }
  ntpSendPacket(peer, p, length);
}

// The transmit procedure's steps in their order, in one place.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void ntpTransmit(Peer* peer) {
  int poll = peer->hpoll;
  if (peer->burst > 0) {
    if (--peer->burst == 0) {
      if (peer->flags & PEER_MCAST_AFTER) {
        peer->flags &= uint16_t(~PEER_BURST);
        peer->hmode = MODE_BCLIENT;
      }
      ntpClockSelect();
      ntpPollUpdate(peer, poll);
      return;
    }
  } else {
    const uint8_t oreach = peer->reach;
    if (oreach & 0x01) ++peer->valid;
    if (oreach & 0x80) --peer->valid;
    if (!(peer->flags & PEER_CONFIGURED) && peer->valid > 4 && (peer->reach & 0x80) && peer->status < 4)
      peer->reach = 0;
    peer->reach = uint8_t(peer->reach << 1);
    if (peer->reach) {
      peer->unreach = 0;
      if (!ntp.sysPeer || ntp.sysPeer->stratum > peer->stratum) poll = peer->minpoll;
      if (!(peer->reach & 3)) {
        ntpClockFilter(peer, 0, 0, kMaxDispersion);
        ntpClockSelect();
      }
      if (peer->valid < 3)
        --poll;
      else if (peer->valid >= 6)
        ++poll;
      if (peer->flags & PEER_BURST) peer->burst = 8;
    } else {
      if (oreach) {
        char text[16];
        ntp_dbgprintf3("ntpTransmit: Peer %s unreachable\n", source_text(peer, text));
        ntpPeerClear(peer);
        if (!(peer->flags & PEER_CONFIGURED)) {
          ntpRemovePeer(peer);
          return;
        }
      }
      peer->ppoll = peer->maxpoll;
      if (peer->unreach < 16) {
        poll = peer->minpoll;
        if (peer->hmode == MODE_CLIENT) ++peer->unreach;
      } else {
        ++poll;
      }
      if (peer->flags & PEER_BURST) peer->burst = 2;
    }
  }
  if (peer->hmode == MODE_BROADCAST) {
    const bool local_only = ntp.sysPeer && (ntp.sysPeer->flags & PEER_LOCAL_CLOCK);
    if (ntp.sysPeer && sysLeap != 3 && (!local_only || (ntp.parameters & NTP_PARAM_BCAST_ON_LOCAL))) ntpPeerXmit(peer);
  } else if (peer->hmode != MODE_BCLIENT) {
    ntpPeerXmit(peer);
  }
  peer->outdate = ntp.currentTime;
  ntpPollUpdate(peer, poll);
}

void ntpPollLocalClock(Peer* peer) {
  NtpTimestamp now;
  ntpGetTime(&now);
  peer->org = peer->rec = peer->xmt = now;
  peer->reach = 1;
  peer->outdate = ntp.currentTime;
  ntpClockFilter(peer, 0, 0, 0);
  ntpClockSelect();
}

void ntpTimer() {
  ++ntp.currentTime;
  if (g_adjustDue <= ntp.currentTime) {
    ++g_adjustDue;
    ntpAdjHostClock();
  }
  for (Peer* p = ntp.peerList; p;) {
    Peer* next = p->next;  // a transmission may remove p
    if (p->requestOutstanding) {
      if (p->requestTime + ntp.requestTimeout < ntp.operTime) {
        ntp_dbgprintf2("ntpTimer: timeout check! timeout reported for %08x\n", p->address);
        ntp_PeerPacketReport(p, REPORT_TIMEOUT);
      } else {
        ntp_dbgprintf2("ntpTimer: timeout check! Outstanding requests for %08x\n", p->address);
      }
    }
    if (p->nextdate <= ntp.currentTime) {
      if (p->flags & PEER_LOCAL_CLOCK)
        ntpPollLocalClock(p);
      else if (!p->requestOutstanding && ntp.socketOpen)
        ntpTransmit(p);
      else
        ntp_dbgprintf2("ntpTimer: Abort transmit to: %08x, ntpSocket: %d, outstanding request: %d\n", p->address,
                       int(ntp.socketOpen), int(p->requestOutstanding));
    }
    p = next;
  }
  if (ntp.managerPid && ntp.driftInterval && g_driftDue <= ntp.currentTime) {
    g_driftDue += ntp.driftInterval;
    ntpSendDrift();
  }
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the receive procedure's steps in their order, in one place
void ntpReceive(ose::SIGNAL* sig) {
  ntp_dbgprintf3("ntpREceive: VOD - at the top...\n");
  const char* name = request_path(sig, kRxName);
  if (ose::sigsize(&sig) < kRxBytes || !name) {
    ntp_dbgprintf1("ntpReceive: VOD - ERROR, malformed packet signal\n");
    return;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
  Received r{bytes + kRxPacket,
             ose::get32(sig, kRxLength),
             get_ts(bytes, kRxTime),
             ose::get32(sig, kRxSource + 4),
             ose::get16(sig, kRxSource + 2),
             name};
  const uint8_t version = pkt_version(r.packet);
  uint8_t mode = pkt_mode(r.packet);
  if (version < 1 || version > 4) {
    ntp_dbgprintf1("ntpReceive: VOD - ERROR, version...\n");
    return;
  }
  if (mode == 6) {
    ntp_dbgprintf1("ntpReceive: VOD - ERROR, MODE-CONTROL...\n");
    return;
  }
  if (mode == 7) {
    ntp_dbgprintf1("ntpReceive: VOD - ERROR, MODE-PRIVATE...\n");
    return;
  }
  if (mode == MODE_BROADCAST && !(ntp.parameters & NTP_PARAM_BCAST_CLIENT)) {
    ntp_dbgprintf1("ntpReceive: VOD - ERROR, BROADCAST MODE\n");
    return;
  }
  if (r.length < kHeaderBytes || r.length - kHeaderBytes > kMaxMacBytes) {
    ntp_dbgprintf1("ntpReceive: VOD - ERROR, MAC-SIZE Error\n");
    return;
  }
  const uint32_t macLength = r.length - kHeaderBytes;
  const uint32_t keyId = ose::get32(r.packet, kPktKeyId);
  if (version == 1 && mode == 0) mode = r.port != kNtpPort ? MODE_CLIENT : MODE_ACTIVE;
  if (mode < 1 || mode > 5) {
    ntp_dbgprintf1("ntpReceive: VOD - ERROR, mode %u\n", mode);
    return;
  }
  char text[16];
  ntp_dbgprintf3("ntpReceive: at %ld from %s mode %u\n", long(ntp.currentTime), *name ? name : dotted(r.address, text),
                 mode);
  bool authentic = false;
  if (macLength) {
    authentic = ntpAuthDecrypt(keyId, r.packet, kHeaderBytes, macLength);
    ntp_dbgprintf3("ntpReceive: keyid %08lX mac %ld auth %s\n", static_cast<unsigned long>(keyId), long(macLength),
                   authentic ? "True" : "False");
  }

  int action = 0;
  Peer* peer = *name ? ntpFindLnhPeer(name, mode, &action) : ntpFindIpPeer(r.address, r.port, mode, &action);
  peer = act(r, peer, action, authentic, keyId);
  if (!peer) return;

  const uint16_t oflags = peer->flags;
  if (!(peer->flags & PEER_CONFIGURED) && macLength) {
    peer->flags |= PEER_AUTHENABLE;
    peer->keyId = keyId;
  }
  peer->flash = 0;
  peer->flags = authentic ? uint16_t(peer->flags | PEER_AUTHENTIC) : uint16_t(peer->flags & ~PEER_AUTHENTIC);
  if (peer->flags & PEER_AUTHENABLE) {
    if (!authentic) {
      peer->flash |= FLASH_AUTH;
    } else if (keyId == 0) {
      peer->flash |= FLASH_NULL_KEY;
    } else if (!(oflags & PEER_AUTHENABLE)) {
      ntpPeerClear(peer);
      ntp_dbgprintf3("ntpReceive: Peer %s authenable\n", source_text(peer, text));
    }
  }
  if (peer->flash & ~FLASH_NULL_KEY) {
    if (unwanted(peer)) ntpRemovePeer(peer);
    return;
  }
  ntpProcessPacket(peer, r.packet, r.time);
  if (unwanted(peer)) {
    if (peer->hmode == MODE_PASSIVE) ntpFastXmit(r, MODE_PASSIVE, authentic ? keyId : 0);
    ntpRemovePeer(peer);
  }
}

}  // namespace ntpk
