// The commands the layer-4 engine and the server-flood generator share.
#include "l4_commands.h"

#include "hw/api/c14_message.h"

namespace duza {

// A service without a template gets template id 0 in its handle, so a null tcbTemplate is a normal
// input.
uint32_t l4_nsHandle(const scpitable_RealServiceEntry& rs) {
  NsHandle handle{};
  handle.setStatGroup(rs.tcbStatOffset);
  handle.setTcbTemplate(rs.tcbTemplate != nullptr ? rs.tcbTemplate->templateId : 0);
  return handle.word(0);
}

// The whole word is loaded first and the next-chip field written over it; in the other order
// setWord would wipe out nextPe.
uint32_t l4_srpPeHandle(uint32_t srpPeHandle, uint32_t nextPe) {
  SrpPeHandle handle{};
  handle.setWord(0, srpPeHandle);
  handle.setNextPe(nextPe);
  return handle.word(0);
}

int l4_sendCreateSession2(C14Vi* vi, const scpitable_RealServiceEntry& rs, const l4_ServerSession& s,
                          C14RespCallback callback, void* user, void* userHandle) {
  const bool ssl = rs.sslBlock != nullptr;
  auto cmd = c14Command<CreateSession2Cmd>(kL4ChipTte);
  cmd.setPe(ssl ? kL4ChipSrp : 0);
  cmd.setRealmId(rs.realm);
  cmd.setSubGrp(1);
  cmd.setNsHandle(l4_nsHandle(rs));
  cmd.setPeHandle(ssl ? l4_srpPeHandle(rs.srpPeHandle, 0) : rs.dlePeHandle);
  cmd.setNpHandle(rs.npHandle);
  cmd.setDestIpAddr(rs.ipAddress);
  cmd.setSrcIpAddr(s.localAddress);
  cmd.setDestPort(rs.port);
  cmd.setSrcPort(s.localPort);
  // The three ids share one word: rsId from bit 0, sgId from bit 12, vsId from bit 22. Real
  // service 5, group 3 and virtual service 2 give 0x803005. Nothing is masked here, so rsId must
  // stay below 4096 and sgId below 1024 or they run into the next field.
  cmd.setSessKey(s.rsId | s.sgId << 12 | s.vsId << 22);
  return vi->cmdSendGuts(cmd.bytes, CreateSession2Cmd::kBytes, callback, user, nullptr, 0, 0, userHandle);
}

bool l4_readAccepted(const C14RespWrap* resp, l4_Accepted& a) {
  // The command as far as its ports; a shorter one is no accepted connection.
  constexpr uint32_t kWordsRead = 9;
  InitParserCmd cmd{};
  for (uint32_t i = 0; i < kWordsRead; ++i) {
    uint32_t word = 0;
    // A missing word ends the read before `a` is touched, so on false the caller's struct keeps
    // its defaults.
    if (!resp->word(C14RespWrap::kMsgOffset + 4 * i, word)) return false;
    cmd.setWord(i, word);
  }
  a.sessionId = cmd.getSessionId();
  a.peHandle = cmd.getPeHandle();
  a.destIp = cmd.getDestIpAddr();
  a.srcIp = cmd.getSrcIpAddr();
  // Client port 40000 and virtual port 443 give 0x9C4001BB.
  a.ports = cmd.getDestPort() << 16 | cmd.getSrcPort();
  return true;
}

}  // namespace duza
