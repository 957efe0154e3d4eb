// The request order of a login session at the authentication process
// "auth:255.0": who logs in, from where, and what the process answered.
//
// A front end (the CLI shell service) creates an order, fills in the user,
// the password, the device and the client's address, asks for the session
// (authApi_ReqOrder_AuthUserSession), and reports the session's start and
// end for accounting; the end carries the termination code. Every call
// waits for the authentication process only where it answers (create,
// authenticate, the SSH privilege word); a process that is gone fails them.
// The order belongs to the calling process.
#pragma once

#include <cstdint>

#include "ose/ose.h"

namespace authentication {

struct authRequestOrderV1 {
  uint32_t id = 0;           // the number the authentication process gave it
  ose::PROCESS service = 0;  // that process
  char user[80] = {};
  char password[40] = {};  // cleared once the session is authenticated
  char device[80] = {};    // the terminal or peer of the login
  char appType[16] = {};   // the front end, mapped from the device
  uint32_t ipAddress = 0;
  uint32_t port = 0;
  uint32_t vSwitch = 255;  // the user's vSwitch once authenticated (0: system user)
  char profile[32] = {};   // the user's profile once authenticated
  uint32_t sshPrivs = 1;   // SSH: 1 none, 2 session, 3 SFTP read, 4 SFTP read and write
  int termCode = 0;        // 1-11, reported at the accounting stop
  bool started = false, stopped = false;
  uint32_t startTime = 0;  // calendar seconds of the accounting start
  int callbackType = -1;   // of an order the process sent back (AUTH_CALLBACK): 1 kill the session
};

// A new order (in the arena, so that its 32-bit address may travel in a
// signal), registered with the authentication process; null when the
// process is not there or refuses it.
authRequestOrderV1* authApi_ReqOrder_Create();
// The user (fewer than 80 characters) and the password (fewer than 40): 1,
// or -1 when too long or null.
int authApi_ReqOrder_EditUser(authRequestOrderV1* order, const char* user);
int authApi_ReqOrder_EditPassword(authRequestOrderV1* order, const char* password);
// The device of the login and the front end it stands for ("/telnet/<n>":
// "telnet", "/tty": "console", "sshd": "ssh", the web server's "http",
// "https" and "xml" themselves, else "other"): 1, -1 for a null or too long
// device.
int authApi_ReqOrder_SetDevInfo(authRequestOrderV1* order, const char* device);
// The client's address and port: 1.
int authApi_ReqOrder_SetIpInfo(authRequestOrderV1* order, uint32_t address, uint32_t port);
// The client's address from a dotted quad (each number 0-255): 1, or -1
// for another text (the address unchanged).
int authApi_ReqOrder_SetIpAddress(authRequestOrderV1* order, const char* dotted);
// Authenticates the user with the password, then authorises the session:
// 1 with the profile, the vSwitch and the SSH privilege word in the order,
// -1 otherwise. The password is cleared either way.
int authApi_ReqOrder_AuthUserSession(authRequestOrderV1* order);
// The SSH privilege word of the order's user, asked without a password: 1
// with the word in the order, -1 for a user with no account (the word
// then none).
int authApi_ReqOrder_GetSshdUserPrivs(authRequestOrderV1* order);
// The termination code of the session (1-11): 1, -1 for another.
int authApi_ReqOrder_EditTermCode(authRequestOrderV1* order, int code);
// The accounting start and stop of the session, each sent once: 1, -1
// when already sent (or, for the stop, before the start).
int authApi_ReqOrder_ActgStart(authRequestOrderV1* order);
int authApi_ReqOrder_ActgStop(authRequestOrderV1* order);
// The calendar seconds of the accounting start, 0 before it.
uint32_t authApi_ReqOrder_GetStartTime(const authRequestOrderV1* order);
// The callback type of an order the authentication process sent back, -1
// for any other order.
int authApi_ReqOrder_GetCallbackType(const authRequestOrderV1* order);
// Reads the order of a callback signal (AUTH_CALLBACK, auth_signals.h) into
// *order: 1, or -1 for a signal too short to hold one (*order unchanged).
int authApi_ReqOrder_ReadCallback(ose::SIGNAL* sig, authRequestOrderV1* order);

// Whether two orders denote the same session: the same number at the same
// authentication process, for the same user. 1 or 0.
int authApi_ReqOrder_RoMatch(const authRequestOrderV1* a, const authRequestOrderV1* b);

// Withdraws the order and frees it (null: nothing).
void authApi_ReqOrder_Delete(authRequestOrderV1* order);

}  // namespace authentication
