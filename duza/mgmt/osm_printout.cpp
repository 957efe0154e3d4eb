// The shared pieces of the entries' printouts.
#include "duza/mgmt/osm_printout.h"

#include <cstddef>
#include <initializer_list>

#include "duza/mgmt/osm_enum_texts.h"
#include "duza/mgmt/osm_slice_info.h"
#include "ose/bytes.h"

namespace duza {
namespace {

bool knownProto(uint16_t code) { return code == 2 || code == 768 || code == 769; }

bool knownSuite(uint16_t code) {
  for (uint16_t suite : {3, 4, 5, 8, 9, 10, 47, 98, 100})
    if (code == suite) return true;
  return false;
}

}  // namespace

const char* osm_yesNo(uint8_t flag) { return flag != 0 ? "yes" : "no"; }

const char* osm_ipTosToString(uint32_t tos) {
  switch (tos) {
    case 0: return "Normal";
    case 1: return "MinCost";
    case 2: return "MaxReliability";
    case 4: return "MaxThroughput";
    case 8: return "MinDelay";
    default: return "Illegal";
  }
}

void osm_printTcbHead(osm_Printer printer, const uint8_t* t) {
  printer("      TCB parameters:\n");
  printer("         tcbTemplateKey: %d\n", ose::get32(t, 0));
  printer("         tcbStatOffset: %d\n", t[4]);
  printer("         flgDisableNagle: %s\n", osm_yesNo(t[5]));
  printer("         xmtRetryLimit: %d\n", t[12]);
  printer("         estRetryLimit: %d\n", t[13]);
  printer("         rxTimerShort: %d\n", t[6]);
  printer("         rxTimerLong: %d\n", t[7]);
  printer("         rcvWnd: %d\n", ose::get32(t, 16));
  printer("         xmtRTT: %d\n", ose::get32(t, 20));
  printer("         log2Multiply: %d\n", t[24]);
  printer("         estShortTimeout: %d\n", t[25]);
}

void osm_printTcbTos(osm_Printer printer, const uint8_t* t) {
  printer("         ipTos: %s\n", osm_ipTosToString(ose::get32(t, 8)));
}

void osm_printAddressSpace(osm_Printer printer, const uint8_t* record) {
  printer("      addressSpaceParameters:\n");
  printer("          maxParsLenM1:       %d\n", record[0]);
  printer("          parseMode:          %d\n", record[1]);
  static const char* const kSegments[] = {"AS4", "AS5", "AS6", "AS7"};
  for (size_t s = 0; s < 4; ++s) {
    printer("          %s handle:         0x%08x\n", kSegments[s], osm_spaceHandle(record, uint32_t(s)));
    printer("          %s length:         0x%08x\n", kSegments[s], osm_spaceLength(record, uint32_t(s)));
  }
}

void osm_printSslCodes(osm_Printer printer, const uint16_t* protos, const uint16_t* ciphers) {
  for (unsigned i = 0; i < 2 && knownProto(protos[i]); ++i)
    printer("           sslProtos.entries[%02u]: %s\n", i, tls_protoToString(protos[i]));
  for (unsigned i = 0; i < 9 && knownSuite(ciphers[i]); ++i)
    printer("           sslCiphers.entries[%02u]: %s\n", i, tls_suiteToString(ciphers[i]));
}

void osm_printCertificate(osm_Printer printer, const uint8_t* cert, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (i % 16 == 0) printer("\n           ");
    printer("%02x ", cert[i]);
  }
  printer("\n");
}

}  // namespace duza
