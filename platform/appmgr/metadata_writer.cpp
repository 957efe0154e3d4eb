// The schema parser's row requests to the broker.

#include "appmgr/metadata_writer.h"

#include <cstring>
#include <map>

#include "cairn/embmgt/signals/cairn_err.h"
#include "cairn/embmgt/signals/cairn_signals.h"
#include "ose/bytes.h"

namespace appmgr {
namespace {

constexpr ose::OSTIME kAnswerWait = 5000;
constexpr uint32_t kTagTableName = 1;
constexpr uint32_t kFieldTags = 256;
constexpr uint32_t kNoIndex = 0xFFFFFFFF;
// The subscriber word of a request of the whole system.
constexpr uint32_t kSystemSubRealm = 255 << 8;

// A field area being written: tag-length-value fields, each padded to 4.
class field_area {
 public:
  void field(uint32_t tag, const std::string& value) {
    word(tag);
    word(uint32_t(value.size()));
    append(value);
  }
  const std::string& bytes() const { return bytes_; }

  // A list's value: the element count, then each element's length and
  // bytes, padded to 4.
  static std::string list(const std::vector<std::string>& elements) {
    field_area list;
    list.word(uint32_t(elements.size()));
    for (const std::string& e : elements) {
      list.word(uint32_t(e.size()));
      list.append(e);
    }
    return list.bytes_;
  }

  static std::string word_bytes(uint32_t v) {
    std::string bytes(4, '\0');
    ose::put32(bytes.data(), 0, v);
    return bytes;
  }

 private:
  void word(uint32_t v) { bytes_ += word_bytes(v); }
  void append(const std::string& value) {
    bytes_ += value;
    bytes_.resize((bytes_.size() + 3) & ~size_t(3), '\0');
  }
  std::string bytes_;
};

// What the rows of one document are written with.
struct context {
  ose::PROCESS broker;
  ose::SIGSELECT died;
  metadata_ids ids;
  uint32_t request_id = 0;
  // The tables whose drawn ids later rows use, each with the number of its
  // field "id".
  std::map<std::string, uint8_t> drawn_field;
};

// One value as it travels.
std::string encoded(const metadata_field& f, const metadata_ids& ids) {
  const metadata_value& v = f.value;
  switch (f.codec) {
    case metadata_codec::number:
      if (v.kind == metadata_value::drawn) {
        auto id = ids.drawn.find(v.text_value);
        return field_area::word_bytes(id == ids.drawn.end() ? kNoIndex : id->second);
      }
      return field_area::word_bytes(
          v.kind == metadata_value::table_id ? (ids.table_id << 8 | v.unsigned_value) & 0xFFFFFF : v.unsigned_value);
    case metadata_codec::boolean: return std::string(1, char(v.unsigned_value ? 1 : 0));
    case metadata_codec::text: return (v.kind == metadata_value::module ? ids.module : v.text_value) + '\0';
    case metadata_codec::bytes: return v.text_value;
    case metadata_codec::named_index: return field_area::word_bytes(kNoIndex) + v.text_value + '\0';
  }
  return {};
}

// The request for `row` (its fields by number, a list's elements together)
// under the number `number`.
ose::SIGNAL* request(ose::SIGSELECT number, const metadata_row& row, const context& c) {
  field_area area;
  area.field(kTagTableName, row.table + '\0');
  for (const auto& [n, value] : metadata_row_values(row, c.ids)) area.field(kFieldTags + n, value);
  const std::string& bytes = area.bytes();
  ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(cairn::kArea + bytes.size()), number);
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, cairn::kArea - 4);
  ose::put32(sig, cairn::kSigVersion, cairn::CAIRN_SIG_VERSION);
  ose::put32(sig, cairn::kSubRealm, kSystemSubRealm);
  ose::put32(sig, cairn::kRequestId, c.request_id);
  ose::put32(sig, cairn::kEnvWord, ose::current_process());
  ose::put32(sig, cairn::kTableId, 0xFFFFFFFF);
  ose::put32(sig, cairn::kAreaLength, uint32_t(bytes.size()));
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + cairn::kArea, bytes.data(), bytes.size());
  return sig;
}

// The index word at the head of field `tag` of an answer's row; none when
// the answer lacks the field or its area runs past the signal.
uint32_t key_index(ose::SIGNAL* answer, ose::OSBUFSIZE size, uint32_t tag) {
  const uint32_t length = ose::get32(answer, cairn::kAreaLength);
  if (length > size - cairn::kArea) return kNoIndex;
  const auto* area = reinterpret_cast<const uint8_t*>(answer) + cairn::kArea;
  for (uint32_t at = 0; length - at >= 8;) {
    const uint32_t n = ose::get32(area, at + 4);
    if (n > length - at - 8) return kNoIndex;
    if ((ose::get32(area, at) & 0xFFFFFF) == tag) return n >= 4 ? ose::get32(area, at + 8) : kNoIndex;
    at += 8 + ((n + 3) & ~3u);
    if (at > length) return kNoIndex;
  }
  return kNoIndex;
}

struct answer {
  rows_written came = rows_written::broker_silent;  // written when the answer came
  uint32_t code = 0;
  uint32_t index = kNoIndex;  // of the row's field `key`, when asked for
};

// Sends the request of `number` for `row` and waits for its answer; `field`
// is the number of the field whose first word `index` takes (none: 0xFFFF).
answer ask(ose::SIGSELECT number, const metadata_row& row, context& c, uint32_t field);

