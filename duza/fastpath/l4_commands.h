// The commands the layer-4 engine, the server-flood generator and the FTP
// engines share: a server session opened to a real service, and the
// accepted connection's words. The fault counting and the SessionCmd that
// releases a session are every engine's (xtte_faults.h).
#pragma once

#include <cstdint>

#include "duza/fastpath/scpitable.h"
#include "duza/fastpath/xtte_faults.h"
#include "duza/system/c14vi.h"

namespace duza {

struct fp_GlobalData;

inline constexpr uint32_t kL4ChipDuza = 0;
inline constexpr uint32_t kL4ChipTte = 3;
inline constexpr uint32_t kL4ChipSrp = 6;
inline constexpr uint32_t kL4SessionMask = 0xFFFFF;

// Where a server session's creation goes from and to, and what it names.
struct l4_ServerSession {
  uint32_t localAddress;
  uint16_t localPort;
  uint32_t rsId;
  uint32_t sgId;
  uint32_t vsId;
};

// The TTE's handle of real service `rs`'s connections: its template and
// statistics group.
uint32_t l4_nsHandle(const scpitable_RealServiceEntry& rs);
// The SRP's handle `srpPeHandle` with its next processing chip `nextPe`.
uint32_t l4_srpPeHandle(uint32_t srpPeHandle, uint32_t nextPe);

// CreateSession2Cmd to the TTE for real service `rs` (SubGrp 1, its realm,
// template, statistics group and handles; Pe 6 with the SRP PeHandle when
// it has SSL settings), answered to `callback` with `user` and
// `userHandle`; 0 when sent.
int l4_sendCreateSession2(C14Vi* vi, const scpitable_RealServiceEntry& rs, const l4_ServerSession& s,
                          C14RespCallback callback, void* user, void* userHandle);

// What an accepted connection's InitParserCmd (in its response) tells.
struct l4_Accepted {
  uint32_t sessionId = 0;
  uint32_t peHandle = 0;
  uint32_t destIp = 0;  // the client
  uint32_t srcIp = 0;   // the virtual address
  uint32_t ports = 0;   // the client's high, the virtual port low
};
bool l4_readAccepted(const C14RespWrap* resp, l4_Accepted& a);

}  // namespace duza
