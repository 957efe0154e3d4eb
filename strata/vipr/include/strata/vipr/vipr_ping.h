// Ping and traceroute sessions of an IP layer. A session sends its echo
// requests (through ICMP) or UDP probes (through the layer's send path),
// matches the replies ICMP hands it, and reports line by line: to a
// command-line user as push messages while it runs, to a web user as one
// result text in the answer to the request it keeps. The tables of the ping
// document start them (vipr_ping_tables.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ose/ose.h"
#include "strata/vipr/vipr_share.h"

namespace strata {

class Vipr;

// What the answer of a requester to a push message means to a session.
enum class PushAnswer { interrupted = 0, accepted = 1, other = 2 };

// The output of a session: push messages to its requester, or, for a web
// session, the result text kept until the answer (at most `limit` - 1
// characters).
class SessionOutput {
 public:
  SessionOutput(Vipr& layer, ose::PROCESS mgmtPid, size_t limit) : layer_(layer), mgmtPid_(mgmtPid), limit_(limit) {}
  bool web() const { return limit_ != 0; }
  ose::PROCESS mgmtPid() const { return mgmtPid_; }
  // A line of the run (result code 4, message 0); a web session appends it
  // and pushes nothing.
  PushAnswer report(const std::string& text);
  // Appends to the result text (web only), cutting what exceeds the limit.
  void append(const std::string& text);
  // The push that ends a command-line session's output: `result` with
  // message `message`. The requester is forgotten.
  void finish(uint32_t result, uint32_t message);
  const std::string& text() const { return text_; }
  // The web request this session answers when it ends.
  ose::SIGNAL* pending = nullptr;
  ShareTable pendingTable = ShareTable::webIpPing;
  bool pendingSystem = false;  // of the systemWebPing table
  // Answers the kept web request with the result text and `ok` (0 or 46).
  void answerWeb(int32_t ok);

 private:
  Vipr& layer_;
  ose::PROCESS mgmtPid_;
  size_t limit_;
  std::string text_;
};

// The sessions of a table by key. A session is shared while it handles a
// signal: its pushes wait while the process dispatches, and what that
// dispatches may end it.
template <class Session>
class SessionMap {
 public:
  // Every session ends with its results.
  ~SessionMap() {
    while (!map_.empty()) kill(map_.begin()->first, true);
  }
  void insert(uint16_t key, std::shared_ptr<Session> session) { map_[key] = std::move(session); }
  Session* find(uint16_t key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second.get();
  }
  // Stops the session of `key` and deletes it: true when there was one.
  bool kill(uint16_t key, bool withResults) {
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    std::shared_ptr<Session> session = std::move(it->second);
    map_.erase(it);
    session->stop(withResults);
    return true;
  }
  // The first session of the requester `mgmtPid`, without results.
  bool killByMgmtPid(ose::PROCESS mgmtPid) {
    for (const auto& [key, session] : map_)
      if (mgmtPid && session->mgmtPid() == mgmtPid) return kill(key, false);
    return false;
  }
  // Hands a signal to the session of `key` and deletes the session once it
  // stopped: false when there is none.
  template <class Handle>
  bool handle(uint16_t key, Handle handle) {
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    std::shared_ptr<Session> session = it->second;
    handle(*session);
    it = map_.find(key);
    if (it != map_.end() && it->second == session && !session->running()) map_.erase(it);
    return true;
  }

 private:
  std::map<uint16_t, std::shared_ptr<Session>> map_;
};

// What the ping and the traceroute tables share: their layer, their sessions
// by identifier and the last identifier handed out.
template <class Session>
class SessionTblOf : public SessionTbl {
 public:
  explicit SessionTblOf(Vipr& layer) : layer_(layer) {}

  // Ends a session with its closing lines (a ping's results, a trace's
  // finish line); a requester's sessions without them.
  bool kill(uint16_t identifier) { return sessions_.kill(identifier, true); }
  bool killByMgmtPid(ose::PROCESS mgmtPid) { return sessions_.killByMgmtPid(mgmtPid); }

  Vipr& layer() const { return layer_; }
  uint16_t lastIdentifier() const { return last_; }
  void setLastIdentifier(uint16_t last) { last_ = last; }
  Session* find(uint16_t identifier) const { return sessions_.find(identifier); }

 protected:
  Vipr& layer_;
  SessionMap<Session> sessions_;
  uint16_t last_ = 0;
};

// ---------------------------------------------------------------------------
// Ping

// What a ping row asks (the defaults of a command-line ping).
struct PingParams {
  uint32_t host = 0;
  uint32_t count = 5;
  uint16_t size = 56, incrSize = 0;
  uint32_t timeout = 2000;  // ms
  uint8_t ttl = 64, tos = 0, dontFrag = 0, validate = 0;
  std::vector<uint8_t> pattern;  // its length is kept modulo 256
  uint32_t srcAddr = 0;
};

class PingTbl;

class Ping {
 public:
  enum Mode : uint8_t { ipPing = 1, webIpPing = 2, systemPing = 3, systemWebPing = 4 };
  static constexpr uint16_t kMaxData = 1472;
  static constexpr ose::OSTIME kFastTmr = 20;  // ms from a reply to the next request
  static constexpr size_t kLine = 200, kWebText = 1000;

