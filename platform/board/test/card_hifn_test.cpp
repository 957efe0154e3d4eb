// The slice's complex deciphers with the contexts the calling process's HIFN
// model holds, the model the fast path installs into by "rootbios", in
// whichever order the complex and the model came.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "appmgr/signals/ddal_signals.h"
#include "board/c14_slice.h"
#include "board/devices.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"

namespace board::test {
namespace {

namespace hc = hw::crypto;

constexpr uint32_t kSession = 5;

// A direct control of "hifn8154", as the fast path's driver makes it.
uint32_t hifn_control(uint32_t code, uint32_t a, uint32_t b) {
  const uint32_t words[6] = {code, device_id("hifn8154"), a, b, 0, 0};
  return uint32_t(rootbios(appmgr::ROOTBIOS_IOCTL, ose::OSADDRESS(uintptr_t(words)), 0, 0));
}

// Installs a context of marked bytes as session kSession's, and waits for
// the HIFN's write-back. The bytes installed.
std::vector<uint8_t> install_marked_context() {
  auto* page = static_cast<uint8_t*>(ose::arena::alloc_pages(4 * ose::arena::kPage));
  uint8_t* context = page;
  uint8_t* request = page + hc::kHifnContextBytes;
  uint8_t* writeBack = request + hc::kHifnInstallBytes + 4;
  for (size_t i = 0; i < hc::kHifnContextBytes; ++i) context[i] = uint8_t(i * 7 + 3);
  std::memcpy(context, "HIFN", 4);
  std::memset(request, 0, hc::kHifnInstallBytes);
  std::memset(writeBack, 0xFF, hc::kHifnWriteBackBytes);
  ose::put32(request, 0, kSession * hc::kHifnContextBytes / hc::kHifnUnitBytes);
  ose::put32(request, 8, ose::toWord32(writeBack));
  ose::put32(request, 12, hc::kHifnContextBytes);
  ose::put32(request, 16, ose::toWord32(context));
  ose::put32(request, 20, 0);
  ose::put32(request, 120, 1);
  EXPECT_EQ(hifn_control(hc::kHifnInstall, ose::toWord32(request), hc::kHifnInstallBytes), kRootbiosDone);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (__atomic_load_n(reinterpret_cast<uint32_t*>(writeBack + 12), __ATOMIC_ACQUIRE) != 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ose::get32(writeBack, 12), 0u) << "the install's write-back";
  return std::vector<uint8_t>(context, context + hc::kHifnContextBytes);
}

TEST(CardHifn, TheComplexReadsTheContextsThisProcessInstalled) {
  const struct {
    const char* name;
    bool complexFirst;  // installed before the process's first HIFN control
  } cases[] = {{"the complex, then the HIFN", true}, {"the HIFN, then the complex", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A kernel of its own: a new slice, so the process's HIFN model is made anew.
    ose::test::in_kernel([&] {
      hw::c14::C14Model* complex = hw::c14::c14_create({9, 2, 1 << 16});
      ASSERT_NE(complex, nullptr);
      EXPECT_EQ(hw::c14::c14_srp_hifn_context(complex, kSession), nullptr) << "a new complex knows no contexts";
      if (c.complexFirst) set_card_c14(ose::toWord32(complex));
      EXPECT_EQ(hifn_control(hc::kHifnStart, 0, 0), kRootbiosDone);
      if (!c.complexFirst) set_card_c14(ose::toWord32(complex));
      const std::vector<uint8_t> installed = install_marked_context();
      const uint8_t* read = hw::c14::c14_srp_hifn_context(complex, kSession);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read, card_hifn().context(kSession));
      EXPECT_EQ(std::memcmp(read, installed.data(), installed.size()), 0) << "the bytes the SRP deciphers with";
      EXPECT_EQ(hw::c14::c14_srp_hifn_context(complex, 1024), nullptr) << "past the HIFN's 1024 contexts";
      EXPECT_NE(hw::c14::c14_srp_hifn_context(complex, 1023), nullptr);
      set_card_c14(0);
      hw::c14::c14_destroy(complex);
    });
  }
}

}  // namespace
}  // namespace board::test
