// The test load module of the card's devices: the synchronous device-access
// client against the card's "ddal" in the box and the module's "rootbios".

#include "devices_peer.h"

#include <string>

#include "board/devices.h"
#include "kos/ddal.h"
#include "loadmod/heap/heap.h"
#include "ose/files.h"
#include "ose/ose.h"

namespace {

void log(const std::string& line) {
  int fd = ose::open("/ftl0/devices.log", ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_APPEND, 0644);
  std::string text = line + "\n";
  ose::write(fd, text.data(), text.size());
  ose::close(fd);
}

}  // namespace

void devices_main(int, char**) {
  kos::DdalClient* client = nullptr;
  log(std::string("init ") + kos::ddal_err(kos::ddal_sync_init(&client)));
  char* type = nullptr;
  int32_t r = kos::ddal_sync_query(client, 0, "TestDev", nullptr, &type);
  log(std::string("query ") + kos::ddal_err(r) + " " + (type ? type : ""));
  loadmod::free(type);
  kos::DdalHandle* handle = nullptr;
  log(std::string("open ") + kos::ddal_err(kos::ddal_sync_open(client, "testdev", "rw", &handle)));
  log("ioctl " + std::to_string(kos::ddal_sync_ioctl(client, handle, board::TESTDEV_ECHO, 1234, 0, 0, 0)));
  uint8_t* info = nullptr;
  r = kos::ddal_sync_devinfo(client, handle, &info);
  log(std::string("devinfo ") + kos::ddal_err(r) + " " + (info ? reinterpret_cast<char*>(info) : ""));
  loadmod::free(info);
  log(std::string("close ") + kos::ddal_err(kos::ddal_sync_close(client, handle)));
  kos::ddal_finalize(&client);
  log("done");
  const ose::SIGSELECT end[] = {1, 0x1811};
  ose::SIGNAL* sig = ose::receive(end);
  ose::free_buf(&sig);
}
