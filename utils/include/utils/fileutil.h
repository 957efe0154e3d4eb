// File helpers over the OS file library: copy, rename, concatenate, glob
// matching over a directory, the file-name part of a path, and an exit that
// leaves the process alive. Paths are those of the file library: they stay
// inside their volume.
#pragma once

namespace utils {

// Copies the regular file `source` to `destination`, or into it under the
// source's file-name part when it is a directory. The copy gets the source's
// permission bits plus owner read and write. Results: 0, EISDIR (21) for a
// source that is not a regular file, ENAMETOOLONG (63) for a destination path
// beyond 255 characters, EINVAL for a destination that is the source itself,
// or the error number of the failing step.
int util_cp(const char* source, const char* destination);

// util_cp, then the source is removed when the copy succeeded: 0, or the
// copy's error number (the source then stays).
int util_rename(const char* source, const char* destination);

// Writes the `count` files of `sources` one after the other into
// `destination` (created or emptied first): 0, or the error number of the
// first open or copy that failed.
int util_cat(const char* const* sources, int count, const char* destination);

// Calls `function` with each entry name of `directory` that matches
// `pattern`, and `arg`; returns how many matched (0 also when the directory
// cannot be read). The rules are Tcl's case-sensitive string match: "*" any
// run, "?" one character, "[...]" a set of characters and ranges (either
// order), "\" the next character literally; "?" and sets take UTF-8
// characters of up to three bytes; a set that is not closed ends the match.
int glob_forEach(const char* directory, const char* pattern, void (*function)(const char* name, void* arg), void* arg);

// Whether `text` matches `pattern` by those rules.
bool glob_match(const char* pattern, const char* text);

// The part of `path` after its last "/" (the whole path without one); null
// when the only "/" is the first character.
const char* extract_file(const char* path);

// What exit does, short of ending the process: the exit handlers, the
// streams and descriptors, the status for a waiting parent (ose::efs_release).
void exit_no_kill(int status);

}  // namespace utils
