// The certificate type "PubCertificate".

#include "cairn/types/PubCertificate.h"

#include "cairn/smdb/htmlform.h"
#include "cairn/types/text_bytes.h"

namespace cairn {

template <>
PubCertificate smdb_type_instance<PubCertificate>::minimum{};

template <>
std::string smdb_type_instance<PubCertificate>::toString_(const PubCertificate& v, const char*) const {
  return v;
}

template <>
std::string smdb_type_instance<PubCertificate>::toHtmlString_(const PubCertificate& v, const char*) const {
  return htmlEscape(v);
}

template <>
bool smdb_type_instance<PubCertificate>::fromString_(PubCertificate& v, const std::string& s) {
  v.assign(s);
  return true;
}

template <>
smdb_bytes smdb_type_instance<PubCertificate>::toBytes_(const PubCertificate& v) const {
  return textBytes(v.c_str());
}

template <>
bool smdb_type_instance<PubCertificate>::fromBytes_(PubCertificate& v, const smdb_bytes& b) {
  v.assign(bytesTextBeforeNul(b));
  return true;
}

namespace {
smdb_type_instance<PubCertificate> PubCertificate_object("PubCertificate", sizeof(PubCertificate), 1470,
                                                         "PubCertificate", false, alignof(PubCertificate));
}  // namespace

smdb_type& smdb_type_PubCertificate_instance = PubCertificate_object;

}  // namespace cairn
