// The owners of the ARP and ICMP tables.

#include "strata/vipr/vipr_arp_tables.h"

#include <cstring>

#include "ip_schema.h"
#include "strata/vipr/vipr.h"

namespace strata {
namespace {

using cairn::cairn_err;

// A codec bound to the layer it belongs to.
template <class Codec>
class ArpIcmpTable : public Codec {
 public:
  ArpIcmpTable(Layer& layer, cairn::em_RegType_t type, uint32_t subRealm)
      : Codec(layer.l_agent(), type, subRealm), layer_(layer) {}

 protected:
  // The IP layer the table belongs to, or none.
  Vipr* ip() const { return layer_.l_ifIndex().layerType() == kIp ? static_cast<Vipr*>(&layer_) : nullptr; }
  // The cache of the interface over `lower`, or none (no interface, or one
  // whose cache keeps nothing).
  ArpCache* cacheOf(uint32_t lower) const {
    Vipr* layer = ip();
    auto* lif = layer ? static_cast<ViprDnlink*>(layer->l_findIfConn({lower})) : nullptr;
    return lif ? cacheOf(*lif) : nullptr;
  }
  static ArpCache* cacheOf(ViprDnlink& lif) { return lif.vdl_arp().arp_counters() ? &lif.vdl_arp() : nullptr; }
  // The first interface after `lower` with a cache, or none.
  ViprDnlink* nextWithCache(uint32_t lower) const {
    Vipr* layer = ip();
    for (LayerIf* lif = layer ? layer->l_nextIfConn({lower}) : nullptr; lif;
         lif = layer->l_nextIfConn(lif->lif_remIfIndex())) {
      auto& dnlink = static_cast<ViprDnlink&>(*lif);
      if (cacheOf(dnlink)) return &dnlink;
    }
    return nullptr;
  }

  // The agent's default answers of what the table does not serve.
  // NOLINTBEGIN(bugprone-parent-virtual-call)
  cairn_err get_imp() override { return cairn::em_Table::get_imp(); }
  cairn_err next_imp() override { return cairn::em_Table::next_imp(); }
  cairn_err create_imp() override { return cairn::em_Table::create_imp(); }
  cairn_err modify_imp() override { return cairn::em_Table::modify_imp(); }
  cairn_err remove_imp() override { return cairn::em_Table::remove_imp(); }
  // NOLINTEND(bugprone-parent-virtual-call)

  Layer& layer_;
};

// ---------------------------------------------------------------------------
// ARP entries

class ip_arp_dynamicTable : public ArpIcmpTable<ip_arp_dynamicBaseTable> {
 public:
  using ArpIcmpTable::ArpIcmpTable;

 protected:
  cairn_err get_imp() override {
    ArpCache* cache = cacheOf(loLayer);
    ArpAddr entry;
    if (!cache || !cache->arp_find(netAddr, entry)) return cairn::CAIRN_NO_ENTRY;
    fill(entry);
    return cairn::CAIRN_SUCCESS;
  }
  // By interface, then by address.
  cairn_err next_imp() override {
    if (!ip()) return cairn::CAIRN_NO_ENTRY;
    auto* lif = static_cast<ViprDnlink*>(ip()->l_findIfConn({loLayer}));
    uint32_t after = netAddr;
    if (!lif || !cacheOf(*lif)) {
      lif = nextWithCache(loLayer);
      after = 0;
    }
    for (; lif; lif = nextWithCache(lif->lif_remIfIndex().word), after = 0) {
      ArpAddr entry;
      if (!lif->vdl_arp().arp_next(after, entry)) continue;
      set_loLayer(lif->vdl_rowKey());
      fill(entry);
      return cairn::CAIRN_SUCCESS;
    }
    return cairn::CAIRN_NO_ENTRY;
  }

 private:
  enum Kind : uint32_t { kDynamic = 3, kStatic = 4, kApplication = 5 };
  void fill(const ArpAddr& entry) {
    set_netAddr(entry.netAddr);
    cairn::cairn_MacAddress_t mac;
    std::memcpy(mac.octets, entry.physAddr, 6);
    set_physAddr(mac);
    set_typeSnmp(entry.dynamic ? kDynamic : kStatic);
    set_type(!entry.dynamic ? kStatic : entry.application ? kApplication : kDynamic);
  }
};

class ip_arp_staticTable : public ArpIcmpTable<ip_arp_staticBaseTable> {
 public:
  using ArpIcmpTable::ArpIcmpTable;

 protected:
  static constexpr uint8_t ERR_NO_INTF = 1;

