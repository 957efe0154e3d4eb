// The reader of the metadata rows of a schema document.

#include "appmgr/metadata_rows.h"

#include <charconv>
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

// One row of `line`; the reason when it is none.
const char* read_row(std::string_view line, metadata_row& row) {
  line_reader r(line);
  std::string_view op = r.word();
  if (op != "create" && op != "modify") return "no operation create or modify";
  row.modify = op == "modify";
  row.table = r.word();
  if (row.table.empty()) return "no table";
  while (!r.done()) {
    metadata_field field;
    field.name = r.word();
    if (field.name.empty() || !r.take('=')) return "a field without \"=\"";
    if (!r.value(field.value)) return "a value that is none of the format's";
    row.fields.push_back(std::move(field));
  }
  return nullptr;
}

}  // namespace

bool read_metadata_rows(std::string_view text, std::vector<metadata_row>& rows, std::string& error) {
  size_t number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.empty() || line[0] == '#') continue;
    metadata_row row;
    if (const char* reason = read_row(line, row)) {
      error = "line " + std::to_string(number) + ": " + reason;
      return false;
    }
    rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace appmgr
