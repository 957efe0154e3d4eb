// The monitor tests' row store, database and alarm events.

#include "rmon_fixture.h"

#include <algorithm>

#include "monitor/vigil_events.h"

namespace monitor::test {

namespace {

// The iterator factory is a plain function with no argument for a store, so the iterators reach
// the rows through this pointer. It holds one store at a time.
RowStore* g_store = nullptr;

// The vSwitch is the high byte of the word and the vRouter the low one. A level 1 table drops the
// vRouter, so 0x0203 becomes 0x0200, and a level 0 table has one list for all words.
uint32_t masked(const cairn::smdb_table& table, uint32_t subRealm) {
  static const uint32_t masks[] = {0, 0xFF00, 0xFFFF, 0xFFFF};
  return subRealm & masks[table.level() & 3];
}

// The rows of the store for the iterator's table and environment.
class store_iterator : public cairn::smdb_iterator {
 public:
  using smdb_iterator::smdb_iterator;

  // The row of the keys; a walk's first step begins here.
  cairn::cairn_err get_imp() override {
    // The word is noted before the search, so a walk that finds no row still leaves its trace.
    if (!positioned() && walked()) g_store->walkedIn.push_back(env() ? env()->subRealm & 0xFFFF : 0);
    RowStore::Rows& rows = rows_here();
    // Equality is expressed as neither row being less than the other, since rows are ordered by
    // their keys. A table without keys has nothing to compare, and its first row is taken.
    const auto at = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
      return table().nKeys() == 0 || (!(*r < row()) && !(row() < *r));
    });
    return take(at == rows.end() ? nullptr : at->get());
  }

  // The first row after the keys.
  cairn::cairn_err next_imp() override {
    // Without keys no row comes after another, so the step is left to the base class.
    if (table().nKeys() == 0) return smdb_iterator::next_imp();
    RowStore::Rows& rows = rows_here();
    // The position is the key held in the iterator, not a place in the list. Stored rows with the
    // same key as the current one are passed over.
    const auto at = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return row() < *r; });
    return take(at == rows.end() ? nullptr : at->get());
  }

 private:
  // A watched table, not one of the walks' vSwitches and vRouters.
  bool walked() const {
    // The walks that resolve selections use these same iterators. Without this test their steps
    // would be mixed into walkedIn, and the tests could not compare it with the words of the
    // sampled table.
    const std::string name = table().getName();
    return name != "subscriberConfig" && name != "realmConfig";
  }
  RowStore::Rows& rows_here() { return g_store->rows(table(), env() ? env()->subRealm : 0); }

  cairn::cairn_err take(const cairn::smdb_row* stored) {
    if (!stored) return cairn::CAIRN_NO_ENTRY;
    // The iterator's own row is assigned from the stored one, and the time stamp is the clock at
    // this moment. A test can therefore move the clock between two polls of an unchanged row.
    row() = *stored;
    timestamp64 = g_store->clock;
    return cairn::CAIRN_SUCCESS;
  }
};

cairn::smdb_iterator* make_store_iterator(cairn::cairn_env* env, cairn::smdb_table& table) {
  return new store_iterator(table, env);
}

}  // namespace

RowStore::RowStore() {
  g_store = this;
  cairn::smdb_table::defaultMakeIterator = make_store_iterator;
}

RowStore::~RowStore() {
  cairn::smdb_table::defaultMakeIterator = nullptr;
  g_store = nullptr;
}

void RowStore::clear() {
  rows_.clear();
  walkedIn.clear();
  clock = 0;
}

// Asking for a place that has no rows makes an empty list there, so a walk of it ends with
// CAIRN_NO_ENTRY.
RowStore::Rows& RowStore::rows(const cairn::smdb_table& table, uint32_t subRealm) {
  return rows_[{&table, masked(table, subRealm)}];
}

void RowStore::put(cairn::smdb_table& table, uint8_t vs, uint8_t vr, const std::vector<std::string>& fields) {
  std::unique_ptr<cairn::smdb_row> row(cairn::smdb_row::newInstance(table));
  for (unsigned fx = 0; fx < fields.size(); ++fx)
    if (!fields[fx].empty()) {
      EXPECT_TRUE(row->fromString(fx, fields[fx])) << table.getName() << " " << fields[fx];
    }
  Rows& here = rows(table, uint32_t(vs) << 8 | vr);
  // The row goes before the first greater one, which keeps the key order next_imp relies on. A row
  // with an equal key is added behind the earlier one, not put in its place.
  const auto at = std::find_if(here.begin(), here.end(), [&](const auto& r) { return *row < *r; });
  here.insert(at, std::move(row));
}

