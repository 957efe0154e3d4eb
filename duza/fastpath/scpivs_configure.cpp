// The virtual services' configuration: the entry's fields, its PE block,
// its TCB template and the answer. Each step that talks to an engine or
// the control point hands over through the context's state: a new service
// runs the states of an existing one plus 8.
#include <algorithm>
#include <cstring>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/scpivs.h"
#include "duza/fastpath/scpivs_requests.h"
#include "duza/fastpath/tls_record.h"
#include "scpivs_support.h"
#include "duza/mgmt/duza_events.h"
#include "duza/mgmt/scpitlv.h"
#include "duza/system/util/util_line.h"
#include "hw/api/c14sys.h"
#include "hw/api/c14_message.h"
#include "hw/api/c14_commands.h"
#include "loadmod/event.h"
#include "loadmod/heap/heap.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

using namespace scpivs;

// An existing service runs states 1..8 and a new one 9..16, so writing the PE block is state 4 or
// 12.
constexpr uint32_t kNewServiceStates = 8;

// The phases of a configure (the states of an existing service).
enum Phase : uint32_t {
  // The steps that start a command expect this phase and treat others as fatal, so a callback must
  // restore it before it calls the next step.
  kBetweenSteps = 1,
  kChunkAsked = 2,  // also while the policy compiler is not there
  kChunkWriting = 3,
  kPeBlockWriting = 4,
  kTemplateAsked = 5,
  kTemplateWriting = 6,
  kTcbBarrier = 7,
  kOldBlockInvalidating = 8,
};

// The TLV types of the configure request, except the last two, which sendConfigureResponse puts
// into the answer.
enum Tag : uint16_t {
  kVsId = kTlvVsId,
  kFirstSg = 59,
  kL4Persist = 66,
  kL4Mask = 67,
  kSslProtos = 31,
  kSslCiphers = 33,
  kSslFlags = 34,
  kKeyAndCert = 35,
  kAppType = 36,
  kOldPeBlock = kTlvOldPeBlock,
  kFtp = 65,
  kNpHandle = 44,
  kSynCookies = 69,
  kClientFirst = 70,
  kTcbParams = 25,
  kPeBlock = 40,
  kTemplateWord = 26,
  kBoardWord = 29,
};

scpiframe_StateMachine& context(fp_GlobalData* gd) { return gd->requestContexts[SCPIFRAME_VS]; }
bool newService(const scpiframe_StateMachine& c) {
  return c.state > kNewServiceStates && c.state <= 2 * kNewServiceStates;
}
uint32_t phaseOf(const scpiframe_StateMachine& c) { return newService(c) ? c.state - kNewServiceStates : c.state; }
// The old state is read before it is overwritten, which keeps the service new or existing: phase 4
// set in state 9 gives 12, in state 1 gives 4.
void setPhase(scpiframe_StateMachine& c, uint32_t phase) { c.state = phase + (newService(c) ? kNewServiceStates : 0); }

scpitable_VirtualServiceEntry* service(fp_GlobalData* gd) { return gd->tables.getVS(context(gd).entityId); }

const uint8_t* value(ose::SIGNAL* request, uint16_t tag, uint16_t bytes) { return tlvValue(request, tag, bytes); }
bool present(ose::SIGNAL* request, uint16_t tag) { return tlvPresent(request, tag); }
// Later steps read their TLVs again from the request held in the context, rather than from copies,
// so that request has to last until the answer.
const uint8_t* inWork(fp_GlobalData* gd, uint16_t tag, uint16_t bytes) { return value(context(gd).inWork, tag, bytes); }

uint32_t be32(const uint8_t* p) { return ose::get32(p, 0); }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// A failure, or a service without an entry, is answered with the bare status. On success the
// listening place is brought in line first, then the template and board words are sent.
void sendConfigureResponse(fp_GlobalData* gd, uint32_t status) {
  const scpitable_VirtualServiceEntry* vs = service(gd);
  if (status != 0 || vs == nullptr) {
    scpiframe_sendResponse(gd, SCPIFRAME_VS, status);
    return;
  }
  listenFollow(*service(gd), context(gd).entityId, gd->subscriber);
  uint8_t templateWord[4];
  // A service without a template reports template id 0.
  ose::put32(templateWord, 0,
             scpivs_TemplateAnswerWord(vs->tcbTemplate != nullptr ? vs->tcbTemplate->templateId : 0, vs->tcbStatOffset,
                                       vs->clientFirstProtocol, vs->disableSynCookies));
  const uint16_t board = scpivs_BoardAnswerWord(C14Sys::getBoardType(), C14Sys::platGetLocalSlot());
  // The board value fills the first two bytes, high byte first, and the other two are zero.
  const uint8_t boardWord[4] = {uint8_t(board >> 8), uint8_t(board), 0, 0};
  scpiframe_sendResponse(gd, SCPIFRAME_VS, 0, {{kTemplateWord, 4, templateWord}, {kBoardWord, 4, boardWord}});
}

