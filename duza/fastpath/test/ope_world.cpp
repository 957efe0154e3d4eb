/*
 * Sets up a policy engine with its buffer pools and plays the hardware around it, building by hand
 * the response words the engine would get from the chip. Objects go in through `deliver` or, when
 * real VIs are passed to the constructor, through their callback. Requests go through the
 * dispatcher, whose replies are copied into `delivered`. The free callbacks have no object of
 * their own and reach the world through one global pointer, so two worlds must not exist at once.
 * `install` has to run before a test relies on the programs of `kSlot`.
 */
#include "ope_world.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza::test {
namespace {

constexpr uint32_t kBase = 0x100000;
// The 0x1000 bytes behind the policy entries hold the program texts, so entries and texts lie in
// one subscribed window.
constexpr uint32_t kSize = OPE::kPolicyEntriesBytes + 0x1000;
// Texts are addressed in units of 256 bytes, and this is the first unit past the entries. The
// three texts take units `kTextUnit` to `kTextUnit + 2`, 768 of the 4096 extra bytes.
constexpr uint32_t kTextUnit = OPE::kPolicyEntriesBytes / 256;
constexpr uint32_t kGetObjectReturn = 117;
constexpr uint32_t kDleChip = 2;

// Writes the high byte first: 0x12345678 is appended as 12 34 56 78.
void put_word(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(value >> shift));
}

// The dispatcher's replies and announcements, kept by the world that is
// current (one at a time per test process).
OpeWorld* g_world = nullptr;

// Copies the reply, so a test can look at it after the callback has returned. The type is checked
// before each cast because `reply` points to the base, and the wrong cast would read a different
// message's layout.
void keep_reply(MFP* /*mfp*/, uint32_t userContext, MFP::Message* reply, uint32_t /*passThrough*/) {
  Delivered d{reply->type, userContext, {}, {}, {}};
  if (reply->type == MFP::RxObjReturn) d.rx = *static_cast<MFP::RxObjRtn*>(reply);
  if (reply->type == MFP::TxObjReturn) d.tx = *static_cast<MFP::TxObjRtn*>(reply);
  g_world->delivered.push_back(d);
}

void keep_new_session(MFP* /*mfp*/, void* /*target*/, MFP::Message* msg, MFP::ReplyFn reply) {
  EXPECT_EQ(reply, nullptr) << "a new session wants no reply";
  Delivered d{msg->type, msg->userContext, {}, {}, *static_cast<MFP::NewSessionCmd*>(msg)};
  g_world->delivered.push_back(d);
}

// A GETOBJR the GOR VI calls back with, handed to the engine as the fast
// path's frame hands it.
void get_object(C14Vi* vi, void* /*user*/, C14RespWrap* resp, void* /*userHandle*/) {
  g_world->ope.GetObject(resp);
  // The response is released after the engine has returned, since `GetObject` still reads it.
  vi->respRelease();
}

}  // namespace

uint32_t word_of(const std::vector<uint8_t>& bytes, size_t offset) { return word_at(bytes, offset); }

OpeWorld::OpeWorld(uint32_t contexts) : OpeWorld(nullptr, nullptr, contexts) {}

// The memory service and its cleanup start first because the pools set up below take their memory
// from the regions. The engine comes last but for the fakes, as it is handed pointers to pools
// that must already be initialised.
OpeWorld::OpeWorld(C14Vi* engineVi, C14Vi* gorVi, uint32_t contexts)
    : service_(appmgr::start_memory_service(regions_)), cleanup_(appmgr::start_memory_cleanup(regions_)) {
  g_world = this;
  mfp.passThrough = 0x5A5A;
  mfp.setHandler(MFP::NewSession, keep_new_session, nullptr);
  // With a VI from outside, returned objects come by way of `get_object`. Without one the buffers
  // are posted on the recording VI, which gets no callback, and `deliver` plays the return. The
  // parameter hides the member of the same name, hence `this->`.
  if (gorVi != nullptr) {
    gor_.init(kGorBytes, 4, "gor_blk_dle", gorVi, get_object);
  } else {
    gor_.init(kGorBytes, 4, "gor_blk_dle", &this->gorVi, nullptr);
  }
  xform_.init(kXformBytes, 2, "xform_blk", nullptr, &gor_);
  xform_.setCapacity(1, 1);
  ope.evaluationContexts.initialize(OPE::kEvaluationContextBytes, contexts, "op_ctx_blk", false, false, nullptr);
  ope.evaluationContexts.setCapacity(1, 1);
  ope.initialize(engineVi != nullptr ? engineVi : &vi, &mfp, &gor_, &xform_);
  programs = std::make_unique<FakePrograms>(ope);
}

