// The crypto interface's events, registered with the load module's records.
#include <cstddef>

#include "duza/fastpath/tls_crypto.h"

namespace duza {
namespace {

using loadmod::EventArg;
using loadmod::evt_arg;

constexpr uint32_t kBase = loadmod::EVT_HEADER_BYTES;
constexpr uint32_t kName = 32, kText = 100;

constexpr EventArg aName[] = {evt_arg(loadmod::EVT_KIND_STRING, kBase, kName)};
constexpr EventArg aCode[] = {evt_arg(loadmod::EVT_KIND_INT, kBase, 4)};
constexpr EventArg aTextCode[] = {evt_arg(loadmod::EVT_KIND_STRING, kBase, kText),
                                  evt_arg(loadmod::EVT_KIND_INT, kBase + kText, 4)};
constexpr EventArg aSixHalves[] = {
    evt_arg(loadmod::EVT_KIND_INT, kBase, 4),      evt_arg(loadmod::EVT_KIND_INT, kBase + 4, 4),
    evt_arg(loadmod::EVT_KIND_INT, kBase + 8, 4),  evt_arg(loadmod::EVT_KIND_INT, kBase + 12, 4),
    evt_arg(loadmod::EVT_KIND_INT, kBase + 16, 4), evt_arg(loadmod::EVT_KIND_INT, kBase + 20, 4)};
constexpr EventArg aSizeNow[] = {evt_arg(loadmod::EVT_KIND_INT, kBase, 4), evt_arg(loadmod::EVT_KIND_INT, kBase + 4, 4),
                                 evt_arg(loadmod::EVT_KIND_INT, kBase + 8, 4)};

constexpr uint32_t kModule = 0x48u << 16;

}  // namespace

const loadmod::EventRecord capi_initial_call_error =
    loadmod::evt_record(kModule | 0, 3, "SSL handshake crypto call failed in software (%s)", aName);
const loadmod::EventRecord capi_finish_call_error =
    loadmod::evt_record(kModule | 1, 3, "SSL handshake crypto cleanup call failed in software (%s)", aName);
const loadmod::EventRecord capi_hardware_unresponsive_error =
    loadmod::evt_record(kModule | 2, 1, "SSL handshake crypto processor not responding");
const loadmod::EventRecord capi_hardware_broken_error =
    loadmod::evt_record(kModule | 3, 1, "SSL handshake crypto processor returned an invalid value (%d)", aCode);
const loadmod::EventRecord capi_ddal_error = loadmod::evt_record(
    kModule | 4, 1, "Driver-level failure using SSL handshake crypto processor \"%s\" (%d)", aTextCode);
const loadmod::EventRecord capi_tls_random_debug = loadmod::evt_record(
    kModule | 5, 7, "maxLatencyTicks: 0x%08x%08x, tooLongTbr: 0x%08x%08x, now: 0x%08x%08x", aSixHalves);
const loadmod::EventRecord capi_tls_random_destructor =
    loadmod::evt_record(kModule | 6, 7, "Entered TlsRandom destructor (block size: %d, now: 0x%08x%08x)", aSizeNow);

namespace {

const loadmod::EventRecord* const kRecords[] = {
    &capi_initial_call_error, &capi_finish_call_error, &capi_hardware_unresponsive_error, &capi_hardware_broken_error,
    &capi_ddal_error,         &capi_tls_random_debug,  &capi_tls_random_destructor,       nullptr,
};
const loadmod::EventTable kEventTable(kRecords);

}  // namespace
}  // namespace duza
