// The statistics that the slices report for a virtual service, summed into
// the entry's totals, and the entries' printouts for the debug shell as the
// printer receives them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "duza/mgmt/osmcairntable_pp.h"
#include "duza/mgmt/osmcairntable_qp.h"
#include "duza/mgmt/osmcairntable_sg.h"
#include "duza/mgmt/osmcairntable_vs.h"
#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::kSliceA;
using test::kSliceB;
using test::Subscriber;
using test::with_subscriber;
using Words = std::vector<uint32_t>;

// No test gives this slice a record in sliceData, so its reports show what a slice the service was
// never on adds to the totals.
constexpr osm_sliceId kNeverConfigured{6, 2};

// One report from a slice: the basic record, or the SSL record.
struct Report {
  osm_sliceId from;
  // Chooses which update the loop calls, and so how many words `record` needs: seven for a basic
  // record, four for an SSL one.
  bool ssl;
  // Basic totals have one word more than the record: record word 0 feeds total words 0 and 1, and
  // record words 1 to 6 add to total words 2 to 7.
  Words record;
  // The totals after it.
  Words basic, sslTotals;
};

// Word 0 of the basic totals sums the latest sessions of the slices with a record, so a new report
// replaces its slice's share: A's 5 and B's 7 give 12, then A's 2 gives 9. Word 1 stays at 12, the
// highest that sum has reached. The words after it accumulate, as do words 2 and 3 of the SSL
// totals, while SSL words 0 and 1 are overwritten by each report.
TEST(OsmStats, VirtualServiceTotalsAfterEachReport) {
  constexpr uint32_t kMax = 0xFFFFFFFF;
  // One entry takes all the rows in turn, so changing or moving a row alters the expected totals
  // of those below it. In the wrapping rows, basic word 2 goes 12 + 0xFFFFFFF4 = 0, basic word 7
  // goes 7 + 0xFFFFFFFF = 6, and SSL word 2 goes 2 + 0xFFFFFFFF = 1.
  const std::vector<Report> reports = {
      {kSliceA, false, {5, 1, 2, 3, 4, 5, 6}, {5, 5, 1, 2, 3, 4, 5, 6}, {0, 0, 0, 0}},
      {kSliceB, false, {7, 1, 1, 1, 1, 1, 1}, {12, 12, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0}},
      {kSliceA, false, {2, 0, 0, 0, 0, 0, 0}, {9, 12, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0}},
      // Counted, but its sessions are no slice's.
      {kNeverConfigured, false, {40, 10, 0, 0, 0, 0, 0}, {9, 12, 12, 3, 4, 5, 6, 7}, {0, 0, 0, 0}},
      {kSliceA, true, {3, 8, 1, 2}, {9, 12, 12, 3, 4, 5, 6, 7}, {3, 8, 1, 2}},
      {kSliceB, true, {4, 5, 1, 1}, {9, 12, 12, 3, 4, 5, 6, 7}, {4, 5, 2, 3}},
      // The latest record's values, from whichever slice.
      {kNeverConfigured, true, {1, 1, 0, 0}, {9, 12, 12, 3, 4, 5, 6, 7}, {1, 1, 2, 3}},
      // Counters wrap.
      {kSliceB, false, {7, kMax - 11, 0, 0, 0, 0, kMax}, {9, 12, 0, 3, 4, 5, 6, 6}, {1, 1, 2, 3}},
      {kSliceB, true, {4, 5, kMax, 0}, {9, 12, 0, 3, 4, 5, 6, 6}, {4, 5, 1, 3}},
  };
  osmcairntable_VirtualServiceEntry vs;
  // Indexing creates the slice's record, which lets its sessions count. kNeverConfigured gets
  // none: its 40 sessions are in no total, though its 10 still raises word 2 from 2 to 12.
  vs.sliceData[kSliceA].configured = 1;
  vs.sliceData[kSliceB].configured = 1;
  for (size_t i = 0; i < reports.size(); ++i) {
    const Report& r = reports[i];
    SCOPED_TRACE("report " + std::to_string(i));
    if (r.ssl) {
      scpiVsSslStats_t record{};
      // Copies as many words as the row has, with no bound taken from the record, so a row must
      // not be longer than `words`. A shorter one would leave the rest zero.
      std::copy(r.record.begin(), r.record.end(), record.words);
      vs.updateSSLStats(&record, r.from.slot, r.from.engineIndex);
    } else {
      scpiVsBasicStats_t record{};
      std::copy(r.record.begin(), r.record.end(), record.words);
      vs.updateBasicStats(&record, r.from.slot, r.from.engineIndex);
    }
    EXPECT_EQ(Words(vs.basicStats, vs.basicStats + 8), r.basic);
    EXPECT_EQ(Words(vs.sslStats, vs.sslStats + 4), r.sslTotals);
  }
  // Checked before the lookups below, because operator[] on a slice without a record would add one
  // and change the size.
  EXPECT_EQ(vs.sliceData.size(), 2u) << "a report makes no slice record";
  // The slice's own words follow the same rules: latest sessions 2, highest 5, and the counters of
  // its first report, as its second added zeros.
  EXPECT_EQ(Words(vs.sliceData[kSliceA].basic, vs.sliceData[kSliceA].basic + 8), (Words{2, 5, 1, 2, 3, 4, 5, 6}));
  // The slice's counter wraps on its own: 1 + 0xFFFFFFFF = 0 here, where the service's total went
  // from 2 to 1.
  EXPECT_EQ(Words(vs.sliceData[kSliceB].ssl, vs.sliceData[kSliceB].ssl + 4), (Words{4, 5, 0, 1}));
}

