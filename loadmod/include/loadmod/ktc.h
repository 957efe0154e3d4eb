// The schema-file service: the module's schema documents ("KTC files", the
// XML definitions of its management tables) served over signals.
//
// The documents are linked into the module and listed, by their link-time
// addresses, in the configuration key VAZI_KTCFILES (decimal, blank-
// separated); each address is corrected by the relocation offset, as every
// address of the configuration text (loadmod/lmdef.h). The schema parser
// outside the modules ("ktcParserService" in the name service) learns from the
// event amcpevt_ktc_available that a module's documents are online, asks the
// control process for their list in import order, and reads them with open,
// seek, read and close requests. Any process of the module can read
// documents the same way through the client functions below.
//
// The server side runs only in the control process, which calls the
// vazi_* operations from its receive loop; every handler takes the address of
// the received signal and clears it when it kept or sent the buffer, and the
// loop frees a buffer still held. Large reads are cut into steps that go back
// through the control process's queue, so one read does not hold up its other
// signals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "loadmod/signals/ktc_signals.h"
#include "ose/ose.h"

namespace utils {
class EZNS;
}

namespace loadmod {

// ---------------------------------------------------------------------------
// The documents

// A schema document in the module's data: its name (for example
// "ifTable.ktc"), its length and its text.
struct ktc_file {
  const char* name;
  uint32_t length;
  const char* text;
};

// Registers `file` at its link-time `address` (the number VAZI_KTCFILES
// repeats); a second document at one address is a build error that ends the
// program.
void vazi_register_ktcfile(uint32_t address, const ktc_file* file);
// The document registered at `address`, or null.
const ktc_file* vazi_ktcfile_at(uint32_t address);

struct KtcFileRegistration {
  KtcFileRegistration(uint32_t address, const ktc_file* file) { vazi_register_ktcfile(address, file); }
};

// Defines the document `symbol` from a text literal and registers it at
// `address`.
#define VAZI_KTCFILE(symbol, address, name, text)                    \
  const ::loadmod::ktc_file symbol = {name, sizeof(text) - 1, text}; \
  static const ::loadmod::KtcFileRegistration symbol##_registration { (address), &(symbol) }

// ---------------------------------------------------------------------------
// The server, in the control process

// Clears both descriptor tables and forgets the parser, then subscribes to
// "ktcParserService" on `ns`: whenever the name service reports it, the
// parser is hunted with KTC_PARSER_FOUND. A failed subscription raises
// amcpevt_ezns_failure and ends the process through the assertion handler.
void vazi_init_ktc(utils::EZNS* ns);

// Hunts the parser at `path` with KTC_PARSER_FOUND, which carries the
// relocation offset and the module's local index; the name service's report
// of "ktcParserService" calls it. Without a signal buffer it prints "No
// signal to hunt for KTC parser - abort" and ends the process through the
// assertion handler.
void vazi_hunt_ktc_parser(const char* path);

// Announces the module's documents once the event manager and the parser are
// known and the module has not announced yet since the parser appeared:
// orders them (each after the document it imports) and, when VAZI_KTCFILES
// names a document of the module, raises amcpevt_ktc_available with the
// module's ARGV, `local_index` and the control process's name (an empty list
// would never be sent, so nobody is told to ask for it).
void vazi_advertise_ktc(int32_t relocation, uint16_t local_index);

// Hands a signal of the service (the eight numbers below) to its handler:
// true when it was one of them.
bool vazi_handle_ktc_signal(ose::SIGNAL** sig);

// The handlers of the service's signals.
void vazi_handle_ktc_parser_found(ose::SIGNAL** sig);  // KTC_PARSER_FOUND
void vazi_handle_ktc_parser_died(ose::SIGNAL** sig);   // KTC_PARSER_DIED
void vazi_handle_ktc_list(ose::SIGNAL** sig);          // KTC_LIST_REQUEST
void vazi_handle_ktc_open(ose::SIGNAL** sig);          // KTC_OPEN_REQUEST
void vazi_handle_ktc_seek(ose::SIGNAL** sig);          // KTC_SEEK_REQUEST
void vazi_handle_ktc_read(ose::SIGNAL** sig);          // KTC_READ_REQUEST
void vazi_handle_ktc_close(ose::SIGNAL** sig);         // KTC_CLOSE_REQUEST
void vazi_handle_ktc_client_died(ose::SIGNAL** sig);   // KTC_CLIENT_DIED

// ---------------------------------------------------------------------------
// The client, in any process of the module

// The error of the last client call: one of the server's statuses, or
inline constexpr int KTC_ERR_CONTROL_DIED = 1;   // the control process died (the descriptor is forgotten)
inline constexpr int KTC_ERR_NOT_FOUND = 4;      // no control process of that name within 5000 ms, or it died
inline constexpr int KTC_ERR_NOT_OPEN = 7;       // the descriptor is not open here
inline constexpr int KTC_ERR_NAME_TOO_LONG = 8;  // more than 32 characters
inline constexpr int KTC_ERR_NEGATIVE = 9;       // a negative offset
extern int ktc_error;

// Opens the document whose name begins with `document` at the control process
// `control` (a hunt name). The descriptor, or -1.
int ktc_open(const char* control, const char* document);

// Reads up to `bytes` bytes from the descriptor's position into `buffer`: the
// bytes read (fewer at the end of the text), or -1.
int ktc_read(int descriptor, void* buffer, uint32_t bytes);

// Moves the position to `offset` from the start (at most the end): `offset`,
// or -1.
int ktc_seek(int descriptor, int offset);

// Closes the descriptor: 0, or -1.
int ktc_close(int descriptor);

}  // namespace loadmod
