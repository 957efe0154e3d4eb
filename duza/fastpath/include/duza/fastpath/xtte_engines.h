// What the fast path's frame calls of the connection engines and the object
// policy engine: the engines' state-transition tables and the entry points
// of their sessions.
//
// Stand-ins so far: the tables have one state that ignores every event,
// the entry points count their calls (in xtte_standinCalls) and release the
// response slot as the real ones will, and the start-up bindings record
// what they were given. The engines replace them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duza/fastpath/block_mgr.h"
#include "duza/fastpath/ope_handles.h"
#include "duza/fastpath/pip_mgr_agent.h"
#include "duza/fastpath/xtte_context.h"
#include "duza/system/c14vi.h"
#include "ose/ose.h"

struct Tcl_Interp;

namespace duza {

struct fp_GlobalData;

// The handlers of one state: a VI response, a queue entry, a signal (given
// the address of the signal pointer; 1 when the handler kept the signal).
using xtteViRespFn = void (*)(C14Vi* vi, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd);
using xtteIqFn = void (*)(const iqEntry* entry, xtteContext* ctx, fp_GlobalData* gd);
using xtteSigFn = int (*)(ose::SIGNAL** sig, xtteContext* ctx, fp_GlobalData* gd);

struct xtteSttRow {
  xtteViRespFn viResp;
  xtteIqFn iqEvent;
  xtteSigFn sigEvent;
};

struct xtteStt {
  const xtteSttRow* rows;
  uint32_t states;
};

extern const xtteStt tlsgStt;
extern const xtteStt tlssStt;
extern const xtteStt tlscStt;
extern const xtteStt fpiStt;
extern const xtteStt fpdStt;

// Each engine's own set-up of a new context, its state names and its
// one-line summary (a buffer of kXtteInfoTextBytes); the context helpers of
// xtte_context.h pick them by engine type. Stand-ins: the set-up draws the
// instance number, the state names are not known yet and the summary is the
// engine's tag, instance and state.
void initTlsgContext(xtteContext* ctx, fp_GlobalData* gd);
void initTlssContext(xtteContext* ctx, fp_GlobalData* gd);
void initTlscContext(xtteContext* ctx, fp_GlobalData* gd);
void initFpiContext(xtteContext* ctx, fp_GlobalData* gd);
void initFpdContext(xtteContext* ctx, fp_GlobalData* gd);
const char* getTlsgStateText(uint32_t state);
const char* getTlssStateText(uint32_t state);
const char* getTlscStateText(uint32_t state);
const char* getFpiStateText(uint32_t state);
const char* getFpdStateText(uint32_t state);
const char* getTlsgInfoText(const xtteContext* ctx, char* buffer);
const char* getTlssInfoText(const xtteContext* ctx, char* buffer);
const char* getTlscInfoText(const xtteContext* ctx, char* buffer);
const char* getHttpInfoText(const xtteContext* ctx, char* buffer);
const char* getL4fulcrumInfoText(const xtteContext* ctx, char* buffer);
const char* getFpiInfoText(const xtteContext* ctx, char* buffer);
const char* getFpdInfoText(const xtteContext* ctx, char* buffer);
// The engine's short tag ("http"), for the context's stream output.
const char* xtte_engineTag(uint32_t type);

// The handlers of a VI response with its command payload (the response's bytes).
using fpframe_PayloadFn = void (*)(C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd,
                                   const uint8_t* payload);

void l4fulcrumcb_INITPARSC_OpenPassiveSession(C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd,
                                              const uint8_t* payload);
void srvfloodcb_INITPARSC_OpenPassiveSession(C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd,
                                             const uint8_t* payload);

// The FTP port manager of a virtual service: the FTP-data context waiting
// for a data connection on `port`; none so far.
struct FtpPortMgr {
  static xtteContext* find(uint32_t vsId, uint16_t port);
};

// One slot of an engine's message-callback table: the callback of a VI
// response and its user value.
struct xtteMsgCallback {
  C14RespCallback callback = nullptr;
  void* user = nullptr;
};

// The HTTP engine's callback of a new server session (NEWSESSIONC).
void httpcb_NEWSESSIONC(C14Vi* vi, void* user, C14RespWrap* resp, void* userHandle);

class OPE {
 public:
  OPE();
  ~OPE();
  OPE(const OPE&) = delete;
  OPE& operator=(const OPE&) = delete;

  // Binds the engine to the fast path's VI, message callbacks and buffer
  // managers, and creates its interpreter.
  void initialize(C14Vi* vi, xtteMsgCallback* msgCallbacks, DleGorBlkMgr* gor, XFormBlkMgr* xform);
  // Evaluates an object (GETOBJR) of an HTTP service.
  void GetObject(C14RespWrap* resp);

