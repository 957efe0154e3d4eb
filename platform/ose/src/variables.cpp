// Process and block variables.

#include <cstring>

#include "kernel_impl.h"
#include "link.h"

namespace ose::detail {

// The variables of an id: a process's, a block's or one of the fixed sets.
Vars* Kernel::vars_of(PROCESS id, Process** proc) {
  // These three ids are answered before any lookup, and `proc` keeps whatever the caller put
  // there.
  switch (id) {
    case 0: return &fixed_vars_[0];
    case 0x10001: return &fixed_vars_[1];
    case 0x10008: return &fixed_vars_[2];
    default: break;
  }
  if (Process* p = process(id)) {
    // Written for a process alone, so a caller sets its pointer to null first and reads null
    // afterwards as "no process, hence no block to inherit from".
    if (proc) *proc = p;
    return &p->vars;
  }
  if (Block* b = block(id)) return &b->vars;
  return nullptr;
}

namespace {

// Looks `name` up in the variables of `id`, then in its block's.
template <class Map>
typename Map::mapped_type* find_var(Kernel& k, PROCESS id, const char* name, Map Vars::*which) {
  Process* p = nullptr;
  Vars* vars = k.vars_of(id, &p);
  if (!vars || !name) return nullptr;
  auto it = (vars->*which).find(name);
  // The pointer leads to the map's own entry, so callers copy the value before anything can erase
  // it.
  if (it != (vars->*which).end()) return &it->second;
  if (!p) return nullptr;
  auto& inherited = p->block->vars.*which;
  it = inherited.find(name);
  return it != inherited.end() ? &it->second : nullptr;
}

}  // namespace

std::optional<std::string> Kernel::env_for_peer(PROCESS pid, const char* name) {
  if (std::string* text = find_var(*this, pid, name, &Vars::text)) return *text;
  return std::nullopt;
}

bool Kernel::set_env_for_peer(PROCESS pid, const char* name, const char* value) {
  Vars* vars = vars_of(pid);
  if (!vars) return false;
  // A null value erases only the entry of `pid` itself. If a process has A=1 and its block A=2,
  // removing A from the process makes find_var return 2 from then on.
  if (value)
    vars->text[name] = value;
  else
    vars->text.erase(name);
  // Counted even when the new value equals the old one or there was nothing to erase: a count says
  // that a reader must look again, not that the value differs.
  var_changed(name);
  return true;
}

uint32_t* Kernel::var_changes(const char* name) {
  for (auto& [counted, count] : counted_vars_)
    if (counted == name) return count.get();
  constexpr size_t kMostCounted = 8;
  // With eight names counted, a ninth gets null, while a name counted before is still found by the
  // search above. The limit also bounds the scan that each change makes.
  if (counted_vars_.size() == kMostCounted) return nullptr;
  // Each count has its own allocation, so pointers handed out earlier stay good when the list
  // grows.
  counted_vars_.emplace_back(name, std::make_unique<uint32_t>(0));
  return counted_vars_.back().second.get();
}

void Kernel::var_changed(std::string_view name) {
  for (auto& [counted, count] : counted_vars_)
    if (counted == name) ++*count;
}

// Each counted name that `vars` hold changed: they went with their process
// or block, or were copied.
void Kernel::vars_changed(const Vars& vars) {
  // A name held both as text and as pointer raises its count by one, not two.
  for (auto& [counted, count] : counted_vars_)
    if (vars.text.count(counted) || vars.pointers.count(counted)) ++*count;
}

}  // namespace ose::detail

// ---------------------------------------------------------------------------

namespace ose {

using detail::kernel;
using detail::Vars;

namespace {

// Whether the variables of `pid` are another module's, reached through the hub.
bool of_another_module(detail::Kernel& k, PROCESS pid) { return !k.vars_of(pid) && k.link() && k.link()->reaches(pid); }

}  // namespace

bool set_env(PROCESS pid, const char* name, const char* value) {
  auto& k = kernel("set_env");
  if (!name) return false;
  // Variables found here win: the link is asked only when vars_of knows nothing of `pid`. If the
  // link doesn't reach it either, set_env_for_peer returns false.
  if (of_another_module(k, pid))
    return k.link()->env(pid, value ? box::EnvOp::set : box::EnvOp::remove, name, value).has_value();
  return k.set_env_for_peer(pid, name, value);
}

char* get_env(PROCESS pid, const char* name) {
  auto& k = kernel("get_env");
  if (!name) return nullptr;
  std::optional<std::string> text =
      of_another_module(k, pid) ? k.link()->env(pid, box::EnvOp::get, name) : k.env_for_peer(pid, name);
  if (!text) return nullptr;
  // The caller gets a copy in a signal buffer allocated for it, which later changes to the
  // variable leave alone. A value of three characters copies four bytes, its closing zero
  // included.
  detail::SigHeader* h = k.alloc_signal(k.self("get_env"), OSBUFSIZE(text->size() + 1), 0);
  std::memcpy(detail::data_of(h), text->c_str(), text->size() + 1);
  return reinterpret_cast<char*>(detail::data_of(h));
}

std::vector<std::string> get_env_list(PROCESS pid) {
  std::vector<std::string> names;
  // Only the id's own names: those a process inherits from its block are left out, a name that is
  // both text and pointer comes twice, and an unknown id gives an empty list.
  if (Vars* vars = kernel("get_env_list").vars_of(pid)) {
    for (auto& [name, value] : vars->text) names.push_back(name);
    for (auto& [name, value] : vars->pointers) names.push_back(name);
  }
  return names;
}

bool set_envp(PROCESS pid, const char* name, OSADDRESS value) {
  auto& k = kernel("set_envp");
  Vars* vars = k.vars_of(pid);
  if (!vars || !name) return false;
  // Storing 0 removes nothing: the entry stays and hides a block's value of the same name.
  vars->pointers[name] = value;
  k.var_changed(name);
  return true;
}

OSADDRESS get_envp(PROCESS pid, const char* name) {
  OSADDRESS* value = detail::find_var(kernel("get_envp"), pid, name, &Vars::pointers);
  // 0 stands both for no such variable and for a stored 0.
  return value ? *value : 0;
}

void clone_env(PROCESS to) {
  auto& k = kernel("clone_env");
  detail::Process* me = k.self("clone_env");
  detail::Process* target = k.process(to);
  if (!target) {
    k.report_error(true, OSE_EBAD_PROCESS, to);
    return;
  }
  // A merge: names the target already has are overwritten, its others stay. What the caller merely
  // inherits from its block is not copied.
  for (auto& [name, value] : me->vars.text) target->vars.text[name] = value;
  for (auto& [name, value] : me->vars.pointers) target->vars.pointers[name] = value;
  // The caller's names are the ones written to the target, so they are the ones to count.
  k.vars_changed(me->vars);
}

const uint32_t* var_changes(const char* name) { return name ? kernel("var_changes").var_changes(name) : nullptr; }

}  // namespace ose
