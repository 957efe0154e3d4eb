// Formatted output onto a descriptor: what reaches the device, and in how
// many writes.

#include <memory>
#include <string>
#include <vector>

#include "box_fixture.h"
#include "ose/files.h"
#include "utils/fmt.h"

namespace utils::test {
namespace {

using FmtDescriptor = BoxTest;

// A device that takes at most `most` bytes a write (0: all), and fails the
// write numbered `failing` (from 1; 0: none) by -1, or by taking nothing when
// `takesNothing` is set.
struct Device {
  size_t most;
  size_t failing;
  bool takesNothing;
};
struct WriteLog {
  Device device;
  std::vector<std::string> writes;  // what each write was offered
  std::string taken;
};

class RecordingDevice final : public ose::DeviceFile {
 public:
  explicit RecordingDevice(WriteLog* log) : log_(log) {}
  ssize_t read(void*, size_t) override { return 0; }
  ssize_t write(const void* buf, size_t n) override {
    log_->writes.emplace_back(static_cast<const char*>(buf), n);
    const Device& device = log_->device;
    if (log_->writes.size() == device.failing) return device.takesNothing ? 0 : -1;
    const size_t taken = device.most != 0 && n > device.most ? device.most : n;
    log_->taken.append(static_cast<const char*>(buf), taken);
    return ssize_t(taken);
  }

 private:
  WriteLog* log_;
};

TEST_F(FmtDescriptor, ATextReachesTheDeviceWholeInOrderAndInFewWrites) {
  const std::string long1500(1500, 'L');
  const std::string long3000(3000, 'M');
  struct Case {
    const char* name;
    Device device;
    const char* format;
    const char* first;
    const char* second;
    std::string expected;  // what the device takes
    int result;
    size_t writes;  // how many writes the device is offered
  };
  const Case cases[] = {
      {"a line", {0, 0, false}, "%s: port 7 is %s\n", "eth", "up", "eth: port 7 is up\n", 18, 1},
      {"past the buffer", {0, 0, false}, "<%s%s>\n", long1500.c_str(), "", "<" + long1500 + ">\n", 1503, 2},
      {"pieces longer than the buffer",
       {0, 0, false},
       "%s|%s\n",
       long3000.c_str(),
       long3000.c_str(),
       long3000 + "|" + long3000 + "\n",
       6002,
       6},
      {"short writes", {7, 0, false}, "%s: port 7 is %s\n", "eth", "up", "eth: port 7 is up\n", 18, 3},
      {"the first write fails", {0, 1, false}, "%s: port 7 is %s\n", "eth", "up", "", -1, 1},
      {"a later write fails",
       {0, 2, false},
       "%s|%s\n",
       long3000.c_str(),
       long3000.c_str(),
       std::string(1024, 'M'),
       -1,
       2},
      {"a write takes nothing", {7, 2, true}, "%s: port 7 is %s\n", "eth", "up", "eth: po", -1, 2},
  };
  run([&] {
    for (const Case& c : cases) {
      WriteLog log{c.device, {}, {}};
      ose::register_device("/telnet/1", [&log](int) { return std::make_shared<RecordingDevice>(&log); });
      const int fd = ose::open("/telnet/1", ose::EFS_O_WRONLY);
      ASSERT_GE(fd, 0) << c.name;
      EXPECT_EQ(fdprintf(fd, c.format, c.first, c.second), c.result) << c.name;
      ose::close(fd);
      EXPECT_EQ(log.taken, c.expected) << c.name;
      EXPECT_EQ(log.writes.size(), c.writes) << c.name;
    }
  });
}

}  // namespace
}  // namespace utils::test
