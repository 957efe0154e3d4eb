// Named indexes in the management applications (CLI, web, SNMP, RMON): a
// name becomes an index, and an index a name, by row requests to the
// broker; the applications never assign indexes and never read or write
// the saved configuration through this type. They add the choices of the
// CLI and of web forms, the web control, and the blank-padded byte form of
// the padded kinds.

#include <cstring>
#include <string>

#include "cairn/util/message.h"
#include "cairn/util/refp.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/htmlform.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/smdb/view_props.h"
#include "cairn/types/NamedIndex.h"
#include "cairn/types/authprofile.h"
#include "cairn/types/index2name_map.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {

namespace {

// Resolves in two directions: lookupIndex fetches the base table row that carries the name, while
// lookupName goes through nameFromMap to the index-to-name map. Both first fill a new cairn_env
// with setUpCorrectEnv, since the level of the base table decides which part of the realm word
// applies. The slots for assigning indexes and for the CDB form refuse or return null bytes. For
// web forms, htmlControl combines isExtended and haveChoices to pick the kind of control.
smdb_type_NamedIndex_class NamedIndex_object("genericMgmtInstance", nullptr, 0, 0xFFFFFFFE);

// Named-index fields whose choices are a closed list: (table, base table).
const char* const notExtendedMap[][2] = {
    {"filterProfileRule", "eventModule"},
    {"TESSERA_sslcsr", "tessera_keypairs"},
    {"TESSERA_export", "tessera_keypairs"},
    {"NatHostIPRangeTable", "DynNatTable"},
    {nullptr, nullptr},
};

// A kind is recognised by any part of its kindName, so one name can carry several traits:
// paddedNamedIndexOrNone would be padded and would also offer "none".
bool kind_has(const smdb_type_NamedIndex_class& type, const char* what) {
  return std::strstr(type.kindName, what) != nullptr;
}

bool is_padded(const smdb_type_NamedIndex_class& type) {
  return kind_has(type, "paddedNamedIndex") || kind_has(type, "paddedVRouter") ||
         kind_has(type, "paddedExistingVRouter");
}

constexpr size_t kPaddedBytes = 64;

void log_no_context(const smdb_iterator& it) {
  message_fmt(7, "Failed setting up correct cairn_env in NamedIndex lookup", "%s", it.table().getDisplayName());
}

}  // namespace

smdb_type& smdb_type_NamedIndex_instance = NamedIndex_object;

// The result is null when no default iterator maker is set, so callers have to test it.
smdb_iterator* namedIndexReader(smdb_table& table, cairn_env* env) { return sigIterator(table, env); }

smdb_iterator* index2name_map_makeIterator(cairn_env* env) { return sigIterator(smdb_table__index2name_map, env); }

smdb_iterator* authprofile_iterator(smdb_table& profiles) { return sigIterator(profiles, nullptr); }

// --- Slots of the management applications' build

bool smdb_type_NamedIndex_class::isExtended(const smdb_table& table, unsigned int) {
  if (!baseTableName) return true;
  // The loop also visits the closing null pair, hence the test of pair[0] before strcmp. Both
  // names must match: filterProfileRule is closed for the base table eventModule and stays
  // extended for any other base table.
  for (const auto& pair : notExtendedMap)
    if (pair[0] && std::strcmp(pair[0], table.getName()) == 0 && std::strcmp(pair[1], baseTableName) == 0) return false;
  return true;
}

bool smdb_type_NamedIndex_class::fromString(void* v, const std::string& text) {
  // The true argument refuses two dots in a row: a.b can pass, a..b cannot.
  return parseName(valueOf(v), text, true);
}

const smdb_bytes smdb_type_NamedIndex_class::toBytes(const void* v) const {
  const NamedIndex& value = constValueOf(v);
  // A name that already fills the 64 bytes goes out unpadded, which also keeps the memcpy below
  // within the buffer. The name "lan" becomes 3 letters and 61 blanks.
  if (!is_padded(*this) || value.nameLength() >= kPaddedBytes) return value.nameBytes();
  unsigned char padded[kPaddedBytes];
  std::memset(padded, ' ', sizeof padded);
  std::memcpy(padded, value.name(), value.nameLength());
  smdb_bytes copy(padded, int(sizeof padded), true);
  return copy.data ? copy : smdb_bytes::nullBytes_;
}

bool smdb_type_NamedIndex_class::fromBytes(void* v, const smdb_bytes& b) {
  std::string text(reinterpret_cast<const char*>(b.data), b.length);
  // Cutting at the first blank undoes the padding and loses nothing of a name, since parseName
  // does not admit blanks. Without a blank, find gives npos and substr keeps the whole text.
  if (is_padded(*this)) text = text.substr(0, text.find(' '));
  return fromString(v, text);
}

const smdb_bytes smdb_type_NamedIndex_class::toCDB(const void*, const smdb_iterator&) const {
  return smdb_bytes::nullBytes_;
}

bool smdb_type_NamedIndex_class::fromCDB(void*, const smdb_bytes&, const smdb_iterator&) { return false; }

// Signals use getBytes here and setValue in fromSignal as a pair, apart from the name form of
// toBytes and fromBytes; a change to one side needs the same change to the other.
const smdb_bytes smdb_type_NamedIndex_class::toSignal(const void* v, const smdb_iterator&) const {
  return constValueOf(v).getBytes();
}

