// The card's crypto processors "nitrox1" and "hifn8154", each the model of
// hw/crypto behind the driver's controls.

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "card_devices.h"
#include "hw/c14/c14.h"
#include "hw/crypto/hifn.h"
#include "hw/crypto/nitrox.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace board {
namespace {

inline constexpr uint32_t kNitroxCores = 4;
inline constexpr uint32_t kHifnSessions = 1024;

// A model of its own for each Linux process that controls the device, made
// at its first control there: a model runs threads, which a process cannot
// share, and what it keeps in the arena is the current kernel's, so a model
// made under an earlier slice is made again. The last one is left to the
// process's exit, which unmaps the arena it lives in: the arena's own books
// are gone before a static destructor could give its pages back. Its
// threads, though, end before the exit's cleanups: one still computing would
// run on into the crypto library's teardown.
template <class Model>
class ProcessModel {
 public:
  // `made` is told of each model made.
  ProcessModel(uint32_t size, void (*made)(Model&)) : size_(size), made_(made) {}

  Model& get() {
    std::lock_guard<std::mutex> hold(lock_);
    const uint32_t generation = ose::arena::slice_generation();
    if (!model_ || generation_ != generation) {
      delete model_;
      model_ = new Model(size_);
      generation_ = generation;
      halt_at_exit();
      if (made_) made_(*model_);
    }
    return *model_;
  }

  // The model of the current slice, null when none was made.
  Model* current() {
    std::lock_guard<std::mutex> hold(lock_);
    return model_ && generation_ == ose::arena::slice_generation() ? model_ : nullptr;
  }

  // Tells `made` of the model of the current slice, if there is one.
  void retell() {
    std::lock_guard<std::mutex> hold(lock_);
    if (model_ && generation_ == ose::arena::slice_generation() && made_) made_(*model_);
  }

 private:
  // Registered once the first model is made, and so after the exit cleanup
  // of the library it computes with, which therefore runs later.
  void halt_at_exit() {
    static ProcessModel* const self = this;
    static const bool registered = std::atexit([] { self->halt(); }) == 0;
    (void)registered;
  }
  void halt() {
    std::lock_guard<std::mutex> hold(lock_);
    if (model_) model_->halt();
  }

  const uint32_t size_;
  void (*const made_)(Model&);
  std::mutex lock_;
  Model* model_ = nullptr;
  uint32_t generation_ = 0;
};

// The card's complex deciphers its SSL sessions with the contexts the fast
// path installs, and the fast path controls the HIFN by "rootbios": those
// of the HIFN model of the process that holds the complex.
void show_to_card_c14(hw::crypto::Hifn& hifn) {
  if (hw::c14::C14Model* complex = hw::c14::c14_card_model())
    hw::c14::c14_srp_use_hifn(complex, hifn.context(0), kHifnSessions);
}

ProcessModel<hw::crypto::Nitrox> g_nitrox(kNitroxCores, nullptr);
ProcessModel<hw::crypto::Hifn> g_hifn(kHifnSessions, show_to_card_c14);

// Answers one native word into the caller's block.
bool answer_word(uint32_t value, uint8_t* result, uint32_t length, uint32_t* answer) {
  if (length < 4) return false;
  std::memcpy(result, &value, 4);
  *answer = kRootbiosDone;
  return true;
}

class NitroxDevice final : public VersionedDevice {
 public:
  NitroxDevice() : VersionedDevice("cavium") {}
  const char* name() const override { return "nitrox1"; }
  const char* type() const override { return "Nitrox1"; }

  bool control(uint32_t code, const uint8_t* data, uint32_t length, std::vector<uint8_t>* reply) const override {
    hw::crypto::Nitrox& nitrox = g_nitrox.get();
    switch (code) {
      case hw::crypto::kNitroxQueryCores:
        reply->resize(4);
        ose::put32(reply->data(), 0, nitrox.cores());
        return true;
      case hw::crypto::kNitroxSend: {
        if (length < 8) return false;
        const uint32_t handle = nitrox.submit(ose::get32(data, 0), ose::get32(data, 4));
        reply->resize(4);
        ose::put32(reply->data(), 0, handle);
        return handle != 0;
      }
      case hw::crypto::kNitroxFinish: return length >= 4 && nitrox.finish(ose::get32(data, 0));
      case hw::crypto::kNitroxReleaseOwner:
        if (length < 4) return false;
        nitrox.release_owner(ose::get32(data, 0));
        return true;
      default: return false;
    }
  }

