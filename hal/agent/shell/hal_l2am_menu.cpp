// The "hal l2am" and "hal mid" menus: the selected agent's MAC tables (the
// unicast, learning and multicast entries of each VLAN: added, removed,
// looked up, listed, purged) and its multicast ids by hand.

#include <memory>

#include "hal/agent/hal_signals.h"
#include "l2l3_leaves.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "shell_menus.h"
#include "utils/fmt.h"

namespace hal {
namespace {

using l2l3::Field;
using l2l3::kOthers;
using l2l3::Read;
using Addr = HalL2AmAddrReq;
using Entry = hal_l2am_mac_entry_s;
using Query = HalL2AmQueryReq;

// The address requests carry one entry; the agent takes the client
// library's size for it.
constexpr ose::OSBUFSIZE kAddrSize = Addr::size(1);
constexpr size_t kEntry = Addr::kEntries;
constexpr uint32_t kStaticEntry = Entry::kStaticEntry;

constexpr Field kUcAddFields[] = {
    {Addr::kCount, 2, Read::Fixed, -1, 1},
    {kEntry + Entry::kVlanId, 4, Read::Dec, 0},
    {kEntry + Entry::kMac, 6, Read::Mac, 1},
    {kEntry + Entry::kIfIndex, 4, Read::Hex, 2},
    {kEntry + Entry::kStatic, 4, Read::Dec, 3, kStaticEntry},
};
constexpr Field kLrnAddFields[] = {
    {Addr::kCount, 2, Read::Fixed, -1, 1},
    {kEntry + Entry::kVlanId, 4, Read::Dec, 0},
    {kEntry + Entry::kMac, 6, Read::Mac, 1},
    {kEntry + Entry::kStatic, 4, Read::Dec, 2, kStaticEntry},
};
// The MID in the first 16 bits of the interface word.
constexpr Field kMcAddFields[] = {
    {Addr::kCount, 2, Read::Fixed, -1, 1},
    {kEntry + Entry::kVlanId, 4, Read::Dec, 0},
    {kEntry + Entry::kMac, 6, Read::Mac, 1},
    {kEntry + Entry::kIfIndex, 2, Read::Dec, 2},
};
constexpr Field kRmFields[] = {
    {Addr::kCount, 2, Read::Fixed, -1, 1},
    {kEntry + Entry::kVlanId, 4, Read::Dec, 0},
    {kEntry + Entry::kMac, 6, Read::Mac, 1},
};
constexpr Field kQueryFields[] = {
    {Query::kEntry + Entry::kVlanId, 4, Read::Dec, 0},
    {Query::kEntry + Entry::kMac, 6, Read::Mac, 1},
};
constexpr Field kWalkFields[] = {
    {Query::kFirst, 1, Read::Fixed, -1, 1},
    {Query::kNext, 1, Read::Fixed, -1, 1},
};

int NP_svcmod_l2am_menu_adduc(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"UC MAC add", Addr::kUcAdd, kAddrSize, 3, kUcAddFields}, count, words);
  return 0;
}
int NP_svcmod_l2am_menu_rmuc(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"UC MAC rm", Addr::kUcRm, kAddrSize, 2, kRmFields}, count, words);
  return 0;
}
int NP_svcmod_l2am_menu_addlrn(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"UC MAC LRN add", Addr::kLrnAdd, kAddrSize, 2, kLrnAddFields}, count, words);
  return 0;
}
int NP_svcmod_l2am_menu_rmlrn(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"UC MAC LRN rm", Addr::kLrnRm, kAddrSize, 2, kRmFields}, count, words);
  return 0;
}
int NP_svcmod_l2am_menu_addmc(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"MC MAC add", Addr::kMcAdd, kAddrSize, 3, kMcAddFields}, count, words);
  return 0;
}
int NP_svcmod_l2am_menu_rmmc(const menu_entry_s*, int count, char** words) {
  l2l3::run(kOthers, {"MC MAC rm", Addr::kMcRm, kAddrSize, 2, kRmFields}, count, words);
  return 0;
}

