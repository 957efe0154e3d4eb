// The load module of the subscriber manager's box benchmark, on the box
// whose forwarding support is the stand-in slices: the process "pusher"
// makes the vSwitches "b1" to "b<n>" that "/ftl0/scale" asks for ("<vSwitches>
// <services> <side by side>") through the broker, each with a share of both function cards
// (roster has their OSM started, and an SCP on each slice), and waits until
// every vSwitch's "OSM.<id>" is registered ("ready <vSwitches> <id> ..." in
// "/ftl0/osm_bench.txt"). Once the driver writes "/ftl0/go", it makes in
// each vSwitch in turn, through the broker: the host "web" with fifty real
// services (ports 8001 on), ten groups of five of them, a forwarding
// request policy per group and the TCP-terminated services v1.. over them
// in turn (side by side: each vSwitch's rows from a process of its own, all
// at once, as the operators of several vSwitches make them); then the
// pusher writes "rows <rows> <ms> <ms to the first
// service row the broker took>" (or "refused <vSwitch> <row> <code>" at the
// first refusal). corral pushes them to each vSwitch's OSM, which configures
// them on the vSwitch's slices.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "box_calls.h"
#include "cairn/broker/broker_client.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"
#include "osm_box_bench_tables_tables.h"
#include "ose/files.h"
#include "roster/vswitch_request.h"
#include "round_trips.h"
#include "sim_box.h"

namespace osm_box_bench {
namespace {

using namespace loadmod;
namespace box_test = strata::box_test;
using Clock = std::chrono::steady_clock;

constexpr int kRealServices = 50, kGroups = 10;
constexpr const char* kFigures = "/ftl0/osm_bench.txt";
// A row maker's end, to the pusher.
constexpr ose::SIGSELECT kRowsMade = 0x7a01;

bool exists(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd >= 0) ose::close(fd);
  return fd >= 0;
}

struct Scale {
  int vSwitches = 0, services = 0;
  bool sideBySide = false;
};

// "<vSwitches> <services> <side by side: 0 or 1>" of "/ftl0/scale", once
// it is there.
Scale readScale() {
  char text[64] = {};
  int fd;
  while ((fd = ose::open("/ftl0/scale", ose::EFS_O_RDONLY)) < 0) ose::delay(100);
  ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  char* rest = nullptr;
  Scale scale;
  scale.vSwitches = int(std::strtol(text, &rest, 10));
  scale.services = int(std::strtol(rest, &rest, 10));
  scale.sideBySide = std::strtol(rest, nullptr, 10) != 0;
  return scale;
}

// The vSwitch `name` made through the broker, asked again while roster does
// not serve it yet: its id, 0 when refused.
uint32_t makeVSwitch(const std::string& name) {
  for (int tries = 0; tries < 600; ++tries, ose::delay(200)) {
    const uint32_t answer =
        roster::box_test::vSwitchRequest(cairn::CAIRN_CREATE, name, cairn::cairn_NamedIndex_t::kNoIndex);
    if ((answer & 0xFF) == 0) return answer >> 8;
  }
  return 0;
}

bool osmRegistered(uint32_t id) {
  ose::PROCESS pid = 0;
  return ose::hunt(("OSM." + std::to_string(id)).c_str(), 0, &pid, nullptr);
}

// The rows of one vSwitch; the first refusal, "" when none.
class Rows {
 public:
  // `firstTaken` gets the time of the first service row the broker takes,
  // unless it has one.
  Rows(const std::string& vSwitch, uint32_t id, std::optional<Clock::time_point>& firstTaken)
      : vSwitch_(vSwitch), in_(box_test::inSubRealm(id << 8)), firstTaken_(firstTaken) {}

  std::string make(int services) {
    row("any", box_test::createRow(tables::smdb_table__ObjectRules, in(), {"any", "true"}));
    row("web", box_test::createRow(tables::smdb_table__Host_Table, in(), {"web", "10.1.1.1"}));
    for (int i = 1; i <= kRealServices; ++i) {
      const std::string rs = "r" + std::to_string(i), port = std::to_string(8000 + i);
      row(rs, box_test::createRow(tables::smdb_table__Real_Svc_Table, in(), {rs.c_str(), "web", port.c_str()}));
    }
    constexpr int kPerGroup = kRealServices / kGroups;
    for (int j = 1; j <= kGroups; ++j) {
      std::string members;
      for (int i = kPerGroup * (j - 1) + 1; i <= kPerGroup * j; ++i)
        members += (members.empty() ? "r" : "; r") + std::to_string(i);
      const std::string group = "g" + std::to_string(j), policy = "q" + std::to_string(j);
      row(group,
          box_test::createRow(tables::smdb_table__SG_Table, in(), {group.c_str(), "roundRobin", members.c_str()}));
      // RequestPolicyTable's fields: name, action, object rule and group.
      row(policy, box_test::createFields(tables::smdb_table__RequestPolicyTable, in(),
                                         {{0, policy.c_str()}, {1, "forward"}, {2, "any"}, {3, group.c_str()}}));
    }
    const std::string vRouter = vSwitch_ + ":default";
    for (int k = 1; k <= services; ++k) {
      const std::string vs = "v" + std::to_string(k), policy = "q" + std::to_string((k - 1) % kGroups + 1);
      const std::string address = "10.2." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1);
      // CORRAL's fields: name, type, vRouter, address, protocol, port and
      // the request policies.
      service(vs, box_test::createFields(tables::smdb_table__CORRAL, in(),
                                         {{0, vs.c_str()},
                                          {1, "HTTP"},
                                          {2, vRouter.c_str()},
                                          {3, address.c_str()},
                                          {5, "TCP"},
                                          {6, "80"},
                                          {7, policy.c_str()}}));
    }
    return refused_;
  }
  long rows() const { return rows_; }

