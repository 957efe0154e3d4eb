// The realm master's on-demand probe tests, run through a temporary service
// group of its own, and its debug dump (see shc_realm_master.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "fulcrum/shc_group_record.h"
#include "fulcrum/shc_process_entries.h"
#include "fulcrum/shc_profile_record.h"
#include "fulcrum/shc_realm_master.h"
#include "fulcrum/shc_signals.h"
#include "fulcrum/shc_utility.h"
#include "hal/agent/hal_signals.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/kalloc.h"

namespace fulcrum {

namespace {

using Add = hal::HalCorralServiceGroupAddSig;
using Del = hal::HalCorralServiceGroupDeleteSig;

// The temporary group: one real service, its record at 188.
constexpr ose::OSBUFSIZE kTestGroupSize = 452;
using Rs = hal::hal_real_service_s;
// These three add the start of the record array to a field's offset, so they reach the first
// record only. A second service would need the record size added on top.
constexpr size_t kTestServer = Add::kRecords + Rs::kHostAddress;
constexpr size_t kTestPort = Add::kRecords + Rs::kPort;
constexpr size_t kTestRealm = Add::kRecords + Rs::kHostVrouter;

// What a probe result carries.
constexpr size_t kResultMethod = 4;
constexpr size_t kResultGroup = 12;
// The count comes before the entry data. The status and exit code offsets below are fixed, so they
// are read only once the count is known to be 1.
constexpr size_t kResultEntries = 40;
constexpr size_t kResultStatus = 56;
// The last word read from a probe result, which therefore has to be at least 64 + 4 = 68 bytes
// long.
constexpr size_t kResultExitCode = 64;
constexpr uint32_t kStatusUp = 2;
// Compared after the exit code has been cast to signed, so the word 0xfffffffe is the one that
// matches.
constexpr int32_t kScriptTimedOut = -2;
// This offset and the next describe the other message form, the one whose number is not
// SHC_PROBE_DATA_SIG: a group number followed by text up to the end of the signal.
constexpr size_t kScriptErrorGroup = 8;
constexpr size_t kScriptErrorText = 12;

constexpr uint32_t kPassed = 1;
constexpr uint32_t kFailed = 0;

// The signal belongs to OSE after this call. The pointer is passed by value, so the caller still
// holds a stale copy and must not touch it.
void sendToSelf(ose::SIGNAL* sig) { ose::send(&sig, ose::current_process()); }

}  // namespace

// Starts a test by sending the master's own process an add request for a group with one service.
// The verdict comes later, through ProcessProbeTestResult. Returns 1 once the request is sent and
// 0 if the profile is unknown or no buffer is available.
int ShcRealmMaster::ExecuteProbeTest(HealthCheckTest* test) {
  const uint8_t* profile = profiles_->SearchForProfile(nullptr, test->profileName);
  if (profile == nullptr) {
    shcTrace(kShcDbgError, "ShcRealmMaster::ExecuteProbeTest: unable to find config record for %s\n",
             test->profileName);
    // TestDone is told only a group number, so even a test that cannot start gets a number and a
    // place on the list first. It is then closed as failed in the same way as one that ran.
    test->testGroup = tests_->takeTestGroup();
    tests_->AddHealthCheckTestListEntry(test);
    uint8_t realm = 0;
    tests_->TestDone(test->testGroup, kFailed, &realm, nullptr);
    return 0;
  }
  test->probeType = int32_t(ose::get32(profile, kShcProfileType));
  tests_->AddHealthCheckTestListEntry(test);
  ose::SIGNAL* sig = utils::kalloc(kTestGroupSize, hal::HAL_CORRAL_SG_ADD_REQ);
  if (sig == nullptr) return 0;
  // The first 4 bytes hold the signal number set by kalloc and must survive. The rest is cleared
  // because only some of the request's fields are filled in below.
  std::memset(reinterpret_cast<uint8_t*>(sig) + 4, 0, kTestGroupSize - 4);
  test->testGroup = tests_->takeTestGroup();
  ose::put32(sig, Add::kSgId, test->testGroup);
  // The group is tied to its profile by name alone, cut to the field's width.
  ose::put_text(sig, Add::kHealthName, Add::kNameSize, test->profileName);
  // Has to agree with the single record filled in below through kTestServer, kTestPort and
  // kTestRealm.
  ose::put32(sig, Add::kCount, 1);
  // The realm goes in twice: here as the group's default and below as the service's own.
  ose::put32(sig, Add::kDefaultVrouter, test->realm);
  ose::put8(sig, Add::kLast, 1);
  ose::put32(sig, kTestServer, test->serverAddress);
  ose::put16(sig, kTestPort, test->port);
  ose::put32(sig, kTestRealm, test->realm);
  sendToSelf(sig);
  return 1;
}

// Closes a test from either a probe result or a script error text, then removes its temporary
// group. The signal is only read here, not freed. A message that cannot be matched to a test group
// returns early, before TestDone and the delete request.
void ShcRealmMaster::ProcessProbeTestResult(ose::SIGNAL* sig) {
  const uint32_t size = ose::sigsize(&sig);
  uint32_t group = 0;
  uint32_t passed = kFailed;
  std::string message;
  bool hasMessage = false;
  if (ose::get32(sig, 0) == SHC_PROBE_DATA_SIG) {
    shcTrace(kShcDbgInfo, "ShcRealmMaster::ProcessProbeTestResult: got an Update-Sig");
    // Checked in two steps: 44 bytes are needed to read the count, 68 to read the exit code. A
    // result of 60 bytes passes here and is turned away by the next check.
    if (size < kResultEntries + 4) {
      shcTrace(kShcDbgError, "\nShcRealmMaster::ProcessProbeTestResult: result of %u bytes\n", unsigned(size));
      return;
    }
    const uint32_t entries = ose::get32(sig, kResultEntries);
    // A count of 0 ends up here as well, and so does a result with one entry that is too short.
    if (entries != 1 || size < kResultExitCode + 4) {
      shcTrace(kShcDbgError,
               "\nShcRealmMaster::ProcessProbeTestResult: rcvd test result with %d (>1) entries in signal\n",
               int(entries));
      return;
    }
    group = ose::get32(sig, kResultGroup);
    // Lower numbers belong to configured groups. Going on with one of them would end in a delete
    // request for that group.
    if (group < kShcFirstTestGroup) {
      shcTrace(kShcDbgError,
               "\nShcRealmMaster::ProcessProbeTestResult: rcvd test result with invalid service group %d\n",
               int(group));
      return;
    }
    // Only this one status passes. Any other value leaves the verdict at kFailed, and only the
    // script method adds a text that says why.
    if (ose::get32(sig, kResultStatus) == kStatusUp) {
      passed = kPassed;
    } else if (ose::get32(sig, kResultMethod) == kShcTypeScript) {
      const auto code = int32_t(ose::get32(sig, kResultExitCode));
      char text[80];
      // A code of -2 gives the interval text, a code of 3 gives "failed with exit code 3". The
      // longer text has 72 characters, so it fits the 80 bytes with its terminator.
      if (code == kScriptTimedOut) {
        std::snprintf(text, sizeof text, "Health check test did not complete within health check profile interval\n");
      } else {
        std::snprintf(text, sizeof text, "Health check test failed with exit code %d\n", int(code));
      }
      message = text;
      hasMessage = true;
    }
  } else {
    shcTrace(kShcDbgError, "ShcRealmMaster::ProcessProbeTestResult: got an Unexpected-Sig %08x",
             unsigned(ose::get32(sig, 0)));
    // At least one byte of text must follow the 12 bytes in front of it. The verdict stays kFailed
    // on this path.
    if (size <= kScriptErrorText) return;
    group = ose::get32(sig, kScriptErrorGroup);
    // The length is bounded by what is left of the signal, so a text without a terminator stops at
    // the signal's end.
    message = std::string(reinterpret_cast<const char*>(sig) + kScriptErrorText,
                          ose::text_length(sig, kScriptErrorText, size - kScriptErrorText));
    hasMessage = true;
  }
  // TestDone's answer tells whether other tests of the method wait, not
  // whether this one was pending: ask the list first.
  bool pending = false;
  for (const HealthCheckTest* t = tests_->head(); t != nullptr; t = t->next) pending |= t->testGroup == group;
  uint8_t realm = 0;
  // hasMessage is kept apart from the text, so an empty text is passed on as an empty string and
  // only a result without one as null.
  tests_->TestDone(group, passed, &realm, hasMessage ? message.c_str() : nullptr);
  // A repeated result for a test no longer on the list does not tear down a second time, though
  // the delete request below is still sent.
  if (pending) tearDown(group);
  if (ose::SIGNAL* remove = utils::kalloc(Del::kSize, hal::HAL_CORRAL_SG_DEL_REQ)) {
    std::memset(reinterpret_cast<uint8_t*>(remove) + 4, 0, Del::kSize - 4);
    ose::put32(remove, Del::kSgId, group);
    sendToSelf(remove);
  }
}

namespace {

// A fixed text, so the dump gives away neither a password nor its length.
constexpr char kMasked[] = "********";

// The fields have a fixed width and may be filled to the last byte, so the length is bounded by
// that width.
std::string textOf(const uint8_t* at, size_t off, size_t width) {
  return std::string(reinterpret_cast<const char*>(at) + off, ose::text_length(at, off, width));
}

void field(FILE* out, const char* name, const std::string& value) {
  std::fprintf(out, "\t shcRawProfileEntry->%s = '%s'\n", name, value.c_str());
}
// Printed as signed: a stored 0xffffffff shows as -1.
void number(FILE* out, const char* name, uint32_t value) {
  std::fprintf(out, "\t shcRawProfileEntry->%s = %d\n", name, int(value));
}

// The type decides which offsets of the record are read. Request and response are fetched up front
// because several methods share them.
void dumpMethodFields(FILE* out, const uint8_t* r) {
  const uint32_t type = ose::get32(r, kShcProfileType);
  const std::string request = textOf(r, kShcProfileRequest, kShcProfileRequestWidth);
  const std::string response = textOf(r, kShcProfileResponse, kShcProfileResponseWidth);
  switch (type) {
    case kShcTypeHttp:
    case kShcTypeDnsUdp:
    case kShcTypeDnsTcp:
    case kShcTypeRawUdp:
    case kShcTypeRawTcp: {
      // The <= relies on the DNS types being numbered no higher than kShcTypeDnsTcp and the raw
      // types above it. A type added to this case has to fit that order.
      const char* group = type == kShcTypeHttp     ? "HTTPSpecific"
                          : type <= kShcTypeDnsTcp ? "DNSSpecific"
                                                   : "RawSpecific";
      field(out, (std::string(group) + ".request").c_str(), request);
      field(out, (std::string(group) + ".response").c_str(), response);
      number(out, (std::string(group) + ".mode").c_str(), ose::get32(r, kShcProfileMode));
      return;
    }
    case kShcTypeFtp:
    case kShcTypePop3:
    case kShcTypeImap4: {
      const char* group = type == kShcTypeFtp ? "FTPSpecific" : type == kShcTypePop3 ? "POP3Specific" : "IMAP4Specific";
      number(out, (std::string(group) + ".mode").c_str(), ose::get32(r, kShcMailMode));
      number(out, (std::string(group) + ".terminationMode").c_str(), ose::get32(r, kShcMailTerminationMode));
      field(out, (std::string(group) + ".userName").c_str(), textOf(r, kShcMailUserName, kShcText65));
      field(out, (std::string(group) + ".password").c_str(), kMasked);
      if (type == kShcTypeImap4) field(out, "IMAP4Specific.mbox", textOf(r, kShcImap4Mbox, kShcText65));
      return;
    }
    case kShcTypeRadius:
      field(out, "RADIUSSpecific.request", request);
      field(out, "RADIUSSpecific.userName", textOf(r, kShcRadiusUserName, kShcText65));
      field(out, "RADIUSSpecific.password", kMasked);
      field(out, "RADIUSSpecific.secret", kMasked);
      field(out, "RADIUSSpecific.nasId", textOf(r, kShcRadiusNasId, kShcText33));
      number(out, "RADIUSSpecific.mode", ose::get32(r, kShcRadiusMode));
      return;
    case kShcTypeSmtp:
      field(out, "SMTPSpecific.domainName", textOf(r, kShcSmtpDomainName, kShcText33));
      field(out, "SMTPSpecific.fromName", textOf(r, kShcSmtpFromName, kShcText33));
      field(out, "SMTPSpecific.toName", textOf(r, kShcSmtpToName, kShcText33));
      field(out, "SMTPSpecific.msgSubject", textOf(r, kShcSmtpMsgSubject, kShcText33));
      return;
    // A LIST keeps the names of its child profiles in the request field.
    case kShcTypeList: field(out, "ListSpecific.profileList", request); return;
    case kShcTypePassThru: field(out, "PASSTHRUSpecific.request", request); return;
    // Types without a case, ICMP among them, show only their number here.
    default: std::fprintf(out, "\t ...Unexpected type... %d\n", int(type));
  }
}

}  // namespace

// Prints one record only. PrintDebugInfo follows the chain and calls this once for each record in
// it.
void ShcRealmMaster::DumpRealServiceGroup(FILE* out, const uint8_t* group) {
  const uint32_t n = ose::get32(group, kShcGroupNumEntries);
  std::fprintf(out, "\n\t Dumping %d realService(s)\n", int(n));
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* rs = group + kShcGroupEntries + kShcRealServiceSize * i;
    // The address is held as one word and printed from its top byte down.
    const uint32_t a = ose::get32(rs, kShcRealServiceAddress);
    std::fprintf(out, "\t Real Service %d, server %u.%u.%u.%u, realm %d, state %d, port %d, weight %d\n",
                 int(ose::get32(rs, kShcRealServiceId)), a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff,
                 int(ose::get8(rs, kShcRealServiceRealm)), int(ose::get8(rs, kShcRealServiceState)),
                 int(ose::get16(rs, kShcRealServicePort)), int(ose::get32(rs, kShcRealServiceWeight)));
  }
}

