// A stand-in for the key manager, as its clients see it: it runs as a
// process that publishes "tesseraService" and answers the key-and-
// certificate, certificate and private-key requests from the key pairs the
// test gives it (by row index), unless told to stay silent or to end at a
// request.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "ose/ose.h"
#include "ose/seen_signal.h"

namespace utils {
class Dispatcher;
}

namespace tessera::test {

struct FakeKeyPair {
  uint32_t result = 0;  // non-zero: the answer carries no material
  uint16_t keyBits = 1024;
  std::vector<uint8_t> key, cert, publicKey;
  // What the answer claims as the key's (0x1592, 0x1512) or the data's
  // (0x1530) length, in place of the true one.
  std::optional<uint32_t> claimedLength;
  uint32_t alg = 2;  // the algorithm a private-key (5394) or key-and-certificate (5522) answer names
};

class FakeTessera {
 public:
  void start(ose::OSPRIORITY priority = 15);
  void kill();
  ose::PROCESS pid() const { return pid_; }

  const char* name = "tessera";              // its process's name
  std::map<uint16_t, FakeKeyPair> keyPairs;  // an index not here: result 2
  bool silent = false;                       // frees every request unanswered
  ose::SIGSELECT endAt = 0;                  // ends itself when a request of this number comes
  bool strayFirst = false;                   // answers each request once with another tag first
  std::optional<ose::OSBUFSIZE> answerSize;  // the answers cut to this size

  std::vector<ose::test::SeenSignal> requests;
  int count(ose::SIGSELECT number) const { return ose::test::count_seen(requests, number); }
  const ose::test::SeenSignal* last(ose::SIGSELECT number) const { return ose::test::last_seen(requests, number); }

 private:
  void run();
  void answer(ose::SIGNAL* sig, ose::PROCESS from);
  ose::SIGNAL* keyAndCertAnswer(ose::SIGNAL* request, const FakeKeyPair& pair);
  ose::SIGNAL* certAnswer(ose::SIGNAL* request, const FakeKeyPair& pair);
  ose::SIGNAL* keyAnswer(ose::SIGNAL* request, const FakeKeyPair& pair);
  ose::SIGNAL* build(ose::SIGNAL* request, ose::SIGSELECT number, size_t dataAt,
                     const std::vector<const std::vector<uint8_t>*>& parts, uint32_t result);

  ose::PROCESS pid_ = 0;
  utils::Dispatcher* dispatcher_ = nullptr;
};

}  // namespace tessera::test
