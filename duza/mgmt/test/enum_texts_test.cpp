// The enumeration texts: every function's known values, its neighbours
// outside the table, and the trace setting of an object.
#include <gtest/gtest.h>

#include "duza/mgmt/osm_enum_texts.h"

namespace duza {
namespace {

// Many rows pair a named value with the unnamed one next to it, as 11 and 12 for service types.
// Those have a second range at 4096 and 4097, so both 12 and 4098 must come out unknown. Some hex
// codes stand in decimal in the printout tests: 0x0301 is 769 and 0x2f is 47.
TEST(OsmEnumTexts, EveryFunctionNamesItsValuesAndTheRestUnknown) {
  struct Case {
    const char* (*function)(uint32_t);
    uint32_t value;
    const char* text;
  };
  const Case cases[] = {
      {osm_adminStateToString, 0, "ADMINSTATE_INACTIVE"},
      {osm_adminStateToString, 1, "ADMINSTATE_ACTIVE"},
      {osm_adminStateToString, 2, "ADMINSTATE_UNKNOWN"},
      {osm_appSvcTypeToString, 0, "APPSVC_TYPE_L4FULCRUM_P/NONE"},
      {osm_appSvcTypeToString, 7, "OSM_APPSVC_TYPE_TDLB_T"},
      {osm_appSvcTypeToString, 11, "APPSVC_TYPE_RTSP_T"},
      {osm_appSvcTypeToString, 12, "APPSVC_TYPE_UNKNOWN"},
      {osm_appSvcTypeToString, 4096, "APPSVC_TYPE_FTPLB_DATA_T"},
      {osm_appSvcTypeToString, 4097, "APPSVC_TYPE_FTPLB_DATA_SSL_T"},
      {osm_appSvcTypeToString, 4098, "APPSVC_TYPE_UNKNOWN"},
      {tls_protoToString, 0x0002, "TLS_PROTO_20"},
      {tls_protoToString, 0x0301, "TLS_PROTO_31"},
      {tls_protoToString, 0x0302, "TLS_PROTO_UNKNOWN"},
      {tls_suiteToString, 0x03, "TLS_CIPHERS_RSA_EXPORT_WITH_RC4_40_MD5"},
      {tls_suiteToString, 0x2f, "TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA"},
      {tls_suiteToString, 0x64, "TLS_CIPHERS_RSA_EXPORT1024_WITH_RC4_56_SHA"},
      {tls_suiteToString, 0x06, "TLS_CIPHERS_UNKNOWN"},
      {osm_reqPolicyActionToString, 1, "QPA_SORRY"},
      {osm_reqPolicyActionToString, 2, "QPA_UNKNOWN"},
      {osm_sorryActionTypeToString, 3, "SA_RESET"},
      {osm_sorryActionTypeToString, 4, "SA_UNKNOWN"},
      {osm_stickyTypeToString, 0, "NO_STICKY_TYPE"},
      {osm_stickyTypeToString, 4, "STICKY_TYPE_SWITCH_COOKIE"},
      {osm_stickyTypeToString, 5, "STICKY_TYPE_UNKNOWN"},
      {osm_ppActionToString, 2, "PPA_RETRY"},
      {osm_ppActionToString, 3, "PPA_UNKNOWN"},
      {osm_fulcrumTypeToString, 0, "FULCRUM_TYPE_RR"},
      {osm_fulcrumTypeToString, 8, "FULCRUM_TYPE_FIELDMATCH"},
      {osm_fulcrumTypeToString, 9, "FULCRUM_TYPE_UNKNOWN"},
      {osm_fulcrumTypeToString, 0xFFFFFFFF, "FULCRUM_TYPE_UNKNOWN"},
  };
  // Compares the characters, not the pointers. The value goes into the message because all rows
  // fail on this one line.
  for (const Case& c : cases) EXPECT_STREQ(c.function(c.value), c.text) << c.value;
}

TEST(OsmEnumTexts, AnObjectsTraceSettingStartsOffAndDebugKeepsTheFlag) {
  // Declared without an initialiser, so the zeros checked next have to come from the type itself.
  osmtrace_ObjDebug trace;
  EXPECT_EQ(trace.flag, 0);
  EXPECT_EQ(trace.level, 0u);
  // Moved off its starting value; otherwise a debug() that reset the flag would go unnoticed.
  trace.flag = 1;
  trace.debug(kOsmTraceOn);
  EXPECT_EQ(trace.level, 999u);
  EXPECT_EQ(trace.flag, 1) << "debug stores the level alone";
  // Switching off must leave the flag alone too: the level goes from 999 to 0 and the flag stays
  // 1.
  trace.debug(0);
  EXPECT_EQ(trace.level, 0u);
  EXPECT_EQ(trace.flag, 1);
}

}  // namespace
}  // namespace duza
