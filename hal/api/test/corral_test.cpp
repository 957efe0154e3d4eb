// The virtual-services requests of the HAL client: one row per function
// (number, size, tag and each field at its offset as the fake agent records
// it), what sends nothing, the fake mode's replies to the caller itself, and
// the fake agent's CORRAL service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hal/api/hal_corral_api.h"
#include "hal/api/halapi.h"
#include "hal_fixture.h"

namespace hal::test {
namespace {

// Nonzero, so that a subscriber byte left at 0 does not pass expect_fields.
constexpr uint8_t kVs = 7;  // the vSwitch of every request

// Byte i holds first + i, cut to eight bits, so a record copied from a shifted offset or from the
// wrong source shows up. A 12-byte hal_RSInfo_s from 0x40 reads 0x40 to 0x4B, and the next one
// starts at 0x50.
template <class Record>
Record patterned(uint8_t first) {
  Record r;
  for (size_t i = 0; i < Record::kSize; ++i) r.bytes[i] = uint8_t(first + i);
  return r;
}

// The bytes of n records that lie one after another. This holds only while a record's size in
// memory equals its kSize, as the second record is taken to begin at b + kSize.
template <class Record>
std::vector<uint8_t> image(const Record* records, size_t n) {
  const auto* b = reinterpret_cast<const uint8_t*>(records);
  return {b, b + n * Record::kSize};
}

// One expected request. The destination is an argument of the call, so the same row serves three
// uses: sent to the agent, refused for process 0, and returned to the caller in fake mode. The
// reply's number is not stored, as it is number + 1 for every row.
struct Row {
  const char* function;
  std::function<uint32_t(ose::PROCESS)> call;
  ose::SIGSELECT number;
  ose::OSBUFSIZE size;
  // 1234 in every row but query_pip, whose tag is the pool's id, 0x606.
  uint32_t tag;
  // Offsets here and in the next two lists count from the start of the signal, whose first four
  // bytes are its number. The fields of the common header are not listed, as expect_fields checks
  // them for every row.
  std::vector<std::pair<size_t, uint32_t>> words;                    // 32-bit fields
  std::vector<std::pair<size_t, uint8_t>> bytes = {};                // 8-bit fields
  std::vector<std::pair<size_t, std::vector<uint8_t>>> blocks = {};  // records as copied
};

// Every request function, with the records they copy.
struct Requests {
  // The starting bytes are chosen so that no pattern wraps: the longest record, 200 bytes from
  // 0x10, ends at 0xD7. So no byte of these records is 0, and a field that should have been
  // cleared cannot pass by chance.
  hal_virtual_service_s vs = patterned<hal_virtual_service_s>(0x10);
  hal_real_service_s rs[2] = {patterned<hal_real_service_s>(0x20), patterned<hal_real_service_s>(0x30)};
  hal_RSInfo_s targets[3] = {patterned<hal_RSInfo_s>(0x40), patterned<hal_RSInfo_s>(0x50),
                             patterned<hal_RSInfo_s>(0x60)};
  hal_TTEInfo_s engines[1] = {patterned<hal_TTEInfo_s>(0x70)};
  hal_static_nat_s snat = patterned<hal_static_nat_s>(0x80);
  hal_dynamic_nat_s dnat = patterned<hal_dynamic_nat_s>(0x90);
  hal_dnat_subnet_s subnets[2] = {patterned<hal_dnat_subnet_s>(0xA0), patterned<hal_dnat_subnet_s>(0xB0)};
  hal_pip_range_s ranges[2] = {patterned<hal_pip_range_s>(0xC0), patterned<hal_pip_range_s>(0xD0)};
  hal_rg_entry_s members[2] = {patterned<hal_rg_entry_s>(0xE0), patterned<hal_rg_entry_s>(0xE8)};

  // What the virtual service and the real services become on the way.
  std::vector<uint8_t> sentVs() const {
    // Works on a copy, since vs itself is what add_vs is given. The result is the 200 bytes
    // expected at offset 32 of the 232-byte request: kRgId cleared, kClientHash set to 0x40 and
    // the rest as patterned.
    hal_virtual_service_s v = vs;
    ose::put32(v.bytes, v.kRgId, 0);
    ose::put8(v.bytes, v.kClientHash, 0x40);
    return image(&v, 1);
  }
  std::vector<uint8_t> sentRs() const {
    // Both records are changed alike and stay adjacent, which gives the 264 bytes expected at
    // offset 188 of the request that adds a group of two.
    hal_real_service_s r[2] = {rs[0], rs[1]};
    for (hal_real_service_s& one : r) ose::put32(one.bytes, one.kRgId, 0);
    return image(r, 2);
  }

