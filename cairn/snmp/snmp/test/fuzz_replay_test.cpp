// The fuzzer's datagrams replayed under the debug build's sanitizers: every
// seed (golden encodings, net-snmp's datagrams, the communities' edge cases)
// and mutations of them (bytes changed, cut, grown), each read to its end.
// The requests of a known community reach the command responder and are
// answered; its traps reach the call-out; the rest is answered by nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "datagrams.h"
#include "runtime_fixture.h"
#include "snmp_test_message.h"

namespace cairn {
namespace {

using snmp_test::Bytes;

std::map<std::string, Bytes> seeds() {
  std::map<std::string, Bytes> all;
  for (const auto& entry : std::filesystem::directory_iterator(SNMP_FUZZ_SEEDS)) {
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    all[entry.path().stem().string()] = snmp_test::bytesOf(text);
  }
  return all;
}

// An answer's message header, read field by field: the engine's value
// decoder refuses the exception values (noSuchObject and the others) that
// answers carry, so the bindings are only counted.
struct Answer {
  bool whole = false;  // the outer SEQUENCE's length is the datagram's
  int version = -1;
  std::string community;
  int type = -1;
  uint32_t requestId = 0, errorStatus = 0, errorIndex = 0;
  unsigned bindings = 0;
};

Answer answerOf(const Bytes& datagram) {
  Answer a;
  std::vector<unsigned char> copy(datagram.begin(), datagram.end());
  asn1istream is(copy.data(), int(copy.size()));
  if (is.get() != 0x30) return a;
  const uint32_t length = is.getLength();
  a.whole = is.good() && is.tellg() + length == copy.size();
  asnObj version, community, id, status, index;
  is >> version >> community;
  a.version = version.asInt();
  a.community.assign(reinterpret_cast<const char*>(community.data()), community.length());
  a.type = is.readContext();
  is >> id >> status >> index;
  a.requestId = id.word(0);
  a.errorStatus = status.word(0);
  a.errorIndex = index.word(0);
  is.readSequence();
  while (is.good() && !is.atEnd() && is.get() == 0x30) {
    const uint32_t skip = is.getLength();
    for (uint32_t i = 0; i < skip && is.good(); ++i) is.get();
    if (is.good()) ++a.bindings;
  }
  return a;
}

TEST(SnmpFuzzReplay, SeedsReachTheApplicationsOfTheirTypes) {
  struct Case {
    const char* seed;
    bool accepted;
    int notified;
    // The answer (none when bindings is 0): its error status and index and
    // its number of bindings.
    uint32_t errorStatus, errorIndex, bindings;
  };
  const Case cases[] = {
      {"community_public", true, 0, 0, 0, 1},   {"snmpget_v1", true, 0, 2, 1, 1},
      {"snmpget_v2c", true, 0, 0, 0, 2},        {"snmpgetnext_v1", true, 0, 2, 1, 1},
      {"snmpbulkget", true, 0, 0, 0, 3},        {"snmpset_types", true, 0, 2, 1, 7},
      {"snmptrap_v1", true, 1, 0, 0, 0},        {"snmptrap_v2c", true, 1, 0, 0, 0},
      {"community_integer", false, 0, 0, 0, 0}, {"community_long", false, 0, 0, 0, 0},
      {"community_nul", false, 0, 0, 0, 0},     {"golden_identifiers", false, 0, 0, 0, 0},
      {"golden_values", false, 0, 0, 0, 0},     {"snmpget_v3_u0", true, 0, 0, 0, 1},
      {"snmpget_v3_u1", true, 0, 0, 0, 1},      {"snmpget_v3_u2", true, 0, 0, 0, 1},
      {"snmpget_v3_u3", true, 0, 0, 0, 1},
  };
  const std::map<std::string, Bytes> all = seeds();
  ASSERT_EQ(all.size(), std::size(cases)) << "each seed has its case";
  loadmod::test::in_module([&] {
    snmp_fuzz::set_up();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.seed);
      ASSERT_TRUE(all.count(c.seed));
      const Bytes& seed = all.at(c.seed);
      const snmp_fuzz::Outcome seen = snmp_fuzz::read_one(seed.data(), seed.size());
      EXPECT_EQ(seen.accepted, c.accepted) << seen.outcome;
      EXPECT_EQ(seen.notified, c.notified);
      if (c.bindings == 0) {
        EXPECT_TRUE(seen.answer.empty()) << snmp_test::hex(seen.answer);
        continue;
      }
      EXPECT_EQ(seen.outcome, snmpStats::noError);
      // The packet flow answers as the application did (a new salt each
      // time under privacy).
      EXPECT_EQ(seen.flowed.size(), seen.answer.size());
      if (std::string(c.seed).rfind("snmpget_v3", 0) == 0) {
        EXPECT_EQ(answerOf(seen.answer).version, 3);
        continue;
      }
      // A whole Response of the request's version, community and ID.
      const snmp_test::Envelope asked = snmp_test::readEnvelope(seed);
      ASSERT_TRUE(asked.pdu);
      const Answer answer = answerOf(seen.answer);
      EXPECT_TRUE(answer.whole) << snmp_test::hex(seen.answer);
      EXPECT_EQ(answer.version, asked.version);
      EXPECT_EQ(answer.community, asked.community);
      EXPECT_EQ(answer.type, GET_RSP_MSG);
      EXPECT_EQ(answer.requestId, requestIdOf(*asked.pdu));
      EXPECT_EQ(answer.errorStatus, c.errorStatus);
      EXPECT_EQ(answer.errorIndex, c.errorIndex);
      EXPECT_EQ(answer.bindings, c.bindings) << snmp_test::hex(seen.answer);
    }
  });
}

TEST(SnmpFuzzReplay, MutatedSeedsEndAndWhatIsAnsweredIsAResponse) {
  std::vector<Bytes> inputs;
  for (const auto& [name, bytes] : seeds()) inputs.push_back(bytes);
  int accepted = 0, answered = 0;
  loadmod::test::in_module([&] {
    snmp_fuzz::set_up();
    std::mt19937 bits(225);
    for (int round = 0; round < 8000; ++round) {
      Bytes input = inputs[bits() % inputs.size()];
      switch (bits() % 3) {
        case 0:
          for (int flips = 1 + int(bits() % 6); flips > 0; --flips) input[bits() % input.size()] = uint8_t(bits());
          break;
        case 1: input.resize(bits() % (input.size() + 1)); break;
        default: input.insert(input.begin() + long(bits() % input.size()), bits() % 64, uint8_t(bits())); break;
      }
      const snmp_fuzz::Outcome seen = snmp_fuzz::read_one(input.data(), input.size());
      accepted += seen.accepted;
      if (seen.answer.empty()) continue;
      ++answered;
      SCOPED_TRACE(snmp_test::hex(input));
      EXPECT_LE(seen.answer.size(), 1450u);
      const Answer answer = answerOf(seen.answer);
      EXPECT_TRUE(answer.whole);
      if (answer.version != 3) {
        EXPECT_EQ(answer.type, GET_RSP_MSG);
      }
    }
  });
  // Enough of the mutations stay messages of a known community to keep the
  // applications in the replay.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(answered, 50);
}

}  // namespace
}  // namespace cairn
