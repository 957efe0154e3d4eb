// What the fast path's frame calls of the connection engines and the object
// policy engine: the engines' state-transition tables and the entry points
// of their sessions.
//
// The object policy engine (OPE) is its own. The HTTP engine (http_reuse.h,
// http_context.h), the layer-4 engine (l4fulcrum.h) and the server flood
// (srvflood.h), the FTP engines (fpi_engine.h, fpd_engine.h) and the TLS
// record engine (tls_glue.h) and the TLS server handshake (tls_server.h)
// are real; the TLS client handshake's table still has one state that
// ignores every event, until that engine replaces it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duza/fastpath/block_mgr.h"
#include "duza/fastpath/fldparse.h"
#include "duza/fastpath/http_reuse.h"
#include "duza/fastpath/l4fulcrum.h"
#include "duza/fastpath/mfp.h"
#include "duza/fastpath/ope_context.h"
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
// xtte_context.h pick them by engine type.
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
const char* getFpiInfoText(const xtteContext* ctx, char* buffer);
const char* getFpdInfoText(const xtteContext* ctx, char* buffer);
// Each engine's multi-line description of a context (the debug shell's).
void dumpTlsgContextDesc(const xtteContext* ctx, fp_PrintFn print);
void dumpTlssContextDesc(const xtteContext* ctx, fp_PrintFn print);
void dumpTlscContextDesc(const xtteContext* ctx, fp_PrintFn print);
void dumpHttpContextDesc(const xtteContext* ctx, fp_PrintFn print);
// The engine's short tag ("http"), for the context's stream output.
const char* xtte_engineTag(uint32_t type);

// The handlers of a VI response with its command payload (the response's bytes).
using fpframe_PayloadFn = void (*)(C14Vi* vi, void* userHandle, C14RespWrap* resp, fp_GlobalData* gd,
                                   const uint8_t* payload);

// The HTTP engine's handler of the policy engine's NewSessionCmd (the
// dispatcher's type 1; its target the fast path's global data;
// http_flow.cpp).
void httpcb_NEWSESSIONC(MFP* mfp, void* target, MFP::Message* msg, MFP::ReplyFn reply);

// The policy engine's initialisation failures: the event names what
// failed, and the process goes as on any subscriber-fatal error.
struct opeError {
  static void Fatal(const char* text);
};

class OPE {
 public:
  OPE();
  ~OPE();
  OPE(const OPE&) = delete;
  OPE& operator=(const OPE&) = delete;

  // Binds the engine to the fast path's VI, message dispatcher (it serves
  // types 2, 4 and 6) and buffer managers, and creates its interpreter.
  void initialize(C14Vi* vi, MFP* mfp, DleGorBlkMgr* gor, XFormBlkMgr* xform);
  C14Vi* vi() const { return vi_; }
  MFP* mfp() const { return mfp_; }

