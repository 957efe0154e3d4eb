// The IP address database as one virtual-services process sees it. The
// module's processes would each hold the same records: the module keeps one
// database, which its processes share (they are fibers of one scheduler and
// never race), so that memory grows with the vSwitches' rows, not with their
// square.
//
// The records of a vSwitch are written by the observers of that vSwitch's
// own process in the module, which observe that vSwitch's rows alone and
// take its changes in the broker's order, so a check of the process reads
// its own records as its own queue has them. The records of a vSwitch
// without a live process in the module are written by the module's
// observers of every vSwitch, which one process of the module holds at a
// time (see Corral::takeModuleObservers): each row reaches the module's
// observers twice at most, however many processes run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ose/ose.h"
#include "strata/corral/corral_ipaddr_db.h"

namespace strata {

class CorralAddressBook {
 public:
  // The book of the calling process, the process of `vSwitch`, which writes
  // its vSwitch's records from now on (in place of a process of that
  // vSwitch before it).
  explicit CorralAddressBook(uint8_t vSwitch);
  // The book of the module's observers of every vSwitch.
  struct ForTheModule {};
  explicit CorralAddressBook(ForTheModule);
  ~CorralAddressBook();
  CorralAddressBook(const CorralAddressBook&) = delete;
  CorralAddressBook& operator=(const CorralAddressBook&) = delete;

  // The database's writes, made when this book writes the records of
  // `subscriber` (see above); the add answers true either way.
  bool addToIpAddressDatabase(uint8_t subscriber, uint8_t kind, uint16_t index, uint32_t address, uint16_t port,
                              uint8_t protocol, const char* vrouter, std::vector<corralAddrRange> ranges,
                              const char* hostName);
  void removeIpAddressDbEntry(uint8_t subscriber, uint8_t kind, uint16_t index);

  // The database's reads (corral_ipaddr_db.h).
  const corralIpAddrMgmtStruct* getIpAddressDbEntry(uint8_t subscriber, uint8_t kind, uint16_t index) const {
    return db().getIpAddressDbEntry(subscriber, kind, index);
  }
  const corralIpAddrMgmtStruct* getNextIpAddressDbEntryFromHostName(const corralIpAddrMgmtStruct* after,
                                                                    uint8_t subscriber, uint8_t kind,
                                                                    const char* hostName) const {
    return db().getNextIpAddressDbEntryFromHostName(after, subscriber, kind, hostName);
  }
  bool ipAddressInUse(uint8_t subscriber, uint16_t index, uint32_t address, uint8_t kind, uint16_t port,
                      const char* vrouter, uint8_t protocol, uint8_t* outKind) const {
    return db().ipAddressInUse(subscriber, index, address, kind, port, vrouter, protocol, outKind);
  }
  bool ipAddressRangeInUse(uint8_t subscriber, uint16_t index, uint8_t kind, const corralAddrRange* ranges,
                           uint32_t count, const char* vrouter, uint8_t* outKind) const {
    return db().ipAddressRangeInUse(subscriber, index, kind, ranges, count, vrouter, outKind);
  }
  size_t size() const { return db().size(); }

  // Whether this book writes the records of `subscriber`: the process's
  // book when it is the vSwitch's writer; the module's when no live process
  // of the module is (none has its book, or its process was killed).
  bool writes(uint8_t subscriber) const;

  // The process that holds the module's observers of every vSwitch, 0 when
  // no live process does; the caller holds them from now on.
  ose::PROCESS observersHolder() const;
  void holdObservers();

 private:
  // A vSwitch's writer: its book, and the book's process.
  struct Writer {
    const CorralAddressBook* book;
    ose::PROCESS process;
  };
  // The module's database, the writer of each vSwitch, and the holder of
  // the module's observers.
  struct Shared {
    CorralIpAddressDb db;
    std::map<uint8_t, Writer> writers;
    ose::PROCESS observersHolder = 0;
  };
  static std::shared_ptr<Shared> moduleShare();
  const CorralIpAddressDb& db() const { return shared_->db; }

  static constexpr uint32_t kTheModule = 0x100;  // vSwitch_ of the module's book
  uint32_t vSwitch_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace strata
