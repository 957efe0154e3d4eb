// The broker's developer command "cairnbroker".

#include "cairn/broker/dev_api.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "cairn/broker/process_registry.h"
#include "cairn/cdb/cdb_buffer.h"
#include "cairn/cdb/cdb_messages.h"
#include "cairn/cdb/smdb_cdb_iterator.h"
#include "cairn/cdb/smdb_cdb_rdump.h"
#include "cairn/smdb/cairn_env.h"
#include "cairn/smdb/cairntype.h"
#include "cairn/smdb/registry.h"
#include "cairn/smdb/smdb_bytes.h"
#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/util/refp.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/dbg.h"
#include "utils/fmt.h"
#include "utils/shell.h"

namespace cairn {
namespace {

constexpr size_t kWordBytes = 80;  // each word of the command line, its NUL included
constexpr unsigned kWords = 5;     // the sub-command and four arguments
constexpr unsigned kUnmapped = 255;

constexpr char kHelp[] =
    " \n"
    "   CAIRN-Broker  Development API\n"
    " \n"
    "      cairnbroker: <cmd> <arg1> <arg2> <...>\n"
    " \n"
    " Dump/Display:\n"
    " \n"
    "      tables     [<tablename>]\n"
    "      regdump    [<tablename> [<processid> [<owner|observer> [subrealm]]]]\n"
    "      rowsize    <tablename>\n"
    "      rowcount   <tablename> <subrealm>\n"
    "      dumptable  <tablename> <subrealm>\n"
    "      tableprops <tablename>\n"
    "      fieldprops <tablename> [<fieldname>]\n"
    "      dumpcdb    <cdbfile_name> \n"
    " \n";

constexpr char kRule[] =
    "--------------------------------------------------------------------------------\n";  // 80 '-'

// The command line's words after the command's name, each cut to 79
// characters; a missing word is empty.
struct words {
  char w[kWords][kWordBytes] = {};
  const char* arg(unsigned n) const { return w[n]; }
  bool has(unsigned n) const { return w[n][0] != '\0'; }
};

// A word that begins with a digit and is an unsigned number to its end
// (decimal, octal with a leading 0, hexadecimal with 0x).
std::optional<uint32_t> whole_number(const char* word) {
  if (word[0] < '0' || word[0] > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(word, &end, 0);
  if (*end != '\0' || errno == ERANGE || value > 0xFFFFFFFFul) return std::nullopt;
  return uint32_t(value);
}

// The table a word names by id or by name; null for an empty word and, after
// "couldn't find table", for one the registry does not hold.
smdb_table* lookupTable(const char* word) {
  if (!word[0]) return nullptr;
  const std::optional<uint32_t> id = whole_number(word);
  smdb_table* table = id ? smdb_registry::lookup(*id) : smdb_registry::lookup(word);
  if (!table) utils::fdprintf(1, "couldn't find table \"%s\"\n", word);
  return table;
}

// --- tables

bool begins(const std::string& s, const std::string& with) { return s.compare(0, with.size(), with) == 0; }
bool ends(const std::string& s, const std::string& with) {
  return s.size() >= with.size() && s.compare(s.size() - with.size(), with.size(), with) == 0;
}

// Which names a pattern selects: null for a pattern of an unsupported form.
using name_test = bool (*)(const std::string& name, const std::string& a, const std::string& b);
struct name_pattern {
  name_test test;
  std::string a, b;
};

std::optional<name_pattern> parse_pattern(const std::string& p) {
  auto all = [](const std::string&, const std::string&, const std::string&) { return true; };
  if (p.empty()) return name_pattern{all, "", ""};
  if (p[0] == '*') {
    const std::string rest = p.substr(1);
    const size_t star = rest.find('*');
    if (star == std::string::npos)
      return name_pattern{[](const std::string& n, const std::string& a, const std::string&) { return ends(n, a); },
                          rest, ""};
    if (star != rest.size() - 1) return std::nullopt;
    return name_pattern{
        [](const std::string& n, const std::string& a, const std::string&) { return n.find(a) != std::string::npos; },
        rest.substr(0, star), ""};
  }
  const size_t star = p.find('*');
  if (star == std::string::npos)
    return name_pattern{[](const std::string& n, const std::string& a, const std::string&) { return n == a; }, p, ""};
  const std::string first = p.substr(0, star), second = p.substr(star + 1);
  if (second.find('*') != std::string::npos) return std::nullopt;
  return name_pattern{[](const std::string& n, const std::string& a, const std::string& b) {
                        return n.size() >= a.size() + b.size() && begins(n, a) && ends(n, b);
                      },
                      first, second};
}

void dumptablenames(const char* pattern) {
  const std::optional<name_pattern> match = parse_pattern(pattern);
  if (!match) {
    utils::fdprintf(1, "Unsupported pattern match \"%s\"\n", pattern);
    return;
  }
  for (smdb_table* t = smdb_registry::next(""); t; t = smdb_registry::next(t->getName())) {
    if (match->test(t->getName(), match->a, match->b)) utils::fdprintf(1, "%s\n", t->getName());
  }
}

// --- regdump

std::string process_name(ose::PROCESS pid) {
  std::string name;
  uint32_t card = 0;
  ose::get_name_and_card(pid, &name, &card);
  return name;
}

// The key fields as they are held: per field its tag, its length and its
// value bytes, each field starting at a multiple of 4 bytes.
std::string key_fields(const em_TableKeys* keys) {
  std::string text;
  if (!keys) return text;
  const uint8_t* b = keys->bytes();
  const uint32_t n = keys->length();
  char piece[24];
  for (uint32_t at = 0; at + 8 <= n;) {
    const uint32_t tag = ose::get32(b, at), length = ose::get32(b, at + 4);
    utils::snprintf(piece, sizeof piece, "%04x:%04x:", tag, length);
    text += piece;
    const uint32_t value = at + 8;
    for (uint32_t i = 0; i < length && value + i < n; ++i) {
      utils::snprintf(piece, sizeof piece, "%02x", b[value + i]);
      text += piece;
    }
    text += ':';
    at = value + ((length + 3) & ~3u);
  }
  return text;
}

// Every filter of the dump command and its columns, in one listing.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void bdevapi_regdump(const words& in) {
  const smdb_table* table = nullptr;
  if (in.has(1) && !(table = lookupTable(in.arg(1)))) return;
  std::optional<ose::PROCESS> process;
  if (in.has(2)) {
    process = whole_number(in.arg(2));
    ose::PROCESS found = 0;
    if (!process && ose::hunt(in.arg(2), 0, &found, nullptr)) process = found;
    if (!process) {
      utils::fdprintf(1, "Process \"%s\" not found\n", in.arg(2));
      return;
    }
  }
  std::optional<em_RegType_t> type;
  if (in.has(3)) {
    if (std::strcmp(in.arg(3), "OWNER") == 0) {
      type = OWNER;
    } else if (std::strcmp(in.arg(3), "OBSERVER") == 0) {
      type = OBSERVER;
    } else {
      utils::fdprintf(1, "Invalid regtype specified \"%s\"\n", in.arg(3));
      return;
    }
  }
  std::optional<uint32_t> subRealm;
  if (in.has(4)) {
    subRealm = whole_number(in.arg(4));
    if (!subRealm && in.arg(4)[0] >= '0' && in.arg(4)[0] <= '9') {
      utils::fdprintf(1, "Could not parse \"%s\" as unsigned int\n", in.arg(4));
      return;
    }
    if (!subRealm) subRealm = 0;
  }
  for (const auto& [key, pid] : broker_registry().registrations()) {
    if (table && key.tableIndex != table->id()) continue;
    if (process && pid != *process) continue;
    if (type && key.type != *type) continue;
    const smdb_table* of = smdb_registry::lookup(key.tableIndex);
    // Without its table a registration has no level to mask the filter by.
    if (subRealm && (!of || key.subRealm != smdb_table::getMaskedSubRealm(of->level(), *subRealm))) continue;
    const std::string name = of ? of->getName() : std::to_string(key.tableIndex);
    utils::fdprintf(1, "%-15s %s%-25s 0x%-4x %s\n", process_name(pid).c_str(),
                    key.type == OBSERVER ? "OBSERVER " : "OWNER    ", name.c_str(), key.subRealm,
                    key_fields(key.keys).c_str());
  }
}

// --- rows

// The vSwitch/vRouter word of argument 2, after the error text when it is no
// number.
std::optional<uint32_t> subrealm_argument(const char* word) {
  std::optional<uint32_t> value = whole_number(word);
  if (!value) utils::fdprintf(1, "Error: invalid subscriber/realm specification\n");
  return value;
}

// An iterator of the table, from the table's factory, for the system's own
// requests of the vSwitch/vRouter word (its low 16 bits), and the
// environment it reads (released after it).
struct table_rows {
  refp<cairn_env> env;
  refp<smdb_iterator> it;
};

table_rows iterator_for(smdb_table& table, uint32_t subRealm) {
  table_rows rows{new cairn_env(false, CAIRN_APP_INTERNAL), nullptr};
  rows.env->subRealm = subRealm & 0xFFFF;
  rows.it = table.makeIterator(rows.env.get());
  return rows;
}

void rowsize(const char* word) {
  utils::fdprintf(1, "..calculating 'rowsize'...\n");
  if (const smdb_table* table = lookupTable(word))
    utils::fdprintf(1, "Row size: %u + sizeof variable length fields\n", unsigned(table->rowSize) + 44);
}

void rowcount(const words& in) {
  smdb_table* table = lookupTable(in.arg(1));
  if (!table) return;
  if (!table->props->persistentIds) {
    utils::fdprintf(1, "Table \"%s\" is not persistent\n", table->getName());
    return;
  }
  const std::optional<uint32_t> subRealm = subrealm_argument(in.arg(2));
  if (!subRealm) return;
  const table_rows rows = iterator_for(*table, *subRealm);
  auto* stored = dynamic_cast<smdb_cdb_iterator*>(rows.it.get());
  if (!stored) {
    utils::fdprintf(1, "Table \"%s\" is not persistent\n", table->getName());
    return;
  }
  utils::fdprintf(1, "rowcount: %u\n", stored->getSize());
}

// Each field of the row as "<index>)<text> ", "<index>)N/A " when absent.
std::string row_line(const smdb_row& row, unsigned fields) {
  std::string line;
  for (unsigned fx = 0; fx < fields; ++fx)
    line += std::to_string(fx) + ")" + (row.haveField(fx) ? row.toString(fx) : "N/A") + " ";
  return line;
}

void print_header(const smdb_table& table, unsigned fields) {
  for (unsigned fx = 0; fx < fields; ++fx) utils::fdprintf(1, "%u)%s ", fx, table.getFieldDisplayName(fx));
  utils::fdprintf(1, "\n%s", kRule);
}

void dumptable(const words& in) {
  smdb_table* table = lookupTable(in.arg(1));
  if (!table) return;
  const std::optional<uint32_t> subRealm = subrealm_argument(in.arg(2));
  if (!subRealm) return;
  const table_rows rows = iterator_for(*table, *subRealm);
  if (!rows.it) return;
  utils::fdprintf(1, "\n");
  print_header(*table, table->nFields());
  rows.it->row().clearAllFields();
  while (rows.it->next()) utils::fdprintf(1, "%s\n", row_line(rows.it->row(), table->nFields()).c_str());
  utils::fdprintf(1, "\n");
}

// --- schema properties

void tableprops(const smdb_table& t) {
  const uint32_t props = t.props->props;
  utils::fdprintf(1, "\nDisp Name     : %s\n", t.getDisplayName());
  utils::fdprintf(1, "Version       : %u\n", t.version());
  utils::fdprintf(1, "Id            : %u\n", t.id());
  utils::fdprintf(1, "Type          : %s\n", t.kindText());
  utils::fdprintf(1, "Virtualization: %s\n", Virtualization{t.level()}.text());
  utils::fdprintf(1, "Owner Required: %s\n", (t.props->options & TABLE_OWNER_REQUIRED) ? "true" : "false");
  if (t.props->tbviews)
    utils::fdprintf(1, "TypeBasedView : trigger field %u\n", props & TABLE_TRIGGER_MASK);
  else
    utils::fdprintf(1, "TypeBasedView : false\n");
  utils::fdprintf(1, "Num Keys      : %u\n", t.nKeys());
  utils::fdprintf(1, "Num Values    : %u\n", t.nValues());
  utils::fdprintf(1, "Num Deprecated: %u\n", t.nDeprecatedFields());
  static constexpr std::pair<uint32_t, const char*> kFlags[] = {{TABLE_CREATABLE, " creatable"},
                                                                {TABLE_MODIFIABLE, " modifiable"},
                                                                {TABLE_DEPRECATED, " deprecated"},
                                                                {TABLE_RESETABLE, " resetable"},
                                                                {TABLE_INITABLE, " initable"}};
  std::string flags;
  for (const auto& [bit, text] : kFlags)
    if (props & bit) flags += text;
  utils::fdprintf(1, "Properties    :%s\n", flags.c_str());
  utils::fdprintf(1, "Description   : %s\n\n", t.props->description ? t.props->description : "");
}

void fieldprops_of(const smdb_table& t, unsigned fx) {
  const uint32_t flags = t.field(fx).flags;
  utils::fdprintf(1, "\nIndex         : %u\n", fx);
  utils::fdprintf(1, "Display Name  : %s\n", t.getFieldDisplayName(fx));
  const smdb_type* type = t.getBaseType(fx);
  utils::fdprintf(1, "Type          : %s\n", type ? type->name() : "");
  static constexpr std::pair<uint32_t, const char*> kFlags[] = {{FIELD_CREATABLE, " creatable"},
                                                                {FIELD_MODIFIABLE, " modifiable"},
                                                                {FIELD_PERSISTENT, " persistent"},
                                                                {FIELD_DEPRECATED, " deprecated"},
                                                                {FIELD_REQUIRED, " required"},
                                                                {FIELD_CHARTABLE, " chartable"},
                                                                {FIELD_RANGE, " range"}};
  static constexpr const char* kLists[] = {"", " list", " orderedList", " inlineEnum"};
  std::string text;
  for (const auto& [bit, name] : kFlags)
    if (flags & bit) text += name;
  text += kLists[(flags >> FIELD_LIST_SHIFT) & 3];
  utils::fdprintf(1, "Properties    :%s\n", text.c_str());
  if (const uint32_t depends = (flags >> FIELD_DEFAULT_DEP_SHIFT) & 0xFF)
    utils::fdprintf(1, "Def Depends On: %u\n", depends - 1);
  utils::fdprintf(1, "Header        : %s\n", t.getFieldHeader(fx));
  const char* description = t.getFieldDescription(fx);
  utils::fdprintf(1, "Description   : %s\n\n", description ? description : "");
}

// Without a field every key and value field; a hexadecimal index lists the
// fields up to it, a display name those from the first up to one that has
// another name.
void fieldprops(const smdb_table& t, const char* field) {
  std::optional<unsigned> last;
  if (field[0] >= '0' && field[0] <= '9') {
    char* end = nullptr;
    const unsigned long index = std::strtoul(field, &end, 16);
    if (*end == '\0') last = unsigned(std::min<unsigned long>(index, 0xFFFF));
  }
  const bool byName = field[0] && !last;
  for (unsigned fx = 0; fx < t.nFields(); ++fx) {
    if (byName && std::strcmp(t.getFieldDisplayName(fx), field) != 0) return;
    fieldprops_of(t, fx);
    if (last && fx == *last) return;
  }
}

// --- dumpcdb

// Prints what the reader of a configuration database file hands over. It
// reads the live tables' schema to decode the rows, and leaves their stored
// rows and test-and-increment counters alone: a look at a file changes
// nothing of what the broker hands out next.
class smdb_cdb_print final : public cdb_consumer {
 public:
  void formatVersion(unsigned version) override { utils::fdprintf(1, "CDB Format Version: %u\n", version); }
  void softwareVersion(const std::string& text) override {
    utils::fdprintf(1, "CDB Software Version: %s\n", text.c_str());
  }

