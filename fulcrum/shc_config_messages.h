// The realm master's configuration messages (RM_PROBE_CFG_UPDATE to a probe,
// RM_DB_CFG_UPDATE to the results process), in two forms told apart by the
// word at 4. Profile form, 632 bytes: the action at 8, the profile record
// from 12 with its links cleared. Service-group form, 272 + 92 n bytes: the
// action at 8, the group record (or a chain record of added real services)
// from 12, its n real services from 164, then 108 zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace fulcrum {

inline constexpr uint32_t kShcProfileForm = 0;
inline constexpr uint32_t kShcGroupForm = 1000;
inline constexpr size_t kShcMsgForm = 4;
inline constexpr size_t kShcMsgAction = 8;
inline constexpr size_t kShcMsgBody = 12;
inline constexpr uint32_t kShcProfileFormSize = 632;
inline constexpr uint32_t kShcGroupFormBase = 272;
inline constexpr uint32_t kShcGroupFormTail = 108;
// Where the service-group form carries the group's id, realm and profile.
inline constexpr size_t kShcMsgGroupId = 24;
inline constexpr size_t kShcMsgProfileName = 97;
inline constexpr size_t kShcMsgRealm = 163;

// Null when the pool has nothing.
ose::SIGNAL* shcProfileForm(const uint8_t* record, uint32_t number, uint32_t action);
ose::SIGNAL* shcGroupForm(const uint8_t* group, uint32_t number, uint32_t action);

}  // namespace fulcrum
