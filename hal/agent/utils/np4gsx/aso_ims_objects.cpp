// The interface kinds: configuration lists, multicast IP, counter blocks.

#include "hal/agent/utils/np4gsx/aso_ims_objects.h"

#include <iterator>

#include "hal/agent/haltrace.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

#define IMS_TRACE(level, ...) HALTRACE(HAL_COMP_UTIL, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

constexpr uint32_t kValue = 4;
constexpr uint16_t kTypeTrunkId = 42, kTypeMtu = 13, kTypeMac = 9, kTypeMulticastIp = 10;
constexpr uint32_t kMtuOverhead = 84, kMtuUnit = 232;

constexpr aso_ims_tlv_def_s kPosItems[] = {{1, 8},  {21, 8}, {29, 8}, {30, 8}, {31, 8},
                                           {32, 8}, {42, 8}, {14, 8}, {68, 8}, {13, 12}};
constexpr aso_ims_tlv_def_s kEthernetItems[] = {{1, 8},  {21, 8}, {29, 8},  {30, 8}, {31, 8}, {32, 8}, {42, 8},
                                                {14, 8}, {68, 8}, {13, 12}, {52, 8}, {36, 8}, {37, 8}, {38, 8},
                                                {39, 8}, {40, 8}, {41, 8},  {9, 12}, {26, 8}, {28, 8}, {16, 8}};

bool succeeded(uint32_t rc, const char* failedText) {
  if (rc == npdd::NP_RC_SUCCESS) return true;
  IMS_TRACE(HAL_LVL_ERR, failedText, rc, asoRcToText(rc));
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Configuration

ASO_IMS_Itf_Config_Object::ASO_IMS_Itf_Config_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key,
                                                     const aso_ims_tlv_def_s* definition, uint32_t items)
    : SvcMod_ASO_Persistent_Object(table, key) {
  uint32_t size = 0;
  for (uint32_t i = 0; i < items; ++i) size += definition[i].length;
  if (!allocList(size)) {
    IMS_TRACE(HAL_LVL_ERR, "ASO_IMS_Itf_Config_Object: Error allocating TLV List");
    return;
  }
  uint32_t at = 0;
  for (uint32_t i = 0; i < items; ++i) {
    ose::put16(m_pList, at, definition[i].type);
    ose::put16(m_pList, at + 2, definition[i].length);
    items_[definition[i].type] = at;
    at += definition[i].length;
  }
  itemCount_ = items;
  listBytes_ = size;
}

ASO_IMS_Itf_Config_Object::~ASO_IMS_Itf_Config_Object() {
  if (buffer_) ose::free_buf(&buffer_);
}

bool ASO_IMS_Itf_Config_Object::allocList(uint32_t size) {
  buffer_ = utils::kalloc(ose::OSBUFSIZE(sizeof(ose::SIGSELECT) + size), 0);
  if (!buffer_) return false;
  m_pList = reinterpret_cast<uint8_t*>(buffer_) + sizeof(ose::SIGSELECT);
  for (uint32_t i = 0; i < size; ++i) m_pList[i] = 0;
  return true;
}

uint8_t* ASO_IMS_Itf_Config_Object::findTLV(uint16_t type) {
  auto it = items_.find(type);
  return it == items_.end() ? nullptr : m_pList + it->second;
}

void ASO_IMS_Itf_Config_Object::put8(uint16_t type, uint8_t v) {
  if (uint8_t* item = findTLV(type)) ose::put8(item, kValue, v);
}

void ASO_IMS_Itf_Config_Object::put16(uint16_t type, uint16_t v) {
  if (uint8_t* item = findTLV(type)) ose::put16(item, kValue, v);
}

void ASO_IMS_Itf_Config_Object::setTrunkId(uint8_t a, uint8_t b) {
  if (uint8_t* item = findTLV(kTypeTrunkId)) {
    ose::put8(item, kValue, b);
    ose::put8(item, kValue + 1, a);
  }
}

void asoImsPutMtu(uint8_t* value, uint16_t mtu) {
  // Whole units of buffer above the overhead, truncated towards zero.
  const auto units = uint16_t((int32_t(mtu) - int32_t(kMtuOverhead)) / int32_t(kMtuUnit) * 2);
  ose::put16(value, 0, mtu);
  ose::put16(value, 2, units);
  ose::put16(value, 4, uint16_t(units * kMtuUnit));
}

void ASO_IMS_Itf_Config_Object::setMTU(uint16_t mtu) {
  if (uint8_t* item = findTLV(kTypeMtu)) asoImsPutMtu(item + kValue, mtu);
}

