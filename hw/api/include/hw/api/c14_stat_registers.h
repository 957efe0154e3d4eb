// The engines' statistics registers (40-bit C14 addresses): the TTE's
// counter blocks of groups 0..127 (group g at + 128 g), its three SYN-cookie
// counters (sent, validated, failed) and secret, its congestion levels
// (vSwitch n's word at + 4 n), and the SRP's counter blocks of groups 0..127
// (group g at + 32 g); their records are the generated TcbFastStats and
// SrpStats. A namespace of their own: the register classes of these names
// are the generated units'.
#pragma once

#include <cstdint>

namespace duza::c14_address {

inline constexpr uint64_t R_TteStatFastCntrs = 0x3F44410000;
inline constexpr uint64_t R_TteSndCookies = 0x3F44500030;
inline constexpr uint64_t R_TteRcvCookies = 0x3F44500034;
inline constexpr uint64_t R_TteRcvCookieDrops = 0x3F44500038;
inline constexpr uint64_t R_TteSynCookie = 0x3F44500064;
inline constexpr uint64_t R_TteCngMgmt = 0x3F44501000;
inline constexpr uint64_t R_SrpStats = 0x6F01004000;

}  // namespace duza::c14_address
