// The building blocks of the virtual-service configuration.
#include "duza/fastpath/scpivs.h"

#include <algorithm>
#include <cstring>

namespace duza {
namespace {

// Each byte is widened to uint32_t before its shift, as a byte of 0x80 or more moved up 24 places
// would not fit the int it otherwise becomes.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void put32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value >> 24);
  p[1] = uint8_t(value >> 16);
  p[2] = uint8_t(value >> 8);
  p[3] = uint8_t(value);
}

// The handles give vsID bits 0..11 and the policy offset bits 12..23, so both are cut to 12 bits.
constexpr uint32_t kIdBits = 0xFFF;
constexpr uint32_t kSrpL4Base = 0x1B000000;
constexpr uint32_t kSrpBase = 0x1B200000;

// Bits 31..24 of the DLE handle and the base of the SRP handle by type;
// false for a type without them.
bool handleBases(uint32_t appSvcType, uint32_t& dleTop, uint32_t& srpBase) {
  // Zero stays for the types without an SRP base, and scpivs_PeHandles then gives an SRP handle of
  // 0.
  srpBase = 0;
  switch (appSvcType) {
    case 1:
    case 5:
    case 4096: dleTop = 0x00; return true;
    case 3:
    case 9: dleTop = 0x10; return true;
    case 2:
    case 4097:
      dleTop = 0x00;
      srpBase = kSrpL4Base;
      return true;
    case 6:
      dleTop = 0x00;
      srpBase = kSrpBase;
      return true;
    case 4:
    case 10:
      dleTop = 0x10;
      srpBase = kSrpBase;
      return true;
    default: return false;
  }
}

}  // namespace

// Bit 0 of byte 1 picks the list of lengths, and the length must equal one of its three exactly.
// The check against 8 comes first so that blob[1] exists when it is read.
bool capi_pkeyIsOk(const uint8_t* blob, uint32_t length) {
  static constexpr uint32_t kCrtLengths[] = {168, 328, 648};
  static constexpr uint32_t kPlainLengths[] = {136, 264, 520};
  if (length < 8) return false;
  const uint32_t(&accepted)[3] = (blob[1] & 1) != 0 ? kCrtLengths : kPlainLengths;
  for (uint32_t bytes : accepted) {
    if (length == bytes) return true;
  }
  return false;
}

// For type 6, vsID 5, policy offset 0x123 and statistics group 2, the DLE handle is 0x00123005 and
// the SRP handle 0x1B202005. An unknown type returns false and leaves both outputs as they were.
bool scpivs_PeHandles(uint32_t vsID, uint32_t appSvcType, uint32_t policyOffset, uint32_t sslStatsGroup,
                      uint32_t& dlePeHandle, uint32_t& srpPeHandle) {
  uint32_t dleTop = 0;
  uint32_t srpBase = 0;
  if (!handleBases(appSvcType, dleTop, srpBase)) return false;
  dlePeHandle = dleTop << 24 | (policyOffset & kIdBits) << 12 | (vsID & kIdBits);
  srpPeHandle = srpBase == 0 ? 0 : srpBase | (sslStatsGroup & 0xFF) << 12 | (vsID & kIdBits);
  return true;
}

void scpivs_GenerateWriteDescriptors(std::vector<scpitable_spaceChunkWriteDescriptor>& list, uint32_t spaceHandle,
                                     uint32_t address, int32_t length) {
  // The comparison is made in 64 signed bits, so a zero or negative length yields no descriptors.
  // The last descriptor carries what remains.
  for (uint32_t offset = 0; int64_t(offset) < length; offset += kScpivsChunkBytes) {
    const uint32_t rest = uint32_t(length) - offset;
    list.push_back({spaceHandle, offset, rest < kScpivsChunkBytes ? rest : kScpivsChunkBytes, address + offset});
  }
}

