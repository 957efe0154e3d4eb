// IPv4 addresses and masks.

#include "cairn/types/ip_types.h"

#include <bit>
#include <cstring>
#include <ostream>

#include "cairn/smdb/smdb_iterator.h"
#include "cairn/smdb/smdb_row.h"
#include "cairn/smdb/smdb_table.h"
#include "cairn/types/scan.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {

// Reads and prints IPv4 addresses and contiguous masks as dotted quads and defines a type object
// for each. String input goes through parseWhole, which demands that the whole text is used, and
// stream input through extract, which accepts further characters behind the quad; both take the
// same readers, readAddress and readMask. Masks are checked octet by octet while they are read.
// Output of both kinds ends in formatDotted. Address fields can also offer choices, taken from the
// table that ipAddrChoiceTableMap pairs with the edited one.
template <>
IpAddress smdb_type_instance<IpAddress>::minimum{};
template <>
IpMaskContig smdb_type_instance<IpMaskContig>::minimum{};

namespace {

// The leading one bits of a mask octet, or -1 when its one bits are not a
// single leading run.
int maskBits(uint32_t v) {
  // For 0xE0 the run n is 3, and the low octet of 0xFF00 >> 3 is 0xE0 again, so 3 comes back. For
  // 0xA0 n is 1, the rebuilt octet is 0x80, and the result is -1. Zero gives 0 and 0xFF gives 8.
  const int n = std::countl_one(static_cast<uint8_t>(v));
  return static_cast<uint8_t>(0xFF00u >> n) == v ? n : -1;
}

// The contiguity rule, one octet at a time from the first: full octets
// only before the first partial or zero octet, after which only zeros.
class contiguity {
 public:
  bool operator()(uint32_t v) {
    const int bits = maskBits(v);
    if (bits < 0 || (bits > 0 && partialSeen_)) return false;
    partialSeen_ = partialSeen_ || bits < 8;
    return true;
  }

 private:
  bool partialSeen_ = false;
};

template <class Source>
bool readAddress(Source& src, IpAddress& a) {
  return scan::readDottedQuad(src, a.octet);
}

template <class Source>
bool readMask(Source& src, IpMaskContig& m) {
  return scan::readDottedQuad(src, m.octet, contiguity());
}

template <class Read, class T>
std::istream& extract(std::istream& is, T& v, Read read) {
  // With true as its second argument the sentry does not skip leading white space, so the reader
  // meets it as part of the input.
  std::istream::sentry ok(is, true);
  scan::stream_source src(is);
  // A failed sentry keeps the reader from running. Input that ends right behind the last number
  // sets eofbit alone, so the extraction still counts as a success.
  if (!ok || !read(src, v))
    is.setstate(std::ios::failbit);
  else if (src.atEnd())
    is.setstate(std::ios::eofbit);
  return is;
}

// The whole text read: nothing may follow the last number.
template <class Read, class T>
bool parseWhole(const std::string& s, T& v, Read read) {
  scan::text_source src(s);
  // Reading into a copy leaves v as it was when the text is refused midway or has characters left
  // over.
  T parsed = v;
  if (!read(src, parsed) || !src.atEnd()) return false;
  v = parsed;
  return true;
}

std::string dotted(const IpAddress& a) {
  char text[16];
  return std::string(text, formatDotted(a.octet, text));
}

smdb_type_instance<IpAddress> ipAddress("IP Address", sizeof(IpAddress), 15, "IpAddress", false, 4);
smdb_type_instance<IpMaskContig> ipMaskContig("Contiguous IP Mask", sizeof(IpMaskContig), 15, "IpMaskContig", false, 4);

}  // namespace

smdb_type& smdb_type_IpAddress_instance = ipAddress;
smdb_type& smdb_type_IpMaskContig_instance = ipMaskContig;

