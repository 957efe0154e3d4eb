// Stand-ins of the connection engines and the object policy engine: every
// event is ignored, every session entry point counted; each releases the
// response slot, as every user of a response does.
#include "duza/fastpath/xtte_engines.h"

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

void OPE::GetObject(C14RespWrap* /*resp*/) { ++xtte_standinCalls.opeGetObject; }

}  // namespace duza
