// The command history.

#include "cairn/util/history.h"

#include <utility>

namespace cairn {

history::history(uint32_t limit) : walkPosition(entries.end()), limit(limit) {}

void history::reset() {
  walkPosition = entries.end();
  atEnd = true;
}

bool history::push(std::string line) {
  size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  line.erase(0, first);
  entries.emplace(next++, std::move(line));
  if (entries.size() > limit) {
    // A walk resting on the oldest line steps onto the one that stays.
    if (walkPosition == entries.begin()) ++walkPosition;
    entries.erase(entries.begin());
  }
  return true;
}

bool history::getprev(std::string& line) {
  if (atEnd) {
    if (entries.empty()) return false;
    saved = line;
    atEnd = false;
  } else {
    if (walkPosition == entries.begin()) return false;
    if (--walkPosition == entries.begin()) {
      ++walkPosition;
      return false;
    }
  }
  line = std::prev(walkPosition)->second;
  return true;
}

bool history::getnext(std::string& line) {
  if (walkPosition != entries.end()) {
    ++walkPosition;
    line = std::prev(walkPosition)->second;
    return true;
  }
  if (atEnd) return false;
  atEnd = true;
  line = saved;
  return true;
}

bool history::getbynum(unsigned n, std::string& line) {
  auto it = entries.find(n);
  if (it == entries.end()) return false;
  line = it->second;
  return true;
}

bool history::replaceNewest(std::string line) {
  if (entries.empty()) return false;
  entries.rbegin()->second = std::move(line);
  return true;
}

void history::clear() {
  entries.clear();
  reset();
}

bool history::getbynumoffset(int& n, std::string& line) {
  n += int(next);
  return n > 0 && getbynum(unsigned(n), line);
}

bool history::getbystring(bool backwards, std::string& line) {
  std::string search = line;
  if (!atEnd) {
    if (line.compare(0, saved.size(), saved) != 0) {
      reset();
    } else {
      search = saved;
    }
  }
  const bool wasAtEnd = atEnd;
  const Entries::iterator wasAt = walkPosition;
  for (;;) {
    std::string step = search;
    if (!(backwards ? getprev(step) : getnext(step))) {
      atEnd = wasAtEnd;
      walkPosition = wasAt;
      return false;
    }
    if (step.compare(0, saved.size(), saved) == 0) {
      line = std::move(step);
      return true;
    }
  }
}

}  // namespace cairn
