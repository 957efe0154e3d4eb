// The peers of roster in the box test: a probe that follows the name "ROSTER" and the
// events roster raises as it adds vSwitches and vRouters, writing each to
// /ftl0/roster.log; and a management application "lister" that holds the
// schema of the provisioning tables but none of their rows: it asks the
// broker for the first row of each table every second until the broker
// knows them all (it builds a table from the parsed documents when a request
// first names it), logs "known", then has the card's shell run "cairnbroker
// tables" (which prints into the broker's output, the box log) and logs
// "ran <status>". Once the test writes vSwitches' names to /ftl0/create, one
// a line, it creates them through the broker one after the other, each once
// the one before has its answer ("created <result> id <id>"), and deletes the
// first once the test writes /ftl0/delete ("deleted <result>").

#include <string>
#include <vector>

#include "box_calls.h"
#include "cairn/broker/broker_client.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/embmgt/signal_buffer.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_table.h"
#include "evtMgr/evtmgr_signals.h"
#include "loadmod/event.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "provisioning_tables.h"
#include "roster/vswitch_request.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/fmt.h"

namespace {

using cairn::box_test::first_row;
using cairn::box_test::run_shell_command;

using roster::box_test::kProvisioningTables;
using roster::box_test::vSwitchRequest;

// The events of roster the probe follows: a vSwitch and a vRouter added,
// and the failures to make the system's vSwitch and vRouters.
constexpr uint32_t kFollowed[] = {0x23000a, 0x23000b, 0x230008, 0x230009, 0x230015};

void log(const std::string& line) {
  int fd = ose::open("/ftl0/roster.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

// The lines of the file once it exists.
std::vector<std::string> waitForFile(const char* path) {
  int fd = -1;
  while ((fd = ose::open(path, ose::EFS_O_RDONLY)) < 0) ose::delay(500);
  char text[160] = {};
  const long n = ose::read(fd, text, sizeof text - 1);
  ose::close(fd);
  std::vector<std::string> lines;
  std::string line;
  for (long i = 0; i < n; ++i) {
    if (text[i] != '\n') {
      line += text[i];
    } else if (!line.empty()) {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void lister_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  for (bool known = false; !known; ose::delay(1000)) {
    known = true;
    for (const char* name : kProvisioningTables) {
      cairn::smdb_table* table = cairn::smdb_table::lookupTableByName(name);
      known = known && table && first_row(*table) != cairn::CAIRN_NO_TABLE;
    }
  }
  log("known");
  log("ran " + std::to_string(run_shell_command("cairnbroker tables")));
  const std::vector<std::string> names = waitForFile("/ftl0/create");
  uint32_t first = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // The broker may know the table before roster serves it.
    uint32_t created = 0;
    while (((created = vSwitchRequest(cairn::CAIRN_CREATE, names[i], cairn::cairn_NamedIndex_t::kNoIndex)) & 0xFF) ==
           cairn::CAIRN_APP_UNAVAILABLE)
      ose::delay(500);
    log("created " + std::to_string(created & 0xFF) + " id " + std::to_string(created >> 8));
    if (i == 0) first = created;
  }
  waitForFile("/ftl0/delete");
  if (!names.empty())
    log("deleted " + std::to_string(vSwitchRequest(cairn::CAIRN_DELETE, names.front(), first >> 8) & 0xFF));
  for (;;) ose::delay(1000);
}

void published(const char* name, const char* path, uint32_t) { log(std::string("published ") + name + " " + path); }
void withdrawn(const char* name, const char*, uint32_t) { log(std::string("withdrawn ") + name); }

void follow_events() {
  ose::PROCESS evtMgr = 0;
  while (!ose::hunt(evtMgr::kEvtMgrProcess, 0, &evtMgr, nullptr)) ose::delay(100);
  for (uint32_t id : kFollowed) evtMgr::register_observer(evtMgr, id);
}

void probe_main(int, char**) {
  utils::Dispatcher* dispatcher = nullptr;
  utils::dispatch_Init(&dispatcher);
  utils::EZNS* ns = nullptr;
  utils::ezns_Init(&ns, dispatcher);
  utils::ezns_SubscribeName(ns, "ROSTER", published, withdrawn, 0);
  follow_events();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    if (ose::get32(sig, 0) == evtMgr::EVT_MGR_EVENT && ose::sigsize(&sig) > loadmod::EVT_HEADER_BYTES) {
      const char* text = reinterpret_cast<const char*>(sig) + loadmod::EVT_HEADER_BYTES;
      const size_t n = ose::text_length(sig, loadmod::EVT_HEADER_BYTES, ose::sigsize(&sig) - loadmod::EVT_HEADER_BYTES);
      char line[160];
      utils::snprintf(line, sizeof line, "event 0x%x %s", ose::get32(sig, loadmod::EVT_OFF_ID),
                      std::string(text, n).c_str());
      log(line);
      ose::free_buf(&sig);
      continue;
    }
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    if (!consumed) ose::free_buf(&sig);
  }
}

}  // namespace

VAZI_POCDEF(lister_main, loadmod::VAZI_ANCHOR_ADDRESS + 0xC0, "lister", "1.0", 0, lister_main, 32768, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
VAZI_POCDEF(probe_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x90, "probe", "1.0", 0, probe_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