OpeWorld::~OpeWorld() {
  // The fakes refer to `ope` and go before any part of it is taken down.
  programs.reset();
  g_world = nullptr;
  // The pools' regions go back before the service ends.
  std::destroy_at(&ope.evaluationContexts);
  // The members' own destructors run again when this body ends, so each one destroyed early is
  // built anew as an empty object. Without that the same object would be destroyed twice. The
  // transform pool goes before the GOR pool it points to.
  std::construct_at(&ope.evaluationContexts);
  std::destroy_at(&xform_);
  std::construct_at(&xform_);
  std::destroy_at(&gor_);
  std::construct_at(&gor_);
  ose::kill_proc(cleanup_);
  ose::kill_proc(service_);
}

void OpeWorld::install() {
  // The window has to be subscribed before the writes, whose addresses all lie in it.
  ope.setDleMemSubscr(kBase, kSize);
  const char* texts[] = {"parseProgram", "policyProgram", "transformProgram"};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(ope.writeMem(kBase + (kTextUnit + i) * 256, texts[i], uint32_t(std::strlen(texts[i]) + 1)));
  }
  // The entry names its three texts by unit number. It is written after them, so the texts are in
  // place when the engine acts on it.
  const std::vector<uint8_t> e = entry(OPE::kPolicyMagic, 0, {kTextUnit, kTextUnit + 1, kTextUnit + 2});
  ASSERT_TRUE(ope.writeMem(kBase + kSlot * OPE::kPolicyEntryBytes, e.data(), uint32_t(e.size())));
  ASSERT_TRUE(ope.block(kSlot).installed);
}

void* OpeWorld::deliver(const Gor& gor) {
  // The buffer the DLE fills is one the GOR manager posted and has not had
  // back: the earliest such.
  void* buffer = nullptr;
  // `posted` is in posting order, so the first match is the oldest buffer. `delivered_` keeps out
  // those handed over whose return `returned` has not yet seen.
  for (void* p : gorVi.posted) {
    if (gor_.ownsInUse(p) && !delivered_.count(p)) {
      buffer = p;
      break;
    }
  }
  EXPECT_NE(buffer, nullptr) << "a posted GOR buffer";
  if (buffer == nullptr) return nullptr;
  delivered_.insert(buffer);
  auto* bytes = static_cast<uint8_t*>(buffer);
  // The fill makes bytes that were never delivered differ from zeros, so a read outside the object
  // shows.
  std::memset(bytes, 0xEE, kGorBytes);
  // The object starts at this offset behind the preamble: with `objSsn` 0x1003 and 5 preamble
  // words it lies at byte 23. The offset also counts in the length, so the default 27-byte object
  // would be reported as 30.
  const uint32_t offset = gor.objSsn & 7;
  const uint32_t preamble = 4 * gor.preambleWords;
  // The last address ends at byte 20, so a shorter preamble has no room for the connection's
  // addresses.
  if (gor.first && preamble >= 20) {
    ose::put16(bytes, 8, 0x1F90);       // remote port 8080
    ose::put16(bytes, 10, 80);          // local port
    ose::put32(bytes, 12, 0x0A000001);  // remote address 10.0.0.1
    ose::put32(bytes, 16, 0xC0A80001);  // local address 192.168.0.1
  }
  const size_t at = preamble + offset;
  if (at + gor.object.size() <= kGorBytes) std::memcpy(bytes + at, gor.object.data(), gor.object.size());
  const uint32_t length = uint32_t(gor.object.size()) + offset;
  // A negative value asks for the derived length. An explicit 0 is kept, which lets a test claim
  // an empty object.
  const uint32_t objBytes = gor.numObjBytes < 0 ? length : uint32_t(gor.numObjBytes);
  const uint32_t received = gor.received < 0 ? length : uint32_t(gor.received);

  std::vector<uint8_t> resp;
  put_word(resp, 0);
  put_word(resp, 0);
  put_word(resp, ose::arena::toWord32(buffer));
  put_word(resp, 1u << 26 | kGorBytes);  // rDma
  put_word(resp, kDleChip << 28 | kGetObjectReturn << 21 | (gor.status & 0x1F) << 16 | 40);
  put_word(resp, 0);
  put_word(resp, gor.session & 0xFFFFF);
  put_word(resp,
           uint32_t(gor.first) << 31 | (gor.result & 7) << 26 | uint32_t(gor.passive) << 24 | (gor.stream & 0xFFFFFF));
  put_word(resp, OpeWorld::kSlot << 12);
  put_word(resp, gor.objSsn);
  put_word(resp, (received & 0xFFFF) << 16 | (gor.preambleWords & 0xF) << 12);
  put_word(resp, (gor.sessStat & 0xF) << 24 | (objBytes & 0xFFFF));
  put_word(resp, gor.vsId & 0xFFF);
  C14RespWrap wrap;
  wrap.msg = resp.data();
  wrap.length = uint32_t(resp.size());
  // The response lives on this stack frame, so the engine cannot use its words once this call has
  // returned.
  ope.GetObject(&wrap);
  return buffer;
}

