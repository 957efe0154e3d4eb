/*
 * Fetches the web server's private key and certificate from a key manager process, imports them
 * into the kit, and can take the kit's secure side down and set it up afresh. An import runs from
 * tqImportCertAndKey through a request signal and a bounded wait for its answer to a heap copy of
 * the PEM text, which the kit then reads. The control block names the manager and the key, and its
 * certState holds the outcome. The caller of GetCertAndKey owns the text and frees it.
 */
#include "allegro/server_key.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string_view>

#include "allegro/as_task.h"
#include "allegro/server_control_block.h"
#include "allegro/ssi_store.h"
#include "allegro/stcp.h"
#include "allegro/www_events.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "tessera/tessera_signals.h"
#include "utils/dbg.h"

namespace allegro {
namespace {

using tessera::TesseraGetKeyAndCert;
using tessera::TesseraKeyAndCertAnswer;
using tessera::TesseraRequest;

constexpr std::string_view kCertificateHeader = "-----BEGIN CERTIFICATE-----";

ose::SIGNAL* key_request(uint32_t index) {
  ose::SIGNAL* request = ose::alloc(TesseraGetKeyAndCert::kSize, tessera::tessera_GetKeyAndCertSig);
  if (!request) return nullptr;
  // Zeroing starts at byte 4, because the first four bytes hold the signal number that alloc has
  // just set.
  std::memset(reinterpret_cast<uint8_t*>(request) + 4, 0, TesseraGetKeyAndCert::kSize - 4);
  ose::put32(request, TesseraRequest::kWord, TesseraRequest::kWordValue);
  ose::put32(request, TesseraRequest::kTag, kKeyServiceCookie);
  ose::put16(request, TesseraRequest::kIndex, uint16_t(index));
  ose::put32(request, TesseraGetKeyAndCert::kKeyFormat, tessera::TESSERA_KEYFORMAT_PEM);
  ose::put32(request, TesseraGetKeyAndCert::kCertFormat, tessera::TESSERA_KEYFORMAT_PEM);
  return request;
}

// The manager's answer to our request within the wait; others that come
// meanwhile are freed with a log line.
ose::SIGNAL* await_answer(ose::PROCESS manager) {
  // The first element is the count of signal numbers that follow, as OSE expects.
  static const ose::SIGSELECT kAnswer[] = {1, tessera::tessera_GetKeyAndCertAck};
  const uint32_t start = ose::get_ticks();
  for (;;) {
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 0x20.
    const uint32_t waited = ose::get_ticks() - start;
    if (waited >= kKeyServiceWaitMs) return nullptr;
    // Only the rest of the wait is given, so dropped answers cannot stretch the total.
    ose::SIGNAL* answer = ose::receive_w_tmo(kKeyServiceWaitMs - waited, kAnswer);
    if (!answer) return nullptr;
    const ose::PROCESS from = ose::sender(&answer);
    // The size is checked before the tag is read, and take_pair relies on it: its `size -
    // A::kData` cannot go below zero.
    if (from == manager && ose::sigsize(&answer) >= TesseraKeyAndCertAnswer::kData &&
        ose::get32(answer, TesseraRequest::kTag) == kKeyServiceCookie)
      return answer;
    utils::dbgprintf("www: key answer from 0x%x (cookie 0x%x) is not ours, dropped\n", unsigned(from),
                     unsigned(ose::sigsize(&answer) >= 12 ? ose::get32(answer, TesseraRequest::kTag) : 0));
    ose::free_buf(&answer);
  }
}

// The pair's text out of the answer: 1 and *text, or 0 with its event.
int take_pair(ose::SIGNAL* answer, char** text) {
  using A = TesseraKeyAndCertAnswer;
  const uint32_t size = ose::sigsize(&answer);
  const uint32_t key_length = ose::get32(answer, A::kKeyLength), cert_length = ose::get32(answer, A::kCertLength);
  // The lengths are checked by subtraction, since the sum of two 32-bit lengths could wrap. With
  // 1000 bytes after the header and a certificate of 600, a key of 400 passes and one of 401
  // fails.
  if (ose::get32(answer, A::kResult) != 0 || key_length > size || cert_length > size - A::kData ||
      key_length > size - A::kData - cert_length) {
    loadmod::genevent(&www_evt_key_retrieval_fail);
    return 0;
  }
  // This event tells only that the pair arrived; the checks below can still refuse it.
  loadmod::genevent(&www_evt_key_retrieval_success);
  if (ose::get32(answer, A::kAlg) != tessera::kTesseraAlgRsa) {
    loadmod::genevent(&www_evt_key_not_rsa);
    return 0;
  }
  // The key comes first and the certificate follows it directly, with no terminator between them.
  const char* data = reinterpret_cast<const char*>(answer) + A::kData;
  if (!TesseraApi::IsCertificate(data + key_length, cert_length)) {
    loadmod::genevent(&www_evt_key_not_certified);
    return 0;
  }
  // The extra byte is for the terminator, which tqImportCertAndKey needs for its strlen.
  auto* copy = static_cast<char*>(loadmod::malloc(key_length + cert_length + 1));
  if (!copy) return 0;
  std::memcpy(copy, data, key_length + cert_length);
  copy[key_length + cert_length] = '\0';
  *text = copy;
  return 1;
}

}  // namespace

// The header must stand at the very first byte; null or a shorter text gives 0.
int TesseraApi::IsCertificate(const char* text, size_t length) {
  return text && std::string_view(text, length).starts_with(kCertificateHeader) ? 1 : 0;
}

// On 1, *text is a heap string that the caller frees with loadmod::free; on 0 it is null.
int TesseraApi::GetCertAndKey(uint32_t index, char** text, ose::PROCESS manager) {
  *text = nullptr;
  if (!manager) return 0;
  ose::SIGNAL* request = key_request(index);
  if (!request) return 0;
  ose::send(&request, manager);
  ose::SIGNAL* answer = await_answer(manager);
  if (!answer) {
    loadmod::genevent(&www_evt_key_retrieval_fail);
    return 0;
  }
  const int taken = take_pair(answer, text);
  // The answer held the private key.
  OPENSSL_cleanse(reinterpret_cast<uint8_t*>(answer) + 4, ose::sigsize(&answer) - 4);
  ose::free_buf(&answer);
  return taken;
}

// The import calls through this pointer, so assigning another function changes where the pair
// comes from.
int (*TesseraApi_GetCertAndKey)(uint32_t index, char** text, ose::PROCESS manager) = TesseraApi::GetCertAndKey;

void theImportCompleteFunction(httpd::RpData*, int) {}

void tqImportCertAndKey() {
  httpd::RpData* kit = AsKitInstance();
  ServerControlBlock* block = ktcsDataPtr();
  if (!kit || !block) return;
  // Set before anything can fail, so that each early return leaves the certificate marked invalid.
  block->certState = kCertInvalid;
  if (!block->serverKeyName[0]) return;
  char* text = nullptr;
  if (!TesseraApi_GetCertAndKey(uint32_t(block->serverKeyIndex), &text, block->keyManagerPid)) return;
  const size_t length = std::strlen(text);
  if (httpd::SsiImportDeviceCertificate(kit, text, length, theImportCompleteFunction) == 0) {
    block->certState = kCertValid;
    loadmod::genevent(&www_evt_key_import_success);
  } else {
    loadmod::genevent(&www_evt_key_import_fail);
  }
  OPENSSL_cleanse(text, length);
  loadmod::free(text);
}

// The order matters: the listener closes first so that no new client arrives, then the secure
// connections are aborted before the kit's SSL state under them is torn down. Plain HTTP
// connections go on. No key is imported here.
void tqResetSslKey() {
  httpd::RpData* kit = AsKitInstance();
  ServerControlBlock* block = ktcsDataPtr();
  if (!kit || !block || !ssiDataPtr()) return;
  loadmod::genevent(&www_evt_key_reset);
  StcpCloseListener(httpd::kRpPortHttps);
  for (unsigned i = 0; i < httpd::kRpConnections; ++i)
    if (httpd::RpGetConnectionState(kit, i) != httpd::kRpConnectionIdle && httpd::RpConnectionIsSecure(kit, i))
      httpd::RpConnectionAbortTcp(kit, i);
  SsiSecDataStoreClear();
  httpd::SsiDeInit(kit);
  httpd::SsiInit(kit);
  // The listener comes back only when the settings still ask for HTTPS.
  if ((block->accessMode == kModeHttps || block->accessMode == kModeBoth) && block->adminState == kAdminEnabled)
    StcpOpenListener(httpd::kRpPortHttps, block->httpsPort);
}

}  // namespace allegro
