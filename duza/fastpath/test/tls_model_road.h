// The TLS engines on the slice's model against real OpenSSL peers: the
// HTTP road (its engine, its loopback back end) with an HTTP-over-SSL
// virtual service beside it, whose RSA key and certificate `openssl req`
// made in the test's own directory; the crypto devices' models (the Nitrox
// for the handshakes, the HIFN whose contexts the SRP model ciphers with),
// the record engine on the model's first VI, and a listener of the TTE
// whose connections' records go to the service's TLS server. The test's
// thread runs the fast path's loop (`until`).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http_model_road.h"
#include "kos/ddal.h"
#include "ose/ose.h"

namespace duza::test {

// A directory of the test's own with a CA ("ca.pem") and the service's
// RSA-2048 key ("key.pem") and certificate ("cert.pem", signed by the CA
// for 127.0.0.1), all made by the openssl command; for the same key a
// certificate the CA signed already expired ("expired.pem") and one that
// signed itself ("stranger.pem"); `error` tells why not.
struct TlsRoadFiles {
  TlsRoadFiles();
  ~TlsRoadFiles();
  TlsRoadFiles(const TlsRoadFiles&) = delete;
  TlsRoadFiles& operator=(const TlsRoadFiles&) = delete;
  std::string path(const char* name) const { return dir + "/" + name; }
  std::string dir;
  std::string error;
};

// Whether an openssl command can be run.
bool openssl_present();

// A command of the test's (an OpenSSL peer) run with its standard input a
// pipe the test writes and closes, its output and errors into a file.
class PeerProcess {
 public:
  PeerProcess(const std::vector<std::string>& argv, const std::string& output);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  bool write(const std::string& bytes) const;
  void closeInput();
  // Whether it ended (its status then in `status`).
  bool ended();
  std::string output() const;
  int status = -1;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string output_;
};

struct TlsRoad {
  static constexpr uint32_t kSslVs = 6;
  static constexpr uint32_t kSrpGorBytes = 20480;

  explicit TlsRoad(const TlsRoadFiles& files);
  ~TlsRoad();
  TlsRoad(const TlsRoad&) = delete;
  TlsRoad& operator=(const TlsRoad&) = delete;

  // What the fast path's loop does: both VIs' returns, the engines' queue
  // entries, the timers and the random pools' refills.
  void pump();
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));
  uint32_t sslStat(uint32_t index) const { return http.gd->tables.getVS(kSslVs)->sslStats[index]; }
  uint32_t rsSslStat(uint32_t index) const { return http.gd->tables.getRS(ModelRoad::kRs)->sslStats[index]; }

  // The HTTP road's real service over SSL, its server listening on `port`:
  // TLS 1.0 with AES128-SHA, resumption on, the server's certificate
  // checked by the certificate verifier (started here as "cv", taking this
  // process's requests) against the road's CA.
  void serverOverSsl(const TlsRoadFiles& files, uint16_t port);

  ModelRoad http;
  fp_GlobalData* gd;
  kos::DdalClient* ddal = nullptr;
  kos::DdalHandle* nitrox = nullptr;
  uint16_t port = 0;  // the SSL service's listener
  ose::PROCESS cv = 0;
  std::string error;  // why the road is not up

 private:
  bool poolsUp = false;  // refilled by the loop once their first fill came
  void bringUpCrypto();
  void configureService(const TlsRoadFiles& files);
  void listen();
};

}  // namespace duza::test