  // The calls keep pointers into this object, so it must outlive the rows. The expected images are
  // taken when rows() runs: a record changed later would be sent changed and no longer match its
  // row.
  std::vector<Row> rows() {
    // Similar functions differ in layout, so copy no row without checking it. pip_add has the
    // count at 32 and the pool at 36, while pip_delete has them the other way round. delete_rs
    // puts a count of 1 at 36 and the id at 40, while enable_rs has the id at 32 and, at 36 bytes,
    // no room for its 0xAAAA. The group add without records is 188 bytes, and with two it is 188 +
    // 2 * 132 = 452.
    return {
        {"register", [](ose::PROCESS p) { return halapi_corral_register(kVs, p); }, 0x11a0, 32, 1234, {}, {{29, 1}}},
        {"deregister", [](ose::PROCESS p) { return halapi_corral_deregister(kVs, p); }, 0x11a2, 32, 1234, {}},
        {"add_vs",
         [this](ose::PROCESS p) { return halapi_corral_add_vs(kVs, &vs, p); },
         0x11a4,
         232,
         1234,
         {},
         {},
         {{32, sentVs()}}},
        {"enable_vs",
         [](ose::PROCESS p) { return halapi_corral_enable_vs(kVs, 0x101, p); },
         0x11a8,
         36,
         1234,
         {{32, 0x101}}},
        {"disable_vs",
         [](ose::PROCESS p) { return halapi_corral_disable_vs(kVs, 0x101, 9, p); },
         0x11aa,
         40,
         1234,
         {{32, 0x101}},
         {{36, 9}}},
        {"delete_vs",
         [](ose::PROCESS p) { return halapi_corral_delete_vs(kVs, 0x101, p); },
         0x11ac,
         36,
         1234,
         {{32, 0x101}}},
        {"query_vs",
         [](ose::PROCESS p) { return halapi_corral_query_vs(kVs, 0x101, p); },
         0x11a6,
         312,
         1234,
         {{32, 0x101}, {36, 0}}},
        {"add_sg of none",
         [](ose::PROCESS p) { return halapi_corral_add_sg(kVs, 0x202, 0x101, 3, 1, 0, nullptr, p, 1); },
         0x11ae,
         188,
         1234,
         {{32, 0x101}, {40, 0x202}, {176, 0}},
         {{172, 1}, {173, 3}, {184, 1}}},
        {"add_sg of two",
         [this](ose::PROCESS p) { return halapi_corral_add_sg(kVs, 0x202, 0x101, 3, 1, 2, rs, p, 0); },
         0x11ae,
         188 + 2 * 132,
         1234,
         {{32, 0x101}, {40, 0x202}, {176, 2}},
         {{172, 1}, {173, 3}, {184, 0}},
         {{188, sentRs()}}},
        {"delete_sg",
         [](ose::PROCESS p) { return halapi_corral_delete_sg(kVs, 0x202, p); },
         0x11b0,
         36,
         1234,
         {{32, 0x202}}},
        {"enable_rs",
         [](ose::PROCESS p) { return halapi_corral_enable_rs(kVs, 0x303, 0xAAAA, p); },
         0x11d6,
         36,
         1234,
         {{32, 0x303}}},
        {"disable_rs",
         [](ose::PROCESS p) { return halapi_corral_disable_rs(kVs, 0x303, 0xAAAA, 1, p); },
         0x11d8,
         40,
         1234,
         {{32, 0x303}},
         {{36, 1}}},
        {"delete_rs",
         [](ose::PROCESS p) { return halapi_corral_delete_rs(kVs, 0x303, p); },
         0x11da,
         44,
         1234,
         {{36, 1}, {40, 0x303}}},
        {"query_rs",
         [](ose::PROCESS p) { return halapi_corral_query_rs(kVs, 0x303, p); },
         0x11b2,
         240,
         1234,
         {{32, 0x303}, {36, 0}}},
        {"write_rs_target_table",
         [this](ose::PROCESS p) { return halapi_write_rs_target_table(kVs, 0x101, 1, 3, targets, p); },
         0x11b6,
         52 + 36,
         1234,
         {{32, 0x101}, {40, 3}, {44, 3}, {48, 0}},
         {{36, 1}},
         {{52, image(targets, 3)}}},
        {"write_tte_target_table",
         [this](ose::PROCESS p) { return halapi_write_tte_target_table(kVs, 0x102, 2, 1, engines, p); },
         0x11b6,
         52 + 12,
         1234,
         {{32, 0x102}, {40, 1}, {44, 1}, {48, 0}},
         {{36, 2}},
         {{52, image(engines, 1)}}},
        {"add_snat",
         [this](ose::PROCESS p) { return halapi_corral_add_snat(kVs, 0x404, &snat, p); },
         0x11ca,
         80,
         1234,
         {{32, 0x404}},
         {},
         {{36, image(&snat, 1)}}},
        {"enable_snat",
         [](ose::PROCESS p) { return halapi_corral_enable_snat(kVs, 0x404, p); },
         0x11cc,
         36,
         1234,
         {{32, 0x404}}},
        {"disable_snat",
         [](ose::PROCESS p) { return halapi_corral_disable_snat(kVs, 0x404, p); },
         0x11ce,
         36,
         1234,
         {{32, 0x404}}},
        {"delete_snat",
         [](ose::PROCESS p) { return halapi_corral_delete_snat(kVs, 0x404, p); },
         0x11d0,
         36,
         1234,
         {{32, 0x404}}},
        {"query_snat",
         [](ose::PROCESS p) { return halapi_corral_query_snat(kVs, 0x404, p); },
         0x11d2,
         128,
         1234,
         {{32, 0x404}, {36, 0}}},
        {"add_dnat",
         [this](ose::PROCESS p) { return halapi_corral_add_dnat(kVs, &dnat, 2, subnets, p); },
         0x11c0,
         56 + 32,
         1234,
         {{48, 0}, {52, 2}},
         {},
         {{32, std::vector<uint8_t>(dnat.bytes, dnat.bytes + 16)}, {56, image(subnets, 2)}}},
        {"enable_dnat",
         [](ose::PROCESS p) { return halapi_corral_enable_dnat(kVs, 0x505, p); },
         0x11c2,
         36,
         1234,
         {{32, 0x505}}},
        {"disable_dnat",
         [](ose::PROCESS p) { return halapi_corral_disable_dnat(kVs, 0x505, p); },
         0x11c4,
         36,
         1234,
         {{32, 0x505}}},
        {"delete_dnat",
         [](ose::PROCESS p) { return halapi_corral_delete_dnat(kVs, 0x505, p); },
         0x11c6,
         36,
         1234,
         {{32, 0x505}}},
        {"query_dnat",
         [](ose::PROCESS p) { return halapi_corral_query_dnat(kVs, 0x505, p); },
         0x11c8,
         160,
         1234,
         {{32, 0x505}, {36, 0}}},
        {"pip_add",
         [this](ose::PROCESS p) { return halapi_corral_pip_add(kVs, 0x606, 2, ranges, p); },
         0x11dc,
         40 + 24,
         1234,
         {{32, 2}, {36, 0x606}},
         {},
         {{40, image(ranges, 2)}}},
        {"pip_delete",
         [this](ose::PROCESS p) { return halapi_corral_pip_delete(kVs, 0x606, 2, ranges, p); },
         0x11de,
         40 + 24,
         1234,
         {{32, 0x606}, {36, 2}},
         {},
         {{40, image(ranges, 2)}}},
        {"query_pip",
         [](ose::PROCESS p) { return halapi_corral_query_pip(kVs, 0x606, p); },
         0x11e2,
         68,
         0x606,
         {{32, 0x606}, {36, 0}}},
        {"rg_add",
         [this](ose::PROCESS p) { return halapi_corral_rg_add(kVs, 0x707, 5, 2, members, p); },
         0x11e4,
         44 + 16,
         1234,
         {{32, 0x707}, {40, 2}},
         {{36, 5}},
         {{44, image(members, 2)}}},
        {"rg_delete",
         [](ose::PROCESS p) { return halapi_corral_rg_delete(kVs, 0x707, p); },
         0x11e6,
         36,
         1234,
         {{32, 0x707}}},
    };
  }
};

// Serves both for what the agent recorded and for a fake reply turned into a FakeRequest. The
// version, the flags and the subscriber must be the same in every request. Bytes that neither
// these checks nor the row name are not compared.
void expect_fields(const FakeRequest& r, const Row& row) {
  EXPECT_EQ(r.size(), row.size);
  EXPECT_EQ(r.u32(HalHeader::kVersion), 0u);
  EXPECT_EQ(r.u8(HalHeader::kFlags), 0);
  EXPECT_EQ(r.u32(HalHeader::kTag), row.tag);
  EXPECT_EQ(r.u8(HalCorralHeader::kSubscriber), kVs);
  for (auto [off, value] : row.words) EXPECT_EQ(r.u32(off), value) << "+" << off;
  for (auto [off, value] : row.bytes) EXPECT_EQ(r.u8(off), value) << "+" << off;
  for (const auto& [off, bytes] : row.blocks) {
    // Must come before the iterators below are formed, as a short signal would put them beyond the
    // end of its bytes. A failure leaves this function only, so the calling test goes on with its
    // next row.
    ASSERT_LE(off + bytes.size(), r.size());
    EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + off, r.bytes.begin() + off + bytes.size()), bytes) << "+" << off;
  }
}

