// The certificate and key manager: the one process "tessera" of the load
// module tessera, started once as the system-wide instance ("tessera:255.0").
//
// Start-up, in this order: its error handler; the platform (type 3, the
// development platform, is insecure mode); the export key; the box secret,
// the salt and the box key; the dispatcher, the name-service client and its
// subscription to "randomService"; the management agent and tables; the
// replay of the stored key pairs, during which no request is served; the
// seeding of the random generator from the random service; then it
// publishes "tesseraService" and serves requests one at a time, forever. A
// failed step raises its event and ends the process (tessera_main returns 0).
//
// The key service answers only the processes of the modules that use keys
// (corral, portico and kiosk); any other sender's request is a stray signal:
// `tessera_StraySignalWarning`, freed unanswered.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace tessera {

class tessera_keypairsTable;

// The hunt signal that finds the random service and the attach signal that
// tells of its end.
inline constexpr ose::SIGSELECT kTesseraRndHunt = 5380;
inline constexpr ose::SIGSELECT kTesseraRndGone = 5523;
// How long the hunt's answer is awaited.
inline constexpr ose::OSTIME kTesseraRndHuntMs = 2000;

inline constexpr char kRandomServiceName[] = "randomService";

// The process entry: returns 0 when start-up fails (the process then ends);
// its request loop never returns.
int tessera_main(int argc, char** argv);

uint32_t tessera_getEmHandle();
void tessera_setCairnTable(tessera_keypairsTable* table);
tessera_keypairsTable* tessera_getCairnTable();

// The random service's process, 0 while unknown.
ose::PROCESS tessera_rndPid();

// Whether the process runs in insecure mode (the development platform).
bool tessera_insecure();

// The process's OS error handler: writes what it was told and leaves the
// error unhandled (0).
ose::OSADDRESS tessera_errHandler(bool user_called, ose::OSERRCODE ecode, ose::OSERRCODE extra);

// The name-service callbacks of "randomService".
void tessera_rndServiceAdded(const char* name, const char* path, uint32_t user);
void tessera_rndServiceDeleted(const char* name, const char* path, uint32_t user);

// A signal buffer could not be allocated: ends the program with exit code 3.
[[noreturn]] void tessera_kalloc_failed();
// kalloc, ending the program when it fails.
ose::SIGNAL* tessera_kalloc(ose::OSBUFSIZE size, ose::SIGSELECT number);

// Whether the key service answers `sender`.
bool tessera_isClient(ose::PROCESS sender);

}  // namespace tessera
