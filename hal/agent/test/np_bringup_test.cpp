// The NP's bring-up against the model on Vorn: the device states in their
// order, the images and RES bus writes on the way, the configuration check
// every 5000 ms while an object waits and the poller every 30000 ms.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aso_fixture.h"
#include "hal/agent/testing/bare_device.h"
#include "hal/agent/haltrace.h"
#include "hal/agent/hw/haldevice.h"
#include "hal/agent/hw/np4gsx/np.h"
#include "hal/agent/hw/np4gsx/np_bringup.h"
#include "hal/agent/support/np4gsx/aso/pts/ose/np_pts.h"
#include "hw/np4gs3/cab.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/dispatch.h"

namespace hal::test {
namespace {

using npdd::NpModel;
using npdd::NpModelDriver;
using State = device_state_t;
using BringUp = hal::NpBringUp;

constexpr uint16_t kTb = 2;
NpModelDriver* g_model_driver = nullptr;

int deliver_model_upcall(ose::SIGNAL* sig, uint32_t) { return g_model_driver && g_model_driver->deliver(&sig) ? 1 : 0; }

const PicocodeImage kImages[] = {bootPicocodeElfFile, daslHexFile, operationalElfFile, np3c_bootPicocodeElfFile,
                                 np3c_operationalElfFile};

// The device, whose states the test records, and the fabric link of the
// simulator in front of it: Reset reports the port Down, Booted Up.
struct Device : testing::BareDevice {
  Device() { registerObserver(this); }
  ~Device() override { deregisterObserver(this); }
  void observeEvent(AgentEvent*, void* data) override {
    const State now = static_cast<DeviceStateData*>(data)->newState;
    states.push_back(now);
    if (!bringUp) return;
    if (now == State::Reset) bringUp->fabricPortState(0);
    if (now == State::Booted && booted) booted();
    if (now == State::Booted) bringUp->fabricPortState(1);
  }
  std::vector<State> states;
  std::function<void()> booted;  // before the port comes Up
  BringUp* bringUp = nullptr;
};

class NpBringUp : public AsoTest {
 protected:
  void runModel(const std::function<void()>& body) {
    runAso([&] {
      std::unique_ptr<NpModel> model = NpModel::create(3);
      ASSERT_NE(model, nullptr);
      np = model->device(kTb);
      {
        NpModelDriver d(*model);
        g_model_driver = driver = &d;
        act([&] { start(); });
        body();
        act([&] {
          bringUp->cleanup();
          pts_close();
          bringUp.reset();
        });
        g_model_driver = driver = nullptr;
      }
    });
  }
  void start() {
    static const utils::dispatch_map_s kMap[] = {{NpModelDriver::kUpcallSig, deliver_model_upcall}};
    uint32_t registration = 0;
    utils::dispatch_Register(process->dispatcher, kMap, 1, &registration, 0);
    start_system_services(process->dispatcher);
    haltrace_set_comp_mask(kHalTraceInitialMasks[HAL_LVL_DEBUG] | 1u << HAL_COMP_HW, HAL_LVL_DEBUG);
    ASSERT_EQ(npdd::cab_init(npdd::np_cab_base(np), npdd::np_cab_bus_write, npdd::np_cab_bus_read), 0u);
    std::vector<uint8_t> c(np_pts_config_s::kBytes);
    ose::put32(c.data(), np_pts_config_s::kTransport, NP_PTS_TRANSPORT_PCI);
    ose::put32(c.data(), np_pts_config_s::kDispatcher, ose::toWord32(process->dispatcher));
    ose::put32(c.data(), np_pts_config_s::kD6Base, npdd::np_d6_base(np));
    ose::put32(c.data(), np_pts_config_s::kMailboxBase, npdd::np_mailbox_base(np));
    ose::put32(c.data(), np_pts_config_s::kCabBase, npdd::np_cab_base(np));
    ose::put8(c.data(), np_pts_config_s::kPolling, 1);
    ASSERT_EQ(pts_init(c.data()), 0u);
    bringUp = std::make_unique<BringUp>(BringUp::Device{device,
                                                        np_board_t::Vorn,
                                                        kTb,
                                                        65,
                                                        0,
                                                        kImages,
                                                        [this] { ++chipResets; },
                                                        [this] { bringUp->startConfigurationCheck(); },
                                                        [this] { return !waiting; },
                                                        {},
                                                        {}});
    device.bringUp = bringUp.get();
    bringUp->createTimers();
    bringUp->registerNpms();
  }

