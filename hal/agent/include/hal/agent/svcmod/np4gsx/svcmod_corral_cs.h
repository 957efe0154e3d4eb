// The classification objects of the virtual-service module: each owns one
// PCB, the 32-byte control block the picocode reads for every packet of
// the object. This file holds the common base, the virtual IP address that
// the L4 and L5 services of one (realm, address) share, the virtual
// service with its four kinds, each building its own PCB image, the real
// services with the server addresses they share, and the address
// translations (dynamic NAT with its inner subnets, static NAT pairs).
//
// Classifier rules (through the policy module) steer an object's packets
// to its PCB; a load-balancing object's PCB names the bins of its target
// table (SvcMod_CORRAL_TT), which it joins by the table's id.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "hal/agent/utils/np4gsx/aso_corral_objects.h"

namespace hal {

class SvcMod_CORRAL_NP;
class SvcMod_CORRAL_TT;

class SvcMod_CORRAL_CS_VS;

// The service types, shared with the requests.
struct CorralServiceType {
  enum : uint8_t { L4FULCRUM = 0, L5FULCRUM = 1, FWLB = 2, DNAT = 3, SNAT = 4, TD_LB = 5 };
};

class SvcMod_CORRAL_CS {
 public:
  static constexpr uint32_t kNoPolicer = 65535;
  static constexpr uint8_t kNoTableHash = 64;

  SvcMod_CORRAL_CS(uint8_t sub, uint32_t serviceId, SvcMod_CORRAL_NP* module)
      : m_svcMod(module), m_serviceId(serviceId), m_sub(sub) {}
  // Its rules and PCB go; it leaves its target table, which goes with its
  // last member.
  virtual ~SvcMod_CORRAL_CS();
  SvcMod_CORRAL_CS(const SvcMod_CORRAL_CS&) = delete;
  SvcMod_CORRAL_CS& operator=(const SvcMod_CORRAL_CS&) = delete;

  // A PCB of the module's pool with the counters of its index cleared
  // (blocks 28 and 29, 2 counters; block 30, 4): 1, or 0 without PCB.
  int init();
  // The image of the object's PCB written and sent to every NP: 0, or -1.
  virtual int buildPcb() = 0;
  // The object's rules replaced by the ones its settings give: 0, or -1.
  virtual int installPolicy() = 0;
  // Its packets no longer steered to it.
  virtual int disable() { return removePolicy(); }
  // A rule added through the policy module (0, or -1 traced), and all of
  // them removed (0).
  int addPolicy(const hal_policy_rule_s& rule);
  virtual int removePolicy();
  // The handle of the n-th rule installed, 0 when there are fewer.
  uint32_t getNthPolicyHandle(uint32_t n) const { return n < m_policyList.size() ? m_policyList[n] : 0; }
  // The mode of the object's redundancy group (1 without group) and its
  // redirect address for the object's realm.
  virtual uint8_t getRedundantMode() const;
  virtual uint32_t getRedirectAddress() const;

  uint32_t getPcbIndex() const { return m_pcb ? m_pcb->pcbIndex : SvcMod_Index_Pool::kNoIndex; }
  uint32_t getDownlinkContext() const { return m_downlinkCtx & 0xFFF; }
  // The object joins the table of `m_ttId` (made when absent, typed by
  // the object), leaving one of another id, and sizes it to `bins`: 0, or
  // -1. A table of another service type keeps no bins.
  int allocTargetTable(uint16_t bins, uint8_t serviceType);
  // Bin i of the table, its address, bins and hash parameters (null, 0, 0
  // and 64 without table, traced).
  uint8_t* getTargetTablePtr(uint32_t i) const;
  uint16_t getTargetTableAddress() const;
  uint16_t getTargetTableBins() const;
  uint8_t getTargetTableHash() const;
  void setTargetTableHash(uint8_t hash);
  // The object among the members of the table of `m_ttId` (made when
  // absent), out of one of another id: the table, or null.
  SvcMod_CORRAL_TT* joinTargetTable();
  // Out of its table's members; the table deleted when none is left.
  void leaveTargetTable();

  SvcMod_CORRAL_NP* m_svcMod;
  SvcMod_ASO_PCB_Object* m_pcb = nullptr;
  uint32_t m_serviceId;
  uint32_t m_downlinkCtx = 0;
  uint8_t m_sub;
  uint32_t m_realm = 0;
  uint32_t m_lowerIp = 0, m_upperIp = 0;
  uint32_t m_rgId = 0;
  uint32_t m_ttId = 0;
  SvcMod_CORRAL_TT* m_tt = nullptr;
  std::vector<uint32_t> m_policyList;  // rule handles, in installation order

