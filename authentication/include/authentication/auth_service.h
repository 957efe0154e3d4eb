// The authentication process "auth:255.0": the login checks of the CLI
// shell service over the local accounts (local_accounts.h), and the
// accounting of the sessions it granted.
//
// It answers the request orders of authentication/auth_api.h. An order
// belongs to the process that created it: signals about an order from any
// other process, and signals it does not know, are freed with a line of the
// debug ring. The accounts are read at each login, so an account made or
// changed by `tools/account` counts from the next login on; the password
// check runs on a worker thread, and the password is cleared from the
// request as soon as it is checked. Each accounting start and stop, and
// each refused login (without the name typed, which may be a password),
// writes one line to the box log. An order whose process ends goes; a
// session it had started gets its accounting stop then.
#pragma once

#include <string>

namespace authentication {

// The process body.
void auth_main();

// Where the process writes its lines: the module's standard error (the box
// log) unless a test says otherwise; null restores it.
using auth_log_sink = void (*)(const std::string& line);
void auth_set_log(auth_log_sink sink);

}  // namespace authentication
