// A fatal exception report (retries exhausted) left in the card's volume
// for the probe module, which posts it on the card's NP `np` (0 the
// first): that NP's agent ends and comes up again.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "hw/np4gs3/npdd.h"

namespace hal::test {

inline void post_fatal_report(const appmgr::test::BoxRun& box, int np) {
  std::vector<char> report(hw::np4gs3::NP_NPMS_EXCEPTION_BYTES);
  report[0] = 68;
  report[1] = 1;
  const std::filesystem::path volume = box.root() / "card0" / "ftl0";
  // Written aside and renamed into place: the probe reads it once it is there.
  std::ofstream(volume / "exception.tmp", std::ios::binary).write(report.data(), std::streamsize(report.size()));
  std::filesystem::rename(volume / "exception.tmp", volume / ("exception." + std::to_string(np)));
}

}  // namespace hal::test