// Reads the pool of the process that calls it, so two readings can be compared only when the same
// process takes both.
uint32_t buffers_in_use() { return ose::get_poolcb(ose::get_sig_poolid(ose::current_process()))->buffers_in_use; }

// Adds to HalTest what fake mode needs. A fake-mode test calls fakeKeys() first, then bindFake()
// inside run, and then collects its replies with own().
class HalCorral : public HalTest {
 protected:
  // Fake mode, with the key written before run; the agent runs, to show
  // that nothing reaches it.
  void fakeKeys() { keys("FAKE_OUT_HAL \"1\"\n"); }
  void bindFake() {
    agent.start();
    // Starts at a value other than the expected 0, so the check below shows that halapi_init wrote
    // it. In fake mode the process handed out is 0 even though the agent is running.
    ose::PROCESS out = 0x55;
    ASSERT_EQ(halapi_init(&out), 0u);
    ASSERT_EQ(out, 0u);
    ASSERT_TRUE(halapi_corral_fake_out());
  }
  // A reply the caller sent itself.
  ose::SIGNAL* own(ose::SIGSELECT number) { return next(number, ose::current_process()); }
};

TEST_F(HalCorral, EachFunctionSendsItsRequestAndTheReplyReachesTheMainLoop) {
  keys("");
  run([&] {
    agent.start();
    Requests requests;
    for (const Row& row : requests.rows()) {
      SCOPED_TRACE(row.function);
      ASSERT_EQ(row.call(agent.pid()), 0u);
      // Waiting for the reply also orders the two processes: once it is here the agent has served
      // the request, and its record can be looked up below.
      ose::SIGNAL* reply = next(row.number + 1, agent.pid());
      ASSERT_NE(reply, nullptr) << "request + 1 from the agent";
      // The agent hands the tag back, so a caller can match a reply to its request: 0x606 for
      // query_pip and 1234 for the others.
      EXPECT_EQ(ose::get32(reply, HalHeader::kTag), row.tag);
      // A received signal belongs to the receiver. Without this each row would leave one more
      // buffer in use.
      ose::free_buf(&reply);
      const FakeRequest* sent = agent.last(row.number);
      ASSERT_NE(sent, nullptr);
      expect_fields(*sent, row);
    }
  });
}

