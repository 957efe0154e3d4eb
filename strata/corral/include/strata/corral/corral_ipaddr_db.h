// The IP address database of the virtual-services layer: the addresses of
// the hosts, real services, virtual services, NAT entries and proxy-IP pools
// of every vSwitch, which the tables check a new address against. The
// observers of those tables add and remove the records, so every
// virtual-services process holds the addresses of all vSwitches.
//
// A record is keyed by (vSwitch << 24) + (kind << 16) + row index and holds
// either one address or a list of address ranges, in the vRouter it lives in
// ("vSwitch:vRouter"); a record without a vRouter takes part in no check.
//
// The checks answer as a walk over every record in key order that ends at
// the first conflict would, but each costs at most a logarithm of the
// records plus the records it looks at: the records of each vRouter are
// indexed by single address (hashed, and ordered for the kinds a range
// meets), by the ends of their ranges, and by the stretches of addresses
// their ranges cover.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace strata {

// An address range of a record: lower and upper address (both included),
// and a word the database does not read.
struct corralAddrRange {
  uint32_t lower = 0;
  uint32_t upper = 0;
  uint32_t word = 0;
};

struct corralIpAddrMgmtStruct {
  uint8_t subscriber = 0;
  uint16_t index = 0;
  uint8_t kind = 0;      // CorralObjectKind: host, real service, virtual service, static or dynamic NAT, proxy-IP pool
  uint32_t address = 0;  // the single address; 0 for a record with ranges
  uint16_t port = 0;     // real and virtual services
  uint8_t protocol = 0;  // real and virtual services: 1 TCP, 2 UDP
  std::optional<std::string> vrouter;
  std::vector<corralAddrRange> ranges;  // none for a single address
  std::optional<std::string> hostName;  // real services: their host

  uint32_t rangeCount() const { return uint32_t(ranges.size()); }
};

class CorralIpAddressDb {
 public:
  // The record's key.
  static uint32_t key(uint8_t subscriber, uint8_t kind, uint16_t index) {
    return uint32_t(subscriber) << 24 | uint32_t(kind) << 16 | index;
  }

  // Stores the record of (subscriber, kind, index), replacing the one there;
  // it takes `ranges` over (none: a single address). Null texts are none.
  // True.
  bool addToIpAddressDatabase(uint8_t subscriber, uint8_t kind, uint16_t index, uint32_t address, uint16_t port,
                              uint8_t protocol, const char* vrouter, std::vector<corralAddrRange> ranges,
                              const char* hostName);

  // The record of (subscriber, kind, index), or null.
  const corralIpAddrMgmtStruct* getIpAddressDbEntry(uint8_t subscriber, uint8_t kind, uint16_t index) const;

  // The first record after `after` in key order (from the first when null)
  // of `subscriber` and `kind` whose host name equals `hostName` (null
  // matches records without one); null when there is none.
  const corralIpAddrMgmtStruct* getNextIpAddressDbEntryFromHostName(const corralIpAddrMgmtStruct* after,
                                                                    uint8_t subscriber, uint8_t kind,
                                                                    const char* hostName) const;

  // Removes the record of (subscriber, kind, index); nothing when absent.
  void removeIpAddressDbEntry(uint8_t subscriber, uint8_t kind, uint16_t index);

  // Whether `address` of the asking object (subscriber, index, kind, with
  // `port` and `protocol`) conflicts with another record of `vrouter`:
  // - a record with ranges, when the address lies in one of them, unless
  //   both are virtual services or the asker is a host or a real service;
  // - two virtual services of the same address, port and protocol;
  // - two hosts of the same address in the same vSwitch;
  // - two real services of the same address, port and protocol, in any
  //   vSwitch;
  // - any other pair but a host or a real service with anything else, of the
  //   same address.
  // The first conflict in key order decides; its record's kind goes to
  // *outKind (when given), except for the host and real-service conflicts.
  // False for a null vRouter.
  bool ipAddressInUse(uint8_t subscriber, uint16_t index, uint32_t address, uint8_t kind, uint16_t port,
                      const char* vrouter, uint8_t protocol, uint8_t* outKind) const;

  // Whether the `count` `ranges` of the asking object conflict with another
  // record of `vrouter`: a record with ranges when the lower or upper end of
  // one of its ranges lies in one of `ranges`; a record of a single address
  // in one of `ranges`, unless it is a host or a real service, or both are
  // virtual services. The first conflict in key order decides; its record's
  // kind goes to *outKind (when given). False for a null vRouter.
  bool ipAddressRangeInUse(uint8_t subscriber, uint16_t index, uint8_t kind, const corralAddrRange* ranges,
                           uint32_t count, const char* vrouter, uint8_t* outKind) const;

  size_t size() const { return records_.size(); }

 private:
  using Key = uint32_t;
  using Entry = std::pair<uint32_t, Key>;  // an address and the record that has it

  // A record of one address, with what the checks of that address read.
  struct Single {
    Key key;
    uint8_t subscriber;
    uint16_t port;
    uint8_t protocol;
    // Whether an object of `kind` asking about this address conflicts with
    // the record, and whether the answer names the record's kind.
    bool meets(Key self, uint8_t kind, uint8_t subscriber, uint16_t port, uint8_t protocol, bool* namesKind) const;
  };

  // How many stretches of addresses touch each block of 256 addresses, so
  // that a question about addresses where nothing lies is answered by
  // hashing alone. A stretch of more blocks than kSpan is only counted, and
  // while one is there every question is looked up.
  class BlockCounts {
   public:
    void add(uint32_t lower, uint32_t upper);
    void remove(uint32_t lower, uint32_t upper);
    // Whether something may lie in [lower, upper].
    bool any(uint32_t lower, uint32_t upper) const;

   private:
    static constexpr uint32_t kSpan = 64;
    std::unordered_map<uint32_t, uint32_t> counts_;
    uint32_t wide_ = 0;
  };

  // Addresses of records in order, with their blocks counted.
  struct AddressSet {
    std::set<Entry> entries;
    BlockCounts blocks;
    void insert(uint32_t address, Key k);
    void erase(uint32_t address, Key k);
  };

  // The checks' view of the records of one vRouter.
  struct VrouterIndex {
    // The records of one address, by address, each list in key order.
    std::unordered_map<uint32_t, std::vector<Single>> byAddress;
    // Those that a range can meet: virtual services, and the kinds beside
    // hosts, real and virtual services.
    AddressSet services, others;
    AddressSet rangeEnds;  // both ends of every range
    // From each start to the next, the records whose ranges cover the
    // addresses; 64-bit starts, so that the end of 255.255.255.255 has one.
    std::map<uint64_t, std::set<Key>> cover;
    BlockCounts covered;
  };

  void index(const corralIpAddrMgmtStruct& r);
  void unindex(const corralIpAddrMgmtStruct& r);
  static AddressSet* rangeSet(VrouterIndex& v, uint8_t kind);
  static void split(std::map<uint64_t, std::set<Key>>& cover, uint64_t at);
  static void merge(std::map<uint64_t, std::set<Key>>& cover, uint64_t at);
  const VrouterIndex* vrouterIndex(const char* vrouter) const;

  std::map<Key, corralIpAddrMgmtStruct> records_;
  std::map<std::string, VrouterIndex> vrouters_;
};

}  // namespace strata
