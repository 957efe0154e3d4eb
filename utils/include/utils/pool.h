// Signal pools: whether the pool a process uses is damaged, and a dump of
// every buffer in it, through the OS's inspection of pools.
//
// Both walk the whole pool of the process's block in the calling process;
// each buffer owned by a process that no longer lives (killed, or an id never
// handed out) is left out. By default a walk gives the caller's peers of
// equal priority a turn at every buffer, so that a long walk starves no one.
#pragma once

#include "ose/ose.h"

namespace utils {

// 1 when the pool that process `pid` uses is damaged: one of its buffers
// stays invalid in three queries, each followed by a wait of 1000 ms; else 0.
// Meant for the error handler that must tell a damaged pool from another
// fault.
int corruptPool(ose::PROCESS pid);

// Prints every buffer of process `pid`'s pool through `print` (a printf-like
// function): its address, number, first bytes as text, size, sender,
// addressee and owner, then the counts of valid and invalid buffers and the
// sum of their sizes (`print` formats as the system's formatter does, with
// 32-bit integers: utils/fmt.h). A process without a pool of this module (of another
// module, killed, or never handed out) gets one line that says so. A walk
// that meets a damaged buffer says what is wrong and ends there.
using PoolPrint = int (*)(const char* format, ...);
void dumpPool(PoolPrint print, ose::PROCESS pid);

// Whether the walks yield at every buffer (the default); the modules whose
// processes the yields would delay turn them off at start.
void setPoolWalkYield(bool on);

}  // namespace utils
