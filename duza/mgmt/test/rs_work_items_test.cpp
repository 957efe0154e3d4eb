// The work items of a real-service entry: its configure item's fields and
// changed list, the activate that follows every configure, the key and
// certificate record, the deconfigure, its statistics and its printout.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "osm_entry_fixture.h"

namespace duza {
namespace {

using test::Bytes;
using test::changed_list;
using test::item_tags;
using test::kSliceA;
using test::kSliceB;
using test::RsAdd;
using test::Subscriber;
using test::tlv;
using test::with_subscriber;
using test::word;
using Codes = std::vector<uint32_t>;
using Tags = std::vector<uint16_t>;
using Rs = osmcairntable_RealServiceEntry;

// Server 30 of group 12, which serves the active service 7 on slices A and B.
Rs& server_under_group(Subscriber& s) {
  s.slice(kSliceA);
  s.slice(kSliceB);
  s.active_service(7, {kSliceA, kSliceB});
  // The slices reach the server through group 12 and service 7. Nothing has been sent for it yet,
  // so a test that needs it configured must add it first.
  s.service_group(12).parents.emplace(7, 7);
  Rs& rs = s.real_service_entry(30);
  rs.parents.emplace(12, 12);
  return rs;
}

// The closures of both slices, the answer's number back.
ose::SIGSELECT close_both(Rs& rs) {
  // Adds are held until both slices have closed, so a test calls this before it sends the next add
  // to the same entry.
  test::close_all(rs, &Rs::realSvcClosure, OO_RSCL, rs.rsId, {kSliceA, kSliceB});
  return test::answer_received(0x212a);
}

void add(Rs& rs, const RsAdd& request) {
  ose::SIGNAL* sig = request.build();
  rs.realSvcAdd(&sig);
  EXPECT_EQ(sig, nullptr) << "held for the closures";
}

TEST(OsmRsWorkItems, AFirstAddConfiguresEveryFieldThenActivatesThenCloses) {
  with_subscriber([](Subscriber& s) {
    Rs& rs = server_under_group(s);
    EXPECT_EQ(rs.rsId, 30u) << "the 16 bits at byte 8, the next two all ones";
    add(rs, RsAdd{});
    for (osm_sliceId slice : {kSliceA, kSliceB}) {
      // The order matters to the slice: the server must exist before it can be activated, and the
      // closure comes last so that it covers both items.
      ASSERT_EQ(s.codes(slice), (Codes{OI_RSCF, OI_RSSS, OI_RSCL}));
    }
    ose::SIGNAL* cf = s.items(kSliceA)[0];
    EXPECT_EQ(item_tags(cf), (Tags{22, 23, 36, 44, 48, 63, 60, 56, 55, 77, 25, 31, 33, 34, 35, 60000}));
    EXPECT_EQ(tlv(cf, 22), word(30));
    // The 12 bytes are 0x0a00001e in four, port 80 in two, two zero bytes, and realm 2 in four.
    EXPECT_EQ(tlv(cf, 23), (Bytes{0x0a, 0, 0, 30, 0, 80, 0, 0, 0, 0, 0, 2})) << "address, port, reserved, realm";
    EXPECT_EQ(tlv(cf, 36), word(5));
    EXPECT_EQ(tlv(cf, 44), word(0x99));
    EXPECT_EQ(tlv(cf, 48), word(0x1234));
    EXPECT_EQ(tlv(cf, 60), word(0xFFFF0000));
    EXPECT_EQ(tlv(cf, 56), word(4));
    EXPECT_EQ(tlv(cf, 55), word(50));
    EXPECT_EQ(tlv(cf, 77), Bytes{0});
    const Bytes tcb = tlv(cf, 25);
    ASSERT_EQ(tcb.size(), 40u);
    EXPECT_EQ(tcb[0], 7);
    EXPECT_EQ(tlv(cf, 31), (Bytes{0x03, 0x01, 0, 0}));
    // The pair 3, 1 is the protocol that the printout calls TLS_PROTO_31; the two zero bytes are
    // unused room in the list.
    const Bytes ciphers = tlv(cf, 33);
    ASSERT_EQ(ciphers.size(), 18u);
    // Codes are two bytes with the high one first, so 0x002f, TLS RSA with AES-128-CBC and SHA,
    // shows its value in the second byte. The 18 bytes have room for nine codes.
    EXPECT_EQ(ciphers[1], 0x2f);
    EXPECT_EQ(tlv(cf, 34), (Bytes{1, 0, 0, 0, 0, 0, 0, 3}));
    EXPECT_EQ(tlv(cf, 35), Bytes(20, 0)) << "no certificate: 20 zero bytes";
    // On a first add the list names all 14 fields of the item, in ascending order rather than the
    // item's own. It leaves out tag 22, which identifies the server, and tag 60000, which is the
    // list itself.
    EXPECT_EQ(changed_list(cf), (Tags{23, 25, 31, 33, 34, 35, 36, 44, 48, 55, 56, 60, 63, 77}));

    ose::SIGNAL* ss = s.items(kSliceA)[1];
    EXPECT_EQ(item_tags(ss), (Tags{22, 9}));
    EXPECT_EQ(tlv(ss, 9), word(0)) << "activate";
    // The state and the configured flag change when the items are sent, not when the closures come
    // back, so both are checked before close_both.
    EXPECT_EQ(rs.adminState, ADMINSTATE_ACTIVE);
    ose::SIGNAL* cl = s.items(kSliceA)[2];
    EXPECT_EQ(tlv(cl, 22), word(30));
    EXPECT_EQ(tlv(cl, 51), (Bytes{0, 1})) << "the entry's epoch";
    EXPECT_EQ(rs.sliceData.at(kSliceA).configured, 1);

    EXPECT_EQ(close_both(rs), 0x212au);
    EXPECT_EQ(rs.closureCount, 0);
  });
}

TEST(OsmRsWorkItems, ARepeatOnAConfiguredSliceOnlyActivatesAndAChangeListsItsTagAlone) {
  with_subscriber([](Subscriber& s) {
    Rs& rs = server_under_group(s);
    add(rs, RsAdd{});
    close_both(rs);
    s.mark(kSliceA);
    add(rs, RsAdd{});
    // The same request again finds no difference on a configured slice, so OI_RSCF is left out.
    // The activate and the closure are still sent, and the closure is what lets the repeat be
    // answered.
    EXPECT_EQ(s.codes(kSliceA), (Codes{OI_RSSS, OI_RSCL}));
    EXPECT_EQ(tlv(s.items(kSliceA)[0], 9), word(0));
    close_both(rs);

    s.mark(kSliceA);
    RsAdd changed;
    // A default RsAdd carries 0x1234 here, as the first test reads from tag 48, so this is the one
    // field that differs.
    changed.cookieKey = 0x5678;
    add(rs, changed);
    ASSERT_EQ(s.codes(kSliceA), (Codes{OI_RSCF, OI_RSSS, OI_RSCL}));
    // The list is compared with the values stored by the previous add, which is why the two adds
    // before this one must be identical.
    EXPECT_EQ(changed_list(s.items(kSliceA)[0]), Tags{48});
    EXPECT_EQ(tlv(s.items(kSliceA)[0], 48), word(0x5678));
    close_both(rs);
  });
}

TEST(OsmRsWorkItems, ASliceThatComesBackGetsTheFullConfigurationWithoutAChangedList) {
  with_subscriber([](Subscriber& s) {
    Rs& rs = server_under_group(s);
    add(rs, RsAdd{});
    close_both(rs);
    s.mark(kSliceA);
    // Clears the flag without sending anything: the codes below hold only what the push down adds.
    rs.markSliceNotConfigured(kSliceA);
    EXPECT_EQ(rs.sliceData.at(kSliceA).configured, 0);
    rs.pushDownSliceCfg(kSliceA);
    ASSERT_EQ(s.codes(kSliceA), (Codes{OI_RSCF, OI_RSSS}));
    // The stored values have not changed, so there is no difference to list. That sets this apart
    // from a first add, which also meets an unconfigured slice but does carry the list.
    EXPECT_FALSE(test::has_tlv(s.items(kSliceA)[0], 60000));
    EXPECT_EQ(tlv(s.items(kSliceA)[0], 23).size(), 12u);
  });
}

TEST(OsmRsWorkItems, TheKeyRecordIsReplacedOnAnyDifferenceAndRemovedWithLengthsZero) {
  with_subscriber([](Subscriber& s) {
    Rs& rs = server_under_group(s);
    RsAdd withCert;
    withCert.cert = "CERTIFICATE";
    withCert.key = "KEY5";
    add(rs, withCert);
    // The header takes 16 bytes: four zeros, key length 4, type 1 and certificate length 11. The
    // certificate comes before the key although the key's length stands first. With 15 bytes of
    // material and four closing zeros the record is 35 bytes long.
    Bytes record = {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 11};
    for (char c : std::string("CERTIFICATEKEY5")) record.push_back(uint8_t(c));
    record.insert(record.end(), 4, 0);
    EXPECT_EQ(tlv(s.items(kSliceA)[0], 35), record) << "reserved, key length, type, certificate length, bytes";
    // This has to be read before close_both, while the entry still holds the request. The 15 bytes
    // are the 11 of the certificate and the 4 of the key, wiped in the request once the entry has
    // its own record.
    const auto* material = reinterpret_cast<const uint8_t*>(rs.heldRequest) + OsmRsAdd::kCertMaterial;
    EXPECT_EQ(Bytes(material, material + 15), Bytes(15, 0)) << "the request keeps no key byte";
    close_both(rs);

    // Other bytes of the same lengths, then another verification type.
    RsAdd otherBytes = withCert, otherType = withCert;
    // Only the last letter differs, so a comparison of lengths alone would miss the change. Both
    // variants share the new bytes, so the second one differs from the first in its verification
    // type only; swapping them in the loop would spoil that.
    otherBytes.cert = otherType.cert = "CERTIFICATF";
    otherType.verification = 0;
    for (const RsAdd& next : {otherBytes, otherType}) {
      s.mark(kSliceA);
      add(rs, next);
      ASSERT_EQ(s.codes(kSliceA)[0], OI_RSCF);
      EXPECT_EQ(changed_list(s.items(kSliceA)[0]), Tags{35});
      const Bytes now = tlv(s.items(kSliceA)[0], 35);
      ASSERT_EQ(now.size(), 35u);
      // Byte 11 is the low byte of the type word at 8 to 11. Byte 26 is the last certificate byte,
      // as the certificate starts at 16 and is 11 long.
      EXPECT_EQ(now[11], next.verification);
      EXPECT_EQ(now[26], 'F');
      close_both(rs);
    }

    s.mark(kSliceA);
    // An add without a certificate after one that had it counts as a change. The slice is sent the
    // bare record, a 16-byte header and four closing bytes, all zero, and the entry drops its own
    // copy.
    add(rs, RsAdd{});
    EXPECT_EQ(changed_list(s.items(kSliceA)[0]), Tags{35});
    EXPECT_EQ(tlv(s.items(kSliceA)[0], 35), Bytes(20, 0));
    EXPECT_EQ(rs.keyAndCert, nullptr);
    close_both(rs);
  });
}

TEST(OsmRsWorkItems, DeconfigureDeactivatesThenRemovesAndMarksAnInactiveParent) {
  with_subscriber([](Subscriber& s) {
    Rs& rs = server_under_group(s);
    for (bool parentInactive : {true, false}) {
      SCOPED_TRACE(parentInactive);
      s.mark(kSliceA);
      // Sets the flag directly instead of running a whole add. The first pass clears it, so the
      // second has to set it again.
      rs.sliceData[kSliceA].configured = 1;
      rs.deconfigureSelfToSlice(kSliceA, parentInactive);
      ASSERT_EQ(s.codes(kSliceA), (Codes{OI_RSSS, OI_RSDC}));
      ose::SIGNAL* ss = s.items(kSliceA)[0];
      EXPECT_EQ(tlv(ss, 9), word(1));
      EXPECT_EQ(item_tags(ss), parentInactive ? (Tags{22, 9, 54}) : (Tags{22, 9}));
      // Removal needs nothing but the server's id.
      EXPECT_EQ(item_tags(s.items(kSliceA)[1]), Tags{22});
      EXPECT_EQ(rs.sliceData.at(kSliceA).configured, 0);
      EXPECT_EQ(rs.adminState, ADMINSTATE_INACTIVE);
    }
  });
}

TEST(OsmRsWorkItems, StatisticsMergeIntoTheSliceRecordAndTheTotals) {
  with_subscriber([](Subscriber& s) {
    Rs& rs = s.real_service_entry(30);
    // The index creates a record for slice A. Slice B gets none on purpose, so that the last basic
    // report meets a slice without one.
    rs.sliceData[kSliceA];
    const scpiRsBasicStats_t a1 = {{5, 1, 2, 3, 4, 5, 6, 9, 10}}, a2 = {{2, 1, 1, 1, 1, 1, 1, 4, 1}};
    const scpiRsBasicStats_t b = {{7, 100, 0, 0, 0, 0, 0, 8, 0}};
    rs.updateBasicStats(&a1, kSliceA.slot, kSliceA.engineIndex);
    rs.updateBasicStats(&a2, kSliceA.slot, kSliceA.engineIndex);
    const osmRsData_t& onA = rs.sliceData.at(kSliceA);
    // Slot 0 is the latest first value, 2, and slot 1 keeps the higher of 5 and 2. Slots 2 to 7
    // and slot 9 are sums, such as 1 + 1 = 2 and 10 + 1 = 11. Slot 8 is again the latest value, 4
    // after 9.
    EXPECT_EQ(std::vector<uint32_t>(onA.basic, onA.basic + 10), (std::vector<uint32_t>{2, 5, 2, 3, 4, 5, 6, 7, 4, 11}));
    // A slice without a record adds to the counters only.
    rs.updateBasicStats(&b, kSliceB.slot, kSliceB.engineIndex);
    // Slice B adds its 100 to slot 2, giving 102. Its 7 and 8 leave slots 0, 1 and 8 untouched.
    EXPECT_EQ(std::vector<uint32_t>(rs.basicStats, rs.basicStats + 10),
              (std::vector<uint32_t>{2, 5, 102, 3, 4, 5, 6, 7, 4, 11}));
    // A late report must not bring a slice record into being.
    EXPECT_EQ(rs.sliceData.count(kSliceB), 0u);

    const scpiRsSslStats_t sa = {{3, 4, 5, 6}}, sb = {{1, 2, 10, 20}};
    rs.updateSSLStats(&sa, kSliceA.slot, kSliceA.engineIndex);
    rs.updateSSLStats(&sb, kSliceB.slot, kSliceB.engineIndex);
    EXPECT_EQ(std::vector<uint32_t>(onA.ssl, onA.ssl + 4), (std::vector<uint32_t>{3, 4, 5, 6}));
    // The first two slots are replaced by slice B's 1 and 2, although B has no record; the other
    // two add up, 5 + 10 and 6 + 20.
    EXPECT_EQ(std::vector<uint32_t>(rs.sslStats, rs.sslStats + 4), (std::vector<uint32_t>{1, 2, 15, 26}))
        << "the values of the last slice, the counts of both";
  });
}

TEST(OsmRsWorkItems, ThePrintoutGoesLineByLineAndShowsTheCertificateButNoKeyByte) {
  with_subscriber([](Subscriber& s) {
    Rs& rs = server_under_group(s);
    RsAdd withCert;
    // Seventeen bytes are one more than a row of the dump holds, so the last one has to start a
    // second row. The letter C prints as 43.
    withCert.cert = std::string(17, 'C');
    withCert.key = "KKKK";
    add(rs, withCert);
    // The text collects in one shared place, so it is emptied to keep earlier output from
    // satisfying the searches.
    test::printed().clear();
    rs.printInfo(test::print_to_text);
    const std::string& out = test::printed();
    for (const char* line :
         {"   -= Real Service (30) =-\n", "      realSvcConfigured: 1\n", "      Admin State: ADMINSTATE_ACTIVE\n",
          "         SG:012\n", "      IP Address:x0a00001e:0080 realm:2\n", "      cookieKey: 0x00001234\n",
          "         tcbStatOffset: 0\n", "           sslProtos.entries[00]: TLS_PROTO_31\n",
          "           sslCiphers.entries[00]: TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA\n",
          "           Renegotiation support: yes\n", "           Certificate Type     : CVT_LITERAL\n",
          "           Certificate Length   : 17\n", "           Public Key Length   : 4\n",
          "\n           43 43 43 43 43 43 43 43 43 43 43 43 43 43 43 43 \n           43 \n",
          "   -= End Real Service (30) =-\n"}) {
      // Lines are looked up one by one, so their order is not checked.
      EXPECT_NE(out.find(line), std::string::npos) << line;
    }
    // The key is four letters K, 4b in hex. The search covers the whole text, so no other value
    // used in this test may print as 4b.
    EXPECT_EQ(out.find("4b"), std::string::npos) << "no key byte";
    EXPECT_EQ(out.find("sslProtos.entries[01]"), std::string::npos) << "only the leading known codes";
    close_both(rs);
  });
}

}  // namespace
}  // namespace duza
