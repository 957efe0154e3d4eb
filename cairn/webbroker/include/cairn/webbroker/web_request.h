// The web request processes' body and the management side of www: each
// "/cgi/" request comes from www as 0x3a00 (allegro/www_signals.h), its page
// goes back as 0x3a01 in the same buffer; www reaches the management side
// only through the hooks this library binds (allegro's wb... pointers).
#pragma once

#include <cstdint>

#include "authentication/auth_api.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
class EZNS;
}  // namespace utils

namespace cairn {

// The body of a request process (never returns): a dispatcher of its own
// published in its variable "DISPATCH_HANDLE" (the management client
// dispatches through it while a page waits for the broker), 0x3a00 handled
// by HandleWebRequest, every other signal freed.
void WebReqTask();

// 0x3a00 from www: the page of ProcessCgiRequest sent back to www in the
// same buffer as 0x3a01 (+4 the page or 0, +8 its kind; the words from +12
// as they came); 1. A request shorter than its 40 bytes or from any process
// but www is left to the caller to free (0), with a log line.
int HandleWebRequest(ose::SIGNAL* sig, uint32_t user);

// www's management start-up, in order: the broker greeted (hunt_broker), the
// framework's start-up modules ("cairn0"), the table pages' operations
// (wbCairnApiInit) and the web server's tables (wbWebConfigInit, whose
// status it returns; 0 without it).
int InitWebBrokerApi(utils::Dispatcher* dispatcher, utils::EZNS* ezns);
// After the broker's death: the broker greeted again.
void ResetWebBrokerApi();

// Bound by the table pages' code and the web tables' code; null: not there.
extern void (*wbCairnApiInit)();
extern int (*wbWebConfigInit)(utils::Dispatcher* dispatcher, utils::EZNS* ezns);

// The profile check of a web login whose authentication and authorisation
// succeeded: 1 when the profile may log in on the user's vSwitch
// (profileMgr::loginTermCode 0); otherwise the order's accounting is started
// and stopped with the refusal's code, and 0.
int tqValidProfile(authentication::authRequestOrderV1* order);

// Binds www's hooks (start-up, broker recovery, the request processes'
// body, the profile check) to the functions above.
void BindWebBrokerApi();

}  // namespace cairn