bool smdb_type_NamedIndex_class::fromSignal(void* v, const smdb_bytes& b, const smdb_iterator&) {
  return valueOf(v).setValue(b);
}

bool smdb_type_NamedIndex_class::haveChoices(const std::string& prefix, std::vector<std::string>& choices,
                                             std::vector<std::string>& helps, const smdb_iterator* it,
                                             const unsigned int&, token::action action) const {
  // The empty list of query terms sets no filter, so the rows of the base table are offered as the
  // context and the prefix allow.
  return baseRowChoices(prefix, choices, helps, it, action, kind_has(*this, "NamedIndexOrNone") ? "none" : nullptr, {});
}

void smdb_type_NamedIndex_class::htmlControl(unsigned int fx, const smdb_iterator* it, std::ostringstream& os,
                                             const char* name, const char* value, const char* style) {
  smdb_table& table = it->table();
  bool offer = baseTableName != nullptr;
  // A key field offers choices only when the result is exactly 0. A view built on the base table
  // gives 1 and a view without properties gives -1, and both turn the offer off.
  if (offer && fx < table.nKeys()) offer = isViewDerrivedFromTable(table, baseTableName) == 0;
  std::vector<std::string> choices, helps, values;
  // withChoices is also false when the offer stands but haveChoices finds no row, so the branch
  // below covers both cases.
  const bool withChoices = offer && haveChoices("", choices, helps, it, fx, token::completion);
  const bool extended = isExtended(table, fx);
  if (!withChoices) {
    // The text input is left out only for a closed list that has nothing to pick and no current
    // value. If there is a value, it is still shown in an input.
    if (!offer || extended || value) {
      const std::string size = HtmlForm::sizeText(width());
      HtmlForm::AddInput(os, "text", name, value, HtmlForm::orDefault(size), DEFAULT, false, false, style);
    } else {
      HtmlForm::MakeNoChoices(os, name);
    }
  } else if (extended) {
    const bool isChoice = value && HtmlForm::findInVector(choices, value) >= 0;
    HtmlForm::MakeExtendedDropDown(os, name, choices, helps, values, "<text>", isChoice, width(), value, style);
  } else {
    // A null value is turned into an empty string for this control, while the extended one above
    // is handed the null as it is.
    HtmlForm::MakeFieldDropDown(os, table, fx, name, choices, helps, values, value ? value : "", style);
  }
}

// --- Resolution through the broker

bool smdb_type_NamedIndex_class::lookupIndex(const void* v, const smdb_iterator& it) const {
  // Despite the const pointer the value itself is changed: the index found is stored in it, and a
  // later call returns at the next line without a request.
  NamedIndex& value = valueOf(v);
  if (value.hasIndex()) return true;
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  // An empty name can match no row, so it takes the same exit as an unknown base table and never
  // reaches the broker.
  smdb_table* base = value.empty() ? nullptr : getTable(it);
  if (!base || !setUpCorrectEnv(*env, it, base)) {
    log_no_context(it);
    return false;
  }
  return lookupIndex(value, it, *env, base);
}

bool smdb_type_NamedIndex_class::lookupIndex(const NamedIndex& v, const smdb_iterator&, cairn_env& env,
                                             smdb_table* table) const {
  refp<smdb_iterator> rows = sigIterator(*table, &env);
  // Field 0 is the key: the name is placed there first, and get() then fetches the row with that
  // key. A name that the field refuses ends the lookup before any request.
  if (!rows || !rows->row().fromString(0, v.name()) || !rows->get()) return false;
  // The cast writes into the caller's value, so v must refer to an object that was not itself
  // defined const.
  const_cast<NamedIndex&>(v).setIndex(rowIndex(rows->row()));
  return true;
}

bool smdb_type_NamedIndex_class::assignIndex(const void*, const smdb_iterator&) const { return false; }

bool smdb_type_NamedIndex_class::unassignIndex(const void*, const smdb_iterator&) const { return false; }

bool smdb_type_NamedIndex_class::lookupName(const void* v, const smdb_iterator& it) const {
  NamedIndex& value = valueOf(v);
  if (!value.hasIndex()) return false;
  // The lookup gets an environment of its own, so setUpCorrectEnv can narrow the realm word
  // without touching the environment of the iterator.
  refp<cairn_env> env = new cairn_env(false, CAIRN_APP_INTERNAL);
  smdb_table* base = getTable(it);
  if (!base || !setUpCorrectEnv(*env, it, base)) {
    log_no_context(it);
    return false;
  }
  return nameFromMap(value, *env, *base);
}

// --- Views

int isViewDerrivedFromTable(smdb_table& t, const char* name) {
  // The result has three values: 1 when a base table of that name is found, 0 when none is or t is
  // no view, and -1 when a view has no properties.
  if (!t.isView()) return 0;
  const view_props* view = t.viewProps();
  if (!view) return -1;
  int found = 0;
  // The list ends with a null pointer, and nested views are followed to their own base tables. The
  // walk goes on only while found is 0, so a -1 from a nested view ends it just as a match does,
  // even if a later entry would match.
  for (smdb_table* const* base = view->base_tables; base && *base && found == 0; ++base)
    found = (*base)->kind() == KIND_VIEW ? isViewDerrivedFromTable(**base, name)
                                         : int(std::strcmp((*base)->getName(), name) == 0);
  return found;
}

}  // namespace cairn
