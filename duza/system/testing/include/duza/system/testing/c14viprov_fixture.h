// The control point's provider on the slice's model: C14M.2 on card 2 with
// the card's memory service, the model of 255 VIs (all an owner may get) attached, the bring-up's
// wait-buffer base set, the provider's direct binding installed.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "appmgr/memory_service.h"
#include "duza/system/c14acc.h"
#include "duza/system/c14vi_prov_call.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/vipa_mgr.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "utils/cfgutil.h"

namespace duza::test {

struct ProvPrinted {
  std::string out, warnings, errors;
  std::vector<std::string> described;  // memInfo: "<name> <bytes>"
};
inline ProvPrinted* g_provPrinted = nullptr;

class ProviderWorld : public ::testing::Test {
 public:
  // A request signal: its number, 1, then `words` (zeros to `bytes`).
  static ose::SIGNAL* request(ose::SIGSELECT number, ose::OSBUFSIZE bytes, std::vector<uint32_t> words) {
    ose::SIGNAL* sig = ose::alloc(bytes, number);
    std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, bytes - 4);
    if (bytes >= 8) ose::put32(sig, 4, 1);
    for (size_t i = 0; i < words.size() && 8 + 4 * i + 4 <= bytes; ++i) ose::put32(sig, 8 + 4 * i, words[i]);
    return sig;
  }

 protected:
  uint32_t viWindows_ = 255;  // the VI windows of the model the next world makes
  static constexpr uint32_t kSlot = 2;
  static constexpr ose::SIGSELECT kDone = 0x7E57;
  static constexpr ose::SIGSELECT kStop = 0x7E58;
  static constexpr ose::SIGSELECT kSync = 0x7E59;  // echoed by the agent's C14M
  static constexpr ose::SIGSELECT kPoke = 0x7E5A;  // the agent's C14M reads DLE memory through VI 0
  static inline uint32_t s_viZeroReturns = 0;      // returns served on VI 0

  // Runs `body` in the process C14M.2 (the provider opened first when
  // `open`).
  void inC14m(const std::function<void()>& body, bool open = true) {
    world([&](ose::PROCESS block) {
      ose::PROCESS waiter = ose::current_process();
      c14m_ = ose::test::spawn(
          "C14M.2", 16,
          [&] {
            startServices();
            if (open) C14ViProv::providerOpen();
            body();
            ose::test::send_new(kDone, waiter);
          },
          block);
      ose::test::take(kDone);
    });
  }

  // C14M.2 opens the provider and serves requests through VipaMgr until
  // told to stop; `conduit` runs meanwhile in a process of the card (a
  // forwarding process's stand-in) and gets C14M's id.
  void withAgent(const std::function<void(ose::PROCESS c14m)>& conduit, VipaMgr::Registration registration = nullptr) {
    world([&](ose::PROCESS block) {
      ose::PROCESS waiter = ose::current_process();
      c14m_ = ose::test::spawn(
          "C14M.2", 16,
          [&, registration] {
            startServices();
            C14ViProv::providerOpen();
            VipaMgr::setInterruptService(hw::c14::c14_start_interrupt_service(C14Sys::model(), ose::current_process(),
                                                                              vi_signals::kViInterrupt));
            VipaMgr::init(registration, nullptr, [] { hw::c14::c14_interrupt_enable(C14Sys::model()); });
            ose::test::send_new(kDone, waiter);
            for (;;) {
              ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
              if (ose::get32(sig, 0) == kStop) {
                ose::free_buf(&sig);
                break;
              }
              if (ose::get32(sig, 0) == kPoke) {
                ose::free_buf(&sig);
                readOnViZero();
                continue;
              }
              if (ose::get32(sig, 0) == kSync) {
                ose::PROCESS from = ose::sender(&sig);
                ose::send(&sig, from);
                continue;
              }
              if (!VipaMgr::serve(&sig)) ose::free_buf(&sig);
            }
            ose::test::send_new(kDone, waiter);
          },
          block);
      ose::test::take(kDone);
      ose::PROCESS c14m = c14m_;
      conduit_ = ose::test::spawn(
          "fp.3", 16,
          [&, c14m] {
            conduit(c14m);
            ose::test::send_new(kStop, c14m);
          },
          block);
      ose::test::take(kDone);
    });
  }

