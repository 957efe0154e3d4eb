// The event subsystems.

#include "sysLogger/defs.h"

#include <iterator>
#include <map>
#include <memory>

namespace sysLogger {

namespace {

template <size_t N>
constexpr syslogger_sysdef def(uint32_t module, const char (&name)[N], uint8_t virtualization = kSystemWide) {
  static_assert(N <= sizeof syslogger_sysdef::name);
  syslogger_sysdef d{module << 16, {}, virtualization};
  for (size_t i = 0; i < N; ++i) d.name[i] = name[i];
  return d;
}

}  // namespace

const syslogger_sysdef sl_defs[] = {
    def(0x04, "EventMgr"),
    def(0x01, "Logger"),
    def(0x20, "AppMgr"),
    def(0x21, "CertKeyMgr"),
    def(0x02, "AppControl"),
    def(0x03, "System"),
    def(0x22, "ResourceMgr"),
    def(0x23, "Provisioning"),
    def(0x24, "ObjSwitching"),
    def(0x25, "ChassisMgr"),
    def(0x26, "QuorlanDb"),
    def(0x27, "SSHd"),
    def(0x28, "QuorlanHw"),
    def(0x29, "EmbMgmt"),
    def(0x2A, "MgmtServer"),
    def(0x2B, "HealthChecks", kPerVSwitch),
    def(0x2C, "Porticoer"),
    def(0x36, "Routing", kPerVRouter),
    def(0x2D, "ControlPlane", kPerVRouter),
    def(0x2E, "IP", kPerVRouter),
    def(0x2F, "VLAN", kPerVRouter),
    def(0x30, "Socket", kPerVRouter),
    def(0x31, "LoadBalance", kPerVSwitch),
    def(0x32, "Eth"),
    def(0x33, "LAG"),
    def(0x34, "VPN", kPerVRouter),
    def(0x35, "SchemaParser"),
    def(0x37, "AAA"),
    def(0x38, "MgmtBroker"),
    def(0x39, "SNMP"),
    def(0x3A, "Trap"),
    def(0x3B, "RFCTrap"),
    def(0x3C, "MgmtJournal"),
    def(0x3D, "MgmtLog"),
    def(0x3E, "MgmtAudit"),
    def(0x3F, "IPForwarding", kPerVRouter),
    def(0x40, "RIP", kPerVRouter),
    def(0x41, "IRDP", kPerVRouter),
    def(0x42, "NTP"),
    def(0x43, "TFTPD"),
    def(0x44, "TFTP"),
    def(0x45, "NetProcessor"),
    def(0x46, "RTC"),
    def(0x47, "HandshakeCrypto"),
    def(0x48, "SSLHandshake"),
    def(0x49, "SSLCrypto"),
    def(0x4A, "CommandLine"),
    def(0x4B, "CertVerifier", kPerVSwitch),
    def(0x4C, "TANDEM"),
    def(0x4D, "SysMonitor"),
    def(0x4E, "HwDrivers"),
    def(0x4F, "NMI"),
    def(0x50, "HWMon"),
    def(0x51, "Install"),
    def(0x52, "PCI"),
    def(0x54, "NTPK"),
    def(0x55, "NTPM"),
    def(0x56, "VRRP", kPerVRouter),
    def(0x57, "KTFTP"),
    def(0x58, "VersionCtrl"),
    def(0x59, "LOOM"),
    def(0x5A, "PWR_INT"),
    def(0x5B, "KOSINET"),
    def(0x5C, "TELNETD"),
    def(0x5D, "FTP"),
    def(0x5E, "PRSDRV"),
    def(0x5F, "OSPF", kPerVRouter),
    def(0x60, "Scheduler"),
    def(0x61, "VIGIL"),
    def(0x62, "SystemWatchdog"),
    def(0x63, "PolicyCompiler", kPerVSwitch),
    def(0x64, "RND"),
    def(0x65, "NitroxDrv"),
};
const size_t sl_defs_count = std::size(sl_defs);

const syslogger_sysdef unknown_sysdef = def(0, "Unknown");

namespace {

// The definitions by module id; absent until built.
std::unique_ptr<std::map<uint32_t, const syslogger_sysdef*>> definitions;

}  // namespace

void sysLoggerUpdateDefs() {
  definitions = std::make_unique<std::map<uint32_t, const syslogger_sysdef*>>();
  for (const syslogger_sysdef& d : sl_defs) definitions->emplace(d.module_id, &d);
}

const syslogger_sysdef* sysLoggerFindDefs(uint32_t module_id) {
  if (!definitions) return &unknown_sysdef;
  auto it = definitions->find(module_id);
  return it != definitions->end() ? it->second : &unknown_sysdef;
}

uint8_t syslog_find_event_virtualization(uint32_t event_id) {
  for (const syslogger_sysdef& d : sl_defs)
    if (d.module_id == (event_id & 0xFFFF0000)) return d.virtualization;
  return kSystemWide;
}

bool event_filter_profile_set(uint64_t mask, int32_t profile) {
  return profile >= 0 && profile < 64 && (mask >> profile & 1);
}

}  // namespace sysLogger
