// An agent's card in a benchmark's kernel with a model of four NPs behind
// the agents' upcall process, as the NP-facing agent benchmarks run it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "agent_card.h"
#include "hal/agent/testing/aso_testing.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "ose/kernel.h"
#include "runtime_fixture.h"

namespace bench {

// Ends the benchmark with `why` when a step it times did not happen.
[[noreturn]] inline void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// Runs `body` as the first process of a fresh virtual kernel called `name`.
inline void on_agent_card_with_nps(
    const char* name, const std::function<void(hw::np4gs3::NpModelDriver&, hal::testing::AsoProcess&)>& body) {
  ose::KernelConfig config = ose::test::virtual_config();
  config.name = name;
  loadmod::test::in_fresh_kernel(
      [&](const std::string& root) {
        start_agent_card(root);
        std::unique_ptr<hw::np4gs3::NpModel> model = hw::np4gs3::NpModel::create(4);
        hw::np4gs3::NpModelDriver driver(*model);
        hal::testing::AsoProcess process(driver, hw::np4gs3::NpModelDriver::kUpcallSig);
        body(driver, process);
      },
      config);
}

}  // namespace bench