// The service removed after a failed configure.
void dropService(fp_GlobalData* gd) { releaseService(gd, context(gd).entityId); }

// The callback gets gd back as its user pointer, which is how the callbacks here find the context
// again.
void sendBarrier(fp_GlobalData* gd, C14RespCallback callback) {
  const auto cmd = c14Command<BarrierCmd>(uint32_t(C14ChipNum::DLE));
  gd->vi->cmdSendGuts(cmd.bytes, BarrierCmd::kBytes, callback, gd, nullptr, 0, 0, nullptr);
}

bool dleFitted() { return C14Sys::chipPresent(C14ChipNum::DLE); }

// --- The old PE block invalidated, and the answer.
void oldBlockInvalidated(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  if (checkReturn(vi, resp, C14CmdCode::WRMEMR, "Write Memory"))
    sendConfigureResponse(static_cast<fp_GlobalData*>(user), 0);
}

// The last step of a configure. Without an old block in the request, or without a DLE, there is
// nothing to invalidate and the success answer goes out at once; otherwise oldBlockInvalidated
// sends it.
void invalidateOldBlock(fp_GlobalData* gd) {
  scpiframe_StateMachine& c = context(gd);
  if (phaseOf(c) != kBetweenSteps) {
    fatal(__LINE__, "Unexpected state=" + std::to_string(c.state));
    return;
  }
  const uint8_t* old = inWork(gd, kOldPeBlock, 8);
  if (old == nullptr || !dleFitted()) {
    sendConfigureResponse(gd, 0);
    return;
  }
  // The TLV carries just 8 bytes, so the block is initialised before they are copied in.
  scpiPeBlockParams_t params{};
  for (uint32_t i = 0; i < 8; ++i) params.bytes[i] = old[i];
  // The phase is recorded before the command is issued, so the state already describes the wait
  // when the return comes.
  setPhase(c, kOldBlockInvalidating);
  gd->tables.writePeBlock(params, true, c.peBlockWrite, oldBlockInvalidated, gd, gd);
}

// --- The TCB template.
void updateTcb(fp_GlobalData* gd);

// These are named arrays because a string literal cannot be a template argument, and stepDone
// takes the command's name as one.
constexpr char kBarrier[] = "Barrier";
constexpr char kWriteMemory[] = "Write Memory";

// The return of a step's command: checked, then the next step.
template <uint32_t kCode, const char* kCommand, void (*kNext)(fp_GlobalData*)>
void stepDone(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  auto* gd = static_cast<fp_GlobalData*>(user);
  // A bad return ends the chain here: the phase is left alone and kNext is not called.
  if (!checkReturn(vi, resp, kCode, kCommand)) return;
  // This has to precede kNext, since the next step checks for this phase and a leftover one would
  // be fatal there.
  setPhase(context(gd), kBetweenSteps);
  kNext(gd);
}

constexpr C14RespCallback tcbBarrierDone = stepDone<C14CmdCode::BARRIERR, kBarrier, invalidateOldBlock>;

// Runs once the template is written whole. The callers arrive between steps, which
// invalidateOldBlock needs when there is no DLE and it is called directly.
void barrierTcb(fp_GlobalData* gd) {
  if (!dleFitted()) {
    invalidateOldBlock(gd);
    return;
  }
  setPhase(context(gd), kTcbBarrier);
  sendBarrier(gd, tcbBarrierDone);
}

// Unlike stepDone this leaves the phase at kTemplateWriting, by which updateTcb knows that it is
// to continue a write and not begin one.
void tcbAccessDone(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  if (checkReturn(vi, resp, C14CmdCode::ACCTCBR, "Access TCB")) updateTcb(static_cast<fp_GlobalData*>(user));
}

// One more step of the template's write: true when it is written whole.
bool writeTemplateStep(fp_GlobalData* gd, const uint8_t* tcb) {
  // The parameters are rebuilt from the request at each step, while the progress is kept in the
  // context's tcbWrite. The service must already have its template entry and its PE handles.
  scpitable_VirtualServiceEntry* vs = service(gd);
  osmTcbTemplateParams_t params;
  for (uint32_t i = 0; i < osmTcbTemplateParams_t::kSize; ++i) params.bytes[i] = tcb[i];
  const bool written = gd->tables.writeTcbTemplate(vs->tcbTemplate, params, vs->appSvcType, vs->dlePeHandle,
                                                   vs->srpPeHandle, context(gd).entityId << kSessKeyShift,
                                                   context(gd).tcbWrite, tcbAccessDone, gd->vi, gd);
  debugDump(gd, context(gd).entityId);
  return written;
}

