/*
 * Sets up and tears down what a TLS test road needs: key and certificate files made by running
 * openssl, peer processes fed through a pipe, and the crypto devices with their pools on a shared
 * fp_GlobalData. Setup failures are reported as text in `error`, not thrown, so a caller checks it
 * after construction and after configureService. The devices' constructor runs first and waits
 * through the caller's `until` loop for the random pools to fill. configureService then fills a
 * service entry and waits the same way for its certificate to reach the shared stream, whose chunk
 * the destructor frees.
 */
#include "tls_devices.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "appmgr/ddal_server.h"
#include "board/devices.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/fpssmm.h"
#include "duza/fastpath/scpivs.h"
#include "duza/fastpath/tls_record.h"
#include "hw/crypto/test_key.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"

extern char** environ;

namespace duza::test {
namespace {

constexpr uint32_t kHifnContexts = 1024;
constexpr uint32_t kSrpGorBytes = 20480;
constexpr uint32_t kBlobAddressAt = 4, kBlobKeyAt = 8;

// Completion of the chunk write begun in configureService, with the service entry as its user
// pointer. The position is copied before the valid flag goes up, as the flag is what the waiting
// loop and the destructor test. A failed write leaves the flag at 0, so that wait is not
// satisfied.
void cert_written(fp_GlobalData* /*gd*/, void* entry, bool ok) {
  auto* vs = static_cast<scpitable_VirtualServiceEntry*>(entry);
  vs->certStream = vs->certStreamInWriting;
  vs->certStreamValid = ok ? 1 : 0;
}

}  // namespace

bool openssl_present() { return std::system("openssl version >/dev/null 2>&1") == 0; }

TlsRoadFiles::TlsRoadFiles() {
  char root[] = "/tmp/tls-road-XXXXXX";
  if (mkdtemp(root) == nullptr) {
    error = "no temporary directory";
    return;
  }
  // Set before the steps run, so a directory left half filled by a failed step is still removed.
  // After a failed mkdtemp it stays empty and the destructor runs no rm.
  dir = root;
  // The order matters: the CA pair signs the later requests, and key.pem from the second step is
  // reused by the last. A life of -1 days puts the expiry a day in the past.
  const char* steps[] = {
      "req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=road-ca -days 2",
      "req -newkey rsa:2048 -nodes -keyout key.pem -out req.pem -subj /CN=127.0.0.1",
      "x509 -req -in req.pem -CA ca.pem -CAkey ca.key -CAcreateserial -out cert.pem -days 2",
      "x509 -req -in req.pem -CA ca.pem -CAkey ca.key -CAcreateserial -out expired.pem -days -1",
      "req -x509 -key key.pem -out stranger.pem -subj /CN=127.0.0.1 -days 2",
  };
  for (const char* step : steps) {
    if (run_openssl(dir, step) != 0) {
      error = std::string("openssl ") + step + " failed";
      return;
    }
  }
}

TlsRoadFiles::~TlsRoadFiles() {
  if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv, const std::string& output) : output_(output) {
  int fds[2];
  // Close-on-exec keeps the write end out of the peers; a child holding it would never see end of
  // file on its input after closeInput. The dup2 onto descriptor 0 clears the flag for the copy
  // the child reads.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the open of descriptor 1, so errors land in the same file as the output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  input_ = fds[1];
}

PeerProcess::~PeerProcess() {
  closeInput();
  if (pid_ > 0 && !ended()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

// A short write counts as failure, as does any write after closeInput.
bool PeerProcess::write(const std::string& bytes) const {
  return input_ >= 0 && ::write(input_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

void PeerProcess::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

// Polls without blocking. A reaped child's status is kept and waitpid is not called again, since
// its pid may by then belong to another process. `status` is the raw wait status: on Linux an exit
// code of 1 reads as 256. A peer that never started counts as ended, with status still -1.
bool PeerProcess::ended() {
  if (pid_ <= 0) return true;
  if (status >= 0) return true;
  int s = 0;
  if (waitpid(pid_, &s, WNOHANG) != pid_) return false;
  status = s;
  return true;
}

std::string PeerProcess::output() const {
  std::ifstream in(output_);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TlsDevices::TlsDevices(fp_GlobalData* g, hw::c14::C14Model* model, const Until& until) : gd(g), until_(until) {
  board::install_rootbios();
  appmgr::start_ddal();
  if (kos::ddal_sync_init(&ddal) != kos::DDAL_SUCCESS ||
      kos::ddal_sync_open(ddal, "nitrox1", "x", &nitrox) != kos::DDAL_SUCCESS ||
      !gd->capi.init(ddal, nitrox, ose::current_process()) || !gd->hapi.init(ddal)) {
    error = "no crypto devices";
    return;
  }
  if (!gd->random[kFpNoncePool].init(&gd->capi, 32, 64) || !gd->random[kFpPreMasterPool].init(&gd->capi, 48, 64)) {
    error = "no random pools";
    return;
  }
  hw::c14::c14_srp_use_hifn(model, board::card_hifn().context(0), kHifnContexts);
  gd->srpGorBuffers.callback = fpframe_sppGorHandler;
  gd->srpGorBuffers.callbackUser = gd;
  gd->srpGorBuffers.initialize(kSrpGorBytes, 8, "gor_blk_srp", true, true, gd->vi);
  gd->srpGorBuffers.setGOCCapacity(1, 2, 4);
  if (!gd->sidCache.init(128)) error = "no session-id cache";
  if (!until_([&] { return gd->random[kFpNoncePool].fillCompleted() && gd->random[kFpPreMasterPool].fillCompleted(); }))
    error = "the random pools never filled";
  poolsUp_ = error.empty();
}

TlsDevices::~TlsDevices() {
  scpitable_VirtualServiceEntry* vs = certVs_ != 0 ? gd->tables.getVS(certVs_) : nullptr;
  if (vs != nullptr && vs->certStreamValid != 0) gd->sharedStream.freeChunk({vs->certStream.ssn, vs->certStream.nsn});
  // The pools' regions go back before the memory service ends.
  std::destroy_at(&gd->srpGorBuffers);
  // A new object takes the destroyed one's place, so that the later teardown of `gd` has a live
  // member to destroy.
  std::construct_at(&gd->srpGorBuffers, kFpSrpEngine, nullptr, nullptr);
  if (nitrox != nullptr) kos::ddal_sync_close(ddal, nitrox);
  if (ddal != nullptr) kos::ddal_finalize(&ddal);
}

void TlsDevices::configureService(const TlsRoadFiles& files, uint32_t vsId, uint32_t appType, uint32_t policyOffset) {
  scpitable_Tables& t = gd->tables;
  if (!t.allocateVSEntry(vsId)) {
    error = "no service entry";
    return;
  }
  scpitable_VirtualServiceEntry* vs = t.getVS(vsId);
  gd->vsAppType[vsId] = appType;
  vs->state = ACTIVE;
  vs->appSvcType = appType;
  vs->policyOffset = policyOffset;
  scpivs_PeHandles(vsId, appType, vs->policyOffset, 0, vs->dlePeHandle, vs->srpPeHandle);
  // Every slot is marked unknown first, which leaves the one suite set next as the service's whole
  // list.
  for (uint32_t& c : vs->ciphers) c = TLS_CIPHERS_UNKNOWN;
  vs->ciphers[0] = TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA;
  vs->tlsv1Supported = 1;
  vs->resumeSupported = 1;

  EVP_PKEY* pkey = read_key(files.path("key.pem"));
  if (pkey == nullptr) {
    error = "key.pem unreadable";
    return;
  }
  const hw::crypto::test::TestKey key(pkey);
  const std::vector<uint8_t> list = certificate_list(files.path("cert.pem"));
  // With a null destination the builder just returns the length; the second call below writes the
  // message into a buffer of that size.
  const uint16_t m = TlsRecord::buildCertificateShd(nullptr, list.data(), uint16_t(list.size()));
  if (list.size() <= 3 || m == 0 || key.crt.size() > kScpiPrivateKeyBytes) {
    error = "no certificate message";
    return;
  }
  vs->keyBitLength = uint16_t(8 * key.m);
  vs->privateKey = static_cast<uint8_t*>(loadmod::calloc(1, kScpiPrivateKeyBytes));
  std::memcpy(vs->privateKey, key.crt.data(), key.crt.size());
  // Has to follow the memcpy, which would overwrite it. The word at offset 4 holds the address of
  // the key bytes at offset 8 of the same block: a block at 0x1000 has 0x1008 stored at 0x1004.
  ose::put32(vs->privateKey, kBlobAddressAt, ose::toWord32(vs->privateKey + kBlobKeyAt));
  vs->privateKeyLength = uint16_t(key.crt.size());
  vs->certShd = static_cast<uint8_t*>(loadmod::malloc(m));
  TlsRecord::buildCertificateShd(vs->certShd, list.data(), uint16_t(list.size()));
  vs->certShdLength = m;
  _fpssmm_chunk_s chunk;
  if (!gd->sharedStream.writeChunk(chunk, true, false, cert_written, vs, vs->certShd, m)) {
    error = "the certificate's chunk refused";
    return;
  }
  // cert_written copies this position, so it must be set before the loop below lets the write
  // complete.
  vs->certStreamInWriting = {chunk.start, chunk.end};
  certVs_ = vsId;
  if (!until_([&] { return vs->certStreamValid != 0; })) error = "the certificate never written";
}

void TlsDevices::poll() {
  if (poolsUp_)
    for (TlsRandom& pool : gd->random) pool.doPoll();
}

}  // namespace duza::test
