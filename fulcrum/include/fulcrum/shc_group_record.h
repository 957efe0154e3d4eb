// The service-group record: one group as the realm master receives it from
// the virtual-services process and forwards it to the probes and the results
// database, so a message format (big-endian words, NUL-terminated texts in
// fixed fields). It is allocated zero-filled with room for one real-service
// entry more than it holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fulcrum {

// ShcRealServiceGroup
inline constexpr size_t kShcGroupChain = 0;  // next record of a chain (arena address)
inline constexpr size_t kShcGroupNumEntries = 4;
inline constexpr size_t kShcGroupServiceType = 8;
inline constexpr size_t kShcGroupId = 12;
inline constexpr size_t kShcGroupTargetTable = 16;
inline constexpr size_t kShcGroupName = 20;
inline constexpr size_t kShcGroupProfileName = 85;
inline constexpr size_t kShcGroupNameWidth = 65;
inline constexpr size_t kShcGroupSpare = 150;
inline constexpr size_t kShcGroupDefaultVrouter = 151;
inline constexpr size_t kShcGroupEntries = 152;

// A real-service entry of a record.
inline constexpr size_t kShcRealServiceSize = 92;
inline constexpr size_t kShcRealServiceId = 0;
inline constexpr size_t kShcRealServiceAddress = 4;
inline constexpr size_t kShcRealServiceRealm = 8;
inline constexpr size_t kShcRealServiceState = 9;
inline constexpr size_t kShcRealServicePort = 10;
inline constexpr size_t kShcRealServiceWeight = 12;
inline constexpr size_t kShcRealServiceName = 16;
inline constexpr size_t kShcRealServiceNameWidth = 68;
inline constexpr size_t kShcRealServiceFarEnd = 84;
inline constexpr size_t kShcRealServiceRole = 88;
inline constexpr uint32_t kShcRolePrimary = 1;
inline constexpr uint32_t kShcRoleBackup = 2;

// The bytes of a record of n entries (one spare entry).
constexpr size_t shcRealServiceGroupSize(uint32_t n) { return kShcGroupEntries + kShcRealServiceSize * (n + 1); }

// ShcRawGroupEntry, the realm master's list entry: its links, the operation
// that last changed it, and from 12 the embedded group record, whose chain
// link heads the real-service additions received since the group's add.
inline constexpr size_t kShcRawNext = 0;
inline constexpr size_t kShcRawPrev = 4;
inline constexpr size_t kShcRawAction = 8;
inline constexpr size_t kShcRawGroup = 12;
constexpr size_t shcRawGroupEntrySize(uint32_t n) { return kShcRawGroup + shcRealServiceGroupSize(n); }

// The operations, as the traces name them (shc_CfgOperationToName).
inline constexpr uint32_t kShcOperCreate = 1;
inline constexpr uint32_t kShcOperModify = 2;
inline constexpr uint32_t kShcOperDelete = 3;
inline constexpr uint32_t kShcOperAddRs = 4;
inline constexpr uint32_t kShcOperDelRs = 5;

}  // namespace fulcrum