// A slice the service has left keeps its record: its later reports still
// replace its sessions, so what it had when it was left does not stay in
// the sum for good.
TEST(OsmStats, ASliceTheServiceLeftStillUpdatesItsSessions) {
  osmcairntable_VirtualServiceEntry vs;
  vs.sliceData[kSliceA].configured = 1;
  vs.sliceData[kSliceB].configured = 1;
  const scpiVsBasicStats_t five{{5, 0, 0, 0, 0, 0, 0}}, three{{3, 0, 0, 0, 0, 0, 0}}, none{{0, 1, 0, 0, 0, 0, 0}};
  vs.updateBasicStats(&five, kSliceA.slot, kSliceA.engineIndex);
  vs.updateBasicStats(&three, kSliceB.slot, kSliceB.engineIndex);
  // The next report takes the sum from 5 + 3 = 8 to 0 + 3 = 3. Were this flag a condition for the
  // update, A's old 5 would stay and the sum would remain 8.
  vs.sliceData[kSliceA].configured = 0;
  vs.updateBasicStats(&none, kSliceA.slot, kSliceA.engineIndex);
  EXPECT_EQ(vs.basicStats[0], 3u);
  EXPECT_EQ(vs.basicStats[1], 8u);
  // Word 1 of the report lands in word 2 of the slice, one place on, because the slice keeps its
  // highest sessions in word 1.
  EXPECT_EQ(vs.sliceData[kSliceA].basic[2], 1u);
  const scpiVsSslStats_t ssl{{2, 2, 1, 0}};
  vs.updateSSLStats(&ssl, kSliceA.slot, kSliceA.engineIndex);
  // SSL words keep their positions, so the report's word 2 is read back at word 2.
  EXPECT_EQ(vs.sliceData[kSliceA].ssl[2], 1u);
}

// The printer collects into one shared text, so it is cleared first; otherwise a second printout
// in a test would begin with the first. The result is a copy and survives the next clearing.
template <class Entry>
std::string printout(Entry& entry) {
  test::printed().clear();
  entry.printInfo(test::print_to_text);
  return test::printed();
}

