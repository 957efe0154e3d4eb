// What the subscriber manager's box test modules share: finding the
// vSwitch whose OSM has registered its name, and taking the files the test
// writes on a card.
#pragma once

#include <cstdint>
#include <string>

#include "ose/files.h"
#include "ose/ose.h"

namespace osm_box {

// The vSwitch whose "OSM.<vSwitch>" is registered; 0 when none is. Only
// the real process registers that name, once its replay is done and it
// has met the vSwitch's corral.
inline uint32_t registered_osm() {
  constexpr uint32_t kMostVSwitches = 16;
  for (uint32_t vSwitch = 1; vSwitch <= kMostVSwitches; ++vSwitch) {
    ose::PROCESS pid = 0;
    const std::string name = "OSM." + std::to_string(vSwitch);
    if (ose::hunt(name.c_str(), 0, &pid, nullptr)) return vSwitch;
  }
  return 0;
}

// The text of the card's file `path`, which is removed; "" when there is
// none.
inline std::string take_file(const char* path) {
  const int fd = ose::open(path, ose::EFS_O_RDONLY);
  if (fd < 0) return "";
  std::string text;
  char piece[256];
  for (ssize_t n; (n = ose::read(fd, piece, sizeof piece)) > 0;) text.append(piece, size_t(n));
  ose::close(fd);
  ose::unlink(path);
  return text;
}

}  // namespace osm_box
