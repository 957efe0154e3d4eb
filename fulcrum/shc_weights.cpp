// Which servers of a group are in service, their weights, their ranges of
// the hash space, and the pushes of the resulting tables (see
// shc_results.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fulcrum/shc_results.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "hal/api/hal_corral_api.h"
#include "ose/bytes.h"

namespace fulcrum {

namespace {

// The active servers' weights are brought to a sum of exactly this, so their ranges number 0 to
// 65534; UpdateRSInfoEntries gives the last value, 65535, to the last active server.
constexpr uint32_t kHashSpace = 65535;

bool aliveState(uint32_t state) { return state == kShcRsUp || state == kShcRsDying; }

// Uses the same test as every loop below, so the count matches the servers that get a share.
uint32_t activeCount(const ShcDatabaseMasterEntry& db) {
  uint32_t n = 0;
  for (const ShcHealthCheckResultsTable& r : db.results) n += shcServerIsConsideredActive(&r) ? 1 : 0;
  return n;
}

// The sound form when the weights as computed would not add up: every
// active server gets one value and shares the rest in proportion to its
// weight (configured, or its latency weight), double precision; the
// remainder goes where the caller puts it. Configured weights that leave
// less than one value per dynamic server (or a great many servers with
// tiny shares) would otherwise wrap the remainder and overlap the ranges.
uint32_t shareProportionally(ShcDatabaseMasterEntry& db) {
  // Each active server is promised one value up front, so only kHashSpace - m is left to divide.
  // Rounding down then keeps the total at or below kHashSpace. Weights 1 and 3 give 1 + 16383 =
  // 16384 and 1 + 49149 = 49150, total 65534, which leaves 1 for the caller.
  const uint32_t m = activeCount(db);
  double sum = 0;
  for (const ShcHealthCheckResultsTable& r : db.results) {
    // A weight of 0 counts as 1 here and again in the division below; the two must agree, or the
    // shares would no longer add up.
    if (shcServerIsConsideredActive(&r)) sum += std::max<uint32_t>(r.weight, 1);
  }
  uint32_t total = 0;
  for (ShcHealthCheckResultsTable& r : db.results) {
    if (!shcServerIsConsideredActive(&r)) continue;
    r.weight = 1 + uint32_t(double(std::max<uint32_t>(r.weight, 1)) / sum * double(kHashSpace - m));
    total += r.weight;
  }
  return total;
}

}  // namespace

// The in-line state matters only when ilFailureWgtAdj is set; then both it and the probed state
// must be up or dying. A null record counts as not alive.
int shcServerIsConsideredAlive(const ShcHealthCheckResultsTable* record) {
  if (record == nullptr) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::shcServerIsConsideredAlive: NULL rsltTbl ptr\n");
    return 0;
  }
  if (!aliveState(record->state)) return 0;
  return shcEnv.ilFailureWgtAdj == 0 || aliveState(record->ilState) ? 1 : 0;
}

// Alive, and not a backup still waiting to be activated. The weights, the ranges and both pushes
// pick their servers with this test, so a change here shifts all of them together.
int shcServerIsConsideredActive(const ShcHealthCheckResultsTable* record) {
  if (record == nullptr) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::shcServerIsConsideredActive: NULL rsltTbl ptr\n");
    return 0;
  }
  if (!shcServerIsConsideredAlive(record)) return 0;
  if (record->role == kShcRoleBackup && record->activated == 0) {
    shcTrace(kShcDbgTrace,
             "ShcHealthCheckResults::shcServerIsConsideredActive: StandBy Svr is UP but NOT Active '%s'\n",
             record->longName);
    return 0;
  }
  return 1;
}