  // The CmpVi block of VI n as the model holds it.
  uint8_t* cmpVi(uint32_t n) { return hw::c14::c14_map(model_, hw::c14::kCmpVi + 32 * n, 32); }
  uint32_t cmpViWord(uint32_t n, uint32_t word) { return ose::get32(cmpVi(n), 4 * word); }

  std::string keys_;
  hw::c14::C14Model* model_ = nullptr;
  appmgr::RegionTable regions_;
  ProvPrinted printed_;
  ose::PROCESS c14m_ = 0;
  ose::PROCESS conduit_ = 0;
  const C14ViProvider* binding_ = &C14ViProvCall::kBinding;  // the process's binding

 private:
  // A ReadMem of 4 bytes of DLE memory on the provider's VI: its return
  // lands in VI 0's ring, and only the interrupt path serves it.
  static void readOnViZero() {
    static uint8_t* msg = static_cast<uint8_t*>(ose::arena::alloc(16));
    ose::put32(msg, 0, 2u << 28 | 65u << 21 | 4);
    ose::put32(msg, 4, 1);
    ose::put32(msg, 8, 0x20);
    ose::put32(msg, 12, 0);
    C14ViProv::s_provVip->cmdSendGuts(
        msg, 16,
        [](C14Vi* vi, void*, C14RespWrap*, void*) {
          ++s_viZeroReturns;
          vi->respRelease();
        },
        nullptr, nullptr, 0, 0, nullptr);
  }

  void startServices() {
    utils::cfgUtilInit();
    appmgr::record_card_complex(regions_, ose::get_card(ose::current_process()), model_);
    appmgr::start_memory_service(regions_);
    appmgr::start_memory_cleanup(regions_);
    c14ViSetProvider(binding_);
  }

  static void take(std::string& into, duzaOstringstream& stream) {
    into += stream.view();
    stream.clear();
  }

  void world(const std::function<void(ose::PROCESS block)>& body) {
    char dir[] = "/tmp/i134-prov-XXXXXX";
    std::string root = mkdtemp(dir);
    std::filesystem::create_directories(root + "/ftl0");
    if (!keys_.empty()) std::ofstream(root + "/ftl0/cfgUtil") << keys_;
    ose::KernelConfig config = ose::test::virtual_config();
    config.root = root;
    config.module_slot = kSlot;  // the slot the processes name C14M by
    ose::test::in_kernel(
        [&] {
          printed_ = {};
          regions_ = {};
          g_provPrinted = &printed_;
          C14ReportHandlers previous =
              c14SetReportHandlers({[](duzaOstringstream& s) { take(g_provPrinted->out, s); },
                                    [](duzaOstringstream& s) { take(g_provPrinted->warnings, s); },
                                    [](duzaOstringstream& s) { take(g_provPrinted->errors, s); }});
          C14Acc::MemInfoObserver observer = C14Acc::setMemInfoObserver([](Address, uint32_t bytes, const char* name) {
            g_provPrinted->described.push_back(std::string(name) + " " + std::to_string(bytes));
          });
          model_ = hw::c14::c14_create({9, viWindows_, 1 << 20});
          ASSERT_NE(model_, nullptr);
          C14Sys::attach(model_);
          C14Sys::reset();
          C14ViProv::reset();
          VipaMgr::reset();
          C14ViProv::setBaseMbufs(hw::c14::kWaitBuffers);
          ose::PROCESS block = ose::test::start_card_block("card2", kSlot, "box");
          body(block);
          C14Sys::attach(nullptr);
          hw::c14::c14_destroy(model_);
          model_ = nullptr;
          C14ViProv::reset();
          VipaMgr::reset();
          c14ViSetProvider(nullptr);
          C14Acc::setMemInfoObserver(observer);
          c14SetReportHandlers(previous);
        },
        config);
    std::filesystem::remove_all(root);
  }
};

}  // namespace duza::test
