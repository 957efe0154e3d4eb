// Layer descriptors: one static object per layer type that tells the
// framework what the type is (its name and class), how its interfaces come
// about, which types may stack above and below it, the process entry that
// runs its layers and the description shown in its interface rows.
//
// Each layer type's unit defines its descriptor object; constructing it
// registers it in ld_layerDescrList, so a load module knows exactly the
// types it links. A second descriptor of a registered type is a fatal
// assertion (the load module stops as it starts). Descriptors are never
// freed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "strata/layer/layer_types.h"

namespace strata {

class LayerDescr {
 public:
  using Main = void (*)(int argc, char** argv);

  // Stores the fields, sets ld_printLevel to 6, asserts that `type` has no
  // descriptor yet and appends this one to ld_layerDescrList. The lists end
  // with 0 (null: empty).
  LayerDescr(LayerType type, const char* name, LayerClass layerClass, bool sharedProc, bool dynUplinks, bool dynDnlinks,
             const LayerType* allowedUp, const LayerType* allowedDn, Main main, const char* descr);
  LayerDescr(const LayerDescr&) = delete;
  LayerDescr& operator=(const LayerDescr&) = delete;

  // The registered descriptors, in registration order.
  static const std::vector<LayerDescr*>& ld_layerDescrList();

  // The first descriptor of `type`, or none.
  static LayerDescr* ld_find(LayerType type);
  // The first descriptor whose ld_name is the part of `name` before its
  // first "." (exact, case-sensitive), or none.
  static LayerDescr* ld_find(const char* name);

  // Whether `type` is in ld_allowedUp, ld_allowedDn.
  bool ld_isAllowedUp(LayerType type) const;
  bool ld_isAllowedDn(LayerType type) const;
  // Whether a layer of `type` may lie below a layer of this descriptor when
  // the lower side's interface has direction `dir`: `type` is in
  // ld_allowedDn and has a descriptor, which lists this type in its
  // ld_allowedDn (dir downlink: the peer-to-peer connection of two layers
  // that both take the other as lower) or its ld_allowedUp (dir uplink).
  bool ld_isAllowedDn(LayerType type, LayerIfDir dir) const;
  // eth, lag, ethMgmt and vlan.
  bool ld_isEtherType() const;

  // The name of the process that serves the layer of `index`, from its
  // type's process-name template (subscriber and realm the low 8 bits of
  // the instance, index bits 8-11 of it minus 1, "%1" the instance); none
  // for a type without a name or when memory runs out.
  static std::unique_ptr<char[]> ld_allocLayerProcName(LayerIfIndex index);
  // The same with the subscriber, realm and index n - 1 given (VLAN
  // layers: type 5 with their vSwitch and vRouter and n 0).
  static std::unique_ptr<char[]> ld_allocLayerProcName(LayerType type, uint8_t subscriber, uint8_t realm, uint8_t n);

  // The interface name of `index` (cairn::allocIfName); none for a type
  // without a name. A name that should but does not parse back to the
  // index (not an uplink, not loopback) is reported on the debug output.
  static std::unique_ptr<char[]> ld_allocIfName(LayerIfIndex index);
  // The index of an interface name, 0xFFFFFFFF when it names none.
  static LayerIfIndex ld_parseIfName(const char* name);

  // Prints the text and a newline on the debug output when `priority` is
  // at least ld_printLevel; whether it printed (never outside a process).
  // The sense is the opposite of the layers' own LOGEVT.
  bool LOGEVT(EvtPri priority, const char* format, ...) const;

  // Logs each registered descriptor's creation notice, once per run of the
  // load module: descriptors are built before the kernel runs, when there is
  // no debug output yet, so the first layer of the module announces them.
  static void ld_announce();

  const LayerType ld_type;
  const LayerClass ld_class;
  const char* const ld_name;
  int32_t ld_printLevel = 6;
  const bool ld_sharedProc;  // the type's layers are served by a module's process
  const bool ld_dynUplinks;  // uplinks are made on demand; else id 0 means uplink 1
  const bool ld_dynDnlinks;  // downlinks likewise
  const LayerType* const ld_allowedUp;
  const LayerType* const ld_allowedDn;
  const Main ld_main;
  const char* const ld_descr;

 protected:
  // The creation notice: "<Type> Layer Descriptor created" at priority 7.
  virtual void ld_created() const = 0;
  virtual ~LayerDescr() = default;
};

}  // namespace strata
