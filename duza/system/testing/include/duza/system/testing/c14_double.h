// Test support: a virtual interface and a C14 platform layer that record
// what the forwarding code asks of them.
//
// The VI records every command message byte for byte with its DMA bytes,
// and lets the test queue return messages, each served by respCall to the
// command's callback or to the event callback of its command code. The
// platform double attaches a model of the slice to the platform layer for
// its lifetime, whose capture triggers the test counts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "duza/system/c14vi.h"
#include "hw/c14/c14.h"

namespace duza::test {

class C14ViDouble : public C14Vi {
 public:
  struct Command {
    std::vector<uint8_t> msg;
    std::vector<uint8_t> dma;
    C14RespCallback callback;
    void* user;
    uint32_t flags;
    void* userHandle;
    uint32_t macro = 0;  // the CMP macro's number, 0 for a command
  };

  void eventSetAllCallbacks(C14RespCallback callback, void* user) override;
  void eventSetCallback(uint32_t commandCode, C14RespCallback callback, void* user) override;
  uint32_t registerMem(const void* address, uint32_t length) override;
  int cmdSendGuts(const uint8_t* msg, uint32_t length, C14RespCallback callback, void* user, const void* dma,
                  uint32_t dmaLength, uint32_t flags, void* userHandle) override;
  int macroSendGuts(uint32_t macroNum, const uint8_t* macro, uint32_t length, C14RespCallback callback, void* user,
                    const void* dma, uint32_t dmaLength, uint32_t flags, void* userHandle) override;
  bool respCall() override;
  void respDestroy(const C14RespWrap*) override { respShared = ++respConsumed; }
  bool closeDrain() override {
    ++closes;
    return false;
  }
  void close() override { ++closes; }

  // Queues a response to command `code`: the slot's head, the header word
  // (return code code + 32, `status`), then `words` (the tag first); served
  // to the event callback of `code`.
  void queueReturn(uint32_t code, uint32_t status, const std::vector<uint32_t>& words = {}, void* userHandle = nullptr);
  // Queues `bytes` (a whole response, head included) for `callback`.
  void queueResponse(std::vector<uint8_t> bytes, C14RespCallback callback, void* user, void* userHandle);

  std::vector<Command> commands;
  std::vector<std::pair<const void*, uint32_t>> registered;
  uint32_t closes = 0;

 private:
  struct Queued {
    std::vector<uint8_t> bytes;
    C14RespCallback callback;
    void* user;
    void* userHandle;
  };
  struct Handler {
    C14RespCallback callback = nullptr;
    void* user = nullptr;
  };
  Handler allEvents_;
  std::map<uint32_t, Handler> events_;
  std::map<uint32_t, Queued> queued_;  // by fill index
  Queued served_;                      // the response respCall handed out last
};

class C14SysDouble {
 public:
  C14SysDouble();
  // A model of `config` (the default: board 9, one VI, 4 KiB of DLE memory).
  explicit C14SysDouble(const hw::c14::ModelConfig& config);
  ~C14SysDouble();
  C14SysDouble(const C14SysDouble&) = delete;
  C14SysDouble& operator=(const C14SysDouble&) = delete;

  // The capture triggers fired since the double was made.
  uint32_t triggers() const;
  // Loads `vi` as the provider would, as VI `vinum` of `subscriber` on the
  // model: the CMP's register block, its window mapped, a ring of
  // `ringSize` records (a power of two) from the arena, kept by the double.
  void loadVi(C14Vi& vi, Subscr subscriber, uint32_t vinum, uint32_t ringSize);
  hw::c14::C14Model* model() const { return model_; }

 private:
  hw::c14::C14Model* model_;
  hw::c14::C14Model* previous_;
  std::vector<std::pair<void*, size_t>> rings_;
};

// The big-endian word at `offset` of `bytes`.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace duza::test