  // The subscriber's policy memory (ope_policy_mem.cpp): a host image of the
  // DLE's, whose first 128 KiB are the PolicyEntry table (4,096 slots of 32
  // bytes) and the rest the program texts the entries name.
  static constexpr uint32_t kPolicySlots = 4096;
  static constexpr uint32_t kPolicyEntryBytes = 32;
  static constexpr uint32_t kPolicyEntriesBytes = kPolicySlots * kPolicyEntryBytes;
  static constexpr uint32_t kPolicyMagic = 0xD1E1900D;
  static constexpr uint32_t kFtpLoadBalancingKind = 3;
  // The C14 status of an object its slot cannot evaluate.
  static constexpr uint32_t kObjProcErr = 18;
  // The window [base, base + size) of policy memory, a fresh zeroed image
  // with every slot empty; 0, 0 clears it.
  void setDleMemSubscr(uint32_t base, uint32_t size);
  uint32_t policyBase() const { return policyBase_; }
  uint32_t policyLength() const { return policySize_; }
  // Copies `length` bytes into the image at `address`; false, with the
  // policy write error event, outside the window. A write into the entry
  // table re-installs the slot it starts in.
  bool writeMem(uint32_t address, const void* data, uint32_t length);
  // The image's byte at `address` of the window (0 outside it).
  uint8_t policyByte(uint32_t address) const;

  // The programs of one slot: handles in the interpreter's registry.
  struct EvaluationBlock {
    uint32_t parse = 0;
    uint32_t policy = 0;
    uint32_t transform = 0;
    bool installed = false;
  };
  const EvaluationBlock& block(uint32_t slot) const { return blocks_[slot % kPolicySlots]; }
  // The status an object evaluated against `slot` gets before its programs
  // run: OBJPROCERR when the slot holds no installed HTTP policy, else 0.
  uint32_t evaluationGate(uint32_t slot) const;

  // The interpreter every program runs in and its registry of live objects
  // (null before initialize).
  Tcl_Interp* interp() const { return interp_; }
  ObjectProcessing::HandleRegistry& handles() { return *handles_; }

  // The evaluation contexts ("op_ctx_blk@<pid>"), set up with the DLE by
  // the first provisioning update and sized by every one.
  static constexpr uint32_t kEvaluationContextBytes = 280;
  BlockMgr evaluationContexts;
  // The largest DLE header length, from the latest provisioning update.
  uint32_t dleMaxHdrLen = 0;

 private:
  void updatePeb(uint32_t slot);
  void clearSlot(EvaluationBlock& block);
  // The program text at `word`'s offset (bits 8-23, in 256-byte units), or
  // null when it does not end inside the image.
  const char* programText(uint32_t word) const;
  bool loadSlotProgram(uint32_t slot, uint32_t word, ObjectProcessing::HandleKind kind, uint32_t* handle);
  void startInterpreter();

  Tcl_Interp* interp_ = nullptr;
  std::unique_ptr<ObjectProcessing::HandleRegistry> handles_;
  std::vector<EvaluationBlock> blocks_;
  std::vector<uint8_t> image_;
  uint32_t policyBase_ = 0;
  uint32_t policySize_ = 0;
  uint32_t entriesEnd_ = 0;
};

// Registers the policy engine's debug-shell commands for the subscriber.
void install_ope_commands(uint8_t subscriber);

// The connection manager of the engines (pooled server connections).
class PCM {
 public:
  void initialize(fp_GlobalData* gd);
  // Once per periodic tick.
  void maintenance();
  // Drops every pooled server connection of the virtual service, service
  // group or real service.
  void disableVS(uint32_t vsID);
  void disableSG(uint32_t sgID);
  void disableRS(uint32_t rsId);
  // Pooled connections idle longer than `idleMs` milliseconds are closed.
  void setTimer(uint32_t idleMs);
};

// The idle HTTP server sessions, with the engine's 512-byte response area
// (registered with the VI) and its message-callback table.
class HISM {
 public:
  static constexpr uint32_t kRespAreaBytes = 512;
  static constexpr uint32_t kMsgCallbacks = 7;
  static constexpr uint32_t kNewSessionSlot = 1;

  void init(fp_GlobalData* gd);
  // Closes every idle server session of the service group or real service.
  void disableSG(uint32_t sgID);
  void disableRS(uint32_t rsId);

  uint8_t respArea[kRespAreaBytes] = {};
  xtteMsgCallback msgCallbacks[kMsgCallbacks] = {};
};

struct xtte_StandinCalls {
  uint32_t pcmMaintenance = 0;
  uint32_t l4OpenPassive = 0;
  uint32_t srvfloodOpenPassive = 0;
  uint32_t opeGetObject = 0;
  uint32_t httpNewSession = 0;
  std::vector<uint32_t> pcmDisabledVs;  // by PCM::disableVS, in order
  // The group and server calls of PCM and HISM, in order: "PCM::disableSG 3".
  std::vector<std::string> sessionCalls;
  // The bindings at start-up, in the order made, and what they were given.
  std::string bindings;
  C14Vi* opeVi = nullptr;
  const xtteMsgCallback* opeMsgCallbacks = nullptr;
  int opeCommandsSubscriber = -1;
  const fp_GlobalData* pcmGd = nullptr;
  const fp_GlobalData* hismGd = nullptr;
};
extern xtte_StandinCalls xtte_standinCalls;

}  // namespace duza