 protected:
  // The flags byte `R` (group not active) and the redirect address, read
  // once per build, into the image; `pcbType` first fills the image with
  // `fill`.
  void startImage(uint8_t pcbType, uint8_t flags, uint8_t fill = 0);
  // The image sent to every NP: 0, or -1 (traced).
  int writePcb();
};

// The virtual IP address of a (realm, address): its PCB follows the first
// of its services.
class SvcMod_CORRAL_CS_VIP : public SvcMod_CORRAL_CS {
 public:
  SvcMod_CORRAL_CS_VIP(uint32_t realm, uint32_t address, SvcMod_CORRAL_NP* module);
  ~SvcMod_CORRAL_CS_VIP() override;
  int buildPcb() override;
  // The PCB and two rules for the whole address: IP to the PCB, and its
  // fragments to the control point.
  int installPolicy() override;
  // The first service's mode (1 without services) and redirect address (0).
  uint8_t getRedundantMode() const override;
  uint32_t getRedirectAddress() const override;

  // Its services, in the order they joined; not owned.
  std::vector<SvcMod_CORRAL_CS_VS*> m_vsList;
};

class SvcMod_CORRAL_CS_VS : public SvcMod_CORRAL_CS {
 public:
  using SvcMod_CORRAL_CS::SvcMod_CORRAL_CS;
  // It leaves its VIP.
  ~SvcMod_CORRAL_CS_VS() override;
  virtual uint8_t getServiceType() const = 0;

  // Into the data path: L4 and L5 services join their VIP; the PCB and the
  // rules installed.
  int enable();
  // Out of it: the VIP left, the flows flushed, the rules removed.
  int disable() override;
  // The PCB and a rule for the service's ports (and one for its ephemeral
  // ports); a firewall service has no rule of its own.
  int installPolicy() override;
  int flushFlows();

  // The quiesce flag `Q` set or cleared, the PCB rebuilt.
  int quiesce();
  int unquiesce();

  uint8_t m_quiesced = 0;
  uint32_t m_policer = kNoPolicer;
  uint32_t m_lowerClientIp = 0, m_upperClientIp = 0;
  uint8_t m_protocol = 0;
  uint16_t m_lowerPort = 0, m_upperPort = 0;
  uint16_t m_lowerEphPort = 0, m_upperEphPort = 0;
  uint32_t m_clientConnLimit = 0;
  uint8_t m_serviceCategory = 0;
  SvcMod_CORRAL_CS_VIP* m_vip = nullptr;

 protected:
  // `S` for a protocol other than TCP, with `R` and `Q`.
  uint8_t flags(bool withS) const;
};

class SvcMod_CORRAL_CS_VS_L4 : public SvcMod_CORRAL_CS_VS {
 public:
  using SvcMod_CORRAL_CS_VS::SvcMod_CORRAL_CS_VS;
  uint8_t getServiceType() const override { return CorralServiceType::L4FULCRUM; }
  int buildPcb() override;
};

class SvcMod_CORRAL_CS_VS_L5 : public SvcMod_CORRAL_CS_VS {
 public:
  using SvcMod_CORRAL_CS_VS::SvcMod_CORRAL_CS_VS;
  uint8_t getServiceType() const override { return CorralServiceType::L5FULCRUM; }
  int buildPcb() override;
};

// Firewall and transparent-device services share the TDVS image.
class SvcMod_CORRAL_CS_VS_FW : public SvcMod_CORRAL_CS_VS {
 public:
  using SvcMod_CORRAL_CS_VS::SvcMod_CORRAL_CS_VS;
  uint8_t getServiceType() const override { return CorralServiceType::FWLB; }
  int buildPcb() override;
};

class SvcMod_CORRAL_CS_VS_TD : public SvcMod_CORRAL_CS_VS {
 public:
  using SvcMod_CORRAL_CS_VS::SvcMod_CORRAL_CS_VS;
  uint8_t getServiceType() const override { return CorralServiceType::TD_LB; }
  int buildPcb() override;
};

class SvcMod_CORRAL_CS_RIP;

// One server port behind a virtual service: its PCB says how a connection
// to the server is forwarded, its rules (or, for a firewall, its MAC
// entry) steer the server's return traffic to that PCB.
class SvcMod_CORRAL_CS_RS : public SvcMod_CORRAL_CS {
 public:
  using SvcMod_CORRAL_CS::SvcMod_CORRAL_CS;
  // It leaves its RIP; a firewall's MAC entry goes.
  ~SvcMod_CORRAL_CS_RS() override;

  // Into the data path: a firewall's route service through the IP module,
  // an L4 server's bins brought up to date, the PCB and rules: 0, or -1.
  int enable();
  // Out of it: route service, flows and rules.
  int disable() override;
  int installPolicy() override;
  int buildPcb() override;
  // The rules (and a firewall's MAC entry) removed.
  int removePolicy() override;
  // A server keeps its connections while quiesced: nothing to change.
  int quiesce() { return 0; }
  int unquiesce() { return 0; }
  int flushFlows();
  // The firewall's MAC, looked up through the IP module until it is known
  // (zero until then), and one learnt from an ARP change.
  const hal_mac_addr_s& getMacAddr();
  void setMac(uint32_t vlan, const hal_mac_addr_s& mac);

