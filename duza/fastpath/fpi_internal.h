// What the FTP control engine's two halves share: the view of a
// GetObjectRtn, the line's object buffer, the session steps and the
// engine's reports.
#pragma once

#include <cstdint>

#include "duza/fastpath/fpi_engine.h"
#include "duza/system/c14vi.h"
#include "hw/api/c14_message.h"

namespace duza {

inline constexpr uint32_t kFpiSessionMask = 0xFFFFF;
inline constexpr uint32_t kFpiChipDle = 2;
inline constexpr uint32_t kFpiChipTte = 3;
inline constexpr uint32_t kFpiChipSmm = 4;
inline constexpr uint32_t kFpiChipSrp = 6;
inline constexpr uint32_t kFpiMacroRtn = 63;
inline constexpr uint32_t kFpiCurrentConnections = 0;
inline constexpr uint32_t kFpiSessEstablished = 1;

// What the engine reads of a GetObjectRtn's ten message words.
struct fpi_GorView {
  GetObjectRtn rtn;

  explicit fpi_GorView(const uint32_t* words) {
    for (uint32_t i = 0; i < GetObjectRtn::kWords; ++i) rtn.setWord(i, words[i]);
  }

  uint32_t status() const { return Message(rtn.bytes, GetObjectRtn::kBytes).stat(); }
  uint32_t session() const { return rtn.getSessionId(); }
  bool firstGor() const { return rtn.getFirstGor() != 0; }
  bool lastGor() const { return rtn.getLastGor() != 0; }
  uint32_t objectResult() const { return rtn.getObjectResult(); }
  bool isPassive() const { return rtn.getIsPassive() != 0; }  // from the client
  uint32_t streamId() const { return rtn.getStreamId(); }
  uint32_t objSsn() const { return rtn.getObjSsn(); }
  // The object's offset behind the preamble: the pad in ObjOffset's low bits.
  uint32_t objOffset() const { return rtn.getObjOffset() & 7; }
  uint32_t gorRxLength() const { return rtn.getGorRxLength(); }
  uint32_t preambleBytes() const { return 4 * rtn.getPreambleSize(); }
  uint32_t objInfoBytes() const { return 4 * rtn.getObjInfoSize(); }
  uint32_t sessStat2() const { return rtn.getSessStat2(); }
  uint32_t numObjBytes() const { return rtn.getNumObjBytes(); }
  uint32_t realm() const { return rtn.getRealmId(); }
  uint32_t spHandle() const { return rtn.getSpHandle(); }

  // Where the line lies in its object buffer, and its length.
  uint32_t lineStart() const { return objOffset() + preambleBytes() + objInfoBytes(); }
  uint32_t lineLength() const { return gorRxLength() - objOffset(); }
  // Whether the line lies inside a buffer of `room` bytes.
  bool fits(uint32_t room) const {
    return gorRxLength() >= objOffset() && uint64_t(lineStart()) + lineLength() <= room;
  }
};

// The response as a GetObjectRtn: its words and the object buffer it names
// (one of the DLE's in use). False, warned, when it is not one; a buffer
// that was named is given back then.
bool fpi_takeGor(const C14RespWrap* resp, fp_GlobalData* gd, uint32_t (&words)[kFpiGorWords], uint8_t*& object);
bool fpi_isGor(const C14RespWrap* resp);

// A command's record (`bytes`, `length`) sent; its returns to the context's
// handlers when there is a context. The send's result, 0 when sent.
int fpi_sendBytes(fp_GlobalData* gd, const uint8_t* bytes, uint32_t length, fpiContext_t* c);
template <class R>
int fpi_sendRecord(fp_GlobalData* gd, const R& record, fpiContext_t* c) {
  return fpi_sendBytes(gd, record.bytes, R::kBytes, c);
}

// `ModStreamCmd` to the SMM: one user less of stream `streamId`.
void fpi_dropStreamUser(fp_GlobalData* gd, uint32_t streamId);
// `side` joins the context's registry entries under `sessionId`.
void fpi_ownSession(xtteContext* owner, fp_GlobalData* gd, _ctxRegEntry& entry, uint32_t sessionId);
// The handlers of the states that wait for a line's command
// (fpi_lines.cpp): the write macro's, the pass-through's and the listening
// session's returns.
void fpi_viCallback_FPI_WF_WSMACRO_RTN(C14Vi* vi, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd);
void fpi_viCallback_FPI_WF_SS_RTN(C14Vi* vi, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd);
void fpi_viCallback_FPI_WF_CS_RTN(C14Vi* vi, C14RespWrap* resp, xtteContext* ctx, fp_GlobalData* gd);

// A line in state FPI_WF_LASTGOR: relayed, or the end of the connection.
void fpi_lastLine(const uint32_t* gor, fpiContext_t* c, fp_GlobalData* gd);
// A held or delivered line by the context's state.
void fpi_handleGor(const uint32_t* gor, fpiContext_t* c, fp_GlobalData* gd, uint8_t* object, uint32_t room,
                   bool giveBack);
// Gives back a held line's buffer; with `restart` the parser of the side
// it came from runs again (the connection is ending).
void fpi_dropHeld(fpiContext_t* c, fp_GlobalData* gd, bool restart);
// A line that cannot be served: 421 and ABOR, both sides aborted.
void fpi_fail(fpiContext_t* c, fp_GlobalData* gd);
// The inter-layer events of every state but the first: DATA_CONN_ENDED
// of the data connection the context waits on lets its deferred reply go.
void fpi_iqCallback(const iqEntry* entry, xtteContext* ctx, fp_GlobalData* gd);

// A message the state does not take: counted "other", then the
// subscriber-fatal "Unexpected message=" with its words.
void fpi_unexpectedMessage(const fpiContext_t* c, fp_GlobalData* gd, const C14RespWrap* resp);

}  // namespace duza
