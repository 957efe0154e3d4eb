// The subscriber manager's stand-in for the forwarding support in the box, a
// test module: its "SCP", which roster has started on a slice for each
// vSwitch given a share of it, runs the slice's stand-in fast path
// "RD.<vSwitch>.<slot>", which announces the slice to the vSwitch's OSM and
// answers every request, holding its answers while "/ftl0/hold" exists on
// the slice's card. The fast path's lines, "<slot>.<engine index> <line>",
// go to "/ftl0/slices.log" there; once the test writes "/ftl0/end_slice"
// there, the fast path is ended ("<slot>.<engine index> ended") and its SCP
// stays.

#include <cstdio>
#include <string>

#include "duza/mgmt/osm_standin_slice.h"
#include "duza/system/util/oasputil.h"
#include "loadmod/lmdef.h"
#include "ose/files.h"
#include "ose/ose.h"
#include "sim_box.h"
#include "utils/platinfo.h"

namespace osm_box {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;

void log(const std::string& line) { box_test::log(line + "\n", "/ftl0/slices.log"); }

bool exists(const char* path) {
  ose::Stat st;
  return ose::stat(path, &st) == 0;
}

void scp_main(int, char**) {
  uint8_t subscriber = 0;
  if (duza::oasputil_getSubIdFromEnv(&subscriber) == 0) {
    log("no vSwitch");
    box_test::idle();
  }
  const uint32_t slot = duza::oasputil_GetSlotId();
  const uint32_t engineIndex = utils::platGetSlice(utils::platGetInfoWait());
  const std::string slice = std::to_string(slot) + "." + std::to_string(engineIndex);
  char name[32];
  std::snprintf(name, sizeof name, "RD.%u.%u", unsigned(subscriber), unsigned(slot));
  const ose::PROCESS fastPath = ose::create_process(
      ose::OS_PRI_PROC, name,
      [=] {
        duza::test::run_standin_fast_path(
            subscriber, slot, engineIndex, [slice](const std::string& line) { log(slice + " " + line); },
            [] { return exists("/ftl0/hold"); });
      },
      16384, 20, 0, 0, nullptr, 0, 0);
  ose::set_env(fastPath, "VAZI_SUBSCRIBER", std::to_string(subscriber).c_str());
  ose::set_env(fastPath, "VAZI_REALM", "0");
  ose::start(fastPath);
  while (!exists("/ftl0/end_slice")) ose::delay(200);
  ose::kill_proc(fastPath);
  log(slice + " ended");
  box_test::idle();
}

}  // namespace

VAZI_POCDEF(scp_main, VAZI_ANCHOR_ADDRESS + 0x30, "SCP", "1.0", 0, scp_main, 32768, 20, 0, 0x40000,
            vazi_default_sigsizes, 0, 0, "SCP.%s.%l");

}  // namespace osm_box
