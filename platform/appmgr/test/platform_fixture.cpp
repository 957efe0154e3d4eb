/*
 * Makes a uniquely named directory under /tmp and deletes it with its contents.
 */
#include "platform_fixture.h"

#include <filesystem>

namespace appmgr::test {

RootDir::RootDir() {
  char dir[] = "/tmp/appmgr-test-XXXXXX";
  path_ = mkdtemp(dir);
}

RootDir::~RootDir() { std::filesystem::remove_all(path_); }

}  // namespace appmgr::test
