// The HTTPS server's key pair and certificate, held by the key manager
// ("tesseraService") and named by wwwConfig's serverKeyId: fetched over the
// key service (5521, answered 5522), installed into the kit's TLS layer,
// and dropped again when the key changes or goes away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/httpd/httpd.h"
#include "ose/ose.h"

namespace allegro {

inline constexpr uint32_t kKeyServiceCookie = 0x1234;
inline constexpr ose::OSTIME kKeyServiceWaitMs = 1000;

namespace TesseraApi {
// Fetches the pair of row `index` from the key manager `manager`: 1 and
// *text, a new NUL-terminated text of the module heap (the PEM private key,
// then the certificate and its chain; the caller wipes and frees it), or 0.
// Nothing is sent without a manager; the answer is awaited 1000 ms, taken
// only from the manager and with the request's cookie.
int GetCertAndKey(uint32_t index, char** text, ose::PROCESS manager);
// 1 when `text` begins with the PEM certificate header line.
int IsCertificate(const char* text, size_t length);
}  // namespace TesseraApi

// The fetch the server uses (bound to TesseraApi::GetCertAndKey).
extern int (*TesseraApi_GetCertAndKey)(uint32_t index, char** text, ose::PROCESS manager);

// Fetches the configured pair and installs it: certState 1 when it was
// imported, else 2. Nothing without the kit instance or the control block.
void tqImportCertAndKey();
// Drops the installed key: closes the HTTPS listener, aborts the HTTPS
// connections, clears the secure store, starts the TLS layer afresh and
// opens the listener again when the server serves HTTPS. certState is the
// callers'.
void tqResetSslKey();
// The kit's call when an import completes: nothing to do.
void theImportCompleteFunction(httpd::RpData* kit, int status);

}  // namespace allegro
