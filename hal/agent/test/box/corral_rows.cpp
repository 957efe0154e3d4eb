// The corral rows client of the agents' box test, a management application:
// once the test writes /ftl0/services ("<address> <port> <port> <port>",
// and "HTTP" after them for an HTTP profile), the process "corralRows" makes
// in vSwitch 1 ("t1") the TCP health-check profile "tcp1" (a probe every
// 2 s, retries 1) or the HTTP profile "http1" ("GET /" every 2 s, retries 1,
// count 1), the host "web"
// at that address, its real services rs1, rs2 and rs3 on those ports, the
// group "sg" listing them checked by that profile and the L4FULCRUM service
// "shop" (10.1.1.50, TCP 80) over it, through the broker, and writes each
// answer to "/ftl0/corral_rows.log" ("profile <code>", "host <code>", "rs
// <code>", "group <code>", "service <code>"). Then the layer-5 service: a
// share of function card 1 for the vSwitch ("engine <code>"), the real
// services rs4 and rs5, the group "sg5" over them and the L4FULCRUM_ADV
// service "shop5" (10.1.1.51, TCP 80) ("rs5 <code>", "group5 <code>",
// "service5 <code>"). Told the layer-5 service's table (step 1, its
// number), it plays the subscriber manager: it sends the vSwitch's results
// process the group's two service-engine entries (3093) and logs "1 tte
// <table>". Each later step n is a table, which it reads back from the
// master agent (4592), logging "n <status> <bins> <records>" and each of
// the table's bins as " <lower>-<upper>:<port>" (a layer-5 table's as
// " <lower>-<upper>:<session handle>/<blade>"), or "stats", for which it
// logs "n" and the group's rows of the results process's statistics
// (" [<real service> <status> <probe count>]"), or "memory <entry>", for
// which it logs "n" and the layer-5 table's two bins from that entry of the
// target table as each NP of the card holds them in its memory
// (" np<target blade> <lower>-<upper>:<session handle>/<blade>" twice, or
// " none" for a bin the NP lacks).
#include <cstdio>
#include <string>
#include <vector>

#include "board/np_devices.h"
#include "cairn/broker/broker_client.h"
#include "cairn/broker/sig_iterator.h"
#include "cairn/platform/ppc/startup_module.h"
#include "cairn/smdb/smdb_row.h"
#include "client_log.h"
#include "corral_rows_tables.h"
#include "agent_requests.h"
#include "fulcrum/shc_signals.h"
#include "hw/np4gs3/np_model.h"
#include "hw/np4gs3/np_tsm.h"
#include "loadmod/lmdef.h"
#include "mgmt_box.h"

