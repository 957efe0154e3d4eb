// The corral menus' staging records, their defaults and what their leaves
// share.
#include "corral_staging.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "utils/fmt.h"

namespace hal::corral {

std::array<uint8_t, hal_virtual_service_s::kSize> vs{};
std::array<uint8_t, hal_real_service_s::kSize> rsList{};
std::array<uint8_t, kSgImageBytes> sg{};
std::array<uint8_t, kTtHeaderBytes> tt{}, tt2{};
std::array<uint8_t, hal_RSInfo_s::kSize> rsInfo{};
std::array<std::array<uint8_t, hal_TTEInfo_s::kSize>, kStagedTtes> tteInfo{};
std::array<uint8_t, hal_dynamic_nat_s::kSize> dnat{};
std::array<std::array<uint8_t, hal_dnat_subnet_s::kSize>, kDnatSubnets> subnets{};
std::array<uint8_t, hal_static_nat_s::kSize> snat{};
uint32_t snatID = 20;
bool initialized = false;

namespace {

constexpr uint32_t kDefaultId = 666;

// A module started again starts from zero records.
const loadmod::ModuleStateForgetter forget_staging([] {
  vs.fill(0), rsList.fill(0), sg.fill(0), tt.fill(0), tt2.fill(0), rsInfo.fill(0), dnat.fill(0), snat.fill(0);
  for (auto& e : tteInfo) e.fill(0);
  for (auto& s : subnets) s.fill(0);
  snatID = 20;
  initialized = false;
});

void init_vs() {
  using V = hal_virtual_service_s;
  uint8_t* v = vs.data();
  ose::put32(v, V::kVsId, kDefaultId);
  ose::put8(v, V::kServiceType, 2);
  ose::put32(v, V::kVrouter, 3);
  ose::put32(v, V::kLowerAddress, 0xC0A80164);  // 192.168.1.100
  ose::put32(v, V::kUpperAddress, 0xC0A80164);
  ose::put8(v, V::kProtocol, 6);
  ose::put16(v, V::kLowerPort, 80);
  ose::put16(v, V::kUpperPort, 80);
  ose::put32(v, V::kConnectionLimit, 100);
  ose::put32(v, V::kDownlink, 0xAABBCCDD);
  ose::put16(v, V::kRsCount, 1);
  ose::put32(v, V::kSynRateLimit, 10);
  ose::put32(v, V::kClientHigh, 0xFFFFFFFF);
  ose::put8(v, V::kClientHash, V::kClientHashParameter);
  ose::put32(v, V::kTargetTable, kDefaultId);
}

void init_rs() {
  using R = hal_real_service_s;
  uint8_t* r = rsList.data();
  ose::put32(r, R::kRsId, 1);
  ose::put8(r, R::kServiceType, 2);
  ose::put32(r, R::kHostAddress, 0x040404CC);  // 4.4.4.204
  ose::put8(r, R::kProtocol, 6);
  ose::put16(r, R::kLowerPort, 80);
  ose::put16(r, R::kUpperPort, 80);
  ose::put32(r, R::kHostVrouter, 4);
  ose::put32(r, R::kDownlink, 0x11223344);
  ose::put32(r, R::kTargetTable, kDefaultId);
  ose::put16(r, R::kVsIndex, uint16_t(kDefaultId));
}

void init_groups_and_tables() {
  using G = HalCorralServiceGroupAddSig;
  using W = HalCorralTargetTableWriteSig;
  ose::put32(sg.data(), G::kSgId, kDefaultId);
  ose::put8(sg.data(), G::kServiceType, 2);
  ose::put32(sg.data(), G::kCount, 1);
  for (auto* header : {tt.data(), tt2.data()}) ose::put32(header, W::kTableId, kDefaultId);
  ose::put32(tt.data(), W::kCount, 1);
  ose::put32(tt2.data(), W::kCount, kStagedTtes);
  ose::put32(rsInfo.data(), hal_RSInfo_s::kSgId, kDefaultId);
  ose::put32(rsInfo.data(), hal_RSInfo_s::kRsId, 1);
  ose::put16(rsInfo.data(), hal_RSInfo_s::kUpperRange, 0xFFFF);
  ose::put16(tteInfo[0].data(), hal_TTEInfo_s::kUpperRange, 0x7FFF);
  ose::put16(tteInfo[1].data(), hal_TTEInfo_s::kLowerRange, 0x7FFF);
  ose::put16(tteInfo[1].data(), hal_TTEInfo_s::kUpperRange, 0xFFFF);
}

void init_nat() {
  using D = hal_dynamic_nat_s;
  using S = hal_static_nat_s;
  using Subnet = hal_dnat_subnet_s;
  ose::put32(dnat.data(), D::kId, kDefaultId);
  ose::put32(dnat.data(), D::kRealm, 3);
  ose::put32(dnat.data(), D::kAddress, 0x05050505);
  ose::put32(dnat.data(), D::kDownlink, 0xAABBCCDD);
  for (uint32_t i = 0; i < kDnatSubnets; ++i) {
    const uint32_t net = (i + 1) * 0x01010100;  // (i+1).(i+1).(i+1).0
    ose::put32(subnets[i].data(), Subnet::kRealm, 4);
    ose::put32(subnets[i].data(), Subnet::kLower, net);
    ose::put32(subnets[i].data(), Subnet::kUpper, net | 0xFF);
    ose::put32(subnets[i].data(), Subnet::kDownlink, 0xDDCCBBAA);
  }
  uint8_t* s = snat.data();
  ose::put32(s, S::kNatVrouter, 5);
  ose::put32(s, S::kNatLow, 0x02020100);
  ose::put32(s, S::kNatHigh, 0x020201FF);
  ose::put32(s, S::kNatDownlink, 0xDEADBEEF);
  ose::put32(s, S::kHostVrouter, 4);
  ose::put32(s, S::kHostLow, 0x0A0A0200);
  ose::put32(s, S::kHostHigh, 0x0A0A02FF);
  ose::put32(s, S::kHostDownlink, 0xDEADBEEF);
  ose::put32(s, S::kClientHigh, 0xE0000000);  // 224.0.0.0
  ose::put8(s, S::kLast, 1);
}

}  // namespace

void initStaticCrap() {
  init_vs();
  init_rs();
  init_groups_and_tables();
  init_nat();
  initialized = true;
}

void init_once() {
  if (!initialized) initStaticCrap();
}

bool set_pairs(std::span<const Param> params, uint8_t* record, std::span<char*> words, const char* leaf) {
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    const auto param = std::find_if(params.begin(), params.end(),
                                    [&](const Param& p) { return std::string_view(words[i]) == p.name; });
    if (param == params.end()) {
      utils::fdprintf(1, "%s: invalid arg %s.\n", leaf, words[i]);
      return false;
    }
    if (param->width == kText)
      std::strncpy(reinterpret_cast<char*>(record) + param->at, words[i + 1], kText);
    else
      l2l3::put(record, param->at, param->width, l2l3::value_of(param->read, words[i + 1]));
  }
  return true;
}

