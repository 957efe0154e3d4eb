// The shared-vRouter type: a named index naming a vRouter, possibly one of
// another vSwitch, as "vSwitch:vRouter" (vs1:vr2 is vRouter vr2 of vSwitch
// vs1), whose index is (vSwitch number << 8) | vRouter number. Names are
// resolved through the vSwitch table "subscriberConfig" (field 0 its named
// index, field 1 its number) and the vRouter table "realmConfig" (the
// vRouters of the vSwitch the environment selects: field 0 the named index,
// field 1 the number, field 2 a description).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cairn/util/refp.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/types/NamedIndex.h"

namespace cairn {

class smdb_type_instance_sharedVRouters : public smdb_type_NamedIndex_class {
 public:
  enum vrouter_kind : uint32_t {
    shared = 0,    // any vRouter but the management vRouter; need not exist
    any = 1,       // any vRouter; need not exist
    existing = 2,  // the vRouter must exist
  };

  smdb_type_instance_sharedVRouters(const char* kindName, vrouter_kind kind);

  // True unless the vRouter must exist.
  bool isExtended(const smdb_table& table, unsigned int fx) override;
  // Letters, digits and - _ . : / with a colon somewhere; "system:management"
  // refused by the shared kind. The name is then resolved; only the
  // existing kind refuses a name that does not resolve.
  bool fromString(void* v, const std::string& text) override;
  // For completion and help: "vSwitch:vRouter" of every vRouter (of the
  // row's vSwitch, unless shared), with its description.
  bool haveChoices(const std::string& prefix, std::vector<std::string>& choices, std::vector<std::string>& helps,
                   const smdb_iterator* it, const unsigned int& fx, token::action action) const override;
  // Resolve the name (assignIndex too, which never fails: the vRouter
  // tables give these indexes).
  bool lookupIndex(const void* v, const smdb_iterator& it) const override;
  bool lookupIndex(const NamedIndex& v, const smdb_iterator& it, cairn_env& env, smdb_table* table) const override;
  bool assignIndex(const void* v, const smdb_iterator& it) const override;
  // Nothing to release.
  bool unassignIndex(const void* v, const smdb_iterator& it) const override;
  // The name of the first vRouter, in vSwitch and vRouter order, whose
  // index is the low 8 bits of the value's index. The value then has that
  // name and no index (a lookup gives it the full one).
  bool lookupName(const void* v, const smdb_iterator& it) const override;

  // Resolves the value's name in the context of `env`, else of `it`'s
  // environment (either may be null): the index becomes (v << 8) | r, or
  // stays unknown (false) when the vSwitch or vRouter is not configured.
  bool lookupVRouter(const NamedIndex& v, const smdb_iterator* it, const cairn_env* env) const;

  const vrouter_kind kind;
};

extern smdb_type& smdb_type_sharedVRouters_instance;
extern smdb_type& smdb_type_vRouter_instance;
extern smdb_type& smdb_type_existingVRouter_instance;
extern smdb_type& smdb_type_paddedVRouter_instance;
extern smdb_type& smdb_type_paddedExistingVRouter_instance;

// Iterators over "subscriberConfig" and "realmConfig" in `env`, a
// non-empty vSwitch (vRouter) name parsed into key field 0 of the first
// (second). False when a table is not registered, an iterator cannot be
// made or a name does not parse.
bool makeSubAndRealmIterators(refp<smdb_iterator>& vSwitches, refp<smdb_iterator>& vRouters, cairn_env* env,
                              const std::string& vSwitch, const std::string& vRouter);

// The text of the first field among the first `limit` fields of `it`'s
// row that is present and whose display name is "vSwitch", into `name`
// (unchanged when there is none).
void setVSwitchName(std::string& name, unsigned limit, const smdb_iterator& it);

// The vRouter choices of the shared-vRouter fields: `textPrefix`,
// "vSwitch:vRouter" and the vRouter's description for every vRouter (of
// the vSwitch the row names, unless `shared`; in shared mode none numbered
// 0). False without an iterator and its environment, or when none is
// found. `prefix` is not used for filtering.
bool getVRouterChoices(const std::string& prefix, std::vector<std::string>& choices,
                       std::vector<std::string>& descriptions, const smdb_iterator* it, unsigned fx, bool shared,
                       const char* textPrefix);

// A new environment of the system's own whose vSwitch/vRouter word holds
// bits 31-24 of `from`'s (none: 0).
refp<cairn_env> tempEnvFrom(const cairn_env* from);

// `word` with the low 16 bits naming the vSwitch of a "subscriberConfig"
// row by its number (field 1): the context in which its vRouters are read.
uint32_t vSwitchContext(const smdb_row& vSwitch, uint32_t word);

// Walks vSwitches and their vRouters: the vSwitch whose key `vSwitches`
// holds (`oneVSwitch`), else every one in order, each read with the low 16
// bits of `env`'s word at 0; then `env`'s word becomes `context` of that
// vSwitch's row and its vRouters are read from the first. `visit` answers
// true to end the walk. `env`'s word is as it was afterwards. True when a
// visit ended the walk.
bool walkVRouters(smdb_iterator& vSwitches, smdb_iterator& vRouters, cairn_env* env, bool oneVSwitch,
                  const std::function<uint32_t(const smdb_row& vSwitch, uint32_t word)>& context,
                  const std::function<bool(const smdb_row& vSwitch, const smdb_row& vRouter)>& visit);

}  // namespace cairn
