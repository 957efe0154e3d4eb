// The commands the layer-4 engine and the server-flood generator share.
#include "l4_commands.h"

#include "ose/bytes.h"

namespace duza {
namespace {

constexpr uint32_t kCreateSession2Cmd = 16;
constexpr uint32_t kNextPeBits = 0x00F00000;

int send_words(C14Vi* vi, const uint32_t* words, uint32_t count, C14RespCallback callback, void* user,
               void* userHandle) {
  uint8_t msg[36];
  for (uint32_t i = 0; i < count; ++i) ose::put32(msg, i * 4, words[i]);
  return vi->cmdSendGuts(msg, count * 4, callback, user, nullptr, 0, 0, userHandle);
}

}  // namespace

int l4_sendCreateSession2(C14Vi* vi, const scpitable_RealServiceEntry& rs, const l4_ServerSession& s,
                          C14RespCallback callback, void* user, void* userHandle) {
  const bool ssl = rs.sslBlock != nullptr;
  const uint32_t templateId = rs.tcbTemplate != nullptr ? rs.tcbTemplate->templateId : 0;
  const uint32_t words[] = {
      kL4ChipTte << 28 | kCreateSession2Cmd << 21 | (ssl ? kL4ChipSrp : 0) << 8 | (rs.realm & 0xFF),
      0,
      1u << 21 | ((uint32_t(rs.tcbStatOffset) << 12 | (templateId & 0xFFF)) & kL4SessionMask),
      ssl ? rs.srpPeHandle & ~kNextPeBits : rs.dlePeHandle,
      rs.npHandle,
      rs.ipAddress,
      s.localAddress,
      uint32_t(rs.port) << 16 | s.localPort,
      s.rsId | s.sgId << 12 | s.vsId << 22};
  return send_words(vi, words, 9, callback, user, userHandle);
}

bool l4_readAccepted(const C14RespWrap* resp, l4_Accepted& a) {
  constexpr uint32_t m = C14RespWrap::kMsgOffset;
  return resp->word(m + 8, a.sessionId) && resp->word(m + 20, a.peHandle) && resp->word(m + 24, a.destIp) &&
         resp->word(m + 28, a.srcIp) && resp->word(m + 32, a.ports);
}

}  // namespace duza
