// Named indexes: what the broker's and the management applications' builds
// of the type share.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "cairn/util/message.h"
#include "cairn/util/refp.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/index2name_map.h"

namespace cairn {

// --- The type object: what both builds do alike

const NamedIndex smdb_type_NamedIndex_class::minimum;
// Both pointers stay null until their setters below look the tables up. A failed lookup leaves
// null, so the next call tries again; code that dereferences them must first see the setter return
// true.
smdb_table* smdb_type_NamedIndex_class::subscriber_tablep = nullptr;
smdb_table* smdb_type_NamedIndex_class::realm_tablep = nullptr;

// The two names are kept as pointers, so the strings must live as long as the type object. A null
// baseTable makes getTable use the table of the iterator itself.
smdb_type_NamedIndex_class::smdb_type_NamedIndex_class(const char* kind, const char* baseTable, uint32_t minIndex_,
                                                       uint32_t maxIndex_)
    : smdb_type("NamedIndex", sizeof(NamedIndex), 20, "NamedIndex", false, alignof(NamedIndex)),
      kindName(kind),
      baseTableName(baseTable),
      minIndex(minIndex_),
      maxIndex(maxIndex_) {}

// v is raw storage with the size and alignment of a NamedIndex. It has to be constructed here or
// in copy_constructor before copy or setMinimum may assign to it, and destroy_value ends the
// object without freeing the storage.
void smdb_type_NamedIndex_class::construct_value(void* v) {
  if (v) new (v) NamedIndex();
}

void smdb_type_NamedIndex_class::copy_constructor(void* v, const void* src) {
  if (v) new (v) NamedIndex(constValueOf(src));
}

void smdb_type_NamedIndex_class::destroy_value(void* v) { valueOf(v).~NamedIndex(); }

void smdb_type_NamedIndex_class::setMinimum(void* v) { valueOf(v) = minimum; }

std::string smdb_type_NamedIndex_class::toString(const void* v, const char*) const { return constValueOf(v).name(); }

std::string smdb_type_NamedIndex_class::toHtmlString(const void* v, const char* fmt) const { return toString(v, fmt); }

void smdb_type_NamedIndex_class::copy(const void* src, void* dst) { valueOf(dst) = constValueOf(src); }

bool smdb_type_NamedIndex_class::less(const void* a, const void* b) const { return constValueOf(a) < constValueOf(b); }

bool smdb_type_NamedIndex_class::equal(const void* a, const void* b) const {
  return constValueOf(a) == constValueOf(b);
}

// Names have neither a difference nor a product, so both methods return false and leave the output
// parameter unset.
bool smdb_type_NamedIndex_class::diff(const void*, const void*, double&) const { return false; }

bool smdb_type_NamedIndex_class::multiply(const void*, float, double&) const { return false; }

namespace {

bool is_name_character(char c) {
  // strchr also finds the terminator of its string, so '\0' would pass as a name character here;
  // parseName therefore tests for it before calling.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("-_.@/:", c) != nullptr;
}

}  // namespace

// The tests run before v is touched, so a name refused by them leaves v unchanged. Empty text
// passes them all, and v.fromString decides about it.
bool smdb_type_NamedIndex_class::parseName(NamedIndex& v, const std::string& text, bool noDoubleDot) {
  if (text.size() > NamedIndex::kMaxName) {
    message_fmt(7, "Maximum length of name cannot exceed 64 chars", "%s", text.c_str());
    return false;
  }
  for (char c : text)
    if (c == '\0' || !is_name_character(c)) return false;
  if (noDoubleDot && text.find("..") != std::string::npos) return false;
  return v.fromString(text);
}

// The index is set last, so it holds whatever fromString does to the old one, and it is not set at
// all when the name is refused.
bool smdb_type_NamedIndex_class::rename(NamedIndex& v, const std::string& name, uint32_t index) {
  if (!v.fromString(name)) return false;
  v.setIndex(index);
  return true;
}

// An absent field reads as kNoIndex, so callers can compare the result without asking first
// whether the field is there.
uint32_t fieldNumber(const smdb_row& row, unsigned fx) {
  uint32_t n = NamedIndex::kNoIndex;
  if (row.haveField(fx)) row.toBytes(fx).convert(n);
  return n;
}

// value(0) gives an untyped pointer, so the type of field 0 is checked before it is read as a
// NamedIndex. An absent field or one of another type gives kNoIndex.
uint32_t smdb_type_NamedIndex_class::rowIndex(const smdb_row& row) {
  if (!row.haveField(0) || !dynamic_cast<smdb_type_NamedIndex_class*>(row.table().getBaseType(0)))
    return NamedIndex::kNoIndex;
  return constValueOf(row.value(0)).index();
}

// --- The context in which a base table is read

smdb_table* smdb_type_NamedIndex_class::getTable(const smdb_iterator& it) const {
  if (!baseTableName) return &it.table();
  // The table found is kept for later calls, while a lookup that finds nothing is repeated each
  // time, so a table that appears later is still picked up.
  if (!cachedBaseTable_) cachedBaseTable_ = smdb_table::lookupTableByName(baseTableName);
  return cachedBaseTable_;
}

namespace {

// Only the low half changes: with subRealm 0x00070102 and word 0x0305 the result is 0x00070305.
void set_low16(cairn_env& env, uint32_t word) { env.subRealm = (env.subRealm & 0xFFFF0000u) | (word & 0xFFFF); }

}  // namespace

bool smdb_type_NamedIndex_class::setUpCorrectEnv(cairn_env& env, const smdb_iterator& it, smdb_table* table) const {
  const Virtualization::Level level = table->level();
  // Without an environment there is no realm word to go by, so only system-level tables can be
  // read; for them the word counts as 0.
  if (!it.env() && level != Virtualization::system) return false;
  const uint32_t word = it.env() ? it.env()->subRealm & 0xFFFF : 0;
  set_low16(env, word);
  if (level == Virtualization::vRouter && !setSubscriberId(env, word)) return false;
  // The masking has to come last, because setSubscriberId writes the full word back into env and
  // would undo it.
  set_low16(env, smdb_table::getMaskedSubRealm(level, word));
  return true;
}

bool smdb_type_NamedIndex_class::setSubscriberId(cairn_env& env, unsigned int word) const {
  // The high byte is the vSwitch and the low byte the vRouter: 0x0305 splits into 3 and 5.
  const unsigned vSwitch = (word >> 8) & 0xFF, vRouter = word & 0xFF;
  const bool systemContext = vSwitch == 0 && vRouter == 0;
  const bool knownVSwitch = vSwitch >= 1 && vSwitch <= 250;
  // A word of 0 and vSwitch numbers 1 to 250 pass without a lookup. 0x0005 has no vSwitch, so an
  // owner of vRouter 5 must be found, and 0x0001 is refused because its vRouter lies below 2.
  if (!systemContext && !knownVSwitch) {
    unsigned char owner = 0;
    if (vRouter < 2 || vRouter > 254 || !getSubIdFromRealm(owner, uint8_t(vRouter))) return false;
  }
  set_low16(env, word);
  return true;
}

bool smdb_type_NamedIndex_class::setSubscriberTablePtr() {
  if (!subscriber_tablep) subscriber_tablep = smdb_table::lookupTableByName("subscriberConfig");
  return subscriber_tablep != nullptr;
}

bool smdb_type_NamedIndex_class::setRealmTablePtr() {
  if (!realm_tablep) realm_tablep = smdb_table::lookupTableByName("realmConfig");
  return realm_tablep != nullptr;
}

// Entries for the realm table are read in the system environment and those for other tables in the
// corrected one, which also serves when the realm table cannot be found. The result refers to one
// of the arguments, so both must outlive its use.
cairn_env& smdb_type_NamedIndex_class::mapContext(cairn_env& corrected, cairn_env& system, const smdb_table& base) {
  return setRealmTablePtr() && base.id() == realm_tablep->id() ? system : corrected;
}

bool smdb_type_NamedIndex_class::nameFromMap(NamedIndex& v, cairn_env& corrected, const smdb_table& base) {
  refp<cairn_env> system = new cairn_env(false, CAIRN_APP_INTERNAL);
  std::string name;
  // The index is taken out before rename, which puts the new name into v and then sets this index
  // again.
  const uint32_t index = v.index();
  // rename runs only when readMapEntry has succeeded, so v keeps its old name if the map has no
  // entry for the index.
  return readMapEntry(namedIndexReader(smdb_table__index2name_map, &mapContext(corrected, *system, base)), base, index,
                      name) &&
         rename(v, name, index);
}

bool smdb_type_NamedIndex_class::readMapEntry(smdb_iterator* reader, const smdb_table& base, uint32_t index,
                                              std::string& name) {
  // The reader passes into a refp here, so callers hand over a new iterator and do not use it
  // afterwards. A null reader is allowed and gives false.
  refp<smdb_iterator> map = reader;
  if (!map) return false;
  setIndex2NameKeys(*map, base.id(), index);
  if (!map->get()) return false;
  name = map->row().toString(I2N_NAME);
  return true;
}

bool choicesAsked(std::vector<std::string>& choices, std::vector<std::string>& helps, const smdb_iterator* it,
                  token::action action) {
  // Both lists are emptied even when the answer is false, so a caller that stops there returns no
  // old entries.
  choices.clear();
  helps.clear();
  return it && (action == token::completion || action == token::help);
}

smdb_iterator* sigIterator(smdb_table& table, cairn_env* env) {
  return smdb_table::defaultMakeIterator ? smdb_table::defaultMakeIterator(env, table) : nullptr;
}

bool smdb_type_NamedIndex_class::baseRowChoices(const std::string& prefix, std::vector<std::string>& choices,
                                                std::vector<std::string>& helps, const smdb_iterator* it,
                                                token::action action, const char* first,
                                                std::initializer_list<query_term> terms) const {
  if (!choicesAsked(choices, helps, it, action)) return false;
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  smdb_table* base = getTable(*it);
  if (!base || !setUpCorrectEnv(*env, *it, base)) return false;
  // The fixed choice goes in before the iterator is made, so "none" is still offered, and the
  // result is true, when the base table cannot be read.
  if (first) {
    choices.emplace_back(first);
    helps.emplace_back();
  }
  refp<smdb_iterator> rows = sigIterator(*base, env.get());
  if (!rows) return !choices.empty();
  // A refused term ends the search without a walk, since rows that miss one of the filters would
  // otherwise be offered.
  for (const query_term& term : terms)
    if (!rows->addQuery(term.fx, term.text)) return !choices.empty();
  // The walk starts after the row the prefix names.
  rows->row().fromString(0, prefix);
  while (rows->next()) {
    choices.push_back(rows->row().toString(0));
    helps.emplace_back();
  }
  return !choices.empty();
}

// Finds the vSwitch that owns a vRouter. The map first turns the vRouter number into a realm name;
// then each vSwitch number in the map is tried as the context in which realmConfig is asked for
// that name. The first hit wins, and vSwitch is written only then.
bool getSubIdFromRealm(unsigned char& vSwitch, unsigned char vRouter) {
  using T = smdb_type_NamedIndex_class;
  if (!T::setSubscriberTablePtr() || !T::setRealmTablePtr()) return false;
  std::string realmName;
  if (!T::readMapEntry(namedIndexReader(smdb_table__index2name_map, nullptr), *T::realm_tablep, vRouter, realmName))
    return false;
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  refp<smdb_iterator> realm = namedIndexReader(*T::realm_tablep, env.get());
  refp<smdb_iterator> vSwitches = namedIndexReader(smdb_table__index2name_map, nullptr);
  if (!realm || !vSwitches || !realm->row().fromString(0, realmName)) return false;
  const uint32_t vSwitchTable = T::subscriber_tablep->id();
  setIndex2NameKeys(*vSwitches, vSwitchTable, 0);
  // With the index cleared only the table id is set, so the walk starts at the first entry of that
  // table and not behind index 0.
  vSwitches->row().clearField(I2N_INDEX);
  // The map holds entries of several tables, so the walk ends as soon as the table id changes. An
  // entry without an id reads as kNoIndex and ends it too.
  while (vSwitches->next() && fieldNumber(vSwitches->row(), I2N_TABLEID) == vSwitchTable) {
    const uint32_t index = fieldNumber(vSwitches->row(), I2N_INDEX);
    // Index 3 gives 0x0300, the vSwitch in the high byte and 0 for the vRouter. realm was made
    // with this env, so it must be changed before each get().
    env->subRealm = (env->subRealm & 0xFFFF0000u) | ((index << 8) & 0xFFFF);
    if (realm->get()) {
      vSwitch = uint8_t(index);
      return true;
    }
  }
  return false;
}

}  // namespace cairn