// The configure now waits for scpivs_processC14VIAllocTCBResponseSignal, which accepts a template
// just in this phase. Without a VI, index 0 is sent.
void askTemplate(fp_GlobalData* gd, uint32_t key) {
  setPhase(context(gd), kTemplateAsked);
  sendTcbAllocSignal(gd, kTcbAllocRequest, gd->vi != nullptr ? gd->vi->viIndex : 0, key);
}

void startTemplateWrite(fp_GlobalData* gd, const uint8_t* tcb) {
  // The progress left by an earlier template is reset, or the write would resume in the middle.
  context(gd).tcbWrite.writeState = 1;
  context(gd).tcbWrite.wordIndex = 0;
  // A write finished in its first step goes straight to the barrier with the phase still between
  // steps. Otherwise tcbAccessDone drives the remaining steps.
  if (writeTemplateStep(gd, tcb)) {
    barrierTcb(gd);
  } else {
    setPhase(context(gd), kTemplateWriting);
  }
}

// Entered in two ways: once as the step after the PE block, and again after each TCB access while
// the template is being written. The phase tells them apart.
void updateTcb(fp_GlobalData* gd) {
  scpiframe_StateMachine& c = context(gd);
  scpitable_VirtualServiceEntry* vs = service(gd);
  const uint8_t* tcb = inWork(gd, kTcbParams, osmTcbTemplateParams_t::kSize);
  const uint32_t phase = phaseOf(c);
  if (phase == kTemplateWriting) {
    if (tcb == nullptr) {
      warn(__LINE__, "Can't find TCB config=" + std::to_string(c.entityId));
      sendConfigureResponse(gd, 4);
    } else if (writeTemplateStep(gd, tcb)) {
      setPhase(c, kBetweenSteps);
      barrierTcb(gd);
    }
    return;
  }
  // Past the writing case, a phase other than between steps means that another command of this
  // configure is still under way.
  if (phase != kBetweenSteps) {
    fatal(__LINE__, "VS bad state for TCB Config=" + std::to_string(c.state));
    return;
  }
  if (tcb == nullptr) {
    invalidateOldBlock(gd);  // nothing to write: the service goes on without a template
    return;
  }
  // The first word of the TCB parameters is the template key, and it goes with the allocation
  // request.
  if (vs->tcbTemplate == nullptr) {
    askTemplate(gd, be32(tcb));
    return;
  }
  osmTcbTemplateParams_t params;
  for (uint32_t i = 0; i < osmTcbTemplateParams_t::kSize; ++i) params.bytes[i] = tcb[i];
  // With the same key the template is kept and its contents are written again, so no allocation is
  // needed.
  if (be32(tcb) == vs->tcbTemplate->params.tcbTemplateKey) {
    gd->tables.modifyExistingTcbTemplateEntry(vs->tcbTemplate, params);
    startTemplateWrite(gd, tcb);
    return;
  }
  // With a different key, say 7 held and 9 asked for, the old template is given back and one for
  // key 9 requested. The id is sent first because it is read from the entry released on the next
  // line.
  scpivs_SendTCBDealloc(gd, vs->tcbTemplate->templateId);
  gd->tables.deallocateTcbTemplateEntry(vs->tcbTemplate);
  // Cleared so that nothing reaches the released entry through the service while the new template
  // is awaited.
  vs->tcbTemplate = nullptr;
  askTemplate(gd, be32(tcb));
}

// --- The PE block.
constexpr C14RespCallback peBlockBarrierDone = stepDone<C14CmdCode::BARRIERR, kBarrier, updateTcb>;

// The phase stays at kPeBlockWriting through the barrier as well; peBlockBarrierDone ends it.
void peBlockWritten(C14Vi* vi, void* user, C14RespWrap* resp, void*) {
  if (checkReturn(vi, resp, C14CmdCode::WRMEMR, "Write Memory"))
    sendBarrier(static_cast<fp_GlobalData*>(user), peBlockBarrierDone);
}