// What a record filled by set_address_space prints as, so the two have to change together.
// Segments 0 to 3 print as AS4 to AS7 in hex, the two leading bytes in decimal.
const char kAddressSpace[] =
    "      addressSpaceParameters:\n"
    "          maxParsLenM1:       15\n"
    "          parseMode:          1\n"
    "          AS4 handle:         0x00070405\n"
    "          AS4 length:         0x00000200\n"
    "          AS5 handle:         0xffffffff\n"
    "          AS5 length:         0x00000000\n"
    "          AS6 handle:         0xffffffff\n"
    "          AS6 length:         0x00000000\n"
    "          AS7 handle:         0xffffffff\n"
    "          AS7 length:         0x00000000\n";

void set_address_space(uint8_t* record) {
  record[0] = 15;
  record[1] = 1;
  test::set_segment(record, 0, 0x00070405, 0x200);
  for (uint32_t segment = 1; segment < 4; ++segment) test::set_segment(record, segment, 0xFFFFFFFF, 0);
}

// Service 7 (made when there is none) of `type`, with every printed field
// set apart from the SSL and FTP ones.
osmcairntable_VirtualServiceEntry& printed_service(Subscriber& s, uint32_t type) {
  // Looks for the service before making it, so that one already given a key keeps it while the
  // fields below are overwritten.
  osmcairntable_VirtualServiceEntry* made = s.tables.virtualServices.find(7);
  auto& vs = made != nullptr ? *made : s.service(7);
  vs.virtSvcConfigured = 1;
  vs.adminState = ADMINSTATE_ACTIVE;
  vs.parents.emplace(kSliceB, kSliceB);
  vs.parents.emplace(kSliceA, kSliceA);
  vs.tteGroupId = 30;
  vs.appServiceType = type;
  // The counts decide how many array entries are printed, so each must match the entries filled
  // after it.
  vs.numRequestPolicies = 1;
  vs.requestPolicies[0] = 5;
  vs.numServiceGroups = 2;
  vs.serviceGroups[0] = 12;
  // Ids are padded to at least three digits, not cut to them: 12 prints as 012 and this one as
  // 1000.
  vs.serviceGroups[1] = 1000;
  vs.srcAddrPersist = 1;
  vs.srcAddrMask = 24;
  vs.clientFirstProtocol = 1;
  // The TCB block is raw bytes at fixed offsets, and the printout does not follow their order: the
  // retry limits at 12 and 13 print before the timers at 6 and 7, and the word at 8 comes last, as
  // ipTos. Neighbouring fields hold different values, so a read from the field next door shows.
  uint8_t* t = vs.tcbTemplateParams;
  ose::put32(t, 0, 7);
  t[4] = 2, t[5] = 1, t[6] = 3, t[7] = 4;
  ose::put32(t, 8, 8);
  t[12] = 5, t[13] = 6;
  ose::put32(t, 16, 8192);
  ose::put32(t, 20, 100);
  t[24] = 2, t[25] = 9, t[26] = 1;
  ose::put32(t, 28, 1460);
  ose::put32(t, 32, 1400);
  t[36] = 1, t[37] = 0, t[39] = 1;
  set_address_space(vs.addressSpaceParameters);
  return vs;
}

// The printout from its first line to the end of the address spaces, for the values
// printed_service sets; `typeText` is the one part that varies. The FTP and SSL sections follow
// this block, so the tests append them and the closing line. disableSynCookies is expected to be 0
// although printed_service does not set it.
std::string service_head(const char* typeText) {
  return std::string(
             "   -= Virtual Service (7) =-\n"
             "      virtSvcConfigured: 1\n"
             "      Admin State: ADMINSTATE_ACTIVE\n"
             "      Assigned to slices:\n"
             "         slot:03 engineIndex:01\n"
             "         slot:04 engineIndex:00\n"
             "      tteGroupId: 30\n"
             "      appServiceType: ") +
         typeText +
         "\n"
         "      Number of Request Policies: 1\n"
         "         005\n"
         "      Number of Service Groups: 2\n"
         "         012\n"
         "         1000\n"
         "      srcAddrPersist: enabled\n"
         "      srcAddrMask: 24\n"
         "      clientFirstProtocol: 1\n"
         "      disableSynCookies: 0\n"
         "      TCB parameters:\n"
         "         tcbTemplateKey: 7\n"
         "         tcbStatOffset: 2\n"
         "         flgDisableNagle: yes\n"
         "         xmtRetryLimit: 5\n"
         "         estRetryLimit: 6\n"
         "         rxTimerShort: 3\n"
         "         rxTimerLong: 4\n"
         "         rcvWnd: 8192\n"
         "         xmtRTT: 100\n"
         "         log2Multiply: 2\n"
         "         estShortTimeout: 9\n"
         "         rcvWndDisabled: 1\n"
         "         rcvMss: 1460\n"
         "         xmtMss: 1400\n"
         "         enableHttpMode: 1\n"
         "         initParseWithData: 0\n"
         "         rxUseLongTime: 1\n"
         "         ipTos: MinDelay\n" +
         kAddressSpace;
}

