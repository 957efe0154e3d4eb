// The slice registry's liaison with the health-check results process.
#include "duza/mgmt/osm_slices.h"

#include <cstdio>

#include "duza/mgmt/osm_global_data.h"
#include "duza/mgmt/osm_output.h"
#include "duza/system/util/util_line.h"
#include "ose/arena.h"
#include "ose/bytes.h"
#include "utils/ezns.h"

namespace duza {
namespace {

constexpr size_t kSequence = 8;

osm_GlobalData& global(uint32_t user) { return *ose::fromWord32<osm_GlobalData>(user); }

ose::SIGNAL* liaison_signal(ose::SIGSELECT number, uint32_t sequence) {
  ose::SIGNAL* sig = ose::alloc(kShcLiaisonSize, number);
  ose::put32(sig, 4, 0);
  ose::put32(sig, kSequence, sequence);
  return sig;
}

void post_sequence(const char* text, uint32_t sequence) {
  utilLineTerse(__FILE__, __LINE__, "", false) << oHex << text << oDec << sequence;
  handleSyslogOut(1, oOut);
}

}  // namespace

uint32_t osmscpisl::init(utils::EZNS* nameService, uint8_t subscriber, uint32_t user) {
  char name[32];
  std::snprintf(name, sizeof name, kShcNameFormat, subscriber);
  return utils::ezns_SubscribeName(nameService, name, shcNSAdded, shcNSDeleted, user);
}

// The registry holds no slice yet: every lookup finds none.
osmscpisl_SliceInfo* osmscpisl::getSlice(const osm_sliceId& /*id*/) const { return nullptr; }

osmscpisl_SliceInfo* osmscpisl::getSlice(const osm_sliceId& /*id*/, ose::PROCESS /*fastPath*/) const { return nullptr; }

bool osmscpisl::isSliceProcess(ose::PROCESS /*pid*/) const { return false; }

void osmscpisl::shcNSAdded(const char* /*name*/, const char* path, uint32_t user) {
  global(user).slices.handleSHCNSAdded(path);
}

void osmscpisl::shcNSDeleted(const char* /*name*/, const char* /*path*/, uint32_t /*user*/) {
  utilLineTerse(__FILE__, __LINE__, "", false) << oHex << "SHC Name deleted";
  handleSyslogOut(1, oOut);
}

int osmscpisl::shcAlive(ose::SIGNAL* sig, uint32_t user) {
  global(user).slices.handleSHCAlive(sig);
  return 0;
}

int osmscpisl::shcDead(ose::SIGNAL* sig, uint32_t user) {
  osm_GlobalData& g = global(user);
  g.slices.handleSHCDead(sig, g.shuttingDown != 0);
  return 0;
}

void osmscpisl::handleSHCNSAdded(const char* path) {
  utilLineTerse(__FILE__, __LINE__, "", false) << oHex << "SHC Name added";
  handleSyslogOut(1, oOut);
  if (shcPid_ != 0) {
    ose::detach(&shcAttach_);
    shcPid_ = 0;
  }
  ++shcSeqNum_;
  ose::SIGNAL* hunt = liaison_signal(OO_SHAL, shcSeqNum_);
  ose::PROCESS found = 0;
  ose::hunt(path, 0, &found, &hunt);
}

void osmscpisl::handleSHCAlive(ose::SIGNAL* sig) {
  if (ose::sigsize(&sig) < kShcLiaisonSize || ose::get32(sig, kSequence) != shcSeqNum_) {
    post_sequence("Old SHC Alive shcSeqNum=", shcSeqNum_);
    return;
  }
  post_sequence("SHC Alive shcSeqNum=", shcSeqNum_);
  shcPid_ = ose::sender(&sig);
  ose::SIGNAL* watch = liaison_signal(OO_SHDE, shcSeqNum_);
  shcAttach_ = ose::attach(&watch, shcPid_);
  // No slice serves a virtual service yet, so there is nothing to send the
  // process.
  OSM_RAISE(duza_osm_shc_alive);
}

void osmscpisl::handleSHCDead(ose::SIGNAL* sig, bool shuttingDown) {
  if (ose::sigsize(&sig) < kShcLiaisonSize || ose::get32(sig, kSequence) != shcSeqNum_) {
    post_sequence("Old SHC Dead shcSeqNum=", shcSeqNum_);
    return;
  }
  shcPid_ = 0;
  shcAttach_ = 0;
  if (!shuttingDown) loadmod::genevent(&duza_osm_shc_dead);
}

}  // namespace duza