// Reached when the policy chunks are written or there are none. A request without a PE block goes
// on to the template and keeps the old policy offset.
void updatePeBlock(fp_GlobalData* gd) {
  const uint8_t* block = inWork(gd, kPeBlock, scpiPeBlockParams_t::kSize);
  if (block == nullptr) {
    updateTcb(gd);
    return;
  }
  scpiframe_StateMachine& c = context(gd);
  if (phaseOf(c) != kBetweenSteps) {
    fatal(__LINE__, "Unexpected state=" + std::to_string(c.state));
    return;
  }
  // Bytes 4..7 of the block are the policy offset. It is stored before the DLE check, so the
  // tables follow it on a system without a DLE too.
  service(gd)->policyOffset = be32(block + 4);
  gd->tables.updateVSPolicyOffset(c.entityId);
  if (!dleFitted()) {
    updateTcb(gd);
    return;
  }
  scpiPeBlockParams_t params;
  for (uint32_t i = 0; i < scpiPeBlockParams_t::kSize; ++i) params.bytes[i] = block[i];
  setPhase(c, kPeBlockWriting);
  // The false marks an ordinary write; invalidateOldBlock passes true to the same call.
  gd->tables.writePeBlock(params, false, c.peBlockWrite, peBlockWritten, gd, gd);
}

// --- The policy-memory spaces, fetched chunk by chunk from the policy
// compiler and written into the DLE.
void getNextPolicyChunk(fp_GlobalData* gd);

// Closes the loop: each chunk written leads back to getNextPolicyChunk until the list is empty.
constexpr C14RespCallback chunkWritten = stepDone<C14CmdCode::WRMEMR, kWriteMemory, getNextPolicyChunk>;

// One turn of the chunk loop. It asks for a chunk and returns;
// scpivs_processBabelRequestPolicyChunkSignal writes the answer to the DLE, and chunkWritten
// starts the next turn. An empty list leads on to the PE block.
void getNextPolicyChunk(fp_GlobalData* gd) {
  scpiframe_StateMachine& c = context(gd);
  const scpitable_spaceChunkWriteDescriptor* chunk = scpivs_NextChunk(service(gd)->writeList);
  if (chunk == nullptr) {
    updatePeBlock(gd);
    return;
  }
  if (phaseOf(c) != kBetweenSteps) {
    fatal(__LINE__, "Unexpected state=" + std::to_string(c.state));
    return;
  }
  // The answer's handler checks for this phase to know that a chunk is expected.
  setPhase(c, kChunkAsked);
  askChunk(gd, kScpivsChunkRequest, *chunk);
}

// Begins the policy part, either straight from configure, after the certificate's write or on a
// resume. When no chunk list can be made from the request, the PE block is next.
void writePolicyMemorySpaces(fp_GlobalData* gd) {
  std::vector<scpitable_spaceChunkWriteDescriptor> chunks;
  if (!chunksOfSpaces(context(gd).inWork, chunks)) {
    updatePeBlock(gd);
    return;
  }
  if (gd->peers[SCPISUP_BABEL].process == 0) {
    // The chunks just built are dropped with this return. scpivs_resumePolicyMemory calls this
    // function again, which builds them anew from the request.
    setPhase(context(gd), kChunkAsked);  // resumed when the compiler is found
    return;
  }
  // Replaces what the service's list held, so chunks left from an earlier configure are not
  // written.
  service(gd)->writeList = std::move(chunks);
  getNextPolicyChunk(gd);
}

// --- The key and the certificate (TLV 35): key bit length (16), key
// length k (32) at 4, certificate length (32) at 12, whose low 16 bits are
// used, then the key blob and the certificate list.
constexpr uint16_t kKeyHeaderBytes = 16;
// The largest value of the 16-bit lengths in which the entry keeps the key and the certificate
// message.
constexpr uint32_t kLongestField = 0xFFFF;
// Bytes 4..7 of a stored blob hold the address of its byte 8, the form the
// crypto devices take.
constexpr uint32_t kBlobAddressAt = 4;
// The key bytes from here on are also where the comparison of two blobs resumes after the address
// word.
constexpr uint32_t kBlobKeyAt = 8;

// With stored, the configure goes on at once, also when there was nothing to store. With writing,
// scpivs_CertWriteCb carries on later. With failed, no further step is started.
enum class KeyStep { stored, writing, failed };

// A request's key bytes are zeros once the request has been read.
class KeyWipe {
 public:
  // The bytes are not owned, so the request must outlive this object. Copying is ruled out to keep
  // one wipe for one range.
  KeyWipe(uint8_t* at, uint32_t bytes) : at_(at), bytes_(bytes) {}
  KeyWipe(const KeyWipe&) = delete;
  KeyWipe& operator=(const KeyWipe&) = delete;
  ~KeyWipe() {
    // The volatile access keeps the compiler from dropping writes to memory that this function
    // does not read again.
    volatile uint8_t* key = at_;
    for (uint32_t i = 0; i < bytes_; ++i) key[i] = 0;
  }