answer ask(ose::SIGSELECT number, const metadata_row& row, context& c, const metadata_field* key = nullptr) {
  return ask(number, row, c, key ? uint32_t(key->number) : 0xFFFF);
}

answer ask(ose::SIGSELECT number, const metadata_row& row, context& c, uint32_t field) {
  const uint32_t id = ++c.request_id;
  ose::SIGNAL* sig = request(number, row, c);
  ose::send(&sig, c.broker);
  const ose::SIGSELECT selection[] = {2, cairn::CAIRN_RESPONSE, c.died};
  answer a;
  for (;;) {
    ose::SIGNAL* got = ose::receive_w_tmo(kAnswerWait, selection);
    if (!got) return a;
    const bool death = ose::get32(got, cairn::kSigNo) == c.died;
    const ose::OSBUFSIZE size = ose::sigsize(&got);
    const bool ours =
        !death && ose::sender(&got) == c.broker && size >= cairn::kArea && ose::get32(got, cairn::kRequestId) == id;
    if (ours) {
      a = {rows_written::written, ose::get32(got, cairn::kResult),
           field != 0xFFFF ? key_index(got, size, kFieldTags + field) : kNoIndex};
    }
    if (death) a.came = rows_written::broker_gone;
    ose::free_buf(&got);
    if (death || ours) return a;
  }
}

// The row's named key (a tableproperties row's "name"), or null.
const metadata_field* named_key(const metadata_row& row) {
  for (const metadata_field& f : row.fields)
    if (f.name == "name" && f.codec == metadata_codec::named_index) return &f;
  return nullptr;
}

// The row of the same table with only its named key.
metadata_row key_row(const metadata_row& row, const metadata_field& key) { return {false, row.table, {key}}; }

std::string refusal(const metadata_row& row, size_t line, uint32_t code) {
  return std::string(row.modify ? "modify " : "create ") + row.table + " (row " + std::to_string(line + 1) +
         ") answered " + std::to_string(code);
}

// After the create of a row whose drawn id later rows use: the id, from
// the answer, or for a row an earlier write left from the row read again.
rows_written remember_drawn(const metadata_row& row, size_t line, const answer& created, context& c,
                            std::string& error) {
  auto field = c.drawn_field.find(row.table);
  if (row.modify || field == c.drawn_field.end()) return rows_written::written;
  answer a = created;
  if (a.code != cairn::CAIRN_SUCCESS || a.index == kNoIndex) a = ask(cairn::CAIRN_GET, row, c, uint32_t(field->second));
  if (a.came != rows_written::written) return a.came;
  if (a.code != cairn::CAIRN_SUCCESS || a.index == kNoIndex) {
    error = refusal(row, line, a.code) + " without its drawn id";
    return rows_written::refused;
  }
  c.ids.drawn[row.table] = a.index;
  return rows_written::written;
}

// Writes one row; a tableproperties create sets the table id of the rows
// after it.
rows_written write_row(const metadata_row& row, size_t line, context& c, std::string& error) {
  const metadata_field* key = !row.modify && row.table == "tableproperties" ? named_key(row) : nullptr;
  auto drawn = c.drawn_field.find(row.table);
  const uint32_t wanted = key ? key->number : !row.modify && drawn != c.drawn_field.end() ? drawn->second : 0xFFFF;
  answer a = ask(row.modify ? cairn::CAIRN_MODIFY : cairn::CAIRN_CREATE, row, c, wanted);
  if (a.came == rows_written::written && key && a.code == cairn::CAIRN_DUPLICATE_ENTRY)
    a = ask(cairn::CAIRN_GET, key_row(row, *key), c, key);
  if (a.came != rows_written::written) return a.came;
  const bool done = a.code == cairn::CAIRN_SUCCESS || (!row.modify && a.code == cairn::CAIRN_DUPLICATE_ENTRY);
  if (done && key) {
    if (a.index == kNoIndex) {
      error = refusal(row, line, a.code) + " without the table's index";
      return rows_written::refused;
    }
    c.ids.table_id = a.index;
  }
  if (done) return remember_drawn(row, line, a, c, error);
  error = refusal(row, line, a.code);
  return rows_written::refused;
}

}  // namespace

std::map<uint8_t, std::string> metadata_row_values(const metadata_row& row, const metadata_ids& ids) {
  std::map<uint8_t, std::vector<std::string>> elements;
  std::map<uint8_t, bool> lists;
  for (const metadata_field& f : row.fields) {
    elements[f.number].push_back(encoded(f, ids));
    lists[f.number] = f.list;
  }
  std::map<uint8_t, std::string> values;
  for (const auto& [n, e] : elements) values[n] = lists[n] ? field_area::list(e) : e.front();
  return values;
}

rows_written write_metadata_rows(ose::PROCESS broker, ose::SIGSELECT died, const std::string& module,
                                 const std::vector<metadata_row>& rows, std::string& error) {
  context c{broker, died, {module, 0, {}}, 0, {}};
  for (const metadata_row& row : rows)
    for (const metadata_field& f : row.fields)
      if (f.value.kind == metadata_value::drawn) c.drawn_field[f.value.text_value] = uint8_t(f.value.unsigned_value);
  if (!rows.empty() && !rows.back().modify && rows.back().table == "parsedktcslist") {
    const answer stored = ask(cairn::CAIRN_GET, rows.back(), c);
    if (stored.came != rows_written::written) return stored.came;
    if (stored.code == cairn::CAIRN_SUCCESS) return rows_written::stored_before;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const rows_written w = write_row(rows[i], i, c, error);
    if (w != rows_written::written) return w;
  }
  return rows_written::written;
}

}  // namespace appmgr
