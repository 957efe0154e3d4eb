// The device-access client: the card's devices through the device server
// "ddal" and its BIOS entry "rootbios".
//
// Two forms. The asynchronous client lives on a process's dispatcher: its
// calls send (or keep) a request and return, and each answer arrives later
// through a callback. The synchronous client's calls wait in the calling
// process for their answer. Either way a client belongs to one process.
//
// Requests made while the server is away are kept and sent, in order, when it
// appears: queries and opens on the client; closes, information and control
// requests of a handle whose open answer has not come yet on that handle.
// Close, information and control need a server that is up. No call waits for
// a server that has died: its death ends every synchronous wait and turns the
// client to hunting again.
//
// A request names its callback, its user word and its handle to the server
// only by the client's own keys; the answer is matched to what the client
// holds under those keys, never to what the server sends back.
//
// Results: DDAL_SUCCESS, or one of the failures below; ddal_err gives their
// texts. Every asynchronous call checks the client (DDAL_BAD_HANDLE), its form
// (DDAL_BAD_OP), then its own arguments.
#pragma once

#include <cstdint>

#include "utils/dispatch.h"

namespace kos {

inline constexpr int32_t DDAL_SUCCESS = 1;
inline constexpr int32_t DDAL_FAILURE = -1;                  // no result pointer, an empty result, no "rootbios"
inline constexpr int32_t DDAL_DEVICE_NOT_FOUND = -2;         // a query class outside 0-2
inline constexpr int32_t DDAL_MEM_ALLOC_FAILURE = -3;        // no memory or no signal buffer
inline constexpr int32_t DDAL_BAD_OP = -4;                   // the call of the other form
inline constexpr int32_t DDAL_BAD_HANDLE = -5;               // no client
inline constexpr int32_t DDAL_BAD_FD = -6;                   // no device handle, or not one of this client's
inline constexpr int32_t DDAL_INVALID_FD = -7;               // the server's device id is below 1
inline constexpr int32_t DDAL_FD_NOT_OPEN = -8;              // the handle is not open (synchronous calls)
inline constexpr int32_t DDAL_SERVER_NOT_UP = -9;            // the server is not up, or was lost during the call
inline constexpr int32_t DDAL_ERR_SERVER_DOWN = 0x19000001;  // status of the lost-server event
inline constexpr int32_t DDAL_ERR_NOT_FOUND = 0x19000002;    // the server refused

// Statuses handed to the callbacks: 0 done, or DDAL_ERR_NOT_FOUND.
inline constexpr uint32_t DDAL_STATUS_OK = 0;

// Events of the asynchronous client.
inline constexpr uint32_t DDAL_EVENT_SERVER_UP = 1;    // status 0
inline constexpr uint32_t DDAL_EVENT_SERVER_LOST = 5;  // status DDAL_ERR_SERVER_DOWN

struct DdalClient;
struct DdalHandle;

using ddal_event_cb = void (*)(uint32_t event, uint32_t user, uint32_t status);
using ddal_query_cb = void (*)(uint32_t user, const char* result);
// For opens and closes. A refused open is reported with its handle, which
// is freed when the callback returns.
using ddal_handle_cb = void (*)(DdalHandle* handle, uint32_t user, uint32_t status);
// The 256-byte information block (zeros when refused).
using ddal_info_cb = void (*)(DdalHandle* handle, uint32_t user, const uint8_t* info, uint32_t status);
using ddal_ioctl_cb = void (*)(uint32_t user, uint32_t code, const uint8_t* data, uint32_t length, uint32_t status);

// --- The asynchronous client. Callbacks may be null.

// Creates a client on `dispatcher` into *out and starts looking for the
// server; `event` hears when it is found and lost. DDAL_FAILURE on any
// failure (no out pointer or dispatcher, no memory, no "rootbios", the
// dispatcher refused), with nothing left behind.
int32_t ddal_init(utils::Dispatcher* dispatcher, ddal_event_cb event, uint32_t user, DdalClient** out);

// Frees the client (either form), its handles and what it still keeps, and
// clears *client. DDAL_BAD_HANDLE without a client.
int32_t ddal_finalize(DdalClient** client);

// Asks the server about devices (appmgr/signals/ddal_signals.h: the classes). Names
// go lower-cased, cut to 79 characters; a null name is empty.
// DDAL_DEVICE_NOT_FOUND for a class outside 0-2, DDAL_MEM_ALLOC_FAILURE.
int32_t ddal_query(DdalClient* client, int32_t query_class, const char* first, const char* second,
                   ddal_query_cb callback, uint32_t user);

// Opens a device: the handle is stored in *handle at once, and the open
// completes when the answer comes. The mode text is cut to 15 characters.
// DDAL_FAILURE without a handle pointer, DDAL_MEM_ALLOC_FAILURE.
int32_t ddal_open(DdalClient* client, const char* device, const char* mode, ddal_handle_cb callback, uint32_t user,
                  DdalHandle** handle);

// Closes a handle; the handle is freed when the answer comes.
// DDAL_BAD_FD, DDAL_SERVER_NOT_UP, DDAL_INVALID_FD, DDAL_MEM_ALLOC_FAILURE.
int32_t ddal_close(DdalClient* client, DdalHandle* handle, ddal_handle_cb callback, uint32_t user);

// Asks for a device's information block. Failures as ddal_close.
int32_t ddal_devinfo(DdalClient* client, DdalHandle* handle, ddal_info_cb callback, uint32_t user);

// Sends a control request with `length` bytes of data. Failures as
// ddal_close, and DDAL_FAILURE for data null with a length.
int32_t ddal_ioctl(DdalClient* client, DdalHandle* handle, uint32_t code, const void* data, uint32_t length,
                   ddal_ioctl_cb callback, uint32_t user);

// --- The synchronous client: every call waits for its answer. Calls of the
// asynchronous form give DDAL_BAD_OP, and so do these on an asynchronous
// client.

// Creates a client into *out, waiting without limit until the server exists.
// DDAL_BAD_HANDLE without out pointer, DDAL_MEM_ALLOC_FAILURE, DDAL_FAILURE
// without "rootbios".
int32_t ddal_sync_init(DdalClient** out);

// *result := a copy of the server's result text on the module heap (the
// caller frees it with loadmod::free). DDAL_FAILURE (and *result null) when
// the text is empty or there is no result pointer; DDAL_DEVICE_NOT_FOUND,
// DDAL_MEM_ALLOC_FAILURE, DDAL_SERVER_NOT_UP.
int32_t ddal_sync_query(DdalClient* client, int32_t query_class, const char* first, const char* second, char** result);

// *handle := the open handle; DDAL_ERR_NOT_FOUND (no handle) when the server
// refused. The mode text is cut to 16 characters. DDAL_FAILURE without a
// handle pointer, DDAL_MEM_ALLOC_FAILURE, DDAL_SERVER_NOT_UP.
int32_t ddal_sync_open(DdalClient* client, const char* device, const char* mode, DdalHandle** handle);

// Closes and frees the handle, whatever the answer: DDAL_SUCCESS or
// DDAL_ERR_NOT_FOUND. DDAL_BAD_FD, DDAL_INVALID_FD, DDAL_FD_NOT_OPEN,
// DDAL_MEM_ALLOC_FAILURE, DDAL_SERVER_NOT_UP.
int32_t ddal_sync_close(DdalClient* client, DdalHandle* handle);

// *info := a copy of the 256-byte information block on the module heap (the
// caller frees it). DDAL_ERR_NOT_FOUND when refused, DDAL_FAILURE without an
// info pointer, the handle failures of ddal_sync_close.
int32_t ddal_sync_devinfo(DdalClient* client, DdalHandle* handle, uint8_t** info);

// Controls the device through "rootbios", without a signal: the entry's
// answer. DDAL_BAD_FD, DDAL_INVALID_FD, DDAL_FD_NOT_OPEN.
int32_t ddal_sync_ioctl(DdalClient* client, DdalHandle* handle, uint32_t code, uint32_t a, uint32_t b, uint32_t c,
                        uint32_t d);

// --- Direct control with the handles passed by address, on a client of
// either form: the argument block (up to four native 32-bit words,
// zero-filled) becomes the "rootbios" entry's arguments, and the call
// answers what the device answered (DDAL_SUCCESS when it performed the
// command). -EIO without a client, -ENXIO without a handle of this client's,
// -ENOEXEC when it is not open (or not yet), -ENXIO when the server gave it
// no device id;
// DDAL_FAILURE for an argument longer than 16 bytes or not of whole words,
// or missing with a length, and for a result block missing with a length.
// With a result block the device fills it (DDAL_ERR_NOT_FOUND from one that
// answers that code into no block).
int32_t ddal_sync_ioctl(DdalClient** client, DdalHandle** handle, uint32_t code, const void* argument,
                        uint32_t argument_length, void* result, uint32_t result_length);

// The text of a result code: "DDAL_SUCCESS", "DDAL_FAILURE", ... and
// "Unknown DDAL ERROR" for any code without a text of its own.
const char* ddal_err(int32_t code);

}  // namespace kos
