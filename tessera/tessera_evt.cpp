// The events of the key manager.

#include "tessera/tessera_evt.h"

#include "tessera/tessera_signals.h"

namespace tessera {
namespace {

using loadmod::evt_arg;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_RAW;
using loadmod::EVT_KIND_STRING;
using loadmod::evt_record;
// Offset of the first argument: in each record but the hidden fingerprint's, arguments start right
// after the event header and are packed from there without gaps.
constexpr uint32_t H = loadmod::EVT_HEADER_BYTES;

// String fields hold one byte more than the characters they carry.
constexpr uint32_t kName = 65, kText63 = 64, kText127 = 128, kText128 = 129;

// A key pair's name and, hidden, its fingerprint: bytes as they are, since a
// fingerprint may hold a zero byte that a text field would end at.
constexpr loadmod::EventArg kKeyPair[] = {
    evt_arg(EVT_KIND_STRING, H, kName),
    evt_arg(EVT_KIND_RAW, kTesseraEventFingerprint, kTesseraFingerprintBytes, false)};
constexpr loadmod::EventArg kInt[] = {evt_arg(EVT_KIND_INT, H, 4)};
// The integer begins where the 64 bytes of text end, at H + 64. The offset is spelled out by hand,
// so a change to the text's size has to be made in both places.
constexpr loadmod::EventArg kTextInt[] = {evt_arg(EVT_KIND_STRING, H, kText63), evt_arg(EVT_KIND_INT, H + kText63, 4)};
constexpr loadmod::EventArg kTwoInts[] = {evt_arg(EVT_KIND_INT, H, 4), evt_arg(EVT_KIND_INT, H + 4, 4)};
// Integer first, then text at H + 4. The order has to agree with the %d and %s of the message that
// uses it.
constexpr loadmod::EventArg kIntText[] = {evt_arg(EVT_KIND_INT, H, 4), evt_arg(EVT_KIND_STRING, H + 4, kText63)};
constexpr loadmod::EventArg kText127Arg[] = {evt_arg(EVT_KIND_STRING, H, kText127)};
constexpr loadmod::EventArg kText63Arg[] = {evt_arg(EVT_KIND_STRING, H, kText63)};
// Like kIntText, but with the 65 bytes a key pair's name takes, so the two are not
// interchangeable.
constexpr loadmod::EventArg kIntName[] = {evt_arg(EVT_KIND_INT, H, 4), evt_arg(EVT_KIND_STRING, H + 4, kName)};
constexpr loadmod::EventArg kText128Arg[] = {evt_arg(EVT_KIND_STRING, H, kText128)};

// Module in the upper half, event number in the lower 16 bits: id(21) is the module shifted by 16,
// plus 21. A number of 65536 or more would run into the module's bits.
constexpr uint32_t id(uint32_t number) { return kTesseraEventModule << 16 | number; }

}  // namespace

// The message has one %s although kKeyPair has two arguments: the fingerprint is marked hidden and
// travels with the event without being printed. The deleted and modified events share this layout.
const loadmod::EventRecord tessera_KeyPairCreatedEvt = evt_record(id(0), 5, "TESSERA key pair created: %s", kKeyPair);
const loadmod::EventRecord tessera_KeyPairDeletedEvt = evt_record(id(1), 5, "TESSERA key pair deleted: %s", kKeyPair);
const loadmod::EventRecord tessera_KeyPairModifiedEvt = evt_record(id(2), 5, "TESSERA key pair modified: %s", kKeyPair);
const loadmod::EventRecord tessera_DispatchFailure =
    evt_record(id(3), 2, "Failure in dispatch initialization(%d)", kInt);
const loadmod::EventRecord tessera_EznsFailure = evt_record(id(4), 2, "Failure in %s: (%d)", kTextInt);
const loadmod::EventRecord tessera_StraySignalWarning =
    evt_record(id(5), 4, "Received unexpected or unhandled signal of code 0x%lx from sender 0x%lx", kTwoInts);
const loadmod::EventRecord tessera_ZodWarning = evt_record(id(6), 4, "TESSERA is running in highly insecure ZOD mode");
const loadmod::EventRecord tessera_TableRegFailure =
    evt_record(id(7), 2, "Received error %d while registering for CAIRN table %s", kIntText);
const loadmod::EventRecord tessera_TableDataWarning =
    evt_record(id(8), 4, "TESSERA saw an invalid row during CAIRN table replay");
// Raised by tessera_getRandomBytes when there is no random number service to ask.
const loadmod::EventRecord tessera_NoRngFailure =
    evt_record(id(9), 2, "TESSERA exited due to the lack of a hardware RNG");
// Raised when the service's call fails, and by tessera_seedPrng when the answer is nothing but
// zeros.
const loadmod::EventRecord tessera_BrokenRngFailure =
    evt_record(id(10), 2, "TESSERA exited due to an error while using the hardware RNG");
const loadmod::EventRecord tessera_InternalFailure =
    evt_record(id(11), 2, "TESSERA exited after failing to load an internal data structure");
const loadmod::EventRecord tessera_SerialNumberFailure =
    evt_record(id(12), 2, "TESSERA exited after not finding a valid motherboard serial number: %s", kText127Arg);
const loadmod::EventRecord tessera_PlatformFailure =
    evt_record(id(13), 2, "Platform library call %s failed", kText63Arg);
// Same text and arguments as the warning below; the two differ in id and in severity, 2 against 4,
// so the code that raises one picks how grave the failed call is.
const loadmod::EventRecord tessera_DdalFailure = evt_record(id(14), 2, "DDAL call %s failed with %d", kTextInt);
const loadmod::EventRecord tessera_DdalWarning = evt_record(id(15), 4, "DDAL call %s failed with %d", kTextInt);
const loadmod::EventRecord tessera_UncachedRowError =
    evt_record(id(16), 3, "TESSERA key pair in CAIRN but not cached: key index: %d, key name: %s", kIntName);
// The text is passed as an argument, not as the format, so a percent sign in it is printed as it
// stands.
const loadmod::EventRecord tessera_TableHandlerCalled = evt_record(id(17), 7, "%s", kText128Arg);
const loadmod::EventRecord tessera_SaltCreatedEvt = evt_record(id(18), 5, "privateKeySalt created");
const loadmod::EventRecord tessera_SaltDeletedEvt = evt_record(id(19), 5, "privateKeySalt deleted");
const loadmod::EventRecord tessera_SaltModifiedEvt = evt_record(id(20), 5, "privateKeySalt modified");
const loadmod::EventRecord tessera_SaltError =
    evt_record(id(21), 2, "privateKeySalt modification failed midway, corrupting some private keys");

namespace {

// Entries stand in the order of their ids, 0 to 21, with a null to close the list. A new event
// needs both its record above and an entry here.
const loadmod::EventRecord* const kTesseraEvents[] = {
    &tessera_KeyPairCreatedEvt,
    &tessera_KeyPairDeletedEvt,
    &tessera_KeyPairModifiedEvt,
    &tessera_DispatchFailure,
    &tessera_EznsFailure,
    &tessera_StraySignalWarning,
    &tessera_ZodWarning,
    &tessera_TableRegFailure,
    &tessera_TableDataWarning,
    &tessera_NoRngFailure,
    &tessera_BrokenRngFailure,
    &tessera_InternalFailure,
    &tessera_SerialNumberFailure,
    &tessera_PlatformFailure,
    &tessera_DdalFailure,
    &tessera_DdalWarning,
    &tessera_UncachedRowError,
    &tessera_TableHandlerCalled,
    &tessera_SaltCreatedEvt,
    &tessera_SaltDeletedEvt,
    &tessera_SaltModifiedEvt,
    &tessera_SaltError,
    nullptr,
};

// Defined after the records and the list, because objects of one source file are initialized in
// the order of their definitions.
const loadmod::EventTable kTesseraEventTable(kTesseraEvents);

}  // namespace

}  // namespace tessera
