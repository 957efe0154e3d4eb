// The reader of the metadata rows of a schema document.

#include "appmgr/metadata_rows.h"

#include <charconv>
#include <map>
#include <set>
#include <utility>

namespace appmgr {
namespace {

// A line read word by word; every taker leaves `at` after what it took.
class line_reader {
 public:
  explicit line_reader(std::string_view line) : line_(line) {}

  bool done() {
    skip_blanks();
    return at_ == line_.size();
  }

  // A word up to the next blank or "=".
  std::string_view word() {
    skip_blanks();
    size_t begin = at_;
    while (at_ < line_.size() && line_[at_] != ' ' && line_[at_] != '=') ++at_;
    return line_.substr(begin, at_ - begin);
  }

  bool take(char c) {
    if (at_ == line_.size() || line_[at_] != c) return false;
    ++at_;
    return true;
  }

  // A value after "=": false when it is none of the row format's.
  bool value(metadata_value& v) {
    if (take('"')) return quoted(v);
    if (line_.substr(at_, 2) == "x'") {
      at_ += 2;
      return hex_bytes(v);
    }
    std::string_view w = word();
    if (w == "true" || w == "false") {
      v = {metadata_value::boolean, w == "true" ? 1u : 0u, {}};
      return true;
    }
    if (w == "$module") {
      v = {metadata_value::module, 0, {}};
      return true;
    }
    if (w.size() > 1 && w[0] == '#') {
      v = {metadata_value::drawn, 0, std::string(w.substr(1))};
      return true;
    }
    if (!w.empty() && w[0] == '@') {
      v = {metadata_value::table_id, 0, {}};
      return number(w.substr(1), v.unsigned_value) && v.unsigned_value < 256;
    }
    v = {metadata_value::number, 0, {}};
    return number(w, v.unsigned_value);
  }

 private:
  void skip_blanks() {
    while (at_ < line_.size() && line_[at_] == ' ') ++at_;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Decimal (a leading "-" for a signed value) or hexadecimal after "0x";
  // 32 bits.
  static bool number(std::string_view w, uint32_t& out) {
    bool negative = !w.empty() && w[0] == '-';
    if (negative) w.remove_prefix(1);
    int base = 10;
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
      if (negative) return false;
      w.remove_prefix(2);
      base = 16;
    }
    uint64_t n = 0;
    auto [end, error] = std::from_chars(w.data(), w.data() + w.size(), n, base);
    if (w.empty() || error != std::errc() || end != w.data() + w.size()) return false;
    if (negative ? n > uint64_t(1) << 31 : n > UINT32_MAX) return false;
    out = negative ? uint32_t(-int64_t(n)) : uint32_t(n);
    return true;
  }

  bool quoted(metadata_value& v) {
    v = {metadata_value::text, 0, {}};
    while (at_ < line_.size()) {
      char c = line_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        v.text_value += c;
        continue;
      }
      if (at_ == line_.size()) return false;
      char e = line_[at_++];
      if (e == 'n') {
        v.text_value += '\n';
      } else if (e >= '0' && e <= '3') {
        // Three octal digits.
        unsigned byte = unsigned(e - '0');
        for (int i = 0; i < 2; ++i, ++at_) {
          if (at_ == line_.size() || line_[at_] < '0' || line_[at_] > '7') return false;
          byte = byte << 3 | unsigned(line_[at_] - '0');
        }
        v.text_value += char(byte);
      } else if (e == '"' || e == '\\') {
        v.text_value += e;
      } else {
        return false;
      }
    }
    return false;  // no closing quote
  }

  bool hex_bytes(metadata_value& v) {
    v = {metadata_value::bytes, 0, {}};
    while (at_ + 1 < line_.size() && line_[at_] != '\'') {
      int high = hex_digit(line_[at_]), low = hex_digit(line_[at_ + 1]);
      if (high < 0 || low < 0) return false;
      v.text_value += char(high << 4 | low);
      at_ += 2;
    }
    return take('\'');
  }

