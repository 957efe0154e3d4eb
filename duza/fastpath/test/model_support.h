// Pieces of the tests that run the fast path's engines on the slice's C14
// model: the VI they open on it, its provider, and the addresses and socket
// addresses of their kernel peers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "duza/system/c14vi.h"
#include "duza/system/testing/c14_double.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza::test {

class ModelVi : public C14Vi {
 public:
  using C14Vi::C14Vi;
};

// The pools register their memory with the VI's provider; the model's page
// table grants the whole arena already.
inline const C14ViProvider kModelProvider = [] {
  C14ViProvider p;
  p.registerMem = [](uint32_t, const void*, uint32_t) {};
  return p;
}();

// A slice's model whose page table grants the chip every page, with the
// fast path's two VIs loaded on it (rings of 64), under the model's VI
// provider while it lives; it holds `sessions` DLE sessions.
class ModelSlice {
 public:
  explicit ModelSlice(Subscr subscriber, uint32_t sessions = hw::c14::kDleSessions)
      : ModelSlice(subscriber, hw::c14::ModelConfig{9, 2, 1 << 16, sessions}) {}
  // A model of `config` (its VIs 0 and 1 the ones loaded).
  ModelSlice(Subscr subscriber, const hw::c14::ModelConfig& config) : double_(config) {
    uint8_t* table = hw::c14::c14_map(model(), hw::c14::kPageTable, 4 * hw::c14::kPageTableWords);
    for (uint32_t i = 0; i < hw::c14::kPageTableWords; ++i) ose::put32(table, 4 * i, 0x800000FE);
    for (uint32_t i = 0; i < 2; ++i) {
      records_[i] = new (ose::arena::alloc_pages(4096)) C14ViRecord{};
      vis_[i] = std::make_unique<ModelVi>(records_[i]);
      double_.loadVi(*vis_[i], subscriber, i, 64);
    }
  }
  ~ModelSlice() {
    for (uint32_t i = 0; i < 2; ++i) {
      vis_[i].reset();
      ose::arena::free_pages(records_[i], 4096);
    }
    c14ViSetProvider(previous_);
  }
  ModelSlice(const ModelSlice&) = delete;
  ModelSlice& operator=(const ModelSlice&) = delete;

  hw::c14::C14Model* model() const { return double_.model(); }
  ModelVi* vi(uint32_t i) const { return vis_[i].get(); }

 private:
  const C14ViProvider* previous_ = c14ViSetProvider(&kModelProvider);
  C14SysDouble double_;
  C14ViRecord* records_[2] = {};
  std::unique_ptr<ModelVi> vis_[2];
};

// A fast-path event callback as fp_InitializeVi installs it, for the
// model's sub-event table, which the provider's double does not fill: the
// access layer's handle of `Handler` is learnt from a barrier's return,
// which the callback takes before passing anything else to `Handler`.
template <C14RespCallback Handler>
struct ModelEvent {
  static constexpr uint32_t kBarrierRtn = 52;
  static inline uint32_t handle = 0;
  static void callback(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle) {
    if (resp->returnCode() != kBarrierRtn) return Handler(vi, user, resp, userHandle);
    handle = resp->headWord(0);
    vi->respRelease();
  }
};

// The sub-event entry of `code` for `subscriber` naming the slice's first VI
// with `Handler` and its `user` (an arena address); false when the
// barrier's return did not come within `until`.
template <C14RespCallback Handler>
bool subscribe_event(const ModelSlice& slice, Subscr subscriber, uint32_t code, void* user,
                     const std::function<bool(const std::function<bool()>&)>& until) {
  uint8_t barrier[12] = {};
  ose::put32(barrier, 0, 20u << 21 | 12);
  ose::put32(barrier, 8, uint32_t(subscriber) << 24);
  ModelEvent<Handler>::handle = 0;
  if (slice.vi(0)->cmdSendGuts(barrier, sizeof barrier, ModelEvent<Handler>::callback, user, nullptr, 0, 0, nullptr) !=
          0 ||
      !until([] { return ModelEvent<Handler>::handle != 0; }))
    return false;
  uint8_t* entry = hw::c14::c14_map(slice.model(), hw::c14::kSubEventTable + 16 * (subscriber * 128 + code), 16);
  ose::put32(entry, 0, 0);
  ose::put32(entry, 4, ModelEvent<Handler>::handle);
  ose::put32(entry, 8, ose::arena::toWord32(user));
  return true;
}

// A loopback address of each run of a suite's own (127.<pid>.<last>), so
// that runs side by side never meet.
inline uint32_t run_address(uint32_t last) { return 0x7F000000 | (uint32_t(getpid()) % 0xFFFF) << 8 | last; }

inline sockaddr_in inet(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

}  // namespace duza::test