 private:
  uint8_t* at_;
  uint32_t bytes_;
};

// The stored blob differs from the received one only in its address word.
bool sameKeyAndCertificate(const scpitable_VirtualServiceEntry& vs, const uint8_t* blob, uint32_t k,
                           const uint8_t* list, uint16_t listLength) {
  // A key shorter than 8 bytes counts as different, since k - kBlobKeyAt would wrap in the last
  // comparison.
  if (vs.certShd == nullptr || vs.privateKey == nullptr || k != vs.privateKeyLength || k < kBlobKeyAt) return false;
  return TlsRecord::certificateShdEquals(vs.certShd, vs.certShdLength, list, listLength) &&
         std::memcmp(blob, vs.privateKey, kBlobAddressAt) == 0 &&
         std::memcmp(blob + kBlobKeyAt, vs.privateKey + kBlobKeyAt, k - kBlobKeyAt) == 0;
}

// The key buffer (always 648 bytes) and a message buffer of at least `m`.
bool keyAndMessageBuffers(scpitable_VirtualServiceEntry& vs, uint16_t m) {
  // The old message's length stands for its buffer's size: a longer message gets a new buffer, a
  // shorter or equal one reuses it.
  if (vs.certShd != nullptr && vs.certShdLength < m) {
    loadmod::free(vs.certShd);
    vs.certShd = nullptr;
  }
  if (vs.certShd == nullptr) vs.certShd = static_cast<uint8_t*>(loadmod::malloc(m));
  if (vs.privateKey == nullptr) vs.privateKey = static_cast<uint8_t*>(loadmod::malloc(kScpiPrivateKeyBytes));
  // After a failure the buffer that was obtained stays with the entry, and the next call uses it.
  return vs.certShd != nullptr && vs.privateKey != nullptr;
}

// Compares, checks, copies and then starts the certificate's write into the shared stream. The
// checks come before the entry is touched, so a refused key or certificate leaves the stored pair
// in place. A request without this TLV, or with one shorter than its header, changes nothing.
KeyStep storeKeyAndCertificate(fp_GlobalData* gd, scpitable_VirtualServiceEntry& vs, ose::SIGNAL* r) {
  uint16_t length = 0;
  const uint8_t* value = nullptr;
  if (scpitlv_GetTLV(reinterpret_cast<const uint8_t*>(r), ose::sigsize(&r), kKeyAndCert, &length, &value) !=
          SCPITLV_OK ||
      length < kKeyHeaderBytes)
    return KeyStep::stored;
  const uint32_t k = be32(value + 4);
  // A key length of zero asks for the key and certificate to be removed.
  if (k == 0) {
    scpitable_releaseKeyAndCertificate(vs);  // the certificate's chunk stays
    return KeyStep::stored;
  }
  auto* blob = const_cast<uint8_t*>(value + kKeyHeaderBytes);  // the request's own bytes
  // Cannot wrap, as the length was checked against the header size above.
  const uint32_t carried = length - kKeyHeaderBytes;
  // From here each return clears the key bytes. The range is cut to what the TLV carries: a
  // claimed 648 with 600 present clears 600.
  const KeyWipe wipe(blob, std::min(k, carried));
  const uint16_t listLength = be16(value + 14);
  // A key length beyond the TLV puts the list at the TLV's end, so the pointer stays within it.
  const uint8_t* list = blob + std::min(k, carried);
  // The first test must come first, or carried - k could wrap. With 684 bytes carried and a key of
  // 648, a list of up to 36 bytes fits.
  const bool inTlv = k <= carried && listLength <= carried - k;
  // An unchanged pair is not written again, which spares the stream write and its wait.
  if (inTlv && sameKeyAndCertificate(vs, blob, k, list, listLength)) return KeyStep::stored;
  // k is compared with the carried bytes before capi_pkeyIsOk looks into the blob. The lengths
  // accepted there end at 648, so the copy below fits the key buffer.
  if (k > kLongestField || k > carried || !capi_pkeyIsOk(blob, k)) {
    fatal(__LINE__, "bad private key length: " + std::to_string(k));
    return KeyStep::failed;
  }
  // The full 32-bit length is checked here because listLength holds its low half: 0x10010 would
  // otherwise pass as 16.
  if (be32(value + 12) > kLongestField || !inTlv) {
    fatal(__LINE__, "certificate too big in scpi_vs");
    return KeyStep::failed;
  }
  // Called without a buffer, this returns the size the message needs, or 0 when it would be too
  // big. The second call below builds it.
  const uint16_t m = TlsRecord::buildCertificateShd(nullptr, list, listLength);
  if (m == 0) {
    fatal(__LINE__, "cert+shd too big in scpi_vs");
    return KeyStep::failed;
  }
  if (!keyAndMessageBuffers(vs, m)) {
    fatal(__LINE__, "malloc() failed in scpi_vs");
    return KeyStep::failed;
  }
  // The whole buffer is cleared before the copy, so a 168-byte key after a 648-byte one leaves
  // zeros in bytes 168..647.
  volatile uint8_t* old = vs.privateKey;
  for (uint32_t i = 0; i < kScpiPrivateKeyBytes; ++i) old[i] = 0;
  std::memcpy(vs.privateKey, blob, k);
  TlsRecord::buildCertificateShd(vs.certShd, list, listLength);
  vs.privateKeyLength = uint16_t(k);
  vs.certShdLength = m;
  vs.keyBitLength = be16(value);
  // Has to follow the copy, which would overwrite the address word with the received bytes.
  ose::put32(vs.privateKey, kBlobAddressAt, ose::toWord32(vs.privateKey + kBlobKeyAt));
  // The configure pauses on this write, and scpivs_CertWriteCb resumes it.
  if (!scpivs_CertBuildStream(gd, vs.certShd, m, &vs)) {
    fatal(__LINE__, "Stream insertion of cert failed!");
    return KeyStep::failed;
  }
  return KeyStep::writing;
}

