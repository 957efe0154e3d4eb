// The SMM structures' members written by hand: a hash bucket's entries by
// index, and the printers of a bucket and of a stream-table entry.
#include "hw/api/smm_structs.h"

#include <cstdint>

#include "duza/system/util/util_line.h"
#include "hw/api/c14_report.h"
#include "hw/api/c14_types.h"

namespace duza {
namespace {

// An entry index past the bucket's three: a slice error; the caller
// answers 0 if the error handler returns.
void badIndex(int line, const char* text, uint32_t entry) {
  c14HandleOut(oOut << oEndl);
  // The line number comes from the caller, because __LINE__ written here would name this helper
  // for all five accessors.
  utilLine(__FILE__, line, "", 0) << oHex << "%Error: " << text << sform("%u", entry) << " is invalid (must be 0-2)!\n";
  c14HandleSliceError(oOut);
}

}  // namespace

// The entry number is part of each getter's name, so a switch turns the run-time index into the
// right getter; split, sID, sPSN and pPID below work the same way. An index of 3 or more is
// reported and then answers false.
bool SmmHashBucket::alloc(uint32_t entry) const {
  switch (entry) {
    case 0: return getEntry0Alloc() != 0;
    case 1: return getEntry1Alloc() != 0;
    case 2: return getEntry2Alloc() != 0;
    default: badIndex(__LINE__, "SmmHashBucket::alloc():  Index of ", entry); return false;
  }
}

bool SmmHashBucket::split(uint32_t entry) const {
  switch (entry) {
    case 0: return getEntry0Split() != 0;
    case 1: return getEntry1Split() != 0;
    case 2: return getEntry2Split() != 0;
    default: badIndex(__LINE__, "SmmHashBucket::split():  Index of ", entry); return false;
  }
}

uint32_t SmmHashBucket::sID(uint32_t entry) const {
  switch (entry) {
    case 0: return getEntry0SID();
    case 1: return uint32_t(getEntry1SID());
    case 2: return uint32_t(getEntry2SID());
    default: badIndex(__LINE__, "SmmHashBucket::sID():  Index of ", entry); return 0;
  }
}

uint32_t SmmHashBucket::sPSN(uint32_t entry) const {
  switch (entry) {
    case 0: return uint32_t(getEntry0SPSN());
    case 1: return getEntry1SPSN();
    case 2: return uint32_t(getEntry2SPSN());
    default: badIndex(__LINE__, "SmmHashBucket::sPSN():  Index of ", entry); return 0;
  }
}

uint32_t SmmHashBucket::pPID(uint32_t entry) const {
  switch (entry) {
    case 0: return uint32_t(getEntry0PPID());
    case 1: return uint32_t(getEntry1PPID());
    case 2: return getEntry2PPID();
    default: badIndex(__LINE__, "SmmHashBucket::pPID():  Index of ", entry); return 0;
  }
}

duzaOstringstream& operator<<(duzaOstringstream& os, const SmmHashBucket& bucket) {
  for (uint32_t i = 0; i < 3; ++i) {
    const bool alloc = bucket.alloc(i), split = bucket.split(i);
    const uint32_t sid = bucket.sID(i), spsn = bucket.sPSN(i), ppid = bucket.pPID(i);
    // An entry is left out only when all five values are zero, so a bucket without content prints
    // nothing, while an entry that has alloc clear but still holds an identifier stays visible
    // with alloc=0.
    if (!alloc && !split && sid == 0 && spsn == 0 && ppid == 0) continue;
    os << oDec << "  Entry-" << i << ":  alloc=" << int(alloc) << ", strId=" << sform("0x%06x", sid) << ", sPSN=0x"
       << sform("%x", spsn) << ", pPID=0x" << sform("%x", ppid) << ", split=" << int(split) << oEndl;
  }
  return os << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& os, const StreamTableEntry2& entry) {
  // The end of the range is ssn + length modulo 2^32, so it wraps as the sequence numbers do: ssn
  // fffffff0 with length 0x20 prints as (fffffff0:00000010).
  const uint32_t ssn = entry.getSSN(), length = entry.getLength();
  os << sform("s%02x", entry.getSubscr()) << ":g" << oDec << uint32_t(entry.getGroup()) << ", sn=("
     << sform("%08x", ssn) << ":" << sform("%08x", ssn + length) << "), length=" << length
     << ", users=" << entry.getUsers() << ", xtndr=" << entry.getXtndr() << ", notify=";
  // The flag is inverted: a nonzero value means no notification, and the chip, tag and length are
  // then not printed.
  if (entry.getNof() != 0) {
    os << "NONE";
  } else {
    const uint32_t chip = entry.getNotifyChip();
    // The shift binds tighter than the or, so the chip lands in bits 31 to 28 above the tag: chip
    // 3 with tag 0x123 prints as 30000123.
    os << c14ChipAscii(C14ChipNum(chip)) << " (tag=0x" << sform("%08x", chip << 28 | uint32_t(entry.getNotifyTag()))
       << ", notifyLen=" << uint32_t(entry.getNotifyLength()) << ")";
  }
  return os << ", ssnMoved=" << entry.getSSNMoved() << oHex;
}

}  // namespace duza
