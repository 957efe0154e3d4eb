// The real slices: cards, control points, VIs and fast paths.
#include "real_slices.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "appmgr/platproc.h"
#include "appmgr/profile.h"
#include "board/devices.h"
#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/fp_proc.h"
#include "duza/fastpath/scp.h"
#include "duza/system/testing/c14_double.h"
#include "duza/system/testing/c14m_double.h"
#include "hw/c14/tte.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/services.h"
#include "runtime_fixture.h"

namespace duza::test {
namespace {

// The ring size handed to loadVi for each slice's VI.
constexpr uint32_t kRingSize = 64;
// Signal number that passes only between in_card and the process it starts.
constexpr ose::SIGSELECT kStarted = 0x7E5F;

// The profile of the slices' cards, each a function card.
appmgr::Profile slice_cards(const std::vector<uint32_t>& slots) {
  // Slots {1, 2} give card 0 as management, then "card.1.kind = function" and "card.2.kind =
  // function".
  std::string text = "system.name = sys\nsystem.platform = 9\ncard.0.kind = management\n";
  for (uint32_t slot : slots) text += "card." + std::to_string(slot) + ".kind = function\n";
  std::string error;
  std::optional<appmgr::Profile> profile = appmgr::parse_profile(text, &error);
  EXPECT_TRUE(profile.has_value()) << error;
  // A text that does not parse fails the test above but does not stop it, so an empty profile goes
  // back and the Slice constructor has to cope with a missing card.
  return profile.value_or(appmgr::Profile{});
}

// Creates the process inside `block`, so that it belongs to that card, and starts it at once. The
// caller gets the pid and kills the process if its body never ends.
ose::PROCESS started_in(ose::PROCESS block, const std::string& name, std::function<void()> body) {
  const ose::PROCESS pid =
      ose::create_process(ose::OS_PRI_PROC, name.c_str(), std::move(body), 0, 16, 0, block, nullptr, 0, 0);
  ose::start(pid);
  return pid;
}

}  // namespace

// One C14 model for the kernel, a VI window for each slice.
struct RealSlices::Cards {
  // The model is sized by the number of slots, one window per slice, so `slots` must be the list
  // the slices are later built from.
  explicit Cards(const std::vector<uint32_t>& slots)
      : profile(slice_cards(slots)), c14(hw::c14::ModelConfig{9, uint32_t(slots.size()), size_t(1) << 21}) {}
  appmgr::Profile profile;
  C14SysDouble c14;
};

// The members are set up in declaration order: the VI, then the card's block, then in the body the
// servers on it, and the fast path last, when all the others are there.
struct RealSlices::Slice {
  Slice(Cards& cards, const std::string& root, appmgr::NameRegistry& names, uint32_t slot, uint32_t vinum,
        uint8_t subscriber)
      : slot(slot),
        vi(new (ose::arena::alloc_pages(sizeof(C14ViDouble))) C14ViDouble()),
        card(loadmod::test::start_card_block(("card" + std::to_string(slot)).c_str(), slot, "sys")) {
    // The window number is the slice's index, not its slot: slots 1 and 2 load windows 0 and 1.
    cards.c14.loadVi(*vi, subscriber, vinum, kRingSize);
    const appmgr::Card* c = cards.profile.card(slot);
    EXPECT_NE(c, nullptr);
    // Both servers have to be started by a process of the card's own block, and the steps below go
    // on only when that has been done.
    in_card([&] {
      if (c != nullptr) appmgr::start_platproc(cards.profile, *c, root);
      appmgr::start_name_server(names);
    });
    // The card's device server: a fast path without the crypto feature only
    // finds it.
    ddal = started_in(card, "ddal", [] {
      for (;;) {
        ose::SIGNAL* sig = ose::receive(ose::kAnySignal);
        ose::free_buf(&sig);
      }
    });
    ose::set_env(card, "VAZI_SUBSCRIBER", std::to_string(subscriber).c_str());
    // The control point hands out this slice's VI record, and it serves its configuration before
    // the fast path is created.
    c14m = std::make_unique<C14mDouble>(slot, std::vector<uint32_t>{}, vi->record(), card);
    c14m->serveConfiguration();
    // Subscriber 5 on slot 1 gives "RD.5.1".
    const std::string name = "RD." + std::to_string(subscriber) + "." + std::to_string(slot);
    rd = ose::create_process(ose::OS_PRI_PROC, name.c_str(), fp_Proc, kFpStackBytes, 20, 0, card, nullptr, 0, 0);
    ose::start(rd);
  }
  // The fast path goes first, while the control point and the VI it works with still exist. The VI
  // was built by placement new on arena pages, so its destructor is called by hand before the
  // pages are given back.
  ~Slice() {
    ose::kill_proc(rd);
    ose::kill_proc(ddal);
    c14m.reset();
    vi->~C14ViDouble();
    ose::arena::free_pages(vi, sizeof(C14ViDouble));
  }

  // Null until the fast path has published its global data, which is what up() waits for.
  fp_GlobalData* global() const { return reinterpret_cast<fp_GlobalData*>(ose::get_envp(rd, fp::kFpGlobalDataVar)); }

  // Runs `step` in a process of the card's block, to its end.
  void in_card(const std::function<void()>& step) {
    // Taken here because inside the new process current_process() would name that process. The
    // body may hold references to this frame, since the frame waits below until `step` has
    // returned.
    const ose::PROCESS waiter = ose::current_process();
    started_in(card, "start", [&] {
      step();
      ose::SIGNAL* done = ose::alloc(8, kStarted);
      ose::send(&done, waiter);
    });
    // The first element is the count. Selecting just kStarted leaves other signals in the caller's
    // queue for their own receivers.
    const ose::SIGSELECT sel[] = {1, kStarted};
    ose::SIGNAL* done = ose::receive(sel);
    ose::free_buf(&done);
  }