  void newTable(const std::string& name, uint32_t key, uint32_t, uint32_t version) override {
    table_ = nullptr;
    rows_ = {};
    smdb_table* table = smdb_registry::lookup(name.c_str());
    if (!table) {
      utils::fdprintf(1, "\n*** unknown table: %s ***\n", name.c_str());
      return;
    }
    if (!table->props->persistentIds) {
      utils::fdprintf(1, "\n*** non-persistent table: %s ***\n", name.c_str());
      return;
    }
    rows_ = iterator_for(*table, key);
    if (!rows_.it) return;
    table_ = table;
    utils::fdprintf(1, "\n\ntable: %s version: %u vS/vR: 0x%x\n", name.c_str(), version, key);
    print_header(*table_, fields());
  }

  void clearRow() override {
    if (table_) row().clearAllFields();
  }

  bool setField(unsigned number, const unsigned char* data, uint32_t length) override {
    unsigned fx = 0;
    if (!fieldOf(number, fx)) return true;
    if (row().fromCDB(fx, smdb_bytes(data, int(length), false), *rows_.it)) return true;
    std::string hex;
    char pair[4];
    for (uint32_t i = 0; i < length; ++i) {
      utils::snprintf(pair, sizeof pair, "%02x", data[i]);
      hex += pair;
    }
    utils::fdprintf(1, "*** unsupported field value: field(%s) value(%s)) ***\n", table_->getFieldDisplayName(fx),
                    hex.c_str());
    return false;
  }

