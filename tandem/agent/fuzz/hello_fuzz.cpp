// libFuzzer over the receive walk of a session: each input is a byte
// stream and the receives it arrives in. Its first byte seeds the cuts (up
// to 1024 bytes each, as a session reads), the rest is the stream. Every
// message the walk hands on is read as a HELLO would be: its fields, its
// area checked, the entries of a sound area walked. The walk must never
// read past what it was given, never hold more than one message of the
// length it announces, and stop at a length below the header. Build with
// the fuzz preset and run by hand:
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 5
//   build/fuzz/tandem/agent/tandem_hello_fuzz -max_total_time=600 corpus
//
// The walk's traces need a kernel, so every input is walked inside a
// process of one kernel that runs for the whole session on a thread of its
// own; the fuzzer's thread hands it the inputs one at a time.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>

#include "ose/bytes.h"
#include "ose/fuzz_kernel.h"
#include "tandem/tandem_msg.h"

namespace {

constexpr size_t kReceiveBytes = 1024;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// What a session does with a message the walk handed on.
void take(const uint8_t* msg, size_t length) {
  check(length >= tandem::TandemMsgHeader::kSize && length == ose::get16(msg, tandem::TandemMsgHeader::kLength));
  if (ose::get16(msg, tandem::TandemMsgHeader::kCommand) != tandem::kTandemCmdHello ||
      length < tandem::TandemHelloMsg::kFixedSize)
    return;
  const tandem::TandemHelloFields hello = tandem::tandem_readHello(msg);
  (void)hello;
  if (!tandem::tandem_helloAreaValid(msg, length)) return;
  size_t names = 0;
  tandem::tandem_forEachEntry(msg + tandem::TandemHelloMsg::kArea, ose::get16(msg, tandem::TandemHelloMsg::kAreaLength),
                              [&](uint32_t, std::string_view name) { names += name.size(); });
  check(names <= length);
}

void walkOne(const uint8_t* data, size_t size) {
  if (size == 0) return;
  std::minstd_rand cuts(data[0]);
  const uint8_t* stream = data + 1;
  const size_t total = size - 1;
  tandem::TANDEM_Reassembly walk;
  for (size_t at = 0; at < total;) {
    const size_t n = std::min<size_t>(total - at, 1 + cuts() % kReceiveBytes);
    if (walk.walk(stream + at, n, take) == tandem::TANDEM_Reassembly::Walk::BadLength) return;
    if (walk.missing != tandem::TANDEM_Reassembly::kHeaderPending) check(walk.collected + walk.missing <= 0xFFFF);
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ose::fuzz::start_kernel(nullptr, walkOne);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20) + 1) return -1;
  ose::fuzz::hand_over(data, size);
  return 0;
}
