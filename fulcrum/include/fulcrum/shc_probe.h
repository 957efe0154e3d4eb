// The probe processes: ShcProbe, the part every probe method shares, keeps
// the profiles and service groups the realm master sends (3089 in both
// forms), runs one probe cycle per group at each of its timer's alarms
// under the module's scheduler, and reports each cycle to the results
// process its environment names at that moment. A method supplies how one
// probe starts and how it goes on when its socket is ready.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "fulcrum/shc_shell.h"
#include "fulcrum/shc_timer.h"
#include "fulcrum/shc_utility.h"
#include "ose/bytes.h"
#include "ose/ose.h"

namespace utils {
class Dispatcher;
}

namespace fulcrum {

// One real service of a group, as probed.
struct ShcTarget : ShcProbeTarget {
  uint32_t realServiceId = 0;
  uint16_t port = 0;
  uint32_t latencyUs = 0;
  uint32_t probeTime = 0;   // epoch second the probe started
  int fd = -1;              // the socket while on the wire
  uint64_t startedUs = 0;   // the probe's start on the monotonic clock
  bool wantRead = false;    // the socket is awaited readable, else writable
  std::string received;     // what a request-answer method has read so far
  std::string request;      // what it still has to send
  uint8_t digest[16] = {};  // the HTTP Hash mode's digest of the first good body
  bool digestTaken = false;
  uint32_t step = 0;         // where a dialogue method stands in its exchange
  uint32_t verdict = 0;      // the status a dialogue decided while it still closes
  uint32_t transaction = 0;  // the probe's transaction number (raw) or query id (DNS)
  uint64_t wakeUs = 0;       // when set, ProbeReady is called at that time instead of on the socket
  int32_t exitCode = -1;     // a script's exit code, -1 for the other methods
};

struct ShcProbeGroup {
  uint32_t id = 0;
  uint32_t realm = 0;
  std::string name;
  std::string profileName;
  std::list<ShcTarget> targets;
  uint32_t passiveInARow = 0;  // cycles reported passive since the last probing one
  uint32_t passiveCycles = 0;  // every passive cycle, the activity counter of 3114
};

// The text of a profile's fixed field of `width` bytes at `offset`, up to its
// NUL or, without one, the whole field.
inline std::string shcProfileText(const uint8_t* profile, size_t offset, size_t width) {
  return std::string(reinterpret_cast<const char*>(profile + offset), ose::text_length(profile, offset, width));
}

// A profile's mode, request and response texts, as the print commands of
// the methods that use no other fields show them.
void shcPrintModeRequestResponse(const uint8_t* profile);

// The probes' status values besides kShcStatusUp.
inline constexpr uint32_t kShcStatusDown = 1;
inline constexpr uint32_t kShcStatusTimeout = 3;

class ShcProbe : public ShcTimer, public ShcProbePrinter {
 public:
  explicit ShcProbe(uint32_t method, const char* methodName);
  virtual ~ShcProbe();
  ShcProbe(const ShcProbe&) = delete;
  ShcProbe& operator=(const ShcProbe&) = delete;

  // Reads the environment (RealmMasterProcId, HealthCheckResultsProcId).
  virtual void Initialize();
  // Reaches the socket service of `realm` (ksl_Init); 0 when reached.
  virtual uint32_t InitializeNetworkInterface(uint32_t realm);
  virtual void CloseNetworkInterface();
  virtual void InitializeTarget(ShcTarget&) {}
  virtual void ModifyTarget(ShcTarget&) {}
  virtual void ModifyTargetList(ShcProbeGroup&) {}
  // A signal no common handling takes; freed by the method.
  virtual void HandleSignal(ose::SIGNAL* sig) = 0;

  // The process's loop: receives and serves until killed.
  [[noreturn]] void Run();
  // One signal: 3089, 3076, 3106 to 3108, else HandleSignal.
  void ServeSignal(ose::SIGNAL* sig);

  // The banner, the processes it reports to, the profiles and every
  // target's status, to standard output (no password is printed).
  void PrintServerCheckInfo() const;
  // A method's own fields of one profile record, below its common ones:
  // user names may be shown, passwords and secrets never.
  virtual void PrintProfileFields(const uint8_t*) const {}

  const std::map<uint32_t, ShcProbeGroup>& groups() const { return groups_; }
  bool suspended() const { return suspended_; }

