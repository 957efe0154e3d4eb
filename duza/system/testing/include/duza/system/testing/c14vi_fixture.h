// A VI on the slice's model, loaded by a test provider as the real one
// will load it: its CmpVi block, a ring in the arena, the producer index
// written by the model into the VI object.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "duza/system/c14vi.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "utils/cfgutil.h"

namespace duza::test {

// A VI over the record in its shared region, as the provider holds one (the
// owner never destroys a VI; the test, as provider, does).
class ProviderVi : public C14Vi {
 public:
  using C14Vi::C14Vi;
};

struct Printed {
  std::string out, warnings, errors;
};
inline Printed* g_printed = nullptr;

class ViOnModel : public ::testing::Test {
 protected:
  static constexpr Subscr kSubscr = 5;
  static constexpr uint32_t kVinum = 1;

  // Runs `body` with a loaded VI of a ring of `ringSize` starting at `start`.
  void run(const std::function<void()>& body, uint32_t ringSize = 64, uint32_t start = 0) {
    char dir[] = "/tmp/i132-c14vi-XXXXXX";
    std::string root = mkdtemp(dir);
    root_ = root;
    std::filesystem::create_directories(root + "/ftl0");
    if (!keys_.empty()) std::ofstream(root + "/ftl0/cfgUtil") << keys_;
    ose::KernelConfig config = ose::test::virtual_config();
    config.root = root;
    config.system_name = systemName_;
    bool finished = false;
    ose::test::in_kernel(
        [&] {
          printed_ = {};
          g_printed = &printed_;
          C14ReportHandlers previous = c14SetReportHandlers({[](duzaOstringstream& s) { take(g_printed->out, s); },
                                                             [](duzaOstringstream& s) { take(g_printed->warnings, s); },
                                                             [](duzaOstringstream& s) { take(g_printed->errors, s); }});
          hw::c14::ModelConfig model{boardType_, 2, dleBytes_};
          model.pagedMemoryBytes = pagedBytes_;
          model_ = hw::c14::c14_create(model);
          ASSERT_NE(model_, nullptr);
          C14Sys::attach(model_);
          // The line prefixes and the key file want a card: the body runs on one.
          ose::PROCESS block = ose::test::start_card_block("card2", 2, systemName_);
          ose::PROCESS waiter = ose::current_process();
          ose::test::spawn(
              "on_card", ose::get_pri(waiter),
              [&] {
                utils::cfgUtilInit();  // the keys of this run's card, not an earlier one's
                load(ringSize, start);
                body();
                finished = true;
                ose::test::send_new(0x7E57, waiter);
              },
              block);
          ose::test::take(0x7E57);
          for (void* p : held_) ose::arena::free(p);
          held_.clear();
          delete vi_;
          ose::arena::free_pages(region_, regionBytes_);
          C14Sys::attach(nullptr);
          hw::c14::c14_destroy(model_);
          c14SetReportHandlers(previous);
        },
        config);
    std::filesystem::remove_all(root);
    // A body that met a fatal error (an exception, an assertion of the
    // kernel's) ended its process and the kernel with it, silently.
    EXPECT_TRUE(finished) << "the test's body did not run to its end";
  }

  // `run` with a provider whose registerMem grants the pages to the VI's
  // subscriber, as the real one does: what a write of 256 bytes or more (a
  // DMA from the caller's buffer) needs.
  void runGranting(const std::function<void()>& body, uint32_t ringSize = 64) {
    static const C14ViProvider provider{.registerMem = [](uint32_t, const void* address, uint32_t bytes) {
      C14Sys::dmaRegister(kSubscr, ose::toWord32(address), bytes);
    }};
    const C14ViProvider* previous = c14ViSetProvider(&provider);
    run(body, ringSize);
    c14ViSetProvider(previous);
  }

  static void take(std::string& into, duzaOstringstream& stream) {
    into += stream.view();
    stream.clear();
  }