// Sets raw weights only; CoerceHealthCheckWeightsForTheNP fits them to the hash space and needs
// the two space totals left here. A dynamic server gets the part of the summed latency that is not
// its own, so slower servers get less: latencies 10 and 30 give 49151 and 16383.
void UpdateHealthCheckWeights(ShcDatabaseMasterEntry& db) {
  uint32_t latencies = 0;
  for (const ShcHealthCheckResultsTable& r : db.results) {
    if (shcServerIsConsideredActive(&r) && r.weightMode == kShcWeightDynamic) latencies += r.averageLatency;
  }
  db.dynamicWeightSpace = 0;
  db.configuredWeightSpace = 0;
  for (ShcHealthCheckResultsTable& r : db.results) {
    if (!shcServerIsConsideredActive(&r)) {
      r.weight = 0;
    } else if (r.weightMode == kShcWeightConfigured) {
      r.weight = r.configuredWeight;
      db.configuredWeightSpace += r.weight;
    } else if (r.averageLatency == 0) {
      r.weight = 1;
      db.dynamicWeightSpace += r.weight;
    } else {
      float f = 1.0f - float(r.averageLatency) / float(latencies);
      // A server that holds the whole latency sum, such as the only dynamic one, would come out at
      // 0; it gets the full weight instead.
      if (f == 0.0f) f = 1.0f;
      r.weight = uint32_t(f * 65535.0f);
      db.dynamicWeightSpace += r.weight;
    }
  }
}

// Run after UpdateHealthCheckWeights. Beside dynamic servers, configured weights stand as they are
// and the dynamic ones are scaled into the rest: configured 20000 with raw 49151 and 16383 gives
// 20000, 34151 and 11383, and the missing 1 goes to the heaviest, making 34152.
void CoerceHealthCheckWeightsForTheNP(ShcDatabaseMasterEntry& db) {
  const uint32_t dynamicSpace = db.dynamicWeightSpace;
  const uint32_t configured = db.configuredWeightSpace;
  const float scale = dynamicSpace != 0 ? (65535.0f - float(configured)) / float(dynamicSpace) : 0.0f;
  db.dynamicWeightSpace = kHashSpace - configured;
  uint64_t total = 0;
  // With dynamic servers present, configured weights that fill the space leave them nothing, so
  // the loop is skipped and the proportional form is used.
  bool sound = dynamicSpace == 0 || configured < kHashSpace;
  for (ShcHealthCheckResultsTable& r : db.results) {
    if (!shcServerIsConsideredActive(&r) || !sound) continue;
    if (r.weightMode != kShcWeightConfigured) {
      // Raising a tiny share to 1 can push the total past kHashSpace, which the check after the
      // loop catches.
      r.weight = std::max<uint32_t>(uint32_t(float(r.weight) * scale), 1);
    } else if (dynamicSpace == 0) {
      // With configured servers alone, the weights are only ratios: 10 and 30 become 16383 and
      // 49151.
      float w = float(r.configuredWeight) / float(configured);
      if (w == 0.0f) w = 1.0f;
      r.weight = uint32_t(w * 65535.0f);
    }
    // A weight of 0 would put a range's upper end below its lower end.
    if (r.weight == 0) sound = false;
    total += r.weight;
  }
  if (total > kHashSpace) sound = false;
  if (!sound) {
    // Recompute from the raw weights the pass above may have changed.
    UpdateHealthCheckWeights(db);
    // The proportional form divides the whole space among configured and dynamic servers alike.
    // This must follow the recomputation, which resets the field.
    db.dynamicWeightSpace = kHashSpace;
    total = shareProportionally(db);
  }
  ShcHealthCheckResultsTable* heaviest = nullptr;
  for (ShcHealthCheckResultsTable& r : db.results) {
    // On equal weights the first server wins, so the same input gives the same table.
    if (shcServerIsConsideredActive(&r) && (heaviest == nullptr || r.weight > heaviest->weight)) heaviest = &r;
  }
  if (heaviest != nullptr) heaviest->weight += kHashSpace - uint32_t(total);
}

// Needs the coerced weights. Lays the ranges end to end in the order of results, with rsInfo[i]
// belonging to results[i]; entries of inactive servers keep their old ranges, and the push leaves
// them out.
void UpdateRSInfoEntries(ShcDatabaseMasterEntry& db) {
  uint32_t previous = kHashSpace;
  hal::hal_RSInfo_s* last = nullptr;
  for (size_t i = 0; i < db.results.size() && i < db.rsInfo.size(); ++i) {
    if (!shcServerIsConsideredActive(&db.results[i])) continue;
    hal::hal_RSInfo_s& e = db.rsInfo[i];
    // The first lower bound wraps from 65536 to 0.
    const uint16_t lower = uint16_t(previous + 1);
    const uint16_t upper = uint16_t(lower + db.results[i].weight - 1);
    ose::put16(e.bytes, hal::hal_RSInfo_s::kLowerRange, lower);
    ose::put16(e.bytes, hal::hal_RSInfo_s::kUpperRange, upper);
    previous = upper;
    last = &e;
  }
  // The weights cover one value less than 16 bits can hold, so the last range is stretched by one:
  // 32768 and 32767 give 0 to 32767 and 32768 to 65535.
  if (last != nullptr) ose::put16(last->bytes, hal::hal_RSInfo_s::kUpperRange, uint16_t(previous + 1));
}