 protected:
  // One cycle of `group`: every target probed once under the scheduler.
  // The shared cycle waits on the targets' sockets with select, through
  // the two steps below; a method that waits otherwise replaces it.
  virtual void ProbeGroup(ShcProbeGroup& group);
  // Starts the probe of `target` with the group's profile: sets fd and
  // wantRead to await the socket, or the status when it ended at once.
  virtual void StartProbe(ShcTarget&, const uint8_t*) {}
  // The awaited socket is ready: advance, setting the status when done.
  virtual void ProbeReady(ShcTarget&, const uint8_t*) {}

  // Helpers of the methods: a non-blocking TCP connect to the target
  // (status set when it failed or completed at once), and the end of a
  // probe with `status`.
  void ConnectTarget(ShcTarget& target);
  void Finish(ShcTarget& target, uint32_t status);
  // Helpers of the dialogue methods on a connected socket: whether a
  // connection just completed without an error; the text queued in
  // target.request sent as far as the socket takes it (false on an error),
  // wantRead set once all of it went; and more of the answer appended to
  // target.received, at most `most` bytes in all: kShcReadMore when bytes
  // came, kShcReadNothing when none are there yet, kShcReadEnd when the
  // peer closed, failed, or the most has come.
  bool Connected(const ShcTarget& target) const;
  bool SendQueued(ShcTarget& target);
  enum ShcRead { kShcReadMore, kShcReadNothing, kShcReadEnd };
  ShcRead ReadMore(ShcTarget& target, size_t most);
  // A numbered reply at the start of `text` (FTP and SMTP: "NNN text", or
  // "NNN-" lines up to the line "NNN text"; lines end in LF, CR LF
  // included): its code, with *length the bytes it took; 0 while it is not
  // complete; -1 when the text is not a numbered reply.
  static int NumberedReply(const std::string& text, size_t* length);
  const uint8_t* ProfileOf(const ShcProbeGroup& group) const;
  // The group's targets for a new cycle, their results cleared, in the
  // order StartGranted takes them.
  static std::vector<ShcTarget*> CycleTargets(ShcProbeGroup& group);
  // Takes targets off `waiting` and hands each to `start`, on the wire
  // with its start times set, while the scheduler grants slots; false when
  // a refusal stopped it.
  bool StartGranted(std::vector<ShcTarget*>& waiting, const std::function<void(ShcTarget&)>& start);
  // The profile's timeout in microseconds (at least one second).
  static uint64_t TimeoutUs(const uint8_t* profile);
  // The monotonic clock in microseconds.
  static uint64_t NowUs();
  // The profiles of the process by name, for the methods' print commands.
  const std::map<std::string, std::vector<uint8_t>>& profiles() const { return profiles_; }

  uint32_t method_;
  const char* methodName_;
  ose::PROCESS realmMaster_ = 0;
  utils::Dispatcher* dispatcher_ = nullptr;
  bool netReady_ = false;
  // False for a process that takes the configuration without probing (the
  // ICMP receive side): its groups get no timer.
  bool cycles_ = true;
  std::map<uint32_t, ShcProbeGroup> groups_;
  uint32_t waitCounter_ = 0;

 private:
  void ConfigUpdate(ose::SIGNAL* sig);
  void ProfileUpdate(const uint8_t* sig, uint32_t size);
  void GroupUpdate(const uint8_t* sig, uint32_t size);
  void AwaitOnWire(std::vector<ShcTarget*>& onWire, const uint8_t* profile, bool refused);
  void Advance(ShcTarget& t, const uint8_t* profile, bool socketReady, bool waitFailed, uint64_t timeoutUs);
  void Cycle(ose::SIGNAL** timer);
  bool PassiveCycle(ShcProbeGroup& group);
  void ReportPassive(ShcProbeGroup& group);
  void ProbeList(ShcProbeGroup& group, const uint8_t* list);
  void Report(ShcProbeGroup& group);
  void ArmGroup(uint32_t id, const uint8_t* profile);
  void ArmGroups();

  std::map<std::string, std::vector<uint8_t>> profiles_;
  bool suspended_ = false;
  uint32_t probeId_ = 0;
  uint32_t activityTransaction_ = 0;
};

// The TCP method: a target is up when a connection to its port completes
// within the profile's timeout.
class ShcLayerFour : public ShcProbe {
 public:
  ShcLayerFour();
  // Also registers the method's print command.
  void Initialize() override;
  void HandleSignal(ose::SIGNAL* sig) override;
  void PrintL4ServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintL4ServerHealthInfo(); }

