// The certificate type "PubCertificate": a certificate's text (a PEM block,
// line breaks and all), kept exactly as given, of any length.
//
// Its byte, saved and signal forms are the characters before the first NUL,
// without a terminator; decoding takes the bytes as the text, cut at the
// first NUL. Texts order byte by byte, a proper prefix first. The type
// refuses no text and no bytes.
#pragma once

#include <string>

#include "cairn/smdb/smdb_type_instance.h"

namespace cairn {

class PubCertificate : public std::string {
 public:
  using std::string::string;
};

// The empty text.
template <>
PubCertificate smdb_type_instance<PubCertificate>::minimum;

// The text unchanged.
template <>
std::string smdb_type_instance<PubCertificate>::toString_(const PubCertificate& v, const char*) const;
// The text escaped for a page (htmlEscape): a certificate may come from
// anywhere.
template <>
std::string smdb_type_instance<PubCertificate>::toHtmlString_(const PubCertificate& v, const char*) const;
// Any text, unchanged; always true.
template <>
bool smdb_type_instance<PubCertificate>::fromString_(PubCertificate& v, const std::string& s);
// The characters before the first NUL, pointing at the value.
template <>
smdb_bytes smdb_type_instance<PubCertificate>::toBytes_(const PubCertificate& v) const;
// The bytes before the first NUL; always true.
template <>
bool smdb_type_instance<PubCertificate>::fromBytes_(PubCertificate& v, const smdb_bytes& b);

extern smdb_type& smdb_type_PubCertificate_instance;

}  // namespace cairn