  cairn_err create_imp() override { return modify_imp(); }
  // The entry of the address, whatever its kind, gives way to the static
  // one; it stays gone when the cache refuses the new one.
  cairn_err modify_imp() override {
    if (!ip()) return cairn::CAIRN_NO_ENTRY;
    auto* lif = static_cast<ViprDnlink*>(ip()->l_findIfConn({loLayer}));
    if (!lif) {
      message(ERR_NO_INTF);
      flagField(loLayer_fx);
      return cairn::CAIRN_INVALID_FIELD;
    }
    ArpCache* cache = cacheOf(*lif);
    if (!cache) return cairn::CAIRN_NO_ENTRY;
    ArpAddr old;
    const bool had = cache->arp_find(netAddr, old);
    if (had) {
      cache->arp_rmEntry(netAddr);
      // A static entry an application wants comes back as the
      // application's: that one gives way too, and the new static entry
      // keeps the application's flag.
      if (!old.dynamic && old.application) cache->arp_rmEntry(netAddr);
    }
    ArpAddr entry;
    entry.netAddr = netAddr;
    entry.application = had ? old.application : 0;
    if (isPresent(physAddr_fx))
      std::memcpy(entry.physAddr, physAddr.octets, 6);
    else if (had)
      std::memcpy(entry.physAddr, old.physAddr, 6);
    return cache->arp_addEntry(entry) == ArpCache::kDone ? cairn::CAIRN_SUCCESS : cairn::CAIRN_RESOURCE_LIMIT;
  }
  cairn_err remove_imp() override {
    ArpCache* cache = cacheOf(loLayer);
    if (!cache || cache->arp_rmEntry(netAddr) != ArpCache::kDone) return cairn::CAIRN_NO_ENTRY;
    return cairn::CAIRN_SUCCESS;
  }
};

// ---------------------------------------------------------------------------
// The caches' counters

class ip_arp_statsTable : public ArpIcmpTable<ip_arp_statsBaseTable> {
 public:
  using ArpIcmpTable::ArpIcmpTable;

 protected:
  cairn_err get_imp() override {
    ArpCache* cache = cacheOf(loLayer);
    if (!cache) return cairn::CAIRN_NO_ENTRY;
    fill(*cache->arp_counters());
    return cairn::CAIRN_SUCCESS;
  }
  cairn_err next_imp() override {
    ViprDnlink* lif = nextWithCache(loLayer);
    if (!lif) return cairn::CAIRN_NO_ENTRY;
    set_loLayer(lif->vdl_rowKey());
    fill(*lif->vdl_arp().arp_counters());
    return cairn::CAIRN_SUCCESS;
  }

 private:
  void fill(const ArpCounters& c) {
    set_entries(c.entries);
    set_agedOut(c.agedOut);
    set_outRequests(c.outRequests);
    set_inTotal(c.inTotal);
    set_inRequests(c.inRequests);
    set_inReplies(c.inReplies);
    set_inDiscards(c.inDiscards);
    set_inLearned(c.inLearned);
    set_queOverflow(c.queOverflow);
  }
};

// ---------------------------------------------------------------------------
// Settings and the flush

class ip_arp_settingsTable : public ArpIcmpTable<ip_arp_settingsBaseTable> {
 public:
  using ArpIcmpTable::ArpIcmpTable;

 protected:
  cairn_err create_imp() override { return modify_imp(); }
  cairn_err modify_imp() override {
    Vipr* layer = ip();
    if (!layer) return cairn::CAIRN_NO_ENTRY;
    if (isPresent(requestTimeout_fx) && requestTimeout == 0) {
      flagField(requestTimeout_fx);
      return cairn::CAIRN_INVALID_FIELD;
    }
    ArpSettings& settings = layer->arpSettings();
    if (isPresent(agingTimeout_fx)) settings.agingTimeout = agingTimeout;
    if (isPresent(retryCount_fx)) settings.retryCount = retryCount;
    if (isPresent(requestTimeout_fx)) settings.requestTimeout = requestTimeout;
    if (isPresent(checkForDuplicateMacs_fx)) settings.checkForDuplicateMacs = checkForDuplicateMacs ? 1 : 0;
    apply(*layer);
    return cairn::CAIRN_SUCCESS;
  }
  // The defaults again, but for the duplicate check.
  cairn_err remove_imp() override {
    Vipr* layer = ip();
    if (!layer) return cairn::CAIRN_NO_ENTRY;
    const ArpSettings defaults;
    ArpSettings& settings = layer->arpSettings();
    settings.agingTimeout = defaults.agingTimeout;
    settings.retryCount = defaults.retryCount;
    settings.requestTimeout = defaults.requestTimeout;
    apply(*layer);
    return cairn::CAIRN_SUCCESS;
  }

 private:
  static void apply(Vipr& layer) {
    layer.forEachDnlink([&](ViprDnlink& lif) {
      lif.vdl_arp().arp_setSettings(layer.arpSettings());
      lif.vdl_arp().restartTmrs();
    });
  }
};

class arp_flushTable : public ArpIcmpTable<arp_flushBaseTable> {
 public:
  using ArpIcmpTable::ArpIcmpTable;