  // The objects of the DLE's sessions (ope_objects.cpp). An object
  // (GETOBJR) of an HTTP service: bound to its session's context,
  // evaluated, and answered to the pending RxObjCmd, or announced as a new
  // session.
  void GetObject(C14RespWrap* resp);
  // The HTTP engine's requests, through the dispatcher.
  void RxObj(MFP::RxObjCmd* cmd, MFP::ReplyFn reply);
  void TxObj(MFP::TxObjCmd* cmd, MFP::ReplyFn reply);
  void FreeObj(MFP::FreeObjCmd* cmd);
  // Announces a session of virtual service `vsId` whose first object found
  // no evaluation context, for the engine to refuse it.
  void refuseSession(uint32_t session, uint32_t vsId);
  // Runs the slot's parse and policy programs on the context's object; the
  // outcome in its status.
  void evaluate(ObjectProcessing::Context* context);
  // The context of a DLE session (null: none).
  ObjectProcessing::Context* context(uint32_t session) const { return contexts_[session & kSessionMask]; }
  // `handle` as one of the engine's live contexts; null (logged with
  // `what`) for anything else.
  ObjectProcessing::Context* liveContext(const void* handle, const char* what) const;
  void releaseTransformBuffer(ObjectProcessing::Context* context);
  // The field table the parse and policy programs share: what the last
  // parse found.
  Extraction extraction{};
  // Bytes by which every installed policy program's receive limit is lowered.
  uint32_t receiveReserve = 0;
  // Objects dropped: no GOR buffer of the engine's named, or no context
  // buffer to bind them to.
  uint32_t objectsDropped = 0;
  // Objects refused because their parse recorded a bad header.
  uint32_t badHeaderCount = 0;
  // What the engine remembers of a session between its objects.
  struct SessionInfo {
    uint32_t clientAddress = 0;
    uint8_t reserved[2] = {};
  };
  const SessionInfo& sessionInfo(uint32_t session) const { return sessions_[session & kSessionMask]; }
  static constexpr uint32_t kSessions = 1u << 20;
  static constexpr uint32_t kSessionMask = kSessions - 1;

  // The subscriber's policy memory (ope_policy_mem.cpp): a host image of the
  // DLE's, whose first 128 KiB are the PolicyEntry table (4,096 slots of 32
  // bytes) and the rest the program texts the entries name.
  static constexpr uint32_t kPolicySlots = 4096;
  static constexpr uint32_t kPolicyEntryBytes = 32;
  static constexpr uint32_t kPolicyEntriesBytes = kPolicySlots * kPolicyEntryBytes;
  static constexpr uint32_t kPolicyMagic = 0xD1E1900D;
  static constexpr uint32_t kFtpLoadBalancingKind = 3;
  // The C14 status of an object its slot cannot evaluate.
  static constexpr uint32_t kObjProcErr = ObjectProcessing::kObjProcErr;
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

  using EvaluationBlock = ObjectProcessing::EvaluationBlock;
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
  static constexpr uint32_t kEvaluationContextBytes = (sizeof(ObjectProcessing::Context) + 7) & ~7u;
  BlockMgr evaluationContexts;
  // The largest DLE header length, from the latest provisioning update.
  uint32_t dleMaxHdrLen = 0;

 private:
  // A context for the session: its own, or a new one from the pool (null
  // when the pool is empty); `fresh` says which.
  ObjectProcessing::Context* takeContext(uint32_t session, bool& fresh);
  void refreshGoc(ObjectProcessing::Context* context);
  bool allocateTransformBuffer(ObjectProcessing::Context* context);
  void announceSession(const ObjectProcessing::Context* context);
  void updatePeb(uint32_t slot);
  void clearSlot(EvaluationBlock& block);
  // The program text at `word`'s offset (bits 8-23, in 256-byte units), or
  // null when it does not end inside the image.
  const char* programText(uint32_t word) const;
  bool loadSlotProgram(uint32_t slot, uint32_t word, ObjectProcessing::HandleKind kind, uint32_t* handle);
  void startInterpreter();

  C14Vi* vi_ = nullptr;
  MFP* mfp_ = nullptr;
  DleGorBlkMgr* gorBlocks_ = nullptr;
  XFormBlkMgr* xformBlocks_ = nullptr;
  Tcl_Interp* interp_ = nullptr;
  std::vector<ObjectProcessing::Context*> contexts_;
  std::vector<SessionInfo> sessions_;
  std::unique_ptr<ObjectProcessing::HandleRegistry> handles_;
  std::vector<EvaluationBlock> blocks_;
  std::vector<uint8_t> image_;
  uint32_t policyBase_ = 0;
  uint32_t policySize_ = 0;
  uint32_t entriesEnd_ = 0;
};

// Registers the policy engine's debug shell "ope<subscriber>::shell" with
// the OS shell (ope_shell.cpp).
void install_ope_commands(uint8_t subscriber);

}  // namespace duza
