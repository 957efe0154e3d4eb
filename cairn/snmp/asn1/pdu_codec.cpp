#include "cairn/snmp/asn1/pdu_codec.h"

#include <ostream>
#include <sstream>
#include <string>

#include "cairn/util/message.h"
#include "kosInetApi/ksl.h"

namespace cairn {

namespace {

// The v1 trap, or null for any other PDU (also a bare carrier of type 4).
const snmpV1TrapPdu* asTrap(const snmpPdu& pdu) {
  return pdu.type == TRP_REQ_MSG ? dynamic_cast<const snmpV1TrapPdu*>(&pdu) : nullptr;
}

// The three header numbers of any PDU but the v1 trap: the request id and
// the error status and index, or non-repeaters and max-repetitions; zeros
// for a bare carrier of bindings.
struct Header {
  uint32_t requestId = 0, second = 0, third = 0;
};
Header headerOf(const snmpPdu& pdu) {
  if (const auto* rr = dynamic_cast<const snmpRRPdu*>(&pdu)) return {rr->requestId, rr->errorStatus, rr->errorIndex};
  if (const auto* bulk = dynamic_cast<const snmpV2GetBulkPdu*>(&pdu))
    return {bulk->requestId, bulk->nonRepeaters, bulk->maxRepetitions};
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoding

namespace {

// The first word of the next value read (0 when it is empty); its tag is
// not checked.
uint32_t headerWord(asn1istream& is) {
  asnObj v;
  is >> v;
  return v.word(0);
}

// The header of the PDU of `type`, read into a new PDU.
snmpPdu* readHeader(asn1istream& is, unsigned char type) {
  if (type == TRP_REQ_MSG) {
    auto* trap = new snmpV1TrapPdu;
    is >> trap->enterprise;
    asnObj address;
    is >> address;
    if (address.type() != IPADDRESS) is.failStream();
    trap->agentAddress.newValue(address.data(), address.length(), IPADDRESS);
    trap->genericTrap = headerWord(is);
    trap->specificTrap = headerWord(is);
    trap->timeStamp = headerWord(is);
    return trap;
  }
  const uint32_t first = headerWord(is);
  const uint32_t second = headerWord(is);
  const uint32_t third = headerWord(is);
  if (type == GETBULK_REQ_MSG) return new snmpV2GetBulkPdu(first, second, third);
  return new snmpRRPdu(type, first, second, third);
}

}  // namespace

asn1istream& operator>>(asn1istream& is, refp<snmpPdu>& pdu) {
  const int type = is.readContext();
  if (type < 0 || type > snmpMaxPduType) {
    is.failStream();
    return is;
  }
  pdu = readHeader(is, static_cast<unsigned char>(type));
  if (is.bad()) return is;
  is.readSequence();
  for (;;) {
    if (is.get() < 0) return is;  // the array's end: eofbit and failbit, not badbit
    is.unget();
    auto* b = new snmpVarBind;
    pdu->append(b);
    is >> *b;
    if (is.bad() || is.isSequenceEnd()) return is;
  }
}

bool decodedWhole(const asn1istream& is, const refp<snmpPdu>& pdu) {
  if (!pdu || is.bad()) return false;
  return is.good() || (pdu->varBinds.count == 0 && is.isSequenceEnd());
}

asn1istream& operator>>(asn1istream& is, snmpVarBind& b) {
  is.readSequence();
  is >> b.name;
  if (is.good()) is >> b.value;
  if (is.good()) is.endSequence();
  return is;
}

// ---------------------------------------------------------------------------
// Encoding

namespace {

void writeHeader(asn1ostream& os, const snmpPdu& pdu) {
  if (const snmpV1TrapPdu* trap = asTrap(pdu)) {
    os << trap->enterprise << trap->agentAddress;
    os << _beginPrimitive(INTEGER) << int(trap->genericTrap);
    os << _beginPrimitive(INTEGER) << int(trap->specificTrap);
    os << _beginPrimitive(TIMETICKS) << trap->timeStamp;
    return;
  }
  const Header h = headerOf(pdu);
  for (uint32_t word : {h.requestId, h.second, h.third}) os << _beginPrimitive(INTEGER) << int(word);
}

}  // namespace

asn1ostream& operator<<(asn1ostream& os, const snmpPdu& pdu) {
  os << _beginContext(pdu.type);
  if (pdu.type > snmpMaxPduType) {
    os.setstate(asn1_stream_state::failbit);
    return os;
  }
  writeHeader(os, pdu);
  os.beginSequence();
  const uint32_t privacy = (os.flags & asn1ostream::privacyPending) ? 8 : 0;
  for (auto en = pdu.varBinds.enumerate(); en.element() && os.good(); en.next()) {
    const snmpVarBind& b = *en.element();
    const uint32_t estimate = os.tellp() + b.name.asn1EstSize() + 4 + b.value.asn1EstSize() + privacy;
    if (estimate >= os.blen()) {
      os.setstate(asn1_stream_state::failbit);
      break;
    }
    os << b;
  }
  os.endSequence();
  os.endContext();
  return os;
}

asn1ostream& operator<<(asn1ostream& os, const snmpVarBind& b) {
  os.beginSequence();
  os << b.name << b.value;
  if (os.good()) {
    os.endSequence();
  } else {
    os.cancelSequence();
  }
  return os;
}

// ---------------------------------------------------------------------------
// Printing and logging

namespace {

const char* const kTypeNames[] = {"GET_REQ_MSG",     "GETNEXT_REQ_MSG", "GET_RSP_MSG",  "SET_REQ_MSG",   "TRP_REQ_MSG",
                                  "GETBULK_REQ_MSG", "INFORM_REQ_MSG",  "TRP2_REQ_MSG", "REPORT_REQ_MSG"};

}  // namespace

std::ostream& operator<<(std::ostream& out, const snmpVarBind& b) { return out << b.name << " = " << b.value; }

std::ostream& operator<<(std::ostream& out, const snmpPdu& pdu) {
  out << "pduType(";
  const Header h = headerOf(pdu);
  if (const snmpV1TrapPdu* trap = asTrap(pdu)) {
    out << "TRP_REQ_MSG)" << std::endl << "enterprise(" << trap->enterprise << ")" << std::endl << std::dec;
    out << "ip-address(";
    for (unsigned i = 0; i < trap->agentAddress.length(); ++i)
      out << (i ? "." : "") << unsigned(trap->agentAddress.data()[i]);
    out << ")" << std::endl;
    out << "generic(" << trap->genericTrap << ")" << std::endl;
    out << "specific(" << trap->specificTrap << ")" << std::endl;
    out << "time-stamp(" << trap->timeStamp << ")" << std::endl;
  } else if (pdu.type == GETBULK_REQ_MSG) {
    out << "GETBULK_REQ_MSG), request-id(" << h.requestId << "), non-repeats(" << h.second << "), max-repetitions("
        << h.third << ")" << std::endl;
  } else if (pdu.type > snmpMaxPduType) {
    out << "unknown pdu type " << std::endl;
  } else {
    out << kTypeNames[pdu.type] << ")" << std::endl;
    out << "request-id(" << h.requestId << "), error-status(" << h.second << "), error-index(" << h.third << ")"
        << std::endl;
  }
  out << "var-bind list:" << std::endl;
  for (auto en = pdu.varBinds.enumerate(); en.element() && out.good(); en.next()) out << *en.element() << std::endl;
  return out;
}

int print_snmp_pdu(std::ostream& out, const snmpPdu* pdu) {
  out << *pdu << std::endl;
  return 0;
}

void log_pdu(unsigned int level, const snmpPdu& pdu) {
  const int lvl = int(level);
  const Header h = headerOf(pdu);
  if (const snmpV1TrapPdu* trap = asTrap(pdu)) {
    std::ostringstream enterprise;
    enterprise << trap->enterprise;
    const unsigned char* a = trap->agentAddress.data();
    const uint32_t address =
        trap->agentAddress.length() == 4 ? uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3] : 0;
    message_fmt(lvl, "snmp", "pdu type(TRPv1) enter(%s) ipaddr(%s) generic(%d) specific(%d) time-stamp(%d)",
                enterprise.str().c_str(), kosInetApi::ksl_ntoa(address), int(trap->genericTrap),
                int(trap->specificTrap), int(trap->timeStamp));
  } else if (pdu.type == GETBULK_REQ_MSG) {
    message_fmt(lvl, "snmp", "pdu type(GETBULK) ref-id(%d) non-repeats(%d) max-reps(%d)", int(h.requestId),
                int(h.second), int(h.third));
  } else if (pdu.type <= snmpMaxPduType && pdu.type != INFORM_REQ_MSG && pdu.type != TRP_REQ_MSG) {
    static const char* const names[] = {"GET", "GETNEXT", "RSP", "SET", "", "", "", "TRPv2", "REPORT"};
    message_fmt(lvl, "snmp", "pdu type(%s) ref-id(%d) err-status(%d) err-index(%d)", names[pdu.type], int(h.requestId),
                int(h.second), int(h.third));
  } else {
    message_fmt(lvl, "snmp", "pdu type unknown(%d)", int(pdu.type));
  }
  for (auto en = pdu.varBinds.enumerate(); en.element(); en.next()) {
    std::ostringstream text;
    text << *en.element();
    if (text.good()) {
      message_fmt(lvl, "snmp", "%s", text.str().c_str());
    } else {
      message_log(lvl, "snmp: unable to parse var-bindings");
    }
  }
}

}  // namespace cairn
