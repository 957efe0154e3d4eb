// The software-installation types: "kciFile" names a software install file
// (a full path on the flash volume), "softwareVersion" an installed software
// version, which is at most 20 characters long and offered from the
// software directory.
//
// Both are texts without control characters (codes 0-31 and 127). Their
// byte and saved-configuration forms are the characters without a
// terminator, their signal form the characters and a NUL; a decoder cuts
// the bytes at their first NUL and parses what comes before, so all three
// forms (and one padded with NULs) decode. Texts order byte by byte, a
// proper prefix first.
#pragma once

#include <string>

#include "cairn/smdb/smdb_type_instance.h"
#include "cairn/smdb/type_objects.h"

namespace cairn {

class smdb_type_kciFile : public std::string {
 public:
  using std::string::string;
};

class smdb_type_softwareVersion : public std::string {
 public:
  using std::string::string;

  static constexpr std::string::size_type kMaxLength = 20;
};

// Where the installed versions are: one file per version, named the version
// followed by ".toc".
inline constexpr const char* kSoftwareDirectory = "/ftl0/dist";

// Both minimums are the empty text.
template <>
smdb_type_kciFile smdb_type_instance<smdb_type_kciFile>::minimum;
template <>
smdb_type_softwareVersion smdb_type_instance<smdb_type_softwareVersion>::minimum;

template <>
bool smdb_type_instance<smdb_type_kciFile>::fromString_(smdb_type_kciFile& v, const std::string& s);
template <>
smdb_bytes smdb_type_instance<smdb_type_kciFile>::toBytes_(const smdb_type_kciFile& v) const;
template <>
smdb_bytes smdb_type_instance<smdb_type_kciFile>::toSignal_(const smdb_type_kciFile& v, const smdb_iterator&) const;
template <>
bool smdb_type_instance<smdb_type_kciFile>::fromBytes_(smdb_type_kciFile& v, const smdb_bytes& b);

template <>
bool smdb_type_instance<smdb_type_softwareVersion>::fromString_(smdb_type_softwareVersion& v, const std::string& s);
template <>
smdb_bytes smdb_type_instance<smdb_type_softwareVersion>::toBytes_(const smdb_type_softwareVersion& v) const;
template <>
smdb_bytes smdb_type_instance<smdb_type_softwareVersion>::toSignal_(const smdb_type_softwareVersion& v,
                                                                    const smdb_iterator&) const;
template <>
bool smdb_type_instance<smdb_type_softwareVersion>::fromBytes_(smdb_type_softwareVersion& v, const smdb_bytes& b);

// The versions installed: for a completion or help request (action 1 or
// 2), the name of every entry of the software directory that contains
// ".toc", cut before its first ".toc", in the directory's order, each with
// an empty help; true when there is one. Nothing is sorted or removed, so
// "V1.toc.old" offers V1 a second time. A directory that cannot be read
// offers nothing; any other action returns false at once, leaving the
// vectors as they were.
template <>
bool smdb_type_instance<smdb_type_softwareVersion>::haveChoices(const std::string& prefix,
                                                                std::vector<std::string>& choices,
                                                                std::vector<std::string>& helps,
                                                                const smdb_iterator* it, const unsigned int& fx,
                                                                token::action action) const;

// smdb_type_kciFile_instance and smdb_type_softwareVersion_instance are
// declared in cairn/smdb/type_objects.h.

}  // namespace cairn
