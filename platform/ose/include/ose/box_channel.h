// How the load modules of a box reach each other.
//
// Every load module is a Linux process with a kernel of its own. The box's
// hub (in the appliance) hands each module a range of process ids, keeps the
// name table of the whole box, and tells modules of each other's births and
// deaths. Signals never pass through the hub: a module writes them into a
// ring in the arena that the receiving module reads, and rings its doorbell
// (an eventfd) when the receiver sleeps.
//
// The hub channel is a SOCK_SEQPACKET socket per module; its messages are the
// structs below, in host order (both ends are this box's own code). Ring
// records are host order too. Signal bytes travel as they are (big-endian).
//
// Ids come in ranges of 2^kRangeBits: a module gets its first range at spawn
// and asks the hub for another when it has used one up; it gives a range
// back once every id of it was handed out and is dead. The hub tells every
// module whose each range is.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ose/ose.h"

namespace ose::box {

inline constexpr uint32_t kMaxModules = 64;                    // module slots of a box, the appliance's kernel included
inline constexpr uint32_t kNameBytes = kMaxBoxName + 1;        // a process name, NUL-terminated
inline constexpr uint32_t kEnvNameBytes = kMaxBoxEnvName + 1;  // a variable's name, NUL-terminated
inline constexpr uint32_t kEnvValueBytes = kMaxBoxEnvValue + 1;  // a variable's value, NUL-terminated
inline constexpr uint32_t kMaxSignal = kMaxBoxSignal;            // the largest signal that crosses modules
inline constexpr uint32_t kRangeBits = 20;                       // a range holds 2^20 ids

// The data bytes of a ring: the box plans the largest power of two in
// [kMinRingBytes, kMaxRingBytes] that gives every pair of its slots a ring.
// A record larger than a quarter of the ring goes in pieces.
inline constexpr uint32_t kMaxRingBytes = 256 * 1024;
inline constexpr uint32_t kMinRingBytes = 16 * 1024;

// What the appliance tells a module in its environment at spawn.
inline constexpr const char* kEnvHubFd = "OSE_HUB_FD";          // the module's end of its hub channel
inline constexpr const char* kEnvArenaFd = "OSE_ARENA_FD";      // the arena's memory object
inline constexpr const char* kEnvArenaSize = "OSE_ARENA_SIZE";  // bytes of the arena
inline constexpr const char* kEnvModule = "OSE_MODULE";  // "<slot> <slice base> <slice bytes> <first id> <range bits>"
inline constexpr const char* kEnvCard = "OSE_CARD";      // "<system name> <slot>"
inline constexpr const char* kEnvRoot = "OSE_ROOT";      // the card's root directory
inline constexpr const char* kEnvBoard = "OSE_BOARD";    // "<debug ring> <time-base rate> <box root>"
inline constexpr const char* kEnvCalendar = "OSE_CALENDAR";  // the card's calendar record (arena address)
inline constexpr const char* kEnvModules = "OSE_MODULES";    // "<slot> <name> ..." for every module of the box
inline constexpr const char* kEnvNps = "OSE_NPS";            // the card's NP table (arena address; board/np_devices.h)
inline constexpr const char* kEnvC14 = "OSE_C14";  // the slice's engine complex (arena address; board/c14_slice.h)

// The control block of a module, in the arena's hub area: what its peers
// write to wake it, and what the hub sets before each message it sends the
// module, so that the module reads its hub channel only when a message may
// be there (the hub's news before the signals that follow it in the rings).
struct ModuleControl {
  std::atomic<uint64_t> ready;      // bit n: the ring from module slot n has records
  std::atomic<uint32_t> sleeping;   // the module waits in epoll: the peer that clears it rings its doorbell
  std::atomic<uint32_t> hub_news;   // the hub sent a message since the module last read its channel
  std::atomic<int32_t> pinned_cpu;  // the host processor the module stays on with a peer in lock-step; -1: none
};

// A ring from one module to another: one writer, one reader.
struct Ring {
  std::atomic<uint64_t> head;  // bytes the reader consumed
  std::atomic<uint64_t> tail;  // bytes the writer published
  uint32_t bytes;              // size of data[]
  uint32_t from;               // the writer's module slot
  uint8_t pad[40];
  uint8_t data[];
};
static_assert(sizeof(Ring) == 64);

// A ring and its data, as the hub carves them.
inline constexpr size_t ring_span(uint32_t ring_bytes) { return sizeof(Ring) + ring_bytes; }

// Ring records: a header, then the payload, padded to 8 bytes. A record
// never wraps; a writer that meets the end writes kWrap and goes on at 0.
enum class RecordType : uint32_t {
  wrap = 0,
  signal = 1,  // RecordSignal + the signal's bytes
  attach = 2,  // RecordAttach: watch a process of the reader
  detach = 3,  // RecordAttach: stop watching it
  death = 4,   // RecordAttach: the watched process died (or was dead)
  part = 5,    // the next piece of a record too large for one: the last piece carries the record's type
};

struct RecordHeader {
  uint32_t bytes;  // the whole record, header included, a multiple of 8
  RecordType type;
};

struct RecordSignal {
  PROCESS from;
  PROCESS to;
  uint32_t size;
  PROCESS addressee;  // the original addressee of a redirected signal
};

struct RecordAttach {
  PROCESS target;  // a process of the module that watches (death) or is watched
  OSATTREF ref;    // the watcher's reference
  uint32_t watcher_slot;
  uint32_t spare;
};

// ---------------------------------------------------------------------------
// The hub channel

enum class HubType : uint32_t {
  // module to hub
  hello = 1,        // HubHello: the module runs; answered by welcome
  name_add = 2,     // HubName: a process of that name exists; answered by ack
  name_remove = 3,  // HubName: it is gone
  name_find = 4,    // HubName: answered by found
  hunt_wait = 5,    // HubName (token): tell me when the name appears
  hunt_cancel = 6,  // HubName (token)
  ring_open = 7,    // HubRing: a ring to that module; answered by ring, with the doorbell fd
  down_done = 8,    // HubRing: the module drained what a dead module sent it
  env = 9,          // HubEnv: a text variable of another module's process or block; answered by env_reply
  name_of = 10,     // HubName (pid): answered by found with the card and name, pid 0 when none
  range_new = 11,   // HubRange: another range of ids for the module; answered by range
  range_done = 12,  // HubRange: every id of the range was handed out and is dead
  alive = 13,       // HubHeader: the answer to alive_ask, from the module's scheduler
  // hub to module
  welcome = 20,      // HubWelcome
  ack = 21,          // HubAck
  found = 22,        // HubName: pid 0 when none
  hunt_fired = 23,   // HubName (token, pid)
  ring = 24,         // HubRing + the doorbell fd in SCM_RIGHTS
  module_up = 25,    // HubModule
  module_down = 26,  // HubModule: drain its ring, fire attaches on its processes, answer down_done
  env_request = 27,  // HubEnv: the hub asks the owning module; it answers with env_reply
  env_reply = 28,    // HubEnv: the owner's answer to the hub, and the hub's to the asker
  stop = 29,         // the box stops
  range = 30,        // HubRange: the asker's new range (first_id 0: the box's ids are used up)
  range_up = 31,     // HubRange: the range is the slot's from now on
  alive_ask = 32,    // HubHeader: a sign of life, answered by alive with the same seq
};

struct HubHeader {
  HubType type;
  uint32_t seq;  // a request's number, echoed in its answer
};

struct HubHello {
  HubHeader h;
  uint32_t slot;
  int32_t linux_pid;
};

// A module and its first range of ids; range_up messages tell its others.
// `manager` is 1 when the module runs the application manager: a module
// welcomed before the manager's module came learns its slot from this news.
struct HubModule {
  HubHeader h;
  uint32_t slot;
  PROCESS first_id;
  uint32_t card;
  uint32_t manager;
  uint64_t control;  // arena address of its ModuleControl
};

struct HubWelcome {
  HubHeader h;
  uint32_t modules;       // how many HubModule records came before it in module_up messages
  uint32_t manager_slot;  // the application manager's module; kNoSlot when none runs yet
};

struct HubAck {
  HubHeader h;
  int32_t status;  // 0 done; 1 refused (a name for a process of another module)
};

// A name message ends with its name's NUL: name_bytes() is what is sent.
struct HubName {
  HubHeader h;
  uint32_t card;
  PROCESS pid;
  uint32_t token;
  char name[kNameBytes];
};
size_t name_bytes(const HubName& n);

enum class RingStatus : uint32_t { open = 0, gone = 1, no_room = 2 };

struct HubRing {
  HubHeader h;
  uint32_t from;      // writer's slot
  uint32_t to;        // reader's slot
  RingStatus status;  // the answer to ring_open
  uint32_t spare;
  uint64_t ring;     // arena address of the Ring
  uint64_t control;  // arena address of the reader's ModuleControl
};

struct HubRange {
  HubHeader h;
  uint32_t slot;
  PROCESS first_id;
};

enum class EnvOp : uint32_t { get = 0, set = 1, remove = 2 };

// What env_reply says.
enum class EnvFound : uint32_t {
  no = 0,         // the variable is not there, or nothing was changed
  yes = 1,        // it exists (get) or was changed (set, remove)
  too_long = 2,   // its value is longer than a message holds
  no_answer = 3,  // the owning module did not answer in time
};

struct HubEnv {
  HubHeader h;
  PROCESS pid;
  uint32_t asker;  // the slot that asked
  EnvOp op;
  EnvFound found;
  uint32_t token;  // the hub's number for the forwarded request
  char name[kEnvNameBytes];
  char value[kEnvValueBytes];
};

// Sends one message on a hub channel, with a descriptor when `fd` is not -1.
// Without `wait` it never waits: -1 with EAGAIN when the channel is full.
// Results: the bytes sent, or -1 (errno says).
ssize_t send_message(int channel, const void* message, size_t bytes, int fd = -1, bool wait = true);

// Receives one message (at most kMessageBytes) and the descriptor it carried
// (-1 for none). Results: the bytes received; 0 when the other end is gone;
// -1 when nothing is there without waiting, or on an error (errno says).
inline constexpr size_t kMessageBytes = 2048;
static_assert(sizeof(HubName) <= kMessageBytes && sizeof(HubEnv) <= kMessageBytes);
ssize_t receive_message(int channel, std::vector<uint8_t>& message, int* fd, bool wait);

}  // namespace ose::box
