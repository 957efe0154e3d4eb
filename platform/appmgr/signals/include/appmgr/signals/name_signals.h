// The signals of the OS name server "ose_ns". Words are big-endian, texts
// NUL-terminated; offsets in bytes.
#pragma once

#include <cstddef>

#include "ose/ose.h"

namespace appmgr {

// Publish and withdraw: +4 the name; the sender holds it.
inline constexpr ose::SIGSELECT NS_ADD_REQUEST = 0x7B70;
inline constexpr ose::SIGSELECT NS_REMOVE_REQUEST = 0x7B72;
// Their replies: +4 the status (0 done), +8 the name.
inline constexpr ose::SIGSELECT NS_ADD_REPLY = 0x7B71;
inline constexpr ose::SIGSELECT NS_REMOVE_REPLY = 0x7B73;

// Look-up: +8 the name; the reply +4 the holder (0 when none holds it).
inline constexpr ose::SIGSELECT NS_LOOKUP_REQUEST = 0x7B76;
inline constexpr ose::SIGSELECT NS_LOOKUP_REPLY = 0x7B77;

// Subscribe: +4 the client's tag, +8 the name; the reply +4 the subscription
// id, +8 the tag, +12 the name.
inline constexpr ose::SIGSELECT NS_SUBSCRIBE_REQUEST = 0x7B78;
inline constexpr ose::SIGSELECT NS_SUBSCRIBE_REPLY = 0x7B7A;

// A holder of a subscribed name appeared or went: +4 the subscription id,
// +8 and +12 the offsets (counted from +16) of the holder's hunt path and of
// the name, the texts from +16.
inline constexpr ose::SIGSELECT NS_NAME_ADDED = 0x7B7B;
inline constexpr ose::SIGSELECT NS_NAME_REMOVED = 0x7B7C;
inline constexpr size_t kNsNoticeTexts = 16;

// Cancel a subscription (only its subscriber can), and its reply: +4 the
// subscription id.
inline constexpr ose::SIGSELECT NS_CANCEL_REQUEST = 0x7B7F;
inline constexpr ose::SIGSELECT NS_CANCEL_REPLY = 0x7B80;

}  // namespace appmgr
