// The IP tables of the engines' factory.

#include "strata/vipr/vipr_ip_tables.h"

#include "loadmod/event.h"
#include "strata/vipr/vipr.h"
#include "strata/vipr/vipr_evt.h"
#include "strata/vipr/vipr_tables.h"
#include "switchProvisioning_schema.h"

namespace strata {
namespace {

using cairn::cairn_err;

// A codec bound to its layer; 37 for everything it checks when that is not
// an IP layer.
template <class Codec>
class IpTable : public Codec {
 public:
  IpTable(Vipr& layer, cairn::em_RegType_t type, uint32_t subRealm)
      : Codec(layer.l_agent(), type, subRealm), layer_(layer) {}

 protected:
  bool ip() const { return layer_.l_ifIndex().layerType() == kIp; }

  // NOLINTBEGIN(bugprone-parent-virtual-call)
  cairn_err get_imp() override { return cairn::em_Table::get_imp(); }
  cairn_err next_imp() override { return cairn::em_Table::next_imp(); }
  cairn_err create_imp() override { return cairn::em_Table::create_imp(); }
  cairn_err modify_imp() override { return cairn::em_Table::modify_imp(); }
  cairn_err remove_imp() override { return cairn::em_Table::remove_imp(); }
  // NOLINTEND(bugprone-parent-virtual-call)

  Vipr& layer_;
};

// ---------------------------------------------------------------------------
// The redirect-traffic address: the row is the layer's current address.

class ipRedirectTrafficTable : public RedirectTrafficTable {
 public:
  explicit ipRedirectTrafficTable(Vipr& layer)
      : RedirectTrafficTable(layer.l_agent(), cairn::OWNER, cairn::kDefaultSubRealm), layer_(layer) {}

  // The address is the row's key: the stored row of the new address is
  // made (a store kept from an earlier run may have it already) and the
  // previous address's row goes. A modify would find no row of the new key.
  void update_imp(uint32_t address) override {
    const uint32_t previous = layer_.redirectTraffic();
    if (address == previous) return;
    layer_.setRedirectTraffic(address);
    const uint32_t subRealm = uint32_t(layer_.l_vSwitch()) << 8 | layer_.l_vRouter();
    if (address && !write(address, subRealm, &em_Table::create, cairn::CAIRN_DUPLICATE_ENTRY))
      loadmod::genevent(&vipr_evt_ip_redirect_traffic_update_failed, int(address >> 24), int((address >> 16) & 0xFF),
                        int((address >> 8) & 0xFF), int(address & 0xFF));
    if (previous) write(previous, subRealm, &em_Table::remove, cairn::CAIRN_NO_ENTRY);
  }

 protected:
  cairn_err get_imp() override {
    return ip() && ipAddress == layer_.redirectTraffic() ? cairn::CAIRN_SUCCESS : cairn::CAIRN_NO_ENTRY;
  }
  cairn_err next_imp() override { return get_imp(); }
  cairn_err create_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn_err modify_imp() override { return cairn::CAIRN_SUCCESS; }
  // The row of an address that is no longer the layer's goes; the
  // current one stays.
  cairn_err remove_imp() override {
    // NOLINTNEXTLINE(bugprone-parent-virtual-call)
    return ipAddress == layer_.redirectTraffic() ? cairn::em_Table::remove_imp() : cairn::CAIRN_SUCCESS;
  }

 private:
  bool ip() const { return layer_.l_ifIndex().layerType() == kIp; }
  // The row of `address` written with `operation`; `done` is the store's
  // answer that it is so already.
  bool write(uint32_t address, uint32_t subRealm, cairn_err (em_Table::*operation)(uint32_t), cairn_err done) {
    clearKeys();
    clearValues();
    set_ipAddress(address);
    const cairn_err result = (this->*operation)(subRealm);
    return result == cairn::CAIRN_SUCCESS || result == done;
  }
  Vipr& layer_;
};

// ---------------------------------------------------------------------------
// MIB-II's address table, over every address but those of the system's
// management vRouter.

class ipAddrMibTable : public IpTable<ipAddrMibBaseTable> {
 public:
  using IpTable::IpTable;

