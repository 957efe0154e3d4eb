// The VI's receive half: the ring of 64-byte records that the command
// processor fills, served in order to the callback each record names.
#include <algorithm>

#include "c14vi_internal.h"
#include "duza/system/c14vi.h"
#include "duza/system/util/dump_raw_bytes.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/api/c14_message.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {

using c14vi::errorLine;
using c14vi::ViName;

namespace {

constexpr uint32_t kMaxMessage = 48;
constexpr uint32_t kMaxInline = 44;

void* fromWord(uint32_t word) {
  void* p = reinterpret_cast<void*>(uintptr_t(word));
  return word != 0 && ose::arena::contains(p) ? p : nullptr;
}

void sliceError(duzaOstringstream& line) { c14HandleSliceError(line); }

// A record's message: the 48 bytes from byte 16, as far as the view goes.
Message recordMessage(const C14RespWrap* resp) {
  uint32_t bytes = resp->length > C14RespWrap::kMsgOffset ? resp->length - C14RespWrap::kMsgOffset : 0;
  return Message(resp->msg + C14RespWrap::kMsgOffset, std::min(bytes, kMaxMessage));
}

}  // namespace

bool C14Vi::respCall() {
  uint32_t produced = __atomic_load_n(&respFill, __ATOMIC_ACQUIRE);
  if (respConsumed == produced) return false;
  uint8_t* record = ring + size_t(respConsumed & ringMask) * kRecordBytes;
  lastResp_ = C14RespWrap{record, kRecordBytes};
  dumpMsgIfRespInteresting(&lastResp_);
  if (respOutstanding) {
    sliceError(errorLine(this, __LINE__) << "respDestroy wasn't called on last message\n");
    return false;
  }
  respOutstanding = true;
  c14vi::CallbackEntry entry{};
  if (lastResp_.headWord(0) == 0 && (lastResp_.returnCode() & 0x20) != 0 && lastResp_.status() != 0) {
    // A no-ack command that failed: its session may have ended under it
    // (a peer's reset), which no one on the host can rule out. The record
    // is printed already; its slot goes back.
    utilLine(__FILE__, __LINE__, "C14Vi", subscriber) << "%Warning: A command sent without callback failed\n";
    c14HandleSliceWarn(oOut);
    respDestroy(&lastResp_);
    return true;
  }
  if (!c14vi::callbackEntry(lastResp_.headWord(0), entry)) {
    sliceError(errorLine(this, __LINE__) << "Null Vi callback\n");
    // No one will destroy it: give its slot back, so the ring goes on.
    respDestroy(&lastResp_);
    return true;
  }
  ++respsReceived;
  entry.callback(this, entry.user, &lastResp_, fromWord(lastResp_.headWord(1)));
  return true;
}

void C14Vi::respDestroy(const C14RespWrap* resp) {
  if (resp == nullptr) return sliceError(errorLine(this, __LINE__) << "Null respDestroy\n");
  if (!respOutstanding)
    return sliceError(errorLine(this, __LINE__) << "respDestroy with no undestroyed requests existing\n");
  if (!isOpen) return sliceError(errorLine(this, __LINE__) << "respDestroy on closed VI\n");
  respOutstanding = false;
  ++respsConsumed;
  respShared = ++respConsumed;
  // The command processor learns of the free slot only from this register.
  C14Sys::pciWriteLongRing(windowAddress + kResponseHead, respConsumed);
}

void C14Vi::dumpMsgIfRespInteresting(const C14RespWrap* resp) {
  const uint32_t code = resp->returnCode();
  if (debugLevel >= 1) {
    Message m = recordMessage(resp);
    oOut << ViName(viIndex) << ": respCall " << oHex << respConsumed << "-" << respFill << " ";
    if (code == C14CmdCode::GETOBJR) {
      const void* dma = fromWord(resp->headWord(2));
      bool held = dma != nullptr && ose::arena::contains(dma, resp->dmaLength());
      GetObjectRtn::dumpSmall(oOut, m.record<GetObjectRtn>(), held ? static_cast<const uint8_t*>(dma) : nullptr,
                              resp->dmaLength(), nullptr);
    } else {
      oOut << m;
    }
    oOut << "\n";
    c14HandleOut(oOut);
  }
  const uint32_t stat = resp->status();
  bool quiet = (code == C14CmdCode::AUTOSTRR && stat == C14StatCode::INVALIDTRGTSESSIONSTATE) ||
               (code == C14CmdCode::GETOBJR && stat == C14StatCode::OBJSCANERR);
  bool interesting = resp->headWord(0) == 0 || (c14IsReturn(code) && stat != 0 && !quiet && !quietNonZeroStat);
  if (debugLevel < 9 && !interesting) return;
  oOut << ViName(viIndex) << ": respMsg: ";
  dumpMsg(resp, nullptr, nullptr);
}

void C14Vi::dumpMsg(const C14RespWrap* resp, const uint8_t* msg, const uint8_t* data) {
  Message m = msg != nullptr ? Message(msg, kMaxMessage) : recordMessage(resp);
  const C14CmdCodeEntry& entry = c14_cmd_code_info[m.cmdCode()];
  uint32_t fixed = std::min<uint32_t>(entry.fixedLength, kMaxInline);
  if (msg != nullptr) m = Message(msg, fixed);
  m._dumpMessage(oOut, "\n\t") << "\n\t\t";
  dumpRawBytes(oOut, m.bytes(), std::min(fixed, m.size()), "\n\t\t", 64);
  oOut << "\n\t" << oHex << resp->head().dump(" ") << "\n\t\t";
  if (resp->length >= C14RespWrap::kMsgOffset) dumpRawBytes(oOut, resp->msg, C14RespWrap::kMsgOffset, "\n\t\t", 64);
  bool fits = c14IsReturn(m.cmdCode()) ? resp->rDma() : resp->cDma();
  const void* dma = fromWord(resp->headWord(2));
  if (resp->dmaLength() != 0 && dma != nullptr && fits && ose::arena::contains(dma, resp->dmaLength())) {
    oOut << "\n\tData:";
    dumpRawBytes(oOut, dma, resp->dmaLength(), "\n\t\t", 64);
  } else if (entry.varLength) {
    const uint8_t* after = data != nullptr ? data : (msg == nullptr ? m.bytes() + fixed : nullptr);
    uint32_t room = msg == nullptr && m.size() > fixed ? m.size() - fixed : 0;
    uint32_t bytes = std::min({kMaxInline - fixed, m.length(), data != nullptr ? kMaxInline - fixed : room});
    if (after != nullptr && bytes != 0) {
      oOut << "\n\tData:";
      dumpRawBytes(oOut, after, bytes, "\n\t\t", 64);
    }
  }
  oOut << "\n";
  c14HandleOut(oOut);
}

}  // namespace duza
