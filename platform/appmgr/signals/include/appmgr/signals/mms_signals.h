// The signals of the memory-management service "ose_mms" and of its
// companion "mms_cleanup". Words are big-endian; offsets in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

// A region, 68 bytes: +4 0 or 0xFFFFFFFF, +8 1 for a fixed address, +12 the
// address, +16 the size, +20 15, +24 0, +28 1 (kMmsIoRange for a range of
// IO pages at the fixed address, mapped), +32 2 or 0, +36 the name (32
// bytes). The reply: +4 the status (0 granted), +8 the region, +12 15 in a
// grant.
inline constexpr ose::SIGSELECT MMS_REGION_REQUEST = 0x77EE;
inline constexpr ose::SIGSELECT MMS_REGION_REPLY = 0x77EF;
inline constexpr size_t kMmsRegionRequestBytes = 68;
inline constexpr size_t kMmsRegionNameBytes = 32;
inline constexpr uint32_t kMmsGranted = 15;
inline constexpr uint32_t kMmsIoRange = 2;
// A refused region's statuses (others than these are possible).
inline constexpr uint32_t kMmsInvalidDomain = 0x10;
inline constexpr uint32_t kMmsInvalidRegion = 0x12;
inline constexpr uint32_t kMmsInvalidAddress = 0x14;
inline constexpr uint32_t kMmsInvalidSize = 0x16;
inline constexpr uint32_t kMmsInvalidParameter = 0x18;
inline constexpr uint32_t kMmsAlreadyMapped = 0x20;
inline constexpr uint32_t kMmsNotEnoughMemory = 0x41;

// Release, 8 bytes: +4 the region. The reply: +4 the status (0 released).
inline constexpr ose::SIGSELECT MMS_RELEASE_REQUEST = 0x77F6;
inline constexpr ose::SIGSELECT MMS_RELEASE_REPLY = 0x77F7;

// Free memory, 4 bytes. The reply: +4 the status (0 valid), +12 the bytes.
inline constexpr ose::SIGSELECT MMS_FREE_REQUEST = 0x77FA;
inline constexpr ose::SIGSELECT MMS_FREE_REPLY = 0x77FB;

// The domain list, 4 bytes, answered by one reply per domain: +4 the status
// (0 a domain follows, 1 the end of the list, else an error), +8 the domain
// id, +12 its name (32 bytes), +44 nonzero when in use, +48 the lock count,
// +52 the number of region entries, from +56 the entries of 56 bytes each.
inline constexpr ose::SIGSELECT MMS_DOMAINS_REQUEST = 0x77FE;
inline constexpr ose::SIGSELECT MMS_DOMAIN_REPLY = 0x77FF;
inline constexpr uint32_t kMmsDomainFollows = 0;
inline constexpr uint32_t kMmsDomainsEnd = 1;
inline constexpr size_t kMmsDomainNameBytes = 32;
inline constexpr size_t kMmsDomainEntries = 56;
inline constexpr size_t kMmsMaxEntriesPerDomain = 256;

// A region entry: +0 the address, +4 the size, +8 the name (32 bytes), +40
// nonzero when reserved, +44 the access code (4 x supervisor + user access,
// each 0 none, 1 write-only, 2 read-only, 3 read-write), +48 the type (1 RAM),
// +52 the cache mode (0 copy-back, 1 write-through, else inhibited).
inline constexpr size_t kMmsEntryBytes = 56;

// Code-region access, 12 bytes: +4 the domain id, +8 the region. Either reply
// answers either request.
inline constexpr ose::SIGSELECT MMS_CODE_ACCESS_ON = 0x7815;
inline constexpr ose::SIGSELECT MMS_CODE_ACCESS_ON_REPLY = 0x7816;
inline constexpr ose::SIGSELECT MMS_CODE_ACCESS_OFF = 0x7817;
inline constexpr ose::SIGSELECT MMS_CODE_ACCESS_OFF_REPLY = 0x7818;

// "mms_cleanup": register a region for release at its owner's death, and
// cancel that, 12 bytes: +4 the region, +8 the owner (process or block).
inline constexpr ose::SIGSELECT MMS_CLEANUP_REGISTER = 0x1C01;
inline constexpr ose::SIGSELECT MMS_CLEANUP_CANCEL = 0x1C02;
// The access mode, 8 bytes: +4 the mode (a byte); answered by 0x1C04.
inline constexpr ose::SIGSELECT MMS_CLEANUP_ACCESS_MODE = 0x1C03;
inline constexpr ose::SIGSELECT MMS_CLEANUP_ACCESS_MODE_REPLY = 0x1C04;

}  // namespace appmgr
