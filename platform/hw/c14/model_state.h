// The model's record in the arena, shared by the command processor, the
// DLE and the SMM (c14_model.cpp) and the TTE's sockets (tte.cpp). Private
// to this directory.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hw/c14/c14.h"
#include "hw/c14/tte.h"

namespace hw::c14 {

inline constexpr uint32_t kMaxVis = 255;
inline constexpr uint32_t kWindowCopyBytes = 60;  // window words 0-14: the host's four and the message
// What an SSL session the box opened holds of what the engines sent before
// its cipher: half a window, so that it fits sealed behind the handshake.
inline constexpr uint32_t kSrpHeldBytes = kDleSessionBytes / 2;

// A trigger waiting for the slice's thread: the register rung and what the
// host had written, copied at the ring, since the host may write the next
// command into the window before the thread gets to this one.
struct Bell {
  uint32_t address;
  uint32_t value;  // the trigger word
  uint8_t window[kWindowCopyBytes];
};

// The CMP's wait buffers: a return that finds its VI's ring full waits in
// one, linked into that VI's list in the order posted, until the owner's
// consumer index makes room. The slice's VIs share the pool, as the
// device's buffers are shared.
inline constexpr uint32_t kWaitBufferPool = 512;
inline constexpr uint32_t kNoWaitBuffer = 0xFFFFFFFF;
struct WaitBuffer {
  uint8_t record[64];  // the return as it goes into the ring
  uint32_t next;       // the next buffer of its list (or of the free list)
};
// A VI's waiting returns, oldest first; `count` is read without the lock
// by the consumer index's store (take_head).
struct ViWaitList {
  uint32_t first;
  uint32_t last;
  uint32_t count;
};

// An owner that waits for its VI's returns on a descriptor of its own: the
// abstract address the model sends a datagram to, the ring's producer
// address it was named for (a VI opened again with another ring is no
// longer its), and whether the owner waits now (the model's exchange takes
// it, so one datagram a wait).
struct ViOwnerWake {
  char name[64];
  uint32_t nameBytes;
  uint32_t producer;
  uint32_t waiting;
};

// A GetObject buffer posted by a GETOBJC, waiting for the DLE's next
// header block: the VI it came on, the host's four words, tag, subscriber.
struct PostedGoc {
  uint32_t vi;
  uint32_t head[4];
  uint32_t tag;
  uint32_t subscriber;
};

// The subscribers whose GetObject buffers a queue holds in full at once:
// one vSwitch's forwarding process keeps nearly its whole share posted, and
// a second one's must still find room.
inline constexpr uint32_t kGocSubscribers = 8;
inline constexpr uint32_t kGocQueueDepth = kGocDepth * kGocSubscribers;

// GetObject buffers in the order posted: gocs[taken % depth] to
// gocs[posted % depth] wait for objects, at most kGocDepth of a subscriber.
struct GocQueue {
  PostedGoc gocs[kGocQueueDepth];
  uint32_t posted;
  uint32_t taken;
};

// An AUTOSTRC on a session: its bytes from `nextSn` go to `target`, up to
// where the parser restarts (ENDLENGTH) or until the source's peer closed
// (ENDSESSION); the completion then answers the command.
struct AutoStream {
  bool active;
  uint32_t vi;
  uint32_t head[4];
  uint32_t word1;  // chip and tag
  uint32_t target;
  uint32_t nextSn;
  uint32_t flags;  // word 0: AutoMode, AutoFree and AutoDecUse, applied on completion
};

// Where a return that comes later goes: the command's VI, host words, chip
// and tag (word 1) and subscriber (word 2's top byte).
struct LaterReturn {
  uint32_t vi;
  uint32_t head[4];
  uint32_t word1;
  uint32_t word2;
};

// A ReadStreamC on an SSL session's receive stream: the bytes from `sn`
// to `end` go to the host's buffer at `address` as they come; the return
// comes with the last.
struct StreamRead {
  bool active;
  LaterReturn to;
  uint32_t sn;
  uint32_t end;
  uint32_t address;
  uint32_t count;
};

// One direction of an SSL session's bulk cipher, as the SRP takes it from
// the session's HIFN context when the parser restarts with the direction
// enabled: the cipher and MAC, the key, the CBC chaining block or the RC4
// state, the MAC secret and the next record's sequence number. The records
// are TLS 1.0's, or SSL 3.0's when `version` is 0x0300.
struct SrpCipher {
  bool on;
  uint8_t cipher;  // the HIFN's: 1 RC4, 2 DES, 3 triple DES, 4 AES-128
  uint8_t mac;     // 1 MD5, 2 SHA-1
  uint16_t version;
  uint8_t key[24];
  uint8_t iv[16];
  uint8_t rc4[256];
  uint32_t rc4i, rc4j;
  uint8_t macSecret[20];
  uint64_t seq;
};

// The DLE's scan of a body whose end the restart of its parser could not
// tell (ScanMode 1, its chunks; 2, the peer's end): a walk that carries its
// state from read to read, so that it holds no byte of the stream back.
// Its fields are those the session context block names, so that
// c14_session_context shows them as they stand.
struct BodyScan {
  bool active;       // the body's end not found yet
  bool failed;       // a scan error ended it
  uint32_t mode;     // scanMode; kept once the scan ended
  uint8_t dpState;   // scanDpState: FIRST_CHUNK, OTHER_CHUNK, TRAILER, TRAILER_LF
  uint8_t step;      // where in that state the walk stands (body_scan.cpp)
  uint16_t readLen;  // chunkReadLen: bytes of the chunk header line, or of the trailer
  uint8_t detail;    // the scan-detail byte, its scan-body reading
  uint32_t chunkSize;
  uint32_t chunkEndSn;  // nsnTsn: behind the chunk's data
  // The first byte whose line is not whole yet (a chunk header, the line
  // end behind a chunk's data, a trailer field): nothing of it goes to the
  // auto stream's target before the walk took the line.
  uint32_t lineSn;
  uint32_t jobs;  // scan-body jobs run (all but the first resume)
  // The restart's return, owed at the body's end.
  bool returnOwed;
  LaterReturn rparsr;
};

// What only an SSL session uses: the SRP's records as they arrive and what
// the box's own SSL session holds until its cipher. Slots take them from
// the model's pool as an SSL session opens, so that a plain session's slot
// carries neither (they are over half of an SSL session's bytes).
struct SrpBuffers {
  uint8_t records[kSrpRecordBytes];
  uint8_t held[kSrpHeldBytes];
};

// The TCP side of a session: none for a test's, else connecting (its
// CRSES2R waits), listening for its one peer (a listen-only CRSES2C) or
// open on a socket of the TTE.
enum class Tcp : uint32_t { none, connecting, listening, open };

// A session of the DLE: the client's byte stream as fed, `fill` bytes from
// sequence number `baseSn` on (a window that slides), and where its parser
// stands. `parsedSn` is where the next header block starts; `awaiting`
// while an object went out and no restart of the parser came yet;
// `nextAsked` once a restart asked for the next entity (GetNextEntity; a
// client's first goes unasked), which alone lets the next object go. `sent`
// is what the SMM sent to it: for a test's session all of it, for a
// socket's what still waits for the socket from `sentFlushed` on.
struct DleSession {
  bool open;
  AutoStream autoStream;
  bool first;
  bool awaiting;
  bool nextAsked;
  bool ended;       // the peer closed (FIN or reset); an empty object tells it
  bool emptyGiven;  // the empty object went out
  // The engine discards what the peer sends (SESC DiscardRxData): no more
  // objects, only the end, which needs no restart of the parser.
  bool discarding;
  BodyScan scan;  // the body behind the last object, while its end is searched
  DleSessionInfo info;
  uint32_t baseSn;  // the sequence number of bytes[0]
  uint32_t parsedSn;
  uint32_t objectEndSn;   // behind the object that went out
  uint32_t objectStream;  // the stream of the object that went out
  // The object streams of this slot's sessions, linked by their
  // nextOfSlot (index + 1; 0: none): each is this session's if it names it.
  uint32_t firstStream;
  uint32_t fill;
  // The SRP's side of an SSL session: a ChangeCipherSpec came (the next
  // record carries it), a record it refused stopped its parser, the read
  // of a record too big for its GetObject buffer.
  bool ccsSeen;
  bool srpStopped;
  StreamRead read;
  // Once the SRP deciphers (`rx.on`), what arrives goes into `records`
  // (`recordFill` bytes from sequence number `recordSn`); each complete
  // record is opened in place, and an application-data record's plaintext
  // (`plainAt` to `plainEnd` of `records`) goes into `bytes`, the stream
  // the DLE delimits. `srpAwaiting` while a record the SRP handed up
  // waits for the SRP's restart. `tx.on`: what is sent to the session is
  // sealed into records. `recordVersion` is the version the macros last
  // wrote (0: none yet).
  SrpCipher rx, tx;
  bool srpAwaiting;
  bool srpEndGiven;  // the SRP's empty object went out
  // How the SRP told the DLE the session ended (kSessFinRcv, kSessReset;
  // 0: it did not): a SESC with FinRcvd or RstRcvd, or the end of a
  // handshake of a session the box opened. The DLE's empty object then
  // goes once its stream is parsed; before deciphering, at once to the
  // engine whose read of the response waits (`readWaits`).
  uint32_t srpEnd;
  bool readWaits;
  uint16_t recordVersion;
  uint32_t recordSn;
  uint32_t recordFill;
  uint32_t plainAt, plainEnd;
  // A handshake record of several messages goes up one message an object:
  // while `srpInRecord` the parser stands inside it, the record ending at
  // `srpRecordEndSn`, its version `srpRecordVersion`.
  bool srpInRecord;
  uint32_t srpRecordEndSn;
  uint16_t srpRecordVersion;
  // The SRP's record buffer: an SSL session's (its SrpBuffers), null for
  // any other, which the SRP never deciphers.
  uint8_t* records;
  // The session's two windows of kDleSessionBytes, `bytes` (what it was
  // fed) and `sent`, each from the model's pool while it holds bytes and
  // the model's `windowless` otherwise: an idle kept-alive session holds
  // neither. `windowWait` while its read waits for a window of the pool,
  // `windowTurn` its place in the line of those waiting (0: none), kept
  // until it holds one: the windows given back go to the longest waiting.
  uint8_t* bytes;
  uint32_t sentBytes;
  uint32_t sentFlushed;
  uint8_t* sent;
  bool windowWait;
  uint32_t windowTurn;
  // What the engines sent to an SSL session the box opened before its
  // sending direction had its cipher (a request behind the handshake):
  // held, never in clear, and sealed once the cipher is installed.
  uint32_t heldBytes;
  uint8_t* held;  // an SSL session's, beside its records; null for any other
  // The TTE's side.
  Tcp tcp;
  uint32_t stat;  // kSessEstablished, kSessFinRcv or kSessReset
  bool tteDirty;  // the TTE's thread has work for it
  // How many of its waits for a request ended (a request given): the TTE
  // times a wait from when it saw it begin, and a wait that ended and
  // began again between its looks is a new one.
  uint32_t waitsEnded;
  bool finAsked;  // a FIN goes once what waits was written
  bool resetAsked;
  bool released;  // the application let it go: the TTE closes it
  // A connection of the TTE holds the TCB of its id from the TCB handler
  // until it closes or its subscriber's glob takes it back.
  bool tcbHeld;
  // A session the box opened is its opener's until the opener lets it go.
  // The SRP's engine letting such an SSL session go first (its handshake
  // failed) ends it (`srpLetGo`), and the session waits for its opener's
  // read, which may come after, and release; `appLetGo` once the opener's
  // release went to the SRP's engine, whose answer frees it.
  bool srpLetGo;
  bool appLetGo;
  LaterReturn connect;  // where CRSES2R goes
  uint64_t connectBy;   // steady-clock ns by which the connect must be made
  bool listenOnly;      // the connect is a listen for the peer at remoteAddress
  // Opened by macro 17: its return, once connected, names the streams the
  // engine writes into for the client and for the server.
  bool ftpMacro;
  uint32_t writeStreams[2];
};

// A stream of the SMM: an object's bytes in its session's stream, or a
// block a WRSTR2C wrote; it lives while it has users. The streams lie side
// by side, their blocks apart, so that a walk over them reads little; only
// a block stream holds a block, from a pool of its own, so that a model
// may hold a stream for each session without a block for each.
struct SmmStream {
  uint32_t id;
  uint32_t users;
  uint32_t session;  // an object's stream: its session; a block: kNoSession
  uint32_t sn;       // an object's stream: its first byte in its session's stream
  uint32_t bytes;
  uint8_t* block;  // kSmmBlockBytes; an object's stream: null
  // An object's stream is listed with its session's slot (slot + 1; 0: a
  // block), so that the passes over a session's objects read its own.
  uint32_t sessionSlot;
  uint32_t nextOfSlot;
};

// The free slots of a table, in a ring taken oldest first, so that a slot,
// and the ids it gives, come back as late as they can.
struct FreeRing {
  uint32_t* slots;
  uint32_t capacity;
  uint32_t head;
  uint32_t count;

