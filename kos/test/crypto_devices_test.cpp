// The card's crypto processors "nitrox1" and "hifn8154" as the fast path
// reaches them: found and opened through the device server, controlled
// through "rootbios" by the synchronous client.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "appmgr/ddal_server.h"
#include "appmgr/signals/ddal_signals.h"
#include "board/devices.h"
#include "dispatch_loop.h"
#include "hw/crypto/hifn.h"
#include "hw/crypto/nitrox.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace kos::test {
namespace {

namespace hc = hw::crypto;

void in_kernel(std::function<void()> body) {
  ose::KernelConfig config = ose::test::virtual_config();
  config.arena_bytes = 256u << 20;
  EXPECT_EQ(ose::test::in_kernel(std::move(body), config), 0);
}

// A synchronous client with the device of `name` opened as the fast path
// opens it: the name the server gives for it, then that.
struct Opened {
  explicit Opened(const char* name) {
    board::install_rootbios();
    appmgr::start_ddal();
    EXPECT_EQ(ddal_sync_init(&client), DDAL_SUCCESS);
    char* found = nullptr;
    EXPECT_EQ(ddal_sync_query(client, appmgr::DDAL_QUERY_DEVICE, name, "", &found), DDAL_SUCCESS);
    if (found) {
      type = found;
      EXPECT_EQ(ddal_sync_open(client, found, "x", &handle), DDAL_SUCCESS);
      loadmod::free(found);
    }
  }
  ~Opened() {
    if (handle) ddal_sync_close(client, handle);
    ddal_finalize(&client);
  }
  int32_t control(uint32_t code, std::vector<uint32_t> args, void* result = nullptr, uint32_t length = 0) {
    return ddal_sync_ioctl(&client, &handle, code, args.data(), uint32_t(4 * args.size()), result, length);
  }
  DdalClient* client = nullptr;
  DdalHandle* handle = nullptr;
  std::string type;
};

constexpr uint32_t kBelowTheArena = 0x10000;

uint32_t native(const void* p, size_t word) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * word, 4);
  return v;
}