void RowStore::set(cairn::smdb_table& table, uint8_t vs, uint8_t vr, const std::string& key, const std::string& field,
                   const std::string& value) {
  for (auto& row : rows(table, uint32_t(vs) << 8 | vr)) {
    // In a table without keys the first row is the one changed, whatever key was passed.
    if (table.nKeys() && row->toString(0) != key) continue;
    for (unsigned fx = 0; fx < table.nFields(); ++fx)
      if (field == table.getFieldName(fx)) {
        ASSERT_TRUE(row->fromString(fx, value)) << field << " " << value;
      }
    return;
  }
  ADD_FAILURE() << "no row " << key << " of " << table.getName();
}

void RowStore::vSwitch(const std::string& name, uint32_t number) {
  put(*cairn::smdb_table::lookupTableByName("subscriberConfig"), 0, 0, {name, std::to_string(number)});
}

void RowStore::vRouter(uint8_t vs, const std::string& name, uint32_t number) {
  put(*cairn::smdb_table::lookupTableByName("realmConfig"), vs, 0, {name, std::to_string(number)});
}

// The process becomes the event manager before the database exists, so alarms raised in the body
// arrive where raisedAlarms() can receive them. Rows, database and environment are released inside
// the same kernel, because their memory belongs to it. The store ends empty, so one test can call
// this several times.
void MonitorTest::run(const std::function<void()>& body) {
  loadmod::test::in_fresh_kernel_to_the_end([&](const std::string&) {
    loadmod::test::be_the_event_manager();
    database = std::make_unique<RmonDb>();
    env = new cairn::cairn_env(false, cairn::CAIRN_APP_INTERNAL);
    db = database.get();
    provision();
    body();
    store.clear();
    db = nullptr;
    database.reset();
    env = nullptr;
  });
}

// Each field is found by name and set from its text, then the hook is called as for a real
// request. The iterator is handed back with the answer, so a test can read what the hook wrote
// into the row.
MonitorTest::Answer MonitorTest::change(cairn::smdb_iterator::op_t op,
                                        const std::map<std::string, std::string>& fields) {
  cairn::smdb_table& table = *cairn::smdb_table::lookupTableByName("alarmConfig");
  Answer answer{0, "", std::unique_ptr<cairn::smdb_iterator>(table.makeIterator(env.get()))};
  for (const auto& [name, text] : fields) {
    unsigned fx = 0;
    EXPECT_TRUE(answer.row->getFieldIndex(name.c_str(), fx)) << name;
    EXPECT_TRUE(answer.row->row().fromString(fx, text)) << name << " " << text;
  }
  answer.code = answer.row->notify_imp(op);
  if (answer.code == cairn::CAIRN_INVALID_FIELD) answer.field = table.getFieldName(answer.row->getInvalidField());
  return answer;
}

std::vector<AlarmEvent> raisedAlarms() {
  std::vector<AlarmEvent> out;
  const uint32_t first = vigil_evt_alarm_triggered[0]->id;
  for (;;) {
    // The zero timeout makes this a drain of what has already arrived: it ends at the first moment
    // no event is waiting. Other signals are not selected and stay queued.
    ose::SIGNAL* sig = ose::receive_w_tmo(0, loadmod::test::Sel{loadmod::EVT_SIGNAL});
    if (!sig) return out;
    const uint32_t id = ose::get32(sig, loadmod::EVT_OFF_ID);
    // The events of the eight levels have consecutive ids, so the distance from the first is the
    // level.
    if (id >= first && id < first + 8) {
      constexpr size_t at = loadmod::EVT_HEADER_BYTES;
      AlarmEvent e;
      e.level = id - first;
      e.direction = loadmod::test::text_at(sig, at, kAlarmShortText);
      // The arguments lie packed behind the header: a text of 15 bytes, a word at 15, a text of
      // 100 bytes at 19, two texts of 15 at 119 and 134, then words at 149 and 153. A change to a
      // text's size moves every offset after it.
      e.index = ose::get32(sig, at + 15);
      e.command = loadmod::test::text_at(sig, at + 19, kAlarmCommandText);
      e.lastValue = loadmod::test::text_at(sig, at + 119, kAlarmShortText);
      e.threshold = loadmod::test::text_at(sig, at + 134, kAlarmShortText);
      e.exceeded = ose::get32(sig, at + 149);
      e.interval = ose::get32(sig, at + 153);
      out.push_back(e);
    }
    // Events that were passed over are freed too.
    ose::free_buf(&sig);
  }
}

}  // namespace monitor::test
