// Server-selection target tables: their blocks, their bins as the results
// process writes them (4534) and as the debug shell reads them (4592).

#include "hal/agent/svcmod/np4gsx/svcmod_corral_tt.h"

#include <algorithm>
#include <new>
#include <string>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_signals.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/svcmod/np4gsx/svcmod_corral_np.h"
#include "ose/bytes.h"
#include "utils/ezns.h"

namespace hal {

namespace {

#define CORRAL_TRACE(level, ...) HALTRACE(HAL_COMP_SM_CORRAL, level, __VA_ARGS__)

using ST = CorralServiceType;
using Write = HalCorralTargetTableWriteSig;
constexpr uint8_t kFailed = HalHeader::kStatusFailed;

using TtQuery = HalCorralTargetTableQuerySig;

// A layer-5 engine's bin: its hash range, session handle and blade, and
// the category bits of byte 10, which it clears.
struct L5Bin {
  static constexpr size_t kLower = 0, kUpper = 2, kHandle = 4, kBlade = 8, kCategory = 10;
  static constexpr uint8_t kCategoryBits = 0x70;
};

const char* name_of_results(uint8_t sub, std::string& out) {
  out = "shcDatabase." + std::to_string(sub);
  return out.c_str();
}

bool has_server_bins(uint8_t serviceType) {
  return serviceType == ST::L4FULCRUM || serviceType == ST::TD_LB || serviceType == ST::FWLB;
}

// A real server's bin: its hash range and what the picocode needs to
// forward to it; a firewall's bin has no address translation.
struct ServerBin {
  static constexpr size_t kLower = 0, kUpper = 2, kAddress = 4, kCatBits = 8, kCategory = 9, kPipIndex = 10,
                          kPcbIndex = 12, kDownlink = 14, kPort = 16, kRealm = 18, kFwPcbIndex = 10;
  static constexpr uint8_t kCategoryBits = 0x70, kCategoryShift = 4;
};

void put_server_bin(uint8_t* b, const SvcMod_CORRAL_CS_RS& rs, bool firewall, uint16_t lower, uint16_t upper) {
  using B = ServerBin;
  ose::put16(b, B::kLower, lower);
  ose::put16(b, B::kUpper, upper);
  ose::put32(b, B::kAddress, rs.m_lowerIp);
  b[B::kCategory] =
      uint8_t((b[B::kCategory] & ~B::kCategoryBits) | ((rs.m_serviceCategory << B::kCategoryShift) & B::kCategoryBits));
  ose::put16(b, B::kDownlink, uint16_t(rs.getDownlinkContext()));
  b[B::kRealm] = uint8_t(rs.m_realm);
  if (firewall) {
    ose::put16(b, B::kFwPcbIndex, uint16_t(rs.getPcbIndex()));
    return;
  }
  b[B::kCatBits] = rs.m_catBitsToIgnore;
  ose::put16(b, B::kPipIndex, uint16_t(rs.m_pipIndex));
  ose::put16(b, B::kPcbIndex, uint16_t(rs.getPcbIndex()));
  ose::put16(b, B::kPort, rs.m_lowerPort);
}

}  // namespace

SvcMod_CORRAL_TT::~SvcMod_CORRAL_TT() {
  if (!m_csList.empty()) CORRAL_TRACE(HAL_LVL_ERR, "m_csList not empty but TT being deleted??");
  for (SvcMod_CORRAL_CS* member : m_csList) member->m_tt = nullptr;
  m_svcMod->freeTtBlocks(m_sub, m_blocks);
}

int SvcMod_CORRAL_TT::allocTargetTable(uint16_t size) {
  const uint32_t needed = (uint32_t(size) + kBinsPerBlock - 1) / kBinsPerBlock;
  if (needed != m_numBlocks) {
    m_svcMod->freeTtBlocks(m_sub, m_blocks);
    m_numBlocks = 0;
    m_address = 0;
    uint32_t taken = needed;
    if (needed && !m_svcMod->allocTtBlocks(m_sub, &taken, m_blocks, &m_address)) {
      CORRAL_TRACE(HAL_LVL_ERR, "allocTtBlocks failed");
      return -1;
    }
    m_numBlocks = uint16_t(taken);
  }
  for (uint32_t b = 0; b < m_numBlocks; ++b) m_blocks[b]->ttType = m_serviceType;
  return 0;
}

uint8_t* SvcMod_CORRAL_TT::getTargetTablePtr(uint32_t i) {
  const uint32_t block = i / kBinsPerBlock;
  if (block >= kMaxBlocks || !m_blocks[block]) {
    CORRAL_TRACE(HAL_LVL_ERR, "Bad block entry: %u", i);
    return nullptr;
  }
  m_blocks[block]->dirty = 1;
  return m_blocks[block]->getTargetTablePtr(i % kBinsPerBlock);
}

int SvcMod_CORRAL_TT::writeTargetTable() {
  CORRAL_TRACE(HAL_LVL_DEBUG, "writeTargetTable - entry");
  for (uint32_t b = 0; b < m_numBlocks; ++b) {
    SvcMod_ASO_TT_Object* block = m_blocks[b];
    if (!block || !block->dirty) continue;
    block->dirty = 0;
    if (!block->add(kAllNps)) CORRAL_TRACE(HAL_LVL_ERR, "tt->add() failed!!!");
  }
  return 0;
}

void SvcMod_CORRAL_TT::setTargetTableBins(uint16_t n) {
  if (n == m_bins && m_serviceType != ST::L5FULCRUM) return;
  m_bins = n;
  buildMemberPcbs();
}

void SvcMod_CORRAL_TT::buildMemberPcbs() {
  for (SvcMod_CORRAL_CS* member : m_csList)
    if (member->buildPcb()) CORRAL_TRACE(HAL_LVL_ERR, "CS buildPcb() failed");
}

// ---------------------------------------------------------------------------
// The subscriber's tables

SvcMod_CORRAL_TT* SvcMod_CORRAL_SubInfo::findTt(uint32_t ttId, uint32_t queryType) const {
  return corral_find(m_ttMap, ttId, queryType);
}

SvcMod_CORRAL_TT* SvcMod_CORRAL_SubInfo::addTt(uint32_t ttId) {
  if (SvcMod_CORRAL_TT* tt = findTt(ttId, 0)) return tt;
  std::unique_ptr<SvcMod_CORRAL_TT> made(new (std::nothrow) SvcMod_CORRAL_TT(m_sub, ttId, m_svcMod));
  if (!made) {
    CORRAL_TRACE(HAL_LVL_ERR, "could not alloc tt");
    return nullptr;
  }
  return (m_ttMap[ttId] = std::move(made)).get();
}

void SvcMod_CORRAL_SubInfo::deleteTt(uint32_t ttId) { m_ttMap.erase(ttId); }

// ---------------------------------------------------------------------------
// The results process

void SvcMod_CORRAL_NP::watchResults(SvcMod_CORRAL_SubInfo& info) {
  std::string name;
  if (const uint32_t rc = utils::ezns_SubscribeName(npAgent->getEZNSHandle(), name_of_results(info.m_sub, name),
                                                    resultsPublished, resultsWithdrawn, info.handle());
      rc != utils::EZNS_DONE)
    CORRAL_TRACE(HAL_LVL_ERR, "can't follow %s, estatus: 0x%08X", name.c_str(), rc);
}

void SvcMod_CORRAL_NP::unwatchResults(SvcMod_CORRAL_SubInfo& info) {
  std::string name;
  utils::ezns_UnsubscribeName(npAgent->getEZNSHandle(), name_of_results(info.m_sub, name));
  info.m_resultsPid = 0;
}

void SvcMod_CORRAL_NP::resultsPublished(const char* name, const char* path, uint32_t user) {
  SvcMod_CORRAL_SubInfo* info = SvcMod_CORRAL_SubInfo::ofHandle(user);
  ose::PROCESS holder = 0;
  if (!info || !path || !ose::hunt(path, 0, &holder, nullptr)) return;
  CORRAL_TRACE(HAL_LVL_DEBUG, "%s held by 0x%08X", name ? name : "", holder);
  info->m_resultsPid = holder;
}

void SvcMod_CORRAL_NP::resultsWithdrawn(const char*, const char* path, uint32_t user) {
  SvcMod_CORRAL_SubInfo* info = SvcMod_CORRAL_SubInfo::ofHandle(user);
  if (!info) return;
  // A successor that published the name already keeps it.
  ose::PROCESS holder = 0;
  if (!path || !ose::hunt(path, 0, &holder, nullptr) || holder == info->m_resultsPid) info->m_resultsPid = 0;
}

// ---------------------------------------------------------------------------
// Requests

SvcMod_CORRAL_SubInfo* SvcMod_CORRAL_NP::requestTtWriter(ose::SIGNAL** sig) {
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return nullptr;
  const ose::PROCESS from = ose::sender(sig);
  if (from == info->m_resultsPid || from == info->m_clientPid) return info;
  CORRAL_TRACE(HAL_LVL_ERR, "target-table write for sub %u from 0x%08X, which is neither shcDatabase.%u nor its client",
               info->m_sub, from, info->m_sub);
  returnToSender(sig, kFailed, 0, 0);
  return nullptr;
}

bool SvcMod_CORRAL_NP::handleTargetTableWriteReqSig(ose::SIGNAL** sig) {
  if (!acceptRequest(sig, Write::kBase, HAL_COMP_SM_CORRAL)) return true;
  SvcMod_CORRAL_SubInfo* info = requestTtWriter(sig);
  if (!info) return true;
  const uint32_t ttId = ose::get32(*sig, Write::kTableId), size = ose::get32(*sig, Write::kTableSize),
                 count = ose::get32(*sig, Write::kCount), first = ose::get32(*sig, Write::kFirst);
  CORRAL_TRACE(HAL_LVL_DEBUG, "sub: %u, ttID: %u, lbt: %u, ttSize: %u, entries: %u, firstEntry: %u", info->m_sub, ttId,
               ose::get8(*sig, Write::kType), size, count, first);
  if (count > (ose::sigsize(sig) - Write::kBase) / hal_RSInfo_s::kSize) {
    CORRAL_TRACE(HAL_LVL_ERR, "tt write of %u entries in %u bytes", count, ose::sigsize(sig));
    returnToSender(sig, kFailed, INVALID_ARG, 0);
    return true;
  }
  SvcMod_CORRAL_TT* tt = info->findTt(ttId, 0);
  if (!tt) {
    CORRAL_TRACE(HAL_LVL_DEBUG, "can't find TT %u for TT write, assuming TT was just deleted", ttId);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  returnToSender(sig, tt->handleTargetTableWriteReqSig(*sig) ? 0 : kFailed, 0, 0);
  return true;
}

// Every check before the first bin changes: a refused request leaves the
// table as it was.
bool SvcMod_CORRAL_TT::handleTargetTableWriteReqSig(ose::SIGNAL* sig) {
  const uint32_t size = ose::get32(sig, Write::kTableSize), count = ose::get32(sig, Write::kCount),
                 first = ose::get32(sig, Write::kFirst);
  if (uint64_t(first) + count > capacity()) {
    CORRAL_TRACE(HAL_LVL_ERR, "too many entries for target table size (start: %u, number: %u, max:%u)", first, count,
                 capacity());
    return false;
  }
  // Its members' PCBs would name bins past the blocks.
  if (size > capacity()) {
    CORRAL_TRACE(HAL_LVL_ERR, "table size %u beyond the %u bins of TT %u", size, capacity(), m_ttId);
    return false;
  }
  if (!has_server_bins(m_serviceType) && m_serviceType != ST::L5FULCRUM) {
    CORRAL_TRACE(HAL_LVL_ERR, "unrecognized TT type (%u)??", m_serviceType);
    return false;
  }
  for (uint32_t k = 0; k < count; ++k) {
    const size_t at = Write::kEntries + k * hal_RSInfo_s::kSize;
    const uint32_t bin = first + k;
    if (m_serviceType == ST::L5FULCRUM) {
      using T = hal_TTEInfo_s;
      const uint16_t lower = ose::get16(sig, at + T::kLowerRange), upper = ose::get16(sig, at + T::kUpperRange);
      const uint32_t handle = ose::get32(sig, at + T::kNewSessionHandle);
      const uint16_t blade = ose::get16(sig, at + T::kTargetBlade);
      CORRAL_TRACE(HAL_LVL_DEBUG, "tte tt entry %u - tb: %u, lower: 0x%04X, upper: 0x%04X, nsh: 0x%08X", bin, blade,
                   lower, upper, handle);
      uint8_t* b = getTargetTablePtr(bin);
      ose::put16(b, L5Bin::kLower, lower);
      ose::put16(b, L5Bin::kUpper, upper);
      ose::put32(b, L5Bin::kHandle, handle);
      ose::put16(b, L5Bin::kBlade, blade);
      b[L5Bin::kCategory] &= uint8_t(~L5Bin::kCategoryBits);
      continue;
    }
    using R = hal_RSInfo_s;
    CORRAL_TRACE(HAL_LVL_DEBUG, "%s entry %u - rsID: %u, sgId: %u, lower: 0x%0X, upper: 0x%0X",
                 m_serviceType == ST::FWLB ? "FWLB" : "L4FULCRUM", bin, ose::get32(sig, at + R::kRsId),
                 ose::get32(sig, at + R::kSgId), ose::get16(sig, at + R::kLowerRange),
                 ose::get16(sig, at + R::kUpperRange));
    SvcMod_CORRAL_SubInfo* info = m_svcMod->subInfo(m_sub);
    const SvcMod_CORRAL_CS_RS* rs = info ? info->findRs(ose::get32(sig, at + R::kRsId), 0) : nullptr;
    if (!rs) {
      CORRAL_TRACE(HAL_LVL_ERR, "Could not find rs %u", ose::get32(sig, at + R::kRsId));
      continue;
    }
    put_server_bin(getTargetTablePtr(bin), *rs, m_serviceType == ST::FWLB, ose::get16(sig, at + R::kLowerRange),
                   ose::get16(sig, at + R::kUpperRange));
  }
  writeTargetTable();
  setTargetTableBins(uint16_t(size));
  return true;
}

bool SvcMod_CORRAL_NP::handleTargetTableQueryReqSig(ose::SIGNAL** sig) {
  using Q = TtQuery;
  if (!acceptRequest(sig, Q::kBase, HAL_COMP_SM_CORRAL)) return true;
  SvcMod_CORRAL_SubInfo* info = requestSubInfo(sig);
  if (!info) return true;
  const uint32_t ttId = ose::get32(*sig, Q::kTtId), queryType = ose::get32(*sig, Q::kQueryType),
                 first = ose::get32(*sig, Q::kFirstBin);
  CORRAL_TRACE(HAL_LVL_DEBUG, "sub: %u, ttID: %u, queryType: %u, firstEntry: %u", info->m_sub, ttId, queryType, first);
  SvcMod_CORRAL_TT* tt = info->findTt(ttId, queryType);
  if (!tt) {
    CORRAL_TRACE(HAL_LVL_ERR, "findTt returns NULL (sub: %u, ttID: %u, queryType: %u)", info->m_sub, ttId, queryType);
    returnToSender(sig, kFailed, 0, 0);
    return true;
  }
  ose::put32(*sig, Q::kTtId, tt->m_ttId);
  ose::put8(*sig, Q::kServiceType, tt->m_serviceType);
  ose::put8(*sig, Q::kZero, 0);
  ose::put32(*sig, Q::kBins, tt->m_bins);
  ose::put32(*sig, Q::kCount, 0);
  returnToSender(sig, tt->handleTargetTableQueryReqSig(*sig) ? 0 : kFailed, 0, 0);
  return true;
}

// The records fill the request's own buffer, never past its end.
bool SvcMod_CORRAL_TT::handleTargetTableQueryReqSig(ose::SIGNAL* sig) {
  using Q = TtQuery;
  const uint32_t first = ose::get32(sig, Q::kFirstBin);
  if (first > capacity()) {
    CORRAL_TRACE(HAL_LVL_ERR, "too many entries for target table size (start: %u, number: %u, max:%u)", first,
                 Q::kMaxRecords, capacity());
    return false;
  }
  if (!has_server_bins(m_serviceType) && m_serviceType != ST::L5FULCRUM) {
    CORRAL_TRACE(HAL_LVL_ERR, "unrecognized TT type (%u)??", m_serviceType);
    return false;
  }
  const uint32_t recordBytes = m_serviceType == ST::L5FULCRUM ? Q::kL5RecordBytes : Q::kL4RecordBytes;
  const uint32_t room = (ose::sigsize(&sig) - Q::kRecords) / recordBytes;
  uint32_t k = 0;
  for (uint32_t i = first; i < capacity() && k < std::min(Q::kMaxRecords, room); ++i, ++k) {
    const uint8_t* bin = getTargetTablePtr(i);
    if (!bin) {
      CORRAL_TRACE(HAL_LVL_ERR, "can't get TT entry %u??", i);
      return false;
    }
    std::copy_n(bin, recordBytes, reinterpret_cast<uint8_t*>(sig) + Q::kRecords + recordBytes * k);
    ose::put32(sig, Q::kCount, k + 1);
  }
  return true;
}

}  // namespace hal