TEST(OsmStats, APlainServicePrintsNeitherFtpNorSsl) {
  with_subscriber([](Subscriber& s) {
    auto& vs = printed_service(s, 1);
    EXPECT_EQ(printout(vs), service_head("APPSVC_TYPE_L4FULCRUM_T") + "   -= End Virtual Service (7) =-\n");
    // The second printout is searched rather than compared whole, because service_head expects
    // persistence enabled and ipTos MinDelay.
    vs.srcAddrPersist = 0;
    // Offset 8 is the ipTos word: 8 printed as MinDelay, while 3 has no name of its own.
    ose::put32(vs.tcbTemplateParams, 8, 3);
    const std::string text = printout(vs);
    EXPECT_NE(text.find("      srcAddrPersist: disabled\n"), std::string::npos);
    EXPECT_NE(text.find("         ipTos: Illegal\n"), std::string::npos);
  });
}

// The service's key and certificate as corral sends them.
void give_key(osmcairntable_VirtualServiceEntry& vs, const std::string& key, const std::string& cert) {
  // Goes through an add request, so the key printed later is one the entry stored itself. The
  // request carries other settings too, so callers set their own fields afterwards.
  test::VsAdd add;
  add.type = 10;
  add.key = key;
  add.cert = cert;
  ose::SIGNAL* request = add.build();
  vs.virtSvcAdd(&request);
  // The add may take the request and leave the pointer null; whatever is left still belongs to
  // this function.
  if (request != nullptr) ose::free_buf(&request);
}

// The bytes of `text` as the printout writes bytes.
std::string as_hex(const std::string& text) {
  std::string out;
  // Room for two hex digits, the space and the terminating null.
  char byte[4];
  // Unsigned, because where char is signed a byte such as 0x80 would widen to a negative int and
  // print as `fff`, cut off by the buffer.
  for (unsigned char c : text) {
    std::snprintf(byte, sizeof byte, "%02x ", c);
    out += byte;
  }
  return out;
}