// --- The entry's fields.
bool ftpType(uint32_t type) { return type == 9 || type == 10 || type == 4096 || type == 4097; }
// Of the four FTP types these two are the data services, for which storeFields sets up a port
// manager.
bool ftpDataType(uint32_t type) { return type == 4096 || type == 4097; }

// A data service's passive ports, set up afresh for its range (the
// contexts waiting on the old ones are no longer found by their port).
bool startPortManager(scpitable_VirtualServiceEntry& vs, uint16_t start, uint16_t end) {
  // The old manager is closed even when the new range equals the old one.
  vs.portMgr.fini();
  if (vs.portMgr.init(start, end)) return true;
  fatal(__LINE__, "Unable to create a port manager for managing the port range " + std::to_string(start) + ":" +
                      std::to_string(end));
  return false;
}

// Each TLV is optional, and an absent one leaves the entry's values as they are. It runs before
// the PE handles are computed, as they contain the statistics group.
void storeSsl(scpitable_Tables& tables, uint32_t vsID, ose::SIGNAL* r) {
  scpitable_VirtualServiceEntry* vs = tables.getVS(vsID);
  if (const uint8_t* v = value(r, kSslProtos, 4)) tables.modifyVsSslProto(vsID, {{be16(v), be16(v + 2)}});
  if (const uint8_t* v = value(r, kSslCiphers, 2 * kScpiCiphers)) {
    osmSslCiphers_t ciphers;
    for (uint32_t i = 0; i < kScpiCiphers; ++i) ciphers.suites[i] = be16(v + 2 * i);
    tables.modifyVsSslCiphers(vsID, ciphers);
  }
  if (const uint8_t* v = value(r, kSslFlags, 8)) {
    vs->renegSupported = v[0] != 0;
    vs->sgcSupported = v[1] != 0;
    vs->resumeSupported = v[2] != 0;
    // The group is the second word of the TLV; the first holds the three flags and an unread byte.
    vs->sslStatsGroup = be32(v + 4);
  }
}

