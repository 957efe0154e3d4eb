// The HTTP engine on the slice's model with its TTE on kernel sockets, for
// the tests that drive it from loopback clients: the fast path's global
// data with its policy engine and HTTP engine on two VIs of a slice's
// model, its TTE listening for one virtual service on a port of the
// loopback the kernel picks, one real service (a loopback server of the
// test's own) in one service group. Nothing of the chip is recorded or
// answered by the test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "context_managers.h"
#include "duza/fastpath/fp_global_data.h"
#include "hw/c14/tte.h"
#include "model_support.h"
#include "ope_fakes.h"

namespace duza::test {

inline constexpr uint32_t kModelLoopback = 0x7F000001;

// A response's body, longer than a GetObject buffer and than the session's
// window, so that it goes by the auto stream as the server sends it; and the
// response that carries it.
extern const std::string kModelBody;
extern const std::string kModelResponse;

// Where what came first differs from what was expected; empty when equal
// (the responses are too long to print whole).
std::string difference(const std::string& got, const std::string& want);

// A loopback HTTP server: each request on a connection, framed as a server
// frames it (its head, and the body its Content-Length or its chunks give),
// is handed to `answer` with the connection's socket (by default
// kModelResponse sent); an answer of false closes that connection. It
// records what it was sent, each request whole, and how its connections
// ended.
class LoopbackServer {
 public:
  using Answer = std::function<bool(int fd)>;
  explicit LoopbackServer(Answer answer = nullptr);
  ~LoopbackServer();

  uint16_t port = 0;
  std::atomic<int> accepted{0};
  std::atomic<int> answered{0};
  // How the last connection ended: 0 a FIN, an errno (ECONNRESET) a reset,
  // or its close by `answer` (-2); -1 not yet.
  std::atomic<int> end{-1};
  std::string received;  // read once it ended
  // Connections accepted and not yet ended.
  std::atomic<int> open{0};
  // The requests answered so far, each as it came.
  std::vector<std::string> requests() const;

 private:
  void serve();
  // Answers each whole request at the front of `pending` on `fd`; false
  // once an answer ends the connection.
  bool answerAll(int fd, std::string& pending);
  // A connection accepted and counted; -1: none.
  int acceptOne();

  int listener_;
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct ModelRoad {
  static constexpr uint32_t kVs = 5, kQp = 4, kSg = 9, kRs = 17, kPp = 6, kPool = 3;
  static constexpr uint32_t kSlot = 7;
  static constexpr uint32_t kRealm = 0x107;
  static constexpr Subscr kSubscr = 5;
  static constexpr uint32_t kPolicyBase = 0x100000;
  static constexpr uint32_t kGorBytes = 512;
  static constexpr uint32_t kResponseSlot = 8;
  static constexpr uint32_t kPolicyBytes = 0x30000;

  // The policy engine's programs are fakes: a request matches kQp and has no
  // body, a response kPp with kModelBody. The model holds `sessions`.
  // `tte` configures the road's TTE (its thread's rounds).
  explicit ModelRoad(LoopbackServer::Answer answer = nullptr, uint32_t sessions = hw::c14::kDleSessions,
                     const hw::c14::TteConfig& tte = {});
  // The same on a model of `model`.
  ModelRoad(LoopbackServer::Answer answer, const hw::c14::ModelConfig& model);
  ~ModelRoad();

  // Lets both VIs call back until `done` or `limit` passed; the TTE's
  // thread writes their returns meanwhile.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The programs the policy compiler wrote for `request` and `response`
  // (test/policies/, from base handles `requestBase` and `responseBase`) in
  // place of the fakes: the request's at the service's slot, the
  // response's at kResponseSlot, which the group's server sessions name.
  void installCompiled(const char* request, uint32_t requestBase, const char* response, uint32_t responseBase);
  uint32_t vsStat(uint32_t index) const { return gd->tables.getVS(kVs)->basicStats[index]; }
  uint32_t rsStat(uint32_t index) const { return gd->tables.getRS(kRs)->basicStats[index]; }

  LoopbackServer server;
  ModelSlice slice;
  fp_GlobalData* gd;
  std::unique_ptr<ContextManagers> contexts;
  std::unique_ptr<FakePrograms> programs;
  hw::c14::C14Tte* tte = nullptr;
  uint16_t port = 0;

 private:
  // The engines bound and configured, the TTE started and listening.
  void start(const hw::c14::TteConfig& tteConfig);
  void bindEngines();
  void installPrograms();
  void configure();
};

// A client socket of the loopback, non-blocking reads.
struct Client {
  // `mayBeReset`: a TTE with no session left resets the connection, which
  // may come before the connect returns (`end` then tells it).
  explicit Client(uint16_t port, bool mayBeReset = false);
  ~Client();
  bool send_all(const std::string& bytes) const;
  // Takes what came, and how the peer ended: `end` 0 a FIN, an errno
  // (ECONNRESET) a reset.
  void read();
  bool ended() const { return end >= 0; }
  // Closes at once with a reset.
  void reset();
  int fd;
  std::string received;
  int end = -1;
};

}  // namespace duza::test
