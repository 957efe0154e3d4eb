// The management broker: the process "CAIRNBroker" of the load module
// cairn, through which every row request of every management application
// reaches the processes that own the table.
//
// Owners register their tables (CAIRN_REGISTER, cairn/broker/process_registry.h);
// applications greet the broker (CAIRN_HELLO) and send it row requests,
// which it serves with an iterator of the table: the table's own factory,
// else the broker's (defaultMakeIterator below), whose request iterator
// (cairn/broker/sig_iterator.h) routes the request to the owners and combines
// their answers. The broker serves one signal at a time. A requester's get
// that waits for owners is kept open while the loop goes on (see
// kMaxOpenRequests); any other handler that waits for owners serves the
// broker's other signals inside its wait, so handlers nest, and the end of
// every round of the loop frees what nested waits left behind.
//
// The broker knows the tables whose descriptors its load module links
// (smdb_registry); requests name them by the broker's own table id, or by
// name in field 1 of the payload under the id 0xFFFFFFFF.
#pragma once

#include <cstdint>
#include <string>

#include "cairn/embmgt/transport.h"
#include "ose/ose.h"
#include "cairn/smdb/smdb_table.h"

namespace cairn {

class cairn_env;
class smdb_iterator;

// The process descriptor's values (the name template is the default
// "%p:%s.%r": the system-wide instance is "CAIRNBroker:255.0").
inline constexpr char kBrokerName[] = "CAIRNBroker";
inline constexpr uint32_t kBrokerStack = 40960;
inline constexpr uint8_t kBrokerPriority = 20;
inline constexpr uint32_t kBrokerHeap = 12582912;
extern const uint32_t broker_sigsizes[];

// The broker's process descriptor, registered at `address` of the load
// module's configuration text (loadmod/lmdef.h), with a signal pool of 1 MiB
// for the requests and answers it holds at a time.
#define CAIRN_BROKER_POCDEF(address)                                                                              \
  VAZI_POCDEF(broker_main, address, ::cairn::kBrokerName, "1.0", 0, ::cairn::broker_entry, ::cairn::kBrokerStack, \
              ::cairn::kBrokerPriority, 0, ::cairn::kBrokerHeap, ::cairn::broker_sigsizes, 1048576, 0, "%p:%s.%r")

// The process: start-up, the receive loop until a CAIRN_STOP from the
// broker's own load module or the application manager, clean-up; 0.
int broker_main();
// broker_main as the process entry of the load module's descriptor.
void broker_entry(int argc, char** argv);

// The broker's iterator factory for tables whose properties name none:
// - a persistent table (its properties carry a persistence map): the
//   iterator of its row store when the store names one, else the broker's
//   iterator of persistent tables (sigcdb_iterator,
//   cairn/broker/cdb_iterators.h); a persistent table without a row store in
//   the broker answers every operation with 36;
// - a view: the view iterator (cairn/views/view_iterator.h); a view without
//   its record, or whose bases cannot all be read, answers every operation
//   with 36;
// - the resolver table (below): the broker's own rows of it;
// - any other table: the request iterator, which asks the table's owners.
// Null when memory runs out.
smdb_iterator* defaultMakeIterator(cairn_env* env, smdb_table& table);

// The hidden table "ipResolver", which no process owns: an IP layer modifies
// (or gets) the row of its vRouter's index without name, and the broker
// answers it with the vRouter's name (from index2name_map), so that the
// layer can register its rows keyed by that name. An index that names no
// vRouter is answered 35.
bool is_resolver_table(const smdb_table& table);
// Its iterator; null when memory runs out.
smdb_iterator* make_resolver_iterator(smdb_table& table, cairn_env* env);

// The tables the broker serves, by name and by id: those its registry
// holds, else those its builder makes; null for none.
smdb_table* broker_table(const char* name);
smdb_table* broker_table(uint32_t id);

// What builds the tables the registry lacks from the metadata tables
// (cairn/broker/built/built_tables.h sets it when linked); without it the
// broker knows its registry's tables only.
struct table_builder {
  smdb_table* (*by_name)(const char* name);
  smdb_table* (*by_id)(uint32_t id);
};
extern table_builder broker_table_builder;

// --- The handlers of the broker's dispatch maps: 1 when they kept the
// signal (sent it on or back), 0 when the loop is to free it.
int proc_allimp(ose::SIGNAL* sig, uint32_t user);
int proc_register(ose::SIGNAL* sig, uint32_t user);
int proc_deregister(ose::SIGNAL* sig, uint32_t user);
int proc_table_id(ose::SIGNAL* sig, uint32_t user);
int proc_detach(ose::SIGNAL* sig, uint32_t user);
int proc_replay(ose::SIGNAL* sig, uint32_t user);
int proc_purge(ose::SIGNAL* sig, uint32_t user);
int proc_hello(ose::SIGNAL* sig, uint32_t user);
// Name and index resolution (CAIRN_RESOLVE_NAME, CAIRN_RESOLVE_INDEX): both
// answer with a new CAIRN_RESOLVE_RESP and return 0.
int proc_resolve_name(ose::SIGNAL* sig, uint32_t user);
int proc_resolve_index(ose::SIGNAL* sig, uint32_t user);

// proc_allimp's user argument while a replay waits for the replaying owner:
// the owner's requests change persistent tables without telling their owners
// and are refused (36) for any other table.
inline constexpr uint32_t kReplayingOwner = 1;

// The vSwitch/vRouter words that a replay for `word` stands for at the
// table's level: for a vSwitch table and vSwitch 254 one per row of
// "subscriberConfig", for a vRouter table and vRouter 1 one per row of
// "realmConfig" of the word's vSwitch (of every vSwitch for vSwitch 254); at
// most 255, written to `out`. Their number, 0 when the word stands for none
// but itself.
unsigned brokerExpandSubsAndRealms(unsigned short* out, unsigned word, Virtualization::Level level);

// Beyond this many row requests in progress (each nested in the wait of the
// one before), a row request is answered 6 "Application is busy, try again":
// the broker's stack holds no more. A process that a wait in progress waits
// for may nest kOwnersNestedRequests more: an owner that writes rows while it
// serves the broker's request (roster writes a vSwitch's default vRouter and
// its load records while it makes the vSwitch) ends the outer requests only
// once its writes are through, so a refusal would only stall them.
inline constexpr unsigned kMaxNestedRequests = 8;
inline constexpr unsigned kOwnersNestedRequests = 4;
// The row requests in progress; none when the process starts.
extern unsigned broker_nested_requests;

// A requester's get of a table that owners serve waits for its owners
// open: the broker goes on serving its other signals (no wait nested in
// the handler), and the get ends, in the order its owners' answers come,
// when the answer that decides it comes or every owner it went to ended.
// Beyond this many open, a get waits nested as any other request.
inline constexpr unsigned kMaxOpenRequests = 64;
// Whether `it` is the broker's request iterator, which asks the owners.
bool asks_owners(const smdb_iterator& it);
// The open gets forget the ended process `pid`; those left waiting for no
// one end.
void open_requests_peer_ended(ose::PROCESS pid);
// Whether any get is open.
bool open_requests();
// Drops the open gets of a life of the process that was killed, without
// their signals: the kernel freed those.
void forget_open_requests();

// Makes the iterator of a row request's table and fills `env` from its
// header, the sender as the requesting process. A request that is not
// valid (its signal version, its table) is answered by an 80-byte
// CAIRN_RESPONSE with the code (32, 33; 41 without memory for the
// iterator), and null comes back.
smdb_iterator* make_iterator(cairn_Signal_t* sig, cairn_env& env);

// Raises the memory event for `bytes` of `pool` in `handler`.
void broker_memory_event(uint32_t bytes, const char* pool, const char* handler);

// A new answer of `size` bytes, every byte 0 but the number and the version
// (6); null after the memory event of `handler`.
cairn_Signal_t* broker_new_answer(ose::SIGSELECT number, ose::OSBUFSIZE size, const char* handler);

}  // namespace cairn
