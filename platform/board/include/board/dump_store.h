// The box's dump store: sections 0-8, each a file <root>/dump/section<N>
// (the directory mode 0700, the files 0600) of at most kDumpSectionSectors
// sectors of 512 bytes. The dump process "dumpDisk" and the BIOS entry
// "DMP_PROC" of the slot-0 card's modules both keep their sections there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "appmgr/signals/dump_signals.h"

namespace board {

inline constexpr uint32_t kDumpSectionSectors = 8192;  // 4 MiB a section

// One user's view of the store: a section is written between its open and
// its close. Results are appmgr::DUMP_OK or the store's errors (dump_signals.h).
class DumpStore {
 public:
  explicit DumpStore(std::string root);
  ~DumpStore();
  DumpStore(const DumpStore&) = delete;
  DumpStore& operator=(const DumpStore&) = delete;

  uint32_t open(uint32_t section);
  uint32_t close(uint32_t section);
  uint32_t clear(uint32_t section);  // empties the section, open or not
  // Appends `n` bytes to the open section; appmgr::DUMP_FULL (nothing written) when
  // they do not fit.
  uint32_t write(uint32_t section, const void* data, size_t n);
  // The sector count of every section.
  void sizes(uint32_t (&sectors)[appmgr::kDumpSections]) const;

 private:
  std::string path(uint32_t section) const;

  std::string dir_;
  int fds_[appmgr::kDumpSections];
};

}  // namespace board