TEST_F(HalCorral, WithoutAnAgentOrWithoutARecordNothingIsAllocatedOrSent) {
  keys("");
  run([&] {
    agent.start();
    Requests requests;
    // Taken after the agent and the records are set up, so that only the calls below can change
    // the count.
    const uint32_t before = buffers_in_use();
    // With process 0 and fake mode off, even a call with good records returns 1. In fake mode the
    // same calls succeed.
    for (const Row& row : requests.rows()) EXPECT_EQ(row.call(0), 1u) << row.function;
    struct Refused {
      const char* what;
      // The two target-table functions answer 5 for a missing table, the others 1. The table is
      // checked before the agent: without a table the result is 5 even for process 0, while with
      // one the loop above gets 1 for process 0.
      uint32_t result;
      std::function<uint32_t()> call;
    };
    const ose::PROCESS a = agent.pid();
    // The last entry guards the size computation. A group of 0x7FFFFFFF records needs 188 +
    // 0x7FFFFFFF * 132 bytes, which cut to 32 bits would be only 56. The function must refuse the
    // count and not allocate that small buffer and copy past its end.
    const Refused refused[] = {
        {"a virtual service of none", 1, [&] { return halapi_corral_add_vs(kVs, nullptr, a); }},
        {"a static NAT entry of none", 1, [&] { return halapi_corral_add_snat(kVs, 1, nullptr, a); }},
        {"a dynamic NAT entry of none", 1,
         [&] { return halapi_corral_add_dnat(kVs, nullptr, 2, requests.subnets, a); }},
        {"dynamic NAT subnets of none", 1, [&] { return halapi_corral_add_dnat(kVs, &requests.dnat, 0, nullptr, a); }},
        {"a target table of none", 5, [&] { return halapi_write_rs_target_table(kVs, 1, 1, 3, nullptr, a); }},
        {"a target table of none to no agent", 5,
         [&] { return halapi_write_rs_target_table(kVs, 1, 1, 3, nullptr, 0); }},
        {"an engine table of none", 5, [&] { return halapi_write_tte_target_table(kVs, 1, 2, 1, nullptr, a); }},
        {"a group larger than any buffer", 1,
         [&] { return halapi_corral_add_sg(kVs, 1, 1, 0, 0, 0x7FFFFFFF, requests.rs, a, 1); }},
    };
    for (const Refused& r : refused) EXPECT_EQ(r.call(), r.result) << r.what;
    EXPECT_EQ(buffers_in_use(), before);
    // Lets the agent run before its list is read. Without this the list could be empty only
    // because a signal had not been served yet.
    settle();
    EXPECT_TRUE(agent.requests.empty());
  });
}

// ---------------------------------------------------------------------------
// Fake mode

TEST_F(HalCorral, EveryRequestComesBackToTheCallerAsItsSuccessfulReply) {
  fakeKeys();
  run([&] {
    bindFake();
    Requests requests;
    for (const Row& row : requests.rows()) {
      // These numbers cover seven rows, as both group adds share 0x11ae. The two tests after this
      // one check their replies, which carry handles and counters that a row does not describe.
      const ose::SIGSELECT built[] = {0x11ae, 0x11a6, 0x11b2, 0x11c8, 0x11d2, 0x11e2};
      if (std::find(std::begin(built), std::end(built), row.number) != std::end(built))
        continue;  // the group add and the queries have builders of their own
      // The process given must make no difference in fake mode: 0 is not refused, and a real agent
      // is not sent to.
      for (ose::PROCESS pid : {ose::PROCESS(0), agent.pid()}) {
        SCOPED_TRACE(std::string(row.function) + (pid ? " to the agent" : " to 0"));
        ASSERT_EQ(row.call(pid), 0u);
        ose::SIGNAL* reply = own(row.number + 1);
        ASSERT_NE(reply, nullptr) << "also the register, deregister, target-table and NAT enables";
        EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), 0);
        const auto* b = reinterpret_cast<const uint8_t*>(reply);
        // The whole reply is copied into a FakeRequest so that the row's checks apply to it: in
        // fake mode the request itself comes back, every field in place, under the next number.
        // The 0 fills a member that expect_fields does not read. The copy is made before the
        // buffer is freed below.
        expect_fields({row.number, 0, std::vector<uint8_t>(b, b + ose::sigsize(&reply))}, row);
        ose::free_buf(&reply);
      }
    }
    settle();
    EXPECT_TRUE(agent.requests.empty()) << "nothing reaches the agent";
  });
}

