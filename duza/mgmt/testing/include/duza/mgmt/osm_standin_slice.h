// Test support: what a forwarding slice's fast path does for the OSM
// process, as far as the subscriber manager's tests need it: the answer to
// an SCPI request, a statistics report, and a stand-in fast path for a
// running box, which follows "OSM.<vSwitch>" through the name service,
// announces its slice to each OSM it finds, answers every request with
// status 0, fetches the programs a configure writes from the policy
// compiler and sends on the reports it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ose/ose.h"

namespace duza::test {

// A further TLV of an answer.
struct ScpiTlv {
  uint16_t tag;
  std::vector<uint8_t> value;
};

// The answer of the slice `slot`.`engineIndex` to the request `request`
// (`bytes` long) under `number`: its transaction word (TLV 1) echoed,
// `status` (TLV 7) and `extra` TLVs.
ose::SIGNAL* scpi_answer(const uint8_t* request, uint32_t bytes, ose::SIGSELECT number, uint32_t status, uint32_t slot,
                         uint32_t engineIndex, const std::vector<ScpiTlv>& extra = {});

// Whether `number` is one of the SCPI requests that the OSM process sends.
bool is_scpi_request(ose::SIGSELECT number);

// One record of a statistics report: its tag and its words.
struct StatsRecord {
  uint16_t tag;
  std::vector<uint32_t> words;
};

// The statistics report `number` (OO_VSST ... OO_PPST) of the slice
// `slot`.`engineIndex` with `records`, in order, as its fast path sends it.
ose::SIGNAL* stats_report(ose::SIGSELECT number, uint32_t slot, uint32_t engineIndex,
                          const std::vector<StatsRecord>& records);

// Whether `number` is one of the statistics reports of a fast path.
bool is_stats_report(ose::SIGSELECT number);

// A program segment that a stand-in fast path fetched whole from the
// policy compiler: its handle and its bytes.
using ProgramFetched = std::function<void(uint32_t handle, const std::string& program)>;

// Runs, in the calling process, the stand-in fast path of the slice
// `slot`.`engineIndex` of `subscriber`. `note` gets "present" when it has
// announced the slice to a new OSM, the number of each request as four hex
// digits as it arrives, after a configure request "configured <number>
// <the entity's index>", and "osm gone" when OSM's name goes. Its answers
// carry what the OSM process takes from a fast path's: an SBlock, and a
// service's session handle and NP. While
// `holding` says so, the answers wait (it is asked every 200 ms then), and
// leave in order once it no longer does. A statistics report that
// `reporter` sends it goes on to the OSM as the fast path's own ("report
// <number as four hex digits>"; dropped while no OSM is known). It follows
// the policy compiler "babel.<subscriber>" too, announces the slice to it
// ("babel present", "babel gone" when its name goes), and before it answers
// a configure that writes program segments into policy memory (TLV 39) it
// fetches each segment in chunks of 512 bytes and less, a service's
// through 0x3001, a group's through 0x3003 ("babel fetched <chunk request>
// <handle> <length> <chunks>" and `fetched`, or "babel chunk <handle>
// <offset> status <status>" when a chunk is refused); such a configure that
// comes while no compiler is known waits for one. Never returns.
[[noreturn]] void run_standin_fast_path(uint8_t subscriber, uint32_t slot, uint32_t engineIndex,
                                        std::function<void(const std::string&)> note, std::function<bool()> holding,
                                        ose::PROCESS reporter, ProgramFetched fetched);

}  // namespace duza::test