  // Every slot of `capacity` free, listed at `at`.
  void init(uint32_t* at, uint32_t slotCount) {
    slots = at;
    capacity = count = slotCount;
    head = 0;
    for (uint32_t slot = 0; slot < slotCount; ++slot) slots[slot] = slot;
  }
  // The oldest free slot; the ring must not be empty.
  uint32_t take() {
    const uint32_t slot = slots[head];
    head = (head + 1) % capacity;
    --count;
    return slot;
  }
  void give(uint32_t slot) {
    slots[(head + count) % capacity] = slot;
    ++count;
  }
};

struct Injection {
  uint32_t code;
  uint32_t status;
  uint32_t count;
  bool silent;
  uint32_t returnCode;  // nonzero: the command carried out, its return of this code
};

// A listen entry (c14_listen_add); `serial` tells a slot taken again from
// the entry the TTE listens for.
struct ListenEntry {
  bool used;
  uint32_t serial;
  TteListener listener;
  ListenState state;
  uint16_t bound;
  char note[112];
};

// Everything lies in one block of the arena, so the model is one
// allocation that any module of the card can reach.
struct C14Model {
  pthread_mutex_t lock;  // what the model itself changes
  // The takers of `lock` other than the TTE's thread that wait for it now
  // (ModelLocked), kLockTaker each, and kTakersAwaited while the TTE's
  // thread sleeps on the word until the count falls to 0
  // (let_lock_takers_in).
  std::atomic<uint32_t> lockWanted;
  uint32_t boardType;
  uint32_t viCount;
  size_t dleBytes;
  size_t blockBytes;
  uint8_t* registers;  // kCmpRegisterBytes from kCmpRegisters
  uint8_t* pciControl;
  uint8_t* pageTable;  // kPageTableWords words
  uint8_t* viWindows;  // viCount windows
  uint8_t* diagBus;    // kDiagBusBytes
  uint8_t* dle;
  uint8_t* subEvents;      // kSubEventTableBytes
  uint8_t* chipRegisters;  // the kRegisterWindows one after another
  uint8_t* cmpDmc;         // kCmpDmcBytes
  uint8_t* controlPoint;   // kControlPointBytes, the control point's own
  // The paged DRAMs (paged_memory.cpp): for each page of kPagedMemories,
  // in turn, the pool page + 1 that holds it (0: never written, reads
  // zero); the pool, last in the block and zeroed a page at a time as pages
  // are made, so that its untouched pages cost nothing. Pages are made
  // under a lock of their own.
  uint32_t* pageDirectory;
  uint8_t* pagePool;
  uint32_t poolPages;
  uint32_t pagesMade;
  pthread_mutex_t pagedMemoryLock;
  uint32_t captures;
  bool irqPending;
  uint32_t irqCount;  // read by the interrupt service, which may be in another thread
  // Nonzero while the interrupt service may post a notice: each notice
  // clears it, the agent's enable sets it (interrupt_service.cpp).
  uint32_t irqNoticeEnabled;
  // The abstract address of the interrupt service's descriptor (none: 0
  // bytes), told of every interrupt raised.
  char irqWakeName[64];
  uint32_t irqWakeNameBytes;
  Injection injection;
  // The GLOBC polls of a scrub still answered without AllAborted, and
  // without AllRlsd (c14_set_glob_polls).
  uint32_t globAbortPolls;
  uint32_t globReleasePolls;
  GocQueue gocs;     // the DLE's
  GocQueue srpGocs;  // the SRP's (posted to chip 6)
  // The session table (session_table.cpp): `sessionCount` slots in the
  // block. The slots in use are listed in the order opened (`activeSlots`),
  // with those closed since the list was last compacted still among them
  // (`closedListed`, each marked in `slotClosed`); the free ones wait in
  // `freeSessions`.
  DleSession* sessions;
  uint32_t sessionCount;
  uint32_t* activeSlots;
  uint32_t activeCount;
  uint32_t servedBehind;  // where in the list the DLE's next pass begins
  uint32_t closedListed;
  uint8_t* slotClosed;
  FreeRing freeSessions;
  // The SSL sessions' buffers (srp_buffer_count of the session count), the
  // free ones in `freeSrpBuffers`.
  SrpBuffers* srpBuffers;
  FreeRing freeSrpBuffers;
  // The sessions' windows, kDleSessionBytes each, the free ones in
  // `freeWindows`. `windowless` is what a session without one points at:
  // never written, so an empty window reads as nothing wherever it is.
  // `windowsWanted` once a session found none free; `windowsReturned`
  // once one came back after that, until the TTE's thread wakes who waits.
  // A pool smaller than two windows a session keeps three quarters of it
  // from the clients' reads (`clientWindows` of `clientWindowLimit`): a
  // request read needs up to three more on its way (the server's two, the
  // response's), and its sends and the server's reads take those from the
  // rest, so that the requests let in go on while later ones wait (a send
  // that finds no window fails, as one into a full window does). A
  // client's window goes back once its request is parsed, before that
  // request's sends and response take theirs: so a client's read also
  // waits while no more than `clientWindowReserve` (half the pool) are
  // free, which the requests let in before still need.
  uint8_t* windows;
  uint8_t* windowless;
  FreeRing freeWindows;
  uint32_t clientWindows;
  uint32_t clientWindowLimit;
  uint32_t clientWindowReserve;
  uint32_t windowTurns;  // the last turn a waiting session took
  uint32_t windowLine;   // the sessions holding a turn
  bool windowsWanted;
  bool windowsReturned;
  // The slots the TTE's thread has work for, each listed once (marked in
  // `slotDirtyListed`) until the thread takes the list: its rounds look at
  // those, not at every session.
  uint32_t* dirtySlots;
  uint32_t dirtyCount;
  uint8_t* slotDirtyListed;
  // The SMM's streams (stream_table.cpp): as many as configured, the free
  // ones' indexes in `freeStreams`; the block streams' blocks, the free
  // ones' in `freeBlocks`.
  SmmStream* streams;
  uint32_t streamCount;
  FreeRing freeStreams;
  uint8_t* blocks;
  FreeRing freeBlocks;
  uint32_t lastStreamId;    // the last id a stream was given
  uint64_t corruptAddress;  // a word reads as its value XOR corruptMask
  uint32_t corruptMask;
  uint32_t dmaOverrun;  // extra bytes the next return DMA writes
  // PCI reads of the window within [pciAbortFrom, + pciAbortBytes) are
  // master-aborted (c14_abort_pci_reads).
  uint32_t pciAbortFrom;
  uint32_t pciAbortBytes;
  // The capture units whose time runs (c14_set_capture_clock).
  struct CaptureClock {
    uint64_t base;
    double periodNs;
    uint64_t start;
    uint64_t epochUs;  // the kernel's clock when it was set
  } captureClocks[kCaptureClocks];
  uint32_t captureClockCount;
  // The interval timers that count (c14_set_interval_timer) and the words
  // that change at a time (c14_set_timed_word).
  struct IntervalTimer {
    uint64_t address;
    double periodNs;
    uint32_t start;
    uint64_t epochUs;
  } intervalTimers[kIntervalTimers];
  uint32_t intervalTimerCount;
  struct TimedWord {
    uint64_t address;
    uint32_t before, after;
    uint64_t untilUs;
  } timedWords[kTimedWords];
  uint32_t timedWordCount;
  // The writes within [writeLogFrom, + writeLogBytes) (c14_log_writes).
  uint64_t writeLogFrom;
  uint32_t writeLogBytes;
  uint32_t writeLogCount;
  uint64_t writeLog[kWriteLog];
  const char* fault;
  ViCounters counters[kMaxVis];
  WaitBuffer waitBuffers[kWaitBufferPool];
  uint32_t freeWaitBuffer;  // the free buffers' list
  ViWaitList waitLists[kMaxVis];
  ViOwnerWake ownerWakes[kMaxVis];
  // A consumer index made room while the model's lock was busy: the slice's
  // thread posts what waits (take_head).
  uint32_t roomMade;
  // Doorbells for the slice's thread, bells[taken % depth] to
  // bells[rung % depth]; `serving` while a thread takes them. `wake`
  // changes at every ring (a futex word: the thread may be in another module).
  // A ring queues under `bellLock` alone, not the model's lock, which the
  // thread and the TTE hold through their rounds: a ringer waiting for it
  // would stall its host's loop. `rung` changes under `bellLock`, `taken`
  // under the model's lock (once the bell is served), each read by the other
  // side atomically; `serving` changes under both.
  pthread_mutex_t bellLock;
  Bell bells[kBellDepth];
  uint32_t rung;
  uint32_t taken;
  bool serving;
  pid_t servingPid;  // the Linux process of the serving thread
  bool stopping;
  bool held;  // the thread takes no doorbell (a test's slow thread)
  // Under `bellLock`: the TTE's round, which holds the model's lock, serves
  // the bells queued meanwhile at its end, so their ringers wake no thread
  // to wait for the lock behind the round.
  bool roundServesBells;
  // The rings, counted from bit 1, and bit 0 while the thread is (about to
  // be) asleep on the word: only a ring that finds it set makes the system
  // call that wakes the thread, and it clears the bit in the same step.
  uint32_t wake;
  // The TTE: the process whose thread holds the sockets (0: none) and the
  // abstract address of that thread's wake socket; `tteWoken` while a wake
  // is on its way, so that commands wake it once.
  pid_t tteOwner;
  char tteWakeName[64];
  uint32_t tteWakeNameBytes;
  bool tteWoken;
  // While the TTE's thread works a round, the wakes of the VI owners its
  // returns reach wait for the round's end (a bit a VI owed): an owner
  // woken at each return took one return a wake-up, and its commands met
  // the lock of the round and went to the slice's thread.
  bool ownerWakesHeld;
  uint64_t ownerWakesOwed[(kMaxVis + 63) / 64];
  uint32_t nextSessionId;  // the last id a slot gave a session
  // The listen entries; `listenChanges` counts their adds and removals, so
  // that the TTE's thread follows them when it changed.
  ListenEntry listens[kListenEntries];
  uint32_t listenSerial;
  uint32_t listenChanges;
  // The HIFN's context memory, where the SRP finds a session's bulk
  // cipher (null: the SRP deciphers nothing).
  const uint8_t* hifnContexts;
  uint32_t hifnSessions;
  // The NMI driver's handler (nmi_lines.cpp): enabled until it takes an
  // NMI, and the NMIs it took; the chips' debug-bus words that are no
  // register of theirs (TTE, DLE, SMM, SRP) and the TTE's debug-signal
  // groups by their select byte.
  uint32_t nmiHandlerEnabled;
  uint32_t nmiTaken;
  uint32_t debugBus[kDebugBusChips][kDebugBusRegisters];
  uint32_t tteDebugSignals[256];
};

// What the command processor, the DLE and the TTE share; every call holds
// the model's lock.
namespace model {

// The NMI registers' words before a memory command writes over them, so
// that their write rules (nmi_written) see what they held.
struct NmiWords {
  uint32_t words[kNmiRegisterCount];
};
bool touches_nmi_registers(uint64_t address, uint32_t bytes);
NmiWords nmi_words(C14Model* model);
// After a write of [address, address + bytes): the NMI registers it
// touched act on it (a force, a clear, bits written back cleared), and the
// driver's handler takes an NMI the write raised.
void nmi_written(C14Model* model, const NmiWords& before, uint64_t address, uint32_t bytes);
// Before a read of [address, address + bytes): the TTE's NMI state shows
// the chips' NMI lines in bits 3..1.
void show_nmi_lines(C14Model* model, uint64_t address, uint32_t bytes);
// The word debug-bus register `reg` of the chip whose diagnostic window is
// the `chip`th (TTE 0, DLE 1, SMM 2, SRP 3) shows; `select` the low byte of
// the word written last.
uint32_t debug_bus_register(C14Model* model, uint32_t chip, uint32_t reg, uint32_t select);

// Holds the model's lock for its scope, counted meanwhile among those who
// wait for it. Under load the TTE's rounds follow each other at once, each
// under the lock; a mutex hands itself to no one in particular, so the
// thread that frees it and takes it again a moment later kept it from the
// card's other threads for seconds at a time (the module's scheduler in a
// doorbell, taken as dead by the box after 10 s). Before each round the
// TTE lets the counted takers in first (let_lock_takers_in).
class ModelLocked {
 public:
  explicit ModelLocked(const C14Model* model);
  ~ModelLocked();
  ModelLocked(const ModelLocked&) = delete;
  ModelLocked& operator=(const ModelLocked&) = delete;

