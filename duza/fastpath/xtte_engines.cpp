// Stand-ins of the connection engines and the object policy engine: every
// event is ignored, every session entry point counted; each releases the
// response slot, as every user of a response does.
#include "duza/fastpath/xtte_engines.h"

#include <string>

namespace duza {
namespace {

const xtteSttRow kIgnoreAll[] = {{nullptr, nullptr, nullptr}};

}  // namespace

const xtteStt tlsgStt = {kIgnoreAll, 1};
const xtteStt tlssStt = {kIgnoreAll, 1};
const xtteStt tlscStt = {kIgnoreAll, 1};
const xtteStt fpiStt = {kIgnoreAll, 1};
const xtteStt fpdStt = {kIgnoreAll, 1};

xtte_StandinCalls xtte_standinCalls;

void l4fulcrumcb_INITPARSC_OpenPassiveSession(C14Vi* vi, void* /*userHandle*/, C14RespWrap* /*resp*/,
                                              fp_GlobalData* /*gd*/, const uint8_t* /*payload*/) {
  ++xtte_standinCalls.l4OpenPassive;
  vi->respRelease();
}

void srvfloodcb_INITPARSC_OpenPassiveSession(C14Vi* vi, void* /*userHandle*/, C14RespWrap* /*resp*/,
                                             fp_GlobalData* /*gd*/, const uint8_t* /*payload*/) {
  ++xtte_standinCalls.srvfloodOpenPassive;
  vi->respRelease();
}

xtteContext* FtpPortMgr::find(uint32_t /*vsId*/, uint16_t /*port*/) { return nullptr; }

void PCM::maintenance() { ++xtte_standinCalls.pcmMaintenance; }
void PCM::disableVS(uint32_t vsID) { xtte_standinCalls.pcmDisabledVs.push_back(vsID); }
void PCM::disableSG(uint32_t sgID) {
  xtte_standinCalls.sessionCalls.push_back("PCM::disableSG " + std::to_string(sgID));
}
void PCM::disableRS(uint32_t rsId) {
  xtte_standinCalls.sessionCalls.push_back("PCM::disableRS " + std::to_string(rsId));
}
void PCM::setTimer(uint32_t idleMs) {
  xtte_standinCalls.sessionCalls.push_back("PCM::setTimer " + std::to_string(idleMs));
}
void HISM::disableSG(uint32_t sgID) {
  xtte_standinCalls.sessionCalls.push_back("HISM::disableSG " + std::to_string(sgID));
}
void HISM::disableRS(uint32_t rsId) {
  xtte_standinCalls.sessionCalls.push_back("HISM::disableRS " + std::to_string(rsId));
}

void OPE::GetObject(C14RespWrap* /*resp*/) { ++xtte_standinCalls.opeGetObject; }

void httpcb_NEWSESSIONC(C14Vi* vi, void* /*user*/, C14RespWrap* /*resp*/, void* /*userHandle*/) {
  ++xtte_standinCalls.httpNewSession;
  vi->respRelease();
}

void OPE::initialize(C14Vi* vi, xtteMsgCallback* msgCallbacks, DleGorBlkMgr* /*gor*/, XFormBlkMgr* /*xform*/) {
  xtte_standinCalls.bindings += "OPE::initialize ";
  xtte_standinCalls.opeVi = vi;
  xtte_standinCalls.opeMsgCallbacks = msgCallbacks;
}

void install_ope_commands(uint8_t subscriber) {
  xtte_standinCalls.bindings += "install_ope_commands ";
  xtte_standinCalls.opeCommandsSubscriber = subscriber;
}

void PCM::initialize(fp_GlobalData* gd) {
  xtte_standinCalls.bindings += "PCM::initialize ";
  xtte_standinCalls.pcmGd = gd;
}

void HISM::init(fp_GlobalData* gd) {
  xtte_standinCalls.bindings += "HISM::init ";
  xtte_standinCalls.hismGd = gd;
}

}  // namespace duza
