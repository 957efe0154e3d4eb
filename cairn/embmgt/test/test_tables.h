// Hand-written tables over the generated codecs of the tests' document: rows
// kept in a map, and hooks that let a test change what an operation does.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent_test_schema.h"

namespace cairn::test {

// The operations work on the key and value fields inherited from the base: they look a row up by
// name and slot, and they answer by writing the fields back with fill. Every result passes through
// record, so refused and replaced operations are logged as well.
class TestRowsTable : public testRowsBaseTable {
 public:
  using testRowsBaseTable::testRowsBaseTable;

  struct Row {
    uint32_t count = 0;
    std::string note;
    uint32_t colour = 0;
    bool enabled = false;
    std::list<std::string> tags;
  };
  using Key = std::pair<std::string, uint32_t>;
  // Ordered by name, then slot; next_imp depends on this order.
  std::map<Key, Row> rows;

  // What operations ran, as "create a/1", in order.
  std::vector<std::string> log;

  // When set, runs in place of the operation and gives its result.
  std::function<cairn_err()> replace;

  // Ignores the replace hook and only leaves its mark in the log.
  cairn_err extern_imp() override { return record("externalize", CAIRN_SUCCESS); }

  // Takes the request being served, to answer it later.
  cairn_Signal_t* keep() { return takeRequest(); }

 protected:
  cairn_err get_imp() override {
    if (replace) return record("get", replace());
    auto it = rows.find({name, slot});
    if (it == rows.end()) return record("get", CAIRN_NO_ENTRY);
    fill(it->second);
    return record("get", CAIRN_SUCCESS);
  }

  cairn_err next_imp() override {
    if (replace) return record("next", replace());
    // Strictly greater than the given key, which need not exist: with rows a/1 and b/1, a walk
    // from a/5 gives b/1.
    auto it = rows.upper_bound({name, slot});
    if (it == rows.end()) return record("next", CAIRN_NO_ENTRY);
    set_name(it->first.first);
    set_slot(it->first.second);
    fill(it->second);
    return record("next", CAIRN_SUCCESS);
  }

  cairn_err create_imp() override {
    if (replace) return record("create", replace());
    if (rows.count({name, slot})) return record("create", CAIRN_DUPLICATE_ENTRY);
    rows[{name, slot}] = take();
    return record("create", CAIRN_SUCCESS);
  }

  cairn_err modify_imp() override {
    if (replace) return record("modify", replace());
    auto it = rows.find({name, slot});
    if (it == rows.end()) return record("modify", CAIRN_NO_ENTRY);
    Row given = take();
    Row& row = it->second;
    // take copies all five fields, including those the request did not bring, so each one is
    // stored only if present.
    if (isPresent(count_fx)) row.count = given.count;
    if (isPresent(note_fx)) row.note = given.note;
    if (isPresent(colour_fx)) row.colour = given.colour;
    if (isPresent(enabled_fx)) row.enabled = given.enabled;
    if (isPresent(tags_fx)) row.tags = given.tags;
    // Loads the merged row back into the fields, so they also hold the values that were not sent.
    fill(row);
    return record("modify", CAIRN_SUCCESS);
  }

  cairn_err remove_imp() override {
    if (replace) return record("delete", replace());
    return record("delete", rows.erase({name, slot}) ? CAIRN_SUCCESS : CAIRN_NO_ENTRY);
  }

 private:
  // Reads name and slot at the time of the call, so next_imp has to set them first. A replace hook
  // has already run by then and does not see its own entry.
  cairn_err record(const char* op, cairn_err result) {
    log.push_back(std::string(op) + " " + name + "/" + std::to_string(slot));
    return result;
  }
  Row take() const { return {count, note, colour, enabled, tags}; }
  void fill(const Row& r) {
    set_count(r.count);
    set_note(r.note);
    set_colour(r.colour);
    set_enabled(r.enabled);
    set_tags(r.tags);
    // Not stored but derived from count, and always above 32 bits: a count of 3 gives 0x100000003.
    set_wide(0x100000000ull + r.count);
  }
};

class TestConfigTable : public testConfigBaseTable {
 public:
  using testConfigBaseTable::testConfigBaseTable;
  std::vector<bool> flags;  // every flag a modify brought

 protected:
  cairn_err modify_imp() override {
    // An absent flag is recorded as false, so there is one entry for each modify.
    flags.push_back(isPresent(flag_fx) && flag);
    return CAIRN_SUCCESS;
  }
};

class TestRealmTable : public testRealmBaseTable {
 public:
  // who_ comes back as the owner field of a GET, which shows which of several registrations
  // answered.
  TestRealmTable(em_Lib* agent, uint32_t subRealm, std::string who)
      : testRealmBaseTable(agent, OWNER, subRealm), who_(std::move(who)) {}

 protected:
  cairn_err get_imp() override {
    set_owner(who_);
    return CAIRN_SUCCESS;
  }
  cairn_err next_imp() override { return CAIRN_NO_ENTRY; }

 private:
  std::string who_;
};

}  // namespace cairn::test
