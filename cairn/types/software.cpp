// The software-installation types.

#include "cairn/types/software.h"

#include <algorithm>
#include <cstring>

#include "ose/files.h"
#include "cairn/types/text_bytes.h"

namespace cairn {

namespace {

bool is_control(unsigned char c) { return c < 32 || c == 127; }

bool has_control(const std::string& s) { return std::any_of(s.begin(), s.end(), is_control); }

// Stores `s` when it has no control character and at most `max` characters.
bool set_text(std::string& v, const std::string& s, std::string::size_type max = std::string::npos) {
  if (s.size() > max || has_control(s)) return false;
  v = s;
  return true;
}

// The characters and the string's own terminating NUL.
smdb_bytes terminated_characters(const std::string& v) {
  return smdb_bytes(reinterpret_cast<const unsigned char*>(v.c_str()), int(v.size() + 1), false);
}

}  // namespace

template <>
smdb_type_kciFile smdb_type_instance<smdb_type_kciFile>::minimum{};
template <>
smdb_type_softwareVersion smdb_type_instance<smdb_type_softwareVersion>::minimum{};

template <>
bool smdb_type_instance<smdb_type_kciFile>::fromString_(smdb_type_kciFile& v, const std::string& s) {
  return set_text(v, s);
}
template <>
smdb_bytes smdb_type_instance<smdb_type_kciFile>::toBytes_(const smdb_type_kciFile& v) const {
  return textBytes(v);
}
template <>
smdb_bytes smdb_type_instance<smdb_type_kciFile>::toSignal_(const smdb_type_kciFile& v, const smdb_iterator&) const {
  return terminated_characters(v);
}
template <>
bool smdb_type_instance<smdb_type_kciFile>::fromBytes_(smdb_type_kciFile& v, const smdb_bytes& b) {
  return fromString_(v, bytesTextBeforeNul(b));
}

template <>
bool smdb_type_instance<smdb_type_softwareVersion>::fromString_(smdb_type_softwareVersion& v, const std::string& s) {
  return set_text(v, s, smdb_type_softwareVersion::kMaxLength);
}
template <>
smdb_bytes smdb_type_instance<smdb_type_softwareVersion>::toBytes_(const smdb_type_softwareVersion& v) const {
  return textBytes(v);
}
template <>
smdb_bytes smdb_type_instance<smdb_type_softwareVersion>::toSignal_(const smdb_type_softwareVersion& v,
                                                                    const smdb_iterator&) const {
  return terminated_characters(v);
}
template <>
bool smdb_type_instance<smdb_type_softwareVersion>::fromBytes_(smdb_type_softwareVersion& v, const smdb_bytes& b) {
  return fromString_(v, bytesTextBeforeNul(b));
}

template <>
bool smdb_type_instance<smdb_type_softwareVersion>::haveChoices(const std::string&, std::vector<std::string>& choices,
                                                                std::vector<std::string>& helps, const smdb_iterator*,
                                                                const unsigned int&, token::action action) const {
  if (action != token::completion && action != token::help) return false;
  choices.clear();
  helps.clear();
  if (ose::DIR* dir = ose::opendir(kSoftwareDirectory)) {
    while (const ose::dirent* entry = ose::readdir(dir)) {
      const char* toc = std::strstr(entry->d_name, ".toc");
      if (!toc) continue;
      choices.emplace_back(entry->d_name, toc);
      helps.emplace_back();
    }
    ose::closedir(dir);
  }
  return !choices.empty();
}

namespace {
smdb_type_instance<smdb_type_kciFile> kciFile("kciFile", sizeof(smdb_type_kciFile), 20, "kciFile", false,
                                              alignof(smdb_type_kciFile));
smdb_type_instance<smdb_type_softwareVersion> softwareVersion("softwareVersion", sizeof(smdb_type_softwareVersion), 20,
                                                              "softwareVersion", false,
                                                              alignof(smdb_type_softwareVersion));
}  // namespace

smdb_type& smdb_type_kciFile_instance = kciFile;
smdb_type& smdb_type_softwareVersion_instance = softwareVersion;

}  // namespace cairn
