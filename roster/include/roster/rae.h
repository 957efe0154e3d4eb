// The element that starts, watches and stops the application process of one
// load record (a "Resource Allocation Element"): the interface the store and
// the handlers know (`RAE`), its implementation on the application manager
// (`ApplicationRAE`), and the process table (`wrwInfo`) that says how each
// application is created and where it may run.
#pragma once

#include <cstdint>
#include <string>

#include "loadmod/event.h"
#include "ose/ose.h"
#include "roster/roster_data.h"

namespace roster {

class loadRecordsBaseTable;

// RAE_STATE, with the load record's operational state each one shows
// (raeOperState).
enum RaeState : uint32_t {
  RAE_INIT = 0,
  RAE_APPMGR_HUNT = 1,  // waiting for the application manager
  RAE_RUNNING = 2,
  RAE_ERROR = 3,
  RAE_RESTART = 4,  // a new start when the timer runs out
  RAE_STARTING = 5,
  RAE_STOPPING = 6,
  RAE_STARTED = 7,
  RAE_REGISTERED = 8,   // its agent registers its tables
  RAE_CONFIGURING = 9,  // the broker replays them
};
inline constexpr uint32_t kRaeStates = 10;

// The ROSTEROperStatus a state shows, and its name.
uint32_t raeOperState(RaeState state);
const char* raeStateName(RaeState state);

class RAE {
 public:
  virtual ~RAE() = default;
  // The running process (0: none).
  virtual ose::PROCESS processId() const = 0;
  virtual uint32_t memory() const { return 0; }
  virtual RaeState state() const = 0;
  virtual void setState(RaeState state) = 0;
  virtual void startProcess() = 0;
  virtual void stopProcess() = 0;
  // Warns the process that its vSwitch goes and waits (bounded) for its
  // acknowledgement.
  virtual void notifyProcessOfPreShutdown() {}
  // The one-second tick.
  virtual void tick() = 0;
  // The application manager's answer to the create request; true when the
  // element kept the signal.
  virtual bool appMgrCreateComplete(ose::SIGNAL* answer) = 0;
  // Its process has gone for good and the element has left the store: its
  // load record goes (it is destroyed next).
  virtual void forgetRecord() {}
  // The application manager reports that the module carrying `entry` on
  // `processor` has joined again: a start it refused because that module
  // was starting again goes at once, not at the end of the timer.
  virtual void entryReady(const std::string&, uint32_t) {}
};

// One entry of the process table.
struct WRWInfo_s {
  const char* name;
  uint32_t creationFlags;
  uint32_t attributes;
  uint32_t classes[3];
  uint32_t reserved;
  uint32_t placeOnHint;
};
inline constexpr uint32_t WRW_NO_TABLES = 1;    // started is running
inline constexpr uint32_t WRW_PRESHUTDOWN = 2;  // takes the pre-shutdown notice
inline constexpr int kWrwProcessors = 32;

// Sets the processor list for the platform type.
void wrw_init(uint32_t platformType);
const WRWInfo_s* wrw_get_info(const char* name);
// The processor for `entry` (the hint: the processor its first argument
// names, 255 none); -1 when none fits.
int wrw_get_proc(const WRWInfo_s* entry, uint32_t hint);

// The create request's word that tells one attempt from the next (a word
// the application manager hands back unchanged).
inline constexpr uint32_t kCreateOffAttempt = 64;
// How long a start and a configuration may take, in ticks of a second.
inline constexpr uint32_t kRaeTimerSeconds = 60;
inline constexpr ose::OSTIME kSlotQueryWait = 10000;
inline constexpr ose::OSTIME kPreShutdownWait = 5000;
inline constexpr uint32_t kPreShutdownBytes = 8;

class ApplicationRAE : public RAE {
 public:
  // From the load record's row (its keys, memory, restart, entry name and
  // arguments).
  explicit ApplicationRAE(const loadRecordsBaseTable& row);

  ose::PROCESS processId() const override { return pid_; }
  uint32_t memory() const override { return memory_; }
  RaeState state() const override { return state_; }
  void setState(RaeState state) override;
  void startProcess() override;
  void stopProcess() override;
  void notifyProcessOfPreShutdown() override;
  void tick() override;
  bool appMgrCreateComplete(ose::SIGNAL* answer) override;
  // Removes the load record, in the broker and in the store.
  void forgetRecord() override;
  void entryReady(const std::string& entry, uint32_t processor) override;

  uint32_t key() const { return key_; }
  loadRecordKeyStruct recordKey() const { return {subscriber_, realm_, int32_t(application_), rowId_}; }

 private:
  void timerExpired();
  void generateAttach();
  void sendKill(ose::PROCESS pid);
  // Whether the slot manager calls the processor active; else RESTART.
  bool slotActive(uint32_t processor);
  void retryLater(const loadmod::EventRecord& why, uint32_t processor);

  uint32_t key_ = 0;
  RaeState state_ = RAE_INIT;
  bool startedOnce_ = false;
  uint32_t timer_ = 0;
  const WRWInfo_s* entry_ = nullptr;
  uint32_t rowId_ = 0;
  uint32_t application_ = 0;
  std::string name_;
  uint32_t flags_ = 0;
  uint8_t subscriber_ = 0;
  uint8_t realm_ = 0;
  uint32_t memory_ = 0;
  uint32_t processor_ = 0;
  bool restart_ = false;
  ose::PROCESS pid_ = 0;
  std::string args_;  // each argument and its zero byte
  uint32_t attempt_ = 0;
};

// Destroys the elements of the store that run processes, without touching
// their records (a new start of the process, the end of a test).
void destroyElements(RosterData& data);

}  // namespace roster
