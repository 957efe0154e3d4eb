// Standby real services: the record order by role, and which standby
// servers are activated on each pass (see shc_results.h).
#include <cstdio>
#include <string>

#include "fulcrum/shc_events.h"
#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_results.h"
#include "fulcrum/shc_utility.h"
#include "loadmod/event.h"

namespace fulcrum {

namespace {

bool isStandby(const ShcHealthCheckResultsTable& r) { return r.role == kShcRoleBackup; }

void holdOut(ShcHealthCheckResultsTable& r) {
  r.savedState = r.state;
  r.state = kShcRsHeldOut;
}

}  // namespace

void ShcHealthCheckResults::Reset_StandBy_Info(ShcDatabaseMasterEntry* db, const char* caller) {
  if (db == nullptr) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::Reset_StandBy_Info: Null Master Results DB Ptr:\n");
    return;
  }
  db->totRs = db->numServers;
  db->primaryRs = db->standBy = db->good = db->trimmed = db->activationCounter = db->standbyCause = 0;
  db->firstStandby = -1;
  uint32_t unexpected = 0;
  for (size_t i = 0; i < db->results.size(); ++i) {
    const uint32_t role = db->results[i].role;
    if (role == kShcRolePrimary) {
      ++db->primaryRs;
    } else if (role == kShcRoleBackup) {
      ++db->standBy;
    } else {
      ++unexpected;
      shcTrace(kShcDbgError, "ShcHealthCheckResults::Reset_StandBy_Info: unexpected role idx: %d, role: %d\n", int(i),
               int(role));
    }
  }
  if (db->standBy == 0) return;
  std::vector<ShcHealthCheckResultsTable> results;
  std::vector<hal::hal_RSInfo_s> rsInfo;
  results.reserve(db->results.size());
  for (uint32_t role : {kShcRolePrimary, kShcRoleBackup}) {
    for (size_t i = 0; i < db->results.size(); ++i) {
      if (db->results[i].role != role) continue;
      if (role == kShcRoleBackup && db->firstStandby < 0) db->firstStandby = int32_t(results.size());
      results.push_back(db->results[i]);
      rsInfo.push_back(db->rsInfo[i]);
    }
  }
  results.resize(db->results.size());
  rsInfo.resize(db->results.size());
  db->results = std::move(results);
  db->rsInfo = std::move(rsInfo);
  shcTrace(kShcDbgTrace,
           "ShcHealthCheckResults::Reset_StandBy_Info: totRs: %dprimaryRs: %d, standBy: %d, unexpected: %d\n",
           int(db->totRs), int(db->primaryRs), int(db->standBy), int(unexpected));
  (void)caller;
}

void ShcHealthCheckResults::Process_RsUpdates(ShcDatabaseMasterEntry* db, const char* caller) {
  if (db == nullptr) {
    shcTrace(kShcDbgError, "ShcHealthCheckResults::Process_RsUpdates: Null Master Ptr\n");
    return;
  }
  shcTrace(kShcDbgTrace, "ShcHealthCheckResults::Process_RsUpdates: sg %u for %s\n", unsigned(db->serviceGroup),
           caller);
  shc_TrimStandByRsList(*db);
  shc_ActivateAndTimestampStandByRsList(*db);
  shc_UnTrimStandByRsList(*db);
  UpdateHealthCheckWeights(*db);
  CoerceHealthCheckWeightsForTheNP(*db);
  UpdateRSInfoEntries(*db);
}

void ShcHealthCheckResults::shc_TrimStandByRsList(ShcDatabaseMasterEntry& db) {
  db.good = 0;
  db.trimmed = 0;
  if (db.standBy == 0 || db.firstStandby < 0) {
    db.standbyCause = kShcCauseNone;
    shcTrace(kShcDbgTrace, "ShcHealthCheckResults::shc_TrimStandByRsList: NoOp, no standby servers found\n");
    return;
  }
  if (db.FlashCrowdActivity == kShcFlashCrowdHigh) {
    db.standbyCause = kShcCauseHighFlashCrowd;
    return;
  }
  if (db.FlashCrowdActivity == kShcFlashCrowdLow) {
    db.standbyCause = kShcCauseLowFlashCrowd;
    return;
  }
  db.standbyCause = kShcCauseReplacement;
  for (const ShcHealthCheckResultsTable& r : db.results) db.good += shcServerIsConsideredAlive(&r) ? 1 : 0;
  const uint32_t extra = db.good > db.primaryRs ? db.good - db.primaryRs : 0;
  if (extra > 0) {
    shc_RemoveStandByRss(db, extra);
    db.trimmed = extra;
    shcTrace(kShcDbgTrace,
             "ShcHealthCheckResults::shc_TrimStandByRsList: Go-Trim, extra servers.  Primary %d, good %d, extra %d\n",
             int(db.primaryRs), int(db.good), int(extra));
  } else {
    shcTrace(
        kShcDbgTrace,
        "ShcHealthCheckResults::shc_TrimStandByRsList: No-Trim, no extra servers.  Primary %d, good %d, extra %d\n",
        int(db.primaryRs), int(db.good), int(extra));
  }
}

