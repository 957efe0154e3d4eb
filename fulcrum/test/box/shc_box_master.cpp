// The realm master's tables in a running box, held by a test module until
// the health checker's own processes serve them: the process "master"
// registers the profile table with the built-in profile "none" and a
// service group 7 that uses the profile "lst", so that a delete of a profile
// that "lst" lists asks the requester first. The broker learns the table
// from the module's document in its own time, and an owner it refused tries
// again only a minute later: the master registers once the box test's client
// has found the table known.

#include <string>
#include <vector>

#include "cairn/embmgt/em.h"
#include "cairn/embmgt/em_lib.h"
#include "fulcrum/shc_cfg.h"
#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_service_group.h"
#include "fulcrum/shc_utility.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/dispatch.h"

namespace {

using namespace fulcrum;

// vSwitch 1, where the box test's client asks.
constexpr uint32_t kSubRealm = 0x0100;

void addBuiltInProfile(ServerHealthCheckConfig& table) {
  auto* none = static_cast<uint8_t*>(shc_bmalloc(kShcProfileSize));
  ose::put_text(none, kShcProfileName, kShcProfileNameWidth, kShcProfileNone);
  ose::put32(none, kShcProfileType, kShcTypeNone);
  table.AddHealthCheckListEntry(none);
}

void addGroupUsing(ServiceGroupConfig& groups, uint32_t id, const char* profile) {
  std::vector<uint8_t> group(shcRealServiceGroupSize(0));
  ose::put32(group.data(), kShcGroupId, id);
  ose::put_text(group.data(), kShcGroupProfileName, kShcGroupNameWidth, profile);
  groups.AddGroupListEntry(group.data(), kShcOperCreate);
  groups.ClearList();
}

// Waits (at most 90 s) for the client's line "known" in /ftl0/client.log.
void awaitKnownTables() {
  for (int tries = 0; tries < 450; ++tries, ose::delay(200)) {
    const int fd = ose::open("/ftl0/client.log", ose::EFS_O_RDONLY, 0);
    if (fd < 0) continue;
    std::string text;
    char chunk[256];
    for (int n; (n = ose::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(n));
    ose::close(fd);
    if (text.find("known\n") != std::string::npos) return;
  }
}

void master_main(int, char**) {
  utils::Dispatcher* dispatcher = nullptr;
  utils::dispatch_Init(&dispatcher);
  const uint32_t agent = cairn::em_Init(dispatcher, kSubRealm, nullptr);
  ServerHealthCheckConfig table(cairn::em_Lib::fromHandle(agent));
  addBuiltInProfile(table);
  ServiceGroupConfig groups;
  addGroupUsing(groups, 7, "lst");
  table.shc_cfgSetRmRawGroupListPtr(&groups);
  awaitKnownTables();
  table.registerRows();
  for (;;) {
    ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
    uint8_t consumed = 0;
    utils::dispatch_DispatchSignal(dispatcher, sig, &consumed);
    if (!consumed) ose::free_buf(&sig);
    table.ClearList();
  }
}

}  // namespace

VAZI_POCDEF(master_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "master", "1.0", 0, master_main, 16384, 20, 0, 65536,
            loadmod::vazi_default_sigsizes, 65536, 0, "%p");