// The returned length leaves out the terminator, which is written as well, so out needs room for
// 16 bytes.
size_t formatDotted(const unsigned char* octets, char* out) {
  char* p = out;
  for (int i = 0; i < 4; ++i) {
    if (i) *p++ = '.';
    const unsigned v = octets[i];
    if (v >= 100) *p++ = char('0' + v / 100);
    // The test looks at the whole value and not at the digit, so the inner zero of 105 is kept; 7
    // passes over both tests and prints one digit.
    if (v >= 10) *p++ = char('0' + v / 10 % 10);
    *p++ = char('0' + v % 10);
  }
  *p = '\0';
  return size_t(p - out);
}

unsigned IpMaskContig::give_int() const {
  unsigned bits = 0;
  for (unsigned char o : octet) {
    const int n = maskBits(o);
    if (n <= 0) break;
    bits += unsigned(n);
    if (n < 8) break;
  }
  return bits;
}

std::ostream& operator<<(std::ostream& os, const IpAddress& a) {
  char text[16];
  return os.write(text, std::streamsize(formatDotted(a.octet, text)));
}

std::istream& operator>>(std::istream& is, IpAddress& a) { return extract(is, a, readAddress<scan::stream_source>); }

std::istream& operator>>(std::istream& is, IpMaskContig& m) { return extract(is, m, readMask<scan::stream_source>); }

// The entry with a null tableName ends the search in ipAddrGetChoiceTable, so new entries belong
// before it.
const ipAddrChoiceTable ipAddrChoiceTableMap[] = {
    {"VirtualRouter", "ipIfAddr", 0},
    {nullptr, nullptr, 0},
};

// queryField is written only when an entry matches; a table without an entry gives null and leaves
// it alone.
smdb_table* ipAddrGetChoiceTable(const char* tableName, unsigned int& queryField) {
  for (const ipAddrChoiceTable* e = ipAddrChoiceTableMap; e->tableName; ++e) {
    if (std::strcmp(e->tableName, tableName) != 0) continue;
    queryField = e->queryField;
    return smdb_table::lookupTableByName(e->choiceTable);
  }
  return nullptr;
}

// The address of the choice row's field 1 is offered when its query field
// prints as the edited row's field 0 does.
template <>
bool smdb_type_instance<IpAddress>::haveChoices(const std::string&, std::vector<std::string>& choices,
                                                std::vector<std::string>& helps, const smdb_iterator* it,
                                                const unsigned int& fx, token::action action) const {
  // The lists are emptied before any test, so a false return never leaves old choices behind.
  choices.clear();
  helps.clear();
  if ((action != token::completion && action != token::help) || !it || fx != 3) return false;
  unsigned int queryField = 0;
  smdb_table* table = ipAddrGetChoiceTable(it->table().getName(), queryField);
  if (!table) return false;
  const std::string owner = it->row().toString(0);
  // The choice table is read in the environment of the edited row. A null iterator passes over the
  // loop, and the empty list then gives false.
  const refp<smdb_iterator> rows(table->makeIterator(it->env()));
  while (rows && rows->next()) {
    if (rows->row().toString(queryField) != owner) continue;
    // Each choice gets an empty help text, which keeps both lists the same length.
    choices.push_back(rows->row().toString(1));
    helps.emplace_back();
  }
  return !choices.empty();
}

template <>
std::string smdb_type_instance<IpAddress>::toString_(const IpAddress& v, const char*) const {
  return dotted(v);
}

template <>
std::string smdb_type_instance<IpMaskContig>::toString_(const IpMaskContig& v, const char*) const {
  return dotted(v);
}

template <>
bool smdb_type_instance<IpAddress>::fromString_(IpAddress& v, const std::string& s) {
  return parseWhole(s, v, readAddress<scan::text_source>);
}

template <>
bool smdb_type_instance<IpMaskContig>::fromString_(IpMaskContig& v, const std::string& s) {
  return parseWhole(s, v, readMask<scan::text_source>);
}

}  // namespace cairn
