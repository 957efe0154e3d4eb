// The Nitrox public-key processor of a function card: instructions in the
// box arena, carried out on the model's cores, completion words written
// back. Its contract is platform/hw/crypto/README.md.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace hw::crypto {

// The driver's controls of the device.
inline constexpr uint32_t kNitroxQueryCores = 0x40000014;
inline constexpr uint32_t kNitroxSend = 0x40000004;
inline constexpr uint32_t kNitroxFinish = 0x40000005;
inline constexpr uint32_t kNitroxReleaseOwner = 0x40000006;

inline constexpr uint8_t kNitroxOpRandom = 0x01;
inline constexpr uint8_t kNitroxOpRsaPrivate = 0x13;
inline constexpr uint8_t kNitroxOpRsaPublic = 0x17;
inline constexpr uint8_t kNitroxModeGather = 0x80;

// Completion codes, the last byte of the completion word.
inline constexpr uint8_t kNitroxDone = 0;
inline constexpr uint8_t kNitroxBadRecord = 2;
inline constexpr uint8_t kNitroxBadSize = 11;
inline constexpr uint8_t kNitroxBadPkcsPad = 12;
inline constexpr uint8_t kNitroxBadPkcsType = 14;
inline constexpr uint8_t kNitroxNotDone = 255;

inline constexpr size_t kNitroxInstructionBytes = 32;
inline constexpr size_t kNitroxCompletionBytes = 8;
inline constexpr size_t kNitroxGatherHeaderBytes = 8;
inline constexpr size_t kNitroxGatherGroupBytes = 40;

class Nitrox {
 public:
  // What `set_forced_code` takes besides a completion code.
  static constexpr int kNoForcedCode = -1;
  static constexpr int kSilent = -2;

  explicit Nitrox(uint32_t cores);
  ~Nitrox();
  Nitrox(const Nitrox&) = delete;
  Nitrox& operator=(const Nitrox&) = delete;
  // Ends the cores: what is queued stays undone. Once is enough.
  void halt();

  uint32_t cores() const { return uint32_t(cores_.size()); }
  // The request handle of the queued instruction, 0 when refused. A random
  // instruction is carried out before it returns, unless a latency is set.
  uint32_t submit(uint32_t instruction, uint32_t owner);
  // Forgets a completed request: true. False for a handle that is not
  // outstanding, and for one not completed yet, which is then given up:
  // a queued instruction is never carried out, a running one is waited for.
  bool finish(uint32_t handle);
  // Gives up every request of `owner`, as finish does each: one of a
  // process that ended, whose buffers go back to others. How many it held.
  uint32_t release_owner(uint32_t owner);

  void set_latency(std::chrono::microseconds latency);
  void set_forced_code(int code);

 private:
  enum class State { kQueued, kRunning, kDone, kGivenUp };
  struct Request {
    uint32_t instruction;
    uint32_t owner;
    std::chrono::steady_clock::time_point due;
    State state = State::kQueued;
  };

  void serve();

  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<uint32_t> queue_;
  std::map<uint32_t, Request> requests_;
  uint32_t nextHandle_ = 1;
  std::chrono::microseconds latency_{0};
  int forcedCode_ = kNoForcedCode;
  bool stopping_ = false;
  std::vector<std::thread> cores_;
};

// Carries out the instruction at `instruction` now, on the caller's thread,
// as a core does (with `forcedCode` as `set_forced_code` takes it). The
// completion code written; kNitroxNotDone when nothing was written.
uint8_t nitrox_execute(uint32_t instruction, int forcedCode = Nitrox::kNoForcedCode);

}  // namespace hw::crypto