TEST_F(HalCorral, AGroupAddAndItsContinuationComeBackWithAHandleForEveryRecord) {
  fakeKeys();
  run([&] {
    bindFake();
    Requests requests;
    // Two records with process 0. The last argument, 1, is the byte expected at offset 184, and
    // the arguments 3 and 1 before the count go to 173 and 172.
    ASSERT_EQ(halapi_corral_add_sg(kVs, 0x202, 0x101, 3, 1, 2, requests.rs, 0, 1), 0u);
    ose::SIGNAL* reply = own(0x11af);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::sigsize(&reply), 188u + 2 * 132);
    EXPECT_EQ(ose::get32(reply, 32), 0x101u);
    EXPECT_EQ(ose::get32(reply, 40), 0x202u);
    EXPECT_EQ(ose::get8(reply, 172), 1);
    EXPECT_EQ(ose::get32(reply, 176), 2u);
    EXPECT_EQ(ose::get8(reply, 184), 1);
    EXPECT_EQ(ose::get8(reply, HalCorralHeader::kSubscriber), kVs);
    for (size_t i = 0; i < 2; ++i) {
      // The records start at 188 and are 132 bytes apart, so the second one is at 320. Both get
      // the same handle.
      const size_t record = 188 + i * 132;
      EXPECT_EQ(ose::get32(reply, record + hal_real_service_s::kHandle), 0xBEEFDEADu);
      // Compares the first word only, enough to see that each record is in its own place and that
      // setting the handle did not disturb its start.
      EXPECT_EQ(ose::get32(reply, record), ose::get32(requests.rs[i].bytes, 0)) << "the record as given";
    }
    ose::free_buf(&reply);
    // A count of 0 with no record array is a valid group: the reply is the fixed 188 bytes and
    // nothing follows them.
    ASSERT_EQ(halapi_corral_add_sg(kVs, 0x203, 0x101, 0, 1, 0, nullptr, 0, 1), 0u);
    reply = own(0x11af);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::sigsize(&reply), 188u);
    ose::free_buf(&reply);

    // The continuation takes no process, as it exists for fake mode only. Its fixed part is
    // shorter than the group add's, so the records start at 52, the size is 52 + 2 * 132 = 316,
    // and the group and the count are at 36 and 40.
    ASSERT_EQ(halapi_fake_corral_add_rs(kVs, 0x101, 0x202, 2, requests.rs, 1), 0u);
    reply = own(0x11d5);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ose::sigsize(&reply), 52u + 2 * 132);
    EXPECT_EQ(ose::get32(reply, 36), 0x202u);
    EXPECT_EQ(ose::get32(reply, 40), 2u);
    // Looks at the second record, at 52 + 132 = 184, which shows that the handles are not written
    // to the first one alone.
    EXPECT_EQ(ose::get32(reply, 52 + 132 + hal_real_service_s::kHandle), 0xBEEFDEADu);
    ose::free_buf(&reply);
    settle();
    EXPECT_TRUE(agent.requests.empty());
  });
}

