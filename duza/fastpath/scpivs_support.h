// What the request handlers of the virtual services and service groups
// share: the request's TLVs, their reports, the check of a VI return, the
// template signals to the control point.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "duza/fastpath/scpiframe.h"
#include "duza/system/c14vi.h"
#include "ose/ose.h"

namespace duza {
struct fp_GlobalData;
struct scpitable_spaceChunkWriteDescriptor;
struct scpitable_VirtualServiceEntry;
}  // namespace duza

namespace duza::scpivs {

inline constexpr char kModule[] = "scpivs";
inline constexpr uint16_t kTlvVsId = 2;
inline constexpr uint16_t kTlvOldPeBlock = 41;
// A session's key carries its virtual service in its top ten bits.
inline constexpr uint32_t kSessKeyShift = 22;

// The common intake of a request of `kind` (dispatch handler, user: the
// global data's word): `work` runs when the request becomes the one in
// work; whether the dispatcher must leave the signal alone.
int takeRequest(ose::SIGNAL* sig, uint32_t user, scpiframe_Kind kind, uint32_t firstState,
                void (*work)(fp_GlobalData*, ose::SIGNAL*));

// The value of `tag` when it is at least `bytes` long; a shorter one counts
// as missing.
const uint8_t* tlvValue(ose::SIGNAL* request, uint16_t tag, uint16_t bytes);
bool tlvPresent(ose::SIGNAL* request, uint16_t tag);

void trace(const std::string& text);
// Whether the handlers print the entries they change: bit 0x80 of the fast
// path's debug bits, for every kind of entry alike (the request contexts'
// debug levels leave the response policies out).
bool dumpsEntries(const fp_GlobalData* gd);
// With dumpsEntries, service `vsID`'s entry and the template hash onto the
// debug console.
void debugDump(fp_GlobalData* gd, uint32_t vsID);
void warn(int line, const std::string& text, const char* module = kModule);
void fatal(int line, const std::string& text, const char* module = kModule);

// A VI return of the command sent: its code and status must be the
// expected ones, which the process does not survive otherwise. The
// response is released in any case.
bool checkReturn(C14Vi* vi, C14RespWrap* resp, uint32_t code, const char* command, const char* module = kModule);

// The configure's TLV 80: the service's virtual address (32) and port (16),
// the realm of its connections (8), one byte 0.
inline constexpr uint16_t kTlvListenPlace = 80;
inline constexpr uint16_t kListenPlaceBytes = 8;
// After a successful configure: the TCP engine's listen entry of service
// `vsID` of `subscriber` made to follow the place the configuration names
// and the service's policy offset (an FTP data service's at its passive
// ports; a place taken by another service is warned and left to it).
void listenFollow(scpitable_VirtualServiceEntry& vs, uint32_t vsID, uint32_t subscriber);
// The entry given up, as the service goes.
void listenDrop(scpitable_VirtualServiceEntry& vs);
// Service `vsID` gone from the slice: its certificate chunk, its listen
// entry and its table entry.
void releaseService(fp_GlobalData* gd, uint32_t vsID);

inline constexpr uint32_t kTcbAllocRequest = 0x807;  // viProviderAllocateTCBRequest
inline constexpr uint32_t kTcbAllocRelease = 0x808;

// The control point's template request 0x807 or give-back 0x808: 20 bytes,
// 1, the requester's side (1 virtual services, 2 real services), then
// `word3` and `word4`.
void sendTcbAllocSignal(fp_GlobalData* gd, uint32_t number, uint32_t word3, uint32_t word4, uint32_t side = 1);

// The control point's TCB-template answer 0x835; false (warned) for one too
// short for its fields.
struct TcbAllocAnswer {
  uint32_t status;
  uint32_t templateId;
  uint32_t sessionId;
  uint32_t grantedKey;
};
bool readTcbAllocAnswer(ose::SIGNAL** sig, TcbAllocAnswer& answer, const char* module = kModule);

// The policy-memory spaces of the request's TLV 39 appended to `list` as
// chunks; false without a TLV 39 long enough for its four spaces.
bool chunksOfSpaces(ose::SIGNAL* request, std::vector<scpitable_spaceChunkWriteDescriptor>& list);
// Asks the policy compiler for `chunk` with request `number` (one chunk is
// outstanding at a time).
void askChunk(fp_GlobalData* gd, uint32_t number, const scpitable_spaceChunkWriteDescriptor& chunk);
// Whether the compiler's chunk answer is one to write: from the compiler and
// long enough (otherwise warned, for the dispatcher to free), asked for while
// the request `waiting` for it and of status 0 (otherwise fatal).
bool takeChunkAnswer(fp_GlobalData* gd, ose::SIGNAL* answer, bool waiting, const char* module);
// The chunk asked (the last of `list`, taken off it; not where the answer's
// echo says) into the slice's policy-memory image and, on a DLE, by
// WriteMem into the engine with `callback`; false when no WriteMem went.
// With "useDle" 1 the engine gets the bring-up programs' bytes instead, for
// the spaces that `request` (the configure in work) names.
bool writeChunk(fp_GlobalData* gd, ose::SIGNAL* request, std::vector<scpitable_spaceChunkWriteDescriptor>& list,
                ose::SIGNAL* answer, C14RespCallback callback);

}  // namespace duza::scpivs
