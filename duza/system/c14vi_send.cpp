// The VI's send half: every command checked against the command-code
// table, then written into the VI's window as one burst of words whose
// last lands on the trigger word.
#include <cstdio>
#include <cstring>
#include <vector>

#include "c14vi_internal.h"
#include "duza/system/c14vi.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/api/c14_message.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace c14vi {
namespace {

// Constant-initialized: every send and every response looks here, and
// needs no guard of a first use.
constinit std::vector<CallbackEntry> g_callbacks;

std::vector<CallbackEntry>& callbacks() { return g_callbacks; }

}  // namespace

uint32_t callbackHandle(C14RespCallback callback, void* user) {
  if (callback == nullptr) return 0;
  std::vector<CallbackEntry>& table = callbacks();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].callback == callback && table[i].user == user) return uint32_t(i + 1);
  table.push_back({callback, user});
  return uint32_t(table.size());
}

bool callbackEntry(uint32_t handle, CallbackEntry& entry) {
  const std::vector<CallbackEntry>& table = callbacks();
  if (handle == 0 || handle > table.size()) return false;
  entry = table[handle - 1];
  return true;
}

duzaOstringstream& errorLine(const C14Vi* vi, int line) { return errorLine(vi->subscriber, line); }

duzaOstringstream& errorLine(Subscr subscriber, int line) {
  return utilLine(__FILE__, line, "C14Vi", subscriber) << "%Error: ";
}

ViName::ViName(uint32_t vinum) { std::snprintf(text, sizeof text, "vi%03x", vinum & 0xFFF); }

duzaOstringstream& operator<<(duzaOstringstream& stream, const ViName& name) { return stream << name.text; }

}  // namespace c14vi

using c14vi::errorLine;
using c14vi::ViName;

namespace {

constexpr uint32_t kMaxInline = 44;
constexpr uint32_t kMaxMessage = 48;

// A slice error of the line built in `line` (oOut); false, or -1.
bool fail(duzaOstringstream& line) {
  c14HandleSliceError(line);
  return false;
}
int failed(duzaOstringstream& line) {
  c14HandleSliceError(line);
  return -1;
}

// The user handle travels as a 32-bit word: an arena address or nothing.
bool userWord(const C14Vi* vi, void* userHandle, uint32_t& word) {
  if (userHandle == nullptr) {
    word = 0;
    return true;
  }
  if (!ose::arena::contains(userHandle)) {
    failed(errorLine(vi, __LINE__) << "UserHandle not in shared memory\n");
    return false;
  }
  word = ose::toWord32(userHandle);
  return true;
}

// The DMA flags against the code's attributes (both asked: the one the
// code has), and what a command without a return may not carry.
bool sendFlagsFit(const C14Vi* vi, const Message& m, const C14CmdCodeEntry& entry, bool callback, bool userHandle,
                  uint32_t& flags) {
  if ((flags & C14Vi::kCDma) && (flags & C14Vi::kRDma)) flags &= entry.varLength ? ~C14Vi::kRDma : ~C14Vi::kCDma;
  if ((flags & C14Vi::kCDma) && !entry.varLength)
    return fail(errorLine(vi, __LINE__) << "CDMA only for variable lengthed commands\n");
  if ((flags & C14Vi::kRDma) && entry.varLength)
    return fail(errorLine(vi, __LINE__) << "RDMA only for variable lengthed responses\n");
  if (m.answered()) return true;
  if (callback) return fail(errorLine(vi, __LINE__) << "Callback should be NULL with noack commands.\n");
  if (userHandle) return fail(errorLine(vi, __LINE__) << "UserHandle should be NULL with noack commands.\n");
  if (flags & C14Vi::kRDma)
    return fail(errorLine(vi, __LINE__) << "No RDMA with noack commands (wouldn't know when to free buffer).\n");
  return true;
}

// The VI's debug lines of a command about to be sent.
void traceSend(const C14Vi& vi, const Message& m) {
  if (vi.debugLevel >= 3) {
    oOut << ViName(vi.viIndex) << ": cmdSend: " << m << "\n";
    c14HandleOut(oOut);
  }
  if (vi.debugLevel != 0 && m.cmdCode() == C14CmdCode::RDMEMC && m.length() > 2048) {
    const auto read = m.record<ReadMemCmd>();
    utilLine(__FILE__, __LINE__, "C14Vi", vi.subscriber)
        << "ReadMemCmd to " << C14AddrText(Address(read.getAddrHi()) << 32 | read.getAddr()) << " l=" << oHex
        << m.length() << " exceeds future 2KB limit\n";
    c14HandleOut(oOut);
  }
  if (vi.debugLevel >= 9) {
    oOut << ViName(vi.viIndex) << ": cmdSend: ";
    C14RespWrap none{};
    C14Vi::dumpMsg(&none, m.bytes(), nullptr);
  }
}

}  // namespace