 protected:
  void StartProbe(ShcTarget& target, const uint8_t* profile) override;
  void ProbeReady(ShcTarget& target, const uint8_t* profile) override;
};

void shcLayerFourEntry();

// The HTTP method: the profile's request (the empty Host filled with the
// target's address) on a TCP connection; the answer, read up to 64 KiB,
// is judged by HTTPMode: CheckResponseCodes up on a status of 200 to 399,
// SearchForResponseString up when the answer holds responseString, Hash up
// when the body's MD5 matches the digest of the first good answer.
class ShcHttp : public ShcProbe {
 public:
  ShcHttp();
  // Also registers the method's print command.
  void Initialize() override;
  void HandleSignal(ose::SIGNAL* sig) override;
  void PrintHttpServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintHttpServerHealthInfo(); }

 protected:
  void StartProbe(ShcTarget& target, const uint8_t* profile) override;
  void ProbeReady(ShcTarget& target, const uint8_t* profile) override;

 private:
  void Judge(ShcTarget& target, const uint8_t* profile, bool ended);
};

void shcHttpEntry();

// The FTP method: the control dialogue up to the step FTPMode names
// (greeting, USER, PASS), ended by FTPTerminationMode (PROBES.md).
class ShcFtp : public ShcProbe {
 public:
  ShcFtp();
  // Also registers the method's print command.
  void Initialize() override;
  void HandleSignal(ose::SIGNAL* sig) override;
  void PrintFtpServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintFtpServerHealthInfo(); }
  void PrintProfileFields(const uint8_t* record) const override;

 protected:
  void StartProbe(ShcTarget& target, const uint8_t* profile) override;
  void ProbeReady(ShcTarget& target, const uint8_t* profile) override;

 private:
  void Answered(ShcTarget& target, const uint8_t* profile, int code);
  void Decide(ShcTarget& target, const uint8_t* profile, uint32_t status);
};

void shcFtpEntry();

// The DNS methods: one query of dnsReqString per probe, over UDP or over
// TCP with the two-byte length, judged by DNSMode (PROBES.md).
class ShcDns : public ShcProbe {
 public:
  ShcDns(uint32_t method, const char* methodName, bool overTcp);
  void HandleSignal(ose::SIGNAL* sig) override;
  void PrintProfileFields(const uint8_t* record) const override;

 protected:
  void StartProbe(ShcTarget& target, const uint8_t* profile) override;
  void ProbeReady(ShcTarget& target, const uint8_t* profile) override;

 private:
  void ReadUdp(ShcTarget& target, const uint8_t* profile);
  void ReadTcp(ShcTarget& target, const uint8_t* profile);
  // Judges one message of the socket: false when it is not the answer.
  bool TakeMessage(ShcTarget& target, const uint8_t* profile, const uint8_t* message, size_t length);

  bool overTcp_;
};

class ShcUDns : public ShcDns {
 public:
  ShcUDns();
  // Also registers the method's print command.
  void Initialize() override;
  void PrintUDnsServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintUDnsServerHealthInfo(); }
};

class ShcTDns : public ShcDns {
 public:
  ShcTDns();
  // Also registers the method's print command.
  void Initialize() override;
  void PrintTDnsServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintTDnsServerHealthInfo(); }
};

void shcUDnsEntry();
void shcTDnsEntry();

// The RADIUS method: an Access-Request (modes 1, 2) or Accounting-Request
// (mode 3) over UDP under the profile's secret, up on a reply whose
// authenticators verify and whose code the mode asks for (PROBES.md).
class ShcURadius : public ShcProbe {
 public:
  ShcURadius();
  // Also registers the method's print command.
  void Initialize() override;
  void HandleSignal(ose::SIGNAL* sig) override;
  void PrintURadiusServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintURadiusServerHealthInfo(); }
  void PrintProfileFields(const uint8_t* record) const override;

 protected:
  void StartProbe(ShcTarget& target, const uint8_t* profile) override;
  void ProbeReady(ShcTarget& target, const uint8_t* profile) override;

 private:
  uint8_t identifier_ = 0;
};

