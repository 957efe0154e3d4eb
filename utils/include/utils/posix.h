// POSIX functions that the OS lacks, for code written against them. They
// keep their POSIX names inside namespace utils and never stand in for the C
// library's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "ose/files.h"

namespace utils {

// The OS delay of `seconds` × 1000 ms; 0.
unsigned sleep(unsigned seconds);

// The calling process.
ose::PROCESS setsid();

// The variable "SystemName" of the block of the card's process "main",
// copied into `name` (cut to `length` - 1 characters and terminated); 0.
// `name` stays untouched when there is no such variable.
int gethostname(char* name, size_t length);

// The process variable "PARENT_PID"; all ones when it is not set.
ose::PROCESS getppid();

// There is one user and one group, 0.
uint32_t getuid();
uint32_t getegid();
uint32_t getgid();
int setuid(uint32_t uid);
int chown(const char* path, uint32_t owner, uint32_t group);
int getgroups(int size, uint32_t list[]);  // one group, 0 (written when size is not 0); 1

// 0: there is nothing to lock or to buffer by lines.
int lockf(int fd, int command, off_t length);
int setlinebuf(ose::FILE* stream);
void setbuffer(ose::FILE* stream, char* buffer, int size);

// Programs cannot be run: -1.
int execve(const char* path, char* const argv[], char* const envp[]);

// Exists for linking only: there is no password hashing behind it, so it
// returns null (a caller must never take its key back for a hash).
char* crypt(const char* key, const char* salt);

}  // namespace utils
