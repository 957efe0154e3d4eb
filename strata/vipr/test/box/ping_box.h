// The box of the traffic test and its benchmark: a platform without network
// processors, the broker and bedrock, strata with the test's stand-ins of
// ARP and ICMP (PING_STRATA_PROGRAM), the address client
// (PING_CLIENT_PROGRAM) and the management vRouter's routing daemon.
#pragma once

#include <cstdio>
#include <string>

namespace strata::box_test {

inline const std::string kBoxMac = "02:00:5e:00:00:10";

// The profile, with `link` the lines that say how the management port's
// frames travel (its TAP, or its UDP ports).
inline std::string pingProfile(const std::string& link) {
  return "system.name = box\n"
         "system.platform = 3\n"
         "card.0.kind = management\n"
         "card.0.nps = 0\n"
         "card.0.mac = " +
         kBoxMac + "\n" + link +
         "module.appMgr.cards = 0\n"
         "module.appMgr.arena = 32M\n"
         "module.bedrock.cards = 0\n"
         "module.bedrock.arena = 64M\n"
         "module.bedrock.start = evtMgr; sysLogger; CDBJournal\n"
         "module.cairn.cards = 0\n"
         "module.cairn.arena = 64M\n"
         "module.cairn.start = CAIRNBroker\n"
         "module.strata.cards = 0\n"
         "module.strata.arena = 64M\n"
         "module.strata.program = " PING_STRATA_PROGRAM
         "\n"
         "module.strata.start = ethMgmt; ip at 0.0\n"
         "module.ping_client.cards = 0\n"
         "module.ping_client.arena = 32M\n"
         "module.ping_client.program = " PING_CLIENT_PROGRAM
         "\n"
         "gated.0.0 =\n";
}

// What `command` writes to its standard output.
inline std::string output(const std::string& command) {
  std::string text;
  FILE* f = ::popen(command.c_str(), "r");
  if (!f) return text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  ::pclose(f);
  return text;
}

}  // namespace strata::box_test