void shcURadiusEntry();

// The RADIUS request of the profile record with `identifier` and the
// request authenticator `random` (mode 3: an Accounting-Request, whose
// authenticator is computed instead); empty without a secret.
std::string shcRadiusRequest(const uint8_t* profile, uint8_t identifier, const uint8_t random[16]);
// The code of `reply` when it answers `request` under `secret` (lengths,
// identifier, Response Authenticator and any Message-Authenticator
// checked); 0 for another identifier, -1 for a reply that does not count.
int shcRadiusReplyCode(const std::string& request, const uint8_t* reply, size_t length, const std::string& secret);

// The raw methods: the hex streams of rawReqString and rawRspString
// exchanged state by state over UDP or TCP, judged by RAWMode (PROBES.md).
class ShcRaw : public ShcProbe {
 public:
  ShcRaw(uint32_t method, const char* methodName, bool overTcp);
  void HandleSignal(ose::SIGNAL* sig) override;
  void PrintProfileFields(const uint8_t* record) const override;

 protected:
  void StartProbe(ShcTarget& target, const uint8_t* profile) override;
  void ProbeReady(ShcTarget& target, const uint8_t* profile) override;

 private:
  // Sends request state target.step (TCP: queues it); false on an error.
  bool SendState(ShcTarget& target, const uint8_t* profile);
  void Judge(ShcTarget& target, const uint8_t* profile, bool datagram);
  void Advance(ShcTarget& target, const uint8_t* profile);
  bool Fragmenting(const uint8_t* profile) const;

  bool overTcp_;
  uint32_t transactions_ = 0;
};

class ShcURaw : public ShcRaw {
 public:
  ShcURaw();
  // Also registers the method's print command.
  void Initialize() override;
  void PrintURawServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintURawServerHealthInfo(); }
};

class ShcTRaw : public ShcRaw {
 public:
  ShcTRaw();
  // Also registers the method's print command.
  void Initialize() override;
  void PrintTRawServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintTRawServerHealthInfo(); }
};

void shcURawEntry();
void shcTRawEntry();

// The states of a raw stream text (one for a text without braces, empty
// texts included).
std::vector<std::string> shcRawStates(const std::string& text);
// A request state's bytes with the transaction ids of `transaction`; false
// when the state is not hex pairs and ids.
bool shcRawRequestBytes(const std::string& state, uint32_t transaction, std::string* bytes);
// A response state as bytes and masks (0 bits are wildcards), its ids those
// of `transaction`; false when it is not hex pairs, wildcards and ids.
bool shcRawResponsePattern(const std::string& state, uint32_t transaction, std::string* bytes, std::string* masks);

// The DNS query of `name` with `id` and `qtype` (class IN, recursion
// desired); empty when `name` is not a domain name.
std::string shcDnsQuery(const std::string& name, uint16_t id, uint16_t qtype);
// A response parsed: its header, and the A and MX records of its answers.
struct ShcDnsAnswer {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::vector<uint32_t> addresses;
  std::vector<std::pair<uint16_t, std::string>> exchanges;  // preference, name (lower case, no final dot)
};
// False when the message does not parse: short, counts beyond it, names past
// it, longer than 255 bytes or with a compression loop.
bool shcDnsParse(const uint8_t* message, size_t length, ShcDnsAnswer* answer);

inline constexpr uint32_t kShcHttpCheckResponseCodes = 1;
inline constexpr uint32_t kShcHttpHash = 4;
inline constexpr uint32_t kShcHttpSearchForResponseString = 5;
inline constexpr size_t kShcHttpMostRead = 64 * 1024;

// The ICMP method, two processes. The transmit side "shcLayerThree" sends
// each target a 64-byte echo (send time, the owner id of the receive side's
// socket, the probe text) under the scheduler, having registered its
// receive side as the second process of its entry, and ends the cycle when
// every answered probe's release reached it as SHC_PROBE_FINISH_SIG or the
// timeout passed (status 3). The receive side "shcLayerThreeRcv" takes the
// same configuration without probing, reads the replies of its raw socket
// (asynchronous delivery), and for each good reply to a probe still within
// its timeout tells the transmit side and releases the slot under its own
// id.
inline constexpr char kShcIcmpProbeText[] = "Kestrane Networks ICMP Health Check Probe   ";
inline constexpr size_t kShcIcmpProbeBytes = 64;
inline constexpr size_t kShcIcmpSeconds = 8, kShcIcmpMicroseconds = 12, kShcIcmpOwner = 16, kShcIcmpText = 20;

