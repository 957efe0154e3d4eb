// The object layer over the network processors' driver: every entry the
// agent keeps in an NP table is an object with a 64-bit key in an object
// table of its kind, which issues the driver's requests for the NPs asked
// for, waits for one upcall per NP, retries on time-out, and remembers per
// NP where it is installed and what is still to be done; an NP that joins
// its table gets every object, one that leaves owes them again. Query
// objects read the NPs on behalf of one HAL request and answer it once.
//
// The index pools of the same source hand out the numbers of NP table
// entries that the agent chooses itself.
//
// Everything runs in the agent process: the service modules' handlers, the
// driver's upcalls and the timers' expiries, one at a time; nothing locks.
// Traces go to the component UTIL, level DEBUG for progress and ERR for
// faults; a lost answer is the event hal_np_rsp_missing.
#pragma once

#include <cstdint>
#include <map>
#include <new>

#include "hal/agent/agent_types.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_tim.h"
#include "ose/ose.h"

namespace hal {

// ---------------------------------------------------------------------------
// Keys

struct aso_object_key_t {
  uint32_t first = 0;
  uint32_t second = 0;
};

// By the first word, then the second, both unsigned.
struct ltkey {
  bool operator()(const aso_object_key_t& a, const aso_object_key_t& b) const {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  }
};

struct hal_mac_addr_s {
  uint8_t addr[6] = {};
};

void setKey(aso_object_key_t& key, uint32_t first, uint32_t second);
// first = prefix << 16 | MAC bytes 0-1, second = MAC bytes 2-5 (big-endian).
void setMacKey(aso_object_key_t& key, uint16_t prefix, const hal_mac_addr_s& mac);
// The MAC of a key setMacKey made.
hal_mac_addr_s getMacFromKey(const aso_object_key_t& key);

// ---------------------------------------------------------------------------
// Objects

class SvcMod_ASO_Object_Table;

// The base of every object: its table, key, the length of one wait for the
// NPs' answers, the correlator of its latest request, and the retry timer
// with the count of its expiries.
class SvcMod_ASO_Object {
 public:
  SvcMod_ASO_Object(const SvcMod_ASO_Object&) = delete;
  SvcMod_ASO_Object& operator=(const SvcMod_ASO_Object&) = delete;

  // The retry timer expired.
  virtual void timeout() = 0;
  // NPs joined or left the object's table.
  virtual void addNp(np_mask_t) {}
  virtual void removeNp(np_mask_t) {}
  // Issues the next request that is due.
  virtual void nextAction() = 0;

  // Starts the retry timer for timeoutSeconds (a failure is traced: the
  // object then waits without a time-out); stopTimer also resets the
  // retry count.
  void startTimer();
  void stopTimer();

  // "<type>{0x<first>:0x<second>}" is how traces and events name an object.
  const char* type() const;

  SvcMod_ASO_Object_Table* table;  // not owned
  aso_object_key_t key;
  uint32_t timeoutSeconds = 10;
  uint32_t correlator = 0;  // raised before every request
  uint32_t retryCount = 0;
  _np_timer_s retryTimer;

 protected:
  SvcMod_ASO_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key);
  // Only the table destroys its objects; the timer is stopped.
  virtual ~SvcMod_ASO_Object();
  friend class SvcMod_ASO_Object_Table;

  // Raises hal_np_rsp_missing for the NPs still silent.
  void raiseRspMissing(np_mask_t silent, const char* action) const;
};

// An entry kept on every NP of its table. Per NP: pending add, modify or
// remove (the request is still to be issued), awaiting an answer
// (outstanding, with the action in progress), installed, or refused (the NP
// answered an add, modify or start with a completion code other than 0: it
// gets the add again when it rejoins or when the module adds or modifies
// the object again).
class SvcMod_ASO_Persistent_Object : public SvcMod_ASO_Object {
 public:
  enum : uint32_t { ACTION_NONE = 0, ACTION_ADD = 1, ACTION_MODIFY = 2, ACTION_REMOVE = 3, ACTION_START = 4 };

