/*
 * Lets one request of each kind be worked on at a time and answers it when done. A request is
 * taken into its kind's context if that is idle and queued there otherwise. scpiframe_sendResponse
 * builds the answer from the request in work and then completes it, which frees the request and
 * sends the oldest waiting one to this process again, so that it comes in like a new one.
 * Separately, signals from the control point are handed to one of two receivers by their
 * destination word.
 */
#include "duza/fastpath/scpiframe.h"

#include <cstring>
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/scpisup.h"
#include "duza/mgmt/scpitlv.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "scpivs_support.h"

namespace duza {
namespace {

constexpr char kModule[] = "scpiframe";
constexpr uint32_t kDestinationAt = 12;
constexpr uint32_t kAnswerCapacity = 64;
constexpr ose::SIGSELECT kCopyPolicyMemory = 0x1910, kSBlockConfigure = 0x190e;

// A request that came while another of its kind was in work.
struct WaitingRequest {
  dbl_ll_link link;
  ose::SIGNAL* sig;
};

// An answer for a requester no side serves (the debug shell's made-up
// one): a template granted to it goes back to the control point, which
// would hold it for the subscriber otherwise.
void give_back_unclaimed(fp_GlobalData* gd, ose::SIGNAL** sig, uint32_t requester) {
  // Only an answer with status 0 carries a granted template; for any other there is nothing to
  // release.
  scpivs::TcbAllocAnswer answer{};
  if (!scpivs::readTcbAllocAnswer(sig, answer, kModule) || answer.status != 0) return;
  scpivs::sendTcbAllocSignal(gd, scpivs::kTcbAllocRelease, answer.templateId, gd->vi != nullptr ? gd->vi->viIndex : 0,
                             requester);
}

// Null when nothing waits. The node is unlinked but not freed: the caller must delete it and see
// to its signal.
WaitingRequest* take_first(dbl_ll_list& waiting) {
  auto* first = static_cast<WaitingRequest*>(dbl_ll_GetFirstLink(&waiting));
  if (first != nullptr) dbl_ll_RemoveLink(&waiting, &first->link);
  return first;
}

void warn_tlv(int line, const char* text, int rc) {
  fp::fp_warnLine(kModule, line, (std::string(text) + std::to_string(rc)).c_str());
}

uint8_t* bytes_of(ose::SIGNAL* sig) { return reinterpret_cast<uint8_t*>(sig); }

}  // namespace

scpiframe_StateMachine::scpiframe_StateMachine() {
  dbl_ll_InitList(&waiting);
  setName("UNKN");
}

scpiframe_StateMachine::~scpiframe_StateMachine() {
  // Each waiting entry owns both its node and its signal, so both are freed.
  while (WaitingRequest* request = take_first(waiting)) {
    ose::free_buf(&request->sig);
    delete request;
  }
  if (inWork != nullptr) ose::free_buf(&inWork);
}

void scpiframe_StateMachine::setName(const char* text) {
  std::strncpy(name, text, kNameBytes - 1);
  // strncpy writes no terminator when the text fills the space, so a longer name is cut and ended
  // here.
  name[kNameBytes - 1] = '\0';
}

void scpiframe_nameContexts(scpiframe_StateMachine (&contexts)[SCPIFRAME_KINDS]) {
  // Indexed by kind, so the order must follow the enumeration and a new kind needs its name at the
  // same position.
  static const char* const kNames[] = {"SCPI_SG", "SCPI_VS", "SCPI_RS", "SCPI_QP", "SCPI_PP", "SCPI_SBLOCK"};
  for (uint32_t kind = SCPIFRAME_SG; kind <= SCPIFRAME_SBLOCK; ++kind) contexts[kind].setName(kNames[kind]);
}

void scpiframe_setDebug(scpiframe_StateMachine (&contexts)[SCPIFRAME_KINDS], uint32_t debugBits) {
  // A clear bit leaves the levels as they are; it does not turn debugging off again.
  if ((debugBits & kScpiframeDebugBit) == 0) return;
  for (uint32_t kind : {SCPIFRAME_SG, SCPIFRAME_VS, SCPIFRAME_RS, SCPIFRAME_QP, SCPIFRAME_SBLOCK}) {
    contexts[kind].debugLevel = 999;
  }
}

int scpiframe_processC14VISignal(ose::SIGNAL* sig, uint32_t user) {
  fp_GlobalData* gd = ose::arena::fromWord32<fp_GlobalData>(user);
  // The size test guards the read of the destination word: at offset 12 it needs a signal of at
  // least 16 bytes.
  if (ose::sender(&sig) != gd->c14m || ose::sigsize(&sig) < kDestinationAt + 4) {
    fp::fp_warnLine(
        kModule, __LINE__,
        ("C14VI SCPI Signal from unexpected sender 0x" + fp::fp_hex(ose::sender(&sig)) + " or too short: dropped")
            .c_str());
    return 0;
  }
  const uint32_t destination = ose::get32(sig, kDestinationAt);
  if (destination != 1 && destination != 2) {
    // Warned, not fatal: the debug shell's request names requester 999,
    // and a debug command must not end the subscriber's forwarding.
    fp::fp_warnLine(kModule, __LINE__, "Unknown C14VI SCPI Signal Destination");
    give_back_unclaimed(gd, &sig, destination);
    return 0;
  }
  // Destinations 1 and 2 use slots 0 and 1; the test above keeps the index within them.
  const scpiframe_C14ViReceiver receiver = gd->c14viReceivers[destination - 1];
  if (receiver == nullptr) {
    fp::fp_warnLine(kModule, __LINE__,
                    ("C14VI SCPI Signal for side " + std::to_string(destination) + " not served yet: dropped").c_str());
    return 0;
  }
  receiver(&sig, gd);
  // A receiver that keeps the signal must set the pointer to null, or it is freed here.
  if (sig != nullptr) ose::free_buf(&sig);
  return 1;
}

scpiframe_Intake scpiframe_takeRequest(fp_GlobalData* gd, scpiframe_Kind kind, ose::SIGNAL* sig, uint32_t firstState) {
  // Process 0 means that no OSM is known yet, and then every request is refused. A dropped signal
  // stays with the caller, whereas a queued or accepted one belongs to the context.
  if (gd->peers[SCPISUP_OSM].process == 0 || ose::sender(&sig) != gd->peers[SCPISUP_OSM].process) {
    fp::fp_warnLine(kModule, __LINE__, "OSM request from unknown OSM");
    return scpiframe_Intake::dropped;
  }
  return scpiframe_takeOwnRequest(gd, kind, sig, firstState);
}

scpiframe_Intake scpiframe_takeOwnRequest(fp_GlobalData* gd, scpiframe_Kind kind, ose::SIGNAL* sig,
                                          uint32_t firstState) {
  scpiframe_StateMachine& context = gd->requestContexts[kind];
  // State 0 means idle, so `firstState` must not be 0: the next request would otherwise replace
  // inWork instead of queueing.
  if (context.state != 0) {
    auto* request = new WaitingRequest{{}, sig};
    dbl_ll_InitLink(&request->link, request);
    dbl_ll_AddLinkToTail(&context.waiting, &request->link);
    return scpiframe_Intake::queued;
  }
  context.state = firstState;
  context.inWork = sig;
  return scpiframe_Intake::inWork;
}

void scpiframe_completeRequest(fp_GlobalData* gd, scpiframe_Kind kind) {
  scpiframe_StateMachine& context = gd->requestContexts[kind];
  // The context must be idle before the waiting request comes round again, or it would just be
  // queued once more.
  context.state = 0;
  if (context.inWork != nullptr) ose::free_buf(&context.inWork);
  context.tcbWrite = {};
  WaitingRequest* next = take_first(context.waiting);
  if (next == nullptr) return;
  // Sent under its original sender. With this process as the sender, the OSM check in
  // scpiframe_takeRequest would drop it, and the answer would go to the wrong place.
  ose::send_w_s(&next->sig, ose::sender(&next->sig), ose::current_process());
  delete next;
}

void scpiframe_sendResponse(fp_GlobalData* gd, scpiframe_Kind kind, uint32_t status,
                            std::initializer_list<scpiframe_Tlv> data) {
  ose::SIGNAL* request = gd->requestContexts[kind].inWork;
  // With no request in work there is nobody to answer, and the context is left untouched.
  if (request == nullptr) return;
  const ose::SIGSELECT number = ose::get32(request, 0);
  // The answer carries the request's number, except that a kCopyPolicyMemory request (0x1910) is
  // answered as kSBlockConfigure (0x190e).
  ose::SIGNAL* answer = scpisup_InitMsgHdr(number == kCopyPolicyMemory ? kSBlockConfigure : number, kAnswerCapacity);
  const uint32_t answerBytes = ose::sigsize(&answer);
  uint16_t length = 0;
  const uint8_t* opaque = nullptr;
  int rc = scpitlv_GetTLV(bytes_of(request), ose::sigsize(&request), kScpiTlvOpaque, &length, &opaque);
  // An element that is missing or does not fit is warned about and left out. The answer is sent
  // all the same, because completing the request is what lets the next one start.
  if (rc != SCPITLV_OK) {
    warn_tlv(__LINE__, "SCPI Opaque Data Not Found: tlvRtn=", rc);
  } else if ((rc = scpitlv_AddTLV(bytes_of(answer), answerBytes, kScpiTlvOpaque, length, opaque)) != SCPITLV_OK) {
    warn_tlv(__LINE__, "Could not add SCPI Opaque Data: tlvRtn=", rc);
  }
  uint8_t statusWord[4];
  ose::put32(statusWord, 0, status);
  if ((rc = scpitlv_AddTLV(bytes_of(answer), answerBytes, kScpiTlvStatus, 4, statusWord)) != SCPITLV_OK) {
    warn_tlv(__LINE__, "Could not add Response: tlvRtn=", rc);
  }
  for (const scpiframe_Tlv& element : data) {
    rc = scpitlv_AddTLV(bytes_of(answer), answerBytes, element.tag, element.length, element.value);
    if (rc != SCPITLV_OK) warn_tlv(__LINE__, "Could not add Response Data: tlvRtn=", rc);
  }
  // The requester's address is read from the request, so this has to come before the completion
  // that frees it.
  ose::send(&answer, ose::sender(&request));
  scpiframe_completeRequest(gd, kind);
}

}  // namespace duza
