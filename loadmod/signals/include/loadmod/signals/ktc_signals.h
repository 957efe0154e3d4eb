// The signals of the schema-file service (loadmod/ktc.h): what its clients,
// the schema parser outside the modules among them, exchange with the control
// process of a load module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ose/ose.h"

namespace loadmod {

// A reply is the request buffer, its number plus one, back to its sender;
// +0x08 is the status.
inline constexpr ose::SIGSELECT KTC_CLIENT_DIED = 0x180F;    // 20 bytes, +0x10 the descriptor: the attach on a client
inline constexpr ose::SIGSELECT KTC_CONTROL_FOUND = 0x1810;  // 160 bytes: the client's hunt of a control process
inline constexpr ose::SIGSELECT KTC_LIST_REQUEST = 0x1812;   // any size
inline constexpr ose::SIGSELECT KTC_LIST = 0x1813;           // the list-signal size, below
inline constexpr ose::SIGSELECT KTC_OPEN_REQUEST = 0x1814;   // 160 bytes: +0x10 the name; reply +0x10 the descriptor
inline constexpr ose::SIGSELECT KTC_OPEN_REPLY = 0x1815;
inline constexpr ose::SIGSELECT KTC_SEEK_REQUEST = 0x1816;  // 160 bytes: +0x10 descriptor, +0x14 offset
inline constexpr ose::SIGSELECT KTC_SEEK_REPLY = 0x1817;
inline constexpr ose::SIGSELECT KTC_READ_REQUEST = 0x1818;   // 160 bytes: +0x10 descriptor, +0x14 bytes wanted
inline constexpr ose::SIGSELECT KTC_DATA = 0x1819;           // 512 bytes, below
inline constexpr ose::SIGSELECT KTC_CLOSE_REQUEST = 0x181A;  // 160 bytes: +0x10 descriptor
inline constexpr ose::SIGSELECT KTC_CLOSE_REPLY = 0x181B;
inline constexpr ose::SIGSELECT KTC_PARSER_FOUND = 0x181C;  // 24 bytes: the hunt of the parser, below
inline constexpr ose::SIGSELECT KTC_PARSER_DIED = 0x181D;   // the same buffer, as the attach on the parser

inline constexpr ose::OSBUFSIZE KTC_REQUEST_BYTES = 160;
inline constexpr size_t KTC_OFF_STATUS = 0x08;
inline constexpr size_t KTC_OFF_NAME = 0x10;        // open: the document's name (at most 32 characters)
inline constexpr size_t KTC_OFF_DESCRIPTOR = 0x10;  // seek, read, close, open's reply, client died
inline constexpr size_t KTC_OFF_VALUE = 0x14;       // seek: the offset; read: the bytes wanted
inline constexpr size_t KTC_NAME_CHARS = 32;

// The parser's hunt signal: +0x10 u32 the relocation offset, +0x14 u16 the
// module's local index.
inline constexpr ose::OSBUFSIZE KTC_PARSER_SIGNAL_BYTES = 24;
inline constexpr size_t KTC_OFF_RELOCATION = 0x10;
inline constexpr size_t KTC_OFF_LOCAL_INDEX = 0x14;

// A list signal: a header of 0x80 bytes, then entries of 32 bytes {u32 the
// document's length, char[28] its name}.
inline constexpr size_t KTC_LIST_OFF_COUNT = 0x10;  // entries in this signal
inline constexpr size_t KTC_LIST_OFF_MORE = 0x14;   // 1 when more list signals follow
inline constexpr size_t KTC_LIST_OFF_ARGV = 0x18;   // char[64] the module's ARGV
inline constexpr size_t KTC_LIST_ARGV_BYTES = 64;
inline constexpr size_t KTC_LIST_OFF_CONTROL = 0x59;  // char[31] the control process's name
inline constexpr size_t KTC_LIST_CONTROL_BYTES = 31;
inline constexpr size_t KTC_LIST_OFF_INDEX = 0x7C;  // u32 the module's local index
inline constexpr size_t KTC_LIST_HEADER_BYTES = 0x80;
inline constexpr size_t KTC_LIST_ENTRY_BYTES = 32;
inline constexpr size_t KTC_LIST_ENTRY_NAME_BYTES = 28;

// A data signal: +0x08 status, +0x10 the bytes in it, +0x14 1 when more
// follow, +0x18 the bytes.
inline constexpr ose::OSBUFSIZE KTC_DATA_BYTES = 512;
inline constexpr size_t KTC_DATA_OFF_COUNT = 0x10;
inline constexpr size_t KTC_DATA_OFF_MORE = 0x14;
inline constexpr size_t KTC_DATA_OFF_TEXT = 0x18;
inline constexpr uint32_t KTC_DATA_STEP = 484;

// Statuses of the server.
inline constexpr uint32_t KTC_DONE = 0;
inline constexpr uint32_t KTC_NO_BUFFER = 2;
inline constexpr uint32_t KTC_NO_DOCUMENT = 4;
inline constexpr uint32_t KTC_NO_DESCRIPTOR = 5;   // all 16 are open
inline constexpr uint32_t KTC_BAD_DESCRIPTOR = 7;  // outside 0 to 15, not open, or another client's

inline constexpr uint32_t KTC_DESCRIPTORS = 16;

}  // namespace loadmod
