// The TLS engines on the slice's model against real OpenSSL peers: the
// HTTP road (its engine, its loopback back end) with an HTTP-over-SSL
// virtual service beside it, whose RSA key and certificate `openssl req`
// made in the test's own directory; the crypto devices' models (the Nitrox
// for the handshakes, the HIFN whose contexts the SRP model ciphers with),
// the record engine on the model's first VI, and a listener of the TTE
// whose connections' records go to the service's TLS server. The test's
// thread runs the fast path's loop (`until`).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http_model_road.h"
#include "ose/ose.h"
#include "tls_devices.h"

namespace duza::test {

struct TlsRoad {
  static constexpr uint32_t kSslVs = 6;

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
  std::unique_ptr<TlsDevices> devices;
  uint16_t port = 0;  // the SSL service's listener
  ose::PROCESS cv = 0;
  std::string error;  // why the road is not up

 private:
  void bringUpCrypto();
  void listen();
};

}  // namespace duza::test
