// The event subsystems.

#include "sysLogger/defs.h"

#include <iterator>
#include <map>
#include <memory>

namespace sysLogger {

namespace {

template <size_t N, size_t D>
constexpr syslogger_sysdef def(uint32_t module, const char (&name)[N], const char (&description)[D],
                               uint8_t virtualization = kSystemWide) {
  static_assert(N <= sizeof syslogger_sysdef::name && D <= syslogger_sysdef::kDescriptionChars + 1);
  syslogger_sysdef d{module << 16, {}, description, virtualization};
  for (size_t i = 0; i < N; ++i) d.name[i] = name[i];
  return d;
}

}  // namespace

const syslogger_sysdef sl_defs[] = {
    def(0x04, "EventMgr", "Internal Event Manager"),
    def(0x01, "Logger", "System Logger"),
    def(0x20, "AppMgr", "Application Manager"),
    def(0x21, "CertKeyMgr", "Certificate and Key Manager"),
    def(0x02, "AppControl", "Application Control"),
    def(0x03, "System", "System"),
    def(0x22, "ResourceMgr", "Resource Manager"),
    def(0x23, "Provisioning", "vSwitch Provisioning"),
    def(0x24, "ObjSwitching", "Object Switching"),
    def(0x25, "ChassisMgr", "Chassis Manager"),
    def(0x26, "QuorlanDb", "Quorlan Debugger"),
    def(0x27, "SSHd", "SSH Server"),
    def(0x28, "QuorlanHw", "Quorlan Hardware"),
    def(0x29, "EmbMgmt", "Embedded Management"),
    def(0x2A, "MgmtServer", "Management Server"),
    def(0x2B, "HealthChecks", "Health Checks", kPerVSwitch),
    def(0x2C, "Porticoer", "Web Management"),
    def(0x36, "Routing", "Routing", kPerVRouter),
    def(0x2D, "ControlPlane", "Control Plane", kPerVRouter),
    def(0x2E, "IP", "IP Layer", kPerVRouter),
    def(0x2F, "VLAN", "VLAN", kPerVRouter),
    def(0x30, "Socket", "Socket Service", kPerVRouter),
    def(0x31, "LoadBalance", "Load Balancing", kPerVSwitch),
    def(0x32, "Eth", "Ethernet"),
    def(0x33, "LAG", "Link Aggregation"),
    def(0x34, "VPN", "VPN", kPerVRouter),
    def(0x35, "SchemaParser", "KTC Parser"),
    def(0x37, "AAA", "Authentication, Authorization and Accounting"),
    def(0x38, "MgmtBroker", "Management Broker"),
    def(0x39, "SNMP", "SNMP Agent"),
    def(0x3A, "Trap", "SNMP Traps"),
    def(0x3B, "RFCTrap", "RFC SNMP Traps"),
    def(0x3C, "MgmtJournal", "Mgmt Journal Task"),
    def(0x3D, "MgmtLog", "Management Log"),
    def(0x3E, "MgmtAudit", "Management Audit"),
    def(0x3F, "IPForwarding", "IP Forwarding", kPerVRouter),
    def(0x40, "RIP", "RIP", kPerVRouter),
    def(0x41, "IRDP", "IRDP", kPerVRouter),
    def(0x42, "NTP", "NTP Client"),
    def(0x43, "TFTPD", "TFTP Server"),
    def(0x44, "TFTP", "TFTP Client"),
    def(0x45, "NetProcessor", "Network Processor"),
    def(0x46, "RTC", "Real-Time Clock"),
    def(0x47, "HandshakeCrypto", "Handshake Crypto"),
    def(0x48, "SSLHandshake", "SSL Handshake"),
    def(0x49, "SSLCrypto", "SSL Crypto"),
    def(0x4A, "CommandLine", "Command Line Interface"),
    def(0x4B, "CertVerifier", "Certificate Verifier", kPerVSwitch),
    def(0x4C, "TANDEM", "Virtual Service Redundancy"),
    def(0x4D, "SysMonitor", "Kestrane Network Monitor"),
    def(0x4E, "HwDrivers", "Hardware Drivers"),
    def(0x4F, "NMI", "Non-Maskable Interrupt"),
    def(0x50, "HWMon", "Hardware Monitor"),
    def(0x51, "Install", "Software Installation"),
    def(0x52, "PCI", "PCI Bus"),
    def(0x54, "NTPK", "NTP Kernel"),
    def(0x55, "NTPM", "NTP Manager"),
    def(0x56, "VRRP", "VRRP", kPerVRouter),
    def(0x57, "KTFTP", "Kestrane TFTP"),
    def(0x58, "VersionCtrl", "Version Control"),
    def(0x59, "LOOM", "FPGA Loader"),
    def(0x5A, "PWR_INT", "Power Interrupt"),
    def(0x5B, "KOSINET", "KOS INET"),
    def(0x5C, "TELNETD", "Telnet Server"),
    def(0x5D, "FTP", "FTP Client"),
    def(0x5E, "PRSDRV", "Parser Driver"),
    def(0x5F, "OSPF", "OSPF", kPerVRouter),
    def(0x60, "Scheduler", "Scheduler"),
    def(0x61, "VIGIL", "RMON Alarm Monitor"),
    def(0x62, "SystemWatchdog", "System Watchdog"),
    def(0x63, "PolicyCompiler", "Policy Compiler", kPerVSwitch),
    def(0x64, "RND", "Random Manager"),
    def(0x65, "NitroxDrv", "Nitrox Driver"),
};
const size_t sl_defs_count = std::size(sl_defs);

const syslogger_sysdef unknown_sysdef = def(0, "Unknown", "Unknown subsystem");

namespace {

// The definitions by module id; absent until built.
std::unique_ptr<std::map<uint32_t, const syslogger_sysdef*>> definitions;

}  // namespace

void sysLoggerUpdateDefs() {
  definitions = std::make_unique<std::map<uint32_t, const syslogger_sysdef*>>();
  for (const syslogger_sysdef& d : sl_defs) definitions->emplace(d.module_id, &d);
}

bool sysLoggerHaveDefs() { return definitions != nullptr; }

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
