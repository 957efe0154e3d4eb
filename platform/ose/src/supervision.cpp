// Supervision: names and hunts, attaches and death notices.

#include <algorithm>
#include <cstdlib>

#include "kernel_impl.h"
#include "link.h"
#include "switch.h"
#include "ose/bytes.h"

namespace ose::detail {
namespace {

// A reference that isn't in the list is ignored, so callers needn't check first.
void erase_ref(std::vector<OSATTREF>& refs, OSATTREF ref) {
  auto it = std::find(refs.begin(), refs.end(), ref);
  if (it != refs.end()) refs.erase(it);
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

void NameTable::remove(uint32_t card, const std::string& name, PROCESS pid) {
  // Several processes can share a key, so the entry is matched by pid as well. The return follows
  // the erase at once because `it` is no longer valid.
  auto range = by_key_.equal_range(name_key(card, name));
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == pid) {
      by_key_.erase(it);
      return;
    }
}

PROCESS NameTable::find(const std::string& key) const {
  auto range = by_key_.equal_range(key);
  PROCESS oldest = 0;
  // The multimap gives no useful order among equal keys, so the whole range is scanned for the
  // lowest id.
  for (auto it = range.first; it != range.second; ++it)
    if (!oldest || it->second < oldest) oldest = it->second;
  return oldest;
}

// Where a hunted name lies: a bare name on the hunter's card,
// "<system>_<slot>/name" on that slot's card of this system. Any other path
// names nothing this box knows.
std::optional<Kernel::HuntedName> Kernel::resolve_hunt(const std::string& name, Process* hunter) {
  size_t slash = name.find('/');
  if (slash == std::string::npos) return HuntedName{hunter->card, name};
  std::string prefix = config_.system_name + "_";
  const char* digits = name.c_str() + prefix.size();
  char* end = nullptr;
  unsigned long slot = std::strtoul(digits, &end, 10);
  // The number must fill the space between prefix and slash. With the system name "box",
  // "box_3/abc" gives slot 3 and name "abc", while "box_/abc" and "box_3x/abc" are refused.
  if (name.compare(0, prefix.size(), prefix) != 0 || end == digits || end != name.c_str() + slash) return std::nullopt;
  return HuntedName{uint32_t(slot), name.substr(slash + 1)};
}

bool Kernel::hunt(const char* name, PROCESS* pid, SigHeader* sig, Process* hunter) {
  std::optional<HuntedName> where = resolve_hunt(name ? name : "", hunter);
  std::string key = where ? name_key(where->card, where->name) : std::string(name ? name : "");
  PROCESS found = where ? names_.find(key) : 0;
  // This module's own names come first; the link is asked only when none matches.
  if (!found && where && link_) found = link_->find(where->card, where->name);
  if (found) {
    if (pid) *pid = found;
    if (sig) {
      sig->sender = found;
      sig->addressee = hunter->id;
      deliver(sig, hunter);
    }
    return true;
  }
  // Without a signal nothing is left waiting. With one, the table holds it until the hunt ends; a
  // token of 0 means that the hub isn't watching for the name.
  if (sig) hunts_.add({key, hunter->id, sig, where && link_ ? link_->hunt_wait(where->card, where->name) : 0});
  return false;
}

// The hub saw the name of a pending hunt appear in another module.
void Kernel::hunt_fired(uint32_t token, PROCESS found) {
  // Taking the hunt out first makes this the only place that disposes of its signal: it goes to
  // the hunter, or back to the pool if the hunter is gone.
  std::optional<Hunt> h = hunts_.take(token);
  if (!h) return;  // it fired here first
  h->sig->sender = found;
  h->sig->addressee = h->hunter;
  if (Process* hunter = process(h->hunter))
    deliver(h->sig, hunter);
  else
    pool_free(h->sig);
}

// A process of that name exists now: the pending hunts for it fire.
void Kernel::name_appeared(Process* p) {
  std::string key = name_key(p->card, p->name);
  auto fires = [&](Hunt& h) {
    if (h.name != key) return false;
    // The hub's watch is withdrawn, since the hunt is answered here.
    if (h.token) link_->hunt_cancel(h.token);
    Process* hunter = process(h.hunter);
    h.sig->sender = p->id;
    h.sig->addressee = h.hunter;
    if (hunter)
      deliver(h.sig, hunter);
    else
      pool_free(h.sig);
    return true;
  };
  // The callback runs inside remove_if over the table's vector, so nothing it calls may add or
  // remove hunts.
  hunts_.finish(fires);
}

void Kernel::drop_hunts(Process* p) {
  auto hunters = [&](Hunt& h) {
    if (h.hunter != p->id) return false;
    if (h.token) link_->hunt_cancel(h.token);
    // The signal is in no queue, so freeing the dead process's queue wouldn't reach it.
    pool_free(h.sig);
    return true;
  };
  hunts_.finish(hunters);
}

// ---------------------------------------------------------------------------
// Attaches

std::vector<std::pair<OSATTREF, PROCESS>> AttachTable::on_range(PROCESS first, uint32_t ids) const {
  std::vector<std::pair<OSATTREF, PROCESS>> found;
  // Comparing the distance from `first` avoids computing first + ids, which could overflow. With
  // first 100 and ids 50, target 149 is in and 150 is out.
  for (auto& [ref, a] : by_ref_)
    if (!a.queued && a.target >= first && a.target - first < ids) found.emplace_back(ref, a.target);
  // The map has no order; pairs sort by reference first, which puts the oldest attach in front.
  std::sort(found.begin(), found.end());
  return found;
}

OSATTREF Kernel::attach(SigHeader* sig, Process* watcher, PROCESS target) {
  OSATTREF ref = attaches_.add(watcher->id, target, sig);
  sig->flags |= kSigAttach;
  // The tag leads attach_received from the signal back to its record. The reference is also kept
  // with the watcher and, for a live local target, with the target, so that either one's death can
  // find it.
  sig->tag = ref;
  watcher->attaches.push_back(ref);
  if (Process* p = process(target)) {
    p->watchers.push_back(ref);
  } else if (Block* b = block(target)) {
    b->watchers.push_back(ref);
  } else if (link_ && link_->reaches(target)) {
    link_->attach(target, ref);  // its module tells of its death
  } else {
    std::vector<OSATTREF> now{ref};  // dead already: the notice comes at once
    fire_watchers(now, target);
  }
  return ref;
}

// `dead` died: each attach on it delivers its signal to the watcher.
void Kernel::fire_watchers(std::vector<OSATTREF>& watchers, PROCESS dead) {
  // A delivered attach keeps its record, marked queued, until the signal is received, so that a
  // detach in between knows to look in the watcher's queue. References whose record is gone are
  // skipped.
  for (OSATTREF ref : watchers) {
    Attach* a = attaches_.find(ref);
    if (!a) continue;
    Process* w = process(a->watcher);
    if (!w) {
      pool_free(a->sig);
      attaches_.erase(ref);
      continue;
    }
    a->sig->sender = dead;
    a->sig->addressee = a->watcher;
    a->queued = true;
    deliver(a->sig, w);
  }
  watchers.clear();
}

void Kernel::attach_received(SigHeader* h) {
  // From here on it is an ordinary signal of the receiver. With the record erased, a later detach
  // of this reference is reported as an error.
  h->flags &= ~kSigAttach;
  Attach* a = attaches_.find(h->tag);
  if (!a) return;
  if (Process* w = process(a->watcher)) erase_ref(w->attaches, h->tag);
  attaches_.erase(h->tag);
}

void Kernel::detach(OSATTREF ref, Process* watcher) {
  Attach* a = attaches_.find(ref);
  // This catches a reference already received or detached, and one that belongs to another
  // process.
  if (!a || a->watcher != watcher->id) {
    report_error(true, OSE_EDETACH_USED, ref);
    return;
  }
  if (a->queued) {
    // The signal has to leave the queue before it is freed, or the queue would still point to it.
    watcher->queue.unlink(a->sig);
  } else if (Process* p = process(a->target)) {
    erase_ref(p->watchers, ref);
  } else if (Block* b = block(a->target)) {
    erase_ref(b->watchers, ref);
  } else if (link_) {
    link_->detach(a->target, ref);
  }
  pool_free(a->sig);
  erase_ref(watcher->attaches, ref);
  // The record goes last, because `a` points into the table and is used up to the pool_free.
  attaches_.erase(ref);
}

// The watcher dies: its attaches go. Signals already queued to it go with
// its queue.
void Kernel::drop_attaches(Process* p) {
  for (OSATTREF ref : p->attaches) {
    Attach* a = attaches_.find(ref);
    if (!a) continue;
    // Only an undelivered attach is still on its target's list and still holds its signal; freeing
    // a queued one here would free it twice.
    if (!a->queued) {
      if (Process* t = process(a->target))
        erase_ref(t->watchers, ref);
      else if (Block* b = block(a->target))
        erase_ref(b->watchers, ref);
      else if (link_)
        link_->detach(a->target, ref);
      pool_free(a->sig);
    }
    attaches_.erase(ref);
  }
  p->attaches.clear();
}

// ---------------------------------------------------------------------------
// Attaches across modules

void Kernel::inbound_attach(PROCESS target, OSATTREF ref, uint32_t slot) {
  // The slot is stored with the reference so that the death notice can be sent back to the module
  // that asked.
  if (Process* p = process(target))
    p->remote_watchers.push_back({slot, ref});
  else if (Block* b = block(target))
    b->remote_watchers.push_back({slot, ref});
  else
    link_->death(target, slot, ref);  // dead already
}

void Kernel::inbound_detach(PROCESS target, OSATTREF ref, uint32_t slot) {
  std::vector<RemoteWatch>* watchers = nullptr;
  if (Process* p = process(target)) watchers = &p->remote_watchers;
  if (Block* b = block(target)) watchers = &b->remote_watchers;
  if (!watchers) return;
  auto it = std::find_if(watchers->begin(), watchers->end(),
                         [&](const RemoteWatch& w) { return w.slot == slot && w.ref == ref; });
  if (it != watchers->end()) watchers->erase(it);
}

void Kernel::inbound_death(PROCESS target, OSATTREF ref) {
  Attach* a = attaches_.find(ref);
  // The notice may come after a detach, or after module_down has fired the attach; the checks keep
  // it from being delivered twice.
  if (!a || a->queued || a->target != target) return;
  std::vector<OSATTREF> one{ref};
  fire_watchers(one, target);
}

void Kernel::fire_remote_watchers(std::vector<RemoteWatch>& watchers, PROCESS dead) {
  for (const RemoteWatch& w : watchers) link_->death(dead, w.slot, w.ref);
  watchers.clear();
}

// A whole module is gone: every attach on one of its processes fires.
void Kernel::module_down(PROCESS first_id, uint32_t ids) {
  // on_range returns its own list, so firing can change the table during the loop. Attaches
  // already queued aren't in it.
  for (auto& [ref, target] : attaches_.on_range(first_id, ids)) {
    std::vector<OSATTREF> one{ref};
    fire_watchers(one, target);
  }
}

}  // namespace ose::detail

// ---------------------------------------------------------------------------

namespace ose {

using detail::kernel;
using detail::Process;
using detail::SigHeader;

bool hunt(const char* name, OSUSER, PROCESS* pid, SIGNAL** hunt_sig) {
  auto& k = kernel("hunt");
  Process* me = k.self("hunt");
  SigHeader* h = nullptr;
  if (hunt_sig && *hunt_sig) {
    // The signal must belong to the caller. If it doesn't, the hunt isn't made and the caller's
    // pointer is left alone; otherwise the kernel takes the signal over, whether or not the name
    // is found now.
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
    // 0 can stand for failure because references start at 1.
    if (!h) return 0;
    *sig = nullptr;
  } else {
    // A caller that gives no signal gets a plain OS_ATTACH_SIG. Both paths then give up ownership
    // before the kernel's attach, which may deliver the signal at once.
    h = k.alloc_signal(me, 4, OS_ATTACH_SIG);
  }
  k.relinquish(h, me);
  return k.attach(h, me, pid);
}

void detach(OSATTREF* ref) {
  auto& k = kernel("detach");
  // The caller's reference is cleared afterwards, and as no attach has number 0, detaching it
  // again is reported as an error.
  k.detach(*ref, k.self("detach"));
  *ref = 0;
}

}  // namespace ose
