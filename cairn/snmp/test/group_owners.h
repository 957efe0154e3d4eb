// Owners of the MIB groups' test tables (test/schema), rows kept in maps.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "broker_fixture.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "cairn/smdb/cairn_env.h"
#include "group_mib.h"
#include "snmp_engine_test_schema.h"

namespace cairn::test {

// A row's values.
struct GroupRow {
  std::string label;
  // Sent with every row but not taken from a request, so it changes only when rows is written
  // directly.
  uint64_t octets = 0;
  uint32_t limit = 0;
  // Tell a value that was not given from an empty text or a 0: load leaves the field out of the
  // answer when its flag is false.
  bool hasLabel = false, hasLimit = false;
};

// What an owner saw: its requests by kind and the last request's header.
struct OwnerSeen {
  // Counted on entry, so refused requests and those given the fixed answer are included.
  int gets = 0, nexts = 0, creates = 0, modifies = 0, removes = 0;
  std::string profile;  // of the request header
  // Copies of the rows as accepted creates left them; refused creates add nothing and later
  // modifies do not show.
  std::vector<GroupRow> createdWith;
};

// Keys of a table as sortable text and back.
struct NoKey {
  // Every request gets the same key, so requests can reach one row at most.
  template <class B>
  static std::string of(const B&) {
    return "";
  }
  template <class B>
  static void put(B&, const std::string&) {}
  // A next therefore starts at the first row each time.
  template <class B>
  static bool any(const B&) {
    return false;
  }
};
struct IndexKey {
  template <class B>
  static std::string of(const B& b) {
    char text[16];
    // Flipping the sign bit makes text order follow signed order: -1 gives 7fffffff, 0 gives
    // 80000000 and 7 gives 80000007. The fixed width of eight digits is needed for the same
    // reason.
    std::snprintf(text, sizeof text, "%08x", uint32_t(b.index) ^ 0x80000000u);
    return text;
  }
  template <class B>
  static void put(B& b, const std::string& k) {
    // Reads just the first eight digits, which lets IndexAddressKey pass its longer key here.
    b.set_index(int32_t(uint32_t(std::stoul(k.substr(0, 8), nullptr, 16)) ^ 0x80000000u));
  }
  template <class B>
  static bool any(const B& b) {
    // Asks for presence, not value, so an index of 0 still counts as a key.
    return b.isPresent(B::index_fx);
  }
};
struct IndexAddressKey {
  template <class B>
  static std::string of(const B& b) {
    char text[20];
    // The address is unsigned and needs no flip: index 7 with 0x0a010203 gives 800000070a010203.
    // Index first makes it the major sort key.
    std::snprintf(text, sizeof text, "%08x%08x", uint32_t(b.index) ^ 0x80000000u, b.address);
    return text;
  }
  template <class B>
  static void put(B& b, const std::string& k) {
    IndexKey::put(b, k);
    b.set_address(uint32_t(std::stoul(k.substr(8), nullptr, 16)));
  }
  template <class B>
  static bool any(const B& b) {
    // The index alone decides; an address without an index does not count as a starting point.
    return b.isPresent(B::index_fx);
  }
};
struct NameKey {
  template <class B>
  static std::string of(const B& b) {
    // Names sort by their bytes, the order the identifiers of an implied key also have.
    return b.name;
  }
  template <class B>
  static void put(B& b, const std::string& k) {
    b.set_name(k);
  }
  template <class B>
  static bool any(const B& b) {
    return b.isPresent(B::name_fx);
  }
};

template <class Base, class Key>
class GroupOwner : public Base {
 public:
  using Base::Base;
  // Sorted by key text, which is what makes next walk the rows in order.
  std::map<std::string, GroupRow> rows;
  OwnerSeen seen;
  // A field the owner refuses in a modify (35, the field named); -1: none.
  int refusedField = -1;
  // A create without a label is refused (35): the label is required.
  bool labelRequired = false;
  // The result of every request instead of serving it (0: serve).
  cairn_err answer = CAIRN_SUCCESS;

