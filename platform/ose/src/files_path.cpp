/*
 * Turns a path into its normalised absolute form and sorts it into root, volume or device by its
 * first component, on text alone and without touching the file system. resolve_path gathers the
 * components of the working directory, for a relative path, and then those of the path itself, and
 * joins them again. Its volume-relative result is what split_parent later cuts in two for calls on
 * an entry.
 */
#include "files_path.h"

#include <vector>

#include "ose/files.h"

namespace ose::detail {

namespace {

// Appends the components of `path` to `parts`, applying "." and "..".
// False when a ".." would take away the top component or go above "/".
bool push_components(std::string_view path, std::vector<std::string_view>* parts) {
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // From "/ftl0/a", "../b" pops "a" and gives "/ftl0/b"; "../.." finds one component left at
      // its second step and is refused.
      if (parts->size() <= 1) return false;
      parts->pop_back();
      continue;
    }
    parts->push_back(part);
  }
  return true;
}

int volume_index(std::string_view top) {
  for (int i = 0; i < kVolumeCount; ++i) {
    if (kVolumeNames[i] == top) return i;
  }
  return -1;
}

}  // namespace

int resolve_path(std::string_view cwd, std::string_view path, ResolvedPath* out) {
  if (path.empty()) return BSD_ENOENT;
  if (path.size() > kPathMax) return BSD_ENAMETOOLONG;

  // These views point into `cwd` and `path`, so neither may be a string inside *out, which is
  // rewritten below.
  std::vector<std::string_view> parts;
  if (path.front() != '/' && !push_components(cwd, &parts)) return BSD_EACCES;
  if (!push_components(path, &parts)) return BSD_EACCES;

  out->absolute.clear();
  for (std::string_view part : parts) {
    out->absolute += '/';
    out->absolute += part;
  }
  if (parts.empty()) out->absolute.push_back('/');
  if (out->absolute.size() > kPathMax) return BSD_ENAMETOOLONG;

  out->volume = -1;
  out->relative.clear();
  if (parts.empty()) {
    out->kind = ResolvedPath::Kind::root;
    return 0;
  }
  out->volume = volume_index(parts.front());
  if (out->volume < 0) {
    out->kind = ResolvedPath::Kind::device;
    return 0;
  }
  out->kind = ResolvedPath::Kind::volume;
  // For "/ftl0/a/b" top_length is 5, and the text from position 6 is "a/b". "/ftl0" has size 5
  // itself and becomes ".".
  size_t top_length = 1 + parts.front().size();
  out->relative = out->absolute.size() == top_length ? "." : out->absolute.substr(top_length + 1);
  return 0;
}

void split_parent(const std::string& relative, std::string* parent, std::string* last) {
  size_t slash = relative.rfind('/');
  if (slash == std::string::npos) {
    parent->assign(1, '.');
    *last = relative;
  } else {
    *parent = relative.substr(0, slash);
    *last = relative.substr(slash + 1);
  }
}

}  // namespace ose::detail
