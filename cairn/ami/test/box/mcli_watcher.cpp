// The metadata CLI box test's module without any schema document: its
// table commands are built from the broker's metadata by the watcher, at
// start and from the notifications that follow. Once roster's commands
// exist and roster's rows have settled, it runs the test's lines
// ("watcher built", then "watcher shown" in the log), then starts the web
// kind ("web ..." lines) and builds the table of a document that a module
// brings later ("web mcliLate: <id>").

#include <cstdio>

#include "cairn/ami/amidir.h"
#include "cairn/ami/metadata_build.h"
#include "cairn/ami/metadata_client.h"
#include "cairn/broker/broker_client.h"
#include "cairn/httpd/httpcmd_arg.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/platform/ppc/startup_module.h"
#include "loadmod/lmdef.h"
#include "mcli_notices.h"
#include "mcli_session.h"

namespace cairn::test::mcli {
namespace {

// The show commands of the test's lines.
constexpr const char* kShows[] = {"switchServices disp vSwitches",
                                  "disp vSwitch",
                                  "switchServices disp vRouters",
                                  "switchServices resource disp serviceBandwidth",
                                  "vSwitch resource portBandwidth new",
                                  "vSwitch resource disp portBandwidth",
                                  "switchServices resource disp portBandwidth"};

bool built() {
  for (const char* path : kShows)
    if (!amidir::findCommandByFullPath(path)) return false;
  return true;
}

// Takes the notifications of the metadata tables as the CLI's main loop
// does, until roster's commands are built (at most `seconds`).
bool build(int seconds) {
  notices();
  startMetaDataWatcher(MetaDataApi::cli);
  return take_notices_until(built, seconds);
}

// `text` with its line ends written as \n and \r, on one line of the log.
std::string escaped(const char* text) {
  std::string out;
  for (const char* c = text; *c; ++c) out += *c == '\n' ? "\\n" : *c == '\r' ? "\\r" : std::string(1, *c);
  return out;
}

// The web command the web kind's builders made for `family`: its table,
// operations and list views, the default one's titles.
std::string web_command(const char* family) {
  const httpcmd_arg* command = httpcmd::lookup(family);
  if (!command) return std::string("web ") + family + ": none";
  char flags[8];
  const unsigned rights = command->allowCreate << 15 | command->allowModify << 14 | command->allowDelete << 13;
  std::snprintf(flags, sizeof flags, "%04X", rights);
  std::string text = std::string("web ") + family + ": " + command->table->getName() + " flags " + flags + " views " +
                     std::to_string(command->nviews);
  if (command->nviews) {
    const httpcmd_show& first = *command->views[0];
    for (uint32_t i = 0; i < first.nfields; ++i) text += (i ? "|" : " ") + escaped(first.headings[i]);
  }
  return text;
}

// The maps of the web kind, once the CLI's lines have run: its builders
// ask for the tables and the families again and make web commands.
void build_web() {
  startMetaDataWatcher(MetaDataApi::web);
  log(web_command("switchServices vSwitches"));
  log(web_command("vSwitch resource portBandwidth"));
  // The broker's id of the vSwitches' table, which the SNMP kind learns.
  const smdb_table* vSwitches = smdb_registry::lookup("subscriberConfig");
  log("web subscriberConfig: " + (vSwitches ? std::to_string(vSwitches->id()) : std::string("none")));
}

void shower_main(int, char**) {
  module::startup("cairn0");
  hunt_broker();
  // The watcher's debug lines, for the test to show when it fails.
  MetaDataApiImpl::debugLine = [](const std::string& line) { append("/ftl0/mcli.debug", line); };
  if (!build(150)) {
    std::string missing;
    for (const char* path : kShows)
      if (!amidir::findCommandByFullPath(path)) missing += std::string(" \"") + path + "\"";
    log("watcher not built:" + missing);
  } else {
    log("watcher built");
    log("watcher new: " + std::to_string(show_into("/ftl0/watcher.new", kNewPortBandwidth)));
    if (!settled(60)) log("watcher: the rows did not settle");
    show_all("watcher");
    build_web();
    // The table a module brings later: the web kind builds it from the
    // broker's notification.
    if (take_notices_until([] { return smdb_registry::lookup("mcliLate") != nullptr; }, 200))
      log("web mcliLate: " + std::to_string(smdb_registry::lookup("mcliLate")->id()));
  }
  for (;;) ose::delay(1000);
}

}  // namespace

VAZI_POCDEF(shower_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "shower", "1.0", 0, shower_main, 262144, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace cairn::test::mcli
