// The web server's events (event module 44, ids 0x2c0000 + n, levels in
// syslog order), raised by www and its request processes.
#pragma once

#include "loadmod/event.h"

namespace allegro {

extern const loadmod::EventRecord www_evt_startup;        // "Web server started"
extern const loadmod::EventRecord www_evt_shutdown;       // "Web server shutdown"
extern const loadmod::EventRecord www_evt_error_handler;  // (int, ecode, extra)
extern const loadmod::EventRecord www_evt_memory_pool;
extern const loadmod::EventRecord www_evt_sys_memory_pool;
extern const loadmod::EventRecord www_evt_registration_failure;        // (table, error)
extern const loadmod::EventRecord www_evt_replay_failure;              // (table, error)
extern const loadmod::EventRecord www_evt_allegro;                     // (text)
extern const loadmod::EventRecord www_evt_process_request;             // (client, path, data)
extern const loadmod::EventRecord www_evt_tmp;                         // (text)
extern const loadmod::EventRecord www_evt_err_in_handling_noresp_sig;  // (error, signal)
extern const loadmod::EventRecord www_evt_connection_closed;           // (connection, "was" or "was not")
extern const loadmod::EventRecord www_evt_key_import_success;
extern const loadmod::EventRecord www_evt_key_import_fail;
extern const loadmod::EventRecord www_evt_key_retrieval_success;
extern const loadmod::EventRecord www_evt_key_retrieval_fail;
extern const loadmod::EventRecord www_evt_key_reset;
extern const loadmod::EventRecord www_evt_key_not_rsa;
extern const loadmod::EventRecord www_evt_key_not_certified;
extern const loadmod::EventRecord www_evt_auth_callback_not_recognized;  // (type)
extern const loadmod::EventRecord www_evt_auth_callback_killsession;     // (user)
extern const loadmod::EventRecord www_evt_random_data;                   // (text)

// The bytes of each text argument the events carry (the rest is cut).
inline constexpr uint32_t kWwwEventTextBytes = 256;
inline constexpr uint32_t kWwwEventDataBytes = 1024;  // the request's argument text

}  // namespace allegro
