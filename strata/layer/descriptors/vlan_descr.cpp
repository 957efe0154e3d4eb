// The VLAN layer types: the VLAN bridge layer and the VLAN module, whose
// process hosts the bridge layers of a vSwitch and vRouter. Their creation
// is the first event of the VLAN event module.

#include "strata/layer/layer_descr.h"
#include "loadmod/event.h"

namespace strata {
namespace {

using loadmod::EventRecord;

const EventRecord vlan_evt_descr_create = {
    0x2f0056, loadmod::EVT_HEADER_BYTES, 0, 7, "VLAN Layer Descriptor created", 0, nullptr};
const EventRecord* const kVlanRecords[] = {&vlan_evt_descr_create, nullptr};
const loadmod::EventTable kVlanEvents(kVlanRecords);

const LayerType vlanAllowedUplinks[] = {kIp, LayerType(0)};
const LayerType vlanAllowedDnlinks[] = {kEth, kEthMgmt, kLag, LayerType(0)};

const char kVlanDescription[] =
    "The Virtual LAN (VLAN) layer supports bridging protocols and layer 2 forwarding. The fixed VLAN uplink can be "
    "connected to a VIPR downlink. VLAN downlinks can be created and connected to datalinks such as Ethernets.";

class VlanDescr : public LayerDescr {
 public:
  explicit VlanDescr(LayerType type = kVlan)
      : LayerDescr(type, type == kVlan ? "vlan" : "vlanMod", kNetworkClass, true, false, true, vlanAllowedUplinks,
                   vlanAllowedDnlinks, nullptr, kVlanDescription) {}

 protected:
  void ld_created() const override { loadmod::genevent(&vlan_evt_descr_create); }
};

class VlanModDescr : public VlanDescr {
 public:
  VlanModDescr() : VlanDescr(kVlanMod) {}
};

VlanDescr glbVlanDescr;
VlanModDescr glbVlanModDescr;

}  // namespace
}  // namespace strata
