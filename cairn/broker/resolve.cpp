// Name and index resolution: the index of a name in a table whose key is a
// named index, the name of an index from index2name_map, and the hidden
// table through which an IP layer learns its vRouter's name.
//
// The requests carry no management header: CAIRN_RESOLVE_NAME holds the
// vSwitch/vRouter word at 8 and, at 12 and 16, the offsets (from 20) of the
// name and the table name; CAIRN_RESOLVE_INDEX holds the word at 8, the
// index at 12 and the table name from 16. Every offset and string is
// checked against the signal: a request from another module is outside
// input.

#include <cstring>
#include <new>
#include <string>

#include "cairn/broker/broker.h"
#include "cairn/broker/events/broker_events.h"
#include "cairn/util/refp.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/index2name_map.h"

namespace cairn {
namespace {

constexpr size_t kWord = 8;
constexpr size_t kNameOffset = 12, kTableNameOffset = 16, kStrings = 20;  // CAIRN_RESOLVE_NAME
constexpr size_t kIndex = 12, kTableName = 16;                            // CAIRN_RESOLVE_INDEX
// CAIRN_RESOLVE_RESP
constexpr size_t kAnswerResult = 12, kAnswerIndex = 16, kAnswerTableAt = 20, kAnswerNameAt = 24, kAnswerStrings = 28;
constexpr uint32_t kUnresolved = 0xFFFFFFFF;
constexpr char kResolverTable[] = "ipResolver";

// The text that begins at `offset` of the signal; false when the offset
// lies outside it or the text does not end inside it.
bool text_at(ose::SIGNAL* sig, uint64_t offset, std::string& text) {
  const ose::OSBUFSIZE size = ose::sigsize(&sig);
  if (offset >= size) return false;
  const char* start = reinterpret_cast<const char*>(sig) + offset;
  const void* end = std::memchr(start, 0, size - offset);
  if (!end) return false;
  text.assign(start, static_cast<const char*>(end));
  return true;
}

uint32_t word_of(ose::SIGNAL* sig) { return ose::sigsize(&sig) >= kWord + 4 ? ose::get32(sig, kWord) : 0; }

// The environment of a resolution: the system's own, in the request's
// vSwitch/vRouter.
refp<cairn_env> resolving_env(uint32_t word) {
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  env->subRealm = word & 0xFFFF;
  return env;
}

// Sends the answer: the table name and the name at 28, the code and the
// index; nothing when no signal can be had.
void answer(ose::SIGNAL* request, const std::string& table, const std::string& name, cairn_err result, uint32_t index,
            const char* handler) {
  const ose::OSBUFSIZE size = ose::OSBUFSIZE(table.size() + name.size() + 34);
  ose::SIGNAL* sig = broker_new_answer(CAIRN_RESOLVE_RESP, size, handler);
  if (!sig) return;
  auto* s = reinterpret_cast<uint8_t*>(sig);
  ose::put32(s, kWord, word_of(request));
  ose::put32(s, kAnswerResult, result);
  ose::put32(s, kAnswerIndex, index);
  ose::put32(s, kAnswerTableAt, 0);
  ose::put32(s, kAnswerNameAt, uint32_t(table.size() + 1));
  std::memcpy(s + kAnswerStrings, table.c_str(), table.size() + 1);
  std::memcpy(s + kAnswerStrings + table.size() + 1, name.c_str(), name.size() + 1);
  ose::send(&sig, ose::sender(&request));
}

bool named_table(const smdb_table& table) {
  return table.nKeys() && std::strcmp(table.getBaseType(0)->name(), "NamedIndex") == 0;
}

// The rows of the resolver table: its one field, the key, is a vRouter's
// named index. Decoding a request's key gave an index without name the
// vRouter's name (an index that names no vRouter failed there, 35), so a
// get or modify answers the key as it stands; there is nothing to walk and
// nothing to make or remove.
class resolver_iterator final : public smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;
  cairn_err get_imp() override { return named(); }
  cairn_err modify_imp() override { return named(); }
  cairn_err next_imp() override { return CAIRN_NO_ENTRY; }

 private:
  cairn_err named() { return row().toString(0).empty() ? CAIRN_NO_ENTRY : CAIRN_SUCCESS; }
};

}  // namespace

bool is_resolver_table(const smdb_table& table) { return std::strcmp(table.getName(), kResolverTable) == 0; }

