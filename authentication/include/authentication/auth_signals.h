// The signals between the authentication process "auth:255.0" and the
// request orders of its clients (authentication/auth_api.h). Words are
// big-endian 32-bit at the byte offsets given; texts NUL-terminated.
#pragma once

#include <cstddef>

#include "ose/ose.h"

namespace authentication {

inline constexpr const char* kAuthProcessName = "auth:255.0";

// A new order (client to auth, 4 bytes); the reply: +4 the order's number
// (0 when refused). The order belongs to the process that asked.
inline constexpr ose::SIGSELECT AUTH_ORDER_CREATE = 0x1710;
inline constexpr ose::SIGSELECT AUTH_ORDER_CREATE_REPLY = 0x1711;

// Authenticate and authorise a session: +4 the order, +8 the user (80
// bytes), +88 the password (40), +128 the device (80), +208 the client's
// address, +212 its port. The reply: +4 the order, +8 1 when the user may
// log in (else 0xFFFFFFFF), +12 the user's vSwitch, +16 the profile (32),
// +48 the user's SSH privilege word.
inline constexpr ose::SIGSELECT AUTH_USER_SESSION = 0x1712;
inline constexpr ose::SIGSELECT AUTH_USER_SESSION_REPLY = 0x1713;
inline constexpr size_t kAuthOrder = 4;
inline constexpr size_t kAuthUser = 8, kAuthUserBytes = 80;
inline constexpr size_t kAuthPassword = 88, kAuthPasswordBytes = 40;
inline constexpr size_t kAuthDevice = 128, kAuthDeviceBytes = 80;
inline constexpr size_t kAuthAddress = 208, kAuthPort = 212, kAuthSessionBytes = 216;
inline constexpr size_t kAuthResult = 8, kAuthVSwitch = 12, kAuthProfile = 16, kAuthProfileBytes = 32;
inline constexpr size_t kAuthSshPrivs = 48, kAuthSessionReplyBytes = 52;

// The SSH privilege word of a user, without a password: +4 the order, +8
// the user (80 bytes). The reply: +4 the order, +8 1 for a known user (else
// 0xFFFFFFFF), +12 the word.
inline constexpr ose::SIGSELECT AUTH_SSHD_USER_PRIVS = 0x1717;
inline constexpr ose::SIGSELECT AUTH_SSHD_USER_PRIVS_REPLY = 0x1718;
inline constexpr size_t kAuthPrivsBytes = 88, kAuthPrivsWord = 12, kAuthPrivsReplyBytes = 16;

// Accounting (not answered): +4 the order; the stop +8 the termination
// code (1-11).
inline constexpr ose::SIGSELECT AUTH_ACCOUNTING_START = 0x1714;
inline constexpr ose::SIGSELECT AUTH_ACCOUNTING_STOP = 0x1715;
inline constexpr size_t kAuthTermCode = 8, kAuthAccountingBytes = 12;

// The order withdrawn (not answered): +4 the order.
inline constexpr ose::SIGSELECT AUTH_ORDER_DELETE = 0x1716;
inline constexpr size_t kAuthOrderBytes = 8;

// A callback about a session to its front end (auth to the process that
// holds the order; not answered): +4 the callback type (1: end the
// session), +8 the order's number, +12 the user (80 bytes).
inline constexpr ose::SIGSELECT AUTH_CALLBACK = 0x3315;
inline constexpr size_t kAuthCallbackType = 4, kAuthCallbackOrder = 8, kAuthCallbackUser = 12, kAuthCallbackBytes = 92;
inline constexpr int kAuthCallbackKillSession = 1;

}  // namespace authentication
