#include "tls_model_road.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "appmgr/cert_verifier.h"
#include "appmgr/signals/cv_signals.h"
#include "duza/fastpath/fp_main.h"
#include "duza/fastpath/fpframe.h"
#include "duza/fastpath/fpssmm.h"
#include "duza/fastpath/scpisup.h"
#include "duza/fastpath/scpivs.h"
#include "hw/c14/c14.h"
#include "ose/ose.h"

namespace duza::test {
namespace {

// A real service's SRP and DLE handles above its id, as the configuration
// gives them.
constexpr uint32_t kRsSrpHandle = 0x1B000000;
constexpr uint32_t kRsDleHandle = 0x10000000;

}  // namespace

TlsRoad::TlsRoad(const TlsRoadFiles& files) : gd(http.gd) {
  bringUpCrypto();
  if (error.empty()) devices->configureService(files, kSslVs, APPSVC_HTTP_SSL, ModelRoad::kSlot);
  if (error.empty()) error = devices->error;
  if (error.empty()) listen();
}

TlsRoad::~TlsRoad() {
  if (cv != 0) ose::kill_proc(cv);
  // No session of the model writes into the SRP's buffers once they go.
  hw::c14::c14_tte_stop(http.tte);
  http.tte = nullptr;
  devices.reset();
  std::destroy_at(&gd->sslBuffers);
  std::construct_at(&gd->sslBuffers);
}

// The engines' tables and buffers, the shared stream the certificate goes
// into, and the crypto devices.
void TlsRoad::bringUpCrypto() {
  fpframe_initializeSTT(gd);
  gd->sslBuffers.initialize(3072, 8, "ssl_blk", false, true, nullptr);
  gd->sslBuffers.setCapacity(1, 2);
  gd->sharedStream.initialize(gd, fp_fpssmmInitCb, nullptr);
  if (!until([&] { return gd->sharedStream.streamId != 0; })) {
    error = "no shared stream";
    return;
  }
  // The application side's releases of SSL sessions, for the record engine.
  constexpr uint32_t kSessionCmd = 15;
  if (!subscribe_event<fpframe_sessionCmdHandler>(http.slice, ModelRoad::kSubscr, kSessionCmd, gd,
                                                  [this](const std::function<bool()>& done) { return until(done); })) {
    error = "no barrier's return";
    return;
  }
  devices = std::make_unique<TlsDevices>(gd, http.slice.model(),
                                         [this](const std::function<bool()>& done) { return until(done); });
  error = devices->error;
}

void TlsRoad::listen() {
  hw::c14::TteListener l{kModelLoopback, 0, kSslVs, ModelRoad::kSlot, ModelRoad::kRealm};
  l.subscriber = ModelRoad::kSubscr;
  l.ssl = true;
  l.srpPeHandle = gd->tables.getVS(kSslVs)->srpPeHandle;
  std::string why;
  if (http.tte == nullptr || !hw::c14::c14_tte_listen(http.tte, l, &why, &port)) error = "no SSL listener: " + why;
}

void TlsRoad::serverOverSsl(const TlsRoadFiles& files, uint16_t serverPort) {
  scpitable_RealServiceEntry* rs = gd->tables.getRS(ModelRoad::kRs);
  rs->port = serverPort;
  // Both handles as the subscriber manager lays them out: the DLE's defers
  // the parse of the response to the engine's own read, naming no policy.
  rs->srpPeHandle = kRsSrpHandle | ModelRoad::kRs;
  rs->dlePeHandle = kRsDleHandle | ModelRoad::kRs;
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
  if (devices != nullptr) devices->poll();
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
