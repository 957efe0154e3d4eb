// The request orders of login sessions, at the authentication process.

#include "authentication/auth_api.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "authentication/auth_signals.h"
#include "authentication/local_accounts.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/text.h"

namespace authentication {
namespace {

constexpr ose::SIGSELECT kServiceGone = 0x171F;  // attach: the process died while asked

// Sends `request` to the order's process and waits for its `reply`; null
// when the process is gone.
ose::SIGNAL* ask(ose::PROCESS service, ose::SIGNAL* request, ose::SIGSELECT reply) {
  ose::SIGNAL* gone = ose::alloc(4, kServiceGone);
  ose::OSATTREF ref = ose::attach(&gone, service);
  ose::send(&request, service);
  const ose::SIGSELECT selection[] = {2, reply, kServiceGone};
  ose::SIGNAL* answer = ose::receive_from(ose::OS_NO_TIMEOUT, selection, service);
  if (ose::get32(answer, 0) == kServiceGone) {
    ose::free_buf(&answer);
    return nullptr;
  }
  ose::detach(&ref);
  return answer;
}

void tell(const authRequestOrderV1* order, ose::SIGSELECT number, int code = 0) {
  ose::SIGNAL* sig = ose::alloc(kAuthAccountingBytes, number);
  ose::put32(sig, kAuthOrder, order->id);
  ose::put32(sig, kAuthTermCode, uint32_t(code));
  ose::send(&sig, order->service);
}

bool fits(const char* text, size_t bytes) { return text && std::strlen(text) < bytes; }

const char* front_end(const char* device) {
  if (std::strncmp(device, "/telnet/", 8) == 0) return "telnet";
  if (std::strcmp(device, "/tty") == 0) return "console";
  if (std::strcmp(device, "sshd") == 0 || std::strncmp(device, "/sshdTty_", 9) == 0) return "ssh";
  for (const char* web : {"http", "https", "xml"})
    if (std::strcmp(device, web) == 0) return web;
  return "other";
}

}  // namespace

authRequestOrderV1* authApi_ReqOrder_Create() {
  ose::PROCESS service = 0;
  if (!ose::hunt(kAuthProcessName, 0, &service, nullptr)) return nullptr;
  ose::SIGNAL* answer = ask(service, ose::alloc(4, AUTH_ORDER_CREATE), AUTH_ORDER_CREATE_REPLY);
  if (!answer) return nullptr;
  const uint32_t id = ose::sigsize(&answer) >= 8 ? ose::get32(answer, 4) : 0;
  ose::free_buf(&answer);
  if (id == 0) return nullptr;
  // In the arena: the web server hands its sessions' orders to its request
  // processes by their 32-bit address.
  void* room = ose::arena::alloc(sizeof(authRequestOrderV1));
  if (!room) {
    authRequestOrderV1 unkept;
    unkept.id = id;
    unkept.service = service;
    tell(&unkept, AUTH_ORDER_DELETE);
    return nullptr;
  }
  auto* order = new (room) authRequestOrderV1;
  order->id = id;
  order->service = service;
  return order;
}

int authApi_ReqOrder_GetCallbackType(const authRequestOrderV1* order) { return order ? order->callbackType : -1; }

int authApi_ReqOrder_ReadCallback(ose::SIGNAL* sig, authRequestOrderV1* order) {
  if (!sig || ose::sigsize(&sig) < kAuthCallbackBytes) return -1;
  order->callbackType = int(ose::get32(sig, kAuthCallbackType));
  order->id = ose::get32(sig, kAuthCallbackOrder);
  order->service = ose::sender(&sig);
  const auto* user = reinterpret_cast<const char*>(sig) + kAuthCallbackUser;
  const size_t n = strnlen(user, kAuthUserBytes - 1);
  std::memcpy(order->user, user, n);
  order->user[n] = '\0';
  return 1;
}

int authApi_ReqOrder_RoMatch(const authRequestOrderV1* a, const authRequestOrderV1* b) {
  return a && b && a->id == b->id && a->service == b->service && std::strcmp(a->user, b->user) == 0 ? 1 : 0;
}

int authApi_ReqOrder_EditUser(authRequestOrderV1* order, const char* user) {
  if (!fits(user, sizeof order->user)) return -1;
  std::strcpy(order->user, user);
  return 1;
}

int authApi_ReqOrder_EditPassword(authRequestOrderV1* order, const char* password) {
  if (!fits(password, sizeof order->password)) return -1;
  std::strcpy(order->password, password);
  return 1;
}

int authApi_ReqOrder_SetDevInfo(authRequestOrderV1* order, const char* device) {
  if (!fits(device, sizeof order->device)) return -1;
  std::strcpy(order->device, device);
  std::strcpy(order->appType, front_end(device));
  return 1;
}

int authApi_ReqOrder_SetIpInfo(authRequestOrderV1* order, uint32_t address, uint32_t port) {
  order->ipAddress = address;
  order->port = port;
  return 1;
}

int authApi_ReqOrder_SetIpAddress(authRequestOrderV1* order, const char* dotted) {
  return utils::charToIpAddrChecked(dotted, &order->ipAddress) ? 1 : -1;
}

int authApi_ReqOrder_AuthUserSession(authRequestOrderV1* order) {
  ose::SIGNAL* request = ose::alloc(kAuthSessionBytes, AUTH_USER_SESSION);
  ose::put32(request, kAuthOrder, order->id);
  ose::put_text(request, kAuthUser, kAuthUserBytes, order->user);
  ose::put_text(request, kAuthPassword, kAuthPasswordBytes, order->password);
  ose::put_text(request, kAuthDevice, kAuthDeviceBytes, order->device);
  ose::put32(request, kAuthAddress, order->ipAddress);
  ose::put32(request, kAuthPort, order->port);
  OPENSSL_cleanse(order->password, sizeof order->password);
  ose::SIGNAL* answer = ask(order->service, request, AUTH_USER_SESSION_REPLY);
  if (!answer) return -1;
  const bool granted = ose::sigsize(&answer) >= kAuthSessionReplyBytes && ose::get32(answer, kAuthOrder) == order->id &&
                       ose::get32(answer, kAuthResult) == 1;
  if (granted) {
    order->vSwitch = ose::get32(answer, kAuthVSwitch);
    order->sshPrivs = ose::get32(answer, kAuthSshPrivs);
    const size_t length = ose::text_length(answer, kAuthProfile, kAuthProfileBytes);
    std::memcpy(order->profile, reinterpret_cast<const char*>(answer) + kAuthProfile,
                std::min(length, sizeof order->profile - 1));
  }
  ose::free_buf(&answer);
  return granted ? 1 : -1;
}

int authApi_ReqOrder_GetSshdUserPrivs(authRequestOrderV1* order) {
  ose::SIGNAL* request = ose::alloc(kAuthPrivsBytes, AUTH_SSHD_USER_PRIVS);
  ose::put32(request, kAuthOrder, order->id);
  ose::put_text(request, kAuthUser, kAuthUserBytes, order->user);
  ose::SIGNAL* answer = ask(order->service, request, AUTH_SSHD_USER_PRIVS_REPLY);
  if (!answer) return -1;
  const bool known = ose::sigsize(&answer) >= kAuthPrivsReplyBytes && ose::get32(answer, kAuthOrder) == order->id &&
                     ose::get32(answer, kAuthResult) == 1;
  order->sshPrivs = known ? ose::get32(answer, kAuthPrivsWord) : kSshNoPrivs;
  ose::free_buf(&answer);
  return known ? 1 : -1;
}

int authApi_ReqOrder_EditTermCode(authRequestOrderV1* order, int code) {
  if (code < 1 || code > 11) return -1;
  order->termCode = code;
  return 1;
}

int authApi_ReqOrder_ActgStart(authRequestOrderV1* order) {
  if (order->started) return -1;
  order->started = true;
  ose::TimePair now;
  ose::rtc_get_time(&now);
  order->startTime = now.seconds;
  tell(order, AUTH_ACCOUNTING_START);
  return 1;
}

int authApi_ReqOrder_ActgStop(authRequestOrderV1* order) {
  if (!order->started || order->stopped) return -1;
  order->stopped = true;
  tell(order, AUTH_ACCOUNTING_STOP, order->termCode);
  return 1;
}

uint32_t authApi_ReqOrder_GetStartTime(const authRequestOrderV1* order) { return order->startTime; }

void authApi_ReqOrder_Delete(authRequestOrderV1* order) {
  if (!order) return;
  tell(order, AUTH_ORDER_DELETE);
  order->~authRequestOrderV1();
  OPENSSL_cleanse(order, sizeof *order);
  ose::arena::free(order);
}

}  // namespace authentication