TEST(OsmStats, AnFtpSslServicePrintsBothSectionsAndTheCertificateButNeverTheKey) {
  with_subscriber([](Subscriber& s) {
    auto& vs = s.service(7);
    const std::string key = "PRIVATE-KEY-BYTES";
    // One byte more than a full row of sixteen, so the final X has to appear as 58 on a row of its
    // own.
    const std::string cert = "0123456789abcdefX";  // 17 bytes
    give_key(vs, key, cert);
    ASSERT_NE(vs.keyAndCert, nullptr);
    // Comes after give_key, whose request could otherwise replace these values. It finds the same
    // service 7, so `vs` still refers to the entry being printed.
    printed_service(s, 10);
    ose::put32(vs.ftpParams, 0, 519);
    ose::put16(vs.ftpParams, 4, 20);
    ose::put16(vs.ftpParams, 6, 5000);
    ose::put16(vs.ftpParams, 8, 5100);
    vs.sslProtos[0] = 768, vs.sslProtos[1] = 769;
    // Zero has no cipher name and ends the list, so 4, 5 and 47 print and 10 does not. The
    // elements not listed are zero, and copying all nine replaces what the add left there.
    const uint16_t ciphers[9] = {4, 5, 47, 0, 10};
    std::copy(std::begin(ciphers), std::end(ciphers), vs.sslCiphers);
    vs.reneg = 1, vs.sgcSupport = 0, vs.resume = 1;
    vs.statisticsGroup = 3;
    const std::string text = printout(vs);
    EXPECT_EQ(text, service_head("APPSVC_TYPE_FTPLB_SSL_T") +
                        "         FTP Parameters:\n"
                        "           Data VS: 519\n"
                        "           Active Data Port: 20\n"
                        "           Pasv Start Port: 5000\n"
                        "           Pasv End Port: 5100\n"
                        "         SSL Parameters:\n"
                        "           sslProtos.entries[00]: TLS_PROTO_30\n"
                        "           sslProtos.entries[01]: TLS_PROTO_31\n"
                        "           sslCiphers.entries[00]: TLS_CIPHERS_RSA_WITH_RC4_128_MD5\n"
                        "           sslCiphers.entries[01]: TLS_CIPHERS_RSA_WITH_RC4_128_SHA\n"
                        "           sslCiphers.entries[02]: TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA\n"
                        "           Renegotiation support: yes\n"
                        "           SGC support          : no\n"
                        "           Resumption support   : yes\n"
                        "           Statistics Group     : 3\n"
                        "           Key and Certificate  : present\n"
                        "           Private Key Bit len  : 1024\n"
                        "           Private Key Length   : 17\n"
                        "           Private Key          : (scrubbed)\n"
                        "           Certificate Length   : 17\n"
                        "           Certificate          :\n"
                        "\n           " +
                        as_hex(cert.substr(0, 16)) + "\n           " + as_hex(cert.substr(16)) +
                        "\n"
                        "   -= End Virtual Service (7) =-\n");
    // The comparison above does not stop the test when it fails, so these two look for the key on
    // their own, first as the bytes 50 52 49 56 and then as text. The search respects case, so the
    // label "Private Key" does not match PRIV.
    EXPECT_EQ(text.find(as_hex(key.substr(0, 4))), std::string::npos) << "no key byte";
    EXPECT_EQ(text.find(key.substr(0, 4)), std::string::npos);
  });
}

// Type 2 prints the SSL section without the FTP one. No key was given, so the key line says absent
// and the length and certificate lines are left out.
TEST(OsmStats, AnSslServiceStopsItsListsAtTheFirstCodeWithoutAName) {
  with_subscriber([](Subscriber& s) {
    auto& vs = printed_service(s, 2);
    // A zero in first place ends the list before 768 is reached, so there is no protocol line at
    // all.
    vs.sslProtos[0] = 0, vs.sslProtos[1] = 768;
    // 47 prints, 999 ends the list, and 4 is not reached although it has a name.
    vs.sslCiphers[0] = 47, vs.sslCiphers[1] = 999, vs.sslCiphers[2] = 4;
    EXPECT_EQ(printout(vs), service_head("APPSVC_TYPE_L4FULCRUM_SSL_T") +
                                "         SSL Parameters:\n"
                                "           sslCiphers.entries[00]: TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA\n"
                                "           Renegotiation support: no\n"
                                "           SGC support          : no\n"
                                "           Resumption support   : no\n"
                                "           Statistics Group     : 0\n"
                                "           Key and Certificate  : absent\n"
                                "   -= End Virtual Service (7) =-\n");
  });
}

