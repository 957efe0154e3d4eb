// Supervision: names and hunts, attaches and death notices.

#include <algorithm>

#include "kernel_impl.h"
#include "ose/bytes.h"

namespace ose::detail {
namespace {

void erase_ref(std::vector<OSATTREF>& refs, OSATTREF ref) {
  auto it = std::find(refs.begin(), refs.end(), ref);
  if (it != refs.end()) refs.erase(it);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

// The oldest live process of that name, 0 when there is none.
PROCESS Kernel::find_name(const std::string& name) {
  auto range = names_.equal_range(name);
  PROCESS best = 0;
  for (auto it = range.first; it != range.second; ++it)
    if (!best || it->second < best) best = it->second;
  return best;
}

bool Kernel::hunt(const char* name, PROCESS* pid, SigHeader* sig, Process* hunter) {
  std::string wanted = name ? name : "";
  std::string own_card = config_.system_name + "_" + std::to_string(config_.card_slot) + "/";
  if (wanted.compare(0, own_card.size(), own_card) == 0) wanted.erase(0, own_card.size());
  PROCESS found = wanted.find('/') == std::string::npos ? find_name(wanted) : 0;
  if (found) {
    if (pid) *pid = found;
    if (sig) {
      sig->sender = found;
      sig->addressee = hunter->id;
      deliver(sig, hunter);
    }
    return true;
  }
  if (sig) hunts_.push_back({wanted, hunter->id, sig});
  return false;
}

// A process of that name exists now: the pending hunts for it fire.
void Kernel::name_appeared(Process* p) {
  auto fires = [&](Hunt& h) {
    if (h.name != p->name) return false;
    Process* hunter = process(h.hunter);
    h.sig->sender = p->id;
    h.sig->addressee = h.hunter;
    if (hunter)
      deliver(h.sig, hunter);
    else
      pool_free(h.sig);
    return true;
  };
  hunts_.erase(std::remove_if(hunts_.begin(), hunts_.end(), fires), hunts_.end());
}

void Kernel::drop_hunts(Process* p) {
  auto hunters = [&](Hunt& h) {
    if (h.hunter != p->id) return false;
    pool_free(h.sig);
    return true;
  };
  hunts_.erase(std::remove_if(hunts_.begin(), hunts_.end(), hunters), hunts_.end());
}

// ---------------------------------------------------------------------------
// Attaches

OSATTREF Kernel::attach(SigHeader* sig, Process* watcher, PROCESS target) {
  OSATTREF ref = next_attach_++;
  sig->flags |= kSigAttach;
  sig->tag = ref;
  Attach& a = attaches_[ref];
  a.watcher = watcher->id;
  a.target = target;
  a.sig = sig;
  watcher->attaches.push_back(ref);
  if (Process* p = process(target)) {
    p->watchers.push_back(ref);
  } else if (Block* b = block(target)) {
    b->watchers.push_back(ref);
  } else {
    std::vector<OSATTREF> now{ref};  // dead already: the notice comes at once
    fire_watchers(now, target);
  }
  return ref;
}

// `dead` died: each attach on it delivers its signal to the watcher.
void Kernel::fire_watchers(std::vector<OSATTREF>& watchers, PROCESS dead) {
  for (OSATTREF ref : watchers) {
    auto it = attaches_.find(ref);
    if (it == attaches_.end()) continue;
    Attach& a = it->second;
    Process* w = process(a.watcher);
    if (!w) {
      pool_free(a.sig);
      attaches_.erase(it);
      continue;
    }
    a.sig->sender = dead;
    a.sig->addressee = a.watcher;
    a.queued = true;
    deliver(a.sig, w);
  }
  watchers.clear();
}

void Kernel::attach_received(SigHeader* h) {
  h->flags &= ~kSigAttach;
  auto it = attaches_.find(h->tag);
  if (it == attaches_.end()) return;
  if (Process* w = process(it->second.watcher)) erase_ref(w->attaches, h->tag);
  attaches_.erase(it);
}

void Kernel::detach(OSATTREF ref, Process* watcher) {
  auto it = attaches_.find(ref);
  if (it == attaches_.end() || it->second.watcher != watcher->id) {
    report_error(true, OSE_EDETACH_USED, ref);
    return;
  }
  Attach& a = it->second;
  if (a.queued) {
    watcher->queue.unlink(a.sig);
  } else if (Process* p = process(a.target)) {
    erase_ref(p->watchers, ref);
  } else if (Block* b = block(a.target)) {
    erase_ref(b->watchers, ref);
  }
  pool_free(a.sig);
  erase_ref(watcher->attaches, ref);
  attaches_.erase(it);
}

// The watcher dies: its attaches go. Signals already queued to it go with
// its queue.
void Kernel::drop_attaches(Process* p) {
  for (OSATTREF ref : p->attaches) {
    auto it = attaches_.find(ref);
    if (it == attaches_.end()) continue;
    Attach& a = it->second;
    if (!a.queued) {
      if (Process* t = process(a.target))
        erase_ref(t->watchers, ref);
      else if (Block* b = block(a.target))
        erase_ref(b->watchers, ref);
      pool_free(a.sig);
    }
    attaches_.erase(it);
  }
  p->attaches.clear();
}

}  // namespace ose::detail

// ---------------------------------------------------------------------------

namespace ose {

using detail::header_of;
using detail::kernel;
using detail::Process;
using detail::SigHeader;

bool hunt(const char* name, OSUSER, PROCESS* pid, SIGNAL** hunt_sig) {
  auto& k = kernel("hunt");
  Process* me = k.self("hunt");
  SigHeader* h = nullptr;
  if (hunt_sig && *hunt_sig) {
    h = k.owned(*hunt_sig, me);
    if (!h) return false;
    k.relinquish(h, me);
    *hunt_sig = nullptr;
  }
  bool found = k.hunt(name, pid, h, me);
  k.preempt_if_needed();
  return found;
}

OSATTREF attach(SIGNAL** sig, PROCESS pid) {
  auto& k = kernel("attach");
  Process* me = k.self("attach");
  SigHeader* h;
  if (sig && *sig) {
    h = k.owned(*sig, me);
    if (!h) return 0;
    *sig = nullptr;
  } else {
    h = k.alloc_signal(me, 4, OS_ATTACH_SIG);
  }
  k.relinquish(h, me);
  return k.attach(h, me, pid);
}

void detach(OSATTREF* ref) {
  auto& k = kernel("detach");
  k.detach(*ref, k.self("detach"));
  *ref = 0;
}

}  // namespace ose
