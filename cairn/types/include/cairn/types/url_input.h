// The file-reference input type "URLInput": a field whose content the
// operator gives as the name of a local file.
//
// The text of a value is a path ("file:" may stand in front); what the
// field carries in signals and in the saved configuration is the content of
// that file, at most kMaxContent bytes, read when the value is first
// encoded. Only files of the volumes ("/ftl0", "/ram") are read: paths go
// through the OS layer's file calls, which refuse what leaves a volume, and
// a device is no regular file. The box's secret stores (utils/
// secret_stores.h) are never read, whatever path leads to them.
//
// A value shares two records with its copies, each freed with the last
// holder: the name (the path) and the content (the bytes). Either may be
// absent; the default value has neither. Values compare by content only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

class URLInput {
 public:
  // The largest file the type reads.
  static constexpr uint32_t kMaxContent = 5120;

  URLInput() = default;
  URLInput(const URLInput& other);
  URLInput& operator=(const URLInput& other);
  ~URLInput();

  // Names the file `url` (without its "file:" prefix) and drops any
  // content: true when it is a regular file of at most kMaxContent bytes
  // now. False, the value unchanged, for a missing file, a directory, a
  // device, a larger file, a secret store, a path that leaves its volume,
  // or no memory. The file is not read here.
  bool setURL(const std::string& url);

  // Loads the named file unless the value has content already, and keeps
  // it. True when the value has content afterwards; false without a name,
  // or when the file is no longer a readable regular file of at most
  // kMaxContent bytes (or shrank while read), when the name leads to a
  // secret store by now, or without memory.
  bool read() const;

  // The value becomes the bytes of `b` as content, without a name. False,
  // the value unchanged, without memory or for more than 65535 bytes.
  bool fromBytes(const smdb_bytes& b);

  // The path, or null for a value without a name.
  const char* path() const;
  // The content as bytes of this value (no copy; empty without content).
  smdb_bytes content() const;

  // No content sorts first; else the bytes as unsigned, a proper prefix
  // first.
  bool operator<(const URLInput& other) const;
  // Both without content, or equal contents.
  bool operator==(const URLInput& other) const;

 private:
  // A shared record: its use count, the number of bytes, then the bytes
  // (for the name the path and a NUL, which `length` does not count).
  struct Record {
    uint16_t uses;
    uint16_t length;
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(this + 1); }
  };

  // A new record for `length` bytes and `extra` more behind them, with
  // use count 1; null without memory.
  static Record* make(size_t length, size_t extra = 0);
  static Record* share(Record* record);
  static void release(Record* record);
  // Releases the value's records and takes these.
  void replace(Record* name, Record* content);

  Record* name_ = nullptr;
  // Loaded on first use by a const encoding.
  mutable Record* content_ = nullptr;
};

// The path; nothing for a value without a name.
std::ostream& operator<<(std::ostream& os, const URLInput& v);

// The minimum has neither name nor content.
template <>
URLInput smdb_type_instance<URLInput>::minimum;

// fromString: setURL. toBytes, toCDB, toSignal: read, then the content
// without a copy (no bytes when the file cannot be read). fromBytes,
// fromCDB, fromSignal: URLInput::fromBytes.
template <>
bool smdb_type_instance<URLInput>::fromString_(URLInput& v, const std::string& s);
template <>
smdb_bytes smdb_type_instance<URLInput>::toBytes_(const URLInput& v) const;
template <>
bool smdb_type_instance<URLInput>::fromBytes_(URLInput& v, const smdb_bytes& b);

extern smdb_type_instance<URLInput> smdb_type_URLInput_instance;

}  // namespace cairn
