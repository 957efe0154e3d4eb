// Layer descriptors and their registry.

#include "strata/layer/layer_descr.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#include "loadmod/lmdef.h"
#include "ose/arena.h"
#include "ose/kernel.h"
#include "ose/ose.h"
#include "utils/dbg.h"
#include "utils/fmt.h"

namespace strata {
namespace {

// The process-name template of each named layer type (the names are the
// interface-index type's: cairn::layerName).
const char* const sLayerNames[] = {"layerMgr", "corral.%s",  "ipsec.%s", "sock.%r", "ip.%r", "vlan.%r",
                                   "lag.%1",   "ethMgmt.%u", "eth.%u",   "vlan.%r", "ip.%r"};
constexpr uint32_t kNamedTypes = sizeof sLayerNames / sizeof sLayerNames[0];

std::vector<LayerDescr*>& registry() {
  static std::vector<LayerDescr*> list;  // made on first use: before any descriptor
  return list;
}

// The arena generation in which the descriptors were last announced.
uint32_t gAnnounced = 0;

bool listed(const LayerType* list, LayerType type) {
  for (; list && *list; ++list)
    if (*list == type) return true;
  return false;
}

// The template filled in, in a buffer of the template's length plus 10
// characters; a longer name is a fatal assertion.
std::unique_ptr<char[]> procName(LayerType type, uint32_t subscriber, uint32_t realm, uint32_t index,
                                 const char* extra) {
  if (type >= kNamedTypes) return nullptr;
  const char* tmpl = sLayerNames[type];
  const size_t room = std::strlen(tmpl) + 10;
  std::unique_ptr<char[]> name(new (std::nothrow) char[room + 2]);
  if (!name) return nullptr;
  loadmod::am_make_procname(name.get(), room + 2, tmpl, cairn::layerName(type), subscriber, realm, index, extra);
  if (std::strlen(name.get()) > room) ose::assertion_failed("strlen(procName) <= room", __FILE__, __LINE__);
  return name;
}

}  // namespace

LayerDescr::LayerDescr(LayerType type, const char* name, LayerClass layerClass, bool sharedProc, bool dynUplinks,
                       bool dynDnlinks, const LayerType* allowedUp, const LayerType* allowedDn, Main main,
                       const char* descr)
    : ld_type(type),
      ld_class(layerClass),
      ld_name(name),
      ld_sharedProc(sharedProc),
      ld_dynUplinks(dynUplinks),
      ld_dynDnlinks(dynDnlinks),
      ld_allowedUp(allowedUp),
      ld_allowedDn(allowedDn),
      ld_main(main),
      ld_descr(descr) {
  if (ld_find(type)) ose::assertion_failed("ld_find(type) == 0", __FILE__, __LINE__);
  registry().push_back(this);
}

const std::vector<LayerDescr*>& LayerDescr::ld_layerDescrList() { return registry(); }

LayerDescr* LayerDescr::ld_find(LayerType type) {
  for (LayerDescr* d : registry())
    if (d->ld_type == type) return d;
  return nullptr;
}

LayerDescr* LayerDescr::ld_find(const char* name) {
  if (!name) return nullptr;
  const std::string head(name, std::strcspn(name, "."));
  for (LayerDescr* d : registry())
    if (head == d->ld_name) return d;
  return nullptr;
}

bool LayerDescr::ld_isAllowedUp(LayerType type) const { return listed(ld_allowedUp, type); }
bool LayerDescr::ld_isAllowedDn(LayerType type) const { return listed(ld_allowedDn, type); }

bool LayerDescr::ld_isAllowedDn(LayerType type, LayerIfDir dir) const {
  const LayerDescr* lower = ld_isAllowedDn(type) ? ld_find(type) : nullptr;
  if (!lower) return false;
  if (dir == kDownlink) return lower->ld_isAllowedDn(ld_type);
  if (dir == kUplink) return lower->ld_isAllowedUp(ld_type);
  return false;
}

bool LayerDescr::ld_isEtherType() const {
  return ld_type == kEth || ld_type == kLag || ld_type == kEthMgmt || ld_type == kVlan;
}

std::unique_ptr<char[]> LayerDescr::ld_allocLayerProcName(LayerIfIndex index) {
  const uint32_t instance = index.instance();
  char extra[8];
  utils::snprintf(extra, sizeof extra, "%u", instance);
  return procName(LayerType(index.layerType()), instance & 0xFF, instance & 0xFF, ((instance >> 8) & 0xF) - 1, extra);
}

std::unique_ptr<char[]> LayerDescr::ld_allocLayerProcName(LayerType type, uint8_t subscriber, uint8_t realm,
                                                          uint8_t n) {
  return procName(type, subscriber, realm, uint32_t(n) - 1, nullptr);
}

std::unique_ptr<char[]> LayerDescr::ld_allocIfName(LayerIfIndex index) {
  std::unique_ptr<char[]> name = cairn::allocIfName(index);
  const bool checked = index.direction() != kUplink && index.layerType() != kLoopback;
  // Some indexes have names that do not read back (the Ethernet module's
  // "eth", the management port's "ethMgmt.0.1"): the name still serves.
  if (name && checked && !(ld_parseIfName(name.get()) == index) && ose::in_process())
    utils::dbgprintf("ld_allocIfName: %s does not name 0x%x\n", name.get(), index.word);
  return name;
}

LayerIfIndex LayerDescr::ld_parseIfName(const char* name) { return cairn::parseIfName(name); }

bool LayerDescr::LOGEVT(EvtPri priority, const char* format, ...) const {
  if (priority < ld_printLevel || !ose::in_process()) return false;
  char text[256];
  va_list args;
  va_start(args, format);
  utils::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return utils::dbgprintf("%s\n", text) >= 0;
}

void LayerDescr::ld_announce() {
  if (gAnnounced == ose::arena::slice_generation()) return;
  gAnnounced = ose::arena::slice_generation();
  for (const LayerDescr* d : registry()) d->ld_created();
}

}  // namespace strata