  npdd::NpDevice* np = nullptr;
  NpModelDriver* driver = nullptr;
  Device device;
  std::unique_ptr<BringUp> bringUp;
  int chipResets = 0;
  bool waiting = false;
};

TEST_F(NpBringUp, TheDeviceComesUpThroughEveryStateInOrder) {
  int bootLines = 0;
  device.booted = [&] {
    bootLines = ringCount("NP_NPMS_STATE_BOOT_COMPLETE: RES BUS STATE 0x00000000") +
                ringCount("NP 2 POST Test (if enabled) PASSED");
  };
  runModel([&] {
    settle();
    const std::vector<State> opened = {State::Initialized, State::Reset, State::Booted, State::Opened};
    act([&] {
      EXPECT_EQ(device.states, opened);
      EXPECT_EQ(chipResets, 1);
      EXPECT_EQ(driver->loads(kTb).size(), 3u) << "boot, DASL and operational images";
    });
    EXPECT_EQ(bootLines, 2) << "the banner and the RES bus state, before opening fills the ring";
    EXPECT_EQ(ringCount("NP_NPMS_STATE_ACTIVE: RES BUS POLARITY 0x00000000"), 1);
    EXPECT_EQ(ringCount("STARTING CONFIG TIMER"), 1);
    ose::delay(BringUp::kConfigureMs + 100);
    act([&] { EXPECT_EQ(device.states.back(), State::Enabled); });
    EXPECT_EQ(ringCount("No configuration objects are expecting responses from the NP"), 1);
  });
}

TEST_F(NpBringUp, AWaitingObjectKeepsTheDeviceOpenedUntilItsAnswerCame) {
  waiting = true;
  runModel([&] {
    settle();
    ose::delay(3 * BringUp::kConfigureMs + 100);
    act([&] { EXPECT_EQ(device.states.back(), State::Opened); });
    act([&] { waiting = false; });
    ose::delay(BringUp::kConfigureMs);
    act([&] { EXPECT_EQ(device.states.back(), State::Enabled); });
    EXPECT_EQ(ringCount("No configuration objects are expecting responses from the NP"), 1);
  });
}

TEST_F(NpBringUp, ThePollerReadsTheSemaphoreErrorsEveryThirtySeconds) {
  runModel([&] {
    settle();
    ose::delay(BringUp::kPollerMs - 1000);
    EXPECT_EQ(ringCount("semaphore_error_summary"), 0);
    act([&] { npdd::cab_write(0x25C04000, 0x5); });
    ose::delay(2000);
    EXPECT_EQ(ringCount("semaphore_error_summary: 0x00000005"), 1) << ring();
    EXPECT_EQ(ringCount("semaphore errors for thread 0: 0x"), 1);
    EXPECT_EQ(ringCount("semaphore errors for thread 2: 0x"), 1);
    ose::delay(BringUp::kPollerMs);
    EXPECT_EQ(ringCount("semaphore_error_summary: 0x00000005"), 2) << "started again";
  });
}

TEST_F(NpBringUp, UpcallTypesAndNotActiveByState) {
  runModel([&] {
    settle();
    act([&] {
      const uint8_t notActive[] = {npdd::NP_NPMS_NOT_ACTIVE};
      for (uint16_t type : {4, 12, 13, 200}) bringUp->npms_upcall({0, type, kTb, 0, 0, 0, notActive, 1});
      bringUp->npms_upcall({0, npdd::NP_NPMS_UPCALL_STATE, kTb, 0, 1, 1, notActive, 1});
      EXPECT_EQ(device.states.back(), State::Disabled) << "NOT_ACTIVE outside Genesis";
      bringUp->npms_upcall({0, npdd::NP_NPMS_UPCALL_STATE, kTb, 0, 0, 0, nullptr, 0});
    });
    EXPECT_EQ(ringCount("npms_upcall: invalid upcall type 13"), 1);
    EXPECT_EQ(ringCount("npms_upcall: invalid upcall type 200"), 1);
    EXPECT_EQ(ringCount("invalid upcall type 12"), 0);
    EXPECT_EQ(ringCount("invalid upcall type 4"), 0);
  });
}

TEST(NpDeviceName, KeepsItsTerminatorInItsHundredBytes) {
  const std::string longName = "/pci.0/" + std::string(120, 'n');
  const struct {
    std::string name, kept;
  } cases[] = {
      {"/pci.0/np4gs3.0", "/pci.0/np4gs3.0"},
      {std::string(99, 'a'), std::string(99, 'a')},
      {std::string(100, 'a'), std::string(99, 'a')},
      {longName, longName.substr(0, 99)},
  };
  for (const auto& c : cases) EXPECT_EQ(np_device_name(c.name.c_str()), c.kept) << c.name.size();
}

}  // namespace
}  // namespace hal::test