  Ping(PingTbl& table, uint32_t target, ose::PROCESS mgmtPid, uint16_t identifier, Mode mode, const PingParams& params);
  ~Ping();
  Ping(const Ping&) = delete;
  Ping& operator=(const Ping&) = delete;

  void start();
  void stop(bool withResults);
  bool running() const { return state_ == kRunning; }
  uint16_t identifier() const { return identifier_; }
  ose::PROCESS mgmtPid() const { return out_.mgmtPid(); }
  SessionOutput& output() { return out_; }
  // An echo reply of the session's identifier, and the session's timer
  // (both stay the caller's).
  void rxReply(ose::SIGNAL* pdu);
  void rxTmo(ose::SIGNAL* sig);

 private:
  enum State : uint8_t { kRunning = 1, kStopped = 2 };
  int sendRqst();
  PushAnswer pingReport(const std::string& text) { return out_.report(text); }
  void appendMessage(const std::string& text) {
    if (out_.web()) out_.append(text);
  }
  void pingOverwritePreviousMessage(size_t n);
  void pingErasePreviousMessage();
  void printResults();
  // Appends line_ (web), lets it overwrite the previous line and pushes it:
  // false when the user interrupted (the session then stopped).
  bool reportLine(bool overwrite);
  void setTmr(ose::OSTIME ms);
  void canTmr();

  PingTbl& table_;
  uint32_t target_;
  uint16_t identifier_;
  PingParams p_;
  State state_ = kStopped;
  ose::OSTMOREF tmr_ = 0;
  uint16_t requestNo_ = 0, answeredNo_ = 0;
  uint32_t received_ = 0, minRtt_ = 0, maxRtt_ = 0;
  double avgRtt_ = 0;
  std::string line_;
  size_t previous_ = 0;  // characters of the line on the terminal
  SessionOutput out_;
};

class PingTbl : public SessionTblOf<Ping> {
 public:
  using SessionTblOf::SessionTblOf;

  // Starts a session of `mode` for the requester `mgmtPid` (`pending`: the
  // web request it answers, which it takes): 4 for the command line and 3
  // for the web while it runs, 0 when it ended at once.
  uint32_t start(Ping::Mode mode, const PingParams& params, ose::PROCESS mgmtPid, ose::SIGNAL** pending);
  bool rxReply(ose::SIGNAL** pdu) override;
  bool rxTmo(ose::SIGNAL** sig) override;
};

// ---------------------------------------------------------------------------
// Traceroute

struct TraceRtParams {
  uint32_t host = 0, srcAddr = 0;
  uint32_t timeout = 3000;  // ms per probe
  uint8_t count = 1, minTTL = 1, maxTTL = 64;
  uint16_t port = 33434;
  uint16_t size = 40;
};

class TraceRtTbl;

class TraceRt {
 public:
  static constexpr size_t kWebText = 2000;
  static constexpr uint16_t kRoom = 40;

  TraceRt(TraceRtTbl& table, ose::PROCESS mgmtPid, uint16_t identifier, bool web, const TraceRtParams& params);
  ~TraceRt();
  TraceRt(const TraceRt&) = delete;
  TraceRt& operator=(const TraceRt&) = delete;

  void start();
  void stop(bool withFinish);
  bool running() const { return state_ == kRunning; }
  bool reached() const { return reached_; }
  uint16_t identifier() const { return identifier_; }
  ose::PROCESS mgmtPid() const { return out_.mgmtPid(); }
  SessionOutput& output() { return out_; }
  // A time exceeded or unreachable quoting one of the session's probes,
  // from `from`.
  void rxReply(uint32_t from, uint16_t sourcePort, uint16_t destPort);
  void rxTmo(ose::SIGNAL* sig);

 private:
  enum State : uint8_t { kRunning = 1, kStopped = 2 };
  void nextStep();
  void sendProbe();
  // A line pushed, or appended to a web session's text.
  PushAnswer traceRtReport(const std::string& text);
  void setTmr(ose::OSTIME ms);
  void canTmr();

  TraceRtTbl& table_;
  uint16_t identifier_;
  TraceRtParams p_;
  State state_ = kStopped;
  ose::OSTMOREF tmr_ = 0;
  uint8_t probeNo_ = 0, ttl_ = 0;
  uint16_t sourcePort_ = 0, destPort_ = 0;
  uint32_t sentAt_ = 0;  // µs
  bool reached_ = false;
  SessionOutput out_;
};

class TraceRtTbl : public SessionTblOf<TraceRt> {
 public:
  static constexpr uint16_t kFirstIdentifier = 0xc000;

  using SessionTblOf::SessionTblOf;

  // The command line's start answers 4 whatever happens; the web's 3 while
  // the session runs and 0 when it ended at once.
  uint32_t start(bool web, const TraceRtParams& params, ose::PROCESS mgmtPid, ose::SIGNAL** pending);
  bool rxReply(ose::SIGNAL** pdu) override;
  bool rxTmo(ose::SIGNAL** sig) override;
};

}  // namespace strata