void C14Vi::providerLoad(Subscr subscr, uint32_t vinum, uint8_t* windowPointer, Address address, uint8_t* ringPointer,
                         uint32_t ringSize, uint32_t startIndex, uint32_t revision) {
  isOpen = true;
  debugLevel = C14Sys::varLong("vi_debug", C14Sys::varLong("cmp_debug", 0));
  cmpRevision = revision;
  magic = kMagic;
  subscriber = subscr;
  viIndex = vinum;
  respOutstanding = false;
  notificationPending = false;
  dmaDanger = false;
  dmaPreclear = C14Sys::varLong("dmaPreclear", 0) != 0;
  ring = ringPointer;
  ringMask = ringSize - 1;
  respFill = respConsumed = respShared = startIndex;
  if (ringPointer == nullptr) fail(errorLine(this, __LINE__) << "Queue pointer is NULL\n");
  if (windowPointer == nullptr) fail(errorLine(this, __LINE__) << "Base pointer is NULL\n");
  window = windowPointer;
  windowAddress = address;
  respsConsumed = 0;
  regStart = regEnd = 0;
}

uint32_t C14Vi::registerMem(const void* address, uint32_t length) {
  auto start = ose::toWord32(address);
  uint64_t end = uint64_t(start) + length;
  if (start >= regStart && end <= regEnd) return 0;
  if (start >= regStart && start <= regEnd) {
    regEnd = uint32_t(end);
  } else {
    regStart = start;
    regEnd = uint32_t(end);
  }
  // Touch the range, so a bad range faults here rather than in the chip's DMA.
  if (length != 0) {
    auto* bytes = static_cast<volatile uint8_t*>(const_cast<void*>(address));
    bytes[0] = bytes[0];
    bytes[length - 1] = bytes[length - 1];
  }
  const C14ViProvider* provider = c14vi::provider();
  if (provider == nullptr || provider->registerMem == nullptr) {
    fail(errorLine(this, __LINE__) << "No VI provider to register memory with\n");
    return 0;
  }
  provider->registerMem(viIndex, address, length);
  return kMemHandle;
}

void C14Vi::deregisterMem(const void* handle) {
  if (handle != nullptr) regEnd = 0;
}

bool C14Vi::dmaDescriptor(const void* dma, uint32_t dmaLength, uint32_t flags, uint32_t& descriptor) {
  if (dma != nullptr && dmaLength == 0)
    return fail(errorLine(this, __LINE__) << "DMA pointer specified with no length for dma\n");
  auto address = uintptr_t(dma);
  if (address >= 0x80000000u)
    return fail(errorLine(this, __LINE__) << "DMA address too big for Cmp: " << oHex << (const void*)dma << "\n");
  descriptor |= ((flags & kCDma) ? 1u << 27 : 0) | ((flags & kRDma) ? 1u << 26 : 0) | (dmaLength & 0xFFFF);
  C14Sys::dmaExpect(subscriber, Address(uint32_t(address)), dmaLength, false, false);
  return true;
}

int C14Vi::cmdSendGuts(const uint8_t* msg, uint32_t length, C14RespCallback callback, void* user, const void* dma,
                       uint32_t dmaLength, uint32_t flags, void* userHandle) {
  if (msg == nullptr) return fail(errorLine(this, __LINE__) << "msgp = NULL\n");
  Message m(msg, length == 0 ? kMaxMessage : length);
  uint32_t code = m.cmdCode();
  const C14CmdCodeEntry& entry = c14_cmd_code_info[code];
  if (length == 0) length = entry.fixedLength;
  m = Message(msg, length);
  if (!isOpen) return failed(errorLine(this, __LINE__) << "Sending on closed VI\n");
  if (entry.fixedLength == 0 || code == 0)
    return failed(errorLine(this, __LINE__) << "Sending invalid message CmdCode:\n\t" << m << "\n");
  if (entry.notSendable)
    return failed(errorLine(this, __LINE__) << "Sending duza not allowed message CmdCode:\n\t" << m << "\n");
  if (length != entry.fixedLength)
    return failed(errorLine(this, __LINE__)
                  << "Missized message " << oDec << length << "!=" << unsigned(entry.fixedLength) << oHex << "\n"),
           -1;
  if (dmaLength >= 0x10000) return fail(errorLine(this, __LINE__) << "length>FIFO size\n");
  if (!sendFlagsFit(this, m, entry, callback != nullptr, userHandle != nullptr, flags)) return -1;
  uint32_t left = entry.fixedLength + (entry.varLength ? m.length() : 0);
  uint32_t dmaPart = (flags & kRDma) ? 0 : dmaLength;
  if (left != entry.fixedLength + dmaPart)
    return failed(errorLine(this, __LINE__)
                  << "Length of requested transaction doesn't match command's length: " << oHex << left
                  << "!=" << unsigned(entry.fixedLength) << "+" << dmaPart << "\n\t" << m << "\n"),
           -1;
  uint32_t userHandleWord = 0;
  if (!userWord(this, userHandle, userHandleWord)) return -1;
  if ((flags & kRDma) && dmaPreclear && !dmaDanger && dma != nullptr) std::memset(const_cast<void*>(dma), 0, dmaLength);
  uint32_t descriptor = 0;
  if ((flags & (kCDma | kRDma)) && !dmaDescriptor(dma, dmaLength, flags, descriptor)) return -1;
  traceSend(*this, m);
  int result = sendChecked(c14vi::callbackHandle(callback, user), userHandleWord, descriptor, msg, length, dma,
                           dmaLength, flags);
  if (result == 0) ++msgsSent;
  return result;
}

