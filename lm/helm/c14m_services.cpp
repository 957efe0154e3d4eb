// What helm's control point still serves itself.
#include "c14m_services.h"

#include <memory>
#include <string>

#include "duza/system/c14m/c14mgr_sblock.h"
#include "duza/system/c14m/c14mgr_standins.h"
#include "duza/system/c14vi_signals.h"
#include "duza/system/c14viprov.h"
#include "duza/system/sblock_table.h"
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

// The agent serves from now on: the DLE VI the blocks are prepared
// through (the last run's, when it left one open), the blocks served over
// the control point's pool to the vSwitches it provisions, and the blocks
// the last run handed out stay their holders'. The component's deletes
// and scrubs take blocks back.
void agentUp() {
  g_dle = duza::C14ViProv::keptOwnVi(duza::C14ChipNum::DLE, 0);
  const bool again = g_dle != nullptr;
  if (!again) g_dle = duza::C14Vi::open(duza::C14ChipNum::DLE, 0, false);
  if (g_dle == nullptr || duza::c14m::sBlock_p == nullptr) return;
  g_blocks = std::make_unique<duza::SBlockTable>(g_dle, duza::c14m::sBlock_p->blockConfig());
  if (again) g_blocks->takeOver(blockHolder);
  duza::c14m::sBlock_p->serveBlocks(g_blocks.get());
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

void c14m_installServices() {
  duza::c14m::C14mStandIns::s_services = {nullptr, agentUp, kServices, uint32_t(std::size(kServices))};
}

void c14m_servicesStop() {
  if (duza::c14m::sBlock_p != nullptr) duza::c14m::sBlock_p->serveBlocks(nullptr);
  g_blocks.reset();
  g_dle = nullptr;
  g_pollPending = false;
}

}  // namespace helm