TEST(CryptoDevices, TheNitroxQueuesAnInstructionAndFinishesItsRequest) {
  in_kernel([] {
    Opened nitrox("NITROX1");
    EXPECT_EQ(nitrox.type, "Nitrox1");
    ASSERT_NE(nitrox.handle, nullptr);
    uint32_t cores = 0;
    EXPECT_EQ(nitrox.control(hc::kNitroxQueryCores, {}, &cores, 4), DDAL_SUCCESS);
    EXPECT_EQ(cores, 4u);

    // 64 random bytes, the completion word behind them.
    auto* instruction = static_cast<uint8_t*>(loadmod::calloc(1, 32));
    auto* out = static_cast<uint8_t*>(loadmod::calloc(1, 72));
    std::memset(out + 64, 0xFF, 8);
    instruction[0] = hc::kNitroxOpRandom;
    instruction[1] = 1;
    ose::put16(instruction, 2, 64 / 8);
    ose::put64(instruction, 16, ose::toWord32(out));
    uint32_t request = 0;
    ASSERT_EQ(nitrox.control(hc::kNitroxSend, {ose::toWord32(instruction), 7}, &request, 4), DDAL_SUCCESS);
    EXPECT_NE(request, 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (__atomic_load_n(out + 71, __ATOMIC_ACQUIRE) == hc::kNitroxNotDone &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_EQ(out[71], hc::kNitroxDone);
    EXPECT_EQ(nitrox.control(hc::kNitroxFinish, {request}), DDAL_SUCCESS);
    EXPECT_EQ(nitrox.control(hc::kNitroxFinish, {request}), int32_t(board::kNitroxBadParameter)) << "finished once";

    // An instruction outside the arena: the driver's refusal, no handle.
    uint32_t untouched = 0xABCD;
    EXPECT_EQ(nitrox.control(hc::kNitroxSend, {kBelowTheArena, 7}, &untouched, 4), int32_t(board::kNitroxSendFailure));
    EXPECT_EQ(untouched, 0xABCDu);
    loadmod::free(instruction);
    loadmod::free(out);
  });
}

TEST(CryptoDevices, TheHifnStartsAnswersItsTemplatesAndRegistersAndZeroesItsMemory) {
  in_kernel([] {
    Opened hifn("HIFN8154");
    EXPECT_EQ(hifn.type, "HIFN8154");
    ASSERT_NE(hifn.handle, nullptr);
    EXPECT_EQ(hifn.control(hc::kHifnStart, {}), DDAL_SUCCESS);
    uint8_t templates[24] = {};
    ASSERT_EQ(hifn.control(hc::kHifnTemplates, {}, templates, sizeof templates), DDAL_SUCCESS);
    for (size_t word = 0; word < hc::kHifnTemplateCount; ++word) {
      SCOPED_TRACE(word);
      const auto* t = reinterpret_cast<const uint8_t*>(uintptr_t(native(templates, word)));
      ASSERT_TRUE(ose::arena::contains(t, hc::kHifnContextBytes));
      EXPECT_EQ(std::memcmp(t, "HIFN", 4), 0);
      EXPECT_EQ(t, board::card_hifn().template_bytes(word)) << "the model this process holds";
    }
    uint8_t registers[52] = {};
    ASSERT_EQ(hifn.control(hc::kHifnReadRegisters, {}, registers, sizeof registers), DDAL_SUCCESS);
    EXPECT_EQ(native(registers, 3), hc::kHifnChipCfg) << "chip_cfg";

    EXPECT_EQ(hifn.control(hc::kHifnZeroMemory, {4 * 3, 1024}), DDAL_SUCCESS);
    EXPECT_EQ(hifn.control(hc::kHifnDeleteContext, {4 * 3, 1024}), DDAL_SUCCESS);
    EXPECT_EQ(hifn.control(hc::kHifnDeleteContext, {4 * 100000, 1024}), DDAL_ERR_NOT_FOUND) << "past the memory";

    // An install request that is not in the arena is refused unread.
    EXPECT_EQ(hifn.control(hc::kHifnInstall, {kBelowTheArena, hc::kHifnInstallBytes}), DDAL_ERR_NOT_FOUND);
  });
}

// What the asynchronous client's control answers carried: {status, data}.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> g_answers;
void on_answer(uint32_t, uint32_t, const uint8_t* data, uint32_t length, uint32_t status) {
  g_answers.emplace_back(status, std::vector<uint8_t>(data, data + length));
}
void on_opened(DdalHandle*, uint32_t, uint32_t) {}

// Through the server the controls carry big-endian words.
TEST(CryptoDevices, TheServerCarriesTheNitroxControlsInBigEndianWords) {
  in_kernel([] {
    g_answers.clear();
    board::install_rootbios();
    utils::Dispatcher* d = nullptr;
    ASSERT_EQ(utils::dispatch_Init(&d), utils::DISPATCH_DONE);
    DdalClient* client = nullptr;
    ASSERT_EQ(ddal_init(
                  d, [](uint32_t, uint32_t, uint32_t) {}, 0, &client),
              DDAL_SUCCESS);
    appmgr::start_ddal();
    DdalHandle* h = nullptr;
    ASSERT_EQ(ddal_open(client, "nitrox1", "x", on_opened, 0, &h), DDAL_SUCCESS);
    const auto pump = [d] {
      ose::delay(1);
      loadmod::test::dispatch_pending(d);
    };
    pump();
    ASSERT_EQ(ddal_ioctl(client, h, hc::kNitroxQueryCores, nullptr, 0, on_answer, 1), DDAL_SUCCESS);
    uint8_t finish[4];
    ose::put32(finish, 0, 12345);
    ASSERT_EQ(ddal_ioctl(client, h, hc::kNitroxFinish, finish, 4, on_answer, 2), DDAL_SUCCESS);
    pump();
    ASSERT_EQ(g_answers.size(), 2u);
    EXPECT_EQ(g_answers[0], std::make_pair(uint32_t(DDAL_STATUS_OK), std::vector<uint8_t>{0, 0, 0, 4}));
    EXPECT_NE(g_answers[1].first, DDAL_STATUS_OK) << "no such request";
    ddal_finalize(&client);
    utils::dispatch_Cleanup(d);
  });
}

}  // namespace
}  // namespace kos::test
