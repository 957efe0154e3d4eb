// The web server's event records.

#include "allegro/www_events.h"

namespace allegro {
namespace {

using loadmod::evt_arg;
using loadmod::EVT_HEADER_BYTES;
using loadmod::EVT_KIND_INT;
using loadmod::EVT_KIND_STRING;
using loadmod::evt_record;

constexpr uint32_t kFirst = EVT_HEADER_BYTES;
constexpr loadmod::EventArg kText[] = {evt_arg(EVT_KIND_STRING, kFirst, kWwwEventTextBytes)};
constexpr loadmod::EventArg kInt[] = {evt_arg(EVT_KIND_INT, kFirst, 4)};
constexpr loadmod::EventArg kThreeInts[] = {evt_arg(EVT_KIND_INT, kFirst, 4), evt_arg(EVT_KIND_INT, kFirst + 4, 4),
                                            evt_arg(EVT_KIND_INT, kFirst + 8, 4)};
constexpr loadmod::EventArg kTextAndInt[] = {evt_arg(EVT_KIND_STRING, kFirst, kWwwEventTextBytes),
                                             evt_arg(EVT_KIND_INT, kFirst + kWwwEventTextBytes, 4)};
constexpr loadmod::EventArg kIntAndText[] = {evt_arg(EVT_KIND_INT, kFirst, 4),
                                             evt_arg(EVT_KIND_STRING, kFirst + 4, 16)};
constexpr loadmod::EventArg kRequest[] = {
    evt_arg(EVT_KIND_STRING, kFirst, 16), evt_arg(EVT_KIND_STRING, kFirst + 16, kWwwEventTextBytes),
    evt_arg(EVT_KIND_STRING, kFirst + 16 + kWwwEventTextBytes, kWwwEventDataBytes)};

constexpr uint32_t id(uint32_t n) { return 0x2c0000 + n; }

}  // namespace

const loadmod::EventRecord www_evt_startup = evt_record(id(0x00), 6, "Web server started");
const loadmod::EventRecord www_evt_shutdown = evt_record(id(0x01), 6, "Web server shutdown");
const loadmod::EventRecord www_evt_error_handler =
    evt_record(id(0x02), 3, "Internal error handler called - %d, ecode 0x%x, extra 0x%x", kThreeInts);
const loadmod::EventRecord www_evt_memory_pool = evt_record(id(0x03), 3, "Reached internal memory allocation limit");
const loadmod::EventRecord www_evt_sys_memory_pool =
    evt_record(id(0x04), 6, "Reached internal system memory allocation limit. Will try to extend.");
const loadmod::EventRecord www_evt_registration_failure =
    evt_record(id(0x05), 3, "Internal error on config registration %s, error %d", kTextAndInt);
const loadmod::EventRecord www_evt_replay_failure =
    evt_record(id(0x06), 3, "Internal error on config replay %s, error %d", kTextAndInt);
const loadmod::EventRecord www_evt_allegro = evt_record(id(0x07), 7, "(engine) %s", kText);
const loadmod::EventRecord www_evt_process_request =
    evt_record(id(0x08), 7, "Request received from %s for '%s' data '%s'", kRequest);
const loadmod::EventRecord www_evt_tmp = evt_record(id(0x09), 6, "(TMP) %s", kText);
const loadmod::EventRecord www_evt_err_in_handling_noresp_sig = evt_record(
    id(0x0a), 3, "Encountered error \"%s\" handling embedded management signal %x with no response set", kTextAndInt);
const loadmod::EventRecord www_evt_connection_closed =
    evt_record(id(0x0b), 7, "Connection %d was closed - buffer %s released", kIntAndText);
const loadmod::EventRecord www_evt_key_import_success =
    evt_record(id(0x0c), 7, "The server's SSL certificate was imported");
const loadmod::EventRecord www_evt_key_import_fail =
    evt_record(id(0x0d), 7, "The server's SSL certificate could not be imported");
const loadmod::EventRecord www_evt_key_retrieval_success =
    evt_record(id(0x0e), 7, "The server's SSL certificate was retrieved from TESSERA");
const loadmod::EventRecord www_evt_key_retrieval_fail =
    evt_record(id(0x0f), 7, "The server's SSL certificate could not be retrieved from TESSERA");
const loadmod::EventRecord www_evt_key_reset = evt_record(id(0x10), 7, "The server's SSL certificate has been reset");
const loadmod::EventRecord www_evt_key_not_rsa =
    evt_record(id(0x11), 7, "The server's SSL keypair was not generated using the RSA algorithm");
const loadmod::EventRecord www_evt_key_not_certified =
    evt_record(id(0x12), 7, "The server's SSL keypair is not a certified pair");
const loadmod::EventRecord www_evt_auth_callback_not_recognized =
    evt_record(id(0x13), 7, "Unknown Auth callback id: %d", kInt);
const loadmod::EventRecord www_evt_auth_callback_killsession =
    evt_record(id(0x14), 7, "Received signal from Auth to purge user: %s", kText);
const loadmod::EventRecord www_evt_random_data = evt_record(id(0x15), 7, "RandomData: %s", kText);

namespace {

const loadmod::EventRecord* const kRecords[] = {&www_evt_startup,
                                                &www_evt_shutdown,
                                                &www_evt_error_handler,
                                                &www_evt_memory_pool,
                                                &www_evt_sys_memory_pool,
                                                &www_evt_registration_failure,
                                                &www_evt_replay_failure,
                                                &www_evt_allegro,
                                                &www_evt_process_request,
                                                &www_evt_tmp,
                                                &www_evt_err_in_handling_noresp_sig,
                                                &www_evt_connection_closed,
                                                &www_evt_key_import_success,
                                                &www_evt_key_import_fail,
                                                &www_evt_key_retrieval_success,
                                                &www_evt_key_retrieval_fail,
                                                &www_evt_key_reset,
                                                &www_evt_key_not_rsa,
                                                &www_evt_key_not_certified,
                                                &www_evt_auth_callback_not_recognized,
                                                &www_evt_auth_callback_killsession,
                                                &www_evt_random_data,
                                                nullptr};
const loadmod::EventTable kEvents(kRecords);

}  // namespace
}  // namespace allegro