  SvcMod_ASO_Persistent_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key)
      : SvcMod_ASO_Object(table, key) {}

  void timeout() override;
  // Issues the pending adds for NPs that joined.
  void addNp(np_mask_t npMask) override;
  // Stops waiting for those NPs; what was installed there (or refused) is
  // pending add again.
  void removeNp(np_mask_t npMask) override;
  void nextAction() override;
  // Cancels pending adds and modifies there and removes what is installed;
  // with nothing installed and nothing to remove the object leaves its
  // table (at the end of this call: touch nothing after it).
  virtual bool remove(np_mask_t npMask);

  // The kind's requests for the NPs given: true when the driver took the
  // request (an upcall follows from each of them). Without a modify or
  // remove request of its own a kind issues nothing and returns false.
  virtual bool asoAdd(np_mask_t npMask) = 0;
  virtual bool asoModify(np_mask_t) { return false; }
  virtual bool asoRemove(np_mask_t) { return false; }

  // Cancels pending removes there and makes the add pending (not where a
  // modify is pending). Service modules pass kAllNps, so that NPs that
  // join later receive the entry too. True.
  bool add(np_mask_t npMask);
  // Where no add is pending: cancels a pending remove and makes a modify
  // pending (an NP still owed the add gets the current data with it; an NP
  // that refused the entry gets the add again). True.
  bool modify(np_mask_t npMask);
  // The entry has gone from those NPs by other means: forgotten there.
  void removedFromNp(np_mask_t npMask);

  // One NP's answer (its bit, the correlator it echoes, its completion
  // code), by the action in progress; another action ignores it.
  void upcall(np_mask_t npBit, uint32_t correlator, uint8_t completionCode);
  // The answer of that action: an answer that is not the current one (an
  // earlier correlator, another action, an NP not awaited) is traced as
  // stray and changes nothing.
  void addUpcall(np_mask_t npBit, uint32_t correlator, uint8_t completionCode);
  void modifyUpcall(np_mask_t npBit, uint32_t correlator, uint8_t completionCode);
  void removeUpcall(np_mask_t npBit, uint32_t correlator, uint8_t completionCode);

  uint32_t action = ACTION_NONE;
  np_mask_t installed = 0;
  np_mask_t outstanding = 0;
  np_mask_t pendingAdd = 0, pendingModify = 0, pendingRemove = 0;
  np_mask_t refused = 0;

 protected:
  // Whether (npBit, correlator) answers the request of `expected` in
  // progress; traces a stray answer.
  bool answers(uint32_t expected, np_mask_t npBit, uint32_t correlator);
  // Counts that NP's answer; when none is awaited any more, the next action.
  void answered(np_mask_t npBit, uint8_t completionCode, const char* what);
  // Sends the request of `actionCode` for `npMask` (the driver's answer).
  bool issue(uint32_t actionCode, np_mask_t npMask);
  // When nothing is awaited, issues `actionCode` for the NPs of
  // `pendingMask` present in the table: they are no longer pending, and
  // awaited unless the driver refused the request. An NP counts as
  // installed from the add or modify the driver took, and as off from the
  // remove issued.
  void issuePending(uint32_t actionCode, np_mask_t& pendingMask);
  // Whether the object is done with and leaves its table; then it is gone.
  bool deleteIfDone();
  // The time-out of the add, modify or remove in progress.
  void timeoutPersistent();
};

// An installed entry that must also be started (an NP timer): a start is
// issued only where the entry is installed, after its add was answered, and
// again on an NP that rejoins.
class SvcMod_ASO_Started_Object : public SvcMod_ASO_Persistent_Object {
 public:
  using SvcMod_ASO_Persistent_Object::SvcMod_ASO_Persistent_Object;

  void timeout() override;
  void removeNp(np_mask_t npMask) override;
  void nextAction() override;
  bool remove(np_mask_t npMask) override;
  virtual bool asoStart(np_mask_t npMask) = 0;

