// The BIOS proxy "bios_proxy" of a card: a process of a module announces a
// handler it installed in its module's BIOS registry (ose/services.h), by
// the entry's name and handle, so that the platform can call it, for
// instance when the board collects a crash dump. Words are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

inline constexpr char kBiosProxyName[] = "bios_proxy";

// The announcement (40 bytes): +8 the entry's handle (never 0), +12 the
// value 1, +16 the entry's name (NUL-terminated within 24 bytes). Answered
// with the same buffer renumbered, +4 the status.
inline constexpr ose::SIGSELECT BIOS_PROXY_INSTALL = 0x400;
inline constexpr ose::SIGSELECT BIOS_PROXY_INSTALL_REPLY = 0x401;
inline constexpr ose::OSBUFSIZE kBiosInstallBytes = 40;
inline constexpr size_t kBiosOffStatus = 4, kBiosOffHandle = 8, kBiosOffOne = 12, kBiosOffName = 16;
inline constexpr size_t kBiosNameBytes = 24;

// Statuses of the answer.
inline constexpr uint32_t BIOS_PROXY_OK = 0;
inline constexpr uint32_t BIOS_PROXY_BAD_REQUEST = 0x401;  // short, no handle, or a name that is empty or too long

}  // namespace appmgr
