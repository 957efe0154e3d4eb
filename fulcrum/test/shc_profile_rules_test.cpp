// The profile rules: every error rule with its message and flagged field, the
// earlier of two faults winning, the effective values of a modify, the
// warnings (first match only) and the default password of the configuration
// key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cairn/embmgt/em_lib.h"
#include "fulcrum/shc_cfg.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_utility.h"
#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "utils/cfgutil.h"

namespace fulcrum {
namespace {

using namespace ose::test;
using Row = ServerHealthCheckTypeBaseTable;
using Fill = std::function<void(Row&)>;

constexpr unsigned kNoField = ~0u;

// The common settings of a valid profile of `type` named `name`.
Fill profile(uint32_t type, const char* name = "web") {
  return [=](Row& r) {
    r.set_name(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, name));
    r.set_type(type);
    r.set_interval(5);
    r.set_retries(3);
    r.set_timeout(2);
    r.set_count(3);
    if (type == kShcTypeHttp) r.set_requestString("GET /index.html");
  };
}
Fill http() { return profile(kShcTypeHttp); }
Fill with(const Fill& base, const Fill& more) {
  return [=](Row& r) {
    base(r);
    more(r);
  };
}
std::list<cairn::cairn_NamedIndex_t> names(std::initializer_list<std::string> list) {
  std::list<cairn::cairn_NamedIndex_t> out;
  for (const std::string& n : list) out.emplace_back(cairn::cairn_NamedIndex_t::kNoIndex, n.c_str());
  return out;
}

struct Outcome {
  cairn::cairn_err result;
  uint8_t message;
  unsigned field;  // the one flagged, kNoField when none
};

// A table on an agent of its own, in a kernel whose box root holds the key
// file `keys`; the profiles `stored` are in its list before each check.
class ShcProfileRules : public ::testing::Test {
 protected:
  void in_table(const std::string& keys, const std::function<void(ServerHealthCheckConfig&)>& body) {
    std::filesystem::create_directories(root.path() + "/ftl0");
    std::ofstream(root.path() + "/ftl0/cfgUtil") << keys;
    ose::KernelConfig config = virtual_config();
    config.root = root.path();
    in_kernel(
        [&] {
          utils::cfgUtilInit();
          cairn::em_Lib agent(nullptr, nullptr, 0);
          auto table = std::make_unique<ServerHealthCheckConfig>(&agent);
          body(*table);
          table.reset();
        },
        config);
  }

  // Adds a record built from `fill` to the table's list.
  static void store(ServerHealthCheckConfig& table, const Fill& fill) {
    ServerHealthCheckConfig builder(table.agent());
    fill(builder);
    auto* record = static_cast<uint8_t*>(shc_bmalloc(kShcProfileSize));
    builder.CopyTableData(record);
    table.AddHealthCheckListEntry(record);
  }

  // The rules' answer to a request of `fill` (a modify of the stored
  // profile of its name when `modify`).
  static Outcome check(ServerHealthCheckConfig& table, const Fill& fill, bool modify = false) {
    table.resetState();
    ServerHealthCheckConfig fresh(table.agent());
    fill(fresh);
    copy_row(fresh, table);
    const uint8_t* stored = modify ? table.SearchForProfile(nullptr, table.name.name()) : nullptr;
    EXPECT_TRUE(!modify || stored) << "the stored profile";
    Outcome o{table.test_input_values(stored), table.replyMessage(), kNoField};
    for (unsigned fx = 0; fx < Row::kFieldCount; ++fx)
      if (table.fieldFlagged(fx)) o.field = fx;
    return o;
  }

  // The decoded row of `from` into `to`, as a request would leave it.
  static void copy_row(ServerHealthCheckConfig& from, ServerHealthCheckConfig& to) {
    cairn::cairn_SignalBuffer out;
    ASSERT_TRUE(from.toSignal_(out));
    cairn::cairn_Signal_t* sig = out.signalBuffer();
    cairn::cairn_SignalBuffer in(sig, false);
    to.clearKeys();
    to.clearValues();
    ASSERT_TRUE(to.fromSignal_(in));
    cairn::cairn_free_buf(&sig);
  }

