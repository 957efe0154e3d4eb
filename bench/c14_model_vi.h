// A VI loaded on the slice's model in a kernel of the bench's own, as the
// provider loads one, for the benchmarks that go through the engine
// complex's model.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "duza/system/c14vi.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/kernel.h"

namespace bench {

// A VI over the record in its region, as the provider holds one (the bench
// destroys it; an owner cannot).
class BenchVi : public duza::C14Vi {
 public:
  using C14Vi::C14Vi;
};

struct ModelVi {
  bool sliceThread = false;   // the model served by the slice's own thread
  size_t dleBytes = 1 << 16;  // the DLE memory the model is given
  bool granting = false;      // a provider whose registerMem grants the pages (DMA from arena buffers)
};

// Runs `body` with a VI (number 1, subscriber 5) loaded on a new model.
template <class F>
void with_vi(F body, ModelVi options = {}) {
  static constexpr duza::Subscr kSubscr = 5;
  static const duza::C14ViProvider granting{.registerMem = [](uint32_t, const void* address, uint32_t bytes) {
    duza::C14Sys::dmaRegister(kSubscr, ose::toWord32(address), bytes);
  }};
  const duza::C14ViProvider* previous = options.granting ? duza::c14ViSetProvider(&granting) : nullptr;
  char dir[] = "/tmp/c14-vi-bench-XXXXXX";
  std::string root = mkdtemp(dir);
  std::filesystem::create_directories(root + "/ftl0");
  ose::KernelConfig config;
  config.root = root;
  config.virtual_clock = true;
  ose::run(config, "bench", [&] {
    hw::c14::C14Model* model = hw::c14::c14_create({9, 2, options.dleBytes});
    duza::C14Sys::attach(model);
    auto* region = static_cast<uint8_t*>(ose::arena::alloc_pages(4096 + 64 * 64));
    std::memset(region, 0, 4096 + 64 * 64);
    auto* vi = new BenchVi(new (region) duza::C14ViRecord{});
    uint8_t* ring = region + 4096;
    uint8_t* regs = hw::c14::c14_map(model, hw::c14::kCmpVi + 32, 32);
    ose::put32(regs, 0, 6u << 20 | 1u << 9 | kSubscr);
    ose::put32(regs, 24, ose::toWord32(ring));
    ose::put32(regs, 28, ose::toWord32(&vi->respFill));
    duza::Address window = hw::c14::kViWindows + hw::c14::kViWindowBytes;
    vi->providerLoad(kSubscr, 1, hw::c14::c14_map(duza::C14Sys::model(), uint32_t(window), 4096), window, ring, 64, 0,
                     1);
    hw::c14::C14Server* server = options.sliceThread ? hw::c14::c14_serve(model) : nullptr;
    body(vi, model);
    hw::c14::c14_serve_stop(server);
    delete vi;
    ose::arena::free_pages(region, 4096 + 64 * 64);
    duza::C14Sys::attach(nullptr);
    hw::c14::c14_destroy(model);
  });
  std::filesystem::remove_all(root);
  if (options.granting) duza::c14ViSetProvider(previous);
}

}  // namespace bench