  void keepField(unsigned number) override {
    unsigned fx = 0;
    if (fieldOf(number, fx)) row().markField(fx);
  }

  void create() override {
    if (table_) utils::fdprintf(1, "%s\n", row_line(row(), fields()).c_str());
  }

 private:
  unsigned fields() const { return table_->nFields() + table_->nDeprecatedFields(); }
  smdb_row& row() const { return rows_.it->row(); }

  // The table field of persistent field id `number`; false when no table is
  // active or the id names no field.
  bool fieldOf(unsigned number, unsigned& fx) const {
    if (!table_) return false;
    const uint8_t* map = table_->props->persistentIds;
    if (number == 0 || number > map[0] || map[number] == kUnmapped || map[number] >= fields()) return false;
    fx = map[number];
    return true;
  }

  smdb_table* table_ = nullptr;  // set while the rows of a stored table are read
  table_rows rows_;
};

// The file's image in pages of the module heap, given back at the end.
struct file_image {
  cdb_buffer buffer;
  ~file_image() {
    buffer.setSize(0);
    buffer.removePages(0);
  }
};

void dumpcdb(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) {
    utils::fdprintf(1, "failed opening file \"%s\" for reading: %s\n", path, cdb_strerror(errno).c_str());
    return;
  }
  file_image image;
  if (!image.buffer.readFile(fd)) {
    utils::fdprintf(1, "failed reading file \"%s\": %s\n", path, cdb_strerror(errno).c_str());
  } else if (!image.buffer.checkMD5()) {
    utils::fdprintf(1, "file \"%s\" failed checksum\n", path);
  } else {
    smdb_cdb_print printer;
    smdb_cdb_rdump reader;
    if (!reader.restore(image.buffer, printer))
      utils::fdprintf(1, "\ncdbdump failed error code %d at file offset %d", reader.error(),
                      int(image.buffer.getPos()));
  }
  ose::close(fd);
}

// --- the command

void needs_table(const words& in, void (*action)(const words&)) {
  if (!in.has(1)) {
    utils::fdprintf(1, "<tablename> argument is missing\n");
    return;
  }
  action(in);
}

void needs_table_and_subrealm(const words& in, void (*action)(const words&)) {
  if (!in.has(1) || !in.has(2)) {
    utils::fdprintf(1, "<tablename> and <subrealm> arguments have to be specified\n");
    return;
  }
  action(in);
}

}  // namespace