  bool start(np_mask_t npMask);
  void startUpcall(np_mask_t npBit, uint32_t correlator, uint8_t completionCode);

  np_mask_t pendingStart = 0;
  np_mask_t started = 0;  // NPs the module started it on
};

// A one-shot read of NP state for one HAL request, which it answers exactly
// once, whatever ends it: all answers, an NP's completion code other than 0
// (status 1 with that code), a refused request or the third expiry (209,
// NP_CC_FAIL), its NPs leaving or absent (what arrived, 0).
class SvcMod_ASO_Query_Object : public SvcMod_ASO_Object {
 public:
  static constexpr uint8_t kQueryFailed = 209;

  SvcMod_ASO_Query_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key)
      : SvcMod_ASO_Object(table, key) {}

  void timeout() override;
  void removeNp(np_mask_t npMask) override;
  void nextAction() override;
  // Answers the request (status and return code from the completion code)
  // and leaves the table: touch nothing after it. Kinds that build an
  // answer end with this.
  virtual void queryDone(uint8_t completionCode);
  virtual bool asoQuery(np_mask_t npMask) = 0;
  // One NP's answer: `length` bytes at `data`.
  virtual void queryResults(uint32_t length, const uint8_t* data) = 0;

  // Reads the NPs of the mask present in the table. True.
  bool query(np_mask_t npMask);
  // One NP's answer; a stray one (another correlator, an NP not awaited) is
  // traced and changes nothing.
  void queryUpcall(np_mask_t npBit, uint32_t correlator, uint8_t completionCode, uint32_t length, const uint8_t* data);

  // The request (renumbered to its reply), owned from when the module
  // stores it until it is answered; the reply buffer, when the answer needs
  // a larger one (none: the request is the reply).
  ose::SIGNAL* requestSig = nullptr;
  ose::SIGNAL* replySig = nullptr;
  np_mask_t outstanding = 0;
  np_mask_t pending = 0;

 protected:
  // Frees the signals it still holds.
  ~SvcMod_ASO_Query_Object() override;
  // Issues the pending query; false when the driver refused it (after
  // queryDone: the object is gone).
  bool issuePending();
};

// ---------------------------------------------------------------------------
// Tables

// The objects of one kind, by key; the NPs present for them; the driver's
// user handle their requests carry. The table owns its objects.
class SvcMod_ASO_Object_Table {
 public:
  SvcMod_ASO_Object_Table() = default;
  SvcMod_ASO_Object_Table(const SvcMod_ASO_Object_Table&) = delete;
  SvcMod_ASO_Object_Table& operator=(const SvcMod_ASO_Object_Table&) = delete;
  // Frees every object.
  virtual ~SvcMod_ASO_Object_Table();

  // The kind's class name ("SvcMod_ASO_Mac_Object").
  virtual const char* getObjectType() const = 0;
  // A new object of the kind for the key, owned by this table (no lookup);
  // null without memory.
  virtual SvcMod_ASO_Object* allocateObject(const aso_object_key_t& key) = 0;
  // Destroys an object and its kind's own resources.
  virtual void freeObject(SvcMod_ASO_Object* object);

  // The object of the key: a new one (no request pending yet: the caller
  // fills it in and then adds, starts or queries it), or the existing one
  // when returnExisting is non-zero. Null for an existing key without
  // returnExisting, a full table, or no memory.
  SvcMod_ASO_Object* addObject(const aso_object_key_t& key, uint8_t returnExisting);
  void rmObject(const aso_object_key_t& key);
  // A miss is traced at ERR with traceMiss, else at DEBUG.
  SvcMod_ASO_Object* findObject(const aso_object_key_t& key, uint8_t traceMiss);
  SvcMod_ASO_Object* getObject(const aso_object_key_t& key);
  SvcMod_ASO_Object* getFirst();
  // The object with the smallest key above `key` (which need not be in the
  // table).
  SvcMod_ASO_Object* getNext(const aso_object_key_t& key);

