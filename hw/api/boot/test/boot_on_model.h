// A control-point process's bring-up on the slice's model: the complex
// object and the configuration as a new process has them before and after
// each test, the CMP's phase run as the box runs it, the chips' traced
// calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "appmgr/ddal_server.h"
#include "appmgr/signals/ddal_signals.h"
#include "board/devices.h"
#include "duza/system/c14cfg.h"
#include "duza/system/c14dump.h"
#include "duza/system/c14viprov.h"
#include "duza/system/testing/c14vi_fixture.h"
#include "hw/api/boot/c14boot.h"
#include "hw/c14/c14.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "ose/bytes.h"
#include "utils/cfgutil.h"

namespace duza::test {

class BootOnModel : public ViOnModel {
 protected:
  // The whole complex at the hardware's 750,000 sessions writes more of
  // its DRAMs than a card's model holds: the CMP's buffer manager's stack
  // (18 MB), the TTE's TCB stack (3 MB), the SRP's HSM and TPD stacks
  // (3 MB) and the SMM's stream-id and page-id stacks (8 MB for its
  // 2,097,152 streams, 1.6 MB).
  BootOnModel() { pagedBytes_ = size_t{40} << 20; }

  void SetUp() override { forget(); }
  void TearDown() override { forget(); }

  // `body` on the run's VI, with the board's NMI driver opened as the
  // control point opens it: the card's "rootbios" and device server, the
  // "c14cmp" device of the run's model in the configuration.
  void run(const std::function<void()>& body, uint32_t ringSize = 64, uint32_t start = 0) {
    ViOnModel::run(withNmiDriver(body), ringSize, start);
  }
  void runGranting(const std::function<void()>& body, uint32_t ringSize = 64) {
    ViOnModel::runGranting(withNmiDriver(body), ringSize);
  }
  std::function<void()> withNmiDriver(const std::function<void()>& body) {
    return [this, &body] {
      openNmiDriver();
      body();
      closeNmiDriver();
    };
  }

  void openNmiDriver() {
    board::install_rootbios();
    hw::c14::c14_set_card_model(model_);
    appmgr::start_ddal();  // each run is a kernel of its own
    kos::DdalClient* client = nullptr;
    kos::DdalHandle* device = nullptr;
    char* name = nullptr;
    ASSERT_EQ(kos::ddal_sync_init(&client), kos::DDAL_SUCCESS);
    ASSERT_EQ(kos::ddal_sync_query(client, appmgr::DDAL_QUERY_DEVICE, "C14CMP", "", &name), kos::DDAL_SUCCESS);
    ASSERT_EQ(kos::ddal_sync_open(client, name, "", &device), kos::DDAL_SUCCESS);
    loadmod::free(name);
    C14Cfg::c14.setDevice(client, device);
  }
  // The configuration forgets the driver; the client goes with the run's
  // kernel (a scrub's process may have left the heap's owner changed).
  void closeNmiDriver() {
    C14Cfg::c14.setDevice(nullptr, nullptr);
    hw::c14::c14_set_card_model(nullptr);
  }

  // What a new control-point process starts with.
  static void forget() {
    duza::C14Boot::c14 = {};
    duza::C14Boot::s_debug = 9;
    duza::C14BootCap::s_numLargeMemsLeft = duza::C14BootCap::kNumLargeMems;
    duza::C14Boot::s_calls = {};
    C14Cfg::c14 = C14Cfg();
    C14ViProv::reset();
  }

  // Phase Cmp, which clears the CMP's VI table: the box runs it before any
  // VI opens, so the run's VI is set up again after it.
  void bootCmp(C14Acc* acc) {
    uint8_t* vi = hw::c14::c14_map(model_, hw::c14::kCmpVi + 32 * kVinum, 32);
    uint8_t kept[32];
    std::memcpy(kept, vi, sizeof kept);
    duza::C14Boot::bootCmp(acc);
    std::memcpy(vi, kept, sizeof kept);
  }

  // DIMMs of 256 MB behind the TTE: the TCBs of the default 750,000
  // sessions take 192 MB.
  static void tteMemoryOf256MB() { memoryOf(C14Cfg::c14.tte.dmc, 256); }

  // DIMMs of `mb` MB (a multiple of 32) behind a controller.
  static void memoryOf(C14CfgDmc& dmc, uint32_t mb) {
    uint32_t& population = dmc.popCfg[0];
    population =
        (population & ~(C14CfgDmc::kMaxAddrMask << C14CfgDmc::kMaxAddrShift)) | (mb / 32) << C14CfgDmc::kMaxAddrShift;
  }

  uint32_t reg(uint64_t address) const { return ose::get32(hw::c14::c14_register(model_, address, 4), 0); }
  void setReg(uint64_t address, uint32_t value) const {
    ose::put32(hw::c14::c14_register(model_, address, 4), 0, value);
  }
  // New configuration keys for what runs next.
  void keys(const std::string& text) const {
    std::ofstream(root_ + "/ftl0/cfgUtil") << text;
    utils::cfgUtilInit();
  }

  void setCmpRev(uint32_t word) { ose::put32(hw::c14::c14_map(model_, hw::c14::kCmpRevisionRegister, 4), 0, word); }

  // The chips' traced calls in `text`, in order ("C14BootTte::scrubAbort(s05)").
  static std::vector<std::string> calls(const std::string& text) {
    static const std::regex call("C14Boot(Cmp|Dle|Smm|Tte|Srp)::[A-Za-z]+\\([^)]*\\)");
    std::vector<std::string> found;
    for (std::sregex_iterator i(text.begin(), text.end(), call), end; i != end; ++i) found.push_back(i->str());
    return found;
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  static size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

// A capture dump's bytes.
struct DumpSink : C14DumpClass {
  void printData(const uint8_t* data, uint32_t bytes) override {
    text.append(reinterpret_cast<const char*>(data), bytes);
  }
  void close() override {}
  std::string text;
};

}  // namespace duza::test
