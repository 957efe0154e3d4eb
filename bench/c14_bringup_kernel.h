// What the benchmarks of the complex's bring-up share: a kernel whose
// process C14M.2 of card 2 runs the benchmark (its platform process gives
// the time base the memory controllers' clocks are measured with, card 0's
// dump disk the flash section the capture and trace buffers are sized by),
// the bring-up's lines dropped and its errors counted.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "function_card.h"
#include "hw/api/c14_report.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "utils/cfgutil.h"

namespace c14_bench {

// The errors the bring-up reported since the benchmark last cleared it.
inline uint32_t g_errors = 0;

inline void quiet(duza::duzaOstringstream& stream) { stream.clear(); }
inline void counted(duza::duzaOstringstream& stream) {
  ++g_errors;
  stream.clear();
}

// Runs `body` in C14M.2 of a kernel rooted in a fresh directory made from
// `root_template` (mkdtemp's "XXXXXX" at its end) and removed after.
template <class F>
void in_c14m(const char* root_template, F body) {
  constexpr ose::SIGSELECT kDone = 0x7E57;
  std::string dir = root_template;
  const std::string root = mkdtemp(dir.data());
  std::filesystem::create_directories(root + "/ftl0");
  ose::KernelConfig config;
  config.root = root;
  config.module_slot = bench::kFunctionCardSlot;
  config.system_name = "bench";
  config.arena_bytes = size_t{1} << 30;
  // The controllers' clock measurements and ready polls sleep the
  // hardware's time: on the virtual clock they pass at once.
  config.virtual_clock = true;
  ose::run(config, "bench", [&] {
    const ose::PROCESS block = bench::start_function_card(root);
    const ose::PROCESS bench = ose::current_process();
    ose::start(ose::create_process(
        ose::OS_PRI_PROC, "C14M.2",
        [&] {
          utils::cfgUtilInit();
          const duza::C14ReportHandlers previous = duza::c14SetReportHandlers({quiet, quiet, counted});
          body();
          duza::c14SetReportHandlers(previous);
          ose::SIGNAL* done = ose::alloc(4, kDone);
          ose::send(&done, bench);
        },
        0, 16, 0, block, nullptr, 0, 0));
    const ose::SIGSELECT selection[] = {1, kDone};
    ose::SIGNAL* done = ose::receive(selection);
    ose::free_buf(&done);
  });
  std::filesystem::remove_all(root);
}

}  // namespace c14_bench