 private:
  C14Model* model_;
};

// The parts of C14Model::lockWanted. The flag shares the count's word so
// that the taker whose count makes it 0 clears the flag in the same step:
// a taker held up between the two could otherwise clear the flag of the
// TTE's next wait, whose last taker would then wake no one.
inline constexpr uint32_t kTakersAwaited = 1;
inline constexpr uint32_t kLockTaker = 2;

// Waits, without the lock and asleep, until no other thread waits for it,
// `most` at most.
inline constexpr std::chrono::nanoseconds kLockTakersWaitMost = std::chrono::milliseconds(1);
void let_lock_takers_in(const C14Model* model, std::chrono::nanoseconds most = kLockTakersWaitMost);

inline constexpr uint32_t kRecordBytes = 64;
inline constexpr uint32_t kSessionMask = 0xFFFFF;
inline constexpr uint32_t kStreamMask = 0xFFFFFF;
// A command whose return comes later (a GETOBJC: when an object fills it).
inline constexpr uint32_t kReturnLater = 0xFFFFFFFF;
// The VI of a later return that no one takes any more: post_record drops it.
inline constexpr uint32_t kNoVi = 0xFFFFFFFF;

// One command as the processor took it: the VI it came on, the host's four
// words and the message (its words from 0; `chip` and `noAck` of word 0).
struct Command {
  uint32_t vi;
  const uint32_t* head;
  const uint8_t* msg;
  uint32_t chip;
  bool noAck;
};

// AUTOSTRC's AutoMode ENDSESSION: until the source's peer closed.
inline constexpr uint32_t kEndSession = 2;

inline bool streaming_to_end(const DleSession& ses) {
  return ses.autoStream.active && ((ses.autoStream.flags >> 14) & 3) == kEndSession;
}

// Whether an ENDSESSION auto stream's bytes pass between two sockets
// untouched (splice(2)): not when either is an SSL session, whose bytes
// the SRP opens or seals on their way, through the windows.
inline bool splices(const DleSession& source, const DleSession& target) { return !source.info.ssl && !target.info.ssl; }

// Whether the session's peer may still be sent bytes.
// A listening session's bytes wait for its peer.
inline bool can_send(const DleSession& ses) {
  return ses.tcp == Tcp::none || ((ses.tcp == Tcp::open || ses.tcp == Tcp::listening) && !ses.released &&
                                  !ses.finAsked && !ses.resetAsked && ses.stat != kSessReset);
}

// Writes a return record (the host's words and the return message) into
// the VI's ring, then its producer index; with the ring full (or returns
// waiting before it) the record waits in a wait buffer until the owner's
// consumer index makes room. A VI not open takes nothing: the record is
// dropped.
void post_record(C14Model* model, uint32_t vi, const uint32_t host_words[4], const uint8_t* msg, uint32_t msgBytes);
// Whether VI `vi` is open: valid and not shut down.
bool vi_open(C14Model* model, uint32_t vi);
// The subscriber VI `vi` belongs to (its CmpVi word 0).
uint32_t vi_subscriber(C14Model* model, uint32_t vi);
// Where in `queue` the oldest GetObject buffer of `subscriber` waits
// (queue.posted when none does): a session's object goes only into a
// buffer its own subscriber's process posted, another tenant's buffer
// never sees it. Those at the queue's front posted on a VI no longer valid
// (its owner ended, its buffer memory no longer its) are let go first,
// never filled; one further in is passed over.
uint32_t goc_of(C14Model* model, GocQueue& queue, uint32_t subscriber);
// Whether a GetObject buffer of `subscriber` waits in `queue`.
bool goc_waits(C14Model* model, GocQueue& queue, uint32_t subscriber);
// Takes the buffer at `at` (from goc_of) out of `queue`; the others keep
// their order.
PostedGoc take_goc(GocQueue& queue, uint32_t at);
// Tells the provider that VI `vi`'s ring has a response again: a VI
// interrupt event (VIINTE) on the VI that the sub-event table names for it.
void post_vi_interrupt(C14Model* model, uint32_t vi);
DleSession* session_of(C14Model* model, uint32_t id);
// Lets each session's next object go, and its auto stream on.
void serve_sessions(C14Model* model);
// The session's window with room made: the bytes before what is still
// wanted are dropped; the room left.
uint32_t make_room(C14Model* model, DleSession& ses);
// The host's bytes at `address` (nullptr outside the arena), and whether
// the CMP page table grants them to the VI's subscriber.
uint8_t* host_bytes(uint32_t address, uint32_t bytes);
bool granted_to_vi(C14Model* model, uint32_t vi, uint32_t address, uint32_t bytes);
// The SMM stream of `id` that has users; nullptr for any other.
SmmStream* smm_stream(C14Model* model, uint32_t id);
// Writes a first object's preamble (ports and addresses) into `buffer`.
void write_preamble(uint8_t* buffer, const DleSessionInfo& info);
// Sequence numbers wrap: `a` comes before `b`.
inline bool before(uint32_t a, uint32_t b) { return int32_t(a - b) < 0; }

// The SRP's part (srp_model.cpp): frames an SSL session's next record into
// the oldest of its GetObject buffers; false when there is nothing to give
// or no buffer. ReadStreamC starts a read (kReturnLater, or the refusal's
// status); a read goes on as the session's bytes come.
bool deliver_record(C14Model* model, DleSession& ses);
// Where a session's arriving bytes go and the room there: the stream's
// window, or the SRP's records once it deciphers. `took_in` counts what
// was written there.
uint8_t* intake(C14Model* model, DleSession& ses, uint32_t* room);
// Whether intake would give room, the window compacted only when full.
bool has_intake_room(C14Model* model, DleSession& ses);
void took_in(DleSession& ses, uint32_t bytes);
// RPARSC to the SRP: the parser restarted with the handle of word 4; TX and
// RX enable (word 0 bits 11 and 10) with the session's HIFN context
// installed seal what is sent and open what comes. The RPARSR's status.
// A deferred session (a layer-4 service's) whose receiving direction this
// enables is announced by an InitParserCmd, as an accepted plain one is;
// none taking it, the connection is reset.
uint32_t srp_restart(C14Model* model, DleSession& ses, const uint8_t* msg, uint8_t* rtn);
// Whether the SRP holds nothing more of the session's peer for the DLE's
// stream: its end came (the peer's close with no complete record left, or
// the end the SRP was told), and the plaintext opened went into the window.
bool srp_drained(const DleSession& ses);
// SESC to the SRP of an SSL session: with SendAlert (word 0 bit 13) the
// alert (fatal with bit 12, its description bits 7-0) goes to the peer as a
// record, sealed under the cipher, before the command's close bits act;
// FinRcvd or RstRcvd (bits 15, 14), or the release or abort of a session the
// box opened before it deciphers, end the DLE's stream (`srpEnd`). The
// close bits that act: the release of a session the box opened waits for
// its opener's (`srpLetGo`).
uint32_t srp_session_command(C14Model* model, DleSession& ses, uint32_t word0);
// Whether what is sent to `target` is the SRP's: sealed, or held until its
// cipher comes on an SSL session the box opened.
bool srp_takes_sent(const DleSession& target);
// Seals `bytes` into application-data records of the session's cipher and
// appends them to what waits for its peer (or holds them until it has
// one); false without room.
bool seal_sent(C14Model* model, DleSession& target, const uint8_t* bytes, uint32_t length);
// The most bytes sent to `target` that fit in `room` once sealed (all of
// `room` while its sending direction has no cipher; what the hold takes
// while it holds).
uint32_t sealable(const DleSession& target, uint32_t room);
// The session's HIFN session id: the place of its SRP buffers (an SSL
// session's alone).
uint32_t hifn_session(const C14Model* model, const DleSession& ses);
uint32_t read_stream(C14Model* model, const Command& c);
// The SRP's write macros (1 and 7): the message's bytes (0 for any other
// macro), and the macro carried out into `rtn` (its length in `rtnBytes`).
inline constexpr uint32_t kMacroRtn = 63;
uint32_t macro_length(uint32_t macro);
uint32_t srp_macro(C14Model* model, const Command& c, uint8_t* rtn, uint32_t& rtnBytes);
void advance_read(C14Model* model, DleSession& ses);

// Makes the session a fresh one of `info` (ids, addresses, its stream).
void open_session(DleSession& ses, const DleSessionInfo& info);

// The SSL sessions a table of `sessions` holds at once (their SrpBuffers).
uint32_t srp_buffer_count(uint32_t sessions);
// The session table (session_table.cpp). Its bytes for `count` sessions
// and `windows` windows, and the table laid out at `at` with every slot
// and window free.
size_t session_table_bytes(uint32_t count, uint32_t windows);
void init_session_table(C14Model* model, uint8_t* at, uint32_t count, uint32_t windows);
// A session's window (its `sent`) from the pool unless it holds one;
// false when none is free, a wake-up then owed to who waits.
bool hold_window(C14Model* model, uint8_t*& window);
// Whether the window is one of the pool's, or one is free to take.
bool window_to_hand(const C14Model* model, const uint8_t* window);
// The same for the window the session is fed into (`bytes`), a client's
// within the clients' share.
bool hold_feed_window(C14Model* model, DleSession& ses);
// A session the box did not open: its reads take the clients' windows.
bool client_fed(const DleSession& ses);
// How many clients' reads may take a window now.
uint32_t client_windows_to_hand(const C14Model* model);
// The session's read waits for a window of the pool, in line behind those
// that waited before it.
void wait_for_window(C14Model* model, DleSession& ses);
// It holds a window: out of the line.
void leave_window_line(C14Model* model, DleSession& ses);
bool feed_window_to_hand(const C14Model* model, const DleSession& ses);
// Whether a client whose window holds only what the parser passed (its
// last request, which the engine frees once it delivered the answer, or
// keeps for a resend) must wait its turn before it reads on: while others
// wait in line, until the line's wake reaches it. The next request of a
// client answered comes before that free; read on into the window it held,
// the few clients holding the clients' windows kept them request after
// request while the line behind them never moved.
bool client_waits_turn(const C14Model* model, const DleSession& ses);
// Gives an idle session's windows back: `bytes` once the parser and the
// streams passed all it holds, `sent` once the socket took all of it (a
// test's session keeps what it was sent, which the test reads).
void settle_windows(C14Model* model, DleSession& ses);
// Whether a window came back since sessions waited for one; clears it.
bool take_windows_returned(C14Model* model);
// Opens a session of `info` in a free slot; nullptr when every slot is
// taken. With `newId`, a connection of the TTE: the id is the one the slot
// gives next instead of info's, among the TCB handler's TCBs while it hands
// them out (nullptr when none is free); the caller takes its TCB once its
// TCP state is set.
DleSession* open_new_session(C14Model* model, DleSessionInfo info, bool newId);
// The session is gone: its slot is free once the list is compacted.
void close_session(C14Model* model, DleSession& ses);
// Takes the closed slots off the list into the free ring: only where no
// pass over the sessions runs (opening a session compacts too).
void compact_sessions(C14Model* model);
inline uint32_t slot_of(const C14Model* model, const DleSession& ses) { return uint32_t(&ses - model->sessions); }
// The TTE's thread has work for the session: flagged, and its slot listed.
void mark_tte_dirty(C14Model* model, DleSession& ses);
// Appends the listed slots to `taken` and empties the list (a slot may
// come again, its session since closed or its flag since cleared).
void take_tte_dirty(C14Model* model, std::vector<uint32_t>& taken);
// The sessions open, by what their slots list.
uint32_t sessions_open(const C14Model* model);
// Calls `visit` for each open session, in the order opened. `visit` may
// close sessions, never open one.
template <class Visit>
void for_each_session(C14Model* model, Visit&& visit) {
  for (uint32_t i = 0; i < model->activeCount; ++i) {
    const uint32_t slot = model->activeSlots[i];
    DleSession& ses = model->sessions[slot];
    if (model->slotClosed[slot] == 0 && ses.open) visit(ses);
  }
}
// Ends an auto stream with its completion (AckResp1) and `status`.
void complete_auto_stream(C14Model* model, DleSession& ses, uint32_t status);

// The engines' statistics of a group (stat_counters.cpp): a TTE word
// `by` higher, a TTE byte count (two words) `bytes` higher; an SRP record
// word one higher, its byte count (the word after it) `bytes` higher.
// Nothing for a group beyond the arrays'.
void tte_count(C14Model* model, uint32_t group, TteStat word, uint32_t by = 1);
void tte_count_bytes(C14Model* model, uint32_t group, TteStat highWord, uint64_t bytes);
void srp_count_record(C14Model* model, uint32_t group, SrpStat recordWord, uint64_t bytes);
void srp_count(C14Model* model, uint32_t group, SrpStat word);

// The scan of a body (body_scan.cpp). A global counter one higher.
void count(C14Model* model, DleGblCounter counter);
// The restart of the session's parser behind its object asked for a scan
// of mode `mode` (kScanChunked, kScanSkipEndSession): the parser stands at
// the body's start and the scan walks what comes; `rparsr` (null: none) is
// where the restart's return goes once the body's end is found.
void start_body_scan(DleSession& ses, uint32_t mode, const LaterReturn* rparsr);
// Walks what came of a scanned body: the session's parser moves on with
// it, and its end (or a scan error, or the peer's end before it) ends the
// scan, whose return is then posted.
void advance_body_scan(C14Model* model, DleSession& ses);
// Where an ENDLENGTH auto stream may send up to: where the parser stands,
// but for a line of a chunked body not yet whole (or broken).
uint32_t sendable_end(const DleSession& ses);
// Whether a client's body is still to come: its parser restarted behind
// its header block and the body's end did not come yet.
bool client_body_due(const DleSession& ses);
// Whether the DLE holds every byte of the peer's: it closed, and an SSL
// session's SRP handed on the last of what it opened.
bool peer_drained(const DleSession& ses);
// Appends bytes to what waits for the session's peer; false without room.
bool append_sent(C14Model* model, DleSession& target, const uint8_t* bytes, uint32_t length);
// The same, the bytes as they are (a sealing SRP's records).
bool append_wire(C14Model* model, DleSession& target, const uint8_t* bytes, uint32_t length);

// The TTE's part of the command processor (tte.cpp). CRSES2C and SESC:
// the status, or kReturnLater; `rtn` the return message.
uint32_t create_session(C14Model* model, const Command& c);
// A server session to open, as CRSES2C and macro 17 name it: word 0's Pe
// and RealmId, the PeHandle, the destination and source addresses and the
// ports word (destination 31-16, source 15-0).
struct ServerSession {
  uint32_t word0;
  uint32_t peHandle;
  uint32_t destination;
  uint32_t source;
  uint32_t ports;
  bool listenOnly;
  DleFraming framing;
  uint32_t nsHandle;  // its StatGroup the group the connection counts in
};
// Opens it, its CRSES2R (or macro return) waiting for the connect:
// kReturnLater with `opened` set, or the status that refused it.
uint32_t open_server_session(C14Model* model, const Command& c, const ServerSession& s, DleSession*& opened);
// The return of a server session's connect (or listen), by how it was
// opened: CRSES2R, or macro 17's (ftp_macros.cpp).
void post_connect_return(C14Model* model, DleSession& ses, uint32_t status);
void post_ftp_session_return(C14Model* model, DleSession& ses, uint32_t status);
// The FTP control macros 17 and 29 (ftp_macros.cpp): the message's bytes
// (0 for any other macro), and the macro carried out (kReturnLater: its
// return is posted by the macro itself, now or once connected).
uint32_t ftp_macro_length(uint32_t macro);
uint32_t ftp_macro(C14Model* model, const Command& c);
// Announces a deferred session to the host: an InitParserCmd into the VI
// that the sub-event table names for it (session_events.cpp); false when
// no VI takes it.
bool announce_session(C14Model* model, const DleSession& ses);
// The application side's SESC (to DuZA) of an SSL session whose plaintext
// the SRP hands up is that session's release for the SRP's engine, which
// ends the TCP session by its own SESC: passed to it, as it came, in the VI
// that the sub-event table names for SESC (session_events.cpp). False (the
// command is the TTE's to act on) for any other session or when no VI
// takes it.
bool pass_release_to_srp_engine(C14Model* model, DleSession& ses, const Command& c);
// The SMM's stream table (stream_table.cpp). Its bytes for `count`
// streams, and the table laid out at `at` with every stream free.
size_t stream_table_bytes(uint32_t count);
void init_stream_table(C14Model* model, uint8_t* at, uint32_t count);
// A new SMM stream of `users` users, a block (nullptr, the fault noted,
// when no stream or no block is left).
SmmStream* new_stream(C14Model* model, uint32_t users);
// A new stream of one user holding an object of `ses` from `sn`.
SmmStream* new_object_stream(C14Model* model, DleSession& ses, uint32_t sn);
// Calls `visit` for each stream holding an object of `ses`.
template <typename Visit>
void for_each_object_stream(C14Model* model, const DleSession& ses, Visit visit) {
  for (uint32_t at = ses.firstStream; at != 0;) {
    SmmStream& s = model->streams[at - 1];
    at = s.nextOfSlot;  // before the visit, which may free it
    if (s.session == ses.info.session) visit(s);
  }
}
// The stream's users from now on; with none it is free.
void set_stream_users(C14Model* model, SmmStream& stream, uint32_t users);
// MODSTRC with ClrUsers: the entry of the stream table the SMM's boot laid
// out for word 2's stream id (below its subscriber) cleared of its users,
// and of its extender with ClrXtndr in `word0`; an entry closed by it gives
// its id back to the stream-id handler's counts. The command's status.
uint32_t clear_table_stream(C14Model* model, uint32_t word2, uint32_t word0);
// A released session's objects that no send took: their streams go with
// the session's bytes.
void drop_object_streams(C14Model* model, const DleSession& ses);
// The free streams; the block streams that may still be made.
uint32_t streams_left(const C14Model* model);
uint32_t block_streams_left(const C14Model* model);
// The id that slot `slot` of a table of `count` gives next: k x count +
// slot + 1, the first such after `last`, wrapping past `mask` to slot + 1.
inline uint32_t next_id_of_slot(uint32_t last, uint32_t slot, uint32_t count, uint32_t mask) {
  const uint32_t id = last + 1 + (slot + count - last % count) % count;
  return id > mask ? slot + 1 : id;
}
uint32_t session_command(C14Model* model, const Command& c);
// Aborts and releases every session of `subscriber`, as its engine's
// abort would, the returns they owed going to no VI; how many. Those the
// engine released already go on to their end (an answer still streaming
// into its client), but with `evenReleased` (a scrub's glob: none of the
// subscriber's connections may outlive it), which resets them too.
uint32_t abort_subscriber_sessions(C14Model* model, uint32_t subscriber, bool evenReleased);
// GLOBC (tte_glob.cpp): what it carries out; its return's AllRlsd (bit 0)
// and AllAborted (bit 1).
uint32_t glob_command(C14Model* model, const uint8_t* msg);
// A SESC of the SRP with AbortSession and RlsSession: the CCB of its
// session id (R_SrpCcbBase's region in SRP memory) freed when it is open
// for the header's subscriber, and one HSM context of the subscriber given
// back; false when there was none.
bool srp_release_ccb(C14Model* model, const uint8_t* msg);
// The TTE's TCBs (tcbs.cpp), a connection's from the TCB handler, whose
// TCBs 1 to tcbs_handed (0 while it is not enabled: the TTE then takes
// none) the sessions of the TTE's connections take as their ids. Whether
// one is free (a refusal counted in R_BhLFailCnt); the session's taken,
// its subscriber's class and the grand use one higher, its state,
// subscriber and addresses written into it; its connect made; given back.
uint32_t tcbs_handed(C14Model* model);
bool tcb_free(C14Model* model);
void take_tcb(C14Model* model, DleSession& ses);
void tcb_established(C14Model* model, const DleSession& ses);
void give_tcb(C14Model* model, DleSession& ses);
// A buffer handler's use words (the TCB handler's, the stream-id
// handler's): R_BhLGrandUse and, four a subscriber for the first 63,
// the classes' R_BhHClassUse, each a 24-bit count.
inline constexpr uint64_t kHandlerGrandUse = 0x18, kHandlerClassUse = 0xC0000;
inline constexpr uint32_t kHandlerUseMask = 0xFFFFFF, kHandlerClassSubscribers = 63;
// The use word at `at` one higher (`by` 1) or lower (`by` -1), never
// below 0: the use it holds then.
uint32_t move_handler_use(uint8_t* at, int by);
// Lowers the use of the subscriber's four classes in the buffer handler at
// `handler` by up to `most` buffers, the first classes first, and its grand
// use by as much.
void take_class_use(C14Model* model, uint64_t handler, uint32_t subscriber, uint32_t most);
// A glob's: the subscriber's TCBs no longer its, TqSubscrValid cleared in
// each TCB of TTE memory that it marks as the subscriber's (pages never
// written hold none), its connections holding none, the handler's use of
// the subscriber's classes back to 0 and its grand use lowered by as much.
void release_tcbs(C14Model* model, uint32_t subscriber);
// Whether the page of the paged DRAMs that holds `address` was made; the
// byte at `address` in it (null while it is not).
bool paged_page_made(C14Model* model, uint64_t address);
uint8_t* paged_bytes(C14Model* model, uint64_t address);
// Acts on the release, FIN and reset bits of a SESC's or SENDSTRC's word 0.
void close_bits(C14Model* model, DleSession& ses, uint32_t word0);
// The TTE's thread has work for the session (a send, a close, an auto
// stream): marks it and wakes the thread.
void tte_work(C14Model* model, DleSession& ses);
// Wakes the TTE's thread, unless none runs or a wake is on its way.
void wake_tte(C14Model* model);
// A datagram to the abstract address `name` of `bytes` (a full queue or a
// gone owner ignored) from the process's sender socket, which the first
// call makes, in the namespace of its thread: the TTE's thread enters
// another, so the process makes it first (`make_wake_sender`) before that.
void send_wake(const char* name, uint32_t bytes);
void make_wake_sender();
// The VI owners' wakes wait from here until `release_owner_wakes`, which
// gives the names of those owed (the model's lock held for both).
void hold_owner_wakes(C14Model* model);
struct OwnerWakeName {
  char name[sizeof ViOwnerWake::name];
  uint32_t bytes;
};
void release_owner_wakes(C14Model* model, std::vector<OwnerWakeName>& owed);
// The bells rung from here until `serve_bells_rung_in_round` wait for the
// TTE's round rather than wake the slice's thread (the model's lock held
// for both; the second also serves the bells a killed round left).
void take_bells_in_round(C14Model* model);
void serve_bells_rung_in_round(C14Model* model);

}  // namespace model
}  // namespace hw::c14