const char* type_text(uint32_t type) {
  static constexpr const char* kTypes[] = {"Dynamic", "Static", "Permanent"};
  return type < 3 ? kTypes[type] : "Unknown";
}

// A MAC address as the menus print it, "00:1a:2b:3c:4d:5e", at `p`: formed
// by hand, as a table's listing prints one a line. The end of its text.
char* put_mac(char* p, const uint8_t* mac) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 6; ++i) {
    if (i > 0) *p++ = ':';
    *p++ = kDigits[mac[i] >> 4];
    *p++ = kDigits[mac[i] & 15];
  }
  return p;
}
struct MacText {
  explicit MacText(const uint8_t* mac) { *put_mac(text, mac) = '\0'; }
  char text[18];
};

// The entry of a query's reply, as a unicast or a multicast walk lists it.
struct Found {
  uint32_t vlan, ifIndex, type;
  const uint8_t* mac;
  uint16_t mid() const { return uint16_t(ifIndex >> 16); }
};
Found found(ose::SIGNAL* reply) {
  const auto* e = reinterpret_cast<const uint8_t*>(reply) + Query::kEntry;
  return {ose::get32(e, Entry::kVlanId), ose::get32(e, Entry::kIfIndex), ose::get32(e, Entry::kStatic),
          e + Entry::kMac};
}

int NP_svcmod_l2am_menu_queryuc(const menu_entry_s*, int count, char** words) {
  ose::SIGNAL* reply =
      l2l3::ask(kOthers, {"UC MAC query", Query::kUc, Query::kSize, 2, kQueryFields}, count, words, Query::kSize);
  if (!reply) return 0;
  const Found f = found(reply);
  utils::fdprintf(1, "VLAN: %u, MAC: %s, Interface: 0x%08X, Type: %s\n", f.vlan, MacText(f.mac).text, f.ifIndex,
                  type_text(f.type));
  ose::free_buf(&reply);
  return 0;
}

int NP_svcmod_l2am_menu_querymc(const menu_entry_s*, int count, char** words) {
  ose::SIGNAL* reply =
      l2l3::ask(kOthers, {"MC MAC query", Query::kMc, Query::kSize, 2, kQueryFields}, count, words, Query::kSize);
  if (!reply) return 0;
  const Found f = found(reply);
  utils::fdprintf(1, "Vlan:%u MAC: %s  MID:%u\n", f.vlan, MacText(f.mac).text, f.mid());
  ose::free_buf(&reply);
  return 0;
}

// A table's lines gathered into writes of 16 KB (on the heap, not the
// shell's stack): a table of thousands of entries is not a write a line,
// and each write costs its stream a round. An entry's line is put
// together piece by piece (`entry`, then its texts and numbers), not by the
// output engine, whose call and sink per piece made a listing a fifth
// slower than the bare walk of its table.
class Listing {
 public:
  ~Listing() { flush(); }
  template <class... Args>
  void line(const char* format, Args... args) {
    entry();
    const int n = utils::snprintf(text_.get() + used_, kBytes - used_, format, args...);
    if (n > 0) used_ += size_t(n);
  }
  // Room for an entry's line, of at most kLongestLine bytes.
  Listing& entry() {
    if (kBytes - used_ < kLongestLine) flush();
    return *this;
  }
  Listing& operator<<(const char* text) {
    while (*text) text_[used_++] = *text++;
    return *this;
  }
  // "%u".
  Listing& operator<<(uint32_t value) {
    char digits[10];
    int n = 0;
    do digits[n++] = char('0' + value % 10);
    while ((value /= 10) != 0);
    while (n > 0) text_[used_++] = digits[--n];
    return *this;
  }
  // "0x%08X".
  struct Hex {
    uint32_t value;
  };
  Listing& operator<<(Hex hex) {
    const uint32_t value = hex.value;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text_[used_++] = '0';
    text_[used_++] = 'x';
    for (int shift = 28; shift >= 0; shift -= 4) text_[used_++] = kDigits[(value >> shift) & 15];
    return *this;
  }
  struct Mac {
    const uint8_t* bytes;
  };
  Listing& operator<<(Mac mac) {
    used_ = size_t(put_mac(text_.get() + used_, mac.bytes) - text_.get());
    return *this;
  }
  void flush() {
    if (used_) ose::write(1, text_.get(), used_);
    used_ = 0;
  }