namespace anvil_box {
namespace {

namespace box_test = strata::box_test;

void log(const std::string& line) { appendLine("/ftl0/corral_rows.log", line); }

constexpr uint32_t kVSwitch = 1;
// The session handle of the first engine entry; the second's is one more.
constexpr uint32_t kSessionHandle = 0x5E550001;

// The service `name` of `type` at `address` over `group`, asked again while
// the broker knows no such table or no owner serves it.
cairn::cairn_err createService(cairn::cairn_env* inVSwitch, const char* name, const char* type, const char* address,
                               const char* group) {
  cairn::cairn_err code = cairn::CAIRN_NO_TABLE;
  for (int tries = 0; tries < 300; ++tries, ose::delay(200)) {
    cairn::sig_iterator it(tables::smdb_table__CORRAL, inVSwitch);
    for (const auto& [field, text] : {std::pair<unsigned, const char*>{0, name},
                                      {1, type},
                                      {2, "t1:default"},
                                      {3, address},
                                      {5, "TCP"},
                                      {6, "80"},
                                      {9, group}})
      it.row().fromString(field, text);
    it.create();
    code = it.result();
    if (code != cairn::CAIRN_NO_TABLE && code != cairn::CAIRN_APP_UNAVAILABLE) break;
  }
  return code;
}

// A layer-5 service is served by a function card's engines: the vSwitch's
// share of card 1 first, then the service over its own group.
void createLayer5Service(cairn::cairn_env* inVSwitch) {
  log("engine " + std::to_string(box_test::createFields(tables::smdb_table__serviceEngineBandwidthResource, inVSwitch,
                                                        {{0, "functionCard1"}, {2, "10"}, {3, "100"}})));
  for (const auto& [rs, port] : {std::pair{"rs4", "1004"}, {"rs5", "1005"}})
    log("rs5 " + std::to_string(box_test::createRow(tables::smdb_table__Real_Svc_Table, inVSwitch, {rs, "web", port})));
  log("group5 " +
      std::to_string(box_test::createRow(tables::smdb_table__SG_Table, inVSwitch, {"sg5", "roundRobin", "rs4; rs5"})));
  log("service5 " + std::to_string(createService(inVSwitch, "shop5", "L4FULCRUM_ADV", "10.1.1.51", "sg5")));
}

// The subscriber manager's entries of `table`: two engines of card 1, each
// with its session handle.
void sendEngineEntries(uint16_t table) {
  ose::PROCESS results = 0;
  for (int tries = 0; tries < 600 && !ose::hunt("shcDatabase.1", 0, &results, nullptr); ++tries) ose::delay(100);
  constexpr uint16_t kEntries = 2;
  ose::SIGNAL* sig =
      ose::alloc(fulcrum::kShcTteEntries + kEntries * fulcrum::kShcTteEntrySize, fulcrum::SHC_OSM_TTE_SG_SIG);
  ose::put16(sig, 4, 0);
  ose::put16(sig, fulcrum::kShcTteGroup, table);
  ose::put16(sig, fulcrum::kShcTteCount, kEntries);
  ose::put16(sig, fulcrum::kShcTteCount + 2, 0);
  for (uint16_t i = 0; i < kEntries; ++i) {
    const size_t at = fulcrum::kShcTteEntries + i * fulcrum::kShcTteEntrySize;
    ose::put32(sig, at, kSessionHandle + i);
    ose::put16(sig, at + 4, 1);
    ose::put16(sig, at + 6, 0);
  }
  ose::send(&sig, results);
  log("1 tte " + std::to_string(table));
}

// A layer-5 table's record: hash range, session handle (32 at 4), blade
// (16 at 8), in 11 bytes; a layer-5 target-table entry leads with the same.
std::string layer5Bin(const void* got, size_t at) {
  char text[64];
  std::snprintf(text, sizeof text, " %u-%u:0x%08X/%u", ose::get16(got, at), ose::get16(got, at + 2),
                ose::get32(got, at + 4), ose::get16(got, at + 8));
  return text;
}

// The bins of `table` as the master agent answers a query of its first
// records: a layer-4 table's with each server's port, a layer-5 table's
// with each engine's session handle and blade.
void readTable(int step, uint32_t table) {
  static constexpr ose::OSBUFSIZE kQuery = 56 + 32 * 19;
  static constexpr size_t kTable = 32, kType = 44, kBins = 48, kCount = 52, kRecords = 56, kRecordBytes = 19,
                          kPort = 16, kLayer5RecordBytes = 11;
  static constexpr uint8_t kLayer5 = 1;
  ose::SIGNAL* sig = request(4592, kQuery);
  ose::put8(sig, hal::HalCorralHeader::kSubscriber, uint8_t(kVSwitch));
  ose::put32(sig, kTable, table);
  const ose::PROCESS agent = masterAgent();
  const ose::SIGSELECT reply[] = {1, 4593};
  ose::send(&sig, agent);
  ose::SIGNAL* got = ose::receive_from(10000, reply, agent);
  if (!got) {
    log(std::to_string(step) + " none");
    return;
  }
  const uint32_t bins = ose::get32(got, kBins), count = ose::get32(got, kCount);
  std::string line = std::to_string(step) + " " + std::to_string(ose::get8(got, hal::HalHeader::kStatus)) + " " +
                     std::to_string(bins) + " " + std::to_string(count);
  const bool layer5 = ose::get8(got, kType) == kLayer5;
  for (uint32_t i = 0; i < bins && i < count; ++i) {
    if (layer5) {
      line += layer5Bin(got, kRecords + kLayer5RecordBytes * i);
      continue;
    }
    const size_t at = kRecords + kRecordBytes * i;
    line += " " + std::to_string(ose::get16(got, at)) + "-" + std::to_string(ose::get16(got, at + 2)) + ":" +
            std::to_string(ose::get16(got, at + kPort));
  }
  ose::free_buf(&got);
  log(line);
}

// The layer-5 table's two bins from entry `address` of the target table,
// read from the memory of each NP of the card, as the picocode finds them:
// " np<target blade>" and each bin, or " none" for an entry the NP lacks.
void readNpMemory(int step, uint32_t address) {
  constexpr uint16_t kTargetTable = 129;
  constexpr uint32_t kBins = 2, kLayer5BinBytes = 10;
  std::string line = std::to_string(step);
  for (uint32_t n = 0; hw::np4gs3::NpDevice* np = board::card_np_model(n); ++n) {
    line += " np" + std::to_string(hw::np4gs3::np_target_blade(np));
    for (uint32_t bin = 0; bin < kBins; ++bin) {
      const std::vector<uint8_t> entry = hw::np4gs3::np_tsm_entry(np, kTargetTable, address + bin);
      line += entry.size() < kLayer5BinBytes ? " none" : layer5Bin(entry.data(), 0);
    }
  }
  log(line);
}

// The group's servers as the test names them: the host's address, the
// three real services' ports and the method of their profile.
struct Servers {
  char address[32] = {}, ports[3][8] = {}, method[8] = "TCP";
};
Servers awaitServers() {
  Servers s;
  std::sscanf(awaitFile("/ftl0/services").c_str(), "%31s %7s %7s %7s %7s", s.address, s.ports[0], s.ports[1],
              s.ports[2], s.method);
  return s;
}

void corralRows_main(int, char**) {
  cairn::module::startup("cairn0");
  cairn::hunt_broker();
  const Servers at = awaitServers();
  const cairn::refp<cairn::cairn_env> inVSwitch = box_test::inSubRealm(kVSwitch << 8);
  // Every 2 s, giving up after 1 s, down at the first failure (and http1 up
  // at the first success).
  const bool http = std::string(at.method) == "HTTP";
  const char* profile = http ? "http1" : "tcp1";
  log("profile " + std::to_string(http ? box_test::createRow(
                                             tables::smdb_table__ServerHealthCheckType, inVSwitch.get(),
                                             {"http1", "HTTP", "2", "1", "0", "1", "1", "CheckResponseCodes", "GET /"})
                                       : box_test::createRow(tables::smdb_table__ServerHealthCheckType, inVSwitch.get(),
                                                             {"tcp1", "TCP", "2", "1", "0", "1"})));
  log("host " +
      std::to_string(box_test::createRow(tables::smdb_table__Host_Table, inVSwitch.get(), {"web", at.address})));
  for (const auto& [rs, port] : {std::pair{"rs1", at.ports[0]}, {"rs2", at.ports[1]}, {"rs3", at.ports[2]}})
    log("rs " +
        std::to_string(box_test::createRow(tables::smdb_table__Real_Svc_Table, inVSwitch.get(), {rs, "web", port})));
  log("group " + std::to_string(box_test::createRow(tables::smdb_table__SG_Table, inVSwitch.get(),
                                                    {"sg", "weightedHash", "rs1; rs2; rs3", profile})));
  log("service " + std::to_string(createService(inVSwitch.get(), "shop", "L4FULCRUM", "10.1.1.50", "sg")));
  createLayer5Service(inVSwitch.get());
  sendEngineEntries(uint16_t(std::stoul(awaitStep(1))));
  for (int step = 2;; ++step) {
    const std::string command = awaitStep(step);
    static const std::string kMemory = "memory ";
    if (command == "stats")
      log(std::to_string(step) +
          box_test::rowsText(tables::smdb_table__ServerHealthCheckStatsForSG, inVSwitch.get(), {1, 2, 6}));
    else if (command.rfind(kMemory, 0) == 0)
      readNpMemory(step, uint32_t(std::stoul(command.substr(kMemory.size()))));
    else
      readTable(step, uint32_t(std::stoul(command)));
  }
}

}  // namespace

VAZI_POCDEF(corralRows_main, loadmod::VAZI_ANCHOR_ADDRESS + 0x30, "corralRows", "1.0", 0, corralRows_main, 32768, 20, 0,
            65536, loadmod::vazi_default_sigsizes, 65536, 0, "%p");

}  // namespace anvil_box
