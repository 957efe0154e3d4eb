// What the builders from metadata share: the fields of the metadata tables
// they read, the walk over the rows of one family, and the store that keeps
// everything built for the life of the load module.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cairn/metadata/reading.h"

namespace cairn {

class smdb_table;

namespace metadata_fields {
enum commandprops : unsigned {
  kBaseCommand = 0,
  kCommandId = 1,
  kCommandTable = 2,
  kCommandProps = 3,
  kCommandReady = 4,
  kExternalize = 5,
  kHelpNew = 6,
  kHelpModify = 7,
  kHelpDelete = 8,
  kHelpShow = 9,
  kEmptyMsg = 10,
};
// commandprops.cprops: the commands a family offers (cairn/metadata/README.md).
inline constexpr uint32_t kCpropsNew = 1u << 31, kCpropsDelete = 1u << 30, kCpropsModify = 1u << 29,
                          kCpropsShow = 1u << 28, kCpropsBare = 1u << 27;
inline constexpr uint32_t kCpropsSubcommands = kCpropsNew | kCpropsDelete | kCpropsModify | kCpropsShow | kCpropsBare;
enum show_commands : unsigned { kShowBaseCommandId = 0, kShowArg = 1, kShowId = 2, kShowDown = 3 };
enum show_fields : unsigned { kFieldsShowId = 0, kFieldOrder = 1, kFieldNum = 2, kDisplayProps = 3, kTitle = 4 };
}  // namespace metadata_fields

// Writes one debug line of the metadata code through
// MetaDataApiImpl::debugLine.
void metadataDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Calls `each` with every row of `table` whose key field 0, a number, is
// `key`, in key order; stops early when `each` answers false.
void forEachRowOf(smdb_table& table, uint32_t key, const std::function<bool(const smdb_row&)>& each);

// Everything built from metadata, never freed.
class metadata_store {
 public:
  static metadata_store& me();
  // A copy of `text` that does not move.
  const char* keep(const std::string& text) { return texts_.emplace_back(text).c_str(); }
  // A copy of `bytes`, which may hold NULs.
  const char* keepBytes(std::string bytes) { return texts_.emplace_back(std::move(bytes)).data(); }
  template <class T, class... Args>
  T* make(Args&&... args) {
    auto* kept = new T{std::forward<Args>(args)...};
    owned_.emplace_back(kept, [](void* p) { delete static_cast<T*>(p); });
    return kept;
  }

 private:
  std::deque<std::string> texts_;
  std::deque<std::unique_ptr<void, void (*)(void*)>> owned_;
};

}  // namespace cairn
