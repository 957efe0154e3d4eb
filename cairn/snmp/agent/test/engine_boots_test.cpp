// The engine's boot count on the card's flash: where the store lies, what
// each stored content gives and what is written back, and the store kept
// whole when it cannot be written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "cairn/snmp/agent/snmp_persistent_data.h"
#include "ose/test_kernel.h"

namespace cairn {
namespace {

namespace fs = std::filesystem;

// A temporary directory that stands for the card's file system: the kernel gets it as its root, so
// a volume path such as "/ftl0/config/snmp.dat" lies beneath it. Files outlast a single init(), so
// one Flash can go through several starts.
struct Flash {
  ose::test::TempDir root;
  ose::KernelConfig config = ose::test::virtual_config();
  explicit Flash(bool configDirectory = true) {
    fs::create_directories(root.path() + (configDirectory ? "/ftl0/config" : "/ftl0"));
    config.root = root.path();
  }
  // The leading slash is cut because fs::path's operator/ drops the left side when the right side
  // is absolute; "/ftl0/snmp.dat" would otherwise name the host's own /ftl0.
  fs::path linux_path(const std::string& volumePath) const { return fs::path(root.path()) / volumePath.substr(1); }
  void put(const std::string& volumePath, const std::string& content) const {
    std::ofstream(linux_path(volumePath), std::ios::binary) << content;
  }
  // nullopt means the file could not be opened, which differs from an empty file's "".
  std::optional<std::string> content(const std::string& volumePath) const {
    std::ifstream in(linux_path(volumePath), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // SnmpPersistentData::init in a kernel over the volume: its result.
  bool init() {
    bool result = false;
    EXPECT_EQ(ose::test::in_kernel([&] { result = SnmpPersistentData::init(); }, config), 0);
    return result;
  }
};

// One stored content and what a single start makes of it. `read` is the result expected of init(),
// which is also true when there is no store.
struct StoreCase {
  const char* name;
  std::optional<std::string> stored;  // none: no store
  uint32_t boots;
  bool read;
};

class SnmpEngineBoots : public testing::TestWithParam<StoreCase> {};

TEST_P(SnmpEngineBoots, AStartReadsTheStoreAddsOneAndWritesItBack) {
  const StoreCase& c = GetParam();
  Flash flash;
  if (c.stored) flash.put("/ftl0/config/snmp.dat", *c.stored);
  EXPECT_EQ(flash.init(), c.read);
  EXPECT_EQ(SnmpPersistentData::getEngineBoots(), c.boots);
  EXPECT_EQ(SnmpPersistentData::m_filename, "/ftl0/config/snmp.dat");
  // Checked whatever init() returned: the empty store gives false, yet "EngineBoots=1" is written
  // back.
  EXPECT_EQ(flash.content("/ftl0/config/snmp.dat"), "EngineBoots=" + std::to_string(c.boots) + "\n");
  EXPECT_FALSE(flash.content("/ftl0/config/snmp.dat.new"));
}

// A store without a count gives 2, while a missing or empty one gives 1. The count stops at
// 2147483647 (2^31 - 1): stored 41 becomes 42, but 2147483647 stays, and 4000000000, though it
// fits in uint32_t, is brought down to it.
INSTANTIATE_TEST_SUITE_P(
    Stores, SnmpEngineBoots,
    testing::Values(StoreCase{"NoStoreYet", std::nullopt, 1, true}, StoreCase{"FortyOne", "EngineBoots=41\n", 42, true},
                    StoreCase{"WithoutLineEnd", "EngineBoots=7", 8, true}, StoreCase{"NoCount", "garbage\n", 2, true},
                    StoreCase{"Empty", "", 1, false},
                    // A line far longer than any count: read as far as the store's line goes,
                    // a count beyond the limit.
                    StoreCase{"LongLine", "EngineBoots=5" + std::string(5000, '9'), 2147483647, true},
                    StoreCase{"AtTheLimit", "EngineBoots=2147483647\n", 2147483647, true},
                    StoreCase{"BeyondTheLimit", "EngineBoots=4000000000\n", 2147483647, true}),
    [](const testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

TEST(SnmpEngineBootsStore, WithoutAConfigDirectoryTheStoreLiesOnTheVolumeItself) {
  Flash flash(false);
  flash.put("/ftl0/snmp.dat", "EngineBoots=3\n");
  EXPECT_TRUE(flash.init());
  EXPECT_EQ(SnmpPersistentData::m_filename, "/ftl0/snmp.dat");
  EXPECT_EQ(SnmpPersistentData::getEngineBoots(), 4u);
  EXPECT_EQ(flash.content("/ftl0/snmp.dat"), "EngineBoots=4\n");
}

TEST(SnmpEngineBootsStore, AStoreThatIsADirectoryCannotBeReadAndIsLeftAsItWas) {
  Flash flash;
  // A directory under the store's name exists but can be neither read as a file nor replaced by
  // one.
  fs::create_directories(flash.linux_path("/ftl0/config/snmp.dat"));
  EXPECT_FALSE(flash.init());
  EXPECT_EQ(SnmpPersistentData::getEngineBoots(), 1u);
  EXPECT_TRUE(fs::is_directory(flash.linux_path("/ftl0/config/snmp.dat")));
  EXPECT_FALSE(flash.content("/ftl0/config/snmp.dat.new"));
}

TEST(SnmpEngineBootsStore, EachStartCountsOneMore) {
  Flash flash;
  // The same Flash serves all three starts; the first finds no store and gives 1, and each later
  // one reads what the one before wrote.
  for (uint32_t start = 1; start <= 3; ++start) {
    EXPECT_TRUE(flash.init());
    EXPECT_EQ(SnmpPersistentData::getEngineBoots(), start);
  }
  EXPECT_EQ(flash.content("/ftl0/config/snmp.dat"), "EngineBoots=3\n");
}

}  // namespace
}  // namespace cairn