 protected:
  cairn_err get_imp() override {
    ++seen.gets;
    // Comes before any lookup, so the profile is noted and a fixed answer leaves the rows
    // untouched.
    if (!note()) return answer;
    auto it = rows.find(Key::of(*this));
    if (it == rows.end()) return CAIRN_NO_ENTRY;
    load(it->first, it->second);
    return CAIRN_SUCCESS;
  }
  cairn_err next_imp() override {
    ++seen.nexts;
    if (!note()) return answer;
    // Strictly greater, and the key need not exist: with rows 1 and 3, a next from 2 or from 1
    // gives 3, and from 3 gives no entry.
    auto it = Key::any(*this) ? rows.upper_bound(Key::of(*this)) : rows.begin();
    if (it == rows.end()) return CAIRN_NO_ENTRY;
    load(it->first, it->second);
    return CAIRN_SUCCESS;
  }
  cairn_err create_imp() override {
    ++seen.creates;
    if (!note()) return answer;
    if (rows.count(Key::of(*this))) return CAIRN_DUPLICATE_ENTRY;
    // Must precede rows[...] below, which would insert an empty row for a refused create.
    if (labelRequired && !this->isPresent(Base::label_fx)) {
      this->flagField(Base::label_fx);
      return CAIRN_INVALID_FIELD;
    }
    GroupRow& row = rows[Key::of(*this)];
    store(row);
    seen.createdWith.push_back(row);
    return CAIRN_SUCCESS;
  }
  cairn_err modify_imp() override {
    ++seen.modifies;
    if (!note()) return answer;
    auto it = rows.find(Key::of(*this));
    if (it == rows.end()) return CAIRN_NO_ENTRY;
    // Checked before store, so a refused modify changes none of the row's fields.
    if (refusedField >= 0 && this->isPresent(unsigned(refusedField))) {
      this->flagField(unsigned(refusedField));
      return CAIRN_INVALID_FIELD;
    }
    store(it->second);
    return CAIRN_SUCCESS;
  }
  cairn_err remove_imp() override {
    ++seen.removes;
    if (!note()) return answer;
    return rows.erase(Key::of(*this)) ? CAIRN_SUCCESS : CAIRN_NO_ENTRY;
  }

 private:
  // Notes the request's header; false when the owner answers `answer`.
  bool note() {
    // Without a current request the last noted profile stays.
    if (const cairn_Signal_t* sig = this->currentRequest()) {
      const auto* bytes = reinterpret_cast<const char*>(sig);
      // The length is bounded because a profile that fills its field may have no terminator.
      seen.profile.assign(bytes + kSubRealm + CairnHeader::kProfile,
                          strnlen(bytes + kSubRealm + CairnHeader::kProfile, CairnHeader::kProfileChars));
    }
    return answer == CAIRN_SUCCESS;
  }
  void load(const std::string& key, const GroupRow& row) {
    // A next lands on another row than the one asked for, so the key has to be written back too.
    Key::put(*this, key);
    if (row.hasLabel) this->set_label(row.label);
    this->set_octets(row.octets);
    if (row.hasLimit) this->set_limit(row.limit);
  }
  void store(GroupRow& row) {
    // Only fields present in the request are copied; a modify of the limit alone keeps the label.
    if (this->isPresent(Base::label_fx)) {
      row.label = this->label;
      row.hasLabel = true;
    }
    if (this->isPresent(Base::limit_fx)) {
      row.limit = this->limit;
      row.hasLimit = true;
    }
  }
};

using ScalarsOwner = GroupOwner<snmpTestScalarsBaseTable, NoKey>;
using IntIpOwner = GroupOwner<snmpTestIntIpBaseTable, IndexAddressKey>;
using NamedOwner = GroupOwner<snmpTestNamedBaseTable, NameKey>;
using ImpliedOwner = GroupOwner<snmpTestImpliedBaseTable, NameKey>;
using ScopedOwner = GroupOwner<snmpTestScopedBaseTable, NameKey>;
using RowStatusOwner = GroupOwner<snmpTestRowStatusBaseTable, IndexKey>;
using EntryStatusOwner = GroupOwner<snmpTestEntryStatusBaseTable, IndexKey>;

}  // namespace cairn::test
