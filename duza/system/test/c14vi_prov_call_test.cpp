// A forwarding process's VI through the signal binding: opened from
// VipaMgr in C14M over real signals and a shared region, used on the
// model's DLE memory, closed; the binding's requests as the agent takes
// them.
#include <vector>

#include "duza/system/testing/c14viprov_fixture.h"

namespace duza::test {
namespace {

// One kernel holds both sides: C14M calls its provider directly (as the
// direct binding does), every other process goes by signal.
bool inC14m() { return C14ViProv::s_provPid == 0 || ose::current_process() == C14ViProv::s_provPid; }

const C14ViProvider kSwitching{
    .providerOpen = [] { inC14m() ? C14ViProv::providerOpen() : C14ViProvCall::providerOpen(); },
    .viNew =
        [](uint32_t vinum, C14ChipNum chip, Subscr subscriber, bool flag, C14ViRecord** record) {
          uint32_t size = 0;
          if (inC14m())
            C14ViProv::viNew(ose::current_process(), vinum, chip, subscriber, flag, record, &size);
          else
            C14ViProvCall::viNew(vinum, chip, subscriber, flag, record);
        },
    .viCloseDrain =
        [](uint32_t vinum, uint8_t* drained) {
          inC14m() ? void(C14ViProv::viCloseDrain(ose::current_process(), vinum, drained))
                   : C14ViProvCall::viCloseDrain(vinum, drained);
        },
    .viCloseFinal =
        [](uint32_t vinum) {
          inC14m() ? C14ViProv::viCloseFinal(ose::current_process(), vinum) : C14ViProvCall::viCloseFinal(vinum);
        },
    .registerMem =
        [](uint32_t vinum, const void* start, uint32_t length) {
          inC14m() ? void(C14ViProv::registerMem(ose::current_process(), vinum, start, length))
                   : C14ViProvCall::registerMem(vinum, start, length);
        },
    .eventSetCallback = [](uint32_t vinum, uint32_t code, C14RespCallback callback,
                           void* user) { C14ViProvCall::eventSetCallback(vinum, code, callback, user); },
};

class C14ViProvCallTest : public ProviderWorld {
 protected:
  C14ViProvCallTest() { binding_ = &kSwitching; }
};

void anyEvent(C14Vi*, void*, C14RespWrap*, void*) {}

TEST_F(C14ViProvCallTest, AForwardingProcessOpensUsesAndClosesItsVi) {
  withAgent([&](ose::PROCESS) {
    C14Vi* vi = C14Vi::open(C14ChipNum::DLE, 3, false);
    ASSERT_NE(vi, nullptr) << printed_.errors << printed_.warnings;
    const uint32_t n = vi->viIndex;
    EXPECT_EQ(C14ViProv::vinToPid(n), ose::current_process());
    EXPECT_EQ(vi->subscriber, 3);

    // 64 KiB into DLE memory and back through the VI.
    const uint32_t bytes = 64 * 1024;
    auto* out = static_cast<uint8_t*>(ose::arena::alloc(bytes));
    auto* in = static_cast<uint8_t*>(ose::arena::alloc(bytes));
    for (uint32_t i = 0; i < bytes; ++i) out[i] = uint8_t(i * 7 + 3);
    std::memset(in, 0, bytes);
    vi->registerMem(out, bytes);
    vi->registerMem(in, bytes);
    const Address dle = Address(2) << 36 | 0x1000;
    {
      C14Acc acc(vi);
      // A write through a VI is at most 4 KiB.
      for (uint32_t at = 0; at < bytes; at += C14AccVi::kMaxWrite) acc.write(dle + at, out + at, C14AccVi::kMaxWrite);
      acc.read(dle, in, bytes);
    }
    EXPECT_EQ(std::memcmp(in, out, bytes), 0);
    EXPECT_EQ(std::memcmp(hw::c14::c14_dle_memory(model_) + 0x1000, out, bytes), 0);
    ose::arena::free(out);
    ose::arena::free(in);

    // An event callback crosses as a handle of this module's table.
    vi->eventSetCallback(0x18, anyEvent, nullptr);
    vi->close();
    // Wait for C14M: a second open answers only after the close was served.
    C14Vi* again = C14Vi::open(C14ChipNum::DLE, 3, false);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(ose::get32(hw::c14::c14_map(model_, uint32_t(C14ViProv::eventAddr(C14ChipNum::DLE, 3, 0x18)), 4), 0), n)
        << "the closed VI's events went back";
    if (again->viIndex != n) {
      EXPECT_FALSE(C14ViProv::entry(n).open) << "closed";
    }
    again->close();
  });
  EXPECT_EQ(printed_.errors, "");
}

TEST_F(C14ViProvCallTest, PendingIsAskedAgainFailedGivesNoVi) {
  static std::vector<uint32_t> s_plan;
  static size_t s_asked;
  s_plan = {2, 2, 0};
  s_asked = 0;
  auto registration = [](ose::PROCESS, Subscr) { return s_plan[std::min(s_asked++, s_plan.size() - 1)]; };
  withAgent(
      [&](ose::PROCESS) {
        C14Vi* vi = C14Vi::open(C14ChipNum::DLE, 3, false);
        EXPECT_NE(vi, nullptr);
        EXPECT_EQ(s_asked, 3u) << "pending twice, then registered";
        s_plan = {1};
        s_asked = 0;
        EXPECT_EQ(C14Vi::open(C14ChipNum::DLE, 3, false), nullptr);
        EXPECT_NE(printed_.warnings.find("C14M exhausted attempts at VI new."), std::string::npos);
        if (vi != nullptr) vi->close();
      },
      registration);
}

}  // namespace
}  // namespace duza::test