 protected:
  cairn_err get_imp() override {
    IpIfAddr record;
    uint32_t ifIndexOf = 0;
    if (!served() || !layer_.vipr_getIpAddr(ipAddr, record, ifIndexOf)) return cairn::CAIRN_NO_ENTRY;
    fill(record, ifIndexOf);
    return cairn::CAIRN_SUCCESS;
  }
  cairn_err next_imp() override {
    IpIfAddr record;
    uint32_t ifIndexOf = 0;
    if (!served() || !layer_.vipr_getNextIpAddr(ipAddr, record, ifIndexOf)) return cairn::CAIRN_NO_ENTRY;
    set_ipAddr(record.address);
    fill(record, ifIndexOf);
    return cairn::CAIRN_SUCCESS;
  }

 private:
  bool served() const { return ip() && (layer_.l_vSwitch() != 0 || layer_.l_vRouter() != 0); }
  void fill(const IpIfAddr& record, uint32_t ifIndexOf) {
    set_ifIndex(int32_t(ifIndexOf));
    set_netMask(record.mask);
    set_bcastAddr(1);
    set_reasmMaxSize(1500);
  }
};

// ---------------------------------------------------------------------------
// The if_cfg row of a VLAN or LAG carrying an IP interface: its removal
// removes the interface and its stored ipIfAdd row.

class ip_ifCfgTable : public if_cfgBaseTable {
 public:
  ip_ifCfgTable(Vipr& layer, uint32_t subRealm)
      : if_cfgBaseTable(layer.l_agent(), cairn::OBSERVER, subRealm), layer_(layer) {}

 protected:
  cairn_err create_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn_err modify_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn_err remove_imp() override {
    const LayerIfIndex removed{ifIndex};
    const LayerIf* lif = layer_.l_ifIndex().layerType() == kIp ? layer_.l_findIfConn(removed) : nullptr;
    if (!lif || instanceOf(removed.layerId()) != instanceOf(lif->lif_remIfIndex().layerId()) ||
        dirOf(removed.ifId()) != 0)
      return cairn::CAIRN_NO_ENTRY;
    const uint32_t lower = ifIndex;
    ipIfAddTable& ifAdd = *layer_.ipIfAdd();
    ifAdd.clearKeys();
    ifAdd.clearValues();
    ifAdd.set_loLayer(lower);
    ifAdd.remove();
    // The broker's notice may have removed it already.
    if (layer_.l_findIfConn({lower})) layer_.vipr_rmIf(lower, false);
    deregisterRows();
    return cairn::CAIRN_SUCCESS;
  }

 private:
  Vipr& layer_;
};

// ---------------------------------------------------------------------------
// The vRouter's and vSwitch's admin state

template <class Codec>
class ProvisioningTable : public IpTable<Codec> {
 public:
  using IpTable<Codec>::IpTable;

 protected:
  cairn_err create_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn_err remove_imp() override { return cairn::CAIRN_SUCCESS; }
  cairn_err modify_imp() override {
    if (!this->ip()) return cairn::CAIRN_NO_ENTRY;
    if (ownRow() && this->isPresent(Codec::adminState_fx)) this->layer_.vipr_setAdminState(this->adminState == 1);
    return cairn::CAIRN_SUCCESS;
  }

 private:
  bool ownRow() const {
    if constexpr (requires { this->realmName; })
      return this->realmName.index == this->layer_.l_vRouter();
    else
      return this->subscriberName.index == this->layer_.l_vSwitch();
  }
};

}  // namespace

std::unique_ptr<RedirectTrafficTable> makeRedirectTrafficTable(Vipr& layer) {
  return std::make_unique<ipRedirectTrafficTable>(layer);
}

std::unique_ptr<if_cfgBaseTable> makeIfCfgClientTable(Vipr& layer, uint32_t subRealm) {
  return std::make_unique<ip_ifCfgTable>(layer, subRealm);
}

std::unique_ptr<cairn::em_Table> makeIpTable(Vipr& layer, ShareTable which, cairn::em_RegType_t type,
                                             uint32_t subRealm) {
  switch (which) {
    case ShareTable::ipAddrMib: return std::make_unique<ipAddrMibTable>(layer, type, subRealm);
    case ShareTable::realmConfig:
      return std::make_unique<ProvisioningTable<roster::realmConfigBaseTable>>(layer, type, subRealm);
    case ShareTable::subscriberConfig:
      return std::make_unique<ProvisioningTable<roster::subscriberConfigBaseTable>>(layer, type, subRealm);
    default: return nullptr;
  }
}

}  // namespace strata
