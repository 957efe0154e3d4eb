// The two children of C14M, "CAPDUMP.<slot>" and "SCRUB.<slot>" (spawned by
// c14m_StartCapDump and c14m_StartScrub at set-up; the end of either ends
// the slice, c14mgr.h's supervisors). Each finds C14M by name (a hunt, 0x4201 and 0x3f01), then takes
// only from it the notice that the C14 is booted (0x4202 to CAPDUMP, 0x3f02
// to SCRUB, {number, 1}), at which it opens a VI of its own (chip 0,
// vSwitch 0), and the VI interrupt message 0x834 (before the VI a slice
// error). CAPDUMP writes the capture buffers to flash at a request 0x4203
// of anyone, answered 0x4204 in the request's buffer; SCRUB cleans a
// vSwitch out of the engines at C14M's 0x3f03, answered 0x3f04. Any other
// signal is warned of, a notice or message from another is freed with a
// line.
#pragma once

#include "duza/system/c14vi.h"
#include "ose/ose.h"

namespace duza::c14m {

// What a child knows: its parent, and whether the C14 is booted.
struct c14m_ChildData {
  ose::PROCESS parent = 0;  // C14M, as the hunt found it
  bool c14Booted = false;
  C14Vi* vi = nullptr;  // the child's own, from the booted notice on
};
extern c14m_ChildData c14capDumpGData;
extern c14m_ChildData c14scrubGData;

// The entries.
void c14capDump_Proc();
void c14scrub_Proc();

}  // namespace duza::c14m
