// The HIFN 8154 record processor of a function card: session contexts in
// the box arena, installed from the driver's requests on the model's own
// thread. Its contract is platform/hw/crypto/README.md.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace hw::crypto {

// The driver's controls of the device.
inline constexpr uint32_t kHifnStart = 12;
inline constexpr uint32_t kHifnReadRegisters = 13;
inline constexpr uint32_t kHifnDeleteContext = 14;
inline constexpr uint32_t kHifnInstall = 16;
inline constexpr uint32_t kHifnTemplates = 17;
inline constexpr uint32_t kHifnZeroMemory = 18;

inline constexpr size_t kHifnContextBytes = 1024;
inline constexpr size_t kHifnUnitBytes = 256;  // what one HIFN address counts
inline constexpr size_t kHifnInstallBytes = 124;
inline constexpr size_t kHifnFragments = 9;
inline constexpr size_t kHifnWriteBackBytes = 16;
inline constexpr size_t kHifnTemplateCount = 6;
inline constexpr size_t kHifnRegisterCount = 13;
inline constexpr uint32_t kHifnChipCfg = 0x8154;

class Hifn {
 public:
  explicit Hifn(uint32_t sessions);
  ~Hifn();
  Hifn(const Hifn&) = delete;
  Hifn& operator=(const Hifn&) = delete;

  // One control: false when refused; otherwise *reply holds its answer.
  bool control(uint32_t code, const uint8_t* data, size_t length, std::vector<uint8_t>* reply);

  // Session `id`'s context, null past the memory.
  const uint8_t* context(uint32_t id) const;
  const uint8_t* template_bytes(size_t word) const { return templates_ + word * kHifnContextBytes; }

  void set_latency(std::chrono::microseconds latency);
  void set_silent(bool silent);
  // Ends the device's thread: what is queued stays undone. Once is enough.
  void halt();

 private:
  struct Install {
    uint8_t request[kHifnInstallBytes];
    std::chrono::steady_clock::time_point due;
  };

  bool accept_install(const uint8_t* request, size_t length);
  bool zero(const uint8_t* data, size_t length);
  void install(const uint8_t* request);
  void serve();

  uint32_t sessions_;
  uint32_t generation_;  // the arena slice's, when the memory was taken
  uint8_t* memory_;      // sessions_ contexts
  uint8_t* templates_;   // six templates
  std::mutex lock_;
  std::condition_variable work_;
  std::deque<Install> queue_;
  std::chrono::microseconds latency_{0};
  bool silent_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace hw::crypto