  std::string_view line_;
  size_t at_ = 0;
};

// The declared fields of each metadata table, by table and field name.
using declarations = std::map<std::string, std::map<std::string, metadata_field>, std::less<>>;

// The codecs by their names in a declaration.
const std::map<std::string_view, metadata_codec> kCodecs = {{"number", metadata_codec::number},
                                                            {"boolean", metadata_codec::boolean},
                                                            {"text", metadata_codec::text},
                                                            {"bytes", metadata_codec::bytes},
                                                            {"index", metadata_codec::named_index}};

// Whether a value of `kind` can travel with `codec`.
bool carries(metadata_codec codec, metadata_value::kind_t kind) {
  switch (codec) {
    case metadata_codec::number:
      return kind == metadata_value::number || kind == metadata_value::table_id || kind == metadata_value::drawn;
    case metadata_codec::boolean: return kind == metadata_value::boolean;
    case metadata_codec::text: return kind == metadata_value::text || kind == metadata_value::module;
    case metadata_codec::bytes: return kind == metadata_value::bytes;
    case metadata_codec::named_index: return kind == metadata_value::text;
  }
  return false;
}

// A declaration "fields <table> <name>:<number>:<codec>[:list] ..."; the
// reason when it is none.
const char* read_declaration(std::string_view line, declarations& tables) {
  line_reader r(line);
  r.word();
  std::string table(r.word());
  if (table.empty()) return "no table";
  std::map<std::string, metadata_field>& fields = tables[table];
  fields.clear();
  while (!r.done()) {
    std::string_view word = r.word();
    size_t first = word.find(':'), second = word.find(':', first + 1);
    if (first == 0 || second == std::string_view::npos) return "a declaration that is not name:number:codec";
    std::string_view rest = word.substr(second + 1);
    const bool list = rest.ends_with(":list");
    if (list) rest.remove_suffix(5);
    metadata_field f;
    f.name = word.substr(0, first);
    std::string_view number = word.substr(first + 1, second - first - 1);
    unsigned n = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
    auto codec = kCodecs.find(rest);
    if (number.empty() || error != std::errc() || end != number.data() + number.size() || n > 255)
      return "a field number that is not 0 to 255";
    if (codec == kCodecs.end()) return "a codec that is none of the format's";
    f.number = uint8_t(n);
    f.codec = codec->second;
    f.list = list;
    fields[f.name] = std::move(f);
  }
  return nullptr;
}

// The number of the field "id" that the table of the drawn id `v` declares,
// into `v`; false when it declares none.
bool drawn_field(const declarations& tables, metadata_value& v) {
  auto table = tables.find(v.text_value);
  if (table == tables.end()) return false;
  auto id = table->second.find("id");
  if (id == table->second.end() || id->second.codec != metadata_codec::number) return false;
  v.unsigned_value = id->second.number;
  return true;
}

// One row of `line`, its fields as `tables` declare them; the reason when
// it is none.
const char* read_row(std::string_view line, const declarations& tables, metadata_row& row) {
  line_reader r(line);
  std::string_view op = r.word();
  if (op != "create" && op != "modify") return "no operation create or modify";
  row.modify = op == "modify";
  row.table = r.word();
  if (row.table.empty()) return "no table";
  auto declared = tables.find(row.table);
  if (declared == tables.end()) return "a table without declaration";
  std::set<std::string> seen;
  while (!r.done()) {
    std::string name(r.word());
    if (name.empty() || !r.take('=')) return "a field without \"=\"";
    auto field = declared->second.find(name);
    if (field == declared->second.end()) return "a field the table does not declare";
    metadata_field f = field->second;
    if (!r.value(f.value)) return "a value that is none of the format's";
    if (!carries(f.codec, f.value.kind)) return "a value its field's codec cannot carry";
    if (f.value.kind == metadata_value::drawn && !drawn_field(tables, f.value)) return "a drawn id of no declared id";
    if (!seen.insert(name).second && !f.list) return "a field that is no list given twice";
    row.fields.push_back(std::move(f));
  }
  return nullptr;
}

}  // namespace

bool read_metadata_rows(std::string_view text, std::vector<metadata_row>& rows, std::string& error) {
  size_t number = 0;
  declarations tables;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line[0] == '#') continue;
    metadata_row row;
    const char* reason = line.starts_with("fields ") ? read_declaration(line, tables) : read_row(line, tables, row);
    if (reason) {
      error = "line " + std::to_string(number) + ": " + reason;
      return false;
    }
    if (!row.table.empty()) rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace appmgr
