// The virtual-services layer of one vSwitch: the process object `Corral`.
//
// One process "corral.<vSwitch>" per vSwitch runs the layer framework's loop
// on a Corral. It keeps the load-balancing objects of its vSwitch in the
// entity tables of its management tables (corral_entity.h), and the work
// that waits for the data path or for time in its queues:
//
// - the wait-to-do queues: status gets waiting for the reply of the HAL
//   agent, the subscriber manager or the health checker's database, one map
//   per kind of reply, one entry per object asked about;
// - the entity pending queue: management answers waiting until the data path
//   has acknowledged a change, and virtual services waiting to be configured
//   again once nothing is pending for them;
// - the quiesce queue: real and virtual services waiting out their disable
//   delay.
//
// One 1-second tick (0x270b from the OS time-out server) drives the queues;
// it is requested only while one of them holds work.
//
// Everything runs on the one process; there are no locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cairn/embmgt/signals/cairn_err.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "ose/ose.h"
#include "strata/corral/corral_address_book.h"
#include "strata/corral/corral_ssl.h"
#include "strata/layer/layer.h"

namespace cairn {
class em_Table;
class cairn_NamedIndex_t;
}  // namespace cairn
namespace utils {
class Dispatcher;
}
namespace duza {
class SMCHashTable;
}
namespace tandem {
struct tandem_handle;
}
namespace duza {
struct osmapi_GlobalData;
}
namespace hal {
struct hal_real_service_s;
}

namespace strata {

class CorralDnlink;
class CorralEntityKind;
class Host_TableTable;
class Real_Svc_TableTable;
class SG_TableTable;
class CORRALTable;
class vsGroupTable;
class RequestPolicyTableTable;
class ResponsePolicyTableTable;
class RequestTransformTableTable;
class ResponseTransformTableTable;
class ObjectRulesTable;
class CookiePersistenceTable;
class SorryDataTableTable;
class CorralL7Definitions;
struct BabelFileReport;
struct ObjectRuleTableStruct;
struct ReqPolicyTableStruct;
struct RespPolicyTableStruct;
struct RealServiceTableStruct;
struct VirtServiceTableStruct;
struct _corralNameList;
struct ServiceGroupTableStruct;
struct VsGroupTableStruct;
struct HostTableStruct;
struct CorralEnginePair;
struct ServiceEngine;
struct VrouterStruct;
class StaticNatTableTable;
class StaticNatStatsTable;
struct StaticNatTableStruct;
class ProxyIPTableTable;
class ProxyIPPoolStatsTable;
struct ProxyIPTableStruct;
struct PipRange;

// The process entry of "corral.<vSwitch>": the process stops itself without
// its start-up environment (VAZI_SUBSCRIBER).
void corral_main(int argc, char** argv);

// The signals of the process's peers that it handles itself.
inline constexpr ose::SIGSELECT kCorralShutdownRequest = 0x10e;  // from the application manager
inline constexpr ose::SIGSELECT kCorralShutdownAnswer = 0x10f;
inline constexpr ose::SIGSELECT kCorralInitComplete = 0xa19;  // the start-up replay is done
inline constexpr ose::SIGSELECT kHalCorralRegisterReply = 0x11a1;
inline constexpr ose::SIGSELECT kTandemRedirectAddressesResp = 0x3c14;

// A redirect address of the peer appliance, as the redundancy process
// reports it.
struct CorralRedirectAddr {
  uint16_t vSwitch;
  uint16_t vrouter;
  uint32_t address;
};

// The process tick: one time-out of the OS time-out server, requested while
// a queue holds work.
inline constexpr ose::SIGSELECT kCorralTimerTick = 0x270b;
// The policy compiler's link: the hunt of its name came back from it, and
// the attach to it (it ended).
inline constexpr ose::SIGSELECT kCorralBabelPresent = 0x2706, kCorralBabelAttach = 0x2705;
// The attach to the process that holds the module's observers: it ended.
inline constexpr ose::SIGSELECT kCorralObserversGone = 0x2713;
inline constexpr ose::OSTIME kCorralTickMs = 1000;

// Flags of the entity records that the queues and the entity tables share.
inline constexpr uint16_t kEntityEnabled = 0x0001;
inline constexpr uint16_t kEntityActive = 0x0004;
inline constexpr uint16_t kEntityDeleting = 0x0002;
inline constexpr uint16_t kEntityActiveOsm = 0x0010;  // active in the subscriber manager
inline constexpr uint16_t kEntityChanged = 0x0020;
inline constexpr uint16_t kEntityWaitOsm = 0x0080;
inline constexpr uint16_t kEntityWaitHal = 0x0100;
inline constexpr uint16_t kEntityInHal = 0x0800;
inline constexpr uint16_t kEntityInOsm = 0x1000;
inline constexpr uint16_t kEntityDisabledForChange = 0x4000;
// The flags of the objects behind a virtual service.
inline constexpr uint16_t kEntityDisableRequested = 0x0040;  // a service that used it no longer does
inline constexpr uint16_t kEntityCompiling = 0x0200;
inline constexpr uint16_t kEntityRouteInstalled = 0x2000;
inline constexpr uint16_t kEntityWaiting = kEntityWaitOsm | kEntityWaitHal | kEntityCompiling;

// The object kinds that name a table in the queues' keys (kind * 65536 +
// index).
enum CorralKind : uint16_t {
  kKindHost = 1,
  kKindRealService = 2,
  kKindServiceGroup = 3,
  kKindRequestPolicy = 4,
  kKindRequestTransform = 5,
  kKindResponsePolicy = 6,
  kKindResponseTransform = 7,
  kKindVirtualService = 8,
  kKindObjectRule = 9,
  kKindCookiePersistence = 10,
  kKindVsGroup = 11,
  kKindStaticNat = 12,
  kKindDynamicNat = 13,
  kKindProxyIp = 14,
  kKindSorryData = 15,
  kKindNamespacePrecedence = 16,
  kKindHttpHeader = 17,
  kKindHttpRegularExpression = 18,
  kKindHttpParsedVariable = 19,
  kKindHttpParsedList = 20,
  kKindHttpDerivedVariable = 21,
  kKindCount = 22,
};

constexpr uint32_t corral_queue_key(uint32_t kind, uint32_t index) { return kind << 16 | index; }

// The queues' entries lie on the process's own heap, as its other records
// do: that heap is small, and a queue that cannot take an entry says so
// rather than failing the process.
struct CorralHeapDelete {
  template <class T>
  void operator()(T* entry) const {
    entry->~T();
    loadmod::free(entry);
  }
};
template <class T>
using CorralHeapPtr = std::unique_ptr<T, CorralHeapDelete>;

struct VsSummaryRecord;

// A status get waiting for its reply.
struct wtdQueueStruct {
  uint32_t index;        // the object asked about
  ose::SIGNAL* request;  // the get, held until it is answered
  uint16_t ticks = 0;    // ticks it has waited
  // The summaries that this service's answer counts for, each answered
  // once, whatever its entries' fate; the first one's query, which they
  // share, is the entry's (its request is then none).
  std::vector<std::shared_ptr<VsSummaryRecord>> summaries;
};

// A management answer waiting for the data path (or a virtual service
// waiting to be configured again, without request).
struct corralEntityQueueStruct {
  uint16_t index;
  uint16_t kind;
  ose::SIGNAL* request;             // none: only waiting to be configured again
  ose::PROCESS application;         // where progress dots go; 0 for none
  std::optional<std::string> name;  // the object's
  uint16_t ticks = 0;
  uint32_t pendingMsg;  // message of the table's schema for the answer, 0 for none
};

// An object waiting out its disable delay.
struct corralQuiesceQueueStruct {
  uint16_t index;
  uint16_t kind;  // kKindRealService or kKindVirtualService
  uint32_t seconds = 0;
};

// The kinds of status gets (the wait-to-do entry kinds).
enum CorralWtdKind : uint32_t {
  kWtdRsCounters = 1,
  kWtdVsCounters = 2,
  kWtdSnatStats = 3,
  kWtdVsShcState = 4,
  kWtdSgShcState = 5,
  kWtdQpShcState = 6,
  kWtdRsShcState = 7,
  kWtdDnatStats = 8,
  kWtdHalPipStats = 9,
  kWtdOsmPipStats = 10,
};

// A health-check profile of the vSwitch, as the layer keeps it from the
// health checker's rows: enough to check the groups that name it.
struct SHCProfile {
  uint16_t index = 0;
  std::string name;                  // at most 64 characters
  uint16_t type = 0;                 // SHCtype; 7 LIST
  std::vector<std::string> members;  // a LIST's profiles
};

// The subscriber manager presented itself to the Corral `corral`: the
// replay (the client's present callback).
void osmActiveFunc(void* corral);

class Corral : public Layer {
 public:
  using WtdQueue = std::map<uint32_t, CorralHeapPtr<wtdQueueStruct>>;
  using Table = std::unique_ptr<cairn::em_Table>;

