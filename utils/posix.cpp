// POSIX functions the OS lacks.

#include "utils/posix.h"

#include <cstdlib>

#include "utils/text.h"

namespace utils {

unsigned sleep(unsigned seconds) {
  ose::delay(ose::OSTIME(seconds) * 1000);
  return 0;
}

ose::PROCESS setsid() { return ose::current_process(); }

int gethostname(char* name, size_t length) {
  ose::PROCESS main = 0;
  if (!ose::hunt("main", 0, &main, nullptr)) return 0;
  char* system = ose::get_env(main, "SystemName");  // the block's, when main has none of its own
  if (!system) return 0;
  strlcpy(name, system, length);
  ose::free_buf(&system);
  return 0;
}

ose::PROCESS getppid() {
  char* text = ose::get_env(ose::current_process(), "PARENT_PID");
  if (!text) return ~ose::PROCESS(0);
  ose::PROCESS pid = ose::PROCESS(std::strtoul(text, nullptr, 0));
  ose::free_buf(&text);
  return pid;
}

uint32_t getuid() { return 0; }
uint32_t getegid() { return 0; }
uint32_t getgid() { return 0; }
int setuid(uint32_t) { return 0; }
int chown(const char*, uint32_t, uint32_t) { return 0; }

int getgroups(int size, uint32_t list[]) {
  if (size != 0) list[0] = 0;
  return 1;
}

int lockf(int, int, off_t) { return 0; }
int setlinebuf(ose::FILE*) { return 0; }
void setbuffer(ose::FILE*, char*, int) {}

int execve(const char*, char* const[], char* const[]) { return -1; }

char* crypt(const char*, const char*) { return nullptr; }

}  // namespace utils
