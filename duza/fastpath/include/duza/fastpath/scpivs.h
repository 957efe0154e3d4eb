// The pieces of a virtual service's configuration that its request
// handlers build on: the check of a private-key blob, the PE handles of a
// service, the chunks in which its policy-memory spaces are fetched from the
// policy compiler, the chunk request, and the data of the success answer.
#pragma once

#include <cstdint>
#include <vector>

#include "duza/fastpath/fp_startup.h"
#include "duza/fastpath/scpitable.h"

namespace duza {

// Whether a private-key blob (an 8-byte header, then the key; bit 0 of
// header byte 1 set: CRT form) is an RSA key of 512, 1024 or 2048 bits.
bool capi_pkeyIsOk(const uint8_t* blob, uint32_t length);

// The DLE and SRP PE handles of service `vsID` of `appSvcType`: false for
// a type without handles (the caller's fatal "Unknown app service type.").
// `policyOffset` fills bits 23..12 of the DLE handle; the low 8 bits of
// `sslStatsGroup` bits 19..12 of an SSL service's SRP handle.
bool scpivs_PeHandles(uint32_t vsID, uint32_t appSvcType, uint32_t policyOffset, uint32_t sslStatsGroup,
                      uint32_t& dlePeHandle, uint32_t& srpPeHandle);

// A policy-memory space moves in chunks of at most this many bytes.
inline constexpr uint32_t kScpivsChunkBytes = 512;
inline constexpr uint32_t kScpivsUnusedSpace = 0xFFFFFFFF;
inline constexpr uint32_t kScpivsSpaces = 4;

// Appends the chunks of one space (offsets 0, 512, …, the last shorter); a
// length of 0 or less adds nothing.
void scpivs_GenerateWriteDescriptors(std::vector<scpitable_spaceChunkWriteDescriptor>& list, uint32_t spaceHandle,
                                     uint32_t address, int32_t length);
// The chunks of the used spaces of TLV 39 (a leading word, then four of
// handle, address, length), in order; false for a value too short for them.
bool scpivs_WriteDescriptorsOfSpaces(const uint8_t* value, uint32_t length,
                                     std::vector<scpitable_spaceChunkWriteDescriptor>& list);

// The chunk to fetch next: the last of the list (chunks go from the end of
// the list to its start; the caller removes it once it is written); null,
// with the list's storage released, when none is left.
const scpitable_spaceChunkWriteDescriptor* scpivs_NextChunk(std::vector<scpitable_spaceChunkWriteDescriptor>& list);

// With "useDle" 1 the DLE runs the bring-up programs rather than the
// compiler's: `staging` (512 bytes) takes the bytes at the chunk's offset of
// the parser image for the space `parserHandle`, of the policy-engine image
// for `policyEngineHandle`, zeros for any other space and beyond an image's
// end.
void scpivs_StageBootPolicyChunk(const C14BootDleSpe& dle, uint32_t parserHandle, uint32_t policyEngineHandle,
                                 const scpitable_spaceChunkWriteDescriptor& chunk, uint8_t* staging);

// The policy compiler's chunk request 0x3001 and its answer 0x3002 (the
// service groups' 0x3003 and 0x3004 have the same layout).
inline constexpr uint32_t kScpivsChunkRequest = 0x3001;
inline constexpr uint32_t kScpivsChunkAnswer = 0x3002;
inline constexpr uint32_t kScpivsChunkSignalBytes = 544;
inline constexpr uint32_t kScpivsChunkDataOffset = 32;
// Fills the 544 bytes of a chunk request `number` for `chunk` of `subscriber`.
void scpivs_FillChunkRequest(uint8_t* request, uint8_t subscriber, const scpitable_spaceChunkWriteDescriptor& chunk,
                             uint32_t number = kScpivsChunkRequest);

// TLV 26 of a success answer: the template id, the statistics offset, the
// client-first protocol and SYN cookies disabled.
uint32_t scpivs_TemplateAnswerWord(uint32_t templateId, uint8_t tcbStatOffset, uint8_t clientFirst,
                                   uint8_t synCookiesDisabled);
// The first 16-bit word of TLV 29: 1 on boards of types 8 and 11 outside
// slot 1.
uint16_t scpivs_BoardAnswerWord(uint32_t platformType, uint32_t slot);

}  // namespace duza