 protected:
  cairn_err create_imp() override {
    Vipr* layer = ip();
    if (!layer) return cairn::CAIRN_NO_ENTRY;
    const uint32_t address = isPresent(ipAddress_fx) ? ipAddress : 0;
    if (!isPresent(loLayer_fx) || loLayer == 0) {
      layer->forEachDnlink([&](ViprDnlink& lif) {
        if (ArpCache* cache = cacheOf(lif)) cache->arp_flush(address);
      });
      return cairn::CAIRN_SUCCESS;
    }
    ArpCache* cache = cacheOf(loLayer);
    if (!cache) return cairn::CAIRN_NO_ENTRY;
    cache->arp_flush(address);
    return cairn::CAIRN_SUCCESS;
  }
};

// ---------------------------------------------------------------------------
// ICMP

class icmp_cfgTable : public ArpIcmpTable<icmp_cfgBaseTable> {
 public:
  using ArpIcmpTable::ArpIcmpTable;

 protected:
  // The saved row comes back as a create when the layer starts.
  cairn_err create_imp() override { return modify_imp(); }
  cairn_err modify_imp() override {
    IcmpConfig* cfg = ip() ? ip()->icmp().icmp_config() : nullptr;
    if (!cfg) return cairn::CAIRN_NO_ENTRY;
    const auto take = [&](unsigned fx, bool value, uint8_t& flag) {
      if (isPresent(fx)) flag = value ? 1 : 0;
    };
    take(replyToEchos_fx, replyToEchos, cfg->replyToEchos);
    take(sendDestUnreachs_fx, sendDestUnreachs, cfg->sendDestUnreachs);
    take(sendTimeExceeds_fx, sendTimeExceeds, cfg->sendTimeExceeds);
    take(sendParamProbs_fx, sendParamProbs, cfg->sendParamProbs);
    take(replyToMasks_fx, replyToMasks, cfg->replyToMasks);
    return cairn::CAIRN_SUCCESS;
  }
};

class icmp_statsTable : public ArpIcmpTable<icmp_statsBaseTable> {
 public:
  using ArpIcmpTable::ArpIcmpTable;

 protected:
  cairn_err get_imp() override {
    const IcmpCounters* c = ip() ? ip()->icmp().icmp_counters() : nullptr;
    if (!c) return cairn::CAIRN_NO_ENTRY;
    const auto& in = c->inByType;
    const auto& out = c->outByType;
    set_IcmpInMsgs(c->inMsgs);
    set_IcmpInErrors(c->inErrors);
    set_IcmpInDestUnreachs(in[3]);
    set_IcmpInTimeExcds(in[11]);
    set_IcmpInParamProbs(in[12]);
    set_IcmpInSrcQuenchs(in[4]);
    set_IcmpInRedirects(in[5]);
    set_IcmpInEchos(in[8]);
    set_IcmpInEchoReps(in[0]);
    set_IcmpInTimestamps(in[13]);
    set_IcmpInTimestampReps(in[14]);
    set_IcmpInAddrMasks(in[17]);
    set_IcmpInAddrMaskReps(in[18]);
    set_IcmpInRtrAdverts(in[9]);
    set_IcmpInRtrSolicits(in[10]);
    set_IcmpOutMsgs(c->outMsgs);
    set_IcmpOutErrors(c->outErrors);
    set_IcmpOutDestUnreachs(out[3]);
    set_IcmpOutTimeExcds(out[11]);
    set_IcmpOutParamProbs(out[12]);
    set_IcmpOutSrcQuenchs(out[4]);
    set_IcmpOutRedirects(out[5]);
    set_IcmpOutEchos(out[8]);
    set_IcmpOutEchoReps(out[0]);
    set_IcmpOutTimestamps(out[13]);
    set_IcmpOutTimestampReps(out[14]);
    set_IcmpOutAddrMasks(out[17]);
    set_IcmpOutAddrMaskReps(out[18]);
    set_IcmpOutRtrAdverts(out[9]);
    set_IcmpOutRtrSolicits(out[10]);
    return cairn::CAIRN_SUCCESS;
  }
};

template <class Table>
std::unique_ptr<cairn::em_Table> make(Layer& layer, cairn::em_RegType_t type, uint32_t subRealm) {
  return std::make_unique<Table>(layer, type, subRealm);
}

}  // namespace

std::unique_ptr<cairn::em_Table> makeArpIcmpTable(Layer& layer, ShareTable which, cairn::em_RegType_t type,
                                                  uint32_t subRealm) {
  switch (which) {
    case ShareTable::ip_arp_dynamic: return make<ip_arp_dynamicTable>(layer, type, subRealm);
    case ShareTable::ip_arp_static: return make<ip_arp_staticTable>(layer, type, subRealm);
    case ShareTable::ip_arp_stats: return make<ip_arp_statsTable>(layer, type, subRealm);
    case ShareTable::ip_arp_settings: return make<ip_arp_settingsTable>(layer, type, subRealm);
    case ShareTable::arp_flush: return make<arp_flushTable>(layer, type, subRealm);
    case ShareTable::icmp_cfg: return make<icmp_cfgTable>(layer, type, subRealm);
    case ShareTable::icmp_stats: return make<icmp_statsTable>(layer, type, subRealm);
    default: return nullptr;
  }
}

}  // namespace strata
