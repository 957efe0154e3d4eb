#include "allegro/document_root.h"

#include <string_view>
#include <string>

#include "ose/files.h"
#include "utils/dbg.h"

namespace allegro {
namespace {

// The file's text, or nothing when it cannot be read.
bool read_file(const std::string& path, std::string* text) {
  ose::FILE* f = ose::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[4096];
  size_t n = 0;
  while ((n = ose::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
  const bool ok = !ose::ferror(f);
  ose::fclose(f);
  return ok;
}

bool write_file(const std::string& path, std::string_view text) {
  ose::FILE* f = ose::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = ose::fwrite(text.data(), 1, text.size(), f) == text.size();
  return ose::fclose(f) == 0 && written;
}

// Makes the directories of `path` below `root`.
void make_directories(const std::string& root, const std::string& path) {
  ose::mkdir(root.c_str());
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ose::mkdir((root + path.substr(0, slash)).c_str());
}

}  // namespace

int InstallDocumentRoot(const char* root) {
  int result = 0;
  for (size_t i = 0; i < kDocumentPageCount; ++i) {
    const DocumentPage& page = kDocumentPages[i];
    const std::string path = std::string(root) + page.path;
    std::string stored;
    if (read_file(path, &stored) && stored == page.text) continue;
    make_directories(root, page.path);
    if (!write_file(path, page.text)) {
      utils::dbgprintf("www: cannot write the page %s\n", path.c_str());
      result = -1;
    }
  }
  return result;
}

}  // namespace allegro