int C14ViBase::cmdSendGuts(const Message* msg, uint32_t bytes, C14RespCallback callback, const void* userHandle,
                           const void* dma, uint32_t dmaBytes, bool cDma, bool rDma) {
  uint32_t flags = (cDma ? C14Vi::kCDma : 0) | (rDma ? C14Vi::kRDma : 0);
  return static_cast<C14Vi*>(this)->cmdSendGuts(msg != nullptr ? msg->bytes() : nullptr, bytes, callback, nullptr, dma,
                                                dmaBytes, flags, const_cast<void*>(userHandle));
}

int C14Vi::macroSendGuts(uint32_t macroNum, const uint8_t* macro, uint32_t length, C14RespCallback callback, void* user,
                         const void* dma, uint32_t dmaLength, uint32_t flags, void* userHandle) {
  if (macro == nullptr) return fail(errorLine(this, __LINE__) << "macp = NULL\n");
  if (length == 0) return failed(errorLine(this, __LINE__) << "macp SIZE = 0\n");
  if (debugLevel >= 3) {
    oOut << ViName(viIndex) << ": macSend #" << oDec << macroNum << oHex << "\n";
    c14HandleOut(oOut);
  }
  if (!isOpen) return failed(errorLine(this, __LINE__) << "Sending on closed VI\n");
  uint32_t descriptor = (macroNum & 0x1FF) << 16;
  uint32_t userHandleWord = 0;
  if (!userWord(this, userHandle, userHandleWord)) return -1;
  if ((flags & (kCDma | kRDma)) && !dmaDescriptor(dma, dmaLength, flags, descriptor)) return -1;
  int result = sendChecked(c14vi::callbackHandle(callback, user), userHandleWord, descriptor, macro, length, dma,
                           dmaLength, flags);
  if (result == 0) ++macrosSent;
  return result;
}

int C14Vi::sendChecked(uint32_t handle, uint32_t userWord, uint32_t descriptor, const uint8_t* msg, uint32_t length,
                       const void* dma, uint32_t dmaLength, uint32_t flags) {
  bool byDma = (flags & (kCDma | kRDma)) != 0;
  uint32_t dmaAddress = byDma ? uint32_t(uintptr_t(dma)) : 0;
  uint32_t inlineBytes = byDma ? 0 : dmaLength;
  return dataSendGuts(handle, userWord, dmaAddress, descriptor, msg, length, static_cast<const uint8_t*>(dma),
                      inlineBytes)
             ? 0
             : -1;
}

bool C14Vi::dataSendGuts(uint32_t callback, uint32_t handle, uint32_t dmaAddress, uint32_t descriptor,
                         const uint8_t* msg, uint32_t msgBytes, const uint8_t* data, uint32_t dataBytes) {
  C14Sys::atomicBegin();
  if ((uintptr_t(window) & 3) != 0) return fail(errorLine(this, __LINE__) << "pciWriteLong() arg not word aligned\n");
  if (dataBytes > 0 && msgBytes + dataBytes > kMaxInline)
    return fail(errorLine(this, __LINE__)
                << "C14Vi::sendCopy results in > " << oDec << kMaxInline << oHex << " byte message\n");
  if (dataBytes == 0 && msgBytes > kMaxMessage) return fail(errorLine(this, __LINE__) << "Message too long for CMP\n");
  // The burst: the host's four words, the message, the inline data; the
  // last word goes to the trigger word, which submits the command.
  uint8_t words[16 * 4] = {};
  ose::put32(words, 0, callback);
  ose::put32(words, 4, handle);
  ose::put32(words, 8, dmaAddress);
  ose::put32(words, 12, descriptor);
  std::memcpy(words + 16, msg, msgBytes);
  uint32_t total = 16 + (msgBytes + 3) / 4 * 4;
  if (dataBytes > 0) {
    std::memcpy(words + total, data, dataBytes);
    total += (dataBytes + 3) / 4 * 4;
  }
  for (uint32_t offset = 0; offset + 4 < total; offset += 4) ose::put32(window, offset, ose::get32(words, offset));
  C14Sys::pciWriteLongRing(windowAddress + kTriggerWord, ose::get32(words, total - 4));
  C14Sys::atomicEnd();
  return true;
}

}  // namespace duza