  uint32_t slot;
  C14ViDouble* vi;  // in the arena: the control point hands out its record as a word
  ose::PROCESS card;
  std::unique_ptr<C14mDouble> c14m;
  ose::PROCESS rd = 0;
  ose::PROCESS ddal = 0;
};

// The root BIOS is installed before any slice starts its processes. slices_.size() is read before
// the push, so it counts the windows up from 0.
RealSlices::RealSlices(const std::string& root, appmgr::NameRegistry& names, uint8_t subscriber,
                       const std::vector<uint32_t>& slots)
    : cards_(std::make_unique<Cards>(slots)) {
  ose::bios_install("rootbios", board::rootbios);
  for (uint32_t slot : slots)
    slices_.push_back(std::make_unique<Slice>(*cards_, root, names, slot, uint32_t(slices_.size()), subscriber));
}

// The slices' VIs are windows of the model in cards_, so the slices go before it. The destructor
// is defined here because the header only declares Slice and Cards, and deleting them needs the
// full types.
RealSlices::~RealSlices() { slices_.clear(); }

// Looks first and then waits, so `ms` 0 still looks once and 10 looks at 0, 5 and 10. The limit
// adds up the delays asked for, not the time that really passed.
bool RealSlices::up(ose::OSTIME ms) const {
  for (ose::OSTIME waited = 0;; waited += 5) {
    bool all = true;
    for (const auto& s : slices_) all = all && s->global() != nullptr;
    if (all) return true;
    if (waited >= ms) return false;
    ose::delay(5);
  }
}

size_t RealSlices::size() const { return slices_.size(); }
uint32_t RealSlices::slot(size_t i) const { return slices_.at(i)->slot; }
ose::PROCESS RealSlices::pid(size_t i) const { return slices_.at(i)->rd; }
void RealSlices::hold(size_t i) const { ose::stop(slices_.at(i)->rd); }
void RealSlices::release(size_t i) const { ose::start(slices_.at(i)->rd); }

// Reads the fast path's tables directly in memory, without a signal to it, so it answers for a
// held slice too. A slice that has not come up reads the same as one without the entry.
int RealSlices::state(size_t i, Kind kind, uint32_t id) const {
  const fp_GlobalData* gd = slices_.at(i)->global();
  if (gd == nullptr) return kNone;
  switch (kind) {
    case Kind::virtualService: {
      const scpitable_VirtualServiceEntry* e = gd->tables.getVS(id);
      return e != nullptr ? int(e->state) : kNone;
    }
    case Kind::serviceGroup: {
      const scpitable_ServiceGroupEntry* e = gd->tables.getSG(id);
      return e != nullptr ? int(e->state) : kNone;
    }
    case Kind::realService: {
      const scpitable_RealServiceEntry* e = gd->tables.getRS(id);
      return e != nullptr ? int(e->state) : kNone;
    }
  }
  return kNone;
}

// An entry whose address is 0 reads like a missing one; state() tells the two apart.
uint32_t RealSlices::serverAddress(size_t i, uint32_t id) const {
  const fp_GlobalData* gd = slices_.at(i)->global();
  const scpitable_RealServiceEntry* e = gd != nullptr ? gd->tables.getRS(id) : nullptr;
  return e != nullptr ? e->ipAddress : 0;
}

// Sessions are a level and replace the old value, while the other two are added up: {2, 40, 3}
// counted twice leaves 2 sessions, 80 objects and 6 handshakes. The slice must be up, and the
// assertion ends just this function, not the calling test.
void RealSlices::countServer(size_t i, uint32_t id, const ServerCounts& counts) const {
  scpitable_RealServiceEntry* e = slices_.at(i)->global()->tables.getRS(id);
  ASSERT_NE(e, nullptr);
  e->basicStats[RSStats::serverSessions] = counts.sessions;
  e->basicStats[RSStats::serverObjectsSent] += counts.objectsSent;
  e->sslStats[SslStats::handshakesSuccess] += counts.handshakes;
}

// As for a server, the sessions replace and the objects add up. The service must already be in
// this slice's tables.
void RealSlices::countService(size_t i, uint32_t id, uint32_t sessions, uint32_t objectsReceived) const {
  scpitable_VirtualServiceEntry* e = slices_.at(i)->global()->tables.getVS(id);
  ASSERT_NE(e, nullptr);
  e->basicStats[VSStats::clientSessions] = sessions;
  e->basicStats[VSStats::clientObjectsReceived] += objectsReceived;
}

bool RealSlices::hasSBlock(size_t i) const {
  const fp_GlobalData* gd = slices_.at(i)->global();
  return gd != nullptr && gd->sblock.state == SCPISBLOCK_STATE_ALLOCATED;
}

// One list for all slices, since they share the model; the service id and the subscriber in an
// entry tell whose it is. It is a copy, so a later change needs a new call.
std::vector<RealSlices::Listen> RealSlices::listens() const {
  std::vector<Listen> out;
  for (const hw::c14::ListenStatus& status : hw::c14::c14_listens(cards_->c14.model())) {
    const hw::c14::TteListener& l = status.listener;
    out.push_back({l.address, l.port, l.vsId, l.realm, l.subscriber});
  }
  return out;
}

}  // namespace duza::test
