#include "allegro/sfs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kit/httpd/httpd.h"
#include "loadmod/heap/heap.h"
#include "loadmod/runtime.h"
#include "ose/ose.h"

namespace allegro {
namespace {

constexpr const char* kFileData = "HTTP_FILE_DATA";
constexpr const char* kFileCount = "HTTP_FILE_COUNT";
constexpr const char* kWwwHome = "HTTP_WWW_HOME";
constexpr size_t kMaxRootFromVariable = 42;
// The pages found beneath the root kept at most.
constexpr size_t kMostChecked = 256;

// A page found beneath the root: its resolved path, and the file it named.
struct Checked {
  std::string resolved;
  uint64_t dev = 0, ino = 0;
};
// By the path asked for (root and path joined). A page asked for again whose
// open gives the same file lies beneath the root still: its path is not
// resolved anew, which costs more than the rest of a small page's request.
std::unordered_map<std::string, Checked> g_checked;
const loadmod::ModuleStateForgetter forget_checked([] { g_checked.clear(); });

ose::PROCESS self() { return ose::current_process(); }

SfsFileEntry* table() { return reinterpret_cast<SfsFileEntry*>(ose::get_envp(self(), kFileData)); }
unsigned entry_count() { return unsigned(ose::get_envp(self(), kFileCount)); }
const char* home() { return reinterpret_cast<const char*>(ose::get_envp(self(), kWwwHome)); }

SfsFileEntry* entry_of(unsigned entry) { return table() && entry < entry_count() ? &table()[entry] : nullptr; }

bool is_directory(const std::string& path) {
  ose::Stat st{};
  return ose::stat(path.c_str(), &st) == 0 && S_ISDIR(st.mode);
}

// "<ROOT>/data/www" when the block's "ROOT" names a directory that has it.
std::string document_root() {
  char* root = ose::get_env(ose::get_bid(self()), "ROOT");
  std::string chosen = kDefaultWwwRoot;
  if (root) {
    const std::string candidate = std::string(root) + "/data/www";
    if (candidate.size() <= kMaxRootFromVariable && is_directory(root) && is_directory(candidate)) chosen = candidate;
    ose::free_buf(&root);
  }
  return chosen;
}

// The file name: what follows the last "/", "\" or ":".
const char* file_name(const char* path) {
  const char* name = path;
  for (const char* at = path; *at; ++at)
    if (*at == '/' || *at == '\\' || *at == ':') name = at + 1;
  return name;
}

int status_complete(bool* complete) {
  if (complete) *complete = true;
  return 0;
}

}  // namespace

const httpd::SfsPort* sfs_port() {
  static const httpd::SfsPort the = {SfsOpenFileSystem, SfsCloseFileSystem, SfsOpenFile,  SfsOpenStatus,
                                     SfsReadFile,       SfsReadStatus,      SfsCloseFile, SfsCloseStatus};
  return &the;
}

int SfsOpenFileSystem(unsigned count) {
  auto* entries = static_cast<SfsFileEntry*>(loadmod::calloc(count, sizeof(SfsFileEntry)));
  ose::set_envp(self(), kFileData, ose::OSADDRESS(entries));
  if (!entries) return httpd::kSfsNoMemory;
  ose::set_envp(self(), kFileCount, ose::OSADDRESS(count));
  const std::string root = document_root();
  auto* copy = static_cast<char*>(loadmod::malloc(root.size() + 1));
  if (copy) std::memcpy(copy, root.c_str(), root.size() + 1);
  ose::set_envp(self(), kWwwHome, ose::OSADDRESS(copy));
  return 0;
}

int SfsCloseFileSystem() {
  g_checked.clear();
  SfsFileEntry* entries = table();
  if (!entries) return httpd::kSfsNoMemory;
  int result = 0;
  for (unsigned i = 0; i < entry_count(); ++i) {
    if (!entries[i].stream) continue;
    ose::fclose(entries[i].stream);
    result = httpd::kSfsFilesStillOpen;
  }
  loadmod::free(entries);
  loadmod::free(const_cast<char*>(home()));
  ose::set_envp(self(), kFileData, 0);
  ose::set_envp(self(), kFileCount, 0);
  ose::set_envp(self(), kWwwHome, 0);
  return result;
}

int ConvertFileName(SfsFileEntry* entry, const char* path) {
  entry->path[0] = '\0';
  const char* root = home();
  if (!path || !*path || !root || !*root) return 0;
  entry->mime = uint32_t(httpd::RpMimeTypeOfName(file_name(path)));
  const std::string joined = std::string(root) + path;
  if (joined.size() >= kSfsPathBytes) return 0;
  const std::string resolved = ose::realpath(joined.c_str());
  std::string beneath = root;
  if (!beneath.ends_with('/')) beneath += '/';
  if (resolved.size() >= kSfsPathBytes || !resolved.starts_with(beneath)) return 0;
  std::memcpy(entry->path, resolved.c_str(), resolved.size() + 1);
  return 1;
}

int SfsFileExist(const char* path) {
  SfsFileEntry scratch{};
  return ConvertFileName(&scratch, path) ? SfsAbsoluteExist(scratch.path) : httpd::kSfsNoSuchFile;
}

int SfsAbsoluteExist(const char* path) {
  ose::Stat st{};
  return ose::stat(path, &st) == 0 ? 0 : httpd::kSfsNoSuchFile;
}

// Whether `stream` is open on the file `path` names.
bool same_file(ose::FILE* stream, const char* path, ose::Stat* opened) {
  ose::Stat named{};
  return ose::fstat(ose::fileno(stream), opened) == 0 && ose::stat(path, &named) == 0 && named.dev == opened->dev &&
         named.ino == opened->ino;
}

// The file is opened by the path asked for, then checked: the same file as
// one found beneath the root by that path before, or its path resolved
// beneath the root now and naming the file opened (so that no link changed
// between the check and the open).
int SfsOpenFile(unsigned entry, const char* path) {
  SfsFileEntry* e = entry_of(entry);
  if (!e) return httpd::kSfsNoFileTable;
  e->path[0] = '\0';
  e->sized = false;
  const char* root = home();
  const std::string joined = path && root ? std::string(root) + path : std::string();
  ose::FILE* stream = joined.empty() || joined.size() >= kSfsPathBytes ? nullptr : ose::fopen(joined.c_str(), "rb");
  if (!stream) return ConvertFileName(e, path) ? httpd::kSfsOpenFailed : httpd::kSfsNoSuchFile;
  ose::Stat opened{};
  const auto known = g_checked.find(joined);
  if (known != g_checked.end() && ose::fstat(ose::fileno(stream), &opened) == 0 && opened.dev == known->second.dev &&
      opened.ino == known->second.ino) {
    e->mime = uint32_t(httpd::RpMimeTypeOfName(file_name(path)));
    std::memcpy(e->path, known->second.resolved.c_str(), known->second.resolved.size() + 1);
  } else if (ConvertFileName(e, path) && same_file(stream, e->path, &opened)) {
    if (g_checked.size() >= kMostChecked) g_checked.clear();
    g_checked[joined] = {e->path, opened.dev, opened.ino};
  } else {
    ose::fclose(stream);
    e->path[0] = '\0';
    return httpd::kSfsNoSuchFile;
  }
  e->stream = stream;
  e->sized = true;
  e->opened = opened;
  e->left = opened.size;
  return 0;
}

int SfsOpenStatus(unsigned entry, bool* complete, httpd::SfsFileInfo* info) {
  SfsFileEntry* e = entry_of(entry);
  if (!e || !e->stream) return httpd::kSfsNotOpen;
  ose::Stat st = e->opened;
  if (!e->sized && ose::fstat(ose::fileno(e->stream), &st) != 0) return httpd::kSfsOpenFailed;
  info->size = uint32_t(st.size);
  info->date = st.mtime;
  info->mime = int(e->mime);
  return status_complete(complete);
}

// A page is read up to the size its open status gave (what grows meanwhile
// is not the page the client was told of), and ends there without another
// read of the file.
int SfsReadFile(unsigned entry, uint8_t* buffer, uint32_t count) {
  SfsFileEntry* e = entry_of(entry);
  if (!e || !e->stream) return httpd::kSfsNotOpen;
  if (e->sized) count = uint32_t(std::min<uint64_t>(count, e->left));
  e->delivered = count ? uint32_t(ose::fread(buffer, 1, count, e->stream)) : 0;
  if (e->sized) e->left -= e->delivered;
  return 0;
}

int SfsReadStatus(unsigned entry, int* status, uint32_t* count) {
  SfsFileEntry* e = entry_of(entry);
  if (!e || !e->stream) return httpd::kSfsNotOpen;
  *count = e->delivered;
  if (e->delivered > 0) {
    *status = httpd::kSfsData;
    return 0;
  }
  if (!(e->sized && e->left == 0) && !ose::feof(e->stream)) return httpd::kSfsReadFailed;
  *status = httpd::kSfsEndOfFile;
  return 0;
}

int SfsCloseFile(unsigned entry) {
  SfsFileEntry* e = entry_of(entry);
  if (!e) return httpd::kSfsNoMemory;
  if (!e->stream) return httpd::kSfsNotOpen;
  const int closed = ose::fclose(e->stream);
  e->stream = nullptr;
  e->sized = false;
  return closed == 0 ? 0 : httpd::kSfsCloseFailed;
}

int SfsCloseStatus(unsigned entry, bool* complete) {
  if (SfsFileEntry* e = entry_of(entry)) {
    e->stream = nullptr;
    e->sized = false;
  }
  return status_complete(complete);
}

int SfsCreateFile(unsigned entry, const char* path) {
  SfsFileEntry* e = entry_of(entry);
  if (!e) return httpd::kSfsNoFileTable;
  if (!ConvertFileName(e, path)) return httpd::kSfsCreateFailed;
  e->sized = false;
  e->stream = ose::fopen(e->path, "wb");
  return e->stream ? 0 : httpd::kSfsCreateFailed;
}

int SfsCreateStatus(unsigned, bool* complete) { return status_complete(complete); }

int SfsWriteFile(unsigned entry, const uint8_t* data, uint32_t count) {
  SfsFileEntry* e = entry_of(entry);
  if (!e || !e->stream) return httpd::kSfsNotOpen;
  return ose::fwrite(data, 1, count, e->stream) == count ? 0 : httpd::kSfsShortWrite;
}

int SfsWriteStatus(unsigned, bool* complete) { return status_complete(complete); }

int SfsSetFilePosition(unsigned entry, uint32_t position) {
  SfsFileEntry* e = entry_of(entry);
  if (!e || !e->stream) return httpd::kSfsNotOpen;
  return ose::fseek(e->stream, long(position), SEEK_SET) == 0 ? 0 : httpd::kSfsSeekFailed;
}

int SfsSetFilePositionStatus(unsigned, bool* complete) { return status_complete(complete); }

int SfsOpenFileForWrite(unsigned, const char*) { return 0; }
int SfsDeleteFile(const char*) { return 0; }
int SfsDeleteStatus(bool* complete) { return status_complete(complete); }

}  // namespace allegro
