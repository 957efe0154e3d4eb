// The one-line summaries of the C14 records that have one (beside the
// records generated from hw/api/vregs), and the pieces several of them
// share. Each summary starts with the message's common prefix
// (Message::summaryPrefix), writes no line end of its own unless it spans
// lines, and leaves oOut in hexadecimal.
#pragma once

#include <cstdint>
#include <span>

#include "dfa_spec_class_vregs.h"
#include "hw/api/c14_message.h"

namespace duza {

// The summary of the record the message's code names, over the record's
// words as far as the message holds them; false: the code's record has none.
bool c14PrintSummary(duzaOstringstream& stream, const Message& message);

// A flag of a summary's list: its text, printed when word bit `bit` is set.
struct C14FlagText {
  uint32_t bit;
  const char* text;
};
// The texts of the flags of `flags` that are set in `word`, in their order.
duzaOstringstream& c14FlagTexts(duzaOstringstream& stream, uint32_t word, std::span<const C14FlagText> flags);

// "Local/srcIp=(0x%08x:" port ")" and ", Remote/destIp=(0x%08x:" port ")",
// the ports in decimal (oOut set to decimal first).
duzaOstringstream& c14ConnectionText(duzaOstringstream& stream, uint32_t srcIp, uint32_t srcPort, uint32_t destIp,
                                     uint32_t destPort);
// ", peHandle=" the handle, " {defer=" its bit 28, ",objDst=" the chip of
// bits 27..24, ",policyOfs=" bits 23..12 "}", then ", npHandle=0x" and
// `npHandle`.
duzaOstringstream& c14PeHandleText(duzaOstringstream& stream, uint32_t peHandle, uint32_t npHandle);

// "spHandle=0x%08x, statGrp=0x%08x, nextPe=" chip, ", rcvDataLimit=",
// ", xmtRecordLimit=".
duzaOstringstream& operator<<(duzaOstringstream& stream, const SrpPeHandle& handle);
// The local (source) side first, then the remote one, ", npHandle=0x%08x".
duzaOstringstream& operator<<(duzaOstringstream& stream, const DfaGetObjSessInfo& info);

// Session and stream creation.
duzaOstringstream& operator<<(duzaOstringstream& stream, const CreateSession2Cmd& cmd);
// Three lines, the second and third after a tab.
duzaOstringstream& operator<<(duzaOstringstream& stream, const CreateSession2Rtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const CreateStreamCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const CreateStreamRtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const CreateStream2Cmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const CreateStream2Rtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const AutoStreamCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const AutoStreamRtn& rtn);

// The parser and its objects. An object return on its own shows no payload
// (the record holds its fixed part only); c14GetObjectSummary, the message
// inserter's, shows at most four bytes of the payload the message holds.
duzaOstringstream& operator<<(duzaOstringstream& stream, const GetObjectRtn& rtn);
duzaOstringstream& c14GetObjectSummary(duzaOstringstream& stream, const Message& message);
duzaOstringstream& operator<<(duzaOstringstream& stream, const InitParserCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const RestartParserCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const RestartParserRtn& rtn);

// The streams. Every range prints as its start and end modulo 2^32.
// A stream-use command: ", strId=0x%06x", ", numUsers=" the signed change in
// decimal with "(0x%x)" of its bits, ", clrXtndr=", ", clrUsers=", then
// ", noAck" when NoAck is set.
duzaOstringstream& operator<<(duzaOstringstream& stream, const UseStreamCmd& cmd);
// A read from the layer-7 engine adds a line with the engine's tag.
duzaOstringstream& operator<<(duzaOstringstream& stream, const ReadStreamCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const ReadStreamRtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const SendStreamCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const SendStreamRtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const ModStreamCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const ModStreamRtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const SplitStreamCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const SplitStreamRtn& rtn);

// The stream-use return, the VI interrupt (its capture time as two words of
// eight hexadecimal digits, " [NoINT]", " [TRIG]", " [NMI]" for its
// flags), the wake-me-up command (the scrub's subscriber and mode, or the
// sequence number and extra bits, then its flags; c14_dfa.cpp) and return,
// whose tag, when the DLE sent the command, adds a line of the reason and
// sequence number; the memory-write returns' low address; the stream writes
// and their returns, whose range runs from the sequence number over Length.
duzaOstringstream& operator<<(duzaOstringstream& stream, const UseStreamRtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const ViInterruptEvt& evt);
duzaOstringstream& operator<<(duzaOstringstream& stream, const WakeMeUpCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const WakeMeUpRtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteMemRtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteMemZeroRtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteStreamCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteStreamRtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteStream2Cmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteStream2Rtn& rtn);

// The sessions. A session command's flag list names an abort that sends an
// alert " ABORTSENDALERT", the alert's level and byte before the list.
duzaOstringstream& operator<<(duzaOstringstream& stream, const SessionCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const SessionRtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const SessionEvt& evt);
duzaOstringstream& operator<<(duzaOstringstream& stream, const SetCipherStateCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const GlobCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const GlobRtn& rtn);

// The common form alone, as every record without a summary of its own.
duzaOstringstream& operator<<(duzaOstringstream& stream, const NullCmd& cmd);
// Memory. A read or write prints its 40-bit address as ten hexadecimal
// digits and its Length in decimal; a write ends with ", noAck" when NoAck
// is set.
duzaOstringstream& operator<<(duzaOstringstream& stream, const ReadMemCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteMemCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const WriteMemZeroCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const ReadMemRtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const PartialDmaRtn& rtn);
duzaOstringstream& operator<<(duzaOstringstream& stream, const FreeMemoryCmd& cmd);
duzaOstringstream& operator<<(duzaOstringstream& stream, const FreeMemoryRtn& rtn);
// A TCB access: ", sessId=", ", word=" in decimal, the masks and the data
// of the two words.
duzaOstringstream& operator<<(duzaOstringstream& stream, const AccessTcbCmd& cmd);

}  // namespace duza
