// What a road of the TLS engines on a slice's model needs beside its
// engines: a directory of keys and certificates that the openssl command
// made, OpenSSL peers run as processes, and the crypto devices' models (the
// Nitrox for the handshakes and its random pools, the HIFN whose contexts
// the SRP model ciphers with) with the record engine's buffers and the
// session-id cache, and a TLS-terminating service's key and certificate as
// the key manager leaves them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "duza/fastpath/fp_global_data.h"
#include "hw/c14/c14.h"
#include "kos/ddal.h"
#include "tls_files.h"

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

// The crypto devices and the TLS engines' pools on the fast path of `gd`,
// whose record engine's buffers go on its VI, the HIFN's contexts shown to
// the slice's `model`; `until` runs the road's loop while it waits. The
// shared stream (which the certificate goes into) is the road's, up
// before `configureService`; the devices go before the model's sessions do
// no more (the road stops its TTE first).
struct TlsDevices {
  using Until = std::function<bool(const std::function<bool()>&)>;
  TlsDevices(fp_GlobalData* gd, hw::c14::C14Model* model, const Until& until);
  ~TlsDevices();
  TlsDevices(const TlsDevices&) = delete;
  TlsDevices& operator=(const TlsDevices&) = delete;

  // Service `vsId` of `appType` terminating TLS: TLS 1.0 with AES128-SHA,
  // resumption on, the files' key as the key manager lays it out for the
  // Nitrox, the Certificate and ServerHelloDone written into the shared
  // stream; its PE handles those of `policyOffset`.
  void configureService(const TlsRoadFiles& files, uint32_t vsId, uint32_t appType, uint32_t policyOffset);
  // The random pools' refills, once their first fill came.
  void poll();

  fp_GlobalData* gd;
  kos::DdalClient* ddal = nullptr;
  kos::DdalHandle* nitrox = nullptr;
  std::string error;  // why the devices are not up

 private:
  Until until_;
  bool poolsUp_ = false;
  uint32_t certVs_ = 0;  // the service whose certificate is in the shared stream
};

}  // namespace duza::test