  // Calls function(object, argument) for every object in key order. It,
  // and the walks of addNp and removeNp, go on by key, so the object of the
  // call may leave the table (and others may come) during the call.
  using Visitor = void (*)(SvcMod_ASO_Object* object, void* argument);
  void visit(Visitor function, void* argument);
  // NPs joining or leaving: the table's mask, then every object.
  void addNp(np_mask_t npMask);
  void removeNp(np_mask_t npMask);

  std::map<aso_object_key_t, SvcMod_ASO_Object*, ltkey> objects;
  np_mask_t npMask = 0;
  uint32_t userHandle = 0;
  uint32_t objectCount = 0;
  uint32_t maxObjectCount = 0xFFFFFFFF;

 protected:
  // Frees every object (a table whose freeObject is its own calls it from
  // its destructor).
  void freeAll();

 private:
  template <class Call>
  void walk(Call call);

  // Insertions and removals so far: a walk whose call changed nothing goes
  // on from where it stands, else it finds its place again by key.
  uint64_t changes_ = 0;
};

// The table of one kind: Object is built with (table, key) and names its
// type in Object::kType.
template <class Object>
class SvcMod_ASO_Kind_Table : public SvcMod_ASO_Object_Table {
 public:
  const char* getObjectType() const override { return Object::kType; }
  SvcMod_ASO_Object* allocateObject(const aso_object_key_t& key) override;
  Object* find(const aso_object_key_t& key, uint8_t traceMiss = 1) {
    return static_cast<Object*>(findObject(key, traceMiss));
  }
  Object* add(const aso_object_key_t& key, uint8_t returnExisting = 0) {
    return static_cast<Object*>(addObject(key, returnExisting));
  }
};

// ---------------------------------------------------------------------------
// Index pools

// A bitmap of the indexes of one NP table, from `base` upward; index base +
// 32 × w + b is bit b of word w, set when handed out. 0xFFFFFFFF is no
// index. The size is set once.
class SvcMod_Index_Pool {
 public:
  static constexpr uint32_t kNoIndex = 0xFFFFFFFF;

  explicit SvcMod_Index_Pool(uint32_t base) : base_(base) {}
  ~SvcMod_Index_Pool();
  SvcMod_Index_Pool(const SvcMod_Index_Pool&) = delete;
  SvcMod_Index_Pool& operator=(const SvcMod_Index_Pool&) = delete;

  void setPoolSize(uint32_t n);
  // The lowest free index, or kNoIndex.
  uint32_t allocFromPool();
  void freeToPool(uint32_t index);

 protected:
  // The last word's bits at and beyond the size stay set, and an index
  // beyond the size is out of range also where its word holds it.
  uint32_t wordCount_ = 0;
  uint32_t* bitmap_ = nullptr;  // on the module heap
  uint32_t base_;
  uint32_t size_ = 0;
  bool sized_ = false;
  // The pool as its traces name it.
  uint32_t id() const;
};

// Runs of consecutive indexes: up to 32 within one word, longer ones from
// the free top of a word on through the following words.
class SvcMod_Index_Block_Pool : public SvcMod_Index_Pool {
 public:
  using SvcMod_Index_Pool::SvcMod_Index_Pool;

  // The first index of `count` free consecutive ones, or kNoIndex.
  uint32_t allocBlockFromPool(uint32_t count);
  void freeBlockToPool(uint32_t firstIndex, uint32_t count);

 private:
  uint32_t allocBig(uint32_t count);
  // Whether `count` indexes are free from the start of word `word` on.
  bool freeBits(uint32_t word, uint32_t count) const;
  void takeBits(uint32_t word, uint32_t count);
};

// ---------------------------------------------------------------------------

template <class Object>
SvcMod_ASO_Object* SvcMod_ASO_Kind_Table<Object>::allocateObject(const aso_object_key_t& key) {
  return new (std::nothrow) Object(this, key);
}

}  // namespace hal
