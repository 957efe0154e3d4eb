// The signals of the management protocol and the layout of their header.
//
// Every management signal is a 76-byte header followed by the field area:
// a 32-bit area length at offset 72 and the tag-length-value fields from 76
// (cairn/embmgt/signal_buffer.h). All words are big-endian and read through
// ose/bytes.h. Answers of the broker and of table owners keep the request's
// header and carry their result at offset 32.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace cairn {

// Row requests (fragmentable: they may travel in pieces) and the answer.
inline constexpr ose::SIGSELECT CAIRN_GET = 0xA00;
inline constexpr ose::SIGSELECT CAIRN_NEXT = 0xA01;
inline constexpr ose::SIGSELECT CAIRN_CREATE = 0xA02;
inline constexpr ose::SIGSELECT CAIRN_MODIFY = 0xA03;
inline constexpr ose::SIGSELECT CAIRN_DELETE = 0xA04;
inline constexpr ose::SIGSELECT CAIRN_RESPONSE = 0xA05;
inline constexpr ose::SIGSELECT CAIRN_EXTERNALIZE = 0xA06;
inline constexpr ose::SIGSELECT CAIRN_UPGRADE = 0xA07;
inline constexpr ose::SIGSELECT CAIRN_DOWNGRADE = 0xA08;

// Registration, replay and purge between a table owner and the broker.
inline constexpr ose::SIGSELECT CAIRN_REGISTER = 0xA09;
inline constexpr ose::SIGSELECT CAIRN_DEREGISTER = 0xA0A;
inline constexpr ose::SIGSELECT CAIRN_REG_RESP = 0xA0B;
// A table's id by its name, and the answer (a header without area length).
inline constexpr ose::SIGSELECT CAIRN_TABLE_ID = 0xA0C;
inline constexpr ose::SIGSELECT CAIRN_TABLE_ID_RESP = 0xA0D;
inline constexpr ose::SIGSELECT CAIRN_REPLAY = 0xA0E;
inline constexpr ose::SIGSELECT CAIRN_REPLAY_DONE = 0xA0F;
inline constexpr ose::SIGSELECT CAIRN_PURGE = 0xA10;

// Push messages to the requesting user, and their acknowledgements.
inline constexpr ose::SIGSELECT CAIRN_APPPUSHMSG = 0xA11;

// Named-index resolution by the broker.
inline constexpr ose::SIGSELECT CAIRN_RESOLVE_NAME = 0xA12;
inline constexpr ose::SIGSELECT CAIRN_RESOLVE_INDEX = 0xA13;
inline constexpr ose::SIGSELECT CAIRN_RESOLVE_RESP = 0xA14;

// The attach of an application to an owner that sends it push messages.
inline constexpr ose::SIGSELECT CAIRN_PUSH_ATTACH = 0xA15;

// The agent's own: the broker's hunt and attach signals, the owner's replay
// completion, the retry alarm of refused registrations.
inline constexpr ose::SIGSELECT CAIRN_HUNT_SIG = 0xA16;
inline constexpr ose::SIGSELECT CAIRN_ATTACH_SIG = 0xA17;
inline constexpr ose::SIGSELECT CAIRN_INIT_COMPLETE = 0xA19;
inline constexpr ose::SIGSELECT CAIRN_RETRY_REGS = 0xA1A;

// Ends the broker's loop.
inline constexpr ose::SIGSELECT CAIRN_STOP = 0xA18;
// An application's greeting of the broker, which sends it back unchanged.
inline constexpr ose::SIGSELECT CAIRN_HELLO = 0xA1B;

// A further piece of a fragmented row signal.
inline constexpr ose::SIGSELECT CAIRN_FRAGMENT = 0xA1C;

// The version every management signal carries (replay requests: 7).
inline constexpr uint32_t CAIRN_SIG_VERSION = 6;
inline constexpr uint32_t CAIRN_REPLAY_VERSION = 7;

// Header offsets.
inline constexpr size_t kSigNo = 0;
inline constexpr size_t kSigVersion = 4;
inline constexpr size_t kSubRealm = 8;  // subscriber * 256 + realm
inline constexpr size_t kRequestId = 12;
inline constexpr size_t kEnvWord = 16;  // the request environment's word (the requester's pid)
inline constexpr size_t kReplyCookie = 20;
inline constexpr size_t kTableId = 24;
inline constexpr size_t kTableVersion = 28;
inline constexpr size_t kResult = 32;
inline constexpr size_t kFlags = 36;    // 16 bits
inline constexpr size_t kProfile = 38;  // 32 bytes, NUL-terminated
inline constexpr size_t kProfileBytes = 32;
inline constexpr size_t kAreaLength = 72;
inline constexpr size_t kArea = 76;
inline constexpr size_t kHeaderBytes = 76;

// Flags at offset 36.
inline constexpr uint16_t CAIRN_FLAG_OBSERVER = 0x0001;     // registration type OBSERVER
inline constexpr uint16_t CAIRN_FLAG_REG_OPTION = 0x0004;   // registration option
inline constexpr uint16_t CAIRN_FLAG_NO_RESPONSE = 0x0008;  // no answer wanted
inline constexpr uint16_t CAIRN_FLAG_INTERACTIVE = 0x0010;  // the owner may ask the user
inline constexpr uint16_t CAIRN_FLAG_PUSH = 0x0020;         // the requester takes push messages
inline constexpr uint16_t CAIRN_FLAG_REPLAYED = 0x0100;     // a replayed row
inline constexpr uint16_t CAIRN_FLAG_MORE = 0x0200;         // first piece: more pieces follow
inline constexpr uint16_t CAIRN_FLAG_HEAP = 0x0400;         // heap-held; never sent

// The fragment signal 0xA1C.
inline constexpr size_t kFragResult = 8;   // 0 while data follows, else the code that ends it
inline constexpr size_t kFragMore = 12;    // 8 bits: 1 when further fragments follow
inline constexpr size_t kFragLength = 16;  // bytes of data
inline constexpr size_t kFragData = 20;

// The push message 0xA11, an owner's message to the requester and the
// requester's acknowledgement: the header up to the result, then the last
// and stop bytes, the payload's length and the payload (the text to print
// in field 16; the last message's also holds the final row values).
inline constexpr size_t kPushLast = 72;
inline constexpr size_t kPushAbort = 73;  // the requester asks the owner to stop
inline constexpr size_t kPushAreaLength = 76;
inline constexpr size_t kPushArea = 80;
inline constexpr ose::OSBUFSIZE kPushBytes = 84;  // a message without payload
inline constexpr uint32_t kPushTextTag = 16;

// Whether `signo` is one of the row signals that may travel in pieces.
constexpr bool fragmentable_cairnsig(ose::SIGSELECT signo) { return signo >= CAIRN_GET && signo <= CAIRN_DOWNGRADE; }

}  // namespace cairn
