// For the tests of TAP links in a network namespace: a namespace named for
// the test run, made with iproute2 and removed when the object goes (also
// when the test failed).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace hw::testing {

class TestNetns {
 public:
  // "<prefix><pid>"; made() says whether it exists, why() what was missing.
  explicit TestNetns(const std::string& prefix) : name_(prefix + std::to_string(::getpid())) {
    if (::geteuid() != 0) {
      why_ = "network namespaces need root";
    } else if (::access("/dev/net/tun", R_OK | W_OK) != 0) {
      why_ = "no /dev/net/tun";
    } else if (std::system(("ip netns add " + name_ + " 2>/dev/null").c_str()) != 0) {
      why_ = "ip netns add failed (iproute2 missing?)";
    } else {
      made_ = true;
    }
  }
  ~TestNetns() {
    if (made_) std::system(("ip netns del " + name_).c_str());
  }
  TestNetns(const TestNetns&) = delete;
  TestNetns& operator=(const TestNetns&) = delete;

  bool made() const { return made_; }
  const std::string& why() const { return why_; }
  const std::string& name() const { return name_; }
  // `command` run inside the namespace: its exit status.
  int run(const std::string& command) const { return std::system(("ip netns exec " + name_ + " " + command).c_str()); }

 private:
  std::string name_;
  std::string why_;
  bool made_ = false;
};

}  // namespace hw::testing
