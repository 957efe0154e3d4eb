// The world of the layer-4 engine's and the server flood's tests: a
// layer-4 virtual service 3 of group 2 (round robin) over ACTIVE servers
// 1..n at 10.0.1.n:80 with proxy pool 5, the frame's accept handler on the
// recording VI, and the engine contexts' pools.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context_managers.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/system/testing/c14_double.h"

namespace duza::test {

inline constexpr uint32_t kVs = 3;
inline constexpr uint32_t kSg = 2;
inline constexpr uint32_t kPool = 5;
inline constexpr uint32_t kCreateSession2 = 16;

struct L4World {
  std::unique_ptr<fp_GlobalData> gd = std::make_unique<fp_GlobalData>();
  ContextManagers contexts{gd.get()};
  C14ViDouble vi;
  std::function<std::string()> ring;
  size_t seen = 0;  // commands looked at so far

  // Proxy addresses 192.168.0.1 to `lastProxy`.
  L4World(uint32_t servers, uint32_t lastProxy);
  // Session `session` from `client`:4000 to the virtual address 10.0.0.3:8080.
  void connect(uint32_t session, uint32_t client = 0x0A090001);
  // The commands sent since the last look.
  std::vector<C14ViDouble::Command> sent();
  // Answers command `c` (of `code`) with `status`, the header's `ackBits`
  // and `session` in word 2.
  void answer(const C14ViDouble::Command& c, uint32_t code, uint32_t status, uint32_t session = 0,
              uint32_t ackBits = 0);
  void answerCreation(const C14ViDouble::Command& c, uint32_t status, uint32_t session = 0) {
    answer(c, kCreateSession2, status, session);
  }
  uint32_t poolPortsInUse() const;
};

void in_l4_world(uint32_t servers, uint32_t lastProxy, const std::function<void(L4World&)>& body);

// The command code of `c`.
uint32_t code_of(const C14ViDouble::Command& c);
// The words of `c`'s message.
std::vector<uint32_t> words_of(const C14ViDouble::Command& c);

}  // namespace duza::test