  // A status get without its reply after this many ticks is answered
  // CAIRN_NOT_RESPONDING, so that a lost reply blocks no later get.
  static constexpr uint16_t kWtdTimeoutTicks = 10;
  // A parked answer leaves after this many ticks at the latest.
  static constexpr uint16_t kPendingTimeoutTicks = 72;

  explicit Corral(uint8_t vSwitch, utils::Dispatcher* dispatcher = nullptr, utils::EZNS* ezns = nullptr);
  ~Corral() override;

  // The process's debug line: formatted into 200 bytes (cut beyond);
  // priority 7 raises corral_evt_debug_msg, 8 corral_evt_trace_msg, any
  // other nothing. Returns 1.
  int LOGEVT(int priority, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // --- Entity tables by kind: each entity table enters itself here for the
  // queues, and leaves when it ends.
  void setEntityKind(uint16_t kind, CorralEntityKind* table);
  CorralEntityKind* entityKind(uint16_t kind) const { return kind < kKindCount ? entityKinds_[kind] : nullptr; }

  // --- Wait-to-do queues

  // Files `request` (the get taken out of its status table) under the key
  // of `kind` for `index`. Results: 0; 41 for an unknown kind or without
  // memory (with the memory event); 42 when a get for the same object waits
  // already (the queue is then unchanged).
  cairn::cairn_err addToWtdQueue(ose::SIGNAL* request, uint32_t kind, uint16_t index);
  // The entry that `reply` completes (it stays queued), or none.
  wtdQueueStruct* findMatchedReq(ose::SIGNAL* reply);
  void removeRSWtd(uint16_t index) { rsWtdQueue.erase(index); }
  void removeVSWtd(uint16_t index) { vsWtdQueue.erase(index); }
  void removeSnatWtd(uint16_t index) { snatWtdQueue.erase(index); }
  void removeDnatWtd(uint16_t index) { dnatWtdQueue.erase(index); }
  void removeHalPIPWtd(uint16_t index) { halPipWtdQueue.erase(index); }
  void removeOsmPIPWtd(uint16_t index) { osmPipWtdQueue.erase(index); }
  void removeShcDbWtd(uint32_t key) { shcDbWtdQueue.erase(key); }
  // Answers every waiting get but the health-check ones with 37.
  void purgeWtdQueue();
  // Answers every waiting health-check get with 37 (the results database
  // ended).
  void purgeShcDbWtdQueue();

  // --- Entity pending queue

  // Parks `request` (or none) for the object under kind * 65536 + index;
  // starts the tick. False, with the memory event and nothing parked, when
  // the heap has no room.
  bool addToEntityPendingQueue(ose::SIGNAL* request, uint16_t kind, uint16_t index, const char* name,
                               ose::PROCESS application, uint32_t pendingMsg);
  // Answers every parked record whose object no longer waits.
  void checkEntityPendingQueue();

  // --- Quiesce queue: false, with the memory event, when the heap has no
  // room (the object then quiesces without a timer).
  bool addToQuiesceQueue(uint16_t kind, uint16_t index);
  bool removeFromQuiesceQueue(uint16_t kind, uint16_t index);

  // --- The tick
  void checkStartCorralTimer();
  void handlePendingQueueTimer();
  void handleQuiesceQueueTimer();
  // The tick came: both queues' ticks, then the next tick when work is left.
  void handleTimerTick();

  // --- The framework's slots

  // Builds every table of the vSwitch, registers it and has the stored rows
  // replayed, objects after the objects they refer to; the last replay
  // brings the completion notice 0xa19.
  void l_initMgt() override;
  // Registers the layer with the HAL agent (0x11a0).
  void l_initHal() override;
  // The agent ended: the waiting status gets are answered 37, the layer is
  // down until the agent is back.
  void l_handleHalDied() override;
  // The process's signals: its dispatchers, the replies it handles itself,
  // then the framework's; the parked answers are examined after every reply
  // handled. 0: consumed.
  int l_rxCtl(ose::SIGNAL** sig) override;

  bool registeredWithHal() const { return l_halRegistered; }
  ose::PROCESS halPid() const { return l_halPid; }

  // The ciphers a service offers: its own, and the weak ones added when it
  // supports export browsers (corral_ssl.cpp).
  void getSSLCiphersInUse(const VirtServiceTableStruct& vs, uint32_t& count, SslCipherSlots& list) const;

  // --- Service engines, vRouters and the vSwitch (corral_resources.cpp)

  // Whether the vSwitch has a service engine, and one that is SSL capable.
  bool serviceEngineExists() const;
  bool hwSupportsSsl() const;
  // The engine for a virtual service (its table decides whether it needs
  // SSL): the least used of the candidates (SSL-capable ones only when it
  // needs SSL), the first in key order among equals; none without one.
  ServiceEngine* getServiceEngineByAllocation(bool needsSsl) const;
  // The engine for a virtual-service group: the least used SSL-capable one,
  // else the last in key order; none without engines.
  ServiceEngine* getServiceEngineForGroup() const;
  // Counts a user of `engine` and gives its pair; without an engine the
  // default pair ({0, 0} in the HAL agent's fake mode, else {1, 0}), no user
  // counted.
  CorralEnginePair addToServiceEngine(ServiceEngine* engine);
  // A virtual service leaves its engine: counted only for an active service
  // of a terminated type; its pair stays. True.
  bool removeFromServiceEngine(const CorralEnginePair& pair, const char* name, bool activeTerminated);
  // A group leaves its engine, and its pair becomes {0, 0}. True.
  bool removeGroupFromServiceEngine(CorralEnginePair& pair, const char* name);

  // The objects of this vSwitch in `record`'s vRouter (named by the full
  // name "<vSwitch>:<vRouter>") are brought in line with it; false, and
  // nobody reconfigured, when the broker cannot name the vSwitch.
  bool checkVrouter(const VrouterStruct& record, const char* vrouterName);
  // Every virtual service that uses a real service on a host of the
  // vRouter `vrouterName` (the full name) is configured again, unless it
  // waits for the data path.
  void reconfigureServicesOfHostsIn(const std::string& vrouterName);
  // "<vSwitch>:default", or none when the broker cannot name the vSwitch.
  std::optional<std::string> getDefaultVrouterName();
  // The vRouter named "<vSwitch>:<vRouter>" as a request that names it gives
  // it: its index (vSwitch times 256 plus vRouter) and the name; the index
  // none while the broker knows no such vRouter.
  cairn::cairn_NamedIndex_t resolveVrouter(const std::string& fullName);
  // The vRouter a row names, with its index: the row's own, or the
  // broker's for the name when the row came without one (a row of the
  // saved configuration loaded before the vRouter's own row was).
  cairn::cairn_NamedIndex_t vrouterOf(const cairn::cairn_NamedIndex_t& named);

  // The number of this vSwitch's vRouter "default" (0 once it is removed)
  // and its state; whether the vSwitch is enabled. Until the vSwitch's row
  // comes the vSwitch counts as enabled, as a new vSwitch is.
  uint8_t defaultVrouter = 0;
  uint8_t defaultVrouterAdmin = 0;
  uint8_t vswitchAdminUp = 1;
  // The host table, once made.
  Host_TableTable* hosts = nullptr;
  // Whether the host exists, is enabled and not being deleted, and its
  // vRouter exists and is enabled.
  bool hostIsActive(const char* name);
  // The real-service and service-group tables, once made.
  Real_Svc_TableTable* realServices = nullptr;
  SG_TableTable* serviceGroups = nullptr;
  CORRALTable* virtualServices = nullptr;
  vsGroupTable* vsGroups = nullptr;

  // The addresses of every vSwitch's objects, in the module's database: as
  // this process writes its vSwitch's, and as the module's observers write
  // those of a vSwitch without its process (CorralAddressBook).
  CorralAddressBook ipAddrDb;
  CorralAddressBook moduleAddresses{CorralAddressBook::ForTheModule{}};

  // The module's observers of every vSwitch's addresses, held by one of its
  // processes at a time: this one holds them when none that lives does, and
  // else watches the one that does (its end, kCorralObserversGone, brings
  // the next look). Rows of every vSwitch then reach the module once more,
  // not once per process.
  void takeModuleObservers();
  void handleObserversGone(ose::SIGNAL* sig);

  // --- Static NAT (corral_snat.cpp): the tables, once made.
  StaticNatTableTable* staticNats = nullptr;
  StaticNatStatsTable* staticNatStats = nullptr;
  // The entry to HAL, when registered; false (with its event) when it could
  // not be sent.
  bool sendStaticNatAddToHal(StaticNatTableStruct& entry);
  // The NAT range to, or from, the IP layer of the NAT vRouter, when its
  // downlink is up; otherwise the downlink's event.
  void sendStaticNatRangeToVIPR(StaticNatTableStruct& entry);
  void rmStaticNatRangeFromVIPR(StaticNatTableStruct& entry);
  // The NAT vRouter was disabled (the entry withdrawn) or enabled (an
  // enabled entry configured again). True.
  bool checkStaticNatVrouter(StaticNatTableStruct& entry, bool enabled);

  // --- Proxy-IP pools (corral_pip_table.cpp): the table, once made.
  ProxyIPTableTable* proxyIpPools = nullptr;
  ProxyIPPoolStatsTable* proxyIpPoolStats = nullptr;
  // The pool's ranges (all, or those still to be sent as a whole) to the IP
  // layer of its vRouter and, unless `skipDataPath`, to HAL (layer-4 pools)
  // or the subscriber manager; nothing when no range is to be sent.
  void sendProxyIPPoolAdd(ProxyIPTableStruct& pool, bool sendAll, bool skipDataPath, bool fullIpAdd);
  // The addresses of `ranges` to the IP layer: one add of them all, or,
  // when the pool's addresses were sent and no full add is asked, a change
  // per address; standing by, with the redirect address.
  void sendProxyIPPoolToVIPR(ProxyIPTableStruct& pool, const std::vector<PipRange>& ranges, bool fullAdd);
  void rmProxyIPPoolFromVIPR(ProxyIPTableStruct& pool, uint32_t low, uint32_t high);
  // One range of the pool added or deleted in the IP layer and the data
  // path; every range deleted.
  void sendProxyIPRangeAdd(ProxyIPTableStruct& pool, uint32_t low, uint32_t high);
  void sendProxyIPRangeDelete(ProxyIPTableStruct& pool, uint32_t low, uint32_t high);
  void sendProxyIPPoolDelete(ProxyIPTableStruct& pool);
  // The index of the pool `name`, 0 for none.
  uint32_t proxyIpPoolIndex(const std::string& name) const;
  // Whether the real service's translation can be served: it has none, or
  // it names a pool that exists and serves the service's type (when given).
  bool rsPIPIsValid(const RealServiceTableStruct& rs, std::optional<uint32_t> vsType) const;
  // The real service's pool `poolName` is in another vRouter than its host
  // `hostName`, or does not serve a virtual service that uses it: the
  // event's text and the real-service table's message; false when either
  // is unknown or they fit.
  bool proxyIpPoolMismatch(const RealServiceTableStruct& rs, const char* hostName, const char* poolName,
                           const char*& text, uint8_t& message) const;

  // --- A layer-4 service's group to HAL (corral_push.cpp). The service is
  // known here by its index and application service type.

  // Whether `rs` can carry the traffic of a layer-4 service through
  // `group`: it is enabled (or quiescing, when `includeQuiescing`), its
  // encryption and client-address translation can be served, and its host
  // is active. False for none.
  bool rsIsActive(const ServiceGroupTableStruct* group, const RealServiceTableStruct* rs, bool includeQuiescing);
  // How many real services of the group's lists (configured, then standby)
  // are active; 0 for none.
  uint32_t countRSinList(const ServiceGroupTableStruct* group, bool includeQuiescing);
  // The data-path records of the group's active real services, in list
  // order, for the service `vsIndex` of type `appServiceType`; each real
  // service takes the service's index as its target table.
  std::vector<hal::hal_real_service_s> createRSList(uint16_t vsIndex, uint32_t appServiceType,
                                                    const ServiceGroupTableStruct& group, bool includeQuiescing);
  // The group add to the HAL agent: the first 25 records in a group add
  // (0x11ae), the rest in continuations (0x11d4) of 25, the batch that ends
  // the list with the last flag. A batch without a buffer stops the push
  // there (with the memory event): the agent must not hold a group with a
  // hole. The real services sent are installed in HAL. True when every
  // batch went.
  bool sendSgAddToHal(const ServiceGroupTableStruct& group, uint16_t vsIndex, uint32_t appServiceType,
                      const std::vector<hal::hal_real_service_s>& records);
  // The agent's answer to a batch (0x11af, 0x11d5): each listed real service
  // takes its handle and is active; with the last flag the group is active
  // and the real services its service no longer wants are disabled. A
  // failure status changes nothing; a count beyond the reply's size is
  // refused with its event.
  void handleSgAddReply(ose::SIGNAL* sig);

  // --- The health checker of the vSwitch (corral_shc.cpp): its realm
  // master takes the service groups, its results database answers status
  // queries. Each is found by its name ("shcRealmMaster.<vSwitch>",
  // "shcDatabase.<vSwitch>") and watched; 0 while unknown.
  ose::PROCESS shcMasterPid = 0;
  ose::PROCESS shcDatabasePid = 0;
  // The processes the link's attaches watch: the name may go before its
  // holder's death is told.
  ose::PROCESS shcMasterWatched = 0, shcDatabaseWatched = 0;
  // Subscribes to both names; the dispatcher of the link's hunt and attach
  // signals and of the database's answers.
  void corralShcInit();
  // Whether `sig` is a hunt or attach buffer of a peer link that the layer
  // handed out (corral_peer_link.h).
  bool tookBackLinkSignal(ose::SIGNAL* sig) { return l_tookBack(sig); }
  // Every enabled group of every enabled service, in index order, to the
  // realm master.
  void replayToSHC();
  // The group add to the realm master: the health checker's copies of the
  // agent's batches, a millisecond apart; a batch without a buffer stops the
  // push there (with the memory event). True when every batch went, and
  // when there is nothing to send (no realm master, an FTP data service).
  bool sendSgAddToSHC(const ServiceGroupTableStruct& group, uint16_t vsIndex, uint32_t appServiceType,
                      const std::vector<hal::hal_real_service_s>& records);
  // The group's delete (0x11b0) to the realm master, when it is known.
  void sendSgDeleteToSHC(const ServiceGroupTableStruct& group);
  // The status queries to the results database (0xc1c, 0xc1e, 0xc20): true
  // when sent; false without the database, the record or a buffer.
  bool sendShcDatabaseVSQuery(const VirtServiceTableStruct* vs, uint8_t summary);
  // `qpIndex` 0: the group's own query; else the request policy's.
  bool sendShcDatabaseSGQuery(const ServiceGroupTableStruct* group, uint16_t qpIndex);
  bool sendShcDatabaseRSQuery(const RealServiceTableStruct* rs);
  // What an answer of the results database says, read only as far as the
  // answer holds it.
  struct ShcAnswer {
    uint32_t servers = 0;               // 0xc1d: not out of service; 0xc1f: of the group
    uint32_t active = 0;                // of them considered up (0xc1f: the indexes read)
    std::vector<uint16_t> activeRs;     // 0xc1f: the real services up
    uint32_t up = 0, outOfService = 0;  // 0xc21: flags over every group
  };
  // Completes the get an answer matched (the status tables); the entry
  // leaves the queue after the call. Without one the get is answered 37.
  std::function<void(wtdQueueStruct& entry, ose::SIGNAL* answer, const ShcAnswer& read)> shcCompletion;

  // --- The key manager (corral_keys.cpp): found by its name
  // "tesseraService" and watched; 0 while unknown.
  ose::PROCESS tesseraPid = 0;
  ose::PROCESS tesseraWatched = 0;
  // The event manager, which relays the key manager's key-pair events.
  ose::PROCESS evtMgrPid = 0;
  ose::PROCESS evtMgrWatched = 0;
  // The tag of the last fetch: each fetch's answer must echo its own.
  uint32_t tesseraTag = 0;
  // Subscribes to the key manager's name; the dispatcher of its link.
  void corralTesseraInit();
  // The private key and certificate of the service's key pair `name`: true
  // when stored. The pair's index comes from the broker (none, or
  // 0xFFFFFFFF: result 2, nothing sent); the wait for the answer is bounded
  // and ends with the key manager, and a key or certificate beyond what the
  // engines take is refused; the old private key is wiped.
  bool corralTesseraGetKeyAndCert(const char* name, VirtServiceTableStruct& vs);
  // Sends `request` (relinquished) to the key manager and waits for its
  // answer `answer` carrying the request's tag, from the key manager only,
  // for at most kTesseraWaitMs and while it lives; other signals stay
  // queued. None (with the event of a failed fetch) when none came.
  ose::SIGNAL* tesseraExchange(ose::SIGNAL** request, ose::SIGSELECT answer);
  // A real service's certificate chain from the key pair `name` (the pair's
  // index kept), and its server's public key from that pair: true when
  // stored. A chain beyond what the engines take is refused.
  bool corralTesseraGetCert(const char* name, RealServiceTableStruct& rs);
  bool corralTesseraGetPublicKey(RealServiceTableStruct& rs);
  // The real service's fetch: the certificate, and for literal verification
  // the public key, which a service verified by its CA never holds. 1.
  int corralTesseraGetBackendCert(RealServiceTableStruct& rs);
  // The data of a 0x150e of `format` for the pair `index`, at most `limit`
  // bytes (beyond: refused as `what`); a result of the key manager goes to
  // `result` with its event. None when nothing usable came.
  std::optional<std::vector<uint8_t>> tesseraCertData(uint32_t index, uint32_t format, uint64_t limit, const char* what,
                                                      uint32_t& result);
  // A key-pair event (0x210000 created, 0x210001 deleted, 0x210002
  // modified) of this vSwitch for the pair `name`: the services and real
  // services that use it drop or fetch their material and are configured
  // again.
  void handleTesseraEvents(uint32_t id, const char* name);
  void updateVsKeyAndCert(bool deleted, const char* name);
  void updateRsCertAndPubkey(bool deleted, const char* name);
  // A key manager's result code: its event.
  void generateTesseraError(uint32_t result);

  // --- The health-check profiles (corral_shc_profiles.cpp), from the
  // observer of the health checker's table, by row index.
  std::map<uint16_t, CorralHeapPtr<SHCProfile>> shcProfileMap;
  // 0 when inserted; 0x30000 when a profile of that name exists (the map
  // is unchanged).
  uint32_t addSHCProfile(CorralHeapPtr<SHCProfile> profile);
  SHCProfile* findSHCProfile(const char* name);
  void rmSHCProfile(const SHCProfile& profile);
  // Whether a group may name `name`: none or empty, a profile that is not a
  // LIST, or a LIST whose every member is a profile.
  bool shcProfileIsValid(const char* name);
  // The profile `name` came, changed or went: an invalid one has the groups
  // naming it marked for disable; every service with a group naming it is
  // configured again, or, while acknowledgements are pending for it, parked
  // once to be configured when they are in.
  void shcProfileChangeCheck(const char* name);
  // The same for every LIST other than `profile` that aggregates `name`.
  void shcListChangeCheck(const SHCProfile* profile, const char* name);

  // --- A virtual service in the data path (corral_lifecycle.cpp)

  // Whether the service's chain of objects is usable; the reason it is not
  // in its fault bits, and an active group it no longer can use marked for
  // disable.
  bool checkVirtualServiceComplete(VirtServiceTableStruct& vs);
  // A layer-4 service's group: whether it is usable; an active one that is
  // not is marked for disable.
  bool checkLayer4GroupComplete(VirtServiceTableStruct& vs);
  // A layer-7 service's policies: whether one is usable; each group of a
  // policy loses its compile error first, and an active group that a
  // forwarding policy cannot use is marked for disable.
  bool checkLayer7PoliciesComplete(VirtServiceTableStruct& vs);
  // An active group the service can no longer use is marked for disable
  // on its behalf.
  void markGroupForDisable(ServiceGroupTableStruct& group, const VirtServiceTableStruct& vs);
  // A layer-4 service's group is usable: enabled, not to be disabled, with
  // an active real service (quiescing ones count) and a valid health
  // profile or none.
  bool qpConfigComplete(const VirtServiceTableStruct& vs);
  // A layer-7 service's policy is usable: not dropping out, its object
  // rule there, its persistence with its companions, accepted by the
  // compiler, and its group usable (forward) or its sorry data there.
  bool qpConfigComplete(const VirtServiceTableStruct& vs, const ReqPolicyTableStruct& qp);
  // The persistence method has what it needs (`group`: the policy's, or
  // none).
  bool qpPersistTypeValid(const ReqPolicyTableStruct& qp, const ServiceGroupTableStruct* group);
  // The lists the compiler reads: the service's usable policies and each
  // of their groups' complete response policies, by precedence, equal
  // precedences in their configured order.
  void sortQPListByPrecedence(VirtServiceTableStruct& vs);
  void sortPpListByPrecedence(ServiceGroupTableStruct& group);
  // The enable: the service to HAL, its VIP route, its group's push.
  void sendVirtServiceEnable(VirtServiceTableStruct& vs);
  // The HAL add and the VIP route; true when HAL could not be told (the
  // service keeps waiting and gets fault 0x01).
  bool sendVirtServiceInfoToHW(VirtServiceTableStruct& vs);
  bool sendVSAddToHal(VirtServiceTableStruct& vs);
  void sendVSDisableToHal(VirtServiceTableStruct& vs, bool force);
  void sendVSDeleteToHal(VirtServiceTableStruct& vs);
  void sendVSQuiesce(VirtServiceTableStruct& vs);
  // The disable: route, HAL, the group unless another active service uses
  // it; a deleting service nowhere installed is freed at the end (the
  // record must not be used after).
  void sendVirtServiceDisable(VirtServiceTableStruct& vs);
  // The group's push for `vs`; false when nothing or not all went.
  bool sendServiceGroupEnable(ServiceGroupTableStruct& group, VirtServiceTableStruct& vs);
  void sendServiceGroupDisable(ServiceGroupTableStruct& group);
  void sendServiceGroupDeleteToHW(ServiceGroupTableStruct& group);
  // The groups and real services marked for disable on behalf of `vs`,
  // and a layer-7 service's policies.
  void disableMarkedSGandQP(const VirtServiceTableStruct& vs);
  void disableMarkedPolicies(const VirtServiceTableStruct& vs);
  // A disabled layer-7 service's policies that no other active service
  // lists leave the subscriber manager, and their groups that no other
  // active service uses.
  void disableLayer7Policies(VirtServiceTableStruct& vs);
  // A policy leaves the subscriber manager (deactivated, or deleted when
  // it is being deleted); a deleting one it never held is freed.
  void sendReqPolicyDisable(ReqPolicyTableStruct& qp);
  void sendRespPolicyDisable(RespPolicyTableStruct& pp);
  void disableMarkedRealServices(const VirtServiceTableStruct* vs, const ServiceGroupTableStruct& group);
  // The agent's answer to a service add (0x11a5).
  void handleVsAddReply(ose::SIGNAL* sig);

  // --- A terminated service through the subscriber manager
  // (corral_osm.cpp). Every entity is sent once until the manager has
  // acknowledged it; when nothing could be sent (no manager, no buffer) the
  // sender runs the acknowledgement step at once, so nothing stays waiting.

  // The service with its group, once HAL holds both: the group's active
  // real services, the group with their list, then the service.
  void sendAddToOSM(ServiceGroupTableStruct* group, VirtServiceTableStruct* vs);
  // The group's part of it: its active real services that the manager does
  // not hold, then the group with the list of them all.
  void sendGroupToOSM(ServiceGroupTableStruct& group, VirtServiceTableStruct& vs);
  // The service's add: its termination engine (its virtual-service group's,
  // or one of its own), statistics group and SSL lists.
  void sendConfigureVSToOSM(VirtServiceTableStruct& vs, const uint32_t* qps, uint32_t qpCount, const uint32_t* sgs,
                            uint32_t sgCount);
  void sendConfigureRSToOSM(RealServiceTableStruct& rs, const HostTableStruct& host,
                            const ServiceGroupTableStruct& group, const VirtServiceTableStruct& vs);
  // A layer-7 group's complete response policies (at most 128) that the
  // manager does not hold go there; the indexes of all of them.
  std::vector<uint32_t> sendGroupPoliciesToOSM(ServiceGroupTableStruct& group);
  // A layer-7 service's lists for its add: its complete policies (those
  // without a group sent now) and their groups once. False, and nothing
  // to send for the service, while a group is not in the manager or waits
  // for HAL.
  bool layer7OsmLists(VirtServiceTableStruct& vs, std::vector<uint32_t>& qps, std::vector<uint32_t>& sgs);
  // The policies' adds (group index 0: a policy without a group).
  void sendConfigureQPToOSM(ReqPolicyTableStruct& qp, uint32_t sgIndex);
  void sendConfigurePPToOSM(RespPolicyTableStruct& pp, uint32_t sgIndex);
  // The manager holds the layer-7 service: the compiler is told, and of
  // each of its groups that waits for nothing.
  void tellCompilerInstalled(const VirtServiceTableStruct& vs);
  void sendSGDisableToOSM(ServiceGroupTableStruct& group);
  void sendVSDisableToOSM(VirtServiceTableStruct& vs);
  // The real service's deactivate, unless it already waits for the manager.
  void sendRSDisableToOSM(RealServiceTableStruct& rs);
  // The acknowledgements (0x2121, 0x2123, 0x2127, 0x2129, 0x212a, 0x212c).
  // The deactivations' may delete the record.
  void handleOsmAddVSComplete(VirtServiceTableStruct& vs);
  void handleOsmDeactivateVSComplete(VirtServiceTableStruct& vs);
  void handleOsmAddSGComplete(ServiceGroupTableStruct& group);
  void handleOsmDeactivateSGComplete(ServiceGroupTableStruct& group);
  void handleOsmAddRSComplete(RealServiceTableStruct& rs);
  void handleOsmAddQPComplete(ReqPolicyTableStruct& qp);
  void handleOsmDeactivateQPComplete(ReqPolicyTableStruct& qp);
  void handleOsmAddPPComplete(RespPolicyTableStruct& pp);
  void handleOsmDeactivatePPComplete(RespPolicyTableStruct& pp);
  void handleOsmDeactivateRSComplete(RealServiceTableStruct& rs);
  // A manager presented itself: it holds nothing of ours, so every
  // terminated service is configured again, its waiting flags cleared, a
  // millisecond apart.
  void replayToOSM();
  // A group to be sent to a manager anew: it and its real services wait
  // for nothing there.
  void replayedGroup(ServiceGroupTableStruct& group);
  void replayService(VirtServiceTableStruct& vs);
  // Whether the service needs an SSL-capable engine: an SSL type, or a real
  // service of its group with SSL encryption.
  bool vsNeedsSsl(const VirtServiceTableStruct& vs) const;
  // A group without an engine yet is given one, its SSL capability
  // recorded.
  void assignVsGroupEngine(VsGroupTableStruct& group);
  // The service gives back the engine it was given for itself, once.
  void removeFromServiceEngine(VirtServiceTableStruct& vs);

  // --- The VIP routes in the IP layer of the service's vRouter

  void sendDstPolRtToVIPR(VirtServiceTableStruct& vs);
  void changeDstPolRtToVIPR(VirtServiceTableStruct& vs);
  // Removed unless another service keeps a route to the same VIP and
  // vRouter.
  void rmPolRtFromVIPR(VirtServiceTableStruct& vs, uint8_t vrouter, uint32_t vip);

  // --- Queries over the services, groups and real services

  // How far `group` lets the service `vs` be configured, raised from
  // `status` (the caller's start); the fault of a host's disabled vRouter
  // set or cleared on the way (corral_status_tables.cpp).
  uint32_t getSGConfigStatus(VirtServiceTableStruct& vs, const ServiceGroupTableStruct* group, uint32_t status);
  // Counts every service but the FTP data services into `summary`: those
  // it can tell at once, the others parked for the results database.
  void getVirtServiceCounts(const std::shared_ptr<VsSummaryRecord>& summary);

  VirtServiceTableStruct* findNextVirtService(uint16_t index) const;
  RealServiceTableStruct* findNextRealService(uint16_t index) const;
  // The service groups a service uses, one at a time: layer 4 its group
  // when `after` is none, else none; layer 7, among the groups its
  // forwarding request policies name, the one of the smallest index above
  // `after`'s (any, when none).
  ServiceGroupTableStruct* findNextSGInVS(const VirtServiceTableStruct& vs, const ServiceGroupTableStruct* after) const;

  // --- Sharing between virtual services (corral_sharing.cpp)
  //
  // Two services may use one service group or real service only inside one
  // virtual-service group. The checks (apply false) refuse with true at the
  // first other service they may not share with; their applying forms
  // (apply true) put the sharing services into a common group and never
  // refuse.

  // The index of the first group (ascending index) that lists the
  // service's name, else 65535 minus its index.
  uint16_t getVirtualServicesGroupID(const VirtServiceTableStruct& vs);
  // Every listed service takes the group's index as its group id.
  void setVirtualServicesGroup(const VsGroupTableStruct& group);
  // Whether `a` (of type `type`) and `b`, in different groups, may not be
  // put into one.
  bool checkCommonVsGroup(const VirtServiceTableStruct& a, const VirtServiceTableStruct& b, uint32_t type);
  // Puts `a` and `b` into b's group, or the group 1 "default" when b is in
  // none, writing the group's row through the broker.
  void addToCommonVsGroup(VirtServiceTableStruct& a, VirtServiceTableStruct& b);
  // The rule for the service group of a layer-4 service.
  bool checkDuplicateSGLayer4(VirtServiceTableStruct& vs, uint32_t type, const std::string& group, bool apply);
  // The rule for a request policy `vs` (of type `type`) is to list, from
  // every other service that lists it.
  bool checkDuplicateQP(VirtServiceTableStruct& vs, const ReqPolicyTableStruct& qp, uint32_t type, bool apply);
  // The rule for the group of a layer-7 service's policy; false when the
  // policy names no group that exists. A layer-4 user of the group is
  // always refused.
  bool checkDuplicateSGLayer7(VirtServiceTableStruct& vs, const ReqPolicyTableStruct& qp, uint32_t type, bool apply);
  // Among the service's listed policies naming `group`, the one of the
  // lowest index above `after`'s (none: any); none when there is none.
  ReqPolicyTableStruct* findNextQPFromVSandSG(const VirtServiceTableStruct& vs, const std::string& group,
                                              const ReqPolicyTableStruct* after) const;
  // The rule for every real service of the group `group` that `vs` (of
  // type `type`) is to use; false when the group does not exist.
  bool checkDuplicateRS(VirtServiceTableStruct& vs, const std::string& group, uint32_t type, bool apply);
  // The rule for one real service, from every service that uses it.
  bool checkDuplicateRS(const RealServiceTableStruct& rs, bool apply);
  // The rule for the real services of `list` as the group `group` lists
  // them, from every service that uses the group.
  bool checkDuplicateRS(const ServiceGroupTableStruct& group, const _corralNameList* list, bool apply);
  // Whether the service's group or one of its real services is used by
  // another service.
  bool vsEntitiesShared(const VirtServiceTableStruct& vs) const;
  // A non-terminated type in an existing group: the service table's answer
  // says so, `appServiceType` is flagged, 35; else 0.
  cairn::cairn_err checkVsInVsGroup(uint16_t groupId, uint32_t type);
  // A non-terminated service needs weightedHash in its group, a
  // terminated one anything else: the group's type is switched, in the
  // broker's store too, and the service's answer says so.
  void updateLoadBalanceType(VirtServiceTableStruct& vs, const std::string& name, uint32_t type);
  // A real service of `list` with another protocol, or with SSL under a
  // non-terminated type.
  bool rsProtocolMismatch(uint8_t protocol, const _corralNameList* list);
  bool rsEncryptionMismatch(uint32_t type, const _corralNameList* list);
  bool vsUsesServiceGroup(const VirtServiceTableStruct& vs, const std::string& group) const;
  // Another active service uses the group.
  bool sgInMultipleVs(const VirtServiceTableStruct& vs, const ServiceGroupTableStruct& group) const;
  bool serviceGroupHasChanged(const ServiceGroupTableStruct& group) const;
  // The service uses the real service `name` through its group (layer 7:
  // the group of the first of its request policies whose group holds it),
  // given back in *group when asked.
  bool vsUsesRealService(const VirtServiceTableStruct& vs, const char* name,
                         ServiceGroupTableStruct** group = nullptr) const;
  // A service that uses `rs` has it active through a group other than
  // `group`.
  bool rsInMultipleSG(const ServiceGroupTableStruct& group, const RealServiceTableStruct& rs);
  // `rs` began to wait out its disable delay: every service that uses it is
  // configured again when its group keeps another active real service
  // (unless it waits for acknowledgements), else quiesced. True.
  bool sendRSQuiesce(const RealServiceTableStruct& rs);
  // Every service that uses the group (or the real service) is configured
  // again, unless acknowledgements are pending for it; whether any uses it.
  bool reconfigureUsersOfGroup(const std::string& group);
  bool reconfigureUsersOfRealService(const char* name);

  // --- The layer-7 objects (corral_policies.cpp, corral_transforms.cpp)

  RequestPolicyTableTable* requestPolicies = nullptr;
  ResponsePolicyTableTable* responsePolicies = nullptr;
  RequestTransformTableTable* requestTransforms = nullptr;
  ResponseTransformTableTable* responseTransforms = nullptr;
  ReqPolicyTableStruct* findRequestPolicy(const std::string& name) const;
  // The name is in the service's request-policy list.
  bool vsUsesRequestPolicy(const VirtServiceTableStruct& vs, const std::string& policy) const;
  // A layer-7 service's request policy names a group listing the response
  // policy (the transform).
  bool vsUsesRespPolicy(const VirtServiceTableStruct& vs, const std::string& policy) const;
  bool vsUsesReqTransform(const VirtServiceTableStruct& vs, const std::string& transform) const;
  bool vsUsesRespTransform(const VirtServiceTableStruct& vs, const std::string& transform) const;
  // Another active service lists the policy.
  bool qpInMultipleActiveVs(const VirtServiceTableStruct& vs, const ReqPolicyTableStruct& qp) const;
  // Another usable policy of the active layer-7 service names the group.
  bool sgInAnotherQpInVs(const VirtServiceTableStruct& vs, const ReqPolicyTableStruct& qp, const std::string& group);
  // Not disable-requested, its object rule (and for sorry its sorry data)
  // there, accepted by the compiler.
  bool ppConfigComplete(const RespPolicyTableStruct& pp);
  bool ppInMultipleActiveVs(const VirtServiceTableStruct& vs, const RespPolicyTableStruct& pp) const;
  bool ppInMultipleActiveSg(const ServiceGroupTableStruct& group, const RespPolicyTableStruct& pp) const;
  // An active group lists the response policy.
  bool ppInActiveSg(const RespPolicyTableStruct& pp) const;
  // --- Sorry data (corral_sorry.cpp)

  SorryDataTableTable* sorryData = nullptr;

  // --- The HTTP object definitions (corral_l7defs.cpp, corral_l7tables.cpp)

  std::shared_ptr<CorralL7Definitions> l7defs;
  // Their twelve tables, each kind replayed with its own notice.
  void registerL7Definitions();
  // A kind's replay-done notice (0x270d-0x2712): its built-ins; after the
  // last, the compiler's input. False for another signal.
  bool handleL7ReplayDone(ose::SIGSELECT notice);
  // The events of the compiler's files that went wrong.
  void babelFileFaults(const std::vector<BabelFileReport>& faults);
  // The entry is there and not being deleted.
  bool sorryDataExists(const std::string& name) const;
  // A layer-7 service's request policy, or a response policy of its
  // group, names the entry.
  bool vsUsesSorryData(const VirtServiceTableStruct& vs, const std::string& entry) const;

  // --- Object rules and cookie persistence (corral_objrules.cpp)

  ObjectRulesTable* objectRules = nullptr;
  CookiePersistenceTable* cookieProfiles = nullptr;
  ObjectRuleTableStruct* findObjectRule(const std::string& name) const;
  // The rule is there and its predicate was linted.
  bool objectRuleExists(const std::string& name) const;
  // A layer-7 service uses the rule through a request policy, its group's
  // response policies and transforms, or a request transform; with
  // `requestDisables` its active policies naming the rule are asked to
  // drop out.
  bool vsUsesObjectRule(const VirtServiceTableStruct& vs, const std::string& rule, bool requestDisables);
  bool objectRuleInActiveVS(const std::string& rule);
  // The group's response policies or transforms name the rule; with
  // `disablingVs` its active response policies naming it are asked to drop
  // out of that service.
  bool groupUsesObjectRule(const ServiceGroupTableStruct& group, const std::string& rule,
                           const VirtServiceTableStruct* disablingVs);
  // The rule after `name` in index order (none: the first); none at the end.
  ObjectRuleTableStruct* findNextObjectRule(const char* name) const;
  void abandonObjectRulePendingLists();
  void commitObjectRulePendingLists(ObjectRuleTableStruct& rule);
  bool vsUsesCookiePersistence(const VirtServiceTableStruct& vs, const std::string& profile) const;
  // The duplicate cookies (name and path joined) among the request
  // policies of one service: a policy's new profile, a profile's new name
  // or path.
  bool checkDupCookieQPChanged(const ReqPolicyTableStruct& qp, const std::string& profile);
  bool checkDupCookieCPChanged(const std::string& profile, const std::string& cookieName, const std::string& path);
  // A service's new list of request policies (`list`): another policy of
  // it naming `qp`'s profile, or a clash of `qp`'s cookie with the first
  // other profile the list names.
  bool checkDupCookieVSChanged(const std::vector<std::string>& list, const ReqPolicyTableStruct& qp);
  // --- The policy compiler "babel.<vSwitch>" (corral_babel.cpp): found by
  // its name and watched; 0 while unknown.
  ose::PROCESS babelPid = 0, babelWatched = 0;
  // The compiler appeared: the object rules replayed without it are
  // linted, and the enabled services that go through it but are neither
  // in the data path nor waiting are configured again.
  void babelPresent();
  // The compiler ended or its name went: the records it had give back
  // their handles and stop compiling, and their services are configured
  // again.
  void babelCompilesLost();
  // The compile requests of a service (its request policies' and request
  // transforms' compile errors cleared first) and of a group (its response
  // policies' and transforms'): the record is entered in the module's
  // handle table and is compiling until the answer. Without the compiler or
  // a buffer nothing is sent and the record keeps its state (the send
  // error's event). 1.
  int corralSendVsToBabelCompiler(VirtServiceTableStruct& vs);
  int corralSendSgToBabelCompiler(ServiceGroupTableStruct& group);
  // The notices that the subscriber manager holds the service or group
  // (its 16-bit index). 1.
  int corralSendVsInstalledToBabel(const VirtServiceTableStruct& vs);
  int corralSendSgInstalledToBabel(const ServiceGroupTableStruct& group);
  // The compiler answered for the service: no longer compiling; pushed on
  // when it is still usable, else disabled (or the parked answers looked
  // at).
  void vsBabelCompileComplete(VirtServiceTableStruct& vs);
  // The compiler answered for the group: a compile error is reported.
  void sgBabelCompileComplete(ServiceGroupTableStruct& group);
  // The next group of a layer-7 service to the data path, one at a time:
  // with `first` the first policy whose group has something to push, else
  // only the recorded next policy; the policy after it is recorded. False
  // when nothing was pushed.
  bool sendNextServiceGroupEnable(VirtServiceTableStruct& vs, bool first);
  // The handle the compile requests carry for this layer.
  uint32_t babelLayerHandle = 0;
  // Whether `otherProfile`'s joined name and path equal `key`.
  bool cookiesClash(const std::string& otherProfile, const std::optional<std::string>& key);
  // The sharing rules from a request policy (apply false: true at the
  // first service pair that may not share; apply true: they share a
  // virtual-service group, never refused).
  bool checkDuplicateQP(const ReqPolicyTableStruct& qp, bool apply);
  bool checkDuplicateSG(const ReqPolicyTableStruct& qp, const std::string& group, bool apply);
  bool checkDuplicateRS(const ReqPolicyTableStruct& qp, const std::string& group, bool apply);
  // A policy an RTSPLB service lists keeps first-object switching: turning
  // it off is refused (message 12, true); apply switches it on instead.
  bool checkFirstObjectSwitching(ReqPolicyTableStruct& qp, bool enabled, bool apply);

  // --- Downlinks to the IP layers of the vRouters (corral_dnlink.cpp)

  // A downlink for a downlink id (its low 12 bits), none for an uplink: the
  // layer has no uplinks.
  std::unique_ptr<LayerIf> l_newIf(LayerIfId id) override;
  // Has the framework stack a downlink on the IP layer of `vrouter`, unless
  // one is there or the start-up replay is still running; a refusal raises
  // its event, and the next call tries again.
  void makeDownLink(uint8_t vrouter);
  // The downlink of `vrouter` when it is up; none otherwise.
  CorralDnlink* findVdl(uint8_t vrouter) const;
  // The downlink of `vrouter` whatever its state, or none.
  CorralDnlink* findVdlNoState(uint8_t vrouter) const;
  // A downlink went up (its vRouter's objects are sent again) or down
  // (only traced: the IP layer keeps what it has).
  void corral_ifStateChanged(CorralDnlink& dnlink);
  // Sends the IP layer everything of the downlink's vRouter again.
  void sendPolRtsToVIPR(CorralDnlink& dnlink);
  // An application ARP entry of `address` added to or removed from the IP
  // layer of `vrouter`; without a downlink that is up, the entry follows
  // when the downlink comes up.
  void sendArpEntryToVIPR(uint8_t vrouter, uint32_t address, bool add);
  // The IP layer's acknowledgements of routes and NAT ranges: one that does
  // not name an interface of this layer raises its event.
  void corral_rxPolRtAck(ose::SIGNAL* ack);
  void corral_rxNatRangeAck(ose::SIGNAL* ack);
  // The HAL agent registered: the proxy-IP pools, dynamic NAT entries,
  // static NAT entries and virtual services are given to it again, in that
  // order, the virtual services a millisecond apart.
  void replayToHal();

  // --- The redundancy protocol (service 1, the layer's redundancy group)

  // Sets up the client and registers service 1.
  void corralTANDEMCommInit();
  void registerForTANDEMCallbacks(uint32_t service);
  void deRegisterForTANDEMCallbacks(uint32_t service);
  // Asks for the peer's redirect addresses; 1.
  int tandemRequestRedirectAddresses();
  // The redirect addresses came (0x3c14, from the redundancy process).
  void tandemHandleRedirectAddrResp(ose::SIGNAL* answer);
  // The redirect address for (vSwitch, vrouter), 0 for none.
  uint32_t tandemGetRedirectAddress(uint16_t vSwitch, uint16_t vrouter) const;
  // The redundancy group to HAL: active without entries, standby with the
  // redirect addresses. True when sent.
  bool sendRGAddToHal(uint16_t group);
  // The redundancy state changed: the IP layer gets the routes of the
  // services in the data path and the pools' addresses again, standing by
  // with the redirect addresses.
  void sendViprStandbyInfo(uint16_t group);
  // The redundancy process's state changes of service 1.
  void tandemServiceActivated(uint32_t group);
  // Every complete dynamic NAT entry's route with the current standby flag
  // and redirect address (dynNatMib.cpp).
  void sendDNatAddresses();
  void tandemServiceDeactivated(uint32_t service);

  // The end of the start-up replay.
  void handleCairnInitComplete();
  // The application manager's shutdown: the buffer goes back as 0x10f.
  void handleShutdownRequest(ose::SIGNAL** sig);

  // The dispatchers, in the order l_rxCtl offers them each signal (those of
  // peers not linked yet are null).
  utils::Dispatcher* cairnDispatch = nullptr;
  utils::Dispatcher* osmDispatch = nullptr;
  utils::Dispatcher* shcDispatch = nullptr;
  utils::Dispatcher* tesseraDispatch = nullptr;
  utils::Dispatcher* babelDispatch = nullptr;
  utils::Dispatcher* appMgrDispatch = nullptr;
  utils::Dispatcher* tandemDispatch = nullptr;

  // The tables of the vSwitch, in the order of their registration.
  std::unique_ptr<duza::SMCHashTable> rsNameKeys, rsPersistKeys;
  Table realmConfigTable, subscriberConfigTable, seBandwidthTable, shcConfigTable;
  Table nsPrecedenceTable, nsPrecedenceDynTable, httpHeaderTable, httpHeaderDynTable, httpRegexTable, httpRegexDynTable,
      httpParsedVarTable, httpParsedVarDynTable, httpParsedListTable, httpParsedListDynTable, httpDerivedVarTable,
      httpDerivedVarDynTable;
  Table hostTable, hostTableObs, pipTable, pipStatsTable, pipTableObs;
  Table realSvcTable, rsDynTable, rsOperTable, realSvcTableObs, objectRulesTable;
  Table reqPolicyTable, qpOperTable, reqTransformTable, qtOperTable, respPolicyTable, ppOperTable, respTransformTable,
      ptOperTable;
  Table sgTable, sgDynTable, cookieTable, sorryDataTable, vsgTable;
  Table vsTable, vsDynTable, vsOperTable, vsSummaryTable, vsSslKeyTable, rsSslKeyTable, vsTableObs;
  Table snatTable, snatStatsTable, snatTableObs, dnatTable, natHostRangeTable, dnatStatsTable, dnatTableObs;
  Table testRuleTable;
  // The module's observers, while this process holds them, and the holder
  // it watches otherwise.
  std::vector<Table> moduleObservers;
  ose::PROCESS observersHolder_ = 0;
  // The layer's own writes of group rows: apart from the table serving
  // requests, whose current request a client call would clear.
  Table sgClient;
  // The layer's own writes of virtual-service group rows, apart in the
  // same way.
  Table vsgClient;
  // The layer's own writes of request-policy rows.
  Table qpClient;

  // The wait-to-do queues, in the order the purge takes them.
  WtdQueue rsWtdQueue, vsWtdQueue, snatWtdQueue, dnatWtdQueue, shcDbWtdQueue, halPipWtdQueue, osmPipWtdQueue;
  std::map<uint32_t, CorralHeapPtr<corralEntityQueueStruct>> entityPendingQueue;
  std::map<uint32_t, CorralHeapPtr<corralQuiesceQueueStruct>> quiesceQueue;

  uint8_t cairnInitComplete = 0;
  uint8_t tickRunning = 0;
  tandem::tandem_handle* tandemHandle = nullptr;
  duza::osmapi_GlobalData* osmData = nullptr;
  uint8_t tandemStateKnown = 0, tandemActive = 0;
  uint16_t redirectAddrCount = 0;
  std::array<CorralRedirectAddr, 15> redirectAddrs{};

 private:
  enum class Replay { kNo, kYes, kWithCompletion };
  // Registers `table` as `member` and, as `replay` says, asks for its rows;
  // then the trace line `trace` (none: no line).
  void registerTable(Table& member, Table table, Replay replay, const char* trace = nullptr);
  void corralCairnCommInit();
  void corralAppMgrInit();
  // The compiler's link and the process tick: one dispatcher; the
  // compiler's name is watched.
  void corralBabelCommInit();
  // The subscriber-manager client: the process is published as
  // "corral.<vSwitch>" and follows the manager.
  void corralOsmInit();
  // The replies the process handles itself: true when `sig` was one.
  bool handleReply(ose::SIGNAL* sig);
  void handleHalRegisterReply(ose::SIGNAL* sig);
  // A reply of the HAL agent or the subscriber manager about one object.
  bool handleHalObjectReply(ose::SIGNAL* sig);
  // The agent's answer 4553 to a dynamic NAT statistics get (dynNatMib.cpp).
  bool handleDnatStatsAnswer(ose::SIGNAL* sig);
  bool handleOsmCompletion(ose::SIGNAL* sig);
  // The acknowledgement `number` of an add or deactivate, for the existing
  // record of `index`.
  void completeOsmRequest(ose::SIGSELECT number, uint16_t index);
  // The name of `vSwitch` as the broker has it, at most 63 characters;
  // none (with its event) when it cannot be had.
  std::optional<std::string> vswitchName(uint32_t vSwitch);
  // Whether `vrouter`'s downlink is up; otherwise the event of a downlink
  // that is not up or not there.
  bool usableDownlink(uint8_t vrouter);
  // The IP layer's answers on a downlink: true when `sig` was one.
  bool handleIpLayerReply(ose::SIGNAL* sig);
  // A route or NAT range acknowledgement is good when it names an interface
  // of this layer; otherwise `event`, with both interfaces.
  void checkViprAck(ose::SIGNAL* ack, const loadmod::EventRecord& event);
  // The HAL agent's replies come from the agent, or in fake mode from this
  // process.
  bool fromHal(ose::SIGNAL* sig);

  // Answers a held request with `result` through the agent.
  void answerHeld(ose::SIGNAL** request, cairn::cairn_err result);
  // A tick of the wait-to-do entries: those without a reply for
  // kWtdTimeoutTicks are answered CAIRN_NOT_RESPONDING.
  void handleWtdQueueTimer();
  bool wtdWaiting() const;
  // Answers the record and reports true when its object waits no more.
  bool answerIfDone(corralEntityQueueStruct& parked, bool& vsHeldBack);

  std::array<CorralEntityKind*, kKindCount> entityKinds_{};
  // A queue walk is under way: the pushes to a user wait and let other
  // signals be handled, and a walk they start waits for this one to end.
  bool walking_ = false;
  bool recheck_ = false;
  ose::OSTMOREF tickRef_ = 0;
};

}  // namespace strata