TEST(OsmStats, GroupPrintoutsWithoutMembersAndWithAnUnknownSelectionMethod) {
  with_subscriber([](Subscriber& s) {
    auto& sg = s.service_group(12);
    sg.serviceGroupConfigured = 1;
    // Added in descending order, yet printed as 007 and then 1000: the printout goes by id.
    sg.parents.emplace(1000, 1000);
    sg.parents.emplace(7, 7);
    sg.fulcrumType = 9;
    sg.retryCount = 2;
    set_address_space(sg.addressSpaceParameters);
    const std::string tail = std::string("      inlineHealthCheck: false\n      retryCount: 2\n") + kAddressSpace +
                             "   -= End Service Group (12) =-\n";
    // A new group's counts are 0, so their headings print with nothing under them.
    EXPECT_EQ(printout(sg), std::string("   -= Service Group (12) =-\n"
                                        "      serviceGroupConfigured: 1\n"
                                        "      Admin State: ADMINSTATE_INACTIVE\n"
                                        "      Bound to Policies:\n"
                                        "         VS:007\n"
                                        "         VS:1000\n"
                                        "      Number of Response Policies: 0\n"
                                        "      Number of Real Services: 0\n"
                                        "      FULCRUM Type: FULCRUM_TYPE_UNKNOWN\n") +
                                tail);
    sg.fulcrumType = 8;
    sg.numRealServices = 2;
    sg.realServices[0] = 4;
    sg.realServices[1] = 31;
    EXPECT_NE(printout(sg).find("      Number of Real Services: 2\n         004\n         031\n"
                                "      FULCRUM Type: FULCRUM_TYPE_FIELDMATCH\n"),
              std::string::npos);
  });
}

// The sorry fields print whatever the main action is: the response policy shows SA_REDIRECT and
// its string although its action is PPA_RETRY.
TEST(OsmStats, PolicyPrintouts) {
  with_subscriber([](Subscriber& s) {
    auto& qp = s.request_policy(5);
    qp.requestPolicyConfigured = 1;
    qp.adminState = ADMINSTATE_ACTIVE;
    qp.parents.emplace(7, 7);
    qp.requestPolicyActionType = 1;
    qp.serviceGroupId = 12;
    qp.sorryActionType = 2;
    std::snprintf(qp.sorryActionData, sizeof qp.sorryActionData, "%s", "<html>busy</html>");
    qp.usePooledConnections = 1;
    qp.persistType = 3;
    // Expected in hex with a bare x before it and a space after it.
    qp.srcAddressMask = 0xFFFFFF00;
    EXPECT_EQ(printout(qp),
              "   -= Request Policy (5) =-\n"
              "      requestPolicyConfigured: 1\n"
              "      Admin State: ADMINSTATE_ACTIVE\n"
              "      Bound to Virtual Services:\n"
              "         VS:007\n"
              "      requestPolicyActionType: QPA_SORRY\n"
              "      serviceGroupId: 12\n"
              "sorryActionType: SA_PAGE\n"
              "sorryActionData: <html>busy</html>\n"
              "Use Pooled Connections: true\n"
              "Persist Type: STICKY_TYPE_SRC_ADDRESS\n"
              "Src Address Mask: xffffff00 \n"
              "   -= End Request Policy (5) =-\n");
    // Its configured flag and admin state are not set here, so their starting values, 0 and
    // ADMINSTATE_INACTIVE, are covered too.
    auto& pp = s.response_policy(21);
    pp.parents.emplace(12, 12);
    pp.ppActionType = 2;
    pp.sorryActionType = 1;
    std::snprintf(pp.sorryServiceString, sizeof pp.sorryServiceString, "%s", "http://elsewhere/");
    pp.insertCookie = 0;
    pp.inlineHealthCheckFailure = 1;
    EXPECT_EQ(printout(pp),
              "   -= Response Policy (21) =-\n"
              "      responsePolicyConfigured: 0\n"
              "      Admin State: ADMINSTATE_INACTIVE\n"
              "      Bound to Service Groups:\n"
              "         SG:012\n"
              "      ppActionType: PPA_RETRY\n"
              "sorryActionType: SA_REDIRECT\n"
              "sorryServiceString: http://elsewhere/\n"
              "Insert Cookie: false\n"
              "Inline Health Check Failure: true\n"
              "   -= End Response Policy (21) =-\n");
  });
}

}  // namespace
}  // namespace duza
