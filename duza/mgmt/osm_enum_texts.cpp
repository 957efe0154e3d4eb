// The texts of the shared enumerations.
#include "duza/mgmt/osm_enum_texts.h"

#include <initializer_list>

namespace duza {
namespace {

// Turns numeric enumeration values into fixed texts for display. Each public function passes its
// own small table to the shared lookup, together with the text to return when no row matches. An
// unlisted value is therefore never an error, and the result is never null.
struct EnumText {
  uint32_t value;
  const char* text;
};

// The table exists only for the duration of the call, but the texts are string literals, so the
// returned pointer stays valid and must not be freed. Rows are tried in order and the first match
// wins, so values may be sparse and need no sorting.
const char* lookup(std::initializer_list<EnumText> table, uint32_t value, const char* unknown) {
  for (const EnumText& row : table) {
    if (row.value == value) return row.text;
  }
  return unknown;
}

}  // namespace

const char* osm_adminStateToString(uint32_t value) {
  return lookup({{0, "ADMINSTATE_INACTIVE"}, {1, "ADMINSTATE_ACTIVE"}}, value, "ADMINSTATE_UNKNOWN");
}

// The values are not contiguous: the two data types start at 0x1000, so 12 gives
// APPSVC_TYPE_UNKNOWN.
const char* osm_appSvcTypeToString(uint32_t value) {
  return lookup({{0, "APPSVC_TYPE_L4FULCRUM_P/NONE"},
                 {1, "APPSVC_TYPE_L4FULCRUM_T"},
                 {2, "APPSVC_TYPE_L4FULCRUM_SSL_T"},
                 {3, "APPSVC_TYPE_OTTE_T"},
                 {4, "APPSVC_TYPE_OTTE_SSL_T"},
                 {5, "APPSVC_TYPE_HTTE_T"},
                 {6, "APPSVC_TYPE_HTTE_SSL_T"},
                 {7, "OSM_APPSVC_TYPE_TDLB_T"},
                 {8, "OSM_APPSVC_TYPE_FWLB_T"},
                 {9, "APPSVC_TYPE_FTPLB_T"},
                 {10, "APPSVC_TYPE_FTPLB_SSL_T"},
                 {11, "APPSVC_TYPE_RTSP_T"},
                 {0x1000, "APPSVC_TYPE_FTPLB_DATA_T"},
                 {0x1001, "APPSVC_TYPE_FTPLB_DATA_SSL_T"}},
                value, "APPSVC_TYPE_UNKNOWN");
}

// The value is the protocol version as TLS carries it, major byte then minor byte: 0x0301 is major
// 3, minor 1, hence 31. A later version such as 0x0303 gives TLS_PROTO_UNKNOWN.
const char* tls_protoToString(uint32_t value) {
  return lookup({{0x0002, "TLS_PROTO_20"}, {0x0300, "TLS_PROTO_30"}, {0x0301, "TLS_PROTO_31"}}, value,
                "TLS_PROTO_UNKNOWN");
}

// Keyed by the cipher suite number used in the TLS handshake. A suite without a row, such as 0x35,
// gives TLS_CIPHERS_UNKNOWN.
const char* tls_suiteToString(uint32_t value) {
  return lookup({{0x03, "TLS_CIPHERS_RSA_EXPORT_WITH_RC4_40_MD5"},
                 {0x04, "TLS_CIPHERS_RSA_WITH_RC4_128_MD5"},
                 {0x05, "TLS_CIPHERS_RSA_WITH_RC4_128_SHA"},
                 {0x08, "TLS_CIPHERS_RSA_EXPORT_WITH_DES40_CBC_SHA"},
                 {0x09, "TLS_CIPHERS_RSA_WITH_DES_CBC_SHA"},
                 {0x0a, "TLS_CIPHERS_RSA_WITH_3DES_EDE_CBC_SHA"},
                 {0x2f, "TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA"},
                 {0x62, "TLS_CIPHERS_RSA_EXPORT1024_WITH_DES_CBC_SHA"},
                 {0x64, "TLS_CIPHERS_RSA_EXPORT1024_WITH_RC4_56_SHA"}},
                value, "TLS_CIPHERS_UNKNOWN");
}

const char* osm_reqPolicyActionToString(uint32_t value) {
  return lookup({{0, "QPA_FORWARD"}, {1, "QPA_SORRY"}}, value, "QPA_UNKNOWN");
}

const char* osm_sorryActionTypeToString(uint32_t value) {
  return lookup({{0, "SA_CLOSE"}, {1, "SA_REDIRECT"}, {2, "SA_PAGE"}, {3, "SA_RESET"}}, value, "SA_UNKNOWN");
}

const char* osm_stickyTypeToString(uint32_t value) {
  return lookup({{0, "NO_STICKY_TYPE"},
                 {1, "STICKY_TYPE_FIELDHASH"},
                 {2, "STICKY_TYPE_FIELDMATCH"},
                 {3, "STICKY_TYPE_SRC_ADDRESS"},
                 {4, "STICKY_TYPE_SWITCH_COOKIE"}},
                value, "STICKY_TYPE_UNKNOWN");
}

// Not interchangeable with osm_reqPolicyActionToString: 1 is the sorry action in both, but 0 means
// return here and forward there.
const char* osm_ppActionToString(uint32_t value) {
  return lookup({{0, "PPA_RETURN"}, {1, "PPA_SORRY"}, {2, "PPA_RETRY"}}, value, "PPA_UNKNOWN");
}

// The numbering differs from the sticky types: FIELDHASH is 7 here but 1 in
// osm_stickyTypeToString, and SWITCH_COOKIE is 6 here but 4 there.
const char* osm_fulcrumTypeToString(uint32_t value) {
  return lookup({{0, "FULCRUM_TYPE_RR"},
                 {1, "FULCRUM_TYPE_WRR"},
                 {2, "FULCRUM_TYPE_WRS"},
                 {3, "FULCRUM_TYPE_WHASH"},
                 {4, "FULCRUM_TYPE_LC"},
                 {5, "FULCRUM_TYPE_SS"},
                 {6, "FULCRUM_TYPE_SWITCH_COOKIE"},
                 {7, "FULCRUM_TYPE_FIELDHASH"},
                 {8, "FULCRUM_TYPE_FIELDMATCH"}},
                value, "FULCRUM_TYPE_UNKNOWN");
}

}  // namespace duza