  uint32_t m_vsId = 0;
  SvcMod_CORRAL_CS_RIP* m_rip = nullptr;
  uint8_t m_protocol = 0;
  uint16_t m_lowerPort = 0, m_upperPort = 0;
  uint16_t m_lowerEphPort = 0, m_upperEphPort = 0;
  uint8_t m_serviceType = 0;
  uint8_t m_serviceCategory = 0;
  uint8_t m_catBitsToIgnore = 0;
  uint32_t m_pipIndex = SvcMod_Index_Pool::kNoIndex;
  uint8_t m_bridgeMode = 0;
  uint8_t m_macKnown = 0;
  hal_mac_addr_s m_mac;
  uint32_t m_vlan = 0;

 private:
  int buildL4Pcb();
  void buildL5Pcb();
  void buildTdPcb();
  // The main and ephemeral rules: 0, or -1 (traced).
  int installRules();
};

// The remaining traffic of a server address, shared by the real services
// on it, handed to IP forwarding.
class SvcMod_CORRAL_CS_RIP : public SvcMod_CORRAL_CS {
 public:
  SvcMod_CORRAL_CS_RIP(uint32_t realm, uint32_t address, SvcMod_CORRAL_NP* module);
  ~SvcMod_CORRAL_CS_RIP() override;
  int installPolicy() override;
  int buildPcb() override { return 0; }
  // Those of its first real service (1 and 0 without).
  uint8_t getRedundantMode() const override;
  uint32_t getRedirectAddress() const override;

  // Its real services, in the order they joined; not owned.
  std::vector<SvcMod_CORRAL_CS_RS*> m_rsList;
};

class SvcMod_CORRAL_CS_IN_DNAT;

// A dynamic NAT: the hosts of its inner subnets share one outer address of
// a realm, kept in a one-address proxy-IP table with its EPT of ports.
// Traffic to the outer address is steered to its own PCB, traffic from an
// inner subnet to the subnet's.
class SvcMod_CORRAL_CS_OUT_DNAT : public SvcMod_CORRAL_CS_VS {
 public:
  using SvcMod_CORRAL_CS_VS::SvcMod_CORRAL_CS_VS;
  // Its address table leaves the NPs, its subnets go.
  ~SvcMod_CORRAL_CS_OUT_DNAT() override;
  uint8_t getServiceType() const override { return CorralServiceType::DNAT; }
  // Its PCB and rule, then those of every subnet.
  int installPolicy() override;
  int buildPcb() override;
  int removePolicy() override;

  // The address table holds `address` alone (made on its first address):
  // 0, or -1 (traced).
  int setDnatAddress(uint32_t address);
  // The subnet of an entry (a hal_dnat_subnet_s) made or found, and given
  // the entry's downlink and the DNAT's group: 0, or -1 (traced).
  int addInnerSubnet(const uint8_t* subnet);
  // The subnet of the entry's realm and addresses, or null.
  SvcMod_CORRAL_CS_IN_DNAT* findInnerSubnet(const uint8_t* subnet) const;
  // A re-add keeps the subnets it names again and destroys the others.
  void markSubnetsForDelete();
  void deleteMarkedSubnets();
  // The address table's first index, 0xFFFF without table.
  uint16_t getPipIndex() const;

  SvcMod_ASO_PIP_Object* m_pipTable = nullptr;
  std::vector<std::unique_ptr<SvcMod_CORRAL_CS_IN_DNAT>> m_innerList;

 private:
  // The table off the NPs, its block back to the module.
  void dropPipTable();
};

// An inner subnet of a dynamic NAT, steered to its own PCB, which names the
// outer address and its table.
class SvcMod_CORRAL_CS_IN_DNAT : public SvcMod_CORRAL_CS {
 public:
  explicit SvcMod_CORRAL_CS_IN_DNAT(SvcMod_CORRAL_CS_OUT_DNAT& outer);
  int installPolicy() override;
  int buildPcb() override;

  SvcMod_CORRAL_CS_OUT_DNAT& m_outer;
  uint8_t m_delete = 0;
};

// One direction of a static NAT pair: the outward object (kept in the
// subscriber's map, owning its partner) steers the client range's traffic
// to the outer range, the inward one the inner range's traffic to the
// clients. Each PCB carries both ranges.
class SvcMod_CORRAL_CS_SNAT : public SvcMod_CORRAL_CS {
 public:
  SvcMod_CORRAL_CS_SNAT(uint8_t sub, uint32_t snatId, SvcMod_CORRAL_NP* module, uint8_t outward)
      : SvcMod_CORRAL_CS(sub, snatId, module), m_outward(outward) {}
  int installPolicy() override;
  int buildPcb() override;
  // Both directions installed: 0, or the first failure's result.
  int enable();
  // Both directions' rules removed: 0.
  int disable() override;

  // The other direction: owned by the outward object.
  SvcMod_CORRAL_CS_SNAT* m_partner = nullptr;
  std::unique_ptr<SvcMod_CORRAL_CS_SNAT> m_inward;
  uint32_t m_lowerClientIp = 0, m_upperClientIp = 0;
  uint8_t m_outward;
};

}  // namespace hal
