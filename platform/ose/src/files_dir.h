// A directory walk.
#pragma once

#include <dirent.h>

#include "ose/files.h"

namespace ose {

struct DIR {
  ~DIR() {
    if (linux_walk) ::closedir(linux_walk);
  }
  PROCESS owner = 0;
  ::DIR* linux_walk = nullptr;  // a directory in a volume; null for "/"
  int next_volume = 0;          // "/": the index of the next volume to list
  dirent entry{};
};

}  // namespace ose
