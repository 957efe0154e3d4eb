// libFuzzer over the SFTP request parser: each input is an SFTP client's
// stream, processed request by request (process()) on a session's SFTP
// state whose working directory is the start directory "/ftl0/dist" of a
// scratch box root (a few files and a directory, made again for each
// input). Every input must end in answers framed by their lengths or a
// closed session, nothing may appear in the root beside its volumes, and
// the output stays bounded. Build with the fuzz preset and run by hand,
// seeded with requests of Debian's sftp and edge cases in fuzz/seeds/sftp
// (hex text the build writes as bytes to seeds-sftp/):
//
//   cmake --preset fuzz && cmake --build --preset fuzz -j 4 --target sftp_fuzz sftp_fuzz_seeds
//   build/fuzz/ssh/sftp_fuzz -max_total_time=600 corpus build/fuzz/ssh/seeds-sftp

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_family.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "ose/fuzz_kernel.h"
#include "ssh/sshd_env.h"
#include "ssh/sshd_sftp.h"
#include "ssh/sshd_util.h"

namespace {

namespace fs = std::filesystem;

ssh::SshdEnv* gEnv = nullptr;
ssh::SshdSession gFirstSlot;
fs::path gRoot;

// The answers' bytes most one request leaves: a NAME of ten long names.
constexpr size_t kMostOutput = 64 * 1024;

void set_up() {
  gEnv = ssh::fuzz::make_family();
  gFirstSlot = *gEnv->SshdEnvGetSessionPtr(0);
}

// The start directory as each input finds it.
void make_scratch() {
  std::error_code ignored;
  fs::remove_all(gRoot / "ftl0" / "dist", ignored);
  fs::create_directories(gRoot / "ftl0" / "dist" / "sub", ignored);
  std::ofstream(gRoot / "ftl0" / "dist" / "a.bin") << std::string(5000, 'a');
  std::ofstream(gRoot / "ftl0" / "dist" / "sub" / "b.txt") << "b";
}

// Every answer of `output` is framed by its length.
bool framed(const std::string& output) {
  size_t at = 0;
  while (output.size() - at >= 4) at += 4 + ose::get32(reinterpret_cast<const uint8_t*>(output.data()) + at, 0);
  return at == output.size();
}

void take(const uint8_t* data, size_t size) {
  make_scratch();
  ssh::sshd_SetEnvPtr(gEnv);
  ssh::SshdSession* slot = gEnv->SshdEnvGetSessionPtr(0);
  *slot = gFirstSlot;
  slot->inUse = 1;
  slot->sesType = 3;
  slot->userPrivilegeLevel = 4;
  slot->spawnPid = ose::current_process();
  if (ssh::sshd_sftp_init() != 1) std::abort();
  ssh::SftpInfo& info = *slot->sftpInfo;
  ssh::sshd_SetRootDirectory(3);
  info.input.assign(reinterpret_cast<const char*>(data), size);
  std::string failure;
  for (;;) {
    const size_t before = info.input.size();
    if (!ssh::sftp_process_request(info, slot, &failure)) {
      if (failure.empty()) std::abort();
      break;
    }
    if (!framed(info.output) || info.output.size() > kMostOutput) std::abort();
    info.output.clear();
    if (info.input.size() == before) break;  // the rest of a request is to come
  }
  for (ssh::SftpHandle& h : info.handles) {
    if (h.use == ssh::SftpUse::file) ose::close(h.fd);
    if (h.use == ssh::SftpUse::directory) ose::closedir(h.dir);
  }
  ssh::sshd_sftp_free(slot);
  for (const auto& entry : fs::directory_iterator(gRoot)) {
    const std::string name = entry.path().filename();
    if (name != "ftl0" && name != "ram") std::abort();  // written outside the volumes
  }
  ssh::sshd_SetEnvPtr(nullptr);
  ssh::fuzz::drain();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/sftp-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  gRoot = pattern;
  ose::fuzz::start_kernel(set_up, take, gRoot.string());
  // Before the kernel's own exit handler, which ends the program.
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(gRoot, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ose::fuzz::hand_over(data, size);
  return 0;
}
