#include "tls_model_road.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "appmgr/cert_verifier.h"
#include "appmgr/ddal_server.h"
#include "appmgr/signals/cv_signals.h"
#include "board/devices.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/fpssmm.h"
#include "duza/fastpath/scpisup.h"
#include "duza/fastpath/scpivs.h"
#include "duza/fastpath/tls_record.h"
#include "hw/c14/c14.h"
#include "hw/crypto/test_key.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "ose/ose.h"
#include "tls_files.h"

extern char** environ;

namespace duza::test {
namespace {

constexpr uint32_t kHifnContexts = 1024;
constexpr uint32_t kBlobAddressAt = 4, kBlobKeyAt = 8;
// A real service's SRP handle above its id, as the configuration gives it.
constexpr uint32_t kRsSrpHandle = 0x1B000000;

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
  dir = root;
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
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

bool PeerProcess::write(const std::string& bytes) const {
  return input_ >= 0 && ::write(input_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

void PeerProcess::closeInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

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

TlsRoad::TlsRoad(const TlsRoadFiles& files) : gd(http.gd) {
  bringUpCrypto();
  if (error.empty()) configureService(files);
  if (error.empty()) listen();
}

TlsRoad::~TlsRoad() {
  if (cv != 0) ose::kill_proc(cv);
  // No session of the model writes into the SRP's buffers once they go.
  hw::c14::c14_tte_stop(http.tte);
  http.tte = nullptr;
  scpitable_VirtualServiceEntry* vs = gd->tables.getVS(kSslVs);
  if (vs != nullptr && vs->certStreamValid != 0) gd->sharedStream.freeChunk({vs->certStream.ssn, vs->certStream.nsn});
  // The pools' regions go back before the memory service ends.
  std::destroy_at(&gd->srpGorBuffers);
  std::construct_at(&gd->srpGorBuffers, kFpSrpEngine, nullptr, nullptr);
  std::destroy_at(&gd->sslBuffers);
  std::construct_at(&gd->sslBuffers);
  if (nitrox != nullptr) kos::ddal_sync_close(ddal, nitrox);
  if (ddal != nullptr) kos::ddal_finalize(&ddal);
}

// The Nitrox and its random pools, the HIFN behind the record processor's
// interface with its contexts shown to the SRP model; the TLS engines'
// buffers and the session-id cache; the shared stream the certificate
// goes into.
void TlsRoad::bringUpCrypto() {
  fpframe_initializeSTT(gd);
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
  hw::c14::c14_srp_use_hifn(http.slice.model(), board::card_hifn().context(0), kHifnContexts);
  gd->sslBuffers.initialize(3072, 8, "ssl_blk", false, true, nullptr);
  gd->sslBuffers.setCapacity(1, 2);
  gd->srpGorBuffers.callback = fpframe_sppGorHandler;
  gd->srpGorBuffers.callbackUser = gd;
  gd->srpGorBuffers.initialize(kSrpGorBytes, 8, "gor_blk_srp", true, true, gd->vi);
  gd->srpGorBuffers.setGOCCapacity(1, 2, 4);
  if (!gd->sidCache.init(128)) error = "no session-id cache";
  gd->sharedStream.initialize(gd, fp_fpssmmInitCb, nullptr);
  if (!until([&] { return gd->sharedStream.streamId != 0; })) error = "no shared stream";
  if (!until([&] { return gd->random[kFpNoncePool].fillCompleted() && gd->random[kFpPreMasterPool].fillCompleted(); }))
    error = "the random pools never filled";
  poolsUp = error.empty();
}

// The HTTP-over-SSL service: TLS 1.0 with AES128-SHA, resumption on, the
// key as the key manager lays it out for the Nitrox, the Certificate and
// ServerHelloDone written into the shared stream.
void TlsRoad::configureService(const TlsRoadFiles& files) {
  scpitable_Tables& t = gd->tables;
  if (!t.allocateVSEntry(kSslVs)) {
    error = "no service entry";
    return;
  }
  scpitable_VirtualServiceEntry* vs = t.getVS(kSslVs);
  gd->vsAppType[kSslVs] = APPSVC_HTTP_SSL;
  vs->state = ACTIVE;
  vs->appSvcType = APPSVC_HTTP_SSL;
  vs->policyOffset = ModelRoad::kSlot;
  scpivs_PeHandles(kSslVs, APPSVC_HTTP_SSL, vs->policyOffset, 0, vs->dlePeHandle, vs->srpPeHandle);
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
  const uint16_t m = TlsRecord::buildCertificateShd(nullptr, list.data(), uint16_t(list.size()));
  if (list.size() <= 3 || m == 0 || key.crt.size() > kScpiPrivateKeyBytes) {
    error = "no certificate message";
    return;
  }
  vs->keyBitLength = uint16_t(8 * key.m);
  vs->privateKey = static_cast<uint8_t*>(loadmod::calloc(1, kScpiPrivateKeyBytes));
  std::memcpy(vs->privateKey, key.crt.data(), key.crt.size());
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
  vs->certStreamInWriting = {chunk.start, chunk.end};
  if (!until([&] { return vs->certStreamValid != 0; })) error = "the certificate never written";
}

void TlsRoad::listen() {
  hw::c14::TteListener l{kModelLoopback, 0, kSslVs, ModelRoad::kSlot, ModelRoad::kRealm};
  l.ssl = true;
  l.srpPeHandle = gd->tables.getVS(kSslVs)->srpPeHandle;
  std::string why;
  if (http.tte == nullptr || !hw::c14::c14_tte_listen(http.tte, l, &why, &port)) error = "no SSL listener: " + why;
}

void TlsRoad::serverOverSsl(const TlsRoadFiles& files, uint16_t serverPort) {
  scpitable_RealServiceEntry* rs = gd->tables.getRS(ModelRoad::kRs);
  rs->port = serverPort;
  rs->srpPeHandle = kRsSrpHandle | ModelRoad::kRs;
  rs->sslBlock = new scpitable_RsSslBlock{};
  scpitable_RsSslBlock& ssl = *rs->sslBlock;
  ssl.tlsv1Supported = ssl.resumeSupported = 1;
  for (uint32_t& c : ssl.ciphers) c = kScpiCipherEnd;
  ssl.ciphers[0] = TLS_CIPHERS_RSA_WITH_AES_128_CBC_SHA;
  ssl.certType = 0;  // "CA": the chain goes to "cv" with the CA as its trust data
  const std::vector<uint8_t> trust = certificate_list(files.path("ca.pem"));
  ssl.certChain = new uint8_t[trust.size()];
  std::memcpy(ssl.certChain, trust.data(), trust.size());
  ssl.certChainLength = uint16_t(trust.size());
  // The verifier checks the certificates' dates against the card's
  // calendar, which the machine's (openssl's) must be.
  const ose::TimePair now{uint32_t(std::time(nullptr)), 0};
  ose::rtc_set_time(&now);
  const ose::PROCESS self = ose::current_process();
  appmgr::CertVerifierConfig config;
  config.client = [self](ose::PROCESS from) { return from == self; };
  cv = appmgr::start_cert_verifier(config);
  gd->peers[SCPISUP_CV].process = cv;
}

void TlsRoad::pump() {
  while (http.slice.vi(0)->respCall() || http.slice.vi(1)->respCall()) {
  }
  // The verifier's answers, as the fast path's dispatcher hands them on.
  static const ose::SIGSELECT kCvAnswer[] = {1, appmgr::kCvVerifyAnswer};
  while (ose::SIGNAL* answer = cv != 0 ? ose::receive_w_tmo(0, kCvAnswer) : nullptr)
    if (fpframe_processSignalEvent(answer, gd) == 0) ose::free_buf(&answer);
  while (!gd->unblockQ.empty()) fp_ProcessUnblockIq(gd);
  while (!gd->interlayerQ.empty()) fp_ProcessInterlayerIq(gd);
  while (gd->shortTimers.nextTimerIsExpired()) fp_ProcessExpiredShortTimer(gd);
  if (poolsUp)
    for (TlsRandom& pool : gd->random) pool.doPoll();
}

bool TlsRoad::until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The card's clock (which the engines' poll timers read) moves only by
    // a wait of the kernel's; the crypto models run on the machine's, which
    // it must not outrun.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ose::delay(1);
  }
  return true;
}

}  // namespace duza::test
