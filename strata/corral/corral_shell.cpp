// The debug commands. The private key of an SSL service is never printed:
// a field print must not carry the secret off the box.

#include "strata/corral/corral_shell.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kos/dozud.h"
#include "ose/ose.h"
#include "ose/services.h"
#include "strata/corral/corral.h"
#include "strata/corral/corral_rs.h"
#include "strata/corral/corral_types.h"
#include "strata/corral/corral_vs.h"

namespace strata {

namespace {

constexpr int kNoLayer = 20;
constexpr uint8_t kRsEncryptionSsl = 1;
// The types whose SSL settings the print shows: L4FULCRUM_SSL and HTTPS.
constexpr uint32_t kAppL4FulcrumSsl = 2, kAppHttps = 6;

const char* yes_no(bool value) { return value ? "yes" : "no"; }

const char* cipher_name(uint16_t code) {
  switch (code) {
    case 0x0003: return "TLS_CIPHERS_RSA_EXPORT_WITH_RC4_40_MD5\n";
    case 0x0004: return "TLS_CIPHERS_RSA_WITH_RC4_128_MD5\n";
    case 0x0005: return "TLS_CIPHERS_RSA_WITH_RC4_128_SHA\n";
    case 0x0008: return "TLS_CIPHERS_RSA_EXPORT_WITH_DES40_CBC_SHA\n";
    case 0x0009: return "TLS_CIPHERS_RSA_WITH_DES_CBC_SHA\n";
    case 0x000A: return "TLS_CIPHERS_RSA_WITH_3DES_EDE_CBC_SHA\n";
    case 0x0062: return "TLS_CIPHERS_RSA_EXPORT1024_WITH_DES_CBC_SHA\n";
    case 0x0064: return "TLS_CIPHERS_RSA_EXPORT1024_WITH_RC4_56_SHA\n";
    default: return nullptr;
  }
}

void print_certificate(CorralPrintFn print, const std::vector<uint8_t>& cert) {
  print("     Certificate Length        : %u\n", unsigned(cert.size()));
  for (size_t i = 0; i < cert.size(); ++i) {
    if (i % 16 == 0) print("\n           ");
    print("%02x ", unsigned(cert[i]));
  }
  print("\n");
}

template <class Protos, class Ciphers>
void print_protocols_and_ciphers(CorralPrintFn print, uint32_t protoCount, const Protos& protos, uint32_t cipherCount,
                                 const Ciphers& ciphers) {
  protoCount = std::min<uint32_t>(protoCount, uint32_t(protos.size()));
  cipherCount = std::min<uint32_t>(cipherCount, uint32_t(ciphers.size()));
  print("     Number of protocols        : %u\n", unsigned(protoCount));
  for (uint32_t i = 0; i < protoCount; ++i) {
    print("     protocols[%02d]              : ", int(i));
    if (protos[i] == 0x0300)
      print("3.0\n");
    else if (protos[i] == 0x0301)
      print("3.1\n");
    else
      print("Unknown protocol (0x%04x)\n", unsigned(protos[i]));
  }
  print("     Number of ciphers          : %u\n", unsigned(cipherCount));
  for (uint32_t i = 0; i < cipherCount; ++i) {
    print("     ciphers[%02d]                : ", int(i));
    if (const char* name = cipher_name(ciphers[i]))
      print("%s", name);
    else
      print("Unknown Cipher (0x%04x)\n", unsigned(ciphers[i]));
  }
}

void printVSInfo(const VirtServiceTableStruct& vs, CorralPrintFn print) {
  print("   -= Virtual Service (%d) =-\n", int(vs.index));
  print("   Name                    : %s\n", vs.name.c_str());
  print("   Realm                   : %u\n", unsigned(vs.vrouter));
  print("   IP Address              : %02u.%02u.%02u.%02u\n", unsigned(vs.vip >> 24), unsigned(vs.vip >> 16 & 0xFF),
        unsigned(vs.vip >> 8 & 0xFF), unsigned(vs.vip & 0xFF));
  print("   Protocol                : %u\n", unsigned(vs.protocol));
  print("   Port                    : %u\n", unsigned(vs.port));
  print("   App Service Type        : %u\n", unsigned(vs.appServiceType));
  print("   NP Handle               : %u\n", unsigned(vs.handle));
  print("   Request Policies     : ");
  for (const std::string& policy : vs.reqPolicies) print("%s  ", policy.c_str());
  print("\n");
  print("   Status                  : %u\n", unsigned(vs.flags));
  if (vs.appServiceType != kAppL4FulcrumSsl && vs.appServiceType != kAppHttps) return;
  print("   SSL Parameters          :\n");
  print("     TESSERA Key Name              : %s\n", vs.keys.name.c_str());
  print("     TESSERA Key Present           : %s\n", yes_no(vs.keys.present));
  if (vs.keys.present) {
    print("     Key Bit length            : %u\n", unsigned(vs.keys.keyBits));
    print("     Key Length                : %u\n", unsigned(vs.keys.key.size()));
    print("     Private Key               : (scrubbed)\n");
    print_certificate(print, vs.keys.cert);
  }
  print_protocols_and_ciphers(print, vs.sslProtoCount, vs.sslProto, vs.cipherCount, vs.ciphers);
  print("     Renegotiation support      : %s\n", yes_no(vs.reneg));
  print("     SGC support                : %s\n", yes_no(vs.sgcSupport));
  print("     Resumption support         : %s\n", yes_no(vs.resume));
  print("     SSL Statistics Group       : %u\n", unsigned(vs.statsGroup));
  print("   -= Virtual Service End (%d) =-\n\n", int(vs.index));
}

void printRSInfo(const RealServiceTableStruct& rs, CorralPrintFn print) {
  print("   -= Real Service (%d) =-\n", int(rs.index));
  print("   Name                    : %s\n", rs.name.c_str());
  print("   FQ Hostname             : %s\n", rs.hostName.c_str());
  print("   Protocol                : %u\n", unsigned(rs.protocol));
  print("   Port                    : %u\n", unsigned(rs.port));
  print("   Weight                  : %u\n", unsigned(rs.weight));
  print("   NP Handle               : %u\n", unsigned(rs.handle));
  print("   Cookie Key              : 0x%x\n", unsigned(rs.nameKey));
  print("   Status                  : %u\n", unsigned(rs.flags));
  if (rs.encryption != kRsEncryptionSsl) {
    print("         SSL not configured\n");
    return;
  }
  print("   SSL Parameters          :\n");
  print("     TESSERA Cert Name              : %s\n", rs.certName.c_str());
  print("     TESSERA Cert Present           : %s\n", yes_no(rs.sslAuth.certPresent));
  if (rs.sslAuth.certPresent) print_certificate(print, rs.sslAuth.cert);
  print_protocols_and_ciphers(print, rs.sslProtoCount, rs.sslProto, rs.cipherCount, rs.ciphers);
  print("     Renegotiation support      : %s\n", yes_no(rs.reneg));
  print("     Resumption support         : %s\n", yes_no(rs.resume));
  print("     SSL Statistics Group       : %u\n", unsigned(rs.statsGroup));
  print("   -= Real Service End (%d) =-\n\n", int(rs.index));
}

// Runs `dump` over the layer of the caller's block, its process stopped
// meanwhile so that no record changes under the print.
int with_layer_stopped(void (*dump)(const Corral&, CorralPrintFn)) {
  const ose::PROCESS block = ose::get_bid(ose::current_process());
  const auto* corral = reinterpret_cast<const Corral*>(ose::get_envp(block, "CORRAL_PTR"));
  const auto pid = ose::PROCESS(ose::get_envp(block, "CORRAL_PID"));
  if (!corral || !pid) {
    kos::dozudPrintf("ERROR - Unable to get CORRAL info from env!\n");
    return kNoLayer;
  }
  ose::stop(pid);
  dump(*corral, kos::dozudPrintf);
  ose::start(pid);
  return 0;
}

}  // namespace

void dumpVSInfo(const Corral& corral, CorralPrintFn print) {
  for (const VirtServiceTableStruct* vs = corral.findNextVirtService(0); vs; vs = corral.findNextVirtService(vs->index))
    printVSInfo(*vs, print);
}

void dumpRSInfo(const Corral& corral, CorralPrintFn print) {
  for (const RealServiceTableStruct* rs = corral.findNextRealService(0); rs; rs = corral.findNextRealService(rs->index))
    printRSInfo(*rs, print);
}

int corralshell_showVS(int, char**) { return with_layer_stopped(dumpVSInfo); }
int corralshell_showRS(int, char**) { return with_layer_stopped(dumpRSInfo); }

void corralshell_installCmds(uint8_t vSwitch) {
  struct Command {
    const char* format;
    const char* help;
    kos::DozudCommand function;
  };
  static constexpr Command kCommands[] = {
      {"S%d_corralshell_showVS", "Show Virtual Services under CORRAL", corralshell_showVS},
      {"S%d_corralshell_showRS", "Show Real Services under CORRAL", corralshell_showRS},
  };
  for (const Command& command : kCommands) {
    char name[32];
    std::snprintf(name, sizeof name, command.format, int(vSwitch));
    ose::shell_add_cmd(name, name, command.help, command.function, 0, 0, 0);
    kos::dozudInstallCmd(name, command.help, command.function);
  }
}

}  // namespace strata