TEST_F(HalCorral, TheQueriesCountFromTheTickBytes) {
  fakeKeys();
  run([&] {
    bindFake();
    // The sums after the queries at the ticks seen: a and b from the tick's
    // low 16 bits.
    uint64_t a = 0, b = 0, a2 = 0, b2 = 0;
    // Repeats the fake query's arithmetic. At tick 0x1234 the low byte is 52 and the high byte 18,
    // so the four sums grow by 52, 18, 2704 and 324. Higher bits of the tick play no part.
    auto add = [&](ose::OSTICK t) {
      const uint64_t low = t & 0xFF, high = (t >> 8) & 0xFF;
      a += low, b += high, a2 += low * low, b2 += high * high;
    };
    // The four sums are adjacent 64-bit fields. In the virtual service's reply they start at 240
    // and lie at 240, 248, 256 and 264, just before the 32-bit counters at 272.
    auto expect_sums = [&](ose::SIGNAL* reply, size_t at) {
      EXPECT_EQ(ose::get64(reply, at), a);
      EXPECT_EQ(ose::get64(reply, at + 8), b);
      EXPECT_EQ(ose::get64(reply, at + 16), a2);
      EXPECT_EQ(ose::get64(reply, at + 24), b2);
    };
    for (int round = 0; round < 2; ++round) {
      // Moves the clock by 0x1234 and then by 0x1335, so that both low bytes of the tick change
      // from one round to the next.
      ose::delay(0x1234 + 0x101 * round);
      // Must stay directly before the query. The sums match only if the query sees the same tick,
      // so nothing that waits may come between them.
      add(ose::get_ticks());
      ASSERT_EQ(halapi_corral_query_vs(kVs, 0x101, 0), 0u);
      ose::SIGNAL* vs = own(0x11a7);
      ASSERT_NE(vs, nullptr);
      EXPECT_EQ(ose::sigsize(&vs), 312u);
      EXPECT_EQ(ose::get32(vs, 32), 0x101u);
      EXPECT_EQ(ose::get32(vs, 168), 0x101u);
      EXPECT_EQ(ose::get32(vs, 36), 0u);
      // In the second round the reply must hold both ticks' shares, which shows that the totals
      // are kept between queries. The two counters after them read the same in both rounds.
      expect_sums(vs, 240);
      EXPECT_EQ(ose::get32(vs, 272), 1234u);
      EXPECT_EQ(ose::get32(vs, 276), 5678u);
      ose::free_buf(&vs);
    }
    // If the low byte had been 0 at both ticks, a query that counted nothing would pass for the
    // first sum.
    EXPECT_GT(a, 0u) << "the ticks had bytes to count";

    // Starts over because each kind of query keeps totals of its own: the first query for a real
    // service does not include what the virtual service's queries added.
    a = b = a2 = b2 = 0;
    add(ose::get_ticks());
    ASSERT_EQ(halapi_corral_query_rs(kVs, 0x303, 0), 0u);
    ose::SIGNAL* rs = own(0x11b3);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(ose::get32(rs, 40), 0x303u);
    expect_sums(rs, 176);
    EXPECT_EQ(ose::get32(rs, 208), 2468u);
    EXPECT_EQ(ose::get32(rs, 212), 1357u);
    ose::free_buf(&rs);

    a = b = a2 = b2 = 0;
    add(ose::get_ticks());
    ASSERT_EQ(halapi_corral_query_snat(kVs, 0x404, 0), 0u);
    ose::SIGNAL* snat = own(0x11d3);
    ASSERT_NE(snat, nullptr);
    EXPECT_EQ(ose::sigsize(&snat), 128u);
    expect_sums(snat, 88);
    EXPECT_EQ(ose::get32(snat, 120), 0xDEADBEEFu);
    EXPECT_EQ(ose::get32(snat, 124), 0xDEADBEEFu);
    ose::free_buf(&snat);

    a = b = a2 = b2 = 0;
    // Runs twice without a delay, so both rounds may see the same tick, and the sums then simply
    // double. The four counters after the sums grow with each query, unlike those of the other
    // kinds: 200, 150, 2 and 1, then 400, 300, 4 and 2.
    for (uint32_t round = 1; round <= 2; ++round) {
      add(ose::get_ticks());
      ASSERT_EQ(halapi_corral_query_dnat(kVs, 0x505, 0), 0u);
      ose::SIGNAL* dnat = own(0x11c9);
      ASSERT_NE(dnat, nullptr);
      EXPECT_EQ(ose::sigsize(&dnat), 160u);
      EXPECT_EQ(ose::get32(dnat, 32), 0x505u);
      EXPECT_EQ(ose::get32(dnat, 40), 0x505u) << "where the layer finds the entry";
      expect_sums(dnat, 64);
      EXPECT_EQ(ose::get32(dnat, 96), 200 * round);
      EXPECT_EQ(ose::get32(dnat, 100), 150 * round);
      EXPECT_EQ(ose::get32(dnat, 104), 2 * round);
      EXPECT_EQ(ose::get32(dnat, 108), round);
      ose::free_buf(&dnat);
    }

    ASSERT_EQ(halapi_corral_query_pip(kVs, 0x606, 0), 0u);
    ose::SIGNAL* pool = own(0x11e3);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(ose::sigsize(&pool), 68u);
    // The pool's id is expected in the tag as well as at offset 32, as this query does not use the
    // common tag.
    EXPECT_EQ(ose::get32(pool, HalHeader::kTag), 0x606u);
    EXPECT_EQ(ose::get32(pool, 32), 0x606u);
    // Covers the seven words from 40 to 64, all that follows the first 40 bytes of the reply.
    for (size_t at = 40; at < 68; at += 4) EXPECT_EQ(ose::get32(pool, at), 0u) << "no counters, +" << at;
    ose::free_buf(&pool);
  });
}

// ---------------------------------------------------------------------------
// The fake agent's CORRAL service