// A buffer counts as back if it was posted more than once or if the pool no longer has it in use.
// It is then dropped from `delivered_`, so `deliver` may pick it again.
bool OpeWorld::returned(void* buffer) {
  // Given back with the gate open: posted again.
  size_t posts = 0;
  for (void* p : gorVi.posted) posts += p == buffer;
  const bool back = posts > 1 || !gor_.ownsInUse(buffer);
  if (back) delivered_.erase(buffer);
  return back;
}

void OpeWorld::rxObj(uint32_t session, uint32_t handle, uint32_t userContext, uint32_t policyOffset) {
  MFP::RxObjCmd cmd;
  cmd.session = session;
  cmd.handle = handle;
  cmd.policyOffset = policyOffset;
  EXPECT_TRUE(cmd.viSendCb(&mfp, keep_reply, userContext));
}

void OpeWorld::txObj(const MFP::TxObjCmd& cmd) {
  // Sending is done on a copy because the caller's command is const.
  MFP::TxObjCmd copy = cmd;
  EXPECT_TRUE(copy.viSendCb(&mfp, keep_reply, 0x99));
}

void OpeWorld::freeObj(uint32_t session) {
  MFP::FreeObjCmd cmd;
  cmd.session = session;
  // No reply function is passed, so freeing a session adds nothing to `delivered`.
  EXPECT_TRUE(cmd.viSendCb(&mfp, nullptr, 0));
}

void OpeWorld::respond(size_t index, uint32_t status, const std::vector<uint32_t>& words, uint32_t acks) {
  // Taken as a copy: the callback may make the engine send more commands, which could move the
  // stored ones.
  const C14ViDouble::Command sent = vi.commands.at(index);
  const uint32_t first = word_at(sent.msg, 0);
  std::vector<uint8_t> resp(C14RespWrap::kMsgOffset, 0);
  // The answer is derived from the command's own first word: the top four bits are kept, and the
  // 7-bit code in bits 27-21 goes up by 32, so a command with code 85 is answered with 117. Status
  // and flags fill the bits below.
  put_word(resp,
           (first & 0xF0000000) | (((first >> 21) + 32) & 0x7F) << 21 | (status & 0x1F) << 16 | (acks & 0xF) << 12);
  put_word(resp, 0);
  for (uint32_t w : words) put_word(resp, w);
  C14RespWrap wrap;
  wrap.msg = resp.data();
  wrap.length = uint32_t(resp.size());
  ASSERT_NE(sent.callback, nullptr) << "command " << index << " wants no response";
  sent.callback(&vi, sent.user, &wrap, sent.userHandle);
}

// A test can note the number of commands before a step and pass it as `from` to see just what that
// step sent. A `from` past the end gives an empty list.
std::vector<uint32_t> OpeWorld::words(size_t from) const {
  std::vector<uint32_t> out;
  for (size_t i = from; i < vi.commands.size(); ++i) out.push_back(word_at(vi.commands[i].msg, 0));
  return out;
}

}  // namespace duza::test