  // The VI's record, then its ring, in one region of the arena (the shared
  // region the provider hands over).
  void load(uint32_t ringSize, uint32_t start) {
    regionBytes_ = 4096 + ringSize * C14Vi::kRecordBytes;
    region_ = static_cast<uint8_t*>(ose::arena::alloc_pages(regionBytes_));
    std::memset(region_, 0, regionBytes_);
    vi_ = new ProviderVi(new (region_) C14ViRecord{});
    uint8_t* ring = region_ + 4096;
    uint32_t log2 = 0;
    while ((1u << log2) < ringSize) ++log2;
    Address window = hw::c14::kViWindows + Address(kVinum) * hw::c14::kViWindowBytes;
    uint8_t* regs = hw::c14::c14_map(model_, hw::c14::kCmpVi + 32 * kVinum, 32);
    ose::put32(regs, 0, log2 << 20 | 1u << 9 | kSubscr);
    ose::put32(regs, 16, start);
    ose::put32(regs, 20, start);
    ose::put32(regs, 24, ose::toWord32(ring));
    ose::put32(regs, 28, ose::toWord32(&vi_->respFill));
    uint8_t* mapped = hw::c14::c14_map(C14Sys::model(), uint32_t(window), hw::c14::kViWindowBytes);
    vi_->providerLoad(kSubscr, kVinum, mapped, window, ring, ringSize, start, 1);
  }

  uint8_t* window() { return vi_->window; }
  uint32_t windowWord(uint32_t offset) { return ose::get32(window(), offset); }
  hw::c14::ViCounters counters() { return hw::c14::c14_vi_counters(model_, kVinum); }
  // Bytes in the arena (what DMA and user handles must be).
  uint8_t* arenaBytes(size_t bytes) {
    auto* p = static_cast<uint8_t*>(ose::arena::alloc(bytes));
    std::memset(p, 0, bytes);
    held_.push_back(p);
    return p;
  }

  std::string keys_;  // the configuration keys of the run's card, if any
  size_t dleBytes_ = 1 << 20;
  size_t pagedBytes_ = hw::c14::ModelConfig{}.pagedMemoryBytes;  // the model's paged DRAMs' pool
  uint32_t boardType_ = 9;                                       // the model's board
  std::string systemName_ = "box";
  std::string root_;  // the run's box root
  hw::c14::C14Model* model_ = nullptr;
  ProviderVi* vi_ = nullptr;
  uint8_t* region_ = nullptr;
  size_t regionBytes_ = 0;
  Printed printed_;
  std::vector<void*> held_;
};

// For the bring-up's diagnostics, which open a VI of their own: for its
// life this provider hands out the run's VI, counting the opens of chip 0 for
// subscriber 0 and the closes, and grants DMA to `granted` (the VI's).
class OwnVi {
 public:
  OwnVi(C14Vi* vi, Subscr granted) {
    s_record = vi->record();
    s_granted = granted;
    s_opened = s_closed = 0;
    previous_ = c14ViSetProvider(&provider());
  }
  ~OwnVi() { c14ViSetProvider(previous_); }
  OwnVi(const OwnVi&) = delete;
  OwnVi& operator=(const OwnVi&) = delete;
  int opened() const { return s_opened; }
  int closed() const { return s_closed; }

 private:
  static const C14ViProvider& provider() {
    static const C14ViProvider kProvider{
        .viNew =
            [](uint32_t, C14ChipNum chip, Subscr subscriber, bool, C14ViRecord** record) {
              s_opened += chip == C14ChipNum::DUZA && subscriber == 0;
              *record = s_record;
            },
        .viCloseDrain = [](uint32_t, uint8_t* drained) { *drained = 0; },
        .viCloseFinal = [](uint32_t) { ++s_closed; },
        .registerMem = [](uint32_t, const void* address,
                          uint32_t bytes) { C14Sys::dmaRegister(s_granted, ose::toWord32(address), bytes); }};
    return kProvider;
  }
  static inline C14ViRecord* s_record = nullptr;
  static inline Subscr s_granted = 0;
  static inline int s_opened = 0, s_closed = 0;
  const C14ViProvider* previous_ = nullptr;
};

// A message of big-endian words.
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> list) {
  std::vector<uint8_t> bytes(4 * list.size());
  size_t i = 0;
  for (uint32_t w : list) ose::put32(bytes.data(), 4 * i++, w);
  return bytes;
}

inline uint32_t w0(uint32_t code, uint32_t flags = 0, uint32_t length = 0, uint32_t chip = 2) {
  return chip << 28 | code << 21 | flags << 16 | length;
}

}  // namespace duza::test
