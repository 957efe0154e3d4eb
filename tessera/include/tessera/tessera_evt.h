// The events of the key manager, module 33 (0x21): an event's id is 0x21 in
// the upper 16 bits and its number (0 to 21) in the lower 16.
//
// The key-pair events carry the pair's name (64 characters) at 0x50 and its
// 16-byte fingerprint, not printed, at 0x94; they are raised for the
// request's vSwitch (genevent_s). The others go out for the process's own
// subscriber and realm. No event carries a key, a salt or a password.
#pragma once

#include "loadmod/event.h"

namespace tessera {

inline constexpr uint32_t kTesseraEventModule = 0x21;

extern const loadmod::EventRecord tessera_KeyPairCreatedEvt;
extern const loadmod::EventRecord tessera_KeyPairDeletedEvt;
extern const loadmod::EventRecord tessera_KeyPairModifiedEvt;
extern const loadmod::EventRecord tessera_DispatchFailure;
extern const loadmod::EventRecord tessera_EznsFailure;
extern const loadmod::EventRecord tessera_StraySignalWarning;
extern const loadmod::EventRecord tessera_ZodWarning;
extern const loadmod::EventRecord tessera_TableRegFailure;
extern const loadmod::EventRecord tessera_TableDataWarning;
extern const loadmod::EventRecord tessera_NoRngFailure;
extern const loadmod::EventRecord tessera_BrokenRngFailure;
extern const loadmod::EventRecord tessera_InternalFailure;
extern const loadmod::EventRecord tessera_SerialNumberFailure;
extern const loadmod::EventRecord tessera_PlatformFailure;
// Declared for the module's list; nothing raises the two DDAL events.
extern const loadmod::EventRecord tessera_DdalFailure;
extern const loadmod::EventRecord tessera_DdalWarning;
extern const loadmod::EventRecord tessera_UncachedRowError;
extern const loadmod::EventRecord tessera_TableHandlerCalled;
extern const loadmod::EventRecord tessera_SaltCreatedEvt;
extern const loadmod::EventRecord tessera_SaltDeletedEvt;
extern const loadmod::EventRecord tessera_SaltModifiedEvt;
extern const loadmod::EventRecord tessera_SaltError;

// Where the key-pair events carry the fingerprint.
inline constexpr uint32_t kTesseraEventFingerprint = loadmod::EVT_HEADER_BYTES + 68;

}  // namespace tessera
