// The registry of web commands.

#include "cairn/httpd/httpcmd.h"

#include <map>

#include "utils/dbg.h"

namespace cairn {

namespace {

// Made by the first registration, which may come from a static constructor
// of another unit: a plain pointer is ready before any of them runs.
std::map<std::string, const httpcmd_arg*>* map_ = nullptr;

}  // namespace

void httpcmd::add(const std::string& name, const httpcmd_arg* arg) {
  if (!map_) map_ = new std::map<std::string, const httpcmd_arg*>;
  map_->emplace(name, arg);
}

const httpcmd_arg* httpcmd::lookup(const std::string& name) {
  if (!map_) return nullptr;
  auto it = map_->find(name);
  return it == map_->end() ? nullptr : it->second;
}

const httpcmd_arg* httpcmd::next(const std::string& name) {
  if (!map_) return nullptr;
  auto it = map_->upper_bound(name);
  return it == map_->end() ? nullptr : it->second;
}

void httpcmd::print() {
  if (!map_) return;
  for (const auto& entry : *map_) utils::dbgprintf("%s\n", entry.first.c_str());
}

}  // namespace cairn
