// The commands the layer-4 engine and the server-flood generator share: a
// server session opened to a real service, and a session released.
#pragma once

#include <cstdint>

#include "duza/fastpath/scpitable.h"
#include "duza/system/c14vi.h"

namespace duza {

struct fp_GlobalData;

inline constexpr uint32_t kL4ChipDuza = 0;
inline constexpr uint32_t kL4ChipTte = 3;
inline constexpr uint32_t kL4ChipSrp = 6;
inline constexpr uint32_t kL4SessionMask = 0xFFFFF;

// SessionCmd flags.
inline constexpr uint32_t kL4DiscardRxData = 1u << 17;
inline constexpr uint32_t kL4AutoDecUse = 1u << 16;
inline constexpr uint32_t kL4AbortSession = 1u << 11;
inline constexpr uint32_t kL4RlsSession = 1u << 10;
inline constexpr uint32_t kL4SendFin = 1u << 9;

// The DFA error counters and the capture-trigger bits the engines use.
enum DfaCounter : uint32_t {
  kAutostrrInvalidTrgtSessionState = 0,
  kAutostrrNoPktDesc = 1,
  kCrses2rNoConnect = 9,
  kCrses2rNoStreamId = 10,
  kCrses2rNoSessionId = 11,
  kDfaOther = 12,
};
enum TriggerBit : uint32_t {
  kTriggerSorry = 0,
  kTriggerNoConn = 1,
  kTriggerDfaOther = 4,
  kTriggerNoStreamId = 5,
  kTriggerNoSessionId = 6,
  kTriggerInvTrgtState = 7,
  kTriggerNoPktDesc = 8,
};
// A C14 capture when `bit` of the capture-trigger word is set.
void l4_captureOn(fp_GlobalData* gd, TriggerBit bit);
// `counter` counted up, then the capture of `bit`.
void l4_countDfaError(fp_GlobalData* gd, DfaCounter counter, TriggerBit bit);

// Where a server session's creation goes from and to, and what it names.
struct l4_ServerSession {
  uint32_t localAddress;
  uint16_t localPort;
  uint32_t rsId;
  uint32_t sgId;
  uint32_t vsId;
};

// CreateSession2Cmd to the TTE for real service `rs` (SubGrp 1, its realm,
// template, statistics group and handles; Pe 6 with the SRP PeHandle when
// it has SSL settings), answered to `callback` with `user` and
// `userHandle`; 0 when sent.
int l4_sendCreateSession2(C14Vi* vi, const scpitable_RealServiceEntry& rs, const l4_ServerSession& s,
                          C14RespCallback callback, void* user, void* userHandle);

// A SessionCmd with NoAck and `flags` for `sessionId` on `chip`.
void l4_sendSessionCmd(C14Vi* vi, uint32_t chip, uint32_t sessionId, uint32_t flags);

// The InitParserCmd's words in its response.
struct l4_Accepted {
  uint32_t sessionId = 0;
  uint32_t peHandle = 0;
  uint32_t destIp = 0;  // the client
  uint32_t srcIp = 0;   // the virtual address
  uint32_t ports = 0;   // the client's high, the virtual port low
};
bool l4_readAccepted(const C14RespWrap* resp, l4_Accepted& a);

}  // namespace duza