void ASO_IMS_Itf_Config_Object::setMacAddress(const hal_mac_addr_s& mac) {
  if (uint8_t* item = findTLV(kTypeMac))
    for (uint32_t i = 0; i < sizeof mac.addr; ++i) item[kValue + i] = mac.addr[i];
}

bool ASO_IMS_Itf_Config_Object::asoAdd(np_mask_t npMask) {
  if (!m_pList) {
    IMS_TRACE(HAL_LVL_ERR, "ASO_IMS_Itf_Config_Object::asoAdd(): m_pList is NULL");
    return false;
  }
  return succeeded(npdd::np_ims_interface_configure(key.first, itemCount_, m_pList, asoRequestHeader(*this, npMask)),
                   "ASO_IMS_Itf_Config_Object::asoAdd(): np_ims_interface_configure failed - 0x%08X (%s)\n");
}

ASO_IMS_POS_Itf_Config_Object::ASO_IMS_POS_Itf_Config_Object(SvcMod_ASO_Object_Table* table,
                                                             const aso_object_key_t& key)
    : ASO_IMS_Itf_Config_Object(table, key, kPosItems, uint32_t(std::size(kPosItems))) {
  setInterfaceType(kInterfaceType);
}

ASO_IMS_Ethernet_Itf_Config_Object::ASO_IMS_Ethernet_Itf_Config_Object(SvcMod_ASO_Object_Table* table,
                                                                       const aso_object_key_t& key)
    : ASO_IMS_Itf_Config_Object(table, key, kEthernetItems, uint32_t(std::size(kEthernetItems))) {
  setInterfaceType(kInterfaceType);
}

// ---------------------------------------------------------------------------
// Multicast IP

bool ASO_IMS_Itf_MulticastIP_Object::configure(uint8_t enable, np_mask_t npMask, const char* failedText) {
  correlator = (correlator & 0x00FFFFFF) | (key.second & 0xFF) << 24;
  uint8_t item[8] = {};
  ose::put16(item, 0, kTypeMulticastIp);
  ose::put16(item, 2, sizeof item);
  ose::put8(item, kValue, enable);
  ose::put8(item, kValue + 1, uint8_t(key.second));
  return succeeded(npdd::np_ims_interface_configure(key.first, 1, item, asoRequestHeader(*this, npMask)), failedText);
}

bool ASO_IMS_Itf_MulticastIP_Object::asoAdd(np_mask_t npMask) {
  return configure(1, npMask,
                   "ASO_IMS_Itf_MulticastIP_Object::asoAdd(): np_ims_interface_configure failed - 0x%08X (%s)\n");
}

bool ASO_IMS_Itf_MulticastIP_Object::asoRemove(np_mask_t npMask) {
  return configure(0, npMask,
                   "ASO_IMS_Itf_MulticastIP_Object::asoRemove(): np_ims_interface_configure failed - 0x%08X (%s)\n");
}

// ---------------------------------------------------------------------------
// Counter blocks

bool ASO_IMS_Itf_Query_Object::asoQuery(np_mask_t npMask) {
  return succeeded(npdd::np_ims_get_counter_block(key.first, asoRequestHeader(*this, npMask), key.second),
                   "ASO_IMS_Itf_Query_Object::asoQuery(): np_ims_get_counter_block failed - 0x%08X (%s)\n");
}

void ASO_IMS_Itf_Query_Object::queryResults(uint32_t length, const uint8_t* data) {
  constexpr uint32_t kCounterType = 8, kCounters = 12, kReplyCounters = 32;
  ose::SIGNAL* reply = replySig ? replySig : requestSig;
  if (!reply || length < kCounters) return;
  const uint32_t counterType = ose::get32(data, kCounterType);
  const uint32_t words = counterType == 1 ? 21 : counterType == 2 ? 24 : 0;
  if (words == 0) {
    IMS_TRACE(HAL_LVL_ERR, "ASO_IMS_Itf_Query_Object: invalid counter type - %u\n", counterType);
    return;
  }
  if (length < kCounters + 4 * words || ose::sigsize(&reply) < kReplyCounters + 4 * words) {
    IMS_TRACE(HAL_LVL_ERR, "ASO_IMS_Itf_Query_Object: %u counters do not fit (answer %u bytes, reply %u)", words,
              length, uint32_t(ose::sigsize(&reply)));
    return;
  }
  for (uint32_t i = 0; i < words; ++i) ose::put32(reply, kReplyCounters + 4 * i, ose::get32(data, kCounters + 4 * i));
}

}  // namespace hal
