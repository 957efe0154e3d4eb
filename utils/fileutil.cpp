// File helpers.

#include "utils/fileutil.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ose/files.h"

namespace utils {
namespace {

constexpr size_t kPiece = 4096;
constexpr size_t kMaxPath = 255;

// Copies what `from` holds to `to`, piece by piece: 0 or the error number.
int copy_descriptor(int from, int to) {
  char piece[kPiece];
  for (;;) {
    ssize_t n = ose::read(from, piece, sizeof piece);
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (ose::write(to, piece, size_t(n)) != n) return errno;
  }
}

int copy_stream(ose::FILE* from, ose::FILE* to) {
  char piece[kPiece];
  for (size_t n; (n = ose::fread(piece, 1, sizeof piece, from)) > 0;)
    if (ose::fwrite(piece, 1, n, to) != n) return errno ? errno : ose::BSD_EIO;
  return ose::ferror(from) ? (errno ? errno : ose::BSD_EIO) : 0;
}

// The character of the UTF-8 text at `s` (up to three bytes; a byte that
// starts no such sequence stands for itself) and its length.
unsigned utf8_char(const char* s, unsigned* value) {
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  auto follows = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if (b[0] >= 0xC0 && b[0] < 0xE0 && follows(b[1])) {
    *value = (b[0] & 0x1Fu) << 6 | (b[1] & 0x3Fu);
    return 2;
  }
  if (b[0] >= 0xE0 && b[0] < 0xF0 && follows(b[1]) && follows(b[2])) {
    *value = (b[0] & 0x0Fu) << 12 | (b[1] & 0x3Fu) << 6 | (b[2] & 0x3Fu);
    return 3;
  }
  *value = b[0];
  return 1;
}

// Matches the set after "[" at `pattern` against `c`; moves `pattern`
// behind the set's "]". False when no member matches or the set is not
// closed.
bool match_set(const char*& pattern, unsigned c) {
  bool found = false;
  while (!found) {
    if (*pattern == ']' || *pattern == '\0') return false;
    unsigned first, last;
    pattern += utf8_char(pattern, &first);
    if (*pattern == '-') {
      ++pattern;
      if (*pattern == '\0') return false;
      pattern += utf8_char(pattern, &last);
      found = (first <= c && c <= last) || (last <= c && c <= first);
    } else {
      found = first == c;
    }
  }
  while (*pattern != ']') {
    if (*pattern == '\0') return true;  // the rest of an unclosed set ends the pattern
    ++pattern;
  }
  ++pattern;
  return true;
}

// Whether `pattern`, at a run of stars, matches `text`: the stars take any
// number of characters.
bool stars_match(const char* pattern, const char* text) {
  while (*pattern == '*') ++pattern;
  if (*pattern == '\0') return true;
  for (unsigned c;; text += utf8_char(text, &c)) {
    if (glob_match(pattern, text)) return true;
    if (*text == '\0') return false;
  }
}

}  // namespace

bool glob_match(const char* pattern, const char* text) {
  for (;;) {
    char p = *pattern;
    if (p == '\0') return *text == '\0';
    if (*text == '\0' && p != '*') return false;
    unsigned c, pc;
    switch (p) {
      case '*': return stars_match(pattern, text);
      case '?':
        ++pattern;
        text += utf8_char(text, &c);
        continue;
      case '[':
        ++pattern;
        text += utf8_char(text, &c);
        if (!match_set(pattern, c)) return false;
        continue;
      case '\\':
        ++pattern;
        if (*pattern == '\0') return false;
        break;
      default: break;
    }
    text += utf8_char(text, &c);
    pattern += utf8_char(pattern, &pc);
    if (c != pc) return false;
  }
}

const char* extract_file(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (!slash) return path;
  if (slash == path) return nullptr;
  return slash + 1;
}

int util_cp(const char* source, const char* destination) {
  ose::Stat st;
  if (ose::stat(source, &st) != 0) return errno;
  if (!S_ISREG(st.mode)) return ose::BSD_EISDIR;
  std::string target = destination;
  ose::Stat dir;
  if (ose::stat(destination, &dir) == 0 && S_ISDIR(dir.mode)) {
    const char* name = extract_file(source);
    if (!target.empty() && target.back() != '/') target += '/';
    target += name ? name : source;
  }
  if (target.size() > kMaxPath) return ose::BSD_ENAMETOOLONG;
  // Opening the destination empties it: a copy onto itself would lose the file.
  if (target == source) return ose::BSD_EINVAL;
  int from = ose::open(source, ose::EFS_O_RDONLY);
  if (from < 0) return errno;
  int to =
      ose::open(target.c_str(), ose::EFS_O_WRONLY | ose::EFS_O_CREAT | ose::EFS_O_TRUNC, int(st.mode & 0777) | 0600);
  if (to < 0) {
    int error = errno;
    ose::close(from);
    return error;
  }
  int error = copy_descriptor(from, to);
  ose::close(from);
  if (ose::close(to) != 0 && error == 0) error = errno;
  return error;
}

int util_rename(const char* source, const char* destination) {
  int error = util_cp(source, destination);
  if (error == 0) ose::unlink(source);
  return error;
}

int util_cat(const char* const* sources, int count, const char* destination) {
  ose::FILE* to = ose::fopen(destination, "w+");
  if (!to) return errno;
  int error = 0;
  for (int i = 0; i < count && error == 0; ++i) {
    ose::FILE* from = ose::fopen(sources[i], "rb");
    if (!from) {
      error = errno;
      break;
    }
    error = copy_stream(from, to);
    ose::fclose(from);
  }
  if (ose::fclose(to) != 0 && error == 0) error = errno;
  return error;
}

int glob_forEach(const char* directory, const char* pattern, void (*function)(const char* name, void* arg), void* arg) {
  ose::DIR* dir = ose::opendir(directory);
  if (!dir) return 0;
  int matched = 0;
  while (ose::dirent* entry = ose::readdir(dir)) {
    if (!glob_match(pattern, entry->d_name)) continue;
    ++matched;
    function(entry->d_name, arg);
  }
  ose::closedir(dir);
  return matched;
}

void exit_no_kill(int status) { ose::efs_release(status); }

}  // namespace utils
