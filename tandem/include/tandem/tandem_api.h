// The client library of the redundancy protocol: how a process registers
// services with the redundancy process ("TANDEM_service") of its appliance
// and learns whether each is active here or stands by for the peer.
//
// The client follows the name "TANDEM_service" in the name service, hunts
// its holder and watches it; every appearance registers all services again.
// A service registered while no redundancy process is known is active at
// once. The redundancy process's signals (activate, deactivate, redirect
// addresses changed, the redirect-address answer) are taken only from it,
// and the client's hunt and attach signals only as the buffers it gave;
// anything else is freed with a debug line before a field of it is read.
//
// Every entry point refuses a handle without its magic word with
// TANDEM_RC_BAD_ENV.
#pragma once

#include <cstdint>
#include <list>

#include "ose/ose.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace tandem {

inline constexpr uint32_t TANDEM_RC_OK = 0;
inline constexpr uint32_t TANDEM_RC_BAD_ENV = 1;
inline constexpr uint32_t TANDEM_RC_NO_MEM = 2;
inline constexpr uint32_t TANDEM_RC_SERVICE_NOT_REGISTERED = 3;
inline constexpr uint32_t TANDEM_INIT_ERR = 4;

// "TANDEM_RC_OK" ... "TANDEM_INIT_ERR"; "Unknown" for any other code.
const char* tandem_rcToText(uint32_t rc);

// Called as callback(argument, service).
using tandem_serviceCallback = void (*)(void* arg, uint32_t service);
using tandem_redirectCallback = void (*)(void* arg);

struct tandem_service {
  uint32_t id = 0;
  tandem_serviceCallback activate = nullptr;
  tandem_serviceCallback deactivate = nullptr;
  void* arg = nullptr;
};

inline constexpr uint32_t kTandemMagic = 0xFEDCBA98;

// One client process's state (in the module's arena: the dispatcher and the
// name service hand it to the client's handlers).
struct tandem_handle {
  uint32_t magic = kTandemMagic;
  utils::Dispatcher* dispatcher = nullptr;
  uint32_t dispatchRegistration = 0;
  utils::EZNS* ezns = nullptr;
  std::list<tandem_service> services;  // in registration order
  uint8_t namePresent = 0;             // "TANDEM_service" is published
  uint8_t vSwitch = 0;
  ose::PROCESS pid = 0;  // the redundancy process; 0 while unknown
  ose::OSATTREF attach = 0;
  // The buffers of the outstanding hunt and of the attach on `pid`: the
  // kernel returns them as they were given, so a hunt or attach signal is
  // taken only as one of these (none: nothing awaited).
  ose::SIGNAL* huntSig = nullptr;
  ose::SIGNAL* attachSig = nullptr;
  tandem_redirectCallback redirectChanged = nullptr;
  void* redirectArg = nullptr;
};

// A redirect address of the peer.
struct TandemRedirectAddress {
  uint16_t vSwitch = 0, vrouter = 0;
  uint32_t address = 0;
};

// Allocates the handle into *out, registers the client's handlers with
// `dispatcher` and follows "TANDEM_service" through `ezns`. Results: 0; 2
// no memory; 4 the handlers cannot be registered (the handle is freed).
uint32_t tandem_init(utils::Dispatcher* dispatcher, uint8_t vSwitch, tandem_handle** out, utils::EZNS* ezns);

// Registers `service` (or gives a registered one these callbacks). With the
// redundancy process known it sends the registration (2 when no buffer);
// without one the service is activated at once.
uint32_t tandem_registerService(tandem_handle* h, uint32_t service, tandem_serviceCallback activate,
                                tandem_serviceCallback deactivate, void* arg);

// Removes `service` (3 when it is not registered), telling the redundancy
// process when it is known (2 when no buffer; the service is gone all the
// same).
uint32_t tandem_deregisterService(tandem_handle* h, uint32_t service);

// Registers every service again with the redundancy process, in order (2 and
// stop when no buffer); nothing when it is not known.
uint32_t tandem_replayServices(tandem_handle* h);

// Asks the redundancy process for the peer's redirect addresses (answered
// with TANDEM_REDIRECT_ADDRESSES_RESP to the main loop), keeping `changed`
// to call when they change. 0 and nothing sent while no redundancy process
// is known; 2 when no buffer.
uint32_t tandem_requestRedirectAddresses(tandem_handle* h, tandem_redirectCallback changed, void* arg);

// Reads a redirect-address answer into `entries` (at most 15) and *count.
// TANDEM_RC_BAD_ENV, with nothing read, for a signal that is not the
// redundancy process's, is shorter than its count says, or counts more than
// 15 entries. The signal stays the caller's.
uint32_t tandem_readRedirectAddresses(tandem_handle* h, ose::SIGNAL* answer, TandemRedirectAddress* entries,
                                      uint16_t* count);

// The registered service, or null.
tandem_service* tandem_findService(tandem_handle* h, uint32_t service);

// Ends the supervision and the name subscription, forgets every service,
// removes the client's handlers and frees the handle.
uint32_t tandem_cleanup(tandem_handle* h);

}  // namespace tandem
