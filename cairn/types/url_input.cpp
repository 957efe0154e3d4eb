// The file-reference input type.

#include "cairn/types/url_input.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string_view>

#include <sys/stat.h>

#include "cairn/smdb/type_objects.h"
#include "loadmod/heap/heap.h"
#include "ose/files.h"
#include "utils/secret_stores.h"

namespace cairn {

namespace {

constexpr std::string_view kFilePrefix = "file:";

// Whether the type reads the file of status `st`: a regular file of at most
// kMaxContent bytes that is none of the box's secret stores.
bool readable(const ose::Stat& st) {
  return (st.mode & S_IFMT) == S_IFREG && st.size <= URLInput::kMaxContent && !utils::is_secret_store(st);
}

bool readable(const char* path) {
  ose::Stat st;
  return ose::stat(path, &st) == 0 && readable(st);
}

// Fills `buf` with exactly `n` bytes of the open file `fd`.
bool read_exactly(int fd, unsigned char* buf, uint32_t n) {
  for (uint32_t done = 0; done < n;) {
    const ssize_t got = ose::read(fd, buf + done, n - done);
    if (got <= 0) return false;
    done += uint32_t(got);
  }
  return true;
}

}  // namespace

URLInput::URLInput(const URLInput& other) : name_(share(other.name_)), content_(share(other.content_)) {}

// Shares first, so self-assignment is safe: the records may be ours already.
URLInput& URLInput::operator=(const URLInput& other) {  // NOLINT(bugprone-unhandled-self-assignment)
  replace(share(other.name_), share(other.content_));
  return *this;
}

URLInput::~URLInput() {
  release(name_);
  release(content_);
}

URLInput::Record* URLInput::make(size_t length, size_t extra) {
  auto* record = static_cast<Record*>(loadmod::malloc(sizeof(Record) + length + extra));
  if (!record) return nullptr;
  record->uses = 1;
  record->length = uint16_t(length);
  return record;
}

URLInput::Record* URLInput::share(Record* record) {
  if (record) ++record->uses;
  return record;
}

void URLInput::release(Record* record) {
  if (record && --record->uses == 0) loadmod::free(record);
}

void URLInput::replace(Record* name, Record* content) {
  release(name_);
  release(content_);
  name_ = name;
  content_ = content;
}

bool URLInput::setURL(const std::string& url) {
  std::string_view text(url);
  if (text.starts_with(kFilePrefix)) text.remove_prefix(kFilePrefix.size());
  const std::string file(text);
  if (!readable(file.c_str())) return false;
  // The path that was looked at: up to a NUL the text may hold.
  const size_t length = std::strlen(file.c_str());
  Record* name = make(length, 1);
  if (!name) return false;
  std::memcpy(name->bytes(), file.c_str(), length + 1);
  replace(name, nullptr);
  return true;
}

bool URLInput::read() const {
  if (content_) return true;
  if (!name_) return false;
  // The name is looked at before it is opened, so a device is never
  // opened; the file opened is checked again, as the name may lead
  // elsewhere by now.
  const char* file = path();
  if (!readable(file)) return false;
  const int fd = ose::open(file, ose::EFS_O_RDONLY);
  if (fd < 0) return false;
  ose::Stat st;
  Record* content = ose::fstat(fd, &st) == 0 && readable(st) ? make(size_t(st.size)) : nullptr;
  if (content && !read_exactly(fd, content->bytes(), content->length)) {
    loadmod::free(content);
    content = nullptr;
  }
  ose::close(fd);
  content_ = content;
  return content != nullptr;
}

bool URLInput::fromBytes(const smdb_bytes& b) {
  if (b.length > UINT16_MAX) return false;
  Record* content = make(b.length);
  if (!content) return false;
  if (b.length) std::memcpy(content->bytes(), b.data, b.length);
  replace(nullptr, content);
  return true;
}

const char* URLInput::path() const { return name_ ? reinterpret_cast<const char*>(name_->bytes()) : nullptr; }

smdb_bytes URLInput::content() const {
  return content_ ? smdb_bytes(content_->bytes(), content_->length, false) : smdb_bytes();
}

bool URLInput::operator<(const URLInput& other) const {
  if (!content_ || !other.content_) return !content_ && other.content_;
  return std::lexicographical_compare(content_->bytes(), content_->bytes() + content_->length, other.content_->bytes(),
                                      other.content_->bytes() + other.content_->length);
}

bool URLInput::operator==(const URLInput& other) const {
  if (!content_ || !other.content_) return !content_ && !other.content_;
  return content_->length == other.content_->length &&
         std::memcmp(content_->bytes(), other.content_->bytes(), content_->length) == 0;
}

std::ostream& operator<<(std::ostream& os, const URLInput& v) {
  if (const char* path = v.path()) os << path;
  return os;
}

template <>
URLInput smdb_type_instance<URLInput>::minimum{};

template <>
bool smdb_type_instance<URLInput>::fromString_(URLInput& v, const std::string& s) {
  return v.setURL(s);
}

template <>
smdb_bytes smdb_type_instance<URLInput>::toBytes_(const URLInput& v) const {
  v.read();
  return v.content();
}

template <>
bool smdb_type_instance<URLInput>::fromBytes_(URLInput& v, const smdb_bytes& b) {
  return v.fromBytes(b);
}

smdb_type_instance<URLInput> smdb_type_URLInput_instance("URLInput", sizeof(URLInput), 40, "URLInput", false,
                                                         alignof(URLInput));
// The name by which the generated database units refer to it.
smdb_type& smdb_type_urlInput_instance = smdb_type_URLInput_instance;

}  // namespace cairn
