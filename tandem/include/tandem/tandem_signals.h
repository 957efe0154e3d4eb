// The signals between the redundancy process ("TANDEM_service") and the
// processes that register services with it or ask for its state. Words are
// big-endian; every signal has 0 at +4, the client tag at +8 and the vSwitch
// at +16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace tandem {

inline constexpr char kTandemServiceName[] = "TANDEM_service";

struct TandemHeader {
  static constexpr size_t kZero = 4, kTag = 8, kWord = 12, kVSwitch = 16;
  static constexpr uint32_t kClientTag = 1234;
};

// Register (or update the sender of) a service, and deregister it (24
// bytes, the service at +20). The redundancy process answers a registration
// at once with activate or deactivate, and sends either whenever an election
// changes the service's state.
inline constexpr ose::SIGSELECT TANDEM_REGISTER_SERVICE = 0x3c00;
inline constexpr ose::SIGSELECT TANDEM_DEREGISTER_SERVICE = 0x3c01;
inline constexpr ose::SIGSELECT TANDEM_ACTIVATE_SERVICE = 0x3c02;
inline constexpr ose::SIGSELECT TANDEM_DEACTIVATE_SERVICE = 0x3c03;
struct TandemServiceSig {
  static constexpr ose::OSBUFSIZE kSize = 24;
  static constexpr size_t kService = 20;
};

// The client's own supervision of the redundancy process: the hunt signal
// (12 bytes) the OS returns once it is found, and the attach signal (4
// bytes) it returns when it ends.
inline constexpr ose::SIGSELECT TANDEM_ATTACH_SIG = 0x3c0e;
inline constexpr ose::SIGSELECT TANDEM_HUNT_SIG = 0x3c10;
inline constexpr ose::OSBUFSIZE kTandemAttachSize = 4, kTandemHuntSize = 12;

// TandemRedirectAddressesMsg: the peer's redirect addresses, asked with a
// count of 0 and answered in the same buffer renumbered: the count at +18
// and up to 15 entries {16-bit vSwitch, 16-bit vRouter, 32-bit address}.
inline constexpr ose::SIGSELECT TandemRedirectAddressesMsg = 0x3c13;
inline constexpr ose::SIGSELECT TANDEM_REDIRECT_ADDRESSES_RESP = 0x3c14;
struct TandemRedirectSig {
  static constexpr ose::OSBUFSIZE kSize = 140;
  static constexpr size_t kCount = 18, kEntries = 20, kEntrySize = 8;
  static constexpr size_t kEntryVSwitch = 0, kEntryVrouter = 2, kEntryAddress = 4;
  static constexpr uint32_t kMaxEntries = 15;
};

// The IP layers' question whether the local node is the elected one (16
// bytes, 0 at +8), answered in the same buffer renumbered: +12 holds 1 when
// there is no node or the local node is elected, 0 when another node is.
inline constexpr ose::SIGSELECT TANDEM_QUERY_REQ = 0x3c16;
inline constexpr ose::SIGSELECT TANDEM_QUERY_RSP = 0x3c17;
inline constexpr ose::OSBUFSIZE kTandemQuerySize = 16;
inline constexpr size_t kTandemQueryAnswer = 12;

// The redirect addresses changed (16 bytes): ask again.
inline constexpr ose::SIGSELECT TANDEM_REDIRECT_ADDRESSES_CHANGED = 0x3c15;
inline constexpr ose::OSBUFSIZE kTandemChangedSize = 16;

}  // namespace tandem