// Whether the key step started a certificate write, or failed (fatal, as
// an application type without PE handles is).
KeyStep storeFields(fp_GlobalData* gd, uint32_t vsID, ose::SIGNAL* r) {
  scpitable_VirtualServiceEntry* vs = gd->tables.getVS(vsID);
  // A first word of zero means that no id is given, and the stored one is kept.
  if (const uint8_t* v = value(r, kFirstSg, 8); v != nullptr && be32(v) != 0) vs->firstSgId = be32(v + 4);
  if (const uint8_t* v = value(r, kL4Persist, 1)) vs->l4SrcPersist = v[0] != 0;
  if (const uint8_t* v = value(r, kL4Mask, 4)) vs->l4SrcMask = be32(v);
  storeSsl(gd->tables, vsID, r);
  const KeyStep key = storeKeyAndCertificate(gd, *vs, r);
  // The fields below are not stored after a failure, but they are while a certificate write is
  // under way.
  if (key == KeyStep::failed) return key;
  if (const uint8_t* v = value(r, kAppType, 4)) {
    vs->appSvcType = be32(v);
    // The DLE's objects of the service's sessions find their handler by it.
    gd->vsAppType[vsID] = vs->appSvcType;
    // When the request names an old PE block the handles are built with offset 0, otherwise with
    // the offset stored so far.
    const uint32_t offset = present(r, kOldPeBlock) ? 0 : vs->policyOffset;
    if (!scpivs_PeHandles(vsID, vs->appSvcType, offset, vs->sslStatsGroup, vs->dlePeHandle, vs->srpPeHandle)) {
      fatal(__LINE__, "Unknown app service type.");
      return KeyStep::failed;
    }
  }
  // Tested against the type stored just above, so a request that changes the type has its FTP
  // ports judged by the new one.
  if (const uint8_t* v = value(r, kFtp, 16); v != nullptr && ftpType(vs->appSvcType)) {
    // The port manager comes first, so when its range is refused the entry keeps its former port
    // numbers.
    if (ftpDataType(vs->appSvcType) && !startPortManager(*vs, be16(v + 6), be16(v + 8))) return KeyStep::failed;
    vs->ftpDataVsId = be32(v);
    vs->activeDataPort = be16(v + 4);
    vs->pasvStartPort = be16(v + 6);
    vs->pasvEndPort = be16(v + 8);
    vs->maxDataConnections = be32(v + 12);
  }
  if (const uint8_t* v = value(r, kNpHandle, 4)) vs->npHandle = be32(v);
  // The place is just noted here; sendConfigureResponse has it followed once the configure has
  // succeeded.
  if (const uint8_t* v = value(r, kTlvListenPlace, kListenPlaceBytes)) {
    vs->listenAsked.address = be32(v);
    vs->listenAsked.port = be16(v + 4);
    vs->listenAsked.realm = v[6];
  }
  if (const uint8_t* v = value(r, kSynCookies, 1)) vs->disableSynCookies = v[0];
  if (const uint8_t* v = value(r, kClientFirst, 1)) vs->clientFirstProtocol = v[0];
  // Byte 4 of the TCB parameters is kept as well, because the answer's template word reports it.
  if (const uint8_t* v = value(r, kTcbParams, osmTcbTemplateParams_t::kSize)) vs->tcbStatOffset = v[4];
  return key;
}

// Checks the id, finds or creates the entry, stores the fields and starts the chain of steps. An
// id equal to kScpiMaxVsId is still accepted.
void configure(fp_GlobalData* gd, ose::SIGNAL* r) {
  const uint8_t* id = value(r, kVsId, 4);
  if (id == nullptr || be32(id) > kScpiMaxVsId) {
    warn(__LINE__, id == nullptr ? "VSID Not Found" : "VSID beyond the table: vsId=" + std::to_string(be32(id)));
    sendConfigureResponse(gd, 4);
    return;
  }
  const uint32_t vsID = be32(id);
  loadmod::genevent(&duza_fp_vs_config, "config", int(vsID));
  trace("Config VS, vsId=" + std::to_string(vsID));
  scpiframe_StateMachine& c = context(gd);
  // Set before the steps run, since service() looks the entry up by the context's id.
  c.entityId = vsID;
  if (gd->tables.getVS(vsID) == nullptr) {
    // State 9 marks the service as new, and setPhase carries the mark through the later phases. An
    // existing service keeps the state that takeRequest was given.
    c.state = kBetweenSteps + kNewServiceStates;
    if (!gd->tables.allocateVSEntry(vsID)) {
      warn(__LINE__, "VS Mem Failure");
      sendConfigureResponse(gd, 1);
      return;
    }
  }
  // After writing or failed nothing is started here: the former goes on from scpivs_CertWriteCb.
  if (storeFields(gd, vsID, r) == KeyStep::stored) writePolicyMemorySpaces(gd);
}

}  // namespace

bool scpivs_CertBuildStream(fp_GlobalData* gd, const uint8_t* message, uint16_t length,
                            scpitable_VirtualServiceEntry* vs) {
  _fpssmm_chunk_s chunk;
  if (!gd->sharedStream.writeChunk(chunk, true, false, scpivs_CertWriteCb, vs, message, length)) return false;
  // The position is held apart until the write is confirmed, so certStream still names the old
  // chunk, which the callback has to release.
  vs->certStreamInWriting = {chunk.start, chunk.end};
  return true;
}

