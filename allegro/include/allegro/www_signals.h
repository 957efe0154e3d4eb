// The web server's signals (0x3a00-0x3a07): between the process "www" and
// its request processes, and those it sends itself. Words are big-endian
// 32-bit at the byte offsets given; pointers are arena addresses
// (ose::toWord32) of texts on the load module's heap.
#pragma once

#include <cstddef>

#include "ose/ose.h"

namespace allegro {

// A request to a request process (www to the process, 40 bytes): +4 the
// path without the query, +8 the argument text (the query of a GET or the
// form body of a POST; writable), +12 the client's IPv4 address in dotted
// form (16 bytes, NUL-terminated), +28 the user name as the kit holds it,
// +32 the login session's request order or 0, +36 the session transport (1
// HTTP, 2 HTTPS; 1 without a session). The texts stay in www's memory until
// the answer has been handed to the kit.
inline constexpr ose::SIGSELECT WWW_REQUEST = 0x3a00;
inline constexpr size_t kWwwRequestPath = 4, kWwwRequestArgument = 8, kWwwRequestClient = 12,
                        kWwwRequestClientBytes = 16, kWwwRequestUser = 28, kWwwRequestOrder = 32,
                        kWwwRequestTransport = 36, kWwwRequestBytes = 40;

// Its answer: the same buffer sent back, +4 the answer text (allocated by
// the request process from the module heap, freed by www) or 0, +8 the kit's
// response kind (kit/httpd/httpd.h). The rest is not read.
inline constexpr ose::SIGSELECT WWW_RESPONSE = 0x3a01;
inline constexpr size_t kWwwResponseText = 4, kWwwResponseKind = 8;

// A request process died (4 bytes): www's attach, the dead process the
// sender.
inline constexpr ose::SIGSELECT WWW_REQUEST_PROCESS_DIED = 0x3a02;

// The saved configuration of the web tables has been replayed (4 bytes).
inline constexpr ose::SIGSELECT WWW_REPLAY_DONE = 0x3a03;

// The key manager "tesseraService" was found (4 bytes): the answer of
// www's hunt, the key manager the sender.
inline constexpr ose::SIGSELECT WWW_KEY_MANAGER_FOUND = 0x3a04;
// The key manager died (4 bytes): www's attach.
inline constexpr ose::SIGSELECT WWW_KEY_MANAGER_DIED = 0x3a05;

// A cleared-counter baseline from a request process, and its acknowledgement.
inline constexpr ose::SIGSELECT WWW_COUNTERS_INSERT = 0x3a06;
inline constexpr ose::SIGSELECT WWW_COUNTERS_INSERT_ACK = 0x3a07;

}  // namespace allegro