int duzaEntryCompare(const void* a, const void* b) {
  const uint16_t x = ose::get16(a, 0), y = ose::get16(b, 0);
  return x < y ? -1 : x > y ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Pushes

int ShcHealthCheckResults::CheckForFulcrumTableConsumers(uint32_t group) {
  SendL4FwdPathFulcrumUpdate(group);
  SendDuzaFwdPathFulcrumUpdate(group);
  return 1;
}

// Returns 1 only when the HAL accepted a write; a skipped or failed one gives 0.
int ShcHealthCheckResults::SendL4FwdPathFulcrumUpdate(uint32_t group) {
  ShcDatabaseMasterEntry* db = LookupDatabaseMasterListEntry(group);
  if (db == nullptr) {
    shcTrace(kShcDbgTrace, "\nShcHealthCheckResults::SendL4FwdPathFulcrumUpdate: skip sg: %d, NULL ptr\n", int(group));
    return 0;
  }
  if (db->serviceType != kShcSvcL4 && db->serviceType != kShcSvcFirewall && db->serviceType != kShcSvcTd) {
    shcTrace(kShcDbgTrace,
             "\nShcHealthCheckResults::SendL4FwdPathFulcrumUpdate: skip sg: %d, type %d doesn't go to hal\n",
             int(group), int(db->serviceType));
    return 0;
  }
  if (db->numServers == 0) return 0;
  // numServers entries, never empty here: the client takes a null array
  // for no entries at all, and an empty table must still be written.
  std::vector<hal::hal_RSInfo_s> table(db->numServers);
  uint32_t n = 0;
  for (size_t i = 0; i < db->results.size() && i < db->rsInfo.size(); ++i) {
    if (!shcServerIsConsideredActive(&db->results[i])) continue;
    // Active entries are packed to the front, and the group id is set in the copy alone.
    table[n] = db->rsInfo[i];
    ose::put32(table[n].bytes, hal::hal_RSInfo_s::kSgId, group);
    ++n;
  }
  uint8_t digest[16] = {};
  // The digest covers all numServers entries, the unused tail included.
  shc_Md5Hash(table[0].bytes, int(table.size() * hal::hal_RSInfo_s::kSize), digest);
  if (std::memcmp(digest, db->digest, sizeof digest) == 0) {
    ++db->skipCount;
    shcTrace(
        kShcDbgTrace,
        "\nShcHealthCheckResults::SendL4FwdPathFulcrumUpdate Skipped Update to HAL, send-it: %d, skip count %d. \n", 0,
        int(db->skipCount));
    return 0;
  }
  const uint32_t result =
      hal::halapi_write_rs_target_table(uint8_t(subscriber_ & 255), db->ttId,
                                        hal::HalCorralTargetTableWriteSig::kServerSelection, n, table.data(), agent_);
  if (result == 0) {
    std::memcpy(db->digest, digest, sizeof digest);
  } else {
    // Forgetting the digest makes the next call write again instead of skipping an equal table.
    std::memset(db->digest, 0, sizeof db->digest);
  }
  db->skipCount = 0;
  return result == 0 ? 1 : 0;
}

// The caller owns the returned signal, which is null when allocation fails. A null db gives a
// table without entries.
ose::SIGNAL* ShcHealthCheckResults::weightTable(const ShcDatabaseMasterEntry* db, uint32_t group) {
  const uint32_t room = db != nullptr ? db->numServers : 0;
  ose::SIGNAL* sig = ose::alloc(ose::OSBUFSIZE(20 + 4 * room), SHC_DUZA_TARGET_TABLE_SIG);
  if (sig == nullptr) return nullptr;
  // Starts past the signal number in the first four bytes.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, 16 + 4 * room);
  ose::put16(sig, 4, 1);
  ose::put16(sig, kShcWtGroup, uint16_t(group));
  ose::put16(sig, kShcWtFull, 0xFFFF);
  uint16_t n = 0;
  if (db != nullptr) {
    for (const ShcHealthCheckResultsTable& r : db->results) {
      // The buffer has room for numServers entries, so further active servers are dropped.
      if (!shcServerIsConsideredActive(&r) || n >= room) continue;
      ose::put16(sig, kShcWtEntries + 4 * n, uint16_t(r.rsId));
      ose::put16(sig, kShcWtEntries + 4 * n + 2, uint16_t(r.weight));
      ++n;
    }
  }
  ose::put16(sig, kShcWtCount, n);
  // Sorts by server id, the first 16 bits of an entry.
  std::qsort(reinterpret_cast<uint8_t*>(sig) + kShcWtEntries, n, 4, duzaEntryCompare);
  return sig;
}

int ShcHealthCheckResults::SendDuzaFwdPathFulcrumUpdate(uint32_t group) {
  ShcDatabaseMasterEntry* db = LookupDatabaseMasterListEntry(group);
  if (db == nullptr) {
    shcTrace(kShcDbgTrace,
             "ShcHealthCheckResults::SendDuzaFwdPathFulcrumUpdate: SKIP Update for svcGroup: %d NULL dbptr\n",
             int(group));
    return 0;
  }
  if (db->serviceType != kShcSvcTcpTerminated) {
    shcTrace(
        kShcDbgTrace,
        "ShcHealthCheckResults::SendDuzaFwdPathFulcrumUpdate: SKIP Update for svcGroup: %d, dbptr: %08x, svcType: %d\n",
        int(group), 1u, int(db->serviceType));
    return 0;
  }
  if (db->numServers == 0) {
    shcTrace(kShcDbgTrace,
             "\nShcHealthCheckResults::SendDuzaFwdPathFulcrumUpdate No services, no table being pushed...");
    return 0;
  }
  ose::SIGNAL* model = weightTable(db, group);
  if (model == nullptr) return 0;
  for (ShcScpiListEntry& slice : slices_) {
    for (ShcScpiGroupRecord& record : slice.groups) {
      if (record.serviceGroup != group) continue;
      ++record.updateSequence;
      // One model serves all subscribers: each record's own sequence and acknowledgement are
      // stamped in before copying, and the send gives the copy away while the model stays here to
      // be freed.
      ose::put16(model, kShcWtSequence, uint16_t(record.updateSequence));
      ose::put16(model, kShcWtAck, uint16_t(record.lastAck));
      ose::SIGNAL* copy = shcCopySig(model, ose::sigsize(&model));
      ose::send(&copy, slice.pid);
    }
  }
  ose::free_buf(&model);
  return 1;
}

// Makes the next layer-4 push of this table go out even if nothing changed. One database per ttId
// is expected; more are still cleared, but traced as an error.
int ShcHealthCheckResults::shcDbClearHalUpdateHash(const char* reason, uint32_t ttId) {
  int cleared = 0;
  for (ShcDatabaseMasterEntry& db : databases_) {
    if (db.ttId != ttId) continue;
    std::memset(db.digest, 0, sizeof db.digest);
    ++cleared;
  }
  if (cleared > 1) shcTrace(kShcDbgError, "shcDbClearAllHalUpdateHashes: ERROR! Too many entries found %d\n", cleared);
  shcTrace(kShcDbgTrace, "shcDbClearHalUpdateHash: %s, ttID %u, %d cleared\n", reason, unsigned(ttId), cleared);
  return cleared;
}

int ShcHealthCheckResults::shcDbClearAllHalUpdateHashes(const char* reason) {
  for (ShcDatabaseMasterEntry& db : databases_) std::memset(db.digest, 0, sizeof db.digest);
  shcTrace(kShcDbgTrace, "shcDbClearAllHalUpdateHashes: %s\n", reason);
  return int(databases_.size());
}

}  // namespace fulcrum