 private:
  static constexpr size_t kLongestLine = 128;
  static constexpr size_t kBytes = 16384;
  std::unique_ptr<char[]> text_ = std::make_unique<char[]>(kBytes);
  size_t used_ = 0;
};

// A table's walk: one query after the other, each from the entry the last
// found, until the first that finds none; a failure of the very first (an
// empty table) is told.
void walk(const char* what, ose::SIGSELECT number, const char* heading, void (*print)(Listing&, const Found&)) {
  ose::SIGNAL* sig = l2l3::build(kOthers, {what, number, Query::kSize, 0, kWalkFields}, 0, nullptr);
  if (!sig) return;
  Listing listing;
  listing.line("%s", heading);
  for (;;) {
    ose::SIGNAL* reply = hal_exchange(&sig);
    if (!reply) {
      listing.line("%s failed: receive timeout\n", what);
      return;
    }
    const uint8_t status = ose::get8(reply, HalHeader::kStatus);
    if (status != HalHeader::kStatusOk || ose::sigsize(&reply) < Query::kSize) {
      if (ose::get8(reply, Query::kFirst)) listing.line("%s failed: rc = %u\n", what, status);
      ose::free_buf(&reply);
      return;
    }
    print(listing, found(reply));
    l2l3::renumber(reply, number);
    ose::put8(reply, Query::kFirst, 0);
    sig = reply;
  }
}

int NP_svcmod_l2am_menu_dumpuc(const menu_entry_s*, int, char**) {
  walk("UC MAC query", Query::kUc, "Vlan \tMAC \t\t\tInterface\tType\n", [](Listing& out, const Found& f) {
    out.entry() << f.vlan << " \t" << Listing::Mac{f.mac} << " \t" << Listing::Hex{f.ifIndex} << "\t"
                << type_text(f.type) << "\n";
  });
  return 0;
}

int NP_svcmod_l2am_menu_dumpmc(const menu_entry_s*, int, char**) {
  walk("MC MAC query", Query::kMc, "Vlan \tMAC \t\t\tMID\n", [](Listing& out, const Found& f) {
    out.entry() << f.vlan << " \t" << Listing::Mac{f.mac} << "  \t" << uint32_t(f.mid()) << "\n";
  });
  return 0;
}

int NP_svcmod_l2am_menu_purgeuc(const menu_entry_s*, int count, char** words) {
  using P = HalL2AmUcPurgeReq;
  static constexpr Field kFields[] = {{P::kVlanId, 4, Read::Dec, 0}, {P::kIfIndex, 4, Read::Hex, 1, 0}};
  ose::SIGNAL* sig = l2l3::build(kOthers, {"UC MAC purge", P::kNumber, P::kSize, 1, kFields}, count, words);
  if (!sig) return 0;
  const uint32_t vlan = ose::get32(sig, P::kVlanId), ifIndex = ose::get32(sig, P::kIfIndex);
  ose::SIGNAL* reply = hal_exchange(&sig);
  if (!reply) {
    utils::fdprintf(1, "UC MAC purge for vlan %u, if 0x%08X failed: receive timeout\n", vlan, ifIndex);
    return 0;
  }
  if (const uint8_t status = ose::get8(reply, HalHeader::kStatus))
    utils::fdprintf(1, "UC MAC purge for vlan %u, if 0x%08X failed: rc = %u\n", vlan, ifIndex, status);
  else
    utils::fdprintf(1, "UC MAC purge for vlan %u, if 0x%08X succeeded\n", vlan, ifIndex);
  ose::free_buf(&reply);
  return 0;
}

// ---------------------------------------------------------------------------
// Multicast ids

using Mid = HalMidReq;
constexpr Field kMidFields[] = {{Mid::kMid, 4, Read::Dec, 0}};
constexpr Field kMidPortFields[] = {{Mid::kMid, 4, Read::Dec, 0}, {Mid::kIfIndex, 4, Read::Hex, 1}};