bool scpivs_WriteDescriptorsOfSpaces(const uint8_t* value, uint32_t length,
                                     std::vector<scpitable_spaceChunkWriteDescriptor>& list) {
  constexpr uint32_t kDescriptorBytes = 12;
  if (length < 4 + kScpivsSpaces * kDescriptorBytes) return false;
  const uint8_t* spaces = value + 4;
  // This is an upper bound, one too high when a length is a whole number of chunks. It serves to
  // reserve room once before the descriptors are added.
  size_t chunks = list.size();
  for (uint32_t i = 0; i < kScpivsSpaces; ++i) {
    const uint8_t* d = spaces + i * kDescriptorBytes;
    if (be32(d) != kScpivsUnusedSpace) chunks += be32(d + 8) / kScpivsChunkBytes + 1;
  }
  list.reserve(chunks);
  for (uint32_t i = 0; i < kScpivsSpaces; ++i) {
    const uint8_t* d = spaces + i * kDescriptorBytes;
    if (be32(d) != kScpivsUnusedSpace)
      scpivs_GenerateWriteDescriptors(list, be32(d), be32(d + 4), int32_t(be32(d + 8)));
  }
  return true;
}

// Chunks are taken from the back, so the last one generated goes first. The chunk stays on the
// list, and the pointer holds until the list changes.
const scpitable_spaceChunkWriteDescriptor* scpivs_NextChunk(std::vector<scpitable_spaceChunkWriteDescriptor>& list) {
  if (list.empty()) {
    // The swap gives the vector's storage back, which clear() would not have to do.
    std::vector<scpitable_spaceChunkWriteDescriptor>().swap(list);
    return nullptr;
  }
  return &list.back();
}

void scpivs_StageBootPolicyChunk(const C14BootDleSpe& dle, uint32_t parserHandle, uint32_t policyEngineHandle,
                                 const scpitable_spaceChunkWriteDescriptor& chunk, uint8_t* staging) {
  // The staging area must hold a whole chunk. An unmatched handle, or an offset past the image,
  // leaves it zeros.
  std::memset(staging, 0, kScpivsChunkBytes);
  uint32_t size = 0;
  const uint8_t* image = nullptr;
  if (chunk.spaceHandle == parserHandle) {
    image = dle.paDatap(&size);
  } else if (chunk.spaceHandle == policyEngineHandle) {
    image = dle.peDatap(&size);
  }
  if (image == nullptr || chunk.offset >= size) return;
  // The offset was checked to be below size, so the subtraction cannot wrap.
  std::memcpy(staging, image + chunk.offset, std::min({chunk.length, size - chunk.offset, kScpivsChunkBytes}));
}

void scpivs_FillChunkRequest(uint8_t* request, uint8_t subscriber, const scpitable_spaceChunkWriteDescriptor& chunk,
                             uint32_t number) {
  for (uint32_t i = 0; i < kScpivsChunkSignalBytes; ++i) request[i] = 0;
  put32(request, number);
  request[5] = 1;  // a 16-bit 1 at offset 4
  request[12] = subscriber;
  put32(request + 16, chunk.spaceHandle);
  put32(request + 20, chunk.offset);
  put32(request + 24, chunk.length);
  put32(request + 28, chunk.address);
}

// Template 0x123 with offset 0x10, client first set and SYN cookies not disabled gives 0x00110123.
uint32_t scpivs_TemplateAnswerWord(uint32_t templateId, uint8_t tcbStatOffset, uint8_t clientFirst,
                                   uint8_t synCookiesDisabled) {
  return (templateId & kIdBits) | uint32_t(tcbStatOffset) << 12 | uint32_t(clientFirst != 0) << 20 |
         uint32_t(synCookiesDisabled != 0) << 21;
}

uint16_t scpivs_BoardAnswerWord(uint32_t platformType, uint32_t slot) {
  return (platformType == 8 || platformType == 11) && slot != 1 ? 1 : 0;
}

}  // namespace duza
