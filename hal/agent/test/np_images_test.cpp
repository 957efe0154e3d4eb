// The picocode images an NP asks for, by the chip's version, loaded into
// the model's processor byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "anvil_fixture.h"
#include "hal/agent/testing/bare_device.h"
#include "hal/agent/hw/haldevice.h"
#include "hal/agent/hw/np4gsx/np_images.h"
#include "hw/np4gs3/cab.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_model_driver.h"
#include "ose/bytes.h"

namespace hal::test {
namespace {

namespace npdd = hw::np4gs3;

using testing::BareDevice;

// The order matters: the tests name images by position, 0 and 3 being the two boot images, 2 and 4
// the operational ones and 1 the DASL image that both versions share.
const PicocodeImage kImages[] = {bootPicocodeElfFile, daslHexFile, operationalElfFile, np3c_bootPicocodeElfFile,
                                 np3c_operationalElfFile};

// The 64-bit FNV-1a hash, each byte mixed in before the multiplication, which wraps modulo 2^64.
// It has to stay the same function as the one behind the model's load digests, or loaded() would
// match nothing.
uint64_t fnv1a(const PicocodeImage& image) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint32_t i = 0; i < image.size; ++i) h = (h ^ image.data[i]) * 0x100000001B3ull;
  return h;
}

// Image types the NP has asked for and not yet been given. The upcall only notes them, and boot()
// answers once the pending signals are delivered.
std::vector<uint8_t> g_asked;
uint32_t on_npms(void*, const npdd::np_upcall_s& u) {
  if (u.type == npdd::NP_NPMS_UPCALL_LOAD_IMAGE) g_asked.push_back(u.data[0]);
  return 0;
}

class NpImages : public AnvilTest {
 protected:
  // The model's NP 0 as the agent's, its CAB reached when `cab` is set.
  void runModel(const std::function<void()>& body, bool cab = true) {
    // The model and its driver live only as long as this call, so np and driver are for use inside
    // the body.
    runAgents([&] {
      std::unique_ptr<npdd::NpModel> model = npdd::NpModel::create(1);
      ASSERT_NE(model, nullptr);
      np = model->device(0);
      npdd::NpModelDriver d(*model);
      driver = &d;
      // Left out, the CAB has no access functions and the read of the chip's version fails, which
      // one test wants.
      if (cab) {
        ASSERT_EQ(npdd::cab_init(npdd::np_cab_base(np), npdd::np_cab_bus_write, npdd::np_cab_bus_read), 0u);
      }
      uint8_t proc[npdd::NP_NPMS_PROC_BYTES] = {};
      ASSERT_EQ(npdd::np_npms_proc_register(nullptr, on_npms, &handle, proc), 0u);
      body();
      driver = nullptr;
    });
  }
  // Boots the NP, answering each image it asks for as the device does.
  void boot() {
    uint8_t block[npdd::NP_NPMS_BOOT_BYTES] = {};
    ASSERT_EQ(npdd::np_npms_proc_boot(handle, block), 0u);
    // One round for each of the three images of a boot: deliver what is pending, then load what
    // was asked for. The list is cleared first so that no image is loaded twice.
    for (int asked = 0; asked < 3; ++asked) {
      g_asked.clear();
      // A timeout of 0 takes only signals already queued. One that the driver does not accept
      // stays the caller's and is freed here.
      while (ose::SIGNAL* sig = ose::receive_w_tmo(0, ose::kAnySignal))
        if (!driver->deliver(&sig)) ose::free_buf(&sig);
      for (uint8_t type : g_asked) npmsLoadImageNeeded(device, handle, kImages, type);
    }
  }
  // The images the NP loaded, by their position in the table.
  std::vector<int> loaded() const {
    std::vector<int> positions;
    // An image counts only when both size and digest match. A load that matches no table entry
    // adds nothing, so it shows as a missing position.
    for (const auto& load : driver->loads(0))
      for (int i = 0; i < 5; ++i)
        if (load.size == kImages[i].size && load.digest == fnv1a(kImages[i])) positions.push_back(i);
    return positions;
  }

  npdd::NpDevice* np = nullptr;
  npdd::NpModelDriver* driver = nullptr;
  uint32_t handle = 0;
  BareDevice device;
};

TEST_F(NpImages, TheImagesHaveTheirSizesAndContentsOfTheirOwn) {
  const uint32_t sizes[] = {59228, 16245, 132728, 58644, 138816};
  // Compares each pair once; loaded() depends on the digests being distinct.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(kImages[i].size, sizes[i]);
    for (int j = 0; j < i; ++j) EXPECT_NE(fnv1a(kImages[i]), fnv1a(kImages[j]));
  }
}

TEST_F(NpImages, TheChipVersionChoosesTheBootAndOperationalImages) {
  // 0xABC120 chooses as 0x120 does, so the bits above do not matter. The two rows of each version
  // look for different lines, one for the boot image and one for the operational image.
  const struct {
    uint32_t version;
    std::vector<int> images;
    const char* line;
  } cases[] = {
      {0x120, {0, 1, 2}, "NP_NPMS_LOAD_IMAGE_NEEDED: LOADING BOOT VERSION 2.0"},
      {0xABC120, {0, 1, 2}, "NP_NPMS_LOAD_IMAGE_NEEDED: LOADING OPERATIONAL VERSION 2.0"},
      {0x131, {3, 1, 4}, "NP_NPMS_LOAD_IMAGE_NEEDED: LOADING BOOT VERSION 3.1"},
      {0x121, {3, 1, 4}, "NP_NPMS_LOAD_IMAGE_NEEDED: LOADING OPERATIONAL VERSION 3.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // A fresh model for each row, so its loads start out empty.
    runModel([&] {
      npdd::np_set_chip_version(np, c.version);
      boot();
      EXPECT_EQ(loaded(), c.images);
      EXPECT_EQ(driver->npmsState(0), npdd::NP_NPMS_STATE_BOOT_COMPLETE);
      EXPECT_EQ(ringCount(c.line), 1);
    });
  }
}

TEST_F(NpImages, AFailedVersionReadCountsAsThreeOne) {
  runModel(
      [&] {
        // This version would choose images 0, 1 and 2 if it could be read, so getting 3, 1 and 4
        // proves that the failed read decided.
        npdd::np_set_chip_version(np, 0x120);
        boot();
        EXPECT_EQ(loaded(), (std::vector<int>{3, 1, 4}));
      },
      false);
}

TEST_F(NpImages, TypeZeroLoadsNothingAndAnUnknownTypeWarns) {
  runModel([&] {
    npmsLoadImageNeeded(device, handle, kImages, npdd::NP_IMAGE_NO_LONGER_NEEDED);
    npmsLoadImageNeeded(device, handle, kImages, 4);
    // Neither call above may reach the NP; checked before the refused load below.
    EXPECT_TRUE(driver->loads(0).empty());
    EXPECT_EQ(ringCount("NP::npmsLoadImageNeeded(): invalid image type: 4"), 1);
    EXPECT_EQ(ringCount("level: Warn, rc: [0x0000000A]"), 1);
    // An image nobody asked for is refused: the agent ends.
    EXPECT_FALSE(ose::test::returns([&] { npmsLoadImageNeeded(device, handle, kImages, npdd::NP_IMAGE_DASL); }));
    EXPECT_EQ(ringCount("error loading image: 0x00000402"), 1);
  });
}

}  // namespace
}  // namespace hal::test