bool enough_values(int count, int needed, bool noValuesLine) {
  if (count == 0 && noValuesLine) {
    utils::fdprintf(1, "hal: No values given.\n");
    return false;
  }
  return l2l3::enough(kStyle, count, needed);
}

int send(const l2l3::Request& request, int count, char** words) {
  ose::SIGNAL* sig = l2l3::build(kStyle, request, count, words);
  if (!sig) return 0;
  l2l3::exchange_only(kStyle, request.what, sig);
  return 1;
}

std::string dotted(uint32_t address) {
  char text[16];
  utils::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                  address & 0xFF);
  return text;
}

void getServicePolicyHits(uint32_t handle) {
  using Hits = HalPolicyQueryRuleHitsReq;
  if (handle == 0) {
    utils::fdprintf(1, "NULL policy handle\n");
    return;
  }
  ose::SIGNAL* sig = hal_request(Hits::kNumber, Hits::kSize);
  if (!sig) {
    utils::fdprintf(1, "%s", kStyle.noBuffer);
    return;
  }
  ose::put32(sig, Hits::kHandle, handle);
  ose::SIGNAL* reply = hal_exchange(&sig);
  if (!reply) {
    utils::fdprintf(1, "Hit count query for rule 0x%08X failed: receive timeout\n", handle);
  } else if (const uint8_t status = ose::get8(reply, HalHeader::kStatus); status != HalHeader::kStatusOk) {
    utils::fdprintf(1, "Hit count query for rule 0x%08X failed: rc = %u\n", ose::get32(reply, Hits::kHandle), status);
  } else if (ose::sigsize(&reply) < Hits::kSize) {
    utils::fdprintf(1, "Hit count query for rule 0x%08X failed: reply of %u bytes\n", handle,
                    unsigned(ose::sigsize(&reply)));
  } else {
    utils::fdprintf(1, " Rule 0x%08X has had %u hits\n", handle, ose::get32(reply, Hits::kHits + 4));
  }
  if (reply) ose::free_buf(&reply);
}

void print_rule_hits(const ose::SIGNAL* reply, size_t at) {
  constexpr uint32_t kRules = 4;
  for (uint32_t i = 0; i < kRules; ++i)
    if (const uint32_t handle = ose::get32(reply, at + 4 * i)) getServicePolicyHits(handle);
}

void print_counters(const ose::SIGNAL* reply, int width, const Counters& at) {
  const struct {
    const char* name;
    size_t at;
  } traffic[] = {
      {"txPackets", at.packetsOut}, {"txBytes", at.bytesOut}, {"rxPackets", at.packetsIn}, {"rxBytes", at.bytesIn}};
  for (const auto& c : traffic) utils::fdprintf(1, "%*s: %u\n", width, c.name, ose::get32(reply, c.at + 4));
  const char* const sessions[] = {"openedSessions", "closedSessions", "queuedOpens", "failedOpens"};
  for (size_t i = 0; i < std::size(sessions); ++i)
    utils::fdprintf(1, "%*s: %u\n", width, sessions[i], ose::get32(reply, at.sessions + 4 * i));
}

}  // namespace hal::corral
