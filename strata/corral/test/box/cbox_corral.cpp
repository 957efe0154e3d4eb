// corral's module as the box tests build it: the vSwitch's real
// virtual-services layer beside the stand-ins of the processes it talks to
// in its own address space, started by roster for each vSwitch like the
// layer: the policy compiler "babel" (it reads the layer's records in place
// through the module's compile handles) and the subscriber manager "OSM".
// The compiler refuses the compile of every virtual service whose name
// begins with "refused" (its record gets the compile-error bit) and writes
// each compile it answers to "/ftl0/corral_compiles.log" as
// "<number> <service or group>"; the subscriber manager writes each
// request of the vSwitch's corral to "/ftl0/corral_osm.log" and what the
// slices send it (their presence and statistics reports) to
// "/ftl0/corral_osm_slices.log" (cbox_record.h).

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cbox_record.h"
#include "duza/osmapi/fake_osm.h"
#include "duza/osmapi/osm_signals.h"
#include "loadmod/lmdef.h"
#include "ose/ose.h"
#include "sim_box.h"
#include "strata/babel/babel_signals.h"
#include "strata/babel/fake_babel.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_sg.h"
#include "strata/corral/corral_vs.h"

namespace strata {
namespace {

constexpr const char* kRefusedPrefix = "refused";

// The vSwitch the module started the calling process for; the process
// stops without one.
bool vSwitchOfProcess(uint8_t* vSwitch) {
  uint8_t standalone = 0, vRouter = 0, slot = 0;
  if (Layer::l_getEnv(standalone, *vSwitch, vRouter, slot)) return true;
  ose::stop(ose::current_process());
  return false;
}

void noteCompile(ose::SIGSELECT number, const std::string& name) {
  char line[96];
  std::snprintf(line, sizeof line, "0x%x %s\n", unsigned(number), name.c_str());
  box_test::log(line, "/ftl0/corral_compiles.log");
}

void compile(ose::SIGSELECT number, void* record, void*) {
  if (!record) return noteCompile(number, "(unknown)");
  if (number == babel::kBabelCompileSg)
    return noteCompile(number, static_cast<ServiceGroupTableStruct*>(record)->name.c_str());
  auto* vs = static_cast<VirtServiceTableStruct*>(record);
  const std::string name = vs->name.c_str();
  if (name.rfind(kRefusedPrefix, 0) == 0) vs->faultBits |= kFaultCompile;
  noteCompile(number, name);
}

void babel_main(int, char**) {
  uint8_t vSwitch = 0;
  if (!vSwitchOfProcess(&vSwitch)) return;
  babel::test::FakeBabel compiler(vSwitch);
  compiler.compile = compile;
  compiler.serve();
}

// The bytes of a request with the agent's handle of a service or real
// service cleared: the agent hands out new handles to a corral that
// registers anew, which are not the layer's configuration.
std::vector<uint8_t> withoutAgentHandle(const ose::test::SeenSignal& request) {
  std::vector<uint8_t> bytes = request.bytes;
  const size_t at = request.number == duza::OA_VSAD   ? duza::OsmVsAdd::kHandle
                    : request.number == duza::OA_RSAD ? duza::OsmRsAdd::kHandle
                                                      : 0;
  if (at && bytes.size() >= at + 4) std::fill(bytes.begin() + long(at), bytes.begin() + long(at) + 4, 0);
  return bytes;
}

// Whether `from` is a vSwitch's corral. The slices' statistics reports
// carry a token of each slice's own running sequence: unlike corral's
// requests, no replay sends them again.
bool fromCorral(ose::PROCESS from) {
  std::string name;
  uint32_t card = 0;
  return ose::get_name_and_card(from, &name, &card) && name.rfind("corral.", 0) == 0;
}

void osm_main(int, char**) {
  uint8_t vSwitch = 0;
  if (!vSwitchOfProcess(&vSwitch)) return;
  duza::test::FakeOsm manager(vSwitch);
  manager.observe = [](const ose::test::SeenSignal& request) {
    corral_box::recordRequest(fromCorral(request.from) ? "/ftl0/corral_osm.log" : "/ftl0/corral_osm_slices.log",
                              request.number, withoutAgentHandle(request), duza::OsmHeader::kPayload);
  };
  manager.serve();
}

using loadmod::VAZI_ANCHOR_ADDRESS;
using loadmod::vazi_default_sigsizes;

const uint32_t kCorralSigSizes[] = {16, 64, 128, 256, 1024, 4096, 8192, 12288, 0};

}  // namespace

VAZI_POCDEF(corral_main, VAZI_ANCHOR_ADDRESS + 0x30, "corral", "1.0", 0, corral_main, 12288, 20, 0, 100000,
            kCorralSigSizes, 0x400000, 0, "corral.%s");
VAZI_POCDEF(babel_main, VAZI_ANCHOR_ADDRESS + 0x60, "babel", "1.0", 0, babel_main, 16384, 20, 0, 65536,
            vazi_default_sigsizes, 262144, 0, "babel.%s");
VAZI_POCDEF(osm_main, VAZI_ANCHOR_ADDRESS + 0x90, "OSM", "1.0", 0, osm_main, 16384, 20, 0, 65536, vazi_default_sigsizes,
            262144, 0, "osm.%s");

}  // namespace strata
