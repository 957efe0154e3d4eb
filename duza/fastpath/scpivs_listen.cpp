// The TCP engine's listen entry of a virtual service: the engine takes the
// service's connections at its virtual address and port, which the
// configure names, as long as the slice keeps the service.
#include <string>

#include "duza/fastpath/fp_global_data.h"
#include "duza/fastpath/scpitable.h"
#include "duza/fastpath/scpivs_requests.h"
#include "hw/api/c14sys.h"
#include "hw/c14/tte.h"
#include "scpivs_support.h"

namespace duza::scpivs {
namespace {

// The types whose connections the TCP engine terminates for the layer-7
// engine.
bool terminatedHere(uint32_t appSvcType) {
  return (appSvcType >= 3 && appSvcType <= 6) || appSvcType == 9 || appSvcType == 10;
}

bool ftpDataType(uint32_t appSvcType) { return appSvcType == APPSVC_FTP_DATA || appSvcType == APPSVC_FTP_DATA_SSL; }

// The layer-4 and FTP data types: their connections go to their engines
// unparsed, each announced by an InitParserCmd.
bool deferredHere(uint32_t appSvcType) {
  return appSvcType == APPSVC_L4 || appSvcType == APPSVC_L4_SSL || ftpDataType(appSvcType);
}

// An FTP control connection reaches the engine line by line; the other
// types' requests as header blocks.
hw::c14::DleFraming framingOf(uint32_t appSvcType) {
  if (deferredHere(appSvcType)) return hw::c14::DleFraming::deferred;
  return appSvcType == APPSVC_FTP || appSvcType == APPSVC_FTP_SSL ? hw::c14::DleFraming::lines
                                                                  : hw::c14::DleFraming::headerBlocks;
}

// Where the service's connections arrive: an FTP data service's are the
// clients' passive transfers, at the ports its port manager hands out (the
// range's end is not one of them; its own port is where its active
// transfers start from); none without a range.
scpitable_ListenPlace placeOf(const scpitable_VirtualServiceEntry& vs) {
  scpitable_ListenPlace place = vs.listenAsked;
  place.policyOffset = vs.policyOffset;
  place.idleMs = vs.tcbTemplate != nullptr ? scpitable_Tables::idleTimeOf(vs.tcbTemplate->params.rxTimerLong) : 0;
  place.appSvcType = vs.appSvcType;
  place.srpPeHandle = vs.srpPeHandle;
  place.statGroup = vs.tcbStatOffset;
  if (ftpDataType(vs.appSvcType) && place.port != 0) {
    const bool range = vs.pasvStartPort != 0 && vs.pasvEndPort > vs.pasvStartPort;
    place.port = range ? vs.pasvStartPort : 0;
    place.lastPort = range ? uint16_t(vs.pasvEndPort - 1) : 0;
  }
  return place;
}

hw::c14::TteListener listenerOf(const scpitable_ListenPlace& place, uint32_t vsID, uint32_t subscriber) {
  return {.address = place.address,
          .port = place.port,
          .vsId = vsID,
          .policyOffset = place.policyOffset,
          .realm = place.realm,
          .framing = framingOf(place.appSvcType),
          .subscriber = subscriber,
          .idleMs = place.idleMs,
          .lastPort = place.lastPort,
          .ssl = place.srpPeHandle != 0,
          .srpPeHandle = place.srpPeHandle,
          .statGroup = place.statGroup};
}

std::string placeText(const scpitable_ListenPlace& place) {
  const uint32_t a = place.address;
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 0xFF) + "." + std::to_string(a >> 8 & 0xFF) + "." +
         std::to_string(a & 0xFF) + ":" + std::to_string(place.port) +
         (place.lastPort > place.port ? "-" + std::to_string(place.lastPort) : "");
}

}  // namespace

void listenFollow(scpitable_VirtualServiceEntry& vs, uint32_t vsID, uint32_t subscriber) {
  const scpitable_ListenPlace wanted = placeOf(vs);
  const bool wants = wanted.port != 0 && (terminatedHere(vs.appSvcType) || deferredHere(vs.appSvcType));
  if (wants && vs.listening != 0 && vs.listenHeld == wanted) return;
  listenDrop(vs);
  hw::c14::C14Model* model = C14Sys::model();
  if (!wants || model == nullptr) return;
  if (!hw::c14::c14_listen_add(model, listenerOf(wanted, vsID, subscriber))) {
    warn(__LINE__, "No listen entry for VS, vsId=" + std::to_string(vsID) + " at " + placeText(wanted) +
                       ": the place is taken, every entry is, or its range is too wide");
    return;
  }
  vs.listenHeld = wanted;
  vs.listening = 1;
}

void listenDrop(scpitable_VirtualServiceEntry& vs) {
  if (vs.listening == 0) return;
  vs.listening = 0;
  if (hw::c14::C14Model* model = C14Sys::model())
    hw::c14::c14_listen_remove(model, vs.listenHeld.address, vs.listenHeld.port);
}

}  // namespace duza::scpivs

namespace duza {

void scpivs_ListenSweep(uint32_t subscriber) {
  hw::c14::C14Model* model = C14Sys::model();
  if (model == nullptr) return;
  for (const hw::c14::ListenStatus& status : hw::c14::c14_listens(model))
    if (status.listener.subscriber == subscriber)
      hw::c14::c14_listen_remove(model, status.listener.address, status.listener.port);
  if (const uint32_t aborted = hw::c14::c14_subscriber_reset(model, subscriber))
    scpivs::warn(__LINE__, std::to_string(aborted) + " sessions of an earlier fast path of the vSwitch aborted");
}

}  // namespace duza
