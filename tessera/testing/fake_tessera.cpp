// The stand-in key manager.

#include "tessera/fake_tessera.h"

#include <algorithm>
#include <cstring>

#include "ose/bytes.h"
#include "tessera/tessera_signals.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"

namespace tessera::test {

// The process runs on this object through the captured pointer, so the object must outlive it or
// be killed first.
void FakeTessera::start(ose::OSPRIORITY priority) {
  pid_ = ose::create_process(
      ose::OS_PRI_PROC, name, [this] { run(); }, 0, priority, 0, 0, nullptr, 0, 0);
  ose::start(pid_);
}

void FakeTessera::kill() {
  // The process may already have ended itself through endAt, so a zombie is not killed again.
  // Clearing the pid makes a second call do nothing.
  if (pid_ && ose::get_ptype(pid_) != ose::OS_ZOOMBIE) ose::kill_proc(pid_);
  pid_ = 0;
}

void FakeTessera::run() {
  pid_ = ose::current_process();
  utils::EZNS* ezns = nullptr;
  utils::dispatch_Init(&dispatcher_);
  // The name service is given the dispatcher, which therefore has to exist first. In the loop,
  // signals the dispatcher does not take go to answer().
  utils::ezns_Init(&ezns, dispatcher_);
  utils::ezns_RegisterName(ezns, kTesseraServiceName);
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (!utils::dispatch_Offer(dispatcher_, &sig)) answer(sig, ose::sender(&sig));
  }
}

// Lays out an answer: the number, bytes 4 to 15 echoed from the request, the result at 16, and the
// parts back to back from dataAt. The request must hold at least 16 bytes, which answer() checks.
// An answerSize overrides the computed size, cutting the data or leaving zeros behind it.
ose::SIGNAL* FakeTessera::build(ose::SIGNAL* request, ose::SIGSELECT number, size_t dataAt,
                                const std::vector<const std::vector<uint8_t>*>& parts, uint32_t result) {
  size_t size = dataAt;
  for (const std::vector<uint8_t>* part : parts) size += part->size();
  if (answerSize) size = *answerSize;
  ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(size), number);
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  std::memset(bytes + 4, 0, size - 4);
  std::memcpy(bytes + 4, reinterpret_cast<const uint8_t*>(request) + 4, std::min<size_t>(12, size - 4));
  if (size >= 20) ose::put32(sig, 16, result);
  size_t at = dataAt;
  for (const std::vector<uint8_t>* part : parts) {
    // Testing at < size first keeps the unsigned subtraction from wrapping. With dataAt 32, parts
    // of 600 and 500 bytes and a size of 700, the first is copied whole and the second gets 68
    // bytes.
    const size_t n = at < size ? std::min(part->size(), size - at) : 0;
    if (n) std::memcpy(bytes + at, part->data(), n);
    at += part->size();
  }
  return sig;
}

ose::SIGNAL* FakeTessera::keyAndCertAnswer(ose::SIGNAL* request, const FakeKeyPair& pair) {
  using A = TesseraKeyAndCertAnswer;
  const std::vector<uint8_t> none;
  const bool material = pair.result == 0;
  const std::vector<uint8_t>& key = material ? pair.key : none;
  const std::vector<uint8_t>& cert = material ? pair.cert : none;
  ose::SIGNAL* out = build(request, tessera_GetKeyAndCertAck, A::kData, {&key, &cert}, pair.result);
  // An answer cut short of its data offset keeps zeros in these fields instead of being written
  // past its end.
  if (ose::sigsize(&out) >= A::kData) {
    ose::put32(out, A::kAlg, material ? pair.alg : kTesseraAlgNone);
    ose::put16(out, A::kKeyBits, material ? pair.keyBits : 0);
    // A claimed length changes this field only: a 600-byte key claimed as 5000 still sends 600
    // bytes, and the certificate's length stays true.
    ose::put32(out, A::kKeyLength, pair.claimedLength.value_or(uint32_t(key.size())));
    ose::put32(out, A::kCertLength, uint32_t(cert.size()));
  }
  return out;
}

ose::SIGNAL* FakeTessera::certAnswer(ose::SIGNAL* request, const FakeKeyPair& pair) {
  using A = TesseraCertAnswer;
  const std::vector<uint8_t> none;
  // The size is checked before the format is read, so a shorter request is answered with the
  // certificate.
  const bool wantsKey = ose::sigsize(&request) >= TesseraGetCert::kSize &&
                        ose::get32(request, TesseraGetCert::kFormat) == kTesseraFormatRsaKey;
  const std::vector<uint8_t>& data = pair.result != 0 ? none : wantsKey ? pair.publicKey : pair.cert;
  ose::SIGNAL* out = build(request, tessera_GetCertAck, A::kData, {&data}, pair.result);
  if (ose::sigsize(&out) >= A::kData) ose::put32(out, A::kLength, pair.claimedLength.value_or(uint32_t(data.size())));
  return out;
}

ose::SIGNAL* FakeTessera::keyAnswer(ose::SIGNAL* request, const FakeKeyPair& pair) {
  using A = TesseraKeyAnswer;
  const std::vector<uint8_t> none;
  const bool material = pair.result == 0;
  const std::vector<uint8_t>& key = material ? pair.key : none;
  ose::SIGNAL* out = build(request, tessera_GetKeyAck, A::kData, {&key}, pair.result);
  if (ose::sigsize(&out) >= A::kData) {
    ose::put32(out, A::kAlg, material ? pair.alg : kTesseraAlgNone);
    ose::put16(out, A::kBits, material ? pair.keyBits : 0);
    ose::put32(out, A::kLength, pair.claimedLength.value_or(uint32_t(key.size())));
  }
  return out;
}

void FakeTessera::answer(ose::SIGNAL* sig, ose::PROCESS from) {
  const ose::SIGSELECT number = ose::get32(sig, 0);
  // Recording comes before every early exit, so unknown, unanswered and fatal requests can be
  // counted too.
  requests.push_back(ose::test::SeenSignal::of(sig));
  if (number == endAt) ose::kill_proc(ose::current_process());
  const bool known = number == tessera_GetKeyAndCertSig || number == tessera_GetCertSig || number == tessera_GetKeySig;
  if (silent || !known || ose::sigsize(&sig) < 16) {
    ose::free_buf(&sig);
    return;
  }
  // Pairs are looked up by index alone; a name in the request is not consulted.
  const auto found = keyPairs.find(ose::get16(sig, TesseraRequest::kIndex));
  FakeKeyPair pair;
  if (found == keyPairs.end())
    pair.result = 2;
  else
    pair = found->second;
  ose::SIGNAL* out = number == tessera_GetKeyAndCertSig ? keyAndCertAnswer(sig, pair)
                     : number == tessera_GetKeySig      ? keyAnswer(sig, pair)
                                                        : certAnswer(sig, pair);
  // The request can be freed only now, because building the answer copied its header fields.
  ose::free_buf(&sig);
  // The stray has the same number, size and contents, with only the tag one higher: for tag 7 the
  // client sees 8 and then 7, so matching by number alone picks the wrong one.
  if (strayFirst) {
    ose::SIGNAL* stray = ose::alloc(ose::sigsize(&out), ose::get32(out, 0));
    std::memcpy(reinterpret_cast<uint8_t*>(stray) + 4, reinterpret_cast<uint8_t*>(out) + 4, ose::sigsize(&out) - 4);
    ose::put32(stray, TesseraRequest::kTag, ose::get32(out, TesseraRequest::kTag) + 1);
    ose::send(&stray, from);
  }
  ose::send(&out, from);
}

}  // namespace tessera::test
