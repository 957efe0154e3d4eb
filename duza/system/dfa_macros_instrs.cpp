// The command processor's macro table and its six macro programs.
//
// How the CMP runs an entry: it first saves words of the message that led
// there (the macro's data record for a first entry, else the return of the
// command before) into the macro's flight words: FlightLd<k> = s saves
// message word s - 5 into flight word MsgW<k> (k = 0, 2 to 10), which sits
// at position k + 5 of the flight entry, where Const<k> sits in an
// instruction. It then builds the entry's message of Size bytes: word k is
// Const<k>, its free bits filled from the flight word at position CmdLd<k>;
// CmdSesLd2/3 fill the low CmdSesMask2/3 bits of words 2 and 3 (24 for a
// stream id, 20 for a session id). A command entry sends it and goes on,
// by the offset BrR<n>Ok or BrR<n>Bad, at the entry that the command's
// return n (2 for a send with NoAck and AckMemDone, else 0) leads to; a
// return entry sends it to the macro's sender and ends the macro.
#include "duza/system/dfa_macros_instrs.h"

#include <cstring>

#include "common_spec_class_vregs.h"
#include "dfa_spec_class_vregs.h"
#include "duza/system/c14acc.h"

namespace duza {

namespace {

// The one table: built in the control processor's memory, then written.
unsigned char macs[kDfaMacroTableBytes];

// Word 0 of a program's return record: MACROR to DUZA, OK or DEPFAIL.
constexpr uint32_t kMacroOk = 0x07E00000;
constexpr uint32_t kMacroDepFail = 0x07FB0000;
// The low bits of a message word a session load fills.
constexpr uint32_t kStreamIdBits = 24;
constexpr uint32_t kSessionIdBits = 20;
// Const2 of the stream and session creations into subscriber group 1.
constexpr uint32_t kSubGrp1 = 0x00200000;

// A program's entry before its own fields: valid, FlightLd1 15 as in every
// entry, every other load, save and branch 0.
CmpMacroInstr programEntry() {
  CmpMacroInstr entry;
  entry.fieldsZero();
  entry.setValid(1);
  entry.setFlightLd1(15);
  return entry;
}

// An entry that sends the command `word0` of `bytes` bytes.
CmpMacroInstr command(uint32_t word0, uint32_t bytes) {
  CmpMacroInstr entry = programEntry();
  entry.setCommander(1);
  entry.setConst0(word0);
  entry.setSize(bytes);
  return entry;
}

// An entry that sends the program's return record and ends the macro.
CmpMacroInstr finish(uint32_t word0, uint32_t bytes) {
  CmpMacroInstr entry = programEntry();
  entry.setResponder(1);
  entry.setEoi(1);
  entry.setConst0(word0);
  entry.setSize(bytes);
  return entry;
}

// A first entry's saves: the data record's words 0 and 2 to 10 into MsgW0
// and MsgW2 to MsgW10.
void saveRecord(CmpMacroInstr& entry) {
  entry.setFlightLd0(5);
  entry.setFlightLd2(7);
  entry.setFlightLd3(8);
  entry.setFlightLd4(9);
  entry.setFlightLd5(10);
  entry.setFlightLd6(11);
  entry.setFlightLd7(12);
  entry.setFlightLd8(13);
  entry.setFlightLd9(14);
  entry.setFlightLd10(15);
}

void branchOnReturn0(CmpMacroInstr& entry, uint32_t ok, uint32_t bad) {
  entry.setBrR0Ok(ok);
  entry.setBrR0Bad(bad);
}
void branchOnReturn2(CmpMacroInstr& entry, uint32_t ok, uint32_t bad) {
  entry.setBrR2Ok(ok);
  entry.setBrR2Bad(bad);
}

template <size_t N>
void put(unsigned char* at, const CmpMacroInstr (&program)[N]) {
  for (size_t n = 0; n < N; ++n) std::memcpy(at + kDfaMacroEntryBytes * n, program[n].bytes, CmpMacroInstr::kBytes);
}

// Macros 1 and 29: the sender's data written into a stream on the SMM,
// then the stream sent with `send` (word 0 of the SendStreamCmd), ended on
// its return 2; a return record of `rtnBytes`. With `sessionId` the send's
// return also gives its session id to the return record's word 5.
void writeSendStream(unsigned char* at, uint32_t send, uint32_t rtnBytes, bool sessionId) {
  CmpMacroInstr write = command(0x4BA00000, WriteStream2Cmd::kBytes);  // WRSTR2C to SMM
  write.setCDmaEna(1);
  saveRecord(write);
  write.setCmdLd0(5);  // Length: the record's WsLength
  write.setCmdSesLd2(9);
  write.setCmdSesMask2(kStreamIdBits);  // the record's StreamId
  write.setCmdLd3(10);                  // Ssn
  branchOnReturn0(write, 1, 2);

  CmpMacroInstr sendStream = command(send, SendStreamCmd::kBytes);
  sendStream.setFlightLd0(5);  // the write's return header
  sendStream.setCmdLd0(7);     // the rest of word 0 from record word 2
  sendStream.setCmdSesLd2(8);
  sendStream.setCmdSesMask2(kSessionIdBits);  // the target session
  sendStream.setCmdSesLd3(9);
  sendStream.setCmdSesMask3(kStreamIdBits);  // StreamId
  sendStream.setCmdLd4(10);                  // Ssn
  sendStream.setCmdLd5(11);                  // Nsn
  branchOnReturn2(sendStream, 2, 3);

  CmpMacroInstr writeFailed = finish(kMacroDepFail, rtnBytes);
  writeFailed.setFlightLd0(5);
  writeFailed.setCmdLd3(5);  // WsStat, WsLength

  auto sent = [&](uint32_t word0) {
    CmpMacroInstr end = finish(word0, rtnBytes);
    end.setFlightLd2(5);  // the send's return header
    end.setCmdLd3(5);     // WsStat, WsLength
    end.setCmdLd4(7);     // SsStat
    if (sessionId) {
      end.setFlightLd3(7);
      end.setCmdLd5(8);  // SsSessionId
    }
    return end;
  };
  put(at, {write, sendStream, writeFailed, sent(kMacroOk), sent(kMacroDepFail)});
}

// Macros 7 and 45: a stream write, two stream sends and a parser restart,
// each command given by its word 0 (`commands`), each branching on its
// return 0; the return record of 28 bytes gathers their statuses.
void writeSendSendStreamRe(unsigned char* at, const uint32_t (&commands)[4]) {
  constexpr uint32_t kRtnBytes = SppWrSendSendStreamReMacroRtn::kBytes;
  static_assert(kRtnBytes == CmpWrSendSendStreamReMacroRtn::kBytes);
  CmpMacroInstr write = command(commands[0], WriteStream2Cmd::kBytes);
  write.setCDmaEna(1);
  saveRecord(write);
  write.setCmdLd0(7);  // Length: the record's WsLength
  write.setCmdSesLd2(5);
  write.setCmdSesMask2(kStreamIdBits);  // StreamId
  write.setCmdLd3(14);                  // Ssn
  branchOnReturn0(write, 1, 2);

  CmpMacroInstr send = command(commands[1], SendStreamCmd::kBytes);
  send.setFlightLd2(5);  // the write's return header
  send.setCmdLd0(8);     // the record's word 3 (SslVersion, SslCtl)
  send.setCmdSesLd2(10);
  send.setCmdSesMask2(kSessionIdBits);  // TrgtSessionId
  send.setCmdSesLd3(5);
  send.setCmdSesMask3(kStreamIdBits);  // StreamId
  send.setCmdLd4(14);                  // Ssn
  send.setCmdLd5(15);                  // Nsn
  branchOnReturn0(send, 2, 3);

  CmpMacroInstr writeFailed = finish(kMacroDepFail, kRtnBytes);
  writeFailed.setFlightLd0(5);
  writeFailed.setCmdLd4(5);  // WsStat, WsLength

  CmpMacroInstr send2 = command(commands[2], SendStreamCmd::kBytes);
  send2.setFlightLd0(5);  // the first send's return header
  send2.setCmdLd0(8);
  send2.setCmdSesLd2(10);
  send2.setCmdSesMask2(kSessionIdBits);  // TrgtSessionId
  send2.setCmdSesLd3(11);
  send2.setCmdSesMask3(kStreamIdBits);  // Ss2StreamId
  send2.setCmdLd4(12);                  // Ss2Ssn
  send2.setCmdLd5(13);                  // Ss2Nsn
  branchOnReturn0(send2, 2, 3);

  CmpMacroInstr sendFailed = finish(kMacroDepFail, kRtnBytes);
  sendFailed.setFlightLd0(5);
  sendFailed.setCmdLd3(5);  // SsStat
  sendFailed.setCmdLd4(7);  // WsStat, WsLength

  CmpMacroInstr restart = command(commands[3], RestartParserCmd::kBytes);
  restart.setFlightLd3(5);  // the second send's return header
  restart.setFlightLd5(7);  // and its session id
  restart.setCmdLd0(9);     // ReTxData, ReRxData
  restart.setCmdSesLd2(10);
  restart.setCmdSesMask2(kSessionIdBits);
  branchOnReturn0(restart, 2, 3);

  CmpMacroInstr send2Failed = finish(kMacroDepFail, kRtnBytes);
  send2Failed.setFlightLd3(5);
  send2Failed.setCmdLd3(5);  // SsStat
  send2Failed.setCmdLd4(7);  // WsStat, WsLength
  send2Failed.setCmdLd5(8);  // Ss2Stat

  auto restarted = [&](uint32_t word0) {
    CmpMacroInstr end = finish(word0, kRtnBytes);
    end.setFlightLd4(5);  // the restart's return header
    end.setCmdLd3(5);     // SsStat
    end.setCmdLd4(7);     // WsStat, WsLength
    end.setCmdLd5(8);     // Ss2Stat
    end.setCmdLd6(9);     // ReStat
    return end;
  };
  put(at, {write, send, writeFailed, send2, sendFailed, restart, send2Failed, restarted(kMacroOk),
           restarted(kMacroDepFail)});
}

}  // namespace

void dfa_macros_instrs__loadDefault(int, unsigned char* entry) {
  CmpMacroInstr instr;
  instr.fieldsZero();
  instr.setFlightLd10(15);
  instr.setFlightLd9(15);
  instr.setFlightLd8(15);
  instr.setFlightLd7(15);
  instr.setFlightLd6(15);
  instr.setFlightLd5(15);
  instr.setFlightLd4(15);
  instr.setFlightLd3(15);
  instr.setFlightLd2(15);
  instr.setFlightLd1(15);
  instr.setFlightLd0(15);
  instr.setCmdSesLd3(0);
  instr.setCmdSesLd2(0);
  instr.setCmdSesMask3(0);
  instr.setCmdSesMask2(0);
  instr.setCmdLd10(15);
  instr.setCmdLd9(15);
  instr.setCmdLd8(15);
  instr.setCmdLd7(15);
  instr.setCmdLd6(15);
  instr.setCmdLd5(15);
  instr.setCmdLd4(15);
  instr.setCmdLd3(15);
  instr.setCmdLd2(15);
  instr.setCmdLd0(15);
  std::memcpy(entry, instr.bytes, CmpMacroInstr::kBytes);
}

// Entries 1 to 5.
void dfa_macros_instrs__loadSppWrSendStreamMacro(int, unsigned char* entry) {
  // SENDSTRC to SRP: NoAck, AckMemDone, AutoFree, SslCtl, Push.
  writeSendStream(entry, 0x61742044, SppWrSendStreamMacroRtn::kBytes, false);
}

// Entries 29 to 33: the send's destination comes from the record's word 2.
void dfa_macros_instrs__loadFtpWrSendStreamMacro(int, unsigned char* entry) {
  // SENDSTRC: NoAck, AckMemDone, AutoFree, Push.
  writeSendStream(entry, 0x01742004, FtpWrSendStreamMacroRtn::kBytes, true);
}

// Entries 7 to 15: every command to the SMM or the SRP.
void dfa_macros_instrs__loadSppWrSendSendStreamReMacro(int, unsigned char* entry) {
  writeSendSendStreamRe(entry, {
                                   0x4BA00000,  // WRSTR2C to SMM
                                   0x61602041,  // SENDSTRC to SRP: AutoFree, SslCtl, UseCipher
                                   0x61600045,  // SENDSTRC to SRP: SslCtl, Push, UseCipher
                                   0x62600000,  // RPARSC to SRP
                               });
}

// Entries 45 to 53: every command to the TTE, SslCtl from the record.
void dfa_macros_instrs__loadCmpWrSendSendStreamReMacro(int, unsigned char* entry) {
  writeSendSendStreamRe(entry, {
                                   0x3BA00000,  // WRSTR2C to TTE
                                   0x31602001,  // SENDSTRC to TTE: AutoFree, UseCipher
                                   0x31600005,  // SENDSTRC to TTE: Push, UseCipher
                                   0x32600000,  // RPARSC to TTE
                               });
}

// Entries 35 to 43: a stream created on the TTE, written and sent; a
// failed write releases it again.
void dfa_macros_instrs__loadCmpCreWrSendStream2Macro(int, unsigned char* entry) {
  constexpr uint32_t kRtnBytes = CmpCreWrSendStream2MacroRtn::kBytes;
  CmpMacroInstr create = command(0x33C00001, CreateStream2Cmd::kBytes);  // CRSTR2C to TTE, UseCount 1
  saveRecord(create);
  create.setCmdLd0(5);  // MaxSize: the record's CsMaxSize
  create.setCmdLd2(7);  // SubGrp: CsSubGrp
  branchOnReturn0(create, 1, 2);

  CmpMacroInstr write = command(0x3BA00000, WriteStream2Cmd::kBytes);  // WRSTR2C to TTE
  write.setCDmaEna(1);
  write.setFlightLd0(5);  // the create's return header
  write.setFlightLd2(7);  // and its stream id
  write.setCmdLd0(8);     // Length: the record's WsLength
  write.setCmdSesLd2(7);
  write.setCmdSesMask2(kStreamIdBits);  // the new stream
  write.setCmdLd3(12);                  // Ssn
  branchOnReturn0(write, 2, 3);

  CmpMacroInstr createFailed = finish(kMacroDepFail, kRtnBytes);
  createFailed.setFlightLd0(5);
  createFailed.setFlightLd2(7);
  createFailed.setCmdLd4(5);  // CsStat
  createFailed.setCmdLd5(7);  // CsStreamId

  // SENDSTRC to TTE: NoAck, AckMemDone, AutoFree, AutoDecUse, Push.
  CmpMacroInstr send = command(0x31743004, SendStreamCmd::kBytes);
  send.setFlightLd3(5);  // the write's return header
  send.setFlightLd4(7);  // and its stream id
  send.setCmdLd0(10);    // SsSslCtl, SsSslVersion, SsSendCcs, SsUseCipher
  send.setCmdSesLd2(11);
  send.setCmdSesMask2(kSessionIdBits);  // SsTrgtSessionId
  send.setCmdSesLd3(7);
  send.setCmdSesMask3(kStreamIdBits);  // the new stream
  send.setCmdLd4(12);                  // Ssn
  send.setCmdLd5(13);                  // Nsn
  branchOnReturn2(send, 2, 3);

  // MODSTRC to TTE: FreeMem, ClrXtndr, ClrUsers.
  CmpMacroInstr release = command(0x32E20300, ModStreamCmd::kBytes);
  release.setFlightLd4(5);
  release.setFlightLd5(7);
  release.setCmdSesLd2(7);
  release.setCmdSesMask2(kStreamIdBits);  // the new stream
  branchOnReturn0(release, 3, 4);

  auto sent = [&](uint32_t word0) {
    CmpMacroInstr end = finish(word0, kRtnBytes);
    end.setFlightLd5(5);  // the send's return header
    end.setCmdLd4(5);     // CsStat
    end.setCmdLd5(7);     // CsStreamId
    end.setCmdLd6(8);     // WsStat, WsLength
    end.setCmdLd7(9);     // WsStreamId
    end.setCmdLd8(10);    // SsStat
    return end;
  };
  // Released: Xus0Stat is what MsgW3 holds, the record's WsLength unless
  // the release failed and its return header was saved there.
  auto released = [&](bool saveReturn) {
    CmpMacroInstr end = finish(kMacroDepFail, kRtnBytes);
    if (saveReturn) end.setFlightLd3(5);
    end.setCmdLd3(8);   // Xus0Stat
    end.setCmdLd4(5);   // CsStat
    end.setCmdLd5(7);   // CsStreamId
    end.setCmdLd6(9);   // WsStat, WsLength
    end.setCmdLd7(10);  // WsStreamId
    return end;
  };
  put(entry, {create, write, createFailed, send, release, sent(kMacroOk), sent(kMacroDepFail), released(false),
              released(true)});
}

// Entries 17 to 27: a session created on the TTE, then a client and a
// server stream on the SMM; a failed stream releases what came before.
void dfa_macros_instrs__loadFtpCreSessionCreCreStream2Macro(int, unsigned char* entry) {
  constexpr uint32_t kRtnBytes = FtpCreSessionCreCreStream2MacroRtn::kBytes;
  CmpMacroInstr session = command(0x32000000, CreateSession2Cmd::kBytes);  // CRSES2C to TTE
  session.setConst2(kSubGrp1);
  saveRecord(session);
  session.setCmdLd0(5);   // Pe, RealmId
  session.setCmdLd2(7);   // NsHandle
  session.setCmdLd3(8);   // PeHandle
  session.setCmdLd4(9);   // NpHandle
  session.setCmdLd5(11);  // DestIpAddr
  session.setCmdLd6(12);  // SrcIpAddr
  session.setCmdLd7(13);  // SrcPort, DestPort
  session.setCmdLd8(14);  // SessKey
  branchOnReturn0(session, 1, 2);

  CmpMacroInstr client = command(0x43C00001, CreateStream2Cmd::kBytes);  // CRSTR2C to SMM, UseCount 1
  client.setFlightLd3(5);                                                // the session's return header
  client.setFlightLd4(7);                                                // and its session id
  branchOnReturn0(client, 2, 3);

  CmpMacroInstr sessionFailed = finish(kMacroDepFail, kRtnBytes);
  sessionFailed.setFlightLd0(5);
  sessionFailed.setFlightLd2(7);
  sessionFailed.setCmdLd7(5);  // ServersessStat
  sessionFailed.setCmdLd8(7);  // ServersessSessionId

  CmpMacroInstr server = command(0x43C00001, CreateStream2Cmd::kBytes);
  server.setConst2(kSubGrp1);
  server.setFlightLd0(5);  // the client stream's return header
  server.setFlightLd2(7);  // and its stream id
  branchOnReturn0(server, 2, 3);

  // SESC to TTE: DiscardRxData, AutoDecUse, AbortSession, RlsSession.
  CmpMacroInstr abort = command(0x31E30C00, SessionCmd::kBytes);
  abort.setFlightLd0(5);
  abort.setFlightLd2(7);
  abort.setCmdSesLd2(10);
  abort.setCmdSesMask2(kSessionIdBits);  // the record's SessionId
  branchOnReturn0(abort, 5, 6);

  CmpMacroInstr created = finish(kMacroOk, kRtnBytes);
  created.setFlightLd5(5);  // the server stream's return header
  created.setFlightLd6(7);  // and its stream id
  created.setCmdLd3(5);     // ClientStat
  created.setCmdLd4(7);     // ClientStreamId
  created.setCmdLd5(10);    // ServerStat
  created.setCmdLd6(11);    // ServerStreamId
  created.setCmdLd7(8);     // ServersessStat
  created.setCmdLd8(9);     // ServersessSessionId

  // MODSTRC to SMM: FreeMem, ClrXtndr, ClrUsers.
  CmpMacroInstr release = command(0x42E20300, ModStreamCmd::kBytes);
  release.setFlightLd5(5);
  release.setFlightLd6(7);
  release.setCmdSesLd2(7);
  release.setCmdSesMask2(kStreamIdBits);  // the client stream
  branchOnReturn0(release, 1, 2);

  // Released: Xus0Stat is what MsgW7 holds, the record's SrcIpAddr unless
  // the release failed and its return header was saved there.
  auto released = [&](bool saveReturn) {
    CmpMacroInstr end = finish(kMacroDepFail, kRtnBytes);
    if (saveReturn) end.setFlightLd7(5);
    end.setCmdLd3(5);   // ClientStat
    end.setCmdLd4(7);   // ClientStreamId
    end.setCmdLd5(10);  // ServerStat
    end.setCmdLd6(11);  // ServerStreamId
    end.setCmdLd7(8);   // ServersessStat
    end.setCmdLd8(9);   // ServersessSessionId
    end.setCmdLd9(12);  // Xus0Stat
    return end;
  };
  // Aborted: ScStat likewise from MsgW5, the record's SessionId unless the
  // abort failed.
  auto aborted = [&](bool saveReturn) {
    CmpMacroInstr end = finish(kMacroDepFail, kRtnBytes);
    if (saveReturn) end.setFlightLd5(5);
    end.setCmdLd3(5);    // ClientStat
    end.setCmdLd4(7);    // ClientStreamId
    end.setCmdLd7(8);    // ServersessStat
    end.setCmdLd8(9);    // ServersessSessionId
    end.setCmdLd10(10);  // ScStat
    return end;
  };
  put(entry, {session, client, sessionFailed, server, abort, created, release, released(false), released(true),
              aborted(false), aborted(true)});
}

void dfa_macros_instrs__load(C14Acc* acc, Address addr) {
  for (uint32_t i = 0; i < kDfaMacroEntries; ++i)
    dfa_macros_instrs__loadDefault(int(i), macs + kDfaMacroEntryBytes * i);
  const auto build = [](void (*builder)(int, unsigned char*), int index) {
    builder(index, macs + kDfaMacroEntryBytes * uint32_t(index));
  };
  build(dfa_macros_instrs__loadSppWrSendStreamMacro, SppWrSendStreamMacro::kMacro);
  build(dfa_macros_instrs__loadFtpCreSessionCreCreStream2Macro, FtpCreSessionCreCreStream2Macro::kMacro);
  build(dfa_macros_instrs__loadFtpWrSendStreamMacro, FtpWrSendStreamMacro::kMacro);
  build(dfa_macros_instrs__loadCmpCreWrSendStream2Macro, CmpCreWrSendStream2Macro::kMacro);
  build(dfa_macros_instrs__loadCmpWrSendSendStreamReMacro, CmpWrSendSendStreamReMacro::kMacro);
  build(dfa_macros_instrs__loadSppWrSendSendStreamReMacro, SppWrSendSendStreamReMacro::kMacro);
  acc->write(addr, macs, kDfaMacroTableBytes, 0, false);
}

}  // namespace duza
