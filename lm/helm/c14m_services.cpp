// What helm's control point still serves itself.
#include "c14m_services.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "duza/system/c14m/c14mgr_rosterlayer.h"
#include "duza/system/c14m/c14mgr_standins.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/sblock_table.h"
#include "hw/api/boot/c14boot.h"
#include "hw/api/c14sys.h"
#include "hw/c14/c14.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace helm {

namespace {

std::unique_ptr<duza::SBlockTable> g_blocks;
duza::C14Vi* g_dle = nullptr;  // the DLE VI the blocks are prepared through
bool g_pollPending = false;

constexpr ose::OSTIME kPollMs = 1;

// The live process that holds a VI of `subscriber` (a forwarding process);
// 0 for none. An owner that ended while C14M was down is not yet shut:
// its end is only on its way.
ose::PROCESS blockHolder(uint8_t subscriber) {
  for (uint32_t n = 1; n < duza::C14ViProv::kVis; ++n) {
    const duza::C14ViPVi& vi = duza::C14ViProv::entry(n);
    if (vi.open && !vi.shutDown && vi.subscriber == subscriber && vi.owner != duza::C14ViProv::s_provPid &&
        ose::get_pcb(vi.owner).has_value())
      return vi.owner;
  }
  return 0;
}

// The DLE VI's returns, while a block's answer waits for them.
void pollBlocks() {
  if (g_dle != nullptr)
    while (g_dle->respCall()) {
    }
  if (g_pollPending || g_blocks == nullptr || !g_blocks->waiting()) return;
  ose::SIGNAL* poll = ose::alloc(4, kC14mBlockPoll);
  ose::request_tmo(kPollMs, &poll);
  g_pollPending = true;
}

int serveBlocks(ose::SIGNAL* sig, uint32_t) {
  if (g_blocks == nullptr || !g_blocks->serve(&sig)) return 0;
  pollBlocks();
  return 1;
}

int blockPoll(ose::SIGNAL* sig, uint32_t) {
  if (ose::sender(&sig) != ose::current_process()) return 0;
  g_pollPending = false;
  pollBlocks();
  return 0;
}

constexpr utils::dispatch_map_s kServices[] = {
    {duza::vi_signals::kAllocSBlock, serveBlocks},
    {duza::vi_signals::kFreeSBlock, serveBlocks},
    // A holder's end frees its block for the forwarding process started after it.
    {duza::SBlockTable::kHolderGone, serveBlocks},
    {kC14mBlockPoll, blockPoll},
};

// A vSwitch deleted, or scrubbed (its last forwarding process ended): its
// block goes back to the region.
void blocksRosterCallback(duza::c14m::RosterCbOperType operation, unsigned char vSwitch, unsigned int) {
  if (g_blocks == nullptr) return;
  if (operation == duza::c14m::ROSTER_CB_DELETE || operation == duza::c14m::ROSTER_CB_POST_SCRUB) {
    g_blocks->forcedFree(vSwitch);
  }
}

// The agent serves from now on: the DLE VI the blocks are prepared
// through (the last run's, when it left one open), and the blocks the last
// run handed out stay their holders'. The roster layer's deletes and
// scrubs take blocks back.
void agentUp() {
  g_dle = duza::C14ViProv::keptOwnVi(duza::C14ChipNum::DLE, 0);
  const bool again = g_dle != nullptr;
  if (!again) g_dle = duza::C14Vi::open(duza::C14ChipNum::DLE, 0, false);
  if (g_dle == nullptr) return;
  g_blocks = std::make_unique<duza::SBlockTable>(
      g_dle, c14m_blockConfig(hw::c14::c14_dle_memory_bytes(duza::C14Sys::model())));
  if (again) g_blocks->takeOver(blockHolder);
  if (duza::c14m::rosterLayer_p != nullptr) duza::c14m::rosterLayer_p->registerCallback(blocksRosterCallback, 0);
}

}  // namespace

// A variable of the card's "main" ("" when it has none).
std::string cardVariable(const char* key) {
  ose::PROCESS main = 0;
  if (!ose::hunt("main", 0, &main, nullptr)) return "";
  char* text = ose::get_env(main, key);
  if (text == nullptr) return "";
  std::string value = text;
  ose::free_buf(&text);
  return value;
}

duza::SBlockTable::Config c14m_blockConfig(size_t dleBytes) {
  duza::SBlockTable::Config config;
  std::stringstream list(cardVariable("c14.sblocks"));
  for (std::string item; std::getline(list, item, ',');) {
    char* end = nullptr;
    const unsigned long subscriber = std::strtoul(item.c_str(), &end, 10);
    const unsigned long units = *end == ':' ? std::strtoul(end + 1, nullptr, 10) : 0;
    if (subscriber > 255 || units == 0 || units > 0xFFFF) continue;
    config.enabled.set(subscriber);
    config.maxUnits[subscriber] = uint32_t(units);
  }
  config.useDle = cardVariable("c14.sblock_double") == "1";
  if (config.useDle) {
    duza::DlePrBlock pr;
    duza::C14BootDleSpe::getDefaultPrBlock(&pr);
    std::copy(std::begin(pr.word), std::end(pr.word), config.prBlock.begin());
  }
  const uint32_t half = uint32_t(dleBytes / 2) / duza::SBlockTable::kUnit * duza::SBlockTable::kUnit;
  config.regionStart = uint32_t(dleBytes) - half;
  config.regionBytes = half;
  return config;
}

void c14m_installServices() {
  duza::c14m::C14mStandIns::s_services = {nullptr, agentUp, kServices, uint32_t(std::size(kServices))};
}

void c14m_servicesStop() {
  g_blocks.reset();
  g_dle = nullptr;
  g_pollPending = false;
}

}  // namespace helm
