// A module-wide number for an object that the dispatcher's or the name
// service's 32-bit user argument names (a pointer never goes into one).
#pragma once

#include <cstdint>

#include "loadmod/heap/handle_table.h"

namespace hal {

// Numbers are not reused: a number outlives its object harmlessly (a killed
// process's objects are never destroyed, and nothing asks for them again).
template <class T>
class Handled {
 public:
  Handled(const Handled&) = delete;
  Handled& operator=(const Handled&) = delete;

  uint32_t handle() const { return handle_; }
  // The object of `handle`, or null (0 names none).
  static T* ofHandle(uint32_t handle) { return static_cast<T*>(table().find(handle)); }

 protected:
  // The object is a T only once built: it is cast when it is looked up.
  Handled() : handle_(table().add(this)) {}
  ~Handled() { table().remove(handle_); }

 private:
  static loadmod::HandleTable<Handled>& table() {
    static loadmod::HandleTable<Handled> objects;
    return objects;
  }

  uint32_t handle_;
};

}  // namespace hal