int NP_svcmod_mid_menu_alloc(const menu_entry_s*, int count, char** words) {
  ose::SIGNAL* reply = l2l3::ask(kOthers, {"MID alloc", Mid::kAlloc, Mid::kSize, 0, {}}, count, words, Mid::kSize);
  if (!reply) return 0;
  utils::fdprintf(1, "MID alloc succeeded: mid = %u\n", ose::get32(reply, Mid::kMid));
  ose::free_buf(&reply);
  return 0;
}

int NP_svcmod_mid_menu_free(const menu_entry_s*, int count, char** words) {
  ose::SIGNAL* reply =
      l2l3::ask(kOthers, {"MID free", Mid::kFree, Mid::kSize, 1, kMidFields}, count, words, HalHeader::kSize);
  if (!reply) return 0;
  utils::fdprintf(1, "MID free succeeded: mid = %u\n", l2l3::dec(words[0]));
  ose::free_buf(&reply);
  return 0;
}

// Adds or removes a port, told first.
void mid_port(const char* what, ose::SIGSELECT number, int count, char** words) {
  ose::SIGNAL* sig = l2l3::build(kOthers, {what, number, Mid::kPortSize, 2, kMidPortFields}, count, words);
  if (!sig) return;
  utils::fdprintf(1, "%s: sending request to HAL MID Agent\n", what);
  l2l3::exchange_only(kOthers, what, sig);
}

int NP_svcmod_mid_menu_add(const menu_entry_s*, int count, char** words) {
  mid_port("MID add ports", Mid::kAddPort, count, words);
  return 0;
}
int NP_svcmod_mid_menu_rm(const menu_entry_s*, int count, char** words) {
  mid_port("MID rm ports", Mid::kRmPort, count, words);
  return 0;
}

}  // namespace

const menu_entry_s svcmodL2amMenu[] = {
    {"adduc", nullptr, "<vlanid> <mac> <intf> [<type>]; add UC MAC", NP_svcmod_l2am_menu_adduc},
    {"dumpuc", nullptr, "show all UC MACs", NP_svcmod_l2am_menu_dumpuc},
    {"purgeuc", nullptr, "<vlanid> [<ifIndex>]; purge all UC MAC entries in vlan", NP_svcmod_l2am_menu_purgeuc},
    {"queryuc", nullptr, "<vlanid> <mac>; query a UC MAC entry in vlan", NP_svcmod_l2am_menu_queryuc},
    {"rmuc", nullptr, "<vlanid> <mac>; rm UC MAC", NP_svcmod_l2am_menu_rmuc},
    {"addlrn", nullptr, "<vlanid> <mac> [<type>]; add UC MAC to Lrn table", NP_svcmod_l2am_menu_addlrn},
    {"rmlrn", nullptr, "<vlanid> <mac>; remove UC MAC from Lrn table", NP_svcmod_l2am_menu_rmlrn},
    {"addmc", nullptr, "<vlanid> <mac> <mid>; add MC MAC", NP_svcmod_l2am_menu_addmc},
    {"dumpmc", nullptr, "show all MC MACs", NP_svcmod_l2am_menu_dumpmc},
    {"querymc", nullptr, "<vlanid> <mac>; query a MC MAC entry in vlan", NP_svcmod_l2am_menu_querymc},
    {"rmmc", nullptr, "<vlanid> <mac>; rm MC MAC", NP_svcmod_l2am_menu_rmmc},
    {nullptr, nullptr, nullptr, nullptr},
};

const menu_entry_s svcmodMidMenu[] = {
    {"alloc", nullptr, "; alloc a MID", NP_svcmod_mid_menu_alloc},
    {"free", nullptr, "<mid>; free a MID", NP_svcmod_mid_menu_free},
    {"add", nullptr, "<mid> <ifindex>; add a port to a MID", NP_svcmod_mid_menu_add},
    {"rm", nullptr, "<mid> <ifindex>; remove a port from a MID", NP_svcmod_mid_menu_rm},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace hal
