// The device server "ddal" of a card: its signals, the meaning of its query
// classes, and the operation of the BIOS entry "rootbios" with which a
// module controls a device without a signal. Every word is big-endian; names
// travel lower-cased and NUL-terminated.
//
// Each request carries a transaction key and a user word that the reply
// echoes; the server never reads them. Statuses in replies are nonzero for
// done and 0 for refused; an open is refused with device id 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace appmgr {

inline constexpr ose::SIGSELECT DDAL_QUERY_REQUEST = 0x1B00;  // 180 bytes
inline constexpr ose::SIGSELECT DDAL_QUERY_REPLY = 0x1B02;    // 17 + the result's length
inline constexpr ose::SIGSELECT DDAL_OPEN_REQUEST = 0x1B03;   // 112 bytes
inline constexpr ose::SIGSELECT DDAL_OPEN_REPLY = 0x1B04;     // 24 bytes
inline constexpr ose::SIGSELECT DDAL_CLOSE_REQUEST = 0x1B05;  // 24 bytes
inline constexpr ose::SIGSELECT DDAL_CLOSE_REPLY = 0x1B06;    // 20 bytes
inline constexpr ose::SIGSELECT DDAL_IOCTL_REQUEST = 0x1B09;  // 36 + the data's length
inline constexpr ose::SIGSELECT DDAL_IOCTL_REPLY = 0x1B0A;    // 28 + the data's length
inline constexpr ose::SIGSELECT DDAL_INFO_REQUEST = 0x1B0B;   // 24 bytes
inline constexpr ose::SIGSELECT DDAL_INFO_REPLY = 0x1B0C;     // 280 bytes
// Numbers of the protocol that the server never sends.
inline constexpr ose::SIGSELECT DDAL_RESERVED_1 = 0x1B01;
inline constexpr ose::SIGSELECT DDAL_RESERVED_7 = 0x1B07;
inline constexpr ose::SIGSELECT DDAL_RESERVED_8 = 0x1B08;
// The signals the OS returns to a client: the hunt signal when "ddal" exists,
// the same buffer renumbered as the attach signal when it dies (264 bytes).
inline constexpr ose::SIGSELECT DDAL_HUNT_SIG = 0x1BFD;
inline constexpr ose::SIGSELECT DDAL_ATTACH_SIG = 0x1BFE;
inline constexpr ose::OSBUFSIZE kDdalSupervisionBytes = 264;

inline constexpr size_t kDdalNameBytes = 80;   // 79 characters and the NUL
inline constexpr size_t kDdalModeBytes = 16;   // 15 characters and the NUL
inline constexpr size_t kDdalInfoBytes = 256;  // the device's information block

namespace ddal_query {
inline constexpr size_t kTransaction = 4, kKey = 8, kUser = 12, kClass = 16, kFirst = 20, kSecond = 100;
inline constexpr ose::OSBUFSIZE kBytes = 180;
inline constexpr size_t kResult = 16;  // reply: the result text (empty: nothing found)
}  // namespace ddal_query

namespace ddal_open {
inline constexpr size_t kHandle = 4, kName = 8, kMode = 88, kKey = 104, kUser = 108;
inline constexpr ose::OSBUFSIZE kBytes = 112;
// Reply.
inline constexpr size_t kDevice = 8, kReplyKey = 12, kReplyUser = 16, kServerWord = 20;
inline constexpr ose::OSBUFSIZE kReplyBytes = 24;
}  // namespace ddal_open

namespace ddal_close {
inline constexpr size_t kHandle = 4, kDevice = 8, kKey = 12, kUser = 16, kServerWord = 20;
inline constexpr ose::OSBUFSIZE kBytes = 24;
inline constexpr size_t kStatus = 8;  // reply, with +4 the handle, +12 the key and +16 the user
inline constexpr ose::OSBUFSIZE kReplyBytes = 20;
}  // namespace ddal_close

namespace ddal_ioctl {
inline constexpr size_t kHandle = 4, kDevice = 8, kKey = 16, kUser = 20, kCode = 24, kLength = 28, kData = 32;
inline constexpr ose::OSBUFSIZE kHeaderBytes = 36;
// Reply.
inline constexpr size_t kStatus = 8, kReplyKey = 12, kReplyUser = 16, kReplyCode = 20, kReplyLength = 24,
                        kReplyData = 28;
inline constexpr ose::OSBUFSIZE kReplyHeaderBytes = 28;
}  // namespace ddal_ioctl

namespace ddal_info {
inline constexpr size_t kHandle = 4, kDevice = 8, kKey = 12, kUser = 16;
inline constexpr ose::OSBUFSIZE kBytes = 24;
inline constexpr size_t kStatus = 8, kBlock = 24;  // reply
inline constexpr ose::OSBUFSIZE kReplyBytes = kBlock + kDdalInfoBytes;
}  // namespace ddal_info

// Query classes: what the first and second names are, and what the result
// text says.
// Class 0: a device's name: its type; or a type and a parent device's name:
// the names of the parent's devices of that type, one a line.
inline constexpr int32_t DDAL_QUERY_DEVICE = 0;
inline constexpr int32_t DDAL_QUERY_TYPE = 1;       // a type: its devices' names, blank-separated
inline constexpr int32_t DDAL_QUERY_ATTRIBUTE = 2;  // a device's name and an attribute's: its value

// "rootbios" (operation, address of six words in the caller's memory, host
// order: control code, device id and four arguments): the device's answer to
// the control code, DDAL_ERR_NOT_FOUND for an unknown device or code.
inline constexpr uint32_t ROOTBIOS_IOCTL = 0x40000002;
// The same with a result block the device fills (operation, the six words,
// the block's address, its bytes): the device's answer, DDAL_ERR_NOT_FOUND
// for an unknown device or a code it answers no block for.
inline constexpr uint32_t ROOTBIOS_IOCTL_RESULT = 0x40000003;

// Statuses of the device-access interface.
inline constexpr uint32_t DDAL_ERR_SERVER_DOWN = 0x19000001;
inline constexpr uint32_t DDAL_ERR_NOT_FOUND = 0x19000002;

}  // namespace appmgr