  TempDir root;
};

struct Case {
  const char* what;
  Fill fill;
  uint8_t message;
  unsigned field;
  cairn::cairn_err result = cairn::CAIRN_INVALID_FIELD;
};

const std::string k129(129, 'r');
const std::string k65(65, 'n');
const std::string k33(33, 'a');

std::vector<Case> error_cases() {
  const auto set = [](auto setter, auto value) { return [=](Row& r) { (r.*setter)(value); }; };
  const Fill radius = profile(kShcTypeRadius), raw = profile(kShcTypeRawUdp), ftp = profile(kShcTypeFtp);
  return {
      {"1 name of 65", profile(kShcTypeHttp, k65.c_str()), 14, Row::name_fx},
      {"2 type 2", with(http(), set(&Row::set_type, 2u)), 0, Row::type_fx},
      {"2 type 19", with(http(), set(&Row::set_type, 19u)), 0, Row::type_fx},
      {"3 timeout 0", with(http(), set(&Row::set_timeout, 0u)), 0, Row::timeout_fx},
      {"3 timeout 11", with(http(), set(&Row::set_timeout, 11u)), 0, Row::timeout_fx},
      {"4 interval 1", with(http(), set(&Row::set_interval, 1u)), 0, Row::interval_fx},
      {"4 interval 3601", with(http(), set(&Row::set_interval, 3601u)), 0, Row::interval_fx},
      {"5 retries 33", with(http(), set(&Row::set_retries, 33u)), 0, Row::retries_fx},
      {"6 success rate 101", with(http(), set(&Row::set_failureThreshold, 101u)), 5, Row::failureThreshold_fx},
      {"7 count 33", with(http(), set(&Row::set_count, 33u)), 0, Row::count_fx},
      {"8 HTTPMode 6", with(http(), set(&Row::set_HTTPMode, 6u)), 0, Row::HTTPMode_fx},
      {"9 DNSMode 8", with(http(), set(&Row::set_DNSMode, 8u)), 0, Row::DNSMode_fx},
      {"10 RADIUSMode 4", with(http(), set(&Row::set_RADIUSMode, 4u)), 0, Row::RADIUSMode_fx},
      {"11 RAWMode 3", with(http(), set(&Row::set_RAWMode, 3u)), 0, Row::RAWMode_fx},
      {"12 RTSPMode 5", with(http(), set(&Row::set_RTSPMode, 5u)), 0, Row::RTSPMode_fx},
      {"13 FTPMode 7", with(http(), set(&Row::set_FTPMode, 7u)), 0, Row::FTPMode_fx},
      {"14 FTPTerminationMode 3", with(http(), set(&Row::set_FTPTerminationMode, 3u)), 0, Row::FTPTerminationMode_fx},
      {"15 POP3Mode 9", with(http(), set(&Row::set_POP3Mode, 9u)), 0, Row::POP3Mode_fx},
      {"16 POP3TerminationMode 0", with(http(), set(&Row::set_POP3TerminationMode, 0u)), 0,
       Row::POP3TerminationMode_fx},
      {"17 SMTPMode 9", with(http(), set(&Row::set_SMTPMode, 9u)), 0, Row::SMTPMode_fx},
      {"18 SMTPTerminationMode 3", with(http(), set(&Row::set_SMTPTerminationMode, 3u)), 0,
       Row::SMTPTerminationMode_fx},
      {"19 IMAP4Mode 11", with(http(), set(&Row::set_IMAP4Mode, 11u)), 0, Row::IMAP4Mode_fx},
      {"20 IMAP4TerminationMode 3", with(http(), set(&Row::set_IMAP4TerminationMode, 3u)), 0,
       Row::IMAP4TerminationMode_fx},
      {"21 PASSTHRUMode 4", with(http(), set(&Row::set_PASSTHRUMode, 4u)), 0, Row::PASSTHRUMode_fx},
      {"22 list of 129",
       with(profile(kShcTypeList, "l"),
            set(&Row::set_profileList, names({std::string(64, 'a'), std::string(64, 'b')}))),
       10, Row::profileList_fx},
      {"23 request of 129", with(http(), set(&Row::set_requestString, k129)), 15, Row::requestString_fx},
      {"24 response of 129", with(http(), set(&Row::set_responseString, k129)), 16, Row::responseString_fx},
      {"25 DNS request of 129", with(http(), set(&Row::set_dnsReqString, k129)), 15, Row::dnsReqString_fx},
      {"26 DNS response of 129", with(http(), set(&Row::set_dnsRspString, k129)), 16, Row::dnsRspString_fx},
      {"27 attributes of 129", with(radius, set(&Row::set_radiusReqAttrs, k129)), 31, Row::radiusReqAttrs_fx},
      {"27 integer attribute", with(radius, set(&Row::set_radiusReqAttrs, std::string("{0-I-1}"))), 36,
       Row::radiusReqAttrs_fx},
      {"27 string attribute", with(radius, set(&Row::set_radiusReqAttrs, std::string("{256-S-x}"))), 38,
       Row::radiusReqAttrs_fx},
      {"27 address attribute", with(radius, set(&Row::set_radiusReqAttrs, std::string("{4-A-1.2.3.4.5}"))), 37,
       Row::radiusReqAttrs_fx},
      {"27 attribute type", with(radius, set(&Row::set_radiusReqAttrs, std::string("{4-X-1}"))), 39,
       Row::radiusReqAttrs_fx},
      {"27 attribute format", with(radius, set(&Row::set_radiusReqAttrs, std::string("{4-I-1"))), 40,
       Row::radiusReqAttrs_fx},
      {"27 no attribute", with(radius, set(&Row::set_radiusReqAttrs, std::string(","))), 40, Row::radiusReqAttrs_fx},
      {"28 user of 65", with(radius, set(&Row::set_userName, k65)), 32, Row::userName_fx},
      {"29 password of 65", with(radius, set(&Row::set_userPassword, k65)), 33, Row::userPassword_fx},
      {"30 secret of 65", with(radius, set(&Row::set_secret, k65)), 34, Row::secret_fx},
      {"31 NAS id of 33", with(radius, set(&Row::set_nasId, k33)), 35, Row::nasId_fx},
      {"32 mail box of 33", with(http(), set(&Row::set_mboxName, k33)), 67, Row::mboxName_fx},
      {"33 raw request of 129", with(raw, set(&Row::set_rawReqString, k129)), 15, Row::rawReqString_fx},
      {"33 raw request of 3", with(raw, set(&Row::set_rawReqString, std::string("0a0"))), 45, Row::rawReqString_fx},
      {"33 raw request unbalanced", with(raw, set(&Row::set_rawReqString, std::string("{0a{0b}}"))), 46,
       Row::rawReqString_fx},
      {"33 raw request lone #", with(raw, set(&Row::set_rawReqString, std::string("0a#0"))), 45, Row::rawReqString_fx},
      {"34 raw response of 129", with(raw, set(&Row::set_rawRspString, k129)), 16, Row::rawRspString_fx},
      {"34 raw response of 3", with(raw, set(&Row::set_rawRspString, std::string("0a?"))), 44, Row::rawRspString_fx},
      {"34 raw response unbalanced", with(raw, set(&Row::set_rawRspString, std::string("}0a{"))), 47,
       Row::rawRspString_fx},
      {"35 RTSP request of 129", with(http(), set(&Row::set_rtspReqString, k129)), 15, Row::rtspReqString_fx},
      {"36 URL of 33", with(http(), set(&Row::set_rtspUrlName, k33)), 50, Row::rtspUrlName_fx},
      {"37 commands of 129", with(http(), set(&Row::set_scriptCommands, k129)), 53, Row::scriptCommands_fx},
      {"37 commands help", with(http(), set(&Row::set_scriptCommands, std::string(kShcScriptHelp))), 58,
       Row::scriptCommands_fx},
      {"38 file of 65", with(http(), set(&Row::set_scriptFile, k65)), 54, Row::scriptFile_fx},
      {"38 file help", with(http(), set(&Row::set_scriptFile, std::string(kShcScriptHelp))), 58, Row::scriptFile_fx},
      {"39 argument 1 of 33", with(http(), set(&Row::set_scriptArg1, k33)), 57, Row::scriptArg1_fx},
      {"40 argument 2 of 33", with(http(), set(&Row::set_scriptArg2, k33)), 57, Row::scriptArg2_fx},
      {"41 argument 3 of 33", with(http(), set(&Row::set_scriptArg3, k33)), 57, Row::scriptArg3_fx},
      {"42 argument 4 of 33", with(http(), set(&Row::set_scriptArg4, k33)), 57, Row::scriptArg4_fx},
      {"43 source of 33", with(http(), set(&Row::set_srcName, k33)), 59, Row::srcName_fx},
      {"44 destination of 33", with(http(), set(&Row::set_dstName, k33)), 60, Row::dstName_fx},
      {"45 subject of 33", with(http(), set(&Row::set_msgSubject, k33)), 61, Row::msgSubject_fx},
      {"46 body of 65", with(http(), set(&Row::set_msgBody, k65)), 62, Row::msgBody_fx},
      {"47 broadcast address", with(http(), set(&Row::set_dstAddress, 0xFFFFFFFFu)), 0, Row::dstAddress_fx},
      {"48 echo of 18", with(http(), set(&Row::set_echoStringSize, 18u)), 0, Row::echoStringSize_fx},
      {"48 echo of 129", with(http(), set(&Row::set_echoStringSize, 129u)), 0, Row::echoStringSize_fx},
      {"49 port 0", with(http(), set(&Row::set_dstPort, 0u)), 0, Row::dstPort_fx},
      {"50 retries 3 and success rate 50", with(http(), set(&Row::set_failureThreshold, 50u)), 4, Row::retries_fx},
      {"51 both 0", with(http(), set(&Row::set_retries, 0u)), 4, Row::retries_fx},
      {"51 neither given",
       [](Row& r) {
         profile(kShcTypeHttp)(r);
         r.clearPresent(Row::retries_fx);
       },
       4, Row::failureThreshold_fx},
      {"52 timeout 5 interval 5", with(http(), set(&Row::set_timeout, 5u)), 1, Row::timeout_fx},
      {"53 none", profile(kShcTypeHttp, "none"), 19, Row::name_fx},
      {"54 HTTP without request",
       [](Row& r) {
         profile(kShcTypeHttp)(r);
         r.clearPresent(Row::requestString_fx);
       },
       22, Row::requestString_fx},
      {"55 search without response", with(http(), set(&Row::set_HTTPMode, 5u)), 17, Row::HTTPMode_fx},
      {"56 DNS address without response", with(profile(kShcTypeDnsUdp), set(&Row::set_DNSMode, 3u)), 25,
       Row::DNSMode_fx},
      {"56 DNS MX without response", with(profile(kShcTypeDnsTcp), set(&Row::set_DNSMode, 7u)), 25, Row::DNSMode_fx},
      {"57 raw without response", with(raw, set(&Row::set_RAWMode, 2u)), 43, Row::RAWMode_fx},
      {"58 RTSP describe without URL", with(profile(kShcTypeRtsp), set(&Row::set_RTSPMode, 4u)), 51, Row::RTSPMode_fx},
      {"59 LIST without list", profile(kShcTypeList, "l"), 18, Row::type_fx},
      {"60 six names",
       with(profile(kShcTypeList, "l"), set(&Row::set_profileList, names({"a", "b", "c", "d", "e", "f"}))), 11,
       Row::profileList_fx},
      {"60 twelve names",
       with(profile(kShcTypeList, "l"),
            set(&Row::set_profileList, names({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "m"}))),
       11, Row::profileList_fx},
      {"60 a name of 65", with(profile(kShcTypeList, "l"), set(&Row::set_profileList, names({"a", k65}))), 12,
       Row::profileList_fx},
      {"60 a stored TCP profile", with(profile(kShcTypeList, "l"), set(&Row::set_profileList, names({"web", "tcp"}))),
       13, Row::profileList_fx},
      {"60 itself beside another", with(profile(kShcTypeList, "l"), set(&Row::set_profileList, names({"web", "l"}))), 9,
       Row::profileList_fx},
      {"60 a name not yet stored",
       with(profile(kShcTypeList, "l"), set(&Row::set_profileList, names({"web", "later"}))), 0, kNoField,
       cairn::CAIRN_SUCCESS},
      {"61 SCRIPT without script", profile(kShcTypeScript), 55, Row::scriptCommands_fx},
      {"62 FTP user mode without user", with(ftp, set(&Row::set_FTPMode, 3u)), 68, Row::FTPMode_fx},
      {"62 FTP login without password",
       with(with(ftp, set(&Row::set_FTPMode, 5u)), set(&Row::set_userName, std::string("u"))), 69, Row::FTPMode_fx},
      {"62 FTP login with an empty password",
       with(with(ftp, set(&Row::set_FTPMode, 6u)),
            [](Row& r) {
              r.set_userName("u");
              r.set_userPassword("");
            }),
       69, Row::userPassword_fx},
      {"63 RADIUS good response without user", with(radius, set(&Row::set_RADIUSMode, 2u)), 68, Row::RADIUSMode_fx},
      {"63 RADIUS without password",
       with(with(radius, set(&Row::set_RADIUSMode, 3u)), set(&Row::set_userName, std::string("u"))), 69,
       Row::RADIUSMode_fx},
      {"64 POP3 user mode with an empty user",
       with(with(profile(kShcTypePop3), set(&Row::set_POP3Mode, 3u)), set(&Row::set_userName, std::string())), 68,
       Row::userName_fx},
      {"64 POP3 login without password",
       with(with(profile(kShcTypePop3), set(&Row::set_POP3Mode, 5u)), set(&Row::set_userName, std::string("u"))), 69,
       Row::POP3Mode_fx},
      {"65 IMAP4 capability mode needs nothing", with(profile(kShcTypeImap4), set(&Row::set_IMAP4Mode, 4u)), 0,
       kNoField, cairn::CAIRN_SUCCESS},
      {"65 IMAP4 login without user", with(profile(kShcTypeImap4), set(&Row::set_IMAP4Mode, 5u)), 68,
       Row::IMAP4Mode_fx},
      {"66 a listed name created as TCP", profile(kShcTypeTcp, "later-listed"), 6, Row::profileList_fx},
      {"66 a listed name created as HTTP", profile(kShcTypeHttp, "later-listed"), 0, kNoField, cairn::CAIRN_SUCCESS},
      // Two faults: the earlier rule decides.
      {"1 before 2", with(profile(kShcTypeHttp, k65.c_str()), set(&Row::set_type, 2u)), 14, Row::name_fx},
      {"3 before 4", with(with(http(), set(&Row::set_timeout, 0u)), set(&Row::set_interval, 1u)), 0, Row::timeout_fx},
      {"27 before 28",
       with(with(radius, set(&Row::set_radiusReqAttrs, std::string("{0-I-1}"))), set(&Row::set_userName, k65)), 36,
       Row::radiusReqAttrs_fx},
      {"33 before 52", with(with(raw, set(&Row::set_rawReqString, std::string("0a0"))), set(&Row::set_timeout, 5u)), 45,
       Row::rawReqString_fx},
      {"50 before 52", with(with(http(), set(&Row::set_failureThreshold, 50u)), set(&Row::set_timeout, 9u)), 4,
       Row::retries_fx},
      {"53 before 54",
       [](Row& r) {
         profile(kShcTypeHttp, "none")(r);
         r.clearPresent(Row::requestString_fx);
       },
       19, Row::name_fx},
      {"a valid HTTP profile", http(), 0, kNoField, cairn::CAIRN_SUCCESS},
      {"a raw request of four hex digits", with(raw, set(&Row::set_rawReqString, std::string("0a0b"))), 0, kNoField,
       cairn::CAIRN_SUCCESS},
  };
}

TEST_F(ShcProfileRules, EveryErrorRuleAnswersItsMessageAndFlagsItsField) {
  in_table("", [&](ServerHealthCheckConfig& table) {
    store(table, profile(kShcTypeTcp, "tcp"));
    store(table, with(profile(kShcTypeList, "l2"), [](Row& r) { r.set_profileList(names({"later-listed"})); }));
    for (const Case& c : error_cases()) {
      SCOPED_TRACE(c.what);
      const Outcome o = check(table, c.fill);
      EXPECT_EQ(o.result, c.result);
      EXPECT_EQ(o.message, c.message);
      EXPECT_EQ(o.field, c.field);
    }
  });
}

TEST_F(ShcProfileRules, AModifyTakesWhatItLacksFromTheStoredMethodOnly) {
  in_table("", [&](ServerHealthCheckConfig& table) {
    store(table, http());
    store(table, with(profile(kShcTypeDnsUdp, "dns"), [](Row& r) { r.set_DNSMode(2); }));
    store(table, with(profile(kShcTypeHttp, "web3"), [](Row& r) { r.set_HTTPMode(3); }));
    const auto modify = [](const char* name, const Fill& more) {
      return [=](Row& r) {
        r.set_name(cairn::cairn_NamedIndex_t(cairn::cairn_NamedIndex_t::kNoIndex, name));
        more(r);
      };
    };
    Outcome o = check(table, modify("web", [](Row& r) { r.set_interval(2); }), true);
    EXPECT_EQ(o.message, 1) << "interval 2 against the stored timeout 2";
    EXPECT_EQ(o.field, unsigned(Row::interval_fx));
    o = check(table, modify("web", [](Row& r) { r.set_timeout(5); }), true);
    EXPECT_EQ(o.message, 1) << "timeout 5 against the stored interval 5";
    EXPECT_EQ(o.field, unsigned(Row::timeout_fx));
    EXPECT_EQ(check(table, modify("web", [](Row& r) { r.set_timeout(4); }), true).result, cairn::CAIRN_SUCCESS);
    o = check(table, modify("web", [](Row& r) { r.set_HTTPMode(5); }), true);
    EXPECT_EQ(o.message, 17) << "no stored response";
    // The mode word holds the DNS mode 2 and the HTTP mode 3: neither is
    // another method's raw or DNS mode.
    EXPECT_EQ(check(table, modify("dns", [](Row& r) { r.set_count(4); }), true).result, cairn::CAIRN_SUCCESS);
    EXPECT_EQ(check(table, modify("web3", [](Row& r) { r.set_count(4); }), true).result, cairn::CAIRN_SUCCESS);
    o = check(table, modify("dns", [](Row& r) { r.set_RAWMode(2); }), true);
    EXPECT_EQ(o.message, 43) << "a raw mode given is the raw mode";
  });
}

struct Warning {
  const char* what;
  Fill fill;
  uint8_t message;
};

std::vector<Warning> warning_cases() {
  const auto set = [](auto setter, auto value) { return [=](Row& r) { (r.*setter)(value); }; };
  const auto dns = [&](uint32_t mode, const char* response) {
    return with(profile(kShcTypeDnsUdp), [=](Row& r) {
      r.set_DNSMode(mode);
      r.set_dnsRspString(response);
    });
  };
  const Fill smtp = profile(kShcTypeSmtp);
  return {
      {"W1 the typed default",
       with(http(), set(&Row::set_requestString, std::string("GET / HTTP/1.0\\r\\nHOST: \\r\\n\\r\\n"))), 23},
      {"W1 first match only",
       with(with(http(), set(&Row::set_requestString, std::string("GET / HTTP/1.0\\r\\nHOST: \\r\\n\\r\\n"))),
            set(&Row::set_passiveUpdateTolerance, 60u)),
       23},
      {"a simple request", http(), 0},
      {"W2 two blanks", with(http(), set(&Row::set_requestString, std::string("GET /a b"))), 24},
      {"W2 no blank line", with(http(), set(&Row::set_requestString, std::string("GET / HTTP/1.0\\r\\nHOST: x\\r\\n"))),
       24},
      {"W3 a blank in the name",
       with(profile(kShcTypeDnsUdp), set(&Row::set_dnsReqString, std::string("www example.com"))), 26},
      {"W3 no dot", with(profile(kShcTypeDnsUdp), set(&Row::set_dnsReqString, std::string("www"))), 26},
      {"W4 three parts", dns(3, "10.1.1"), 27},
      {"W5 a network address", dns(3, "10.1.1.0"), 30},
      {"a host address", dns(3, "10.1.1.1"), 0},
      {"W6 MX without braces", dns(6, "mx.example.com"), 28},
      {"W6 very specific MX without braces", dns(7, "mx.example.com"), 29},
      {"W7 preference 65536", dns(7, "{65536-mx.example.com}"), 29},
      {"W7 no preference", dns(7, "{10-mx.example.com},{mx2.example.com}"), 29},
      {"W6 braces next to each other", dns(6, "{mx.example.com}{mx2.example.com}"), 28},
      {"MX with preferences", dns(7, "{10-mx.example.com},{65535-mx2.example.com}"), 0},
      {"MX names", dns(6, "{mx.example.com}"), 0},
      {"W8 a RADIUS password", with(profile(kShcTypeRadius), set(&Row::set_userPassword, std::string("pw"))), 42},
      {"W9 a RADIUS secret", with(profile(kShcTypeRadius), set(&Row::set_secret, std::string("s"))), 41},
      {"W10 states differ",
       with(profile(kShcTypeRawTcp),
            [](Row& r) {
              r.set_RAWMode(2);
              r.set_rawReqString("{0a}{0b}");
              r.set_rawRspString("{0a}");
            }),
       48},
      {"W10 only for TCP",
       with(profile(kShcTypeRawUdp),
            [](Row& r) {
              r.set_RAWMode(2);
              r.set_rawReqString("{0a}{0b}");
              r.set_rawRspString("{0a}");
            }),
       0},
      {"W11 tolerance not below the threshold",
       with(http(),
            [](Row& r) {
              r.set_passiveActivityThreshold(10);
              r.set_passiveUpdateTolerance(10);
            }),
       49},
      {"W12 no script file", with(profile(kShcTypeScript), set(&Row::set_scriptFile, std::string("missing.tcl"))), 56},
      {"W11 before W13",
       with(profile(kShcTypeFtp),
            [](Row& r) {
              r.set_userPassword("pw");
              r.set_passiveUpdateTolerance(60);
            }),
       49},
      {"W8 before W11",
       with(profile(kShcTypeRadius),
            [](Row& r) {
              r.set_userPassword("pw");
              r.set_passiveUpdateTolerance(60);
            }),
       42},
      {"W13 an FTP password", with(profile(kShcTypeFtp), set(&Row::set_userPassword, std::string("pw"))), 42},
      {"the default FTP password",
       with(profile(kShcTypeFtp), set(&Row::set_userPassword, std::string(kShcDefaultFtpPassword))), 0},
      {"W14 a POP3 password", with(profile(kShcTypePop3), set(&Row::set_userPassword, std::string("pw"))), 42},
      {"W15 hello without source", with(smtp, set(&Row::set_SMTPMode, 3u)), 63},
      {"W16 verify without destination",
       with(with(smtp, set(&Row::set_SMTPMode, 5u)), set(&Row::set_srcName, std::string("probe@example.com"))), 64},
      {"W17 a source that is no address", with(smtp, set(&Row::set_srcName, std::string("nobody"))), 65},
      {"W18 a destination that is no address", with(smtp, set(&Row::set_dstName, std::string("x@y"))), 66},
      {"W19 an IMAP4 password", with(profile(kShcTypeImap4), set(&Row::set_userPassword, std::string("pw"))), 42},
  };
}

TEST_F(ShcProfileRules, TheFirstWarningThatAppliesTravelsWithSuccess) {
  in_table("", [&](ServerHealthCheckConfig& table) {
    for (const Warning& w : warning_cases()) {
      SCOPED_TRACE(w.what);
      const Outcome o = check(table, w.fill);
      EXPECT_EQ(o.result, cairn::CAIRN_SUCCESS);
      EXPECT_EQ(o.message, w.message);
      EXPECT_EQ(o.field, kNoField);
    }
  });
}

// The logins of RADIUS, POP3 and IMAP4 profiles created without them.
struct Login {
  uint32_t type;
  std::string user, password, secret;
};
Login login_of(const uint8_t* record) {
  const auto text = [&](size_t at) { return std::string(reinterpret_cast<const char*>(record) + at); };
  const uint32_t type = ose::get32(record, kShcProfileType);
  if (type == kShcTypeRadius) {
    return {type, text(kShcRadiusUserName), text(kShcRadiusPassword), text(kShcRadiusSecret)};
  }
  return {type, text(kShcMailUserName), text(kShcMailPassword), ""};
}

TEST_F(ShcProfileRules, TheDefaultPasswordComesFromTheConfigurationKeyOnly) {
  const auto create = [](ServerHealthCheckConfig& table, const Fill& fill) {
    table.resetState();
    ServerHealthCheckConfig fresh(table.agent());
    fill(fresh);
    copy_row(fresh, table);
    return std::pair{uint32_t(table.create_imp()), table.replyMessage()};
  };
  const auto named = [](uint32_t type, const char* name, const Fill& more) { return with(profile(type, name), more); };
  const auto none = [](Row&) {};

  in_table("SHC_DEFAULT_PASSWORD \"k3y-value\"\n", [&](ServerHealthCheckConfig& table) {
    EXPECT_EQ(table.defaultPassword(), "k3y-value");
    EXPECT_EQ(create(table, named(kShcTypeRadius, "r", [](Row& r) { r.set_RADIUSMode(2); })),
              std::pair(uint32_t(cairn::CAIRN_SUCCESS), uint8_t(0)))
        << "the default login satisfies the mode";
    Login l = login_of(table.SearchForProfile(nullptr, "r"));
    EXPECT_EQ(l.user, "k3y-value");
    EXPECT_EQ(l.password, "k3y-value");
    EXPECT_EQ(l.secret, "k3y-value");
    EXPECT_EQ(create(table, named(kShcTypePop3, "p", none)), std::pair(uint32_t(cairn::CAIRN_SUCCESS), uint8_t(0)));
    EXPECT_EQ(login_of(table.SearchForProfile(nullptr, "p")).password, "k3y-value");
    EXPECT_EQ(create(table, named(kShcTypeImap4, "i", [](Row& r) { r.set_userPassword("k3y-value"); })),
              std::pair(uint32_t(cairn::CAIRN_SUCCESS), uint8_t(0)))
        << "the default given draws no warning";
    EXPECT_EQ(create(table, named(kShcTypeImap4, "i2", [](Row& r) { r.set_userPassword("other"); })),
              std::pair(uint32_t(cairn::CAIRN_SUCCESS), uint8_t(42)));
    EXPECT_EQ(create(table, named(kShcTypeFtp, "f", none)), std::pair(uint32_t(cairn::CAIRN_SUCCESS), uint8_t(0)));
    EXPECT_EQ(login_of(table.SearchForProfile(nullptr, "f")).password, "") << "not for FTP";
  });

  in_table("", [&](ServerHealthCheckConfig& table) {
    EXPECT_EQ(table.defaultPassword(), "");
    EXPECT_EQ(create(table, named(kShcTypeRadius, "r", [](Row& r) { r.set_RADIUSMode(2); })),
              std::pair(uint32_t(cairn::CAIRN_INVALID_FIELD), uint8_t(68)));
    EXPECT_EQ(create(table, named(kShcTypeRadius, "r1", none)), std::pair(uint32_t(cairn::CAIRN_SUCCESS), uint8_t(0)))
        << "the default mode probes without a login";
    Login l = login_of(table.SearchForProfile(nullptr, "r1"));
    EXPECT_EQ(l.user + l.password + l.secret, "");
    EXPECT_EQ(create(table, named(kShcTypePop3, "p", none)), std::pair(uint32_t(cairn::CAIRN_SUCCESS), uint8_t(0)));
    EXPECT_EQ(create(table, named(kShcTypeImap4, "i", none)), std::pair(uint32_t(cairn::CAIRN_SUCCESS), uint8_t(0)));
    EXPECT_EQ(create(table, named(kShcTypeRadius, "r2", [](Row& r) { r.set_userPassword("derozezerud"); })),
              std::pair(uint32_t(cairn::CAIRN_SUCCESS), uint8_t(42)))
        << "no text is built in";
    EXPECT_EQ(create(table, named(kShcTypeRadius, "r3", [](Row& r) { r.set_secret("x"); })),
              std::pair(uint32_t(cairn::CAIRN_SUCCESS), uint8_t(41)));
  });
}

// A row replayed from an older configuration is copied without the rules:
// each text stops at its field, NUL included, and leaves its neighbours be.
TEST_F(ShcProfileRules, CopiesIntoTheRecordStopAtEachField) {
  in_table("", [&](ServerHealthCheckConfig& table) {
    const std::string huge(300, 'x');
    struct Field {
      uint32_t type;
      Fill fill;
      size_t at, width;
    } fields[] = {
        {kShcTypeHttp, [&](Row& r) { r.set_responseString(huge); }, kShcProfileResponse, kShcProfileResponseWidth},
        {kShcTypeHttp, [&](Row& r) { r.set_requestString("GET /" + huge); }, kShcProfileRequest,
         kShcProfileRequestWidth},
        {kShcTypeRadius, [&](Row& r) { r.set_userName(huge); }, kShcRadiusUserName, kShcText65},
        {kShcTypeRadius, [&](Row& r) { r.set_nasId(huge); }, kShcRadiusNasId, kShcText33},
        {kShcTypeFtp, [&](Row& r) { r.set_userPassword(huge); }, kShcMailPassword, kShcText65},
        {kShcTypeImap4, [&](Row& r) { r.set_mboxName(huge); }, kShcImap4Mbox, kShcText33},
        {kShcTypeSmtp, [&](Row& r) { r.set_srcName("a@" + huge); }, kShcSmtpFromName, kShcText33},
        {kShcTypeSmtp, [&](Row& r) { r.set_msgBody(huge); }, kShcSmtpMsgBody, kShcText65},
        {kShcTypeScript, [&](Row& r) { r.set_scriptArg4(huge); }, kShcScriptArg1 + 3 * kShcText33, kShcText33},
        {kShcTypeRtsp, [&](Row& r) { r.set_rtspReqString(huge); }, kShcRtspRequest, kShcProfileRequestWidth},
        {kShcTypeList,
         [&](Row& r) {
           r.set_profileList(names({huge, huge}));
         },
         kShcProfileRequest, kShcProfileRequestWidth},
    };
    for (const Field& f : fields) {
      SCOPED_TRACE(f.at);
      ServerHealthCheckConfig row(table.agent());
      profile(f.type, std::string(100, 'n').c_str())(row);
      f.fill(row);
      std::vector<uint8_t> record(kShcProfileSize + 1, 0xEE);
      std::fill(record.begin(), record.begin() + kShcProfileSize, 0);
      row.CopyTableData(record.data());
      EXPECT_EQ(ose::text_length(record.data(), f.at, f.width), f.width - 1);
      EXPECT_EQ(record[f.at + f.width - 1], 0) << "its NUL";
      if (f.at + f.width < kShcProfileSize) {
        EXPECT_EQ(record[f.at + f.width], 0) << "the next field";
      }
      EXPECT_EQ(ose::text_length(record.data(), kShcProfileName, kShcProfileNameWidth), kShcProfileNameWidth - 1);
      EXPECT_EQ(record[kShcProfileSize], 0xEE) << "nothing past the record";
    }
  });
}

}  // namespace
}  // namespace fulcrum
