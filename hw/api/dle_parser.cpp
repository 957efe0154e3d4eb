// The members the symbol tables' and the parser programs' generated classes
// declare: the size code's decodes, the element selector's interpolated
// texts over their eight rotating buffers, and its summary.
#include <cstdio>

#include "hw/api/dle_summaries.h"

namespace duza {

namespace {

// A size code's entries and RAM words; any code but 1 to 3 has neither.
struct SymTableSize {
  uint32_t entries, ramWords;
};

SymTableSize symTableSize(uint32_t code) {
  switch (code) {
    case DleSymTblSizeE::MAX_INDEX_191: return {192, 256};
    case DleSymTblSizeE::MAX_INDEX_383: return {384, 512};
    case DleSymTblSizeE::MAX_INDEX_767: return {768, 1024};
    default: return {0, 0};
  }
}

constexpr uint32_t kLastEnumerated = 191, kEach = 192, kLastOrdinal = 223, kWholeHeader = 255;

}  // namespace

uint32_t DleSymTblSizeE::decodeSymSize() const { return symTableSize(value).entries; }

uint32_t DleSymTblSizeE::decodeRamSize() const { return symTableSize(value).ramWords; }

char DlePaPgmElemSelE::s_rtnBuf[8][16];
uint32_t DlePaPgmElemSelE::s_rtnBufIdx = 0;

const char* DlePaPgmElemSelE::asciiInterpolate() const {
  // The buffer is taken before the value is looked at: every call moves on.
  char* buffer = s_rtnBuf[s_rtnBufIdx++ % 8];
  const auto selector = int32_t(value);
  if (selector >= 1 && selector <= int32_t(kLastEnumerated)) {
    std::snprintf(buffer, sizeof s_rtnBuf[0], "ENUM%d_elem", selector);
    return buffer;
  }
  if (selector > int32_t(kEach) && selector <= int32_t(kLastOrdinal)) {
    std::snprintf(buffer, sizeof s_rtnBuf[0], "ORD%d_elem", selector - int32_t(kEach));
    return buffer;
  }
  return ascii();
}

const char* DlePaPgmElemSelE::summaryText(uint32_t value) {
  if (value == UNKNOWN_ELEM || value == kEach || value == kWholeHeader) return ascii(value);
  return DlePaPgmElemSelE{value}.asciiInterpolate();
}

duzaOstringstream& operator<<(duzaOstringstream& stream, const DlePaPgmElemSelE& selector) {
  return stream << DlePaPgmElemSelE::summaryText(selector.value);
}

}  // namespace duza