smdb_iterator* make_resolver_iterator(smdb_table& table, cairn_env* env) {
  return new (std::nothrow) resolver_iterator(table, env);
}

int proc_resolve_name(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS from = ose::sender(&sig);
  std::string name, tableName;
  const bool readable = ose::sigsize(&sig) >= kStrings &&
                        text_at(sig, kStrings + uint64_t(ose::get32(sig, kNameOffset)), name) &&
                        text_at(sig, kStrings + uint64_t(ose::get32(sig, kTableNameOffset)), tableName);
  if (!readable) {
    answer(sig, "", "", CAIRN_INVALID_FIELD, kUnresolved, "proc_resolve_name()");
    return 0;
  }
  smdb_table* table = smdb_table::lookupTableByName(tableName.c_str());
  if (!table) {
    loadmod::genevent(&cairn_evt_resolvename_failed, from, name.c_str(), tableName.c_str(), "no such table");
    answer(sig, tableName, name, CAIRN_NO_TABLE, kUnresolved, "proc_resolve_name()");
    return 0;
  }
  if (!named_table(*table)) {
    loadmod::genevent(&cairn_evt_resolvename_failed, from, name.c_str(), tableName.c_str(),
                      "table's key is not of type NamedIndex");
    answer(sig, tableName, name, CAIRN_INVALID_FIELD, kUnresolved, "proc_resolve_name()");
    return 0;
  }
  refp<cairn_env> env = resolving_env(word_of(sig));
  refp<smdb_iterator> rows = table->makeIterator(env.get());
  if (!rows) {
    answer(sig, tableName, name, CAIRN_RESOURCE_LIMIT, kUnresolved, "proc_resolve_name()");
    return 0;
  }
  cairn_err result = CAIRN_INVALID_FIELD;
  uint32_t index = kUnresolved;
  if (rows->addQuery(0, name)) {
    if (rows->next()) {
      index = smdb_type_NamedIndex_class::rowIndex(rows->row());
      result = CAIRN_SUCCESS;
    } else {
      result = rows->result();
    }
  }
  if (result != CAIRN_SUCCESS && result != CAIRN_NO_ENTRY)
    loadmod::genevent(&cairn_evt_resolvename_failed, from, name.c_str(), tableName.c_str(),
                      rows->getErrorText(false).c_str());
  answer(sig, tableName, name, result, index, "proc_resolve_name()");
  return 0;
}

int proc_resolve_index(ose::SIGNAL* sig, uint32_t) {
  const ose::PROCESS from = ose::sender(&sig);
  std::string tableName;
  if (ose::sigsize(&sig) < kTableName || !text_at(sig, kTableName, tableName)) {
    answer(sig, "", "", CAIRN_INVALID_FIELD, ose::sigsize(&sig) >= kIndex + 4 ? ose::get32(sig, kIndex) : kUnresolved,
           "proc_resolve_index()");
    return 0;
  }
  const uint32_t index = ose::get32(sig, kIndex);
  smdb_table* table = smdb_table::lookupTableByName(tableName.c_str());
  if (!table) {
    loadmod::genevent(&cairn_evt_resolveindex_failed, from, index, tableName.c_str(), "no such table");
    answer(sig, tableName, "", CAIRN_NO_TABLE, index, "proc_resolve_index()");
    return 0;
  }
  // The indexes of vRouters are the appliance's: read in the system context.
  const bool realms =
      smdb_type_NamedIndex_class::setRealmTablePtr() && table == smdb_type_NamedIndex_class::realm_tablep;
  refp<cairn_env> env = resolving_env(realms ? 0 : word_of(sig));
  refp<smdb_iterator> map = smdb_table__index2name_map.makeIterator(env.get());
  if (!map) {
    answer(sig, tableName, "", CAIRN_RESOURCE_LIMIT, index, "proc_resolve_index()");
    return 0;
  }
  setIndex2NameKeys(*map, table->id(), index);
  std::string name;
  cairn_err result = CAIRN_SUCCESS;
  if (map->get()) {
    name = map->row().toString(I2N_NAME);
  } else {
    result = map->result();
    if (result != CAIRN_NO_ENTRY)
      loadmod::genevent(&cairn_evt_resolveindex_failed, from, index, tableName.c_str(),
                        map->getErrorText(false).c_str());
  }
  answer(sig, tableName, name, result, index, "proc_resolve_index()");
  return 0;
}

}  // namespace cairn