 private:
  cairn::cairn_env* in() const { return in_.get(); }
  void row(const std::string& name, cairn::cairn_err code) {
    ++rows_;
    if (code != cairn::CAIRN_SUCCESS && refused_.empty()) refused_ = vSwitch_ + " " + name + " " + std::to_string(code);
  }
  void service(const std::string& name, cairn::cairn_err code) {
    if (code == cairn::CAIRN_SUCCESS && !firstTaken_) firstTaken_ = Clock::now();
    row(name, code);
  }

  std::string vSwitch_;
  cairn::refp<cairn::cairn_env> in_;
  std::optional<Clock::time_point>& firstTaken_;
  long rows_ = 0;
  std::string refused_;
};

// The rows of every vSwitch of `ids`, one vSwitch after the other or each
// from a process of its own, all at once; the first refusal, "" when none.
std::string makeRows(const std::vector<uint32_t>& ids, int services, bool sideBySide, long& rows,
                     std::optional<Clock::time_point>& firstTaken) {
  std::string refused;
  const auto make = [&](size_t n) {
    Rows made("b" + std::to_string(n + 1), ids[n], firstTaken);
    const std::string refusal = made.make(services);
    rows += made.rows();
    if (refused.empty()) refused = refusal;
  };
  if (!sideBySide) {
    for (size_t n = 0; n < ids.size() && refused.empty(); ++n) make(n);
    return refused;
  }
  const ose::PROCESS pusher = ose::current_process();
  for (size_t n = 0; n < ids.size(); ++n)
    ose::start(ose::create_process(
        ose::OS_PRI_PROC, ("rows." + std::to_string(n + 1)).c_str(),
        [&make, pusher, n] {
          make(n);
          ose::SIGNAL* made = ose::alloc(4, kRowsMade);
          ose::send(&made, pusher);
          box_test::idle();
        },
        65536, 20, 0, 0, nullptr, 0, 0));
  static const ose::SIGSELECT kMade[] = {1, kRowsMade};
  for (size_t n = 0; n < ids.size(); ++n) {
    ose::SIGNAL* made = ose::receive(kMade);
    ose::free_buf(&made);
  }
  return refused;
}

void pusher_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  // The broker builds the vSwitches' table when a request first names it,
  // which teaches the module its id.
  while (cairn::box_test::first_row(tables::smdb_table__subscriberConfig) == cairn::CAIRN_NO_TABLE) ose::delay(200);
  const auto [vSwitches, services, sideBySide] = readScale();
  std::vector<uint32_t> ids;
  for (int n = 1; n <= vSwitches; ++n) {
    const std::string name = "b" + std::to_string(n);
    const uint32_t id = makeVSwitch(name);
    if (id == 0) return bench::write_figures(kFigures, "refused " + name + " itself 0\n"), box_test::idle();
    const cairn::refp<cairn::cairn_env> in = box_test::inSubRealm(id << 8);
    for (const char* card : {"functionCard1", "functionCard2"})
      if (box_test::createFields(tables::smdb_table__serviceEngineBandwidthResource, in.get(),
                                 {{0, card}, {3, "100"}}) != 0)
        return bench::write_figures(kFigures, "refused " + name + " " + card + " 0\n"), box_test::idle();
    ids.push_back(id);
  }
  std::string ready = "ready " + std::to_string(vSwitches);
  for (uint32_t id : ids) {
    while (!osmRegistered(id)) ose::delay(100);
    ready += " " + std::to_string(id);
  }
  bench::write_figures(kFigures, ready + "\n");
  while (!exists("/ftl0/go")) ose::delay(20);
  const Clock::time_point t0 = Clock::now();
  long rows = 0;
  std::optional<Clock::time_point> firstTaken;
  const std::string refused = makeRows(ids, services, sideBySide, rows, firstTaken);
  if (!refused.empty()) return bench::write_figures(kFigures, "refused " + refused + "\n"), box_test::idle();
  const auto ms = [&](Clock::time_point t) {
    return std::to_string(std::chrono::duration<double, std::milli>(t - t0).count());
  };
  bench::write_figures(kFigures,
                       "rows " + std::to_string(rows) + " " + ms(Clock::now()) + " " + ms(*firstTaken) + "\n");
  box_test::idle();
}

}  // namespace

VAZI_POCDEF(pusher_main, VAZI_ANCHOR_ADDRESS + 0x30, "pusher", "1.0", 0, pusher_main, 32768, 20, 0, 65536,
            vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace osm_box_bench