TEST_F(HalCorral, TheFakeAgentKeepsTheObjectsHandlesAndCountersOfEachVSwitch) {
  keys("");
  run([&] {
    agent.start();
    const ose::PROCESS a = agent.pid();
    Requests requests;
    hal_virtual_service_s vs;
    ose::put32(vs.bytes, vs.kVsId, 0x101);
    ASSERT_EQ(halapi_corral_add_vs(kVs, &vs, a), 0u);
    ose::SIGNAL* added = next(0x11a5, a);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(ose::get8(added, HalHeader::kStatus), 0);
    // The last word of the 200-byte record that begins at 32.
    const uint32_t handle = ose::get32(added, 228);
    EXPECT_NE(handle, 0u) << "the service's handle";
    ose::free_buf(&added);
    // Looks into the agent's own state, to show that the handle in the reply is the one it keeps.
    // An entry that was missing would be created here with a handle other than the one replied.
    EXPECT_EQ(agent.corral.vSwitches[kVs].services[0x101].handle, handle);

    ose::put32(requests.rs[0].bytes, hal_real_service_s::kRsId, 0x303);
    ose::put32(requests.rs[1].bytes, hal_real_service_s::kRsId, 0x304);
    ASSERT_EQ(halapi_corral_add_sg(kVs, 0x202, 0x101, 0, 1, 2, requests.rs, a, 1), 0u);
    ose::SIGNAL* group = next(0x11af, a);
    ASSERT_NE(group, nullptr);
    // The handle is 16 bytes into each record, so the two are at 204 and 336.
    EXPECT_NE(ose::get32(group, 188 + 16), 0u);
    EXPECT_NE(ose::get32(group, 188 + 132 + 16), ose::get32(group, 188 + 16)) << "a handle per real service";
    ose::free_buf(&group);

    FakeCorralVSwitch& v = agent.corral.vSwitches[kVs];
    // Four different values, set straight in the agent's state while it has no request to serve,
    // so that counters in a wrong order are seen. The first and the last are checked, at 240 and
    // 264.
    v.services[0x101].counters = {1, 2, 3, 4};
    v.services[0x101].opened = 5;
    ASSERT_EQ(halapi_corral_query_vs(kVs, 0x101, a), 0u);
    ose::SIGNAL* counted = next(0x11a7, a);
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(ose::get32(counted, 32), 0x101u);
    EXPECT_EQ(ose::get32(counted, 40 + hal_virtual_service_s::kVsId), 0x101u);
    EXPECT_EQ(ose::get64(counted, 240), 1u);
    EXPECT_EQ(ose::get64(counted, 264), 4u);
    EXPECT_EQ(ose::get32(counted, 272), 5u);
    ose::free_buf(&counted);

    // The call still returns 0, because the request was sent. That the service is unknown is
    // learned only from the status in the reply.
    ASSERT_EQ(halapi_corral_disable_vs(kVs, 0x999, 1, a), 0u);
    ose::SIGNAL* unknown = next(0x11ab, a);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(ose::get8(unknown, HalHeader::kStatus), HalHeader::kStatusFailed) << "an unknown service";
    ose::free_buf(&unknown);

    hal_pip_range_s ranges[2];
    ose::put32(ranges[0].bytes, hal_pip_range_s::kLower, 0x0A000001);
    ose::put32(ranges[0].bytes, hal_pip_range_s::kUpper, 0x0A00000A);
    ose::put32(ranges[1].bytes, hal_pip_range_s::kLower, 0x0B000009);
    ose::put32(ranges[1].bytes, hal_pip_range_s::kUpper, 0x0B000001);
    // Two ranges come first and are refused, as the second one's lower address lies above its
    // upper one. Then the first range alone is accepted under the same pool id.
    for (uint32_t count : {2u, 1u}) {
      ASSERT_EQ(halapi_corral_pip_add(kVs, 0x606, count, ranges, a), 0u);
      ose::SIGNAL* pooled = next(0x11dd, a);
      ASSERT_NE(pooled, nullptr);
      EXPECT_EQ(ose::get8(pooled, HalHeader::kStatus), count == 2 ? 1 : 0) << "the second range is upside down";
      ose::free_buf(&pooled);
    }
    ASSERT_EQ(halapi_corral_query_pip(kVs, 0x606, a), 0u);
    ose::SIGNAL* pool = next(0x11e3, a);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(ose::get8(pool, HalHeader::kStatus), 0);
    // Both ends count: 0x0A00000A - 0x0A000001 + 1 = 10. Nothing from the refused add is included.
    EXPECT_EQ(ose::get32(pool, 40), 10u) << "the addresses of the pool";
    ose::free_buf(&pool);
  });
}