int broker_dev_api(int argc, char** argv) {
  words in;
  for (unsigned n = 0; n < kWords && int(n) + 1 < argc; ++n) {
    if (argv[n + 1]) std::strncpy(in.w[n], argv[n + 1], kWordBytes - 1);
  }
  if (!in.has(0)) std::strcpy(in.w[0], "help");
  const std::string cmd = in.arg(0);
  if (cmd == "help") {
    utils::fdprintf(1, "%s", kHelp);
  } else if (cmd == "regdump") {
    bdevapi_regdump(in);
  } else if (cmd == "rowsize") {
    needs_table(in, [](const words& w) { rowsize(w.arg(1)); });
  } else if (cmd == "rowcount") {
    needs_table_and_subrealm(in, rowcount);
  } else if (cmd == "dumptable") {
    needs_table_and_subrealm(in, dumptable);
  } else if (cmd == "tableprops") {
    needs_table(in, [](const words& w) {
      if (const smdb_table* t = lookupTable(w.arg(1))) tableprops(*t);
    });
  } else if (cmd == "fieldprops") {
    needs_table(in, [](const words& w) {
      if (const smdb_table* t = lookupTable(w.arg(1))) fieldprops(*t, w.arg(2));
    });
  } else if (cmd == "dumpcdb") {
    if (in.has(1))
      dumpcdb(in.arg(1));
    else
      utils::fdprintf(1, "<cdbfile_name> argument is missing\n");
  } else if (cmd == "tables") {
    dumptablenames(in.arg(1));
  } else {
    utils::fdprintf(1, "cairnbroker: unknown command \"%s\"\n", in.arg(0));
  }
  return 0;
}

int broker_DevApi_Init() {
  if (utils::shell_add_cmd_bindProxy("cairnbroker", "cairnbroker", "Development interface for the CAIRN-Broker",
                                     broker_dev_api, "pid", 0, 20, 4096) != 1)
    utils::dbgprintf("broker_DevApi_Init: add command failed\n");
  return 0;
}

}  // namespace cairn
