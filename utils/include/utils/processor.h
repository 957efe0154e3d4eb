// Processor utilities for post-mortem and debug reports, on x86-64: the
// register record (from the live processor, or from the signal context that a
// fault handler receives) and its print, a stack trace of the calling thread
// whose every frame and return address is checked against valid ranges the
// caller gives, a raw list of return addresses, and a line with the date,
// the time and the slot.
//
// The stack is walked by the toolchain's unwinder (the one under glibc's
// backtrace), from the call tables of the code, so frames of code built
// without frame pointers are found too.
//
// The printing functions write into the caller's buffer piece after piece as
// snrprintf does (utils/text.h) and return the space left, so a report of
// several pieces goes into one buffer: the next piece starts at
// buffer + size - left. A full buffer only shortens the report.
#pragma once

#include <cstddef>
#include <cstdint>

struct ucontext_t;  // <ucontext.h>: the third argument of an SA_SIGINFO handler

namespace utils {

// A range of addresses [start, end). A list of ranges ends at the first pair
// whose start is not below its end.
struct AddressRange {
  uintptr_t start;
  uintptr_t end;
};

// The register record of the processor.
struct CpuRegs {
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;  // the program counter; at a fault, of the faulting instruction
  uint64_t rflags;
  uint64_t trapno;  // the exception's vector (0 from the live processor)
  uint64_t err;     // the exception's error code
  uint64_t cr2;     // the address of the last faulting access
};

// Fills the record from the processor as the caller stands after the call:
// rip is where the call returns to and rsp the caller's stack pointer then;
// rflags, trapno, err and cr2 are 0. Returns the record.
CpuRegs* initCpuReg(CpuRegs* record);

// Fills the record from the signal context of a fault (rip the faulting
// instruction, cr2 the faulting access). Returns the record.
CpuRegs* convertCpuReg(CpuRegs* record, const ucontext_t* context);

// Prints the record (null: the live processor's, as initCpuReg gives it).
int dumpRegs(char* buffer, size_t size, const CpuRegs* record);

// 1 when start <= address < end for some range of the list, else 0.
int validAddress(uintptr_t address, const AddressRange* ranges);

// The stack trace of the calling thread, between "\nBegin Stack Trace\n" and
// "End Stack Trace\n", one address a line: without a record, the return
// addresses from the caller of dumpStack outwards; with one (taken on this
// thread's stack: the signal context of a fault being handled, or initCpuReg
// in a function still running), its rip ("- This is an invalid function."
// when outside the code ranges) and then the frames that were live at it.
// Each frame must lie within the stack ranges and each return address within
// the code ranges; the first that does not ends the trace with a line that
// names it ("corrupted stack pointer", "corrupted program counter"). At most
// 50 frames are followed.
int dumpStack(char* buffer, size_t size, const CpuRegs* record, const AddressRange* codeRanges,
              const AddressRange* stackRanges);

// Stores the return addresses of the calling thread's stack, starting with
// the return into the caller of rawDumpStack, at most n and never more than
// 50; slots beyond the end of the stack are left as they were. Returns the
// number stored.
int rawDumpStack(uintptr_t* addresses, int n);

// "Date: <year>-<month>-<day>    Time: <h>:<mm>:<ss>.<hundredths>    Slot: <slot>\n"
// from the calendar in local time, and the local slot.
int dumpDateTimeSlot(char* buffer, size_t size);

// The executable segments of the program and of every library it has loaded,
// for dumpStack's code ranges: writes at most n - 1 ranges and the pair that
// ends the list; returns the number of ranges.
size_t getCodeRanges(AddressRange* ranges, size_t n);

}  // namespace utils
