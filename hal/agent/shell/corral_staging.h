// What the corral menus share: the staging records the set leaves change,
// the show leaves print and the add and write leaves send (one set for the
// life of the module, shared by every shell process), their name/value
// walk, the request leaves' lines and the rule-hit query.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "hal/agent/hal_signals.h"
#include "l2l3_leaves.h"

namespace hal::corral {

// The staging records, big-endian as they go on the signal.
extern std::array<uint8_t, hal_virtual_service_s::kSize> vs;
// The one real service (rsList[0]).
inline constexpr uint32_t kStagedRealServices = 1;
extern std::array<uint8_t, hal_real_service_s::kSize> rsList;
// The service group's add request image (the payload of 4526 up to its
// records).
inline constexpr size_t kSgImageBytes = 320;
extern std::array<uint8_t, kSgImageBytes> sg;
// The L4 (tt) and L5 (tt2) target-table headers, laid out as the write.
inline constexpr size_t kTtHeaderBytes = 64;
extern std::array<uint8_t, kTtHeaderBytes> tt, tt2;
// The L4 table's one entry and the L5 table's two.
extern std::array<uint8_t, hal_RSInfo_s::kSize> rsInfo;
inline constexpr uint32_t kStagedTtes = 2;
extern std::array<std::array<uint8_t, hal_TTEInfo_s::kSize>, kStagedTtes> tteInfo;
extern std::array<uint8_t, hal_dynamic_nat_s::kSize> dnat;
inline constexpr uint32_t kDnatSubnets = 32;
extern std::array<std::array<uint8_t, hal_dnat_subnet_s::kSize>, kDnatSubnets> subnets;
extern std::array<uint8_t, hal_static_nat_s::kSize> snat;
extern uint32_t snatID;
// Set once the records hold their defaults.
extern bool initialized;

// Writes every record's defaults and sets `initialized`.
void initStaticCrap();
// initStaticCrap unless done.
void init_once();

// A settable field of a staging record: its parameter word, its place and
// how its value word is read (a text: kText bytes, cut).
inline constexpr uint8_t kText = 64;
struct Param {
  const char* name;
  size_t at;
  uint8_t width;
  l2l3::Read read = l2l3::Read::Dec;
};
// Walks `words` in (name, value) pairs into `record`, a trailing name
// ignored; an unknown name prints `leaf`'s "invalid arg" line: false.
bool set_pairs(std::span<const Param> params, uint8_t* record, std::span<char*> words, const char* leaf);
// The set leaves' lines for no words and too few (fewer than `needed`):
// false after the line.
bool enough_values(int count, int needed, bool noValuesLine);

// The corral leaves' lines (client tag 0).
inline constexpr l2l3::Style kStyle{"hal: Invalid number of params %u.\n", " failed: rc = %u\n", "can't get buffer\n"};
// A request leaf that prints only its outcome: 0 when its words were too
// few or no buffer was found, else 1.
int send(const l2l3::Request& request, int count, char** words);
// A query leaf: its good reply of at least `needed` bytes printed by
// `print` and freed; 0 when its words were too few or no buffer was found,
// else 1.
template <class Print>
int query(const l2l3::Request& request, int count, char** words, ose::OSBUFSIZE needed, Print print) {
  ose::SIGNAL* sig = l2l3::build(kStyle, request, count, words);
  if (!sig) return 0;
  if (ose::SIGNAL* reply = l2l3::exchange(kStyle, request.what, sig, needed)) {
    print(reply);
    ose::free_buf(&reply);
  }
  return 1;
}
// An address as a dotted quad, most significant byte first.
std::string dotted(uint32_t address);

// The hit count of one rule ("NULL policy handle" for 0).
void getServicePolicyHits(uint32_t handle);
// The hit counts of the four rule handles from `at` of a query reply that
// are not 0.
void print_rule_hits(const ose::SIGNAL* reply, size_t at);
// A query reply's traffic counters (packets and bytes out, packets and
// bytes in: the low halves of 64-bit counts) and its four session counters
// (opened, closed, queued, failed), their names right-aligned in `width`.
struct Counters {
  size_t packetsOut, bytesOut, packetsIn, bytesIn, sessions;
};
void print_counters(const ose::SIGNAL* reply, int width, const Counters& at);

}  // namespace hal::corral
