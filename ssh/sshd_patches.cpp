#include "ssh/sshd_patches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ose/files.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_evt.h"
#include "ssh/sshd_log.h"
#include "ssh/sshd_util.h"
#include "utils/text.h"

namespace ssh {
namespace {

struct PatchName {
  uint32_t bit;
  const char* name;
};
constexpr PatchName kPatchNames[] = {
    {0x1, "SigBlob-fix"},       {0x2, "PksSrvc(NA)"},      {0x4, "HMAC-fix"},
    {0x8, "x11fwd(NA)"},        {0x10, "OldSessionId"},    {0x20, "pkAuth(NA)"},
    {0x40, "DebugMsg-fix"},     {0x80, "Banner(NA)"},      {0x100, "IgnMsg(NA)"},
    {0x200, "Pkok(NA)"},        {0x400, "PswdPad(NA)"},    {0x800, "Scnr(NA)"},
    {0x1000, "BigEnd(NA)"},     {0x2000, "RSASigMd5(NA)"}, {0x4000, "OldDHGex(NA)"},
    {0x8000, "NoReky(NA)"},     {0x10000, "HBSrvc(NA)"},   {0x20000, "OpnFail(NA)"},
    {0x40000, "DeriveKey-fix"}, {0x100000, "DmyCh(NA)"},   {0x200000, "SecureFX-NoUserAuth"},
};

struct Patch {
  uint32_t vendor;
  const char* pattern;
  uint32_t bits;
};
constexpr Patch kPatches[] = {
    {2, "SSH-2.0-2.0.0 F-SECURE SSH", 0x40055},
    {2, "SSH-2.0-2.0.1? F-SECURE SSH*", 0x55},
    {4, "SSH-2.0-2.0 SecureFX", 0x200000},
};
constexpr size_t kSummaryBytes = sizeof(SshdSession::sesPatchSummary);
constexpr size_t kTestTextBytes = 81;

// To the console of the caller (its descriptor 1, as sshd_DumpPrintf's),
// whole: the texts may be longer than a trace line.
void print(int output, const char* line) {
  if (output == SSHD_DUMP_CONSOLE) {
    ose::write(1, line, std::strlen(line));
  } else {
    _sshd_dInfo("%s", line);
  }
}

}  // namespace

int sshd_patch_match(const char* text, const char* pattern) {
  if (!text || !pattern) return 0;
  // Backtracking on the last "*" only: linear enough for version lines.
  const char *star = nullptr, *resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || *pattern == *text) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return 0;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0' ? 1 : 0;
}

char* sshd_TestPatchBitsToNames(uint32_t bits, char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  buffer[0] = '\0';
  size_t used = 0;
  for (const PatchName& p : kPatchNames) {
    if (!(bits & p.bit)) continue;
    const size_t add = std::strlen(p.name) + (used ? 1 : 0);
    if (used + add >= size) continue;
    if (used) buffer[used++] = ',';
    std::memcpy(buffer + used, p.name, std::strlen(p.name) + 1);
    used += std::strlen(p.name);
  }
  return buffer;
}

void sshd_ApplyPatches(SshdSession* slot) {
  if (!slot) return;
  const SshdConfig* config = sshd_GetCfgPtr();
  const SshdData* data = sshd_GetDataPtr();
  const char* prefix = "";
  slot->sesPatchMask = 0;
  if (data && data->testPatchVersion[0] && std::strcmp(slot->clientVersionString, data->testPatchVersion) == 0) {
    slot->sesPatchMask = data->testPatchBits;
    prefix = "testPatch: ";
  } else {
    const uint32_t vendors = config ? config->patchVendorIds : 7;
    for (const Patch& p : kPatches) {
      if ((vendors & p.vendor) && sshd_patch_match(slot->clientVersionString, p.pattern)) {
        slot->sesPatchMask = p.bits;
        prefix = "internalPatch: ";
        break;
      }
    }
  }
  char names[kSummaryBytes];
  sshd_TestPatchBitsToNames(slot->sesPatchMask, names, kSummaryBytes - std::strlen(prefix));
  const std::string summary = std::string(prefix) + (slot->sesPatchMask ? names : "noPatchesApplied");
  utils::strlcpy(slot->sesPatchSummary, summary.c_str(), kSummaryBytes);
  sshd_evt_PatchInfo(slot->clientVersionString, slot->sesPatchMask, slot->sesPatchSummary);
}

void sshd_SetTestPatch(int output, SshdData* data, const char* version, const char* value) {
  if (!data) return;
  if (version || value) {
    utils::strlcpy(data->testPatchVersion, version ? version : "", kTestTextBytes);
    utils::strlcpy(data->testPatchValue, value ? value : "", kTestTextBytes);
    data->testPatchBits = uint32_t(std::strtoul(data->testPatchValue, nullptr, 10));
    sshd_TestPatchBitsToNames(data->testPatchBits, data->testPatchSummary, 161);
  }
  char line[600];
  std::snprintf(line, sizeof line,
                "testPatchVersion: '%s'\ntestPatchValue: '%s'\ntestPatchBits: %08x\n"
                "testPatchSummary: '%s'\n",
                data->testPatchVersion, data->testPatchValue, unsigned(data->testPatchBits), data->testPatchSummary);
  print(output, line);
}

std::string sshd_DumpIntPatches(int output, const char* title) {
  std::string text;
  char line[600];
  std::snprintf(line, sizeof line, "SSHD Internal Patches - %s\n", title ? title : "");
  text += line;
  int n = 0;
  for (const Patch& p : kPatches) {
    char names[kSummaryBytes];
    std::snprintf(line, sizeof line, "   %d) vendorId-%d, '%s'\n       bits: %08x, %s\n", ++n, int(p.vendor), p.pattern,
                  unsigned(p.bits), sshd_TestPatchBitsToNames(p.bits, names, sizeof names));
    text += line;
  }
  print(output, text.c_str());
  return text;
}

}  // namespace ssh
