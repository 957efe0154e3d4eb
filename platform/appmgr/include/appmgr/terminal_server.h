// The terminal server "confm": the box's terminals, served to the processes
// of every module by signals.
//
// Contract. A terminal has a name ("/tty" for the box console, "/telnet/3"
// for a pseudo-terminal) and, at the server, a handle (never reused). A
// module's process reaches it through a device of its own file library
// (ose::served_terminal, ose/files.h): the device's open asks the server for
// the handle, and every read, write and configuration item becomes one
// request to the server, answered with the server as sender. A load module of
// a box has "/tty" registered so; other terminals are registered by whoever
// knows their names. efs_examine_fd on such a descriptor names the server and
// the handle, so that a session may send its own read requests and attach to
// the server. The messages and their layouts are those of ose::term
// (ose/files.h); in short:
//
//   open 0x75C0 {+8 name}              -> 0x75C1 {+4 handle, +8 status}
//   read 0x75CE {+4 handle, +8 most, +12 fewest, +16 1}
//                                      -> 0x75CF {+4, +8 status, +12 count, +16 bytes}
//                                         or 0x3100 when the bytes hold Ctrl-C
//   write 0x75D0 {+4 handle, +8 count, +12 bytes}
//                                      -> 0x75D1 {+4, +8 status, +12 count}, once written
//   information 0x75F0 {+4 handle}     -> 0x75F1 {+4, +8 status, +48 mode word}, 52 bytes
//   configure 0x75F2 {+4 handle, +8 item 0x800, +12 mode word}
//                                      -> 0x75F3 {+4, +8 status}
//   Ctrl-C query 0x3101 {+4 handle}    -> 0x3102 {+4, +8 status, +12 1 when Ctrl-C
//                                         was typed: it and what came before are taken}
//   wait 0x75D4 {+8 handle, +12 1}     -> 0x75D5 {+4, +8 status, +12 bytes waiting},
//                                         once typed input waits to be read (none is taken)
//
// A read waits until at least `fewest` bytes (0 or 1) have been typed and
// takes at most `most` (any number up to 4096 when `most` is not above 0).
// Reads of one terminal are answered in the order they came; the reads and
// waits of a process that dies are dropped. A wait is answered at once when
// input waits already, and when the terminal ends (EIO). At most 4096 typed bytes wait for readers:
// beyond that the terminal's master is held back, nothing is lost. A write is
// answered once its bytes went out, in order with the echo.
//
// The mode word (item 0x800, ose::EFS_TERM_*) belongs to the terminal and is
// kept by the server, whatever carries the bytes: 0 delivers every byte as
// typed, without echo; EFS_TERM_ECHO echoes what is typed; EFS_TERM_LINE
// delivers whole lines (a carriage return or line feed ends one and is
// delivered as a line feed; backspace and delete erase). A new terminal has
// both. The interrupt key (Ctrl-C) is delivered at once in every mode,
// dropping the line being typed, and its read answer is 0x3100.
//
// A pseudo-terminal is created by its master, the process that carries its
// bytes (a telnet session, or the server's own pair of processes on the
// console):
//
//   create 0x75C4 {+8 name}            -> 0x75C5 {+4 handle, +8 status}
//   input 0x75C6 {+4 handle, +8 count, +12 bytes}
//                                      -> 0x75C7 {+4, +8 status} when the next may come
//   output 0x75C8 {+4 handle, +8 count, +12 bytes} to the master
//                                      <- 0x75C9 {+4 handle} from it, once written
//   close 0x75CA {+4 handle}
//
// Only the master's input, output answers and close are taken. The terminal
// ends when its master closes it or dies: what was typed is still read, then
// reads and writes fail with EIO and the handle is forgotten (EBADF).
//
// Failures are answered with a status (a BSD error number): EBADF for an
// unknown handle, EINVAL for a malformed request or an item other than
// 0x800, ENOENT for an unknown name, EEXIST for a name in use. Nothing a
// request holds makes the server fail.
#pragma once

#include "ose/ose.h"

namespace appmgr {

// Starts "confm" in the caller's block and returns once it serves its
// terminals: the box console "/tty" when this Linux process's standard input
// and output are both terminals, and the pseudo-terminals that masters
// create. The console is left as it is until a process first opens it; from
// then on it is in character mode, read by the server, until the kernel
// ends and its own mode comes back.
ose::PROCESS start_terminal_server();

}  // namespace appmgr