class ShcLayerThree : public ShcProbe {
 public:
  ShcLayerThree();
  ~ShcLayerThree() override;
  // Also registers the method's print command.
  void Initialize() override;
  uint32_t InitializeNetworkInterface(uint32_t realm) override;
  void CloseNetworkInterface() override;
  void HandleSignal(ose::SIGNAL* sig) override;
  void PrintL3ServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintL3ServerHealthInfo(); }

  // Sends the echo of one probe of `group` to `target`; false when the
  // socket refused it.
  bool IssueProbePacket(const ShcProbeGroup& group, const ShcTarget& target);

 protected:
  void ProbeGroup(ShcProbeGroup& group) override;

 private:
  void TakeReply(ShcProbeGroup& group, ose::SIGNAL* reply);

  int socket_ = -1;
  uint16_t sequence_ = 0;
};

void shcLayerThreeEntry();

class ShcLayerThreeReceive : public ShcProbe {
 public:
  ShcLayerThreeReceive();
  ~ShcLayerThreeReceive() override;
  // Also registers the method's print command.
  void Initialize() override;
  // Opens the raw socket and learns its owner id, which the transmit side
  // reads from this process's environment ("LayerThreeOwnerId").
  uint32_t InitializeNetworkInterface(uint32_t realm) override;
  void CloseNetworkInterface() override;
  void HandleSignal(ose::SIGNAL* sig) override;
  void PrintL3RServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintL3RServerHealthInfo(); }

  // Judges one datagram of the raw socket (IPv4 header first).
  void TakeDatagram(const uint8_t* datagram, uint32_t length);

 private:
  ShcTarget* AnsweredTarget(const uint8_t* icmp, uint32_t source, uint32_t* latencyUs, ShcProbeGroup** group);

  int socket_ = -1;
  uint32_t ownerId_ = 0;
  ose::PROCESS transmitter_ = 0;
  std::map<uint32_t, uint16_t> sequences_;  // per group, the cycle its statuses belong to
};

void shcLayerThreeReceiveEntry();

// The TCP pass-through method: a connection to the profile's dstAddress and
// dstPort with the target as next hop, up on its handshake or on the echo
// of echoStringSize bytes, over one connection per cycle or one kept across
// cycles (PASSTHRUMode, PROBES.md).
inline constexpr uint32_t kShcPassThruTcpHandshake = 1;
inline constexpr uint32_t kShcPassThruEcho = 2;
inline constexpr uint32_t kShcPassThruPersistentEcho = 3;

class ShcTPassThru : public ShcProbe {
 public:
  ShcTPassThru();
  ~ShcTPassThru() override;
  // Also registers the method's print command.
  void Initialize() override;
  void HandleSignal(ose::SIGNAL* sig) override;
  void PrintTPassThruServerHealthInfo() const;
  void PrintServerHealthInfo() const override { PrintTPassThruServerHealthInfo(); }
  void PrintProfileFields(const uint8_t* record) const override;

 protected:
  void ProbeGroup(ShcProbeGroup& group) override;
  void StartProbe(ShcTarget& target, const uint8_t* profile) override;
  void ProbeReady(ShcTarget& target, const uint8_t* profile) override;

 private:
  // A kept connection of persistentEcho: per group and real service.
  using Key = std::pair<uint32_t, uint32_t>;
  Key KeyOf(const ShcTarget& target) const;
  void Connect(ShcTarget& target, const uint8_t* profile);
  void QueueEcho(ShcTarget& target, const uint8_t* profile);
  void ReadEcho(ShcTarget& target, const uint8_t* profile);
  void Failed(ShcTarget& target, const uint8_t* profile);
  void CloseStale();

  uint32_t groupId_ = 0;  // the group of the cycle on the wire
  uint32_t probes_ = 0;
  std::map<Key, int> kept_;
  std::map<const ShcTarget*, bool> reused_;  // this cycle's probes on a kept connection
};

void shcPassThruEntry();

// Registers the probe processes' entry functions with the realm master's
// registry (those not registered already).
void shcRegisterProbeEntries();

}  // namespace fulcrum
