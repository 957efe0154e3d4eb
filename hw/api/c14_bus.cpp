// The one-line forms of the HyperTransport packets and the PCI-X attribute.
#include "hw/api/c14_bus.h"

namespace duza {
namespace {

// The same two words in another view.
template <class View>
View as(const HtPkt& packet) {
  // Copying the raw words, with no cast between unrelated types, lets the target's own getters
  // read the same bits. A view must therefore use the word layout of HtPkt.
  View view{};
  for (uint32_t i = 0; i < HtPkt::kWords; ++i) view.setWord(i, packet.word(i));
  return view;
}

void nopLine(duzaOstringstream& stream, const HtNopPkt& p) {
  stream.form(
      "NOP(isoc=%u, postCmd=%u, postData=%u, nonPostCmd=%u, nonPostData=%u, resp=%u, respData=%u, disCon=%u, "
      "diag=%u)",
      p.getIsoc(), p.getPostCmd(), p.getPostData(), p.getNonPostCmd(), p.getNonPostData(), p.getResp(), p.getRespData(),
      p.getDisCon(), p.getDiag());
}

void requestLine(duzaOstringstream& stream, const HtMemReqPkt& p) {
  uint32_t code = p.getCmd();
  uint64_t address = p.getAddr();
  // The address is printed in two halves, since %x takes 32 bits. The upper half has two digits,
  // enough for HyperTransport's 40-bit addresses: 0x3F44500000 prints as 3f44500000.
  stream.form("%s(addr=%02x%08x", HtCmd::ascii(code), uint32_t(address >> 32), uint32_t(address));
  // A byte read carries a byte mask where the others carry a count.
  htIsRead(code) && (code & 4) == 0 ? stream.form(", mask=0x%x", p.getMaskCount())
                                    : stream.form(", count=%u", p.getMaskCount());
  stream.form(", seqId=%u, unitId=%u", uint32_t(p.getSeqId()), p.getUnitId());
  // A source tag pairs a request with its response. Posted writes get no response, so their line
  // leaves it out.
  if (htIsWriteNonPost(code) || htIsRead(code) || code == HtCmd::FLUSH || htIsAtomicRMW(code))
    stream.form(", srcTag=%u", p.getSrcTag());
  if (p.getPassPW()) stream << ", PASSPW";
  if (p.getCompat()) stream << ", COMPAT";
  stream << ")";
}

void responseLine(duzaOstringstream& stream, const HtMemRespPkt& p) {
  uint32_t code = p.getCmd();
  stream.form("%s(unitId=%u, srcTag=%u", HtCmd::ascii(code), p.getUnitId(), p.getSrcTag());
  // Only a read response brings data back, so a target-done has no count to show.
  if (code == HtCmd::RD_RESP) stream.form(", count=%u", p.getCount());
  if (p.getPassPW()) stream << ", PASSPW";
  if (p.getBridge()) stream << ", BRIDGE";
  if (p.getError()) stream << ", ERR";
  if (p.getNxa()) stream << ", NXA";
  stream << ")";
}

}  // namespace

duzaOstringstream& operator<<(duzaOstringstream& stream, const HtPkt& packet) {
  // The command code is read through the generic view first, because it decides which of the other
  // views gives the remaining bits their meaning.
  uint32_t code = packet.getCmd();
  if (code == HtCmd::NOP) {
    nopLine(stream, as<HtNopPkt>(packet));
  } else if (htIsWrite(code) || htIsRead(code) || htIsAtomicRMW(code)) {
    requestLine(stream, as<HtMemReqPkt>(packet));
  } else if (code == HtCmd::RD_RESP || code == HtCmd::TGT_DONE) {
    responseLine(stream, as<HtMemRespPkt>(packet));
  } else {
    // Commands without a view here show their name and first word raw.
    stream.form("%s(0x%08x)", HtCmd::ascii(code), packet.word(0));
  }
  // Applied after every branch, so the stream's state afterwards does not depend on the packet's
  // kind.
  return stream << oHex;
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const PcixAttr& attr) {
  stream.form("bus=%u, dev=%u, fn=%u, tag=0x%x", attr.getBusNum(), attr.getDeviceNum(), attr.getFunctionNum(),
              attr.getTag());
  return stream << oHex;
}

}  // namespace duza