void ShcRealmMaster::PrintDebugInfo(FILE* out) const {
  std::fprintf(out, "\n===================================");
  std::fprintf(out, "\n>> Realm Master Debug Info       <<");
  std::fprintf(out, "\n===================================\n\n");
  // Null means the master is not set up yet. The profile list is read through this pointer below.
  if (profiles_ == nullptr) {
    std::fprintf(out, "Realm Master NOT initialized!!!\n");
    return;
  }
  std::fprintf(out, "shcRawGroupListHead = %p, shcRawGroupListTail = %p\n", static_cast<const void*>(groups_.head()),
               static_cast<const void*>(groups_.tail()));
  for (const uint8_t* e = groups_.head(); e != nullptr; e = shcRawGroupNext(e)) {
    const uint8_t* g = shcRawGroup(e);
    std::fprintf(out, "\n\t shcRawGroupEntry = %p, next %p, group record %p\n", static_cast<const void*>(e),
                 static_cast<const void*>(shcRawGroupNext(e)), static_cast<const void*>(g));
    std::fprintf(out, "\t shcRawGroupEntry->shcRealServiceGroup.numEntries = %d\n",
                 int(ose::get32(g, kShcGroupNumEntries)));
    std::fprintf(out, "\t shcRawGroupEntry->shcRealServiceGroup.serviceGroup = %d\n", int(ose::get32(g, kShcGroupId)));
    std::fprintf(out, "\t shcRawGroupEntry->shcRealServiceGroup.serviceGroupName = '%s'\n",
                 textOf(g, kShcGroupName, kShcGroupNameWidth).c_str());
    std::fprintf(out, "\t shcRawGroupEntry->shcRealServiceGroup.profileName = '%s'\n",
                 textOf(g, kShcGroupProfileName, kShcGroupNameWidth).c_str());
    // Starts with the group's own record and goes on to those chained to it, so services added
    // later are listed too.
    for (const uint8_t* c = g; c != nullptr; c = shcGroupChain(c)) DumpRealServiceGroup(out, c);
  }
  std::fprintf(out, "\nserverHealthCheckListHead = %p\n", static_cast<const void*>(profiles_->head()));
  // The link to the next profile is stored in the record as a 32-bit word and has to be turned
  // back into a pointer.
  for (const uint8_t* r = profiles_->head(); r != nullptr;
       r = ose::fromWord32<uint8_t>(ose::get32(r, kShcProfileNext))) {
    std::fprintf(out, "\n\t shcRawProfileEntry = %p\n", static_cast<const void*>(r));
    field(out, "name", textOf(r, kShcProfileName, kShcProfileNameWidth));
    number(out, "type", ose::get32(r, kShcProfileType));
    number(out, "interval", ose::get32(r, kShcProfileInterval));
    number(out, "retries", ose::get32(r, kShcProfileRetries));
    number(out, "failureThreshold", ose::get32(r, kShcProfileFailureThreshold));
    number(out, "timeout", ose::get32(r, kShcProfileTimeout));
    number(out, "count", ose::get32(r, kShcProfileCount));
    dumpMethodFields(out, r);
  }
}

}  // namespace fulcrum