void ShcHealthCheckResults::shc_RemoveStandByRss(ShcDatabaseMasterEntry& db, uint32_t count) {
  if (db.standBy == 0) {
    shcTrace(kShcDbgTrace, "ShcHealthCheckResults::shc_RemoveStandByRss: no standby servers to remove, num %d\n",
             int(count));
    return;
  }
  if (count >= db.standBy) {
    shcTrace(kShcDbgTrace,
             count > db.standBy
                 ? "ShcHealthCheckResults::shc_RemoveStandByRss: Remove ALL (too many) standby servers %d, num %d\n"
                 : "ShcHealthCheckResults::shc_RemoveStandByRss: Remove ALL standby servers %d, num %d\n",
             int(db.standBy), int(count));
    for (ShcHealthCheckResultsTable& r : db.results) {
      if (isStandby(r) && shcServerIsConsideredAlive(&r)) holdOut(r);
    }
    return;
  }
  shcTrace(kShcDbgTrace, "ShcHealthCheckResults::shc_RemoveStandByRss: Remove Selected standby servers %d, num %d\n",
           int(db.standBy), int(count));
  for (uint32_t i = 0; i < count; ++i) shc_RemoveStandByRs(db);
}

void ShcHealthCheckResults::shc_RemoveStandByRs(ShcDatabaseMasterEntry& db) {
  ShcHealthCheckResultsTable* chosen = nullptr;
  for (ShcHealthCheckResultsTable& r : db.results) {
    if (isStandby(r) && shcServerIsConsideredAlive(&r) && r.activated == 0) {
      chosen = &r;
      break;
    }
  }
  if (chosen == nullptr) {
    for (ShcHealthCheckResultsTable& r : db.results) {
      if (!isStandby(r) || !shcServerIsConsideredAlive(&r) || r.activated == 0) continue;
      if (chosen == nullptr || r.activationTime > chosen->activationTime) chosen = &r;
    }
  }
  if (chosen == nullptr) {
    shcTrace(kShcDbgTrace, "ShcHealthCheckResults::shc_RemoveStandByRs: COULDN'T Remove\n");
    return;
  }
  holdOut(*chosen);
  shcTrace(kShcDbgTrace, "ShcHealthCheckResults::shc_RemoveStandByRs: Removed %s\n", chosen->longName);
}

void ShcHealthCheckResults::shc_ActivateAndTimestampStandByRsList(ShcDatabaseMasterEntry& db) {
  if (db.standBy == 0 || db.firstStandby < 0) return;
  const uint32_t now = shcGetOperTime();
  for (ShcHealthCheckResultsTable& r : db.results) {
    if (!isStandby(r)) continue;
    if (shcServerIsConsideredAlive(&r)) {
      r.activated = 1;
      if (r.activationTime == 0) {
        // Uptime 0 is no activation time: a server activated in the first
        // second still counts as activated.
        r.activationTime = now != 0 ? now : 1;
        r.activationCause = db.standbyCause;
        r.activationId = ++db.activationCounter;
        const std::string cause = std::string(shc_StandbyCause_ToString(db.standbyCause)) + " (activationId #" +
                                  std::to_string(r.activationId) + ")";
        loadmod::genevent(&fulcrumEvtRec_Database_Svc_RS_Activated, r.longName, cause.c_str());
      }
      r.currentCause = db.standbyCause;
      continue;
    }
    if (r.activationTime != 0) {
      const std::string id = "(activationId #" + std::to_string(r.activationId) + ")";
      loadmod::genevent(&fulcrumEvtRec_Database_Svc_RS_DeActivated, r.longName, id.c_str());
    }
    r.activated = r.activationTime = r.activationCause = r.currentCause = 0;
  }
}

void ShcHealthCheckResults::shc_UnTrimStandByRsList(ShcDatabaseMasterEntry& db) {
  if (db.trimmed == 0) return;
  uint32_t restored = 0;
  for (ShcHealthCheckResultsTable& r : db.results) {
    if (!isStandby(r) || r.state != kShcRsHeldOut) continue;
    r.state = r.savedState;
    ++restored;
  }
  db.trimmed = 0;
  shcTrace(kShcDbgTrace, "ShcHealthCheckResults::shc_UnTrimStandByRsList: Untrim to restore, %d RSs\n", int(restored));
}

}  // namespace fulcrum