  bool direct(uint32_t code, const uint32_t args[4], uint32_t* answer) const override {
    switch (code) {
      case hw::crypto::kNitroxFinish:
        *answer = g_nitrox.get().finish(args[0]) ? kRootbiosDone : kNitroxBadParameter;
        return true;
      case hw::crypto::kNitroxReleaseOwner:
        // A process without a model of its own holds no requests: none is
        // made (and no cores started) to release nothing.
        if (hw::crypto::Nitrox* nitrox = g_nitrox.current()) nitrox->release_owner(args[0]);
        *answer = kRootbiosDone;
        return true;
      default: return false;
    }
  }

  // The query's N and an instruction's request handle, into the block. A
  // refused instruction answers the driver's code and writes no handle.
  bool direct_into(uint32_t code, const uint32_t* args, uint8_t* result, uint32_t length,
                   uint32_t* answer) const override {
    hw::crypto::Nitrox& nitrox = g_nitrox.get();
    switch (code) {
      case hw::crypto::kNitroxQueryCores: return answer_word(nitrox.cores(), result, length, answer);
      case hw::crypto::kNitroxSend: {
        if (length < 4) return false;
        const uint32_t handle = nitrox.submit(args[0], args[1]);
        if (handle == 0) {
          *answer = kNitroxSendFailure;
          return true;
        }
        return answer_word(handle, result, length, answer);
      }
      default: return false;
    }
  }
};

// The HIFN's controls by "rootbios": native words, the install request by
// its arena address and length.
class HifnDevice final : public VersionedDevice {
 public:
  HifnDevice() : VersionedDevice("hifn") {}
  const char* name() const override { return "hifn8154"; }
  const char* type() const override { return "HIFN8154"; }

  bool control(uint32_t code, const uint8_t* data, uint32_t length, std::vector<uint8_t>* reply) const override {
    return g_hifn.get().control(code, data, length, reply);
  }

  bool direct(uint32_t code, const uint32_t args[4], uint32_t* answer) const override {
    std::vector<uint8_t> data, reply;
    switch (code) {
      case hw::crypto::kHifnStart: break;
      case hw::crypto::kHifnInstall: {
        const auto* request = reinterpret_cast<const uint8_t*>(uintptr_t(args[0]));
        if (!args[0] || args[1] != hw::crypto::kHifnInstallBytes || !ose::arena::contains(request, args[1]))
          return false;
        data.assign(request, request + args[1]);
        break;
      }
      case hw::crypto::kHifnDeleteContext:
      case hw::crypto::kHifnZeroMemory:
        data.resize(8);
        ose::put32(data.data(), 0, args[0]);
        ose::put32(data.data(), 4, args[1]);
        break;
      default: return false;
    }
    if (!g_hifn.get().control(code, data.data(), uint32_t(data.size()), &reply)) return false;
    *answer = kRootbiosDone;
    return true;
  }

  // The templates' and the registers' answers, as native words.
  bool direct_into(uint32_t code, const uint32_t*, uint8_t* result, uint32_t length, uint32_t* answer) const override {
    if (code != hw::crypto::kHifnTemplates && code != hw::crypto::kHifnReadRegisters) return false;
    std::vector<uint8_t> reply;
    if (!g_hifn.get().control(code, nullptr, 0, &reply) || length < reply.size()) return false;
    for (size_t word = 0; word < reply.size() / 4; ++word) {
      const uint32_t value = ose::get32(reply.data(), 4 * word);
      std::memcpy(result + 4 * word, &value, 4);
    }
    *answer = kRootbiosDone;
    return true;
  }
};

const NitroxDevice g_nitrox_device;
const HifnDevice g_hifn_device;

}  // namespace

const Device* card_nitrox_device() { return &g_nitrox_device; }
const Device* card_hifn_device() { return &g_hifn_device; }

hw::crypto::Nitrox& card_nitrox() { return g_nitrox.get(); }
hw::crypto::Hifn& card_hifn() { return g_hifn.get(); }

void show_card_hifn_to_c14() { g_hifn.retell(); }

}  // namespace board
