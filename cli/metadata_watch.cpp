// The metadata watcher of the CLI service's process.

#include "metadata_watch.h"

#include <atomic>
#include <cstdio>

#include "cairn/ami/metadata_api.h"
#include "cairn/ami/metadata_client.h"
#include "cairn/authorization/aclview.h"
#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "utils/dbg.h"

namespace cli {
namespace {

// The hunt signal of the broker, the service's own number.
constexpr ose::SIGSELECT kBrokerFound = 0x16F1;

// The broker the watcher registered with, watched from this process; 0
// while it is being hunted.
ose::PROCESS g_watched = 0;

// The first build's course, read by the sessions' processes.
enum class FirstBuild { none, running, done };
std::atomic<FirstBuild> g_firstBuild{FirstBuild::none};

int pass_notification(ose::SIGNAL* sig, uint32_t) { return cairn::MetaDataApi::takeNotification(sig) ? 1 : 0; }

// The broker runs: the watcher greets it, registers and builds, and the
// process watches it. A second signal while one is watched changes nothing.
int broker_found(ose::SIGNAL* sig, uint32_t) {
  if (g_watched) {
    utils::dbgprintf("cli: broker 0x%x found while 0x%x is watched\n", unsigned(ose::sender(&sig)),
                     unsigned(g_watched));
    return 0;
  }
  // Watched before the start, which waits for the broker's answers and
  // meanwhile serves the process's other signals.
  g_watched = ose::sender(&sig);
  ose::SIGNAL* gone = ose::alloc(4, cairn::CAIRN_ATTACH_SIG);
  ose::attach(&gone, g_watched);
  const bool first = g_firstBuild != FirstBuild::done;
  if (first) g_firstBuild = FirstBuild::running;
  cairn::startMetaDataWatcher(cairn::MetaDataApi::cli);
  if (first) {
    g_firstBuild = FirstBuild::done;
    std::fprintf(stderr, "[cli] has the commands of the box's tables\n");
  }
  return 0;
}

// The watched broker ended: the broker client forgets it, and the next one
// is hunted. Other attach signals (the agent's, the sessions' requesters')
// go on to their handlers.
int broker_gone(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS from = ose::sender(&sig);
  if (!g_watched || from != g_watched) return 0;
  g_watched = 0;
  cairn::request_peer_ended(from);
  cairn::hunt_broker_later(kBrokerFound);
  return 0;
}

const utils::dispatch_map_s kWatcherMap[] = {
    {cairn::CAIRN_CREATE, pass_notification}, {cairn::CAIRN_MODIFY, pass_notification},
    {cairn::CAIRN_DELETE, pass_notification}, {kBrokerFound, broker_found},
    {cairn::CAIRN_ATTACH_SIG, broker_gone},
};

}  // namespace

void watch_metadata(utils::Dispatcher* dispatcher) {
  uint32_t id = 0;
  if (utils::dispatch_Register(dispatcher, kWatcherMap, std::size(kWatcherMap), &id, 0) != utils::DISPATCH_DONE) {
    utils::dbgprintf("cli: no metadata watcher\n");
    return;
  }
  // The tables the broker's metadata brings get their rights as their
  // commands come.
  cairn::MetaDataApi::commandsAdded = cairn::enterBuiltInAccessRules;
  // A broker that runs now is found before any login is served.
  if (cairn::hunt_broker_later(kBrokerFound)) g_firstBuild = FirstBuild::running;
}

bool first_build_running() { return g_firstBuild == FirstBuild::running; }

}  // namespace cli
