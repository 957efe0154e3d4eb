/*
 * Runs the routing module against a fake driver and turns each request of a test into a single
 * call. A typical helper fills a signal, sends it to the agent, reduces the reply to status,
 * return code and detail, and then settles, so that a test can look at driver calls and tables
 * straight away. runVipr sets the frame: it installs the answers to removes, creates the module,
 * runs the body and destroys the module. Code that touches the module goes through act(). Helpers
 * that return a raw signal leave it to the caller to free.
 */
#include "vipr_fixture.h"

#include <malloc.h>

#include <cstring>
#include <ostream>

#include "ose/bytes.h"
#include "ose/test_kernel.h"
#include "utils/fmt.h"

#if APPLIANCE_SANITIZE
// The address sanitizer's count of the bytes the process holds (its
// header is not installed here).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace hal::test {

// The sanitizer replaces malloc, so its own count is needed in such a build. Otherwise uordblks
// gives the bytes in use on the heap, which leaves out large blocks that glibc maps separately.
size_t allocatedBytes() {
#if APPLIANCE_SANITIZE
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Without the cast the one-byte status would be printed as a character.
std::ostream& operator<<(std::ostream& out, const ViprAnswer& a) {
  return out << "{" << int(a.status) << ", " << a.rc << ", " << a.detail << "}";
}

// The realm is requested from inside the spawned process, so that this process, and not the test,
// is the sender. It then stays alive until kEnd arrives. The lambda copies agent and realmNo
// because it runs in another process, and settle() lets the request finish before the constructor
// returns.
IpLayer::IpLayer(const char* name, ose::PROCESS agent, uint32_t realmNo) {
  pid = ose::test::spawn(name, 20, [agent, realmNo] {
    using R = HalViprRealmAddReq;
    ose::SIGNAL* reply = ose::test::ask(agent, R::kNumber, R::kSize, R::kNumber + 1, [&](ose::SIGNAL* sig) {
      ose::put32(sig, R::kRealm, realmNo);
      ose::put8(sig, R::kAttach, 1);
      ose::put32(sig, R::kCredit, 120);
    });
    if (reply) ose::free_buf(&reply);
    ose::SIGNAL* end = ose::receive(ose::test::Sel{kEnd});
    ose::free_buf(&end);
  });
  settle();
}

bool IpLayer::end() {
  ose::SIGNAL* sig = ose::alloc(4, kEnd);
  ose::send(&sig, pid);
  const bool ended = endsWithin(pid);
  // Lets the consequences of the process ending run their course before the test looks at them.
  settle();
  return ended;
}

void ViprTest::runVipr(const std::function<void()>& body, uint32_t np, agent_plat_type_t platform) {
  runAso([&] {
    // An NP answers a remove with the key of what it removed.
    FakeNpdd::Answer routeRemoved, arpRemoved;
    routeRemoved.build = [](const FakeNpdd::Call& c, uint32_t, FakeNpdd::Upcall& u) {
      Bytes r(16);
      ose::put16(r.data(), 0, c.records[8]);
      ose::put16(r.data(), 4, ose::get16(c.records.data(), 0));
      ose::put32(r.data(), 8, ose::get32(c.records.data(), 4));
      u.data = r;
    };
    arpRemoved.build = [](const FakeNpdd::Call& c, uint32_t, FakeNpdd::Upcall& u) {
      // An ARP remove already has realm, handle and address in the order of the completion, so its
      // first 12 bytes are copied and padded to 24. The request must hold at least those 12.
      Bytes r(c.records.begin(), c.records.begin() + 12);
      r.resize(24);
      u.data = r;
    };
    driver->answer(NpddCall::ipps_delete_ucForwardingEntry, routeRemoved);
    driver->answer(NpddCall::ipps_delete_arpEntry, arpRemoved);
    act([&] { module = std::make_unique<ViprModule>(process->dispatcher, np, platform); });
    settle();
    body();
    // A failed ASSERT in the body returns only from the body, so the module is still destroyed
    // here.
    act([&] { module.reset(); });
  });
}

// The reply is expected under the request number plus one. agentPid, when set, takes precedence
// over the process of the fixture.
ose::SIGNAL* ViprTest::request(ose::SIGSELECT number, ose::OSBUFSIZE size,
                               const std::function<void(ose::SIGNAL*)>& fill) {
  return ose::test::ask(agentPid ? agentPid : process->pid, number, size, number + 1, fill);
}

ViprAnswer ViprTest::header(ose::SIGNAL* reply) {
  // A missing reply becomes 9, 9, 9, so that a comparison fails with a readable value instead of
  // reading through null.
  if (!reply) return {9, 9, 9};
  const ViprAnswer a{ose::get8(reply, HalHeader::kStatus), ose::get32(reply, HalHeader::kReturnCode),
                     ose::get32(reply, HalHeader::kDetail)};
  ose::free_buf(&reply);
  return a;
}

ViprAnswer ViprTest::answer(ose::SIGSELECT number, ose::OSBUFSIZE size, const std::function<void(ose::SIGNAL*)>& fill) {
  ViprAnswer a = header(request(number, size, fill));
  settle();
  return a;
}

ViprAnswer ViprTest::answer(ose::SIGNAL* sig) {
  const ose::PROCESS to = agentPid ? agentPid : process->pid;
  // The reply number must be read before the send, which gives the buffer away. The array is a
  // selection list: a count of 1, then the one number wanted.
  const ose::SIGSELECT reply[] = {1, ose::get32(sig, 0) + 1};
  ose::send(&sig, to);
  ViprAnswer a = header(ose::receive_from(1000, reply, to));
  settle();
  return a;
}

ViprAnswer ViprTest::realmAdd(uint32_t number, uint8_t subscriber, uint32_t credit, uint8_t supervise,
                              uint32_t ipIfIndex) {
  using R = HalViprRealmAddReq;
  return answer(R::kNumber, R::kSize, [&](ose::SIGNAL* sig) {
    ose::put32(sig, R::kRealm, number);
    ose::put8(sig, R::kSubscriber, subscriber);
    ose::put32(sig, R::kIpIfIndex, ipIfIndex);
    ose::put8(sig, R::kAttach, supervise);
    ose::put32(sig, R::kCredit, credit);
  });
}

ViprAnswer ViprTest::realmRm(uint32_t number) {
  return answer(HalViprRealmRmReq::kNumber, HalViprRealmRmReq::kSize,
                [&](ose::SIGNAL* sig) { ose::put32(sig, HalViprRealmRmReq::kRealm, number); });
}

ViprAnswer ViprTest::ifAdd(uint32_t realmNo, uint32_t ifIndex, uint32_t viprIfId) {
  using A = HalViprIfAddReq;
  return answer(A::kNumber, A::kSize, [&](ose::SIGNAL* sig) {
    ose::put32(sig, A::kRealm, realmNo);
    ose::put32(sig, A::kIfIndex, ifIndex);
    ose::put32(sig, A::kReserved, 1);
    ose::put32(sig, A::kMtu, 1500);
    ose::put32(sig, A::kIpIfId, viprIfId);
  });
}

ViprAnswer ViprTest::routesAdd(uint32_t realmNo, const std::vector<RouteOf>& routes) {
  return answer(hal::testing::routes_request(true, realmNo, routes));
}

ViprAnswer ViprTest::routesRm(uint32_t realmNo, const std::vector<RouteOf>& routes) {
  return answer(hal::testing::routes_request(false, realmNo, routes));
}

ViprAnswer ViprTest::arpAdd(uint32_t realmNo, uint32_t address, uint32_t ifIndex, uint8_t macLast) {
  using A = HalViprArpAddReq;
  return answer(A::kNumber, A::kSize, [&](ose::SIGNAL* sig) {
    ose::put32(sig, A::kRealm, realmNo);
    ose::put16(sig, A::kCount, 1);
    ose::put32(sig, A::kRecord, address);
    ose::put32(sig, A::kRecord + 4, ifIndex);
    // The MAC lies at bytes 8 to 13 of the record. A macLast of 0x11 gives 02:00:00:00:00:11,
    // while 0 also leaves out the 0x02, giving the all-zero MAC.
    if (macLast) ose::put8(sig, A::kRecord + 8, 0x02);
    ose::put8(sig, A::kRecord + 13, macLast);
  });
}

ViprAnswer ViprTest::arpRm(uint32_t realmNo, uint32_t address, uint32_t ifIndex) {
  using R = HalViprArpRmReq;
  return answer(R::kNumber, R::kSize, [&](ose::SIGNAL* sig) {
    ose::put32(sig, R::kRealm, realmNo);
    ose::put16(sig, R::kCount, 1);
    ose::put32(sig, R::kRecord, address);
    ose::put32(sig, R::kRecord + 4, ifIndex);
  });
}

void ViprTest::answerCounters(ose::OSTIME delayMs, uint16_t dropRecords) {
  FakeNpdd::Answer a;
  a.delayMs = delayMs;
  a.build = [dropRecords](const FakeNpdd::Call& c, uint32_t np, FakeNpdd::Upcall& u) {
    Bytes data;
    // Leaves out the last dropRecords records: with 4 asked for and 1 dropped, 3 are built and the
    // count below is 3 as well.
    for (uint32_t i = 0; i + dropRecords < c.count; ++i) {
      const uint16_t id = ose::get16(c.records.data(), i * 12);
      const size_t at = data.size();
      data.resize(at + 24);
      // data() is fetched anew after each resize, since growing may move the buffer.
      ose::put16(data.data(), at + 2, id);
      ose::put32(data.data(), at + 8, ose::get32(c.records.data(), i * 12 + 4));
      // The value tells which NP and counter it came from: NP 2 and id 7 give 2007.
      ose::put32(data.data(), at + 16, np * 1000 + id);
    }
    u.fields.count = uint16_t(c.count - dropRecords);
    u.data = data;
  };
  driver->answer(NpddCall::ipps_query_counterValues, a);
}

ose::SIGNAL* ViprTest::globalStats(uint32_t realmNo, uint8_t clear) {
  return request(HalViprGlobalStatsReq::kNumber, HalViprGlobalStatsReq::kSize, [&](ose::SIGNAL* sig) {
    ose::put32(sig, 28, realmNo);
    ose::put8(sig, 32, clear);
  });
}

std::vector<std::string> ViprTest::routeTable(uint32_t realmNo) {
  settle();
  std::vector<std::string> lines;
  act([&] {
    SvcMod_VIPR_RealmInfo* r = realm(realmNo);
    // An unknown realm gives the same empty list as a realm without routes.
    if (!r) return;
    for (const auto& [key, object] : r->m_fwdTable->objects) {
      // The cast is unchecked and relies on this table holding route objects only.
      auto* route = static_cast<SvcMod_ASO_Fwd_Object*>(object);
      char line[80];
      const uint32_t a = route->address();
      utils::snprintf(line, sizeof line, "%u.%u.%u.%u/%u t%u f%04X on %04X", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF,
                      a & 0xFF, route->prefixLength(), route->m_entryType, route->m_actionFlags, route->installed);
      lines.push_back(line);
    }
  });
  return lines;
}

}  // namespace hal::test
