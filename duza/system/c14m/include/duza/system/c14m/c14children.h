// The two children of C14M, "CAPDUMP.<slot>" and "SCRUB.<slot>" (spawned by
// c14m_StartCapDump and c14m_StartScrub at set-up; the end of either kills
// C14M). Until their dump and scrub services are built each waits for its
// parent's notice that the C14 is booted (0x4202 to CAPDUMP, 0x3f02 to
// SCRUB, {number, 1}) and records it; any other signal, and the notice from
// anyone but the parent, is freed with a line.
#pragma once

#include "ose/ose.h"

namespace duza::c14m {

// What a child knows: its parent, and whether the C14 is booted.
struct c14m_ChildData {
  ose::PROCESS parent = 0;
  bool c14Booted = false;
};
extern c14m_ChildData c14capDumpGData;
extern c14m_ChildData c14scrubGData;

// The entries.
void c14capDump_Proc();
void c14scrub_Proc();

}  // namespace duza::c14m