void scpivs_CertWriteCb(fp_GlobalData* gd, void* entry, bool ok) {
  auto* vs = static_cast<scpitable_VirtualServiceEntry*>(entry);
  // Must come before certStream is overwritten below, or the old chunk's bounds would be lost.
  scpivs_CertReleaseStream(gd, vs);
  if (!ok) {
    // The failed write's chunk is freed too. The configure ends with status 11, and the policy
    // part is not started.
    gd->sharedStream.freeChunk({vs->certStreamInWriting.ssn, vs->certStreamInWriting.nsn});
    sendConfigureResponse(gd, 11);
    return;
  }
  vs->certStream = vs->certStreamInWriting;
  vs->certStreamValid = 1;
  writePolicyMemorySpaces(gd);
}

// Does nothing for an id without an entry. The entry goes last because the stream and the
// listening place are released through it.
void scpivs::releaseService(fp_GlobalData* gd, uint32_t vsID) {
  scpitable_VirtualServiceEntry* vs = gd->tables.getVS(vsID);
  if (vs == nullptr) return;
  scpivs_CertReleaseStream(gd, vs);
  listenDrop(*vs);
  gd->vsAppType[vsID] = 0;
  gd->tables.deallocateVSEntry(vsID);
}

// Hands configure to the common request handling, with between steps as the starting state of an
// existing service.
int scpivs_processOsmConfigureSignal(ose::SIGNAL* sig, uint32_t user) {
  return takeRequest(sig, user, SCPIFRAME_VS, kBetweenSteps, configure);
}

int scpivs_processBabelRequestPolicyChunkSignal(ose::SIGNAL* sig, uint32_t user) {
  auto* gd = ose::arena::fromWord32<fp_GlobalData>(user);
  scpiframe_StateMachine& c = context(gd);
  // An answer that arrives in another phase is not written, and the state stays as it is.
  if (!takeChunkAnswer(gd, sig, phaseOf(c) == kChunkAsked, kModule)) return 0;
  setPhase(c, kChunkWriting);
  // When no write is started there is no return to wait for, so the loop is continued from here,
  // between steps as getNextPolicyChunk requires.
  if (!writeChunk(gd, c.inWork, service(gd)->writeList, sig, chunkWritten)) {
    setPhase(c, kBetweenSteps);
    getNextPolicyChunk(gd);
  }
  return 0;
}

void scpivs_resumePolicyMemory(fp_GlobalData* gd) {
  scpiframe_StateMachine& c = context(gd);
  // kChunkAsked covers both a chunk under request and a missing compiler. The outstanding flag
  // separates them, so a running request is not started twice.
  if (phaseOf(c) != kChunkAsked || gd->babelChunkOutstanding) return;
  setPhase(c, kBetweenSteps);
  writePolicyMemorySpaces(gd);
}

// Continues what askTemplate began. Once a template has been granted, each way out either gives it
// back or ties it to the service, so that no id is lost.
void scpivs_processC14VIAllocTCBResponseSignal(ose::SIGNAL** sig, fp_GlobalData* gd) {
  TcbAllocAnswer answer;
  if (!readTcbAllocAnswer(sig, answer, kModule)) return;
  const auto [status, templateId, sessionId, grantedKey] = answer;
  scpiframe_StateMachine& c = context(gd);
  if (phaseOf(c) != kTemplateAsked) {
    if (status == 0) scpivs_SendTCBDealloc(gd, templateId);  // nobody waits for it
    return;
  }
  const uint8_t* tcb = inWork(gd, kTcbParams, osmTcbTemplateParams_t::kSize);
  // A refused allocation removes the service, existing or new, and is answered with status 3.
  if (status != 0) {
    dropService(gd);
    sendConfigureResponse(gd, 3);
    return;
  }
  if (tcb == nullptr) {
    scpivs_SendTCBDealloc(gd, templateId);
    dropService(gd);
    sendConfigureResponse(gd, 4);
    return;
  }
  // A grant under another key is reported and then used all the same.
  if (grantedKey != be32(tcb)) {
    warn(__LINE__, "VS TCB Template allocated from default template key instead of key=" + std::to_string(be32(tcb)));
  }
  osmTcbTemplateParams_t params;
  for (uint32_t i = 0; i < osmTcbTemplateParams_t::kSize; ++i) params.bytes[i] = tcb[i];
  scpitable_TcbTemplateEntry* entry = gd->tables.allocateTcbTemplateEntry(templateId, sessionId, true, params);
  if (entry == nullptr) {
    scpivs_SendTCBDealloc(gd, templateId);
    warn(__LINE__, "TCB Template allocation failed: tcbTemplateId=" + std::to_string(templateId));
    dropService(gd);
    sendConfigureResponse(gd, 1);
    return;
  }
  // The entry is attached first because writeTemplateStep takes the template from the service.
  service(gd)->tcbTemplate = entry;
  setPhase(c, kBetweenSteps);
  startTemplateWrite(gd, tcb);
}

}  // namespace duza
