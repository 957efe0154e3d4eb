// The slice's TCB templates (their hash, sharing and idle time), their
// stepwise writing into the TTE, and the PE blocks written into the DLE.
#include <cstring>
#include <new>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/scpitable.h"
#include "duza/mgmt/osm_printout.h"
#include "hw/api/c14sys.h"
#include "hw/api/c14_commands.h"

namespace duza {
namespace {

// The DLE's policy memory as its commands address it.
constexpr Address kDlePolicyMemory = 0x2040000000ull;
// Session ids are cut to their low 20 bits before they go into a TCB command: 0x123456 is sent as
// 0x23456.
constexpr uint32_t kTcbSessionBits = 0xFFFFF;

// Reads the most significant byte first, whatever the processor's byte order or the pointer's
// alignment: 00 00 05 B4 gives 1460. The casts come before the shifts because a byte promoted to
// int could overflow when shifted by 24.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Templates are stored and looked up in this form, so the same parameter bytes give equal records
// and the same hash bucket.
scpitable_TcbConfigurableParameters canonical(const osmTcbTemplateParams_t& params) {
  scpitable_TcbConfigurableParameters out;
  scpitable_Tables::getTcbConfigParams(params, out);
  return out;
}

// Adding up the bytes gives the same sum on processors of either byte order, so the hash does not
// depend on how a field lies in memory.
template <typename Field>
uint32_t bytesum(const Field& field) {
  return memsum(reinterpret_cast<const uint8_t*>(&field), sizeof field);
}

// The chip that takes a virtual service's connection data.
bool nnPeOf(uint32_t appSvcType, C14ChipNum& chip) {
  // Types 3, 5 and 9 fall back to the DUZA chip when the DLE is absent. For an unknown type chip
  // is left unset, so callers must test the result before using it.
  switch (appSvcType) {
    case 1:
    case 4096: chip = C14ChipNum::DUZA; return true;
    case 3:
    case 5:
    case 9: chip = C14Sys::chipPresent(C14ChipNum::DLE) ? C14ChipNum::DLE : C14ChipNum::DUZA; return true;
    case 2:
    case 4:
    case 6:
    case 10:
    case 4097: chip = C14ChipNum::SRP; return true;
    default: return false;
  }
}

// The mask covers the whole field even when the value is 0, which is how a zero gets written over
// whatever the TCB held before.
void setField(scpiframe_TcbWriteInfo& info, RegField field, uint32_t value) {
  info.value.set(field, value);
  info.mask.setAll(field);
}

// The mask is copied along with the value, so a field that was not set stays unset in its copy.
// That is the case for TqPeHandle in a template that is not for a virtual service.
void copyField(scpiframe_TcbWriteInfo& info, RegField from, RegField to) {
  info.value.set(to, info.value.get(from));
  info.mask.set(to, info.mask.get(from));
}

// The images of the template's parameters; false for a virtual service of
// a type no chip takes.
bool buildTemplateImages(const scpitable_TcbTemplateEntry& entry, const osmTcbTemplateParams_t& params,
                         uint32_t appSvcType, uint32_t dlePeHandle, uint32_t srpPeHandle, uint32_t sessKey,
                         scpiframe_TcbWriteInfo& info) {
  // The record is carried over from call to call, so bits of an earlier image have to go before
  // this one is built.
  info.value.fieldsZero();
  info.mask.fieldsZero();
  const uint8_t* b = params.bytes;
  // The byte offsets match those in getTcbConfigParams and have to change together with them.
  // Flags are reduced with != 0, so any nonzero byte means on.
  setField(info, Tcb::TcbStatOffset, b[4]);
  setField(info, Tcb::FlgDisableNagle, b[5] != 0);
  setField(info, Tcb::XmtRetryLimit, b[12]);
  setField(info, Tcb::EstRetryLimit, b[13]);
  // Bytes 16 to 19 fill both the advertised window and the receive window, so the two start out
  // equal.
  setField(info, Tcb::RcvAdvWnd, be32(b + 16));
  setField(info, Tcb::RcvWnd, be32(b + 16));
  setField(info, Tcb::XmtRTT, be32(b + 20));
  setField(info, Tcb::EstShortTimeout, b[25] != 0);
  setField(info, Tcb::RcvLog2Multiply, b[24]);
  setField(info, Tcb::IpTos, be32(b + 8));
  setField(info, Tcb::ShortTimeLog2, b[6]);
  setField(info, Tcb::LongTimeLog2, b[7]);
  setField(info, Tcb::RcvWndDisabled, b[26] != 0);
  setField(info, Tcb::RcvMss, be32(b + 28));
  setField(info, Tcb::XmtMss, be32(b + 32));
  setField(info, Tcb::EnableHttpMode, b[36] != 0);
  // The two kinds of template each get one of these settings; the other field stays out of the
  // mask and is left as it is in the TCB.
  if (entry.vsTemplate != 0) {
    setField(info, Tcb::InitParseWithData, b[37] != 0);
  } else {
    setField(info, Tcb::HttpGetPiggyBack, b[38] != 0);
  }
  setField(info, Tcb::RxUseLongTime, b[39] != 0);
  if (entry.vsTemplate != 0) {
    C14ChipNum chip;
    if (!nnPeOf(appSvcType, chip)) {
      fp::fp_errorLine("scpitable", __LINE__,
                       ("Unknown app service type (" + std::to_string(appSvcType) + ")").c_str());
      return false;
    }
    setField(info, Tcb::TqPe, uint32_t(chip));
    // The SRP has its own handle; the DLE and the DUZA chip both take the DLE handle.
    setField(info, Tcb::TqPeHandle, chip == C14ChipNum::SRP ? srpPeHandle : dlePeHandle);
    setField(info, Tcb::SessKey, sessKey);
  }
  // The copies come last, because they take over what the lines above have put into the source
  // fields. Copied earlier, TqPeHandleCopy would miss the handle of a virtual service.
  copyField(info, Tcb::IpParameters, Tcb::IpParametersCopy);
  copyField(info, Tcb::TqPeHandle, Tcb::TqPeHandleCopy);
  return true;
}

// Sends the next word pair with mask bits from the record's index on; false
// when the index reached the end without one.
bool sendNextPair(const scpitable_TcbTemplateEntry& entry, scpiframe_TcbWriteInfo& info, C14RespCallback callback,
                  C14Vi* vi, void* user) {
  while (info.wordIndex < Tcb::kWords) {
    const uint32_t even = info.wordIndex;
    // The index moves on before the pair is tested or sent, so the next call starts behind this
    // pair. If just word 5 has mask bits, pair 4 and 5 is sent and the index is left at 6.
    info.wordIndex += 2;
    const uint32_t mask0 = info.mask.word(even);
    const uint32_t mask1 = info.mask.word(even + 1);
    if (mask0 == 0 && mask1 == 0) continue;
    const auto cmd = c14AccessTcb(C14ChipNum::TTE, even, entry.sessionId & kTcbSessionBits, mask0, mask1,
                                  info.value.word(even), info.value.word(even + 1));
    vi->cmdSendGuts(cmd.bytes, AccessTcbCmd::kBytes, callback, user, nullptr, 0, 0, nullptr);
    return true;
  }
  return false;
}

// The descriptor of a policy-memory space: bits 23..8 of its base, the
// log2 of its size in bits 4..0.
uint32_t spaceDescriptor(const uint8_t* pair) { return (be32(pair) & 0x00FFFF00) | (log2Range(be32(pair + 4)) & 0x1F); }

}  // namespace

// Clears the record first, so no field keeps an old value. Byte 4, which goes into the TCB as
// TcbStatOffset, is not taken over, so it has no influence on the hash or on matching.
void scpitable_Tables::getTcbConfigParams(const osmTcbTemplateParams_t& in, scpitable_TcbConfigurableParameters& out) {
  out = {};
  const uint8_t* b = in.bytes;
  out.tcbTemplateKey = be32(b);
  out.flgDisableNagle = b[5];
  out.rxTimerShort = b[6];
  out.rxTimerLong = b[7];
  out.ipTos = be32(b + 8);
  out.xmtRetryLimit = b[12];
  out.estRetryLimit = b[13];
  out.rcvWnd = be32(b + 16);
  out.xmtRTT = be32(b + 20);
  out.log2Multiply = b[24];
  out.estShortTimeout = b[25];
  out.rcvWndDisabled = b[26];
  out.rcvMss = be32(b + 28);
  out.xmtMss = be32(b + 32);
  out.enableHttpMode = b[36];
  out.initParseWithData = b[37];
  out.httpGetPiggyBack = b[38];
  out.rxUseLongTime = b[39];
}

// A count of zero or below gives 0, because the loop index is signed too.
uint32_t memsum(const uint8_t* bytes, int32_t count) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

// The sum of the record's bytes; taken field by field, so the padding
// between them never counts.
uint32_t scpitable_Tables::getTCBTemplateHash(const scpitable_TcbConfigurableParameters& p) {
  const uint32_t sum = bytesum(p.tcbTemplateKey) + p.flgDisableNagle + p.rxTimerShort + p.rxTimerLong +
                       p.xmtRetryLimit + p.estRetryLimit + bytesum(p.rcvWnd) + bytesum(p.ipTos) + bytesum(p.xmtRTT) +
                       p.log2Multiply + p.estShortTimeout + p.rcvWndDisabled + bytesum(p.rcvMss) + bytesum(p.xmtMss) +
                       p.enableHttpMode + p.initParseWithData + p.httpGetPiggyBack + p.rxUseLongTime;
  // The mask keeps the bucket in 0..255. A sum ignores the order of bytes, so different parameters
  // can share a bucket, and a search has to compare the full record.
  return sum & 255;
}

scpitable_TcbTemplateEntry* scpitable_Tables::tcbConfigMatchExistingTemplate(
    const osmTcbTemplateParams_t& params) const {
  const scpitable_TcbConfigurableParameters wanted = canonical(params);
  const dbl_ll_list& bucket = tcbHash_[getTCBTemplateHash(wanted)];
  for (auto* entry = static_cast<scpitable_TcbTemplateEntry*>(dbl_ll_GetFirstLink(&bucket)); entry != nullptr;
       entry = static_cast<scpitable_TcbTemplateEntry*>(dbl_ll_GetNextLink(&bucket, &entry->link))) {
    // Templates of virtual services are passed over: their image carries the session key and
    // handle of one service and cannot be shared. The use count is not raised here; that is left
    // to the caller.
    if (entry->vsTemplate == 0 && entry->params == wanted) return entry;
  }
  return nullptr;
}

scpitable_TcbTemplateEntry* scpitable_Tables::allocateTcbTemplateEntry(uint32_t templateId, uint32_t sessionId,
                                                                       bool vsTemplate,
                                                                       const osmTcbTemplateParams_t& params) {
  auto* entry = new (std::nothrow) scpitable_TcbTemplateEntry{};
  if (entry == nullptr) return nullptr;
  entry->templateId = templateId;
  entry->sessionId = sessionId;
  // The count starts with the caller's own use. deallocateTcbTemplateEntry does not look at it, so
  // whoever lowers it has to decide when the entry goes.
  entry->inUseCount = 1;
  entry->vsTemplate = vsTemplate ? 1 : 0;
  // The parameters must be in place before the entry is filed, since the bucket is worked out from
  // them. The link is given the entry as its owner, which is what the list walks get back.
  entry->params = canonical(params);
  dbl_ll_InitLink(&entry->link, entry);
  dbl_ll_AddLinkToTail(&tcbHash_[getTCBTemplateHash(entry->params)], &entry->link);
  return entry;
}

void scpitable_Tables::modifyExistingTcbTemplateEntry(scpitable_TcbTemplateEntry* entry,
                                                      const osmTcbTemplateParams_t& params) {
  if (entry == nullptr) return;
  // The entry has to leave its list while it still holds the old parameters, because the bucket is
  // found by hashing them. Changed first, they could point to another list than the one holding
  // the link.
  dbl_ll_RemoveLink(&tcbHash_[getTCBTemplateHash(entry->params)], &entry->link);
  entry->params = canonical(params);
  dbl_ll_AddLinkToTail(&tcbHash_[getTCBTemplateHash(entry->params)], &entry->link);
}

// The parameters must still be those the entry was filed under, or the link would be taken from
// the wrong list. Pointers to the entry are invalid afterwards.
void scpitable_Tables::deallocateTcbTemplateEntry(scpitable_TcbTemplateEntry* entry) {
  dbl_ll_RemoveLink(&tcbHash_[getTCBTemplateHash(entry->params)], &entry->link);
  delete entry;
}

// The low four bits are an exponent: 5 gives 1000, 8 gives (16 - 1) * 1000 = 15000, and 15 gives
// 2047000. Values up to 4 give 0, which calculatePCMIdleTimer takes as no idle time.
uint32_t scpitable_Tables::idleTimeOf(uint8_t rxTimerLong) {
  const uint32_t m = rxTimerLong & 0xF;
  return m > 4 ? ((1u << (m - 4)) - 1) * 1000 : 0;
}

uint32_t scpitable_Tables::calculatePCMIdleTimer() const {
  uint32_t shortest = 0;
  for (const dbl_ll_list& bucket : tcbHash_) {
    for (auto* entry = static_cast<scpitable_TcbTemplateEntry*>(dbl_ll_GetFirstLink(&bucket)); entry != nullptr;
         entry = static_cast<scpitable_TcbTemplateEntry*>(dbl_ll_GetNextLink(&bucket, &entry->link))) {
      const uint32_t idle = idleTimeOf(entry->params.rxTimerLong);
      // Zero in shortest means none found yet, so it needs its own test. Timers of 7 and 9 give
      // 7000 and 31000, and 7000 is kept.
      if (entry->vsTemplate == 0 && idle != 0 && (shortest == 0 || idle < shortest)) shortest = idle;
    }
  }
  // Without a usable template the result is the smallest nonzero idle time, 1000.
  return shortest != 0 ? shortest : idleTimeOf(5);
}

bool scpitable_Tables::writeTcbTemplate(scpitable_TcbTemplateEntry* entry, const osmTcbTemplateParams_t& params,
                                        uint32_t appSvcType, uint32_t dlePeHandle, uint32_t srpPeHandle,
                                        uint32_t sessKey, scpiframe_TcbWriteInfo& info, C14RespCallback callback,
                                        C14Vi* vi, void* user) {
  // One command is sent per call. False means a command is under way and the caller calls again
  // after its reply; true means there is nothing left to wait for, including after an error. A
  // write begins with writeState 1 and wordIndex 0.
  for (;;) {
    if (info.writeState != 1 && info.writeState != 2) {
      fp::fp_errorLine("scpitable", __LINE__, "Unexpected Tcb Write State");
      return true;
    }
    // Index 0 marks the start of a step. A sent pair leaves the index at 2 or more, so later calls
    // go on with the images already built.
    if (info.wordIndex == 0) {
      if (info.writeState == 1) {
        if (!buildTemplateImages(*entry, params, appSvcType, dlePeHandle, srpPeHandle, sessKey, info)) return true;
      } else {
        info.value.fieldsZero();
        info.mask.fieldsZero();
        setField(info, Tcb::TqSubscrValid, 1);
      }
    }
    if (sendNextPair(*entry, info, callback, vi, user)) return false;
    if (info.writeState == 2) return true;
    // The valid bit gets a step of its own after the last parameter pair, so the template is not
    // marked valid while it is half written.
    info.writeState = 2;
    info.wordIndex = 0;
  }
}

int scpitable_Tables::setStateTcbTemplate(scpitable_TcbTemplateEntry* entry, bool valid, C14RespCallback callback,
                                          C14Vi* vi, void* user) {
  // The mask holds this single bit, so the rest of the TCB stays as it is, and the second word is
  // left alone by its zero mask.
  const uint32_t bit = Tcb::TqSubscrValid.mask();
  const auto cmd = c14AccessTcb(C14ChipNum::TTE, Tcb::TqSubscrValid.word, entry->sessionId & kTcbSessionBits, bit, 0,
                                valid ? bit : 0, 0);
  return vi->cmdSendGuts(cmd.bytes, AccessTcbCmd::kBytes, callback, user, nullptr, 0, 0, nullptr);
}

int scpitable_Tables::writePeBlock(const scpiPeBlockParams_t& params, bool invalidate, scpiframe_PeBlockWriteInfo& info,
                                   C14RespCallback callback, fp_GlobalData* gd, void* user) {
  const uint8_t* b = params.bytes;
  // The block is built in the caller's record and not in a local variable, because its bytes are
  // handed to the send by pointer.
  DlePeBlock& block = info.block;
  block.fieldsZero();
  // Invalidating writes the same block with a magic of 0; the other fields are still filled from
  // the parameters.
  block.set(DlePeBlock::magic, invalidate ? 0 : DleDefs32E::MAGIC_PEBLOCK);
  block.set(DlePeBlock::maxParsLenM1, b[8]);
  block.set(DlePeBlock::parseMode, b[9]);
  // Each space is a base and a size of four bytes each, hence the steps of 8 in the offsets. Base
  // 0x00123400 with size 0x1000 becomes 0x0012340C.
  block.set(DlePeBlock::as4Parser, spaceDescriptor(b + 12));
  block.set(DlePeBlock::as5Policy, spaceDescriptor(b + 20));
  block.set(DlePeBlock::adSeg6, spaceDescriptor(b + 28));
  block.set(DlePeBlock::adSeg7, spaceDescriptor(b + 36));
  const uint32_t address = be32(b);
  // gd->ope gets the same bytes under the plain address, while the command to the DLE adds the
  // base of the policy memory.
  gd->ope.writeMem(address, block.bytes, DlePeBlock::kBytes);
  const auto cmd = c14WriteMem(kDlePolicyMemory + address, DlePeBlock::kBytes);
  return gd->vi->cmdSendGuts(cmd.bytes, WriteMemCmd::kBytes, callback, user, block.bytes, DlePeBlock::kBytes,
                             C14Vi::kCDma, nullptr);
}

// Finds the smallest power of two that holds n: 1000 gives 10, 256 gives 8 and 257 gives 9. An n
// of 1 gives 0; an n of 0 wraps to the largest value and gives 32.
uint32_t log2Range(uint32_t n) {
  uint32_t bits = 0;
  for (uint32_t rest = n - 1; rest != 0; rest >>= 1) ++bits;
  // Sizes from 2 to 128 are raised to 8, so 100 gives 8 and not 7. A size of 1 keeps its 0.
  return bits >= 1 && bits <= 7 ? 8 : bits;
}

// The subscriber manager prints the same names.
const char* scpi_ipTosToString(uint32_t tos) { return osm_ipTosToString(tos); }

void scpitable_Tables::dumpTemplate(const scpitable_TcbTemplateEntry* entry, scpitable_PrintFn print) const {
  const scpitable_TcbConfigurableParameters& p = entry->params;
  print("   Template ID: %03d\n", entry->templateId);
  print("   Session ID: %03d\n", entry->sessionId);
  print("   InUse Count: %03d\n", entry->inUseCount);
  print("   VS Template: %s\n", entry->vsTemplate != 0 ? "True" : "False");
  print("   Params:\n");
  print("      tcbTemplateKey: %d\n", p.tcbTemplateKey);
  print("      flgDisableNagle: %s\n", p.flgDisableNagle != 0 ? "yes" : "no");
  print("      xmtRetryLimit: %d\n", p.xmtRetryLimit);
  print("      estRetryLimit: %d\n", p.estRetryLimit);
  print("      rxTimerShort: %d\n", p.rxTimerShort);
  print("      rxTimerLong: %d\n", p.rxTimerLong);
  print("      rcvWnd: %d\n", p.rcvWnd);
  print("      xmtRTT: %d\n", p.xmtRTT);
  print("      log2Multiply: %d\n", p.log2Multiply);
  print("      estShortTimeout: %d\n", p.estShortTimeout);
  print("      rcvWndDisabled: %d\n", p.rcvWndDisabled);
  print("      rcvMss: %d\n", p.rcvMss);
  print("      xmtMss: %d\n", p.xmtMss);
  print("      enableHttpMode: %d\n", p.enableHttpMode);
  print("      initParseWithData: %d\n", p.initParseWithData);
  print("      httpGetPiggyBack: %d\n", p.httpGetPiggyBack);
  print("      rxUseLongTime: %d\n", p.rxUseLongTime);
  print("      ipTos: %s [%u]\n", scpi_ipTosToString(p.ipTos), p.ipTos);
}

void scpitable_Tables::dumpTCBHashTable(scpitable_PrintFn print) {
  print("--== TCB Hash Table Dump ==--\n");
  for (uint32_t index = 0; index < kScpiTcbHashBuckets; ++index) {
    const dbl_ll_list& bucket = tcbHash_[index];
    auto* entry = static_cast<scpitable_TcbTemplateEntry*>(dbl_ll_GetFirstLink(&bucket));
    // Empty buckets are skipped, so an index is printed just where templates follow.
    if (entry == nullptr) continue;
    print("Hash IDX: %04d\n", index);
    for (; entry != nullptr;
         entry = static_cast<scpitable_TcbTemplateEntry*>(dbl_ll_GetNextLink(&bucket, &entry->link))) {
      print("   -----------------\n");
      dumpTemplate(entry, print);
    }
  }
  print("--== TCB Hash Table Dump End ==--\n");
}

}  // namespace duza
