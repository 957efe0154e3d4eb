// Records of the module named in signals by a number, never by address.
#pragma once

#include <cstdint>
#include <map>

namespace loadmod {

// Numbers are not reused.
template <class T>
class HandleTable {
 public:
  uint32_t add(T* record) {
    records_[++last_] = record;
    return last_;
  }
  T* find(uint32_t handle) const {
    auto it = records_.find(handle);
    return it == records_.end() ? nullptr : it->second;
  }
  void remove(uint32_t handle) { records_.erase(handle); }
  // Forgets every record, each handed to `drop` first.
  template <class Drop>
  void clear(Drop drop) {
    for (auto& [handle, record] : records_) drop(record);
    records_.clear();
  }

 private:
  std::map<uint32_t, T*> records_;
  uint32_t last_ = 0;
};

}  // namespace loadmod