// The agent killed and started again: its new life watches a client that
// registers again, as its old life's watch ended with it, and the client's
// end removes its vSwitch's objects.
TEST_F(HalCorral, TheFakeAgentStartedAgainWatchesAClientThatRegistersAgain) {
  keys("");
  run([&] {
    agent.start();
    // Registers, waits to be told that the agent is back, registers again and then waits for a
    // signal that nobody sends, so it lives until it is killed. It asks agent.pid() anew each
    // time, as a process id kept from the first life would name a process that has ended.
    const ose::PROCESS client = spawn("corral.3", 16, [this] {
      halapi_corral_register(3, agent.pid());
      ose::SIGNAL* back = ose::receive(Sel{0x7E77});
      ose::free_buf(&back);
      halapi_corral_register(3, agent.pid());
      ose::receive(Sel{0x7E78});
    });
    // The client runs as a process of its own, so it needs time to register before its watch is
    // checked.
    settle();
    ASSERT_EQ(agent.corral.vSwitches[3].watched, client);
    agent.kill();
    agent.start();
    settle();
    // Four bytes are the signal number alone, which is all the client waits for.
    ose::SIGNAL* back = ose::alloc(4, 0x7E77);
    ose::send(&back, client);
    settle();
    EXPECT_EQ(agent.corral.vSwitches[3].watched, client);
    ose::kill_proc(client);
    settle();
    settle();
    // Uses count, as indexing the map would create the entry whose absence is tested.
    EXPECT_EQ(agent.corral.vSwitches.count(3), 0u) << "the vSwitch of the client that ended";
    // Exactly one entry, so the client's end was handled once although it registered in both of
    // the agent's lives.
    EXPECT_EQ(agent.corral.endedVSwitches, std::vector<uint8_t>{3});
  });
}

TEST_F(HalCorral, TheFakeAgentRefusesVSwitchesAboveTwoHundredFiftyAndOtherVersions) {
  keys("");
  run([&] {
    agent.start();
    const ose::PROCESS a = agent.pid();
    // Both sides of the limit and the largest value the byte can hold: 250 is accepted, 251 and
    // 255 are refused. The limit is the agent's, so the call itself returns 0 for all three.
    for (uint8_t subscriber : {uint8_t(250), uint8_t(251), uint8_t(255)}) {
      ASSERT_EQ(halapi_corral_register(subscriber, a), 0u);
      ose::SIGNAL* reply = next(0x11a1, a);
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(ose::get8(reply, HalHeader::kStatus), subscriber > 250 ? 1 : 0) << int(subscriber);
      ose::free_buf(&reply);
    }
    // Built by hand because the request functions send version 0. The 36 bytes are the number and
    // 32 more, which the next line clears before the version is set.
    ose::SIGNAL* old = ose::alloc(36, 0x11a8);
    std::memset(reinterpret_cast<uint8_t*>(old) + 4, 0, 32);
    ose::put32(old, HalHeader::kVersion, 2);
    ose::send(&old, a);
    ose::SIGNAL* refused = next(0x11a9, a);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(ose::get8(refused, HalHeader::kStatus), 1);
    EXPECT_EQ(ose::get32(refused, HalHeader::kReturnCode), HalHeader::kVersionMismatch);
    ose::free_buf(&refused);

    // The signal ends at 288, while one record needs 188 + 132 = 320. The agent must check the
    // announced count against the signal's size before it reads a record.
    ose::SIGNAL* shortGroup = ose::alloc(188 + 100, 0x11ae);
    std::memset(reinterpret_cast<uint8_t*>(shortGroup) + 4, 0, 184 + 100);
    ose::put32(shortGroup, 176, 1);  // one record announced, 100 bytes of it there
    ose::send(&shortGroup, a);
    ose::SIGNAL* noGroup = next(0x11af, a);
    ASSERT_NE(noGroup, nullptr);
    EXPECT_EQ(ose::get8(noGroup, HalHeader::kStatus), 1) << "records beyond the signal";
    ose::free_buf(&noGroup);
  });
}

TEST_F(HalCorral, TheEndOfARegisteredClientRemovesItsVSwitchsObjects) {
  keys("");
  run([&] {
    agent.start();
    const ose::PROCESS a = agent.pid();
    // Takes the agent's process by value, which is enough here as the agent is not started again.
    // After its two requests the client waits for a signal that is never sent and so stays alive
    // until it is killed.
    const ose::PROCESS client = spawn("corral.3", 16, [a] {
      hal_virtual_service_s vs;
      ose::put32(vs.bytes, vs.kVsId, 9);
      halapi_corral_register(3, a);
      halapi_corral_add_vs(3, &vs, a);
      ose::receive(Sel{0x7E77});
    });
    settle();
    ASSERT_EQ(agent.corral.vSwitches[3].services.count(9), 1u);
    EXPECT_EQ(agent.corral.vSwitches[3].watched, client);
    // Registered by the test's own process, which goes on living, so the removal below can be seen
    // to touch vSwitch 3 only. Its reply is awaited so that the registration is in place before
    // the client is killed.
    ASSERT_EQ(halapi_corral_register(4, a), 0u);
    ose::SIGNAL* registered = next(0x11a1, a);
    ASSERT_NE(registered, nullptr);
    ose::free_buf(&registered);
    ose::kill_proc(client);
    settle();
    settle();
    EXPECT_EQ(agent.corral.vSwitches.count(3), 0u) << "the vSwitch of the client that ended";
    EXPECT_EQ(agent.corral.endedVSwitches, std::vector<uint8_t>{3});
    EXPECT_EQ(agent.corral.vSwitches.count(4), 1u) << "another vSwitch stays";
    // Two processes are registered but only one ends, so a single attach signal may come back.
    EXPECT_EQ(agent.count(0x11ff), 1) << "the attach came back once";
  });
}

}  // namespace
}  // namespace hal::test
