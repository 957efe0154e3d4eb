// Lexical resolution of the file library's paths.
//
// A path is made absolute against the working directory and normalised:
// empty and "." components go, ".." takes the previous component away. The
// first component ("ftl0", "ram", or a device's first name) is the path's
// top: a ".." that would take it away leaves the volume and is refused, so
// "/ftl0/.." and "/ftl0/../ram/x" are refused rather than clamped. Links are
// not looked at here: the volume layer resolves them beneath the volume.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ose::detail {

// The longest path the platform takes, before and after resolution.
inline constexpr size_t kPathMax = 255;

// The volumes, in the order "/" lists them.
inline constexpr std::string_view kVolumeNames[] = {"ftl0", "ram"};
inline constexpr int kVolumeCount = 2;

struct ResolvedPath {
  enum class Kind {
    root,    // "/"
    volume,  // a volume or something in it
    device,  // anything else: a device name, registered or not
  };
  Kind kind = Kind::root;
  std::string absolute;  // the normalised path: "/", "/ftl0", "/ftl0/a/b", "/telnet/3"
  int volume = -1;       // kind volume: index into kVolumeNames
  std::string relative;  // kind volume: the path below the volume, "." for the volume itself

  bool is_volume_root() const { return kind == Kind::volume && relative == "."; }
};

// Resolves `path` against `cwd` (absolute and normalised) into *out.
// Returns 0, or a BSD error number: ENOENT for an empty path, ENAMETOOLONG
// for a path (given or resolved) above kPathMax, EACCES for one that leaves
// its top.
int resolve_path(std::string_view cwd, std::string_view path, ResolvedPath* out);

// Splits a volume-relative path that is not "." into the directory that holds
// its last component ("." for one component) and that component.
void split_parent(const std::string& relative, std::string* parent, std::string* last);

}  // namespace ose::detail
