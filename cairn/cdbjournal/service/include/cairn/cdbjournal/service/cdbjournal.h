// The configuration journal service: the process "CDBJournal" of bedrock,
// publishing "cdbJournal". It keeps, in memory only, every change the
// broker made to a persistent table since the configuration was last saved,
// and hands the changes back in the order of their sequence numbers
// (cairn/cdbjournal/protocol/cdbj_signals.h):
//
//   CDBJ_LOG_ENTRY       stored (an entry of the same number replaced),
//                        answered CDBJ_LOG_ENTRY_ACK, or CDBJ_LOG_ENTRY_NACK
//                        for another version, a malformed entry or no memory;
//   CDBJ_NEXT_LOG_ENTRY  answered with the first entry after the number, or
//                        CDBJ_NO_MORE_ENTRIES; another version or a short
//                        request is not answered;
//   CDBJ_PURGE           forgets every entry; no answer.
//
// Nothing survives a restart of bedrock.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>

#include "loadmod/heap/heap.h"
#include "ose/ose.h"

namespace cairn::cdbjournal {

// One stored change: a heap block of the record and its n row-data bytes.
struct LogEntry_t {
  uint32_t sequence;
  uint32_t subRealm;
  const char* tableName;  // the journal's stored copy
  uint32_t tableVersion;
  uint32_t operation;
  uint8_t committed;
  uint32_t length;

  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// Entries by sequence number, unsigned; also finds an entry by its number.
struct logentry_less {
  using is_transparent = void;
  bool operator()(const LogEntry_t* a, const LogEntry_t* b) const { return a->sequence < b->sequence; }
  bool operator()(const LogEntry_t* a, uint32_t b) const { return a->sequence < b; }
  bool operator()(uint32_t a, const LogEntry_t* b) const { return a < b->sequence; }
};

class CdbJournal {
 public:
  // A stored table name (a heap copy), ordered by strcmp.
  struct cString {
    char* text;
    bool operator<(const cString& other) const { return std::strcmp(text, other.text) < 0; }
  };

  CdbJournal() = default;
  ~CdbJournal() { purge(); }
  CdbJournal(const CdbJournal&) = delete;
  CdbJournal& operator=(const CdbJournal&) = delete;

  // The stored copy of `name`, made when it is new; null when no memory.
  const char* storeTablename(const char* name);

  // Stores the entry signal `entry`, which the caller has checked
  // (entry_is_sound): true when stored. A stored entry of the same number
  // is replaced, and stays removed when the store then fails.
  bool storeLogEntry(ose::SIGNAL* entry);

  // The entry with the smallest number greater than `sequence`, or null.
  const LogEntry_t* nextLogEntry(uint32_t sequence) const;

  // Forgets every entry and every table name.
  void purge();

  size_t entryCount() const { return entries_.size(); }
  size_t tablenameCount() const { return tablenames_.size(); }

 private:
  std::set<cString, std::less<cString>, loadmod::HeapAllocator<cString>> tablenames_;
  std::set<LogEntry_t*, logentry_less, loadmod::HeapAllocator<LogEntry_t*>> entries_;
};

// The handlers, called by the dispatcher with the signal and the journal
// (its arena address); each answers the sender as above and returns 0.
int cdbjLogEntry(ose::SIGNAL* sig, uint32_t journal);
int cdbjNextLogEntry(ose::SIGNAL* sig, uint32_t journal);
int cdbjPurge(ose::SIGNAL* sig, uint32_t journal);

// The process's entry; never returns.
void cdbjournal_main(int argc, char** argv);

}  // namespace cairn::cdbjournal
