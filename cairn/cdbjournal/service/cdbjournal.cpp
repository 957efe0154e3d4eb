// The configuration journal service: its stores, its handlers and its
// process.

#include "cairn/cdbjournal/service/cdbjournal.h"

#include <new>

#include "cairn/cdbjournal/protocol/cdbj_events.h"
#include "cairn/cdbjournal/protocol/cdbj_signals.h"
#include "loadmod/event.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"
#include "utils/ezns.h"
#include "utils/kalloc.h"

namespace cairn::cdbjournal {

namespace {

// Serves the journal from one process: the main function builds the journal on the module's heap,
// registers the handlers with the journal's 32-bit address, publishes the service name and then
// dispatches signals for good. The handlers refuse senders outside the broker's module, check the
// signal's size and layout before reading its fields, and call the journal. Entries sit in a set
// ordered by sequence number and point to table names held once in a second set, so both are
// emptied together.
const uint8_t* bytes_of(ose::SIGNAL* sig) { return reinterpret_cast<const uint8_t*>(sig); }

// A 4-byte reply to the sender of `request`; none when it cannot be had.
void reply(ose::SIGNAL* request, ose::SIGSELECT number) {
  if (ose::SIGNAL* answer = utils::kalloc(kReplyBytes, number)) ose::send(&answer, ose::sender(&request));
}

// The entry signal of a stored entry; null when it cannot be had.
ose::SIGNAL* entry_signal(const LogEntry_t& entry) {
  // Twenty bytes of row data give a buffer of 124 bytes: 100 of fields, the data and the spare
  // word.
  ose::SIGNAL* sig = utils::kalloc(kEntryHeaderBytes + entry.length, CDBJ_LOG_ENTRY);
  if (!sig) return nullptr;
  auto* bytes = reinterpret_cast<uint8_t*>(sig);
  // Starts at byte 4 to leave the signal number intact; the rest of the name field, the padding
  // and the spare word go out as zeros.
  std::memset(bytes + 4, 0, kEntryHeaderBytes + entry.length - 4);
  ose::put32(sig, kOffVersion, kJournalVersion);
  ose::put32(sig, kOffSequence, entry.sequence);
  ose::put32(sig, kOffSubRealm, entry.subRealm);
  // The name with its NUL fits the 68-byte field because entries are checked by entry_is_sound
  // before they are stored.
  std::memcpy(bytes + kOffTableName, entry.tableName, std::strlen(entry.tableName) + 1);
  ose::put32(sig, kOffTableVersion, entry.tableVersion);
  ose::put32(sig, kOffOperation, entry.operation);
  bytes[kOffCommitted] = entry.committed;
  ose::put32(sig, kOffLength, entry.length);
  std::memcpy(bytes + kOffData, entry.data(), entry.length);
  return sig;
}

CdbJournal* journal_at(uint32_t address) { return ose::fromWord32<CdbJournal>(address); }

// The journal's entries are applied past every owner when the broker starts
// and forgotten at a save: only processes of the broker's load module may
// store, read or purge them. Whose a process is, the box tells (the slot of
// its id), never the process. Others' signals are reported; the dispatch
// loop frees them.
constexpr char kBrokerModule[] = "cairn";
bool from_broker(ose::SIGNAL* sig) {
  if (ose::module_name(ose::slot_of(ose::sender(&sig))) == kBrokerModule) return true;
  loadmod::genevent(&cdbj_unhandled_sig, ose::get32(sig, 0));
  return false;
}

[[noreturn]] void end_self() {
  ose::delay(1000);
  ose::kill_proc(ose::current_process());
  // Keeps the noreturn promise should kill_proc come back.
  for (;;) {
  }
}

}  // namespace

const char* CdbJournal::storeTablename(const char* name) {
  // The cast only builds a lookup key; strcmp reads the text and nothing writes to it.
  auto found = tablenames_.find(cString{const_cast<char*>(name)});
  if (found != tablenames_.end()) return found->text;
  size_t bytes = std::strlen(name) + 1;
  auto* copy = static_cast<char*>(loadmod::malloc(bytes));
  if (!copy) return nullptr;
  std::memcpy(copy, name, bytes);
  bool inserted = false;
  // The set's node comes from the heap too, so the insertion can fail after the copy was made; the
  // copy is then freed here, as no one else holds it.
  try {
    inserted = tablenames_.insert(cString{copy}).second;
  } catch (const std::bad_alloc&) {
    inserted = false;
  }
  if (!inserted) {
    loadmod::free(copy);
    return nullptr;
  }
  return copy;
}

bool CdbJournal::storeLogEntry(ose::SIGNAL* sig) {
  const uint32_t sequence = ose::get32(sig, kOffSequence);
  if (auto same = entries_.find(sequence); same != entries_.end()) {
    LogEntry_t* older = *same;
    // Erased before it is freed, so the set never holds a pointer to a freed entry that a later
    // comparison would read.
    entries_.erase(same);
    loadmod::free(older);
  }
  // A name stored here stays until the next purge, even if the entry itself then cannot be
  // allocated.
  const char* name = storeTablename(reinterpret_cast<const char*>(bytes_of(sig) + kOffTableName));
  if (!name) return false;
  const uint32_t length = ose::get32(sig, kOffLength);
  // Record and row data share one block, so a single free releases both; data() points just past
  // the record.
  auto* entry = static_cast<LogEntry_t*>(loadmod::malloc(sizeof(LogEntry_t) + length));
  if (!entry) return false;
  std::memset(static_cast<void*>(entry), 0, sizeof(LogEntry_t) + length);
  entry->sequence = sequence;
  entry->subRealm = ose::get32(sig, kOffSubRealm);
  entry->tableName = name;
  entry->tableVersion = ose::get32(sig, kOffTableVersion);
  entry->operation = ose::get32(sig, kOffOperation);
  entry->committed = bytes_of(sig)[kOffCommitted];
  entry->length = length;
  std::memcpy(entry->data(), bytes_of(sig) + kOffData, length);
  bool inserted = false;
  try {
    inserted = entries_.insert(entry).second;
  } catch (const std::bad_alloc&) {
    inserted = false;
  }
  if (!inserted) loadmod::free(entry);
  return inserted;
}

const LogEntry_t* CdbJournal::nextLogEntry(uint32_t sequence) const {
  // Strictly greater: with entries 1, 2 and 5 stored, asking with 2 gives 5 and asking with 5
  // gives null. The number asked with need not be stored itself.
  auto next = entries_.upper_bound(sequence);
  return next == entries_.end() ? nullptr : *next;
}

void CdbJournal::purge() {
  // The texts are freed while the set still points to them, which holds because clear() destroys
  // the nodes without comparing names. The entries' tableName pointers dangle from here on, so the
  // entries must go in the same call.
  for (const cString& name : tablenames_) loadmod::free(name.text);
  tablenames_.clear();
  for (LogEntry_t* entry : entries_) loadmod::free(entry);
  entries_.clear();
}

int cdbjLogEntry(ose::SIGNAL* sig, uint32_t journal) {
  if (!from_broker(sig)) return 0;
  // The order matters: the layout is proved first, then the version is read, and only then does
  // storeLogEntry trust the length and the name.
  bool stored =
      entry_is_sound(sig) && ose::get32(sig, kOffVersion) == kJournalVersion && journal_at(journal)->storeLogEntry(sig);
  reply(sig, stored ? CDBJ_LOG_ENTRY_ACK : CDBJ_LOG_ENTRY_NACK);
  return 0;
}

int cdbjNextLogEntry(ose::SIGNAL* sig, uint32_t journal) {
  if (!from_broker(sig)) return 0;
  // The size is tested first, as the version and the sequence number lie within the 12 bytes it
  // guarantees.
  if (ose::sigsize(&sig) < kNextBytes || ose::get32(sig, kOffVersion) != kJournalVersion) return 0;
  const LogEntry_t* next = journal_at(journal)->nextLogEntry(ose::get32(sig, kOffSequence));
  if (!next) {
    reply(sig, CDBJ_NO_MORE_ENTRIES);
  } else if (ose::SIGNAL* answer = entry_signal(*next)) {
    ose::send(&answer, ose::sender(&sig));
  }
  return 0;
}

int cdbjPurge(ose::SIGNAL* sig, uint32_t journal) {
  if (from_broker(sig) && ose::sigsize(&sig) >= kPurgeBytes) journal_at(journal)->purge();
  return 0;
}

void cdbjournal_main(int, char**) {
  static const utils::dispatch_map_s kHandlers[] = {
      {CDBJ_LOG_ENTRY, cdbjLogEntry},
      {CDBJ_NEXT_LOG_ENTRY, cdbjNextLogEntry},
      {CDBJ_PURGE, cdbjPurge},
  };
  utils::Dispatcher* dispatcher = nullptr;
  utils::EZNS* ezns = nullptr;
  void* room = loadmod::malloc(sizeof(CdbJournal));
  // Evaluated left to right, so the name server client is only set up with a dispatcher that was
  // initialised.
  if (!room || utils::dispatch_Init(&dispatcher) != utils::DISPATCH_DONE ||
      utils::ezns_Init(&ezns, dispatcher) != utils::EZNS_DONE)
    end_self();
  auto* journal = new (room) CdbJournal();
  uint32_t registration = 0;
  // Handlers are registered before the name is published, so a client that finds the service can
  // be served at once.
  if (utils::dispatch_Register(dispatcher, kHandlers, std::size(kHandlers), &registration, ose::toWord32(journal)) !=
          utils::DISPATCH_DONE ||
      utils::ezns_RegisterName(ezns, kJournalService) != utils::EZNS_DONE)
    end_self();
  for (;;) {
    ose::SIGNAL* sig = nullptr;
    utils::dispatch_receive(dispatcher, &sig, nullptr, nullptr);
    uint8_t kept = 0;
    // The signal number is read for the event before the buffer is freed below; a signal marked as
    // kept is left alone.
    if (utils::dispatch_DispatchSignal(dispatcher, sig, &kept) == utils::DISPATCH_NO_HANDLER)
      loadmod::genevent(&cdbj_unhandled_sig, ose::get32(sig, 0));
    if (!kept) ose::free_buf(&sig);
  }
}

}  // namespace cairn::cdbjournal
