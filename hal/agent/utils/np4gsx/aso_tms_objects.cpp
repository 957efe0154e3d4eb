// The tree-search request kinds.

#include "hal/agent/utils/np4gsx/aso_tms_objects.h"

#include <cstring>
#include <new>

#include "hal/agent/haltrace.h"
#include "hal/agent/support/np4gsx/aso/ss/ose/np_ss_buf.h"
#include "hal/agent/utils/np4gsx/aso_request.h"
#include "hal/agent/utils/np4gsx/aso_text.h"
#include "hw/np4gs3/npdd.h"
#include "ose/arena.h"
#include "ose/bytes.h"

// Formats tree-search commands as guided frames, sends them to the NPs and copies read answers
// into the reply signal. Each asoQuery lays out its command or descriptor, has guided_frame put it
// in a raw buffer and passes that buffer to send_frame. Tree walk requests are queued first and
// sent from the object's current request. The read kinds and the table walk share this send path,
// and differ in their descriptors and trace texts.
#define TMS_TRACE(level, ...) HALTRACE(HAL_COMP_UTIL, level, __VA_ARGS__)

namespace hal {
namespace {

namespace npdd = hw::np4gs3;

constexpr uint32_t kTreeWalkBytes = 28;

// A guided frame in a raw buffer, its command formatted by `format`: the
// buffer, or null (traced, the buffer given back).
template <class Format>
uint8_t* guided_frame(uint32_t bytes, const char* formatText, Format format) {
  // The buffer belongs to this function until it is returned, so the path where formatting fails
  // has to give it back.
  uint8_t* rbuf = np_ss_get_Rbuf(bytes);
  if (!rbuf) {
    TMS_TRACE(HAL_LVL_ERR, "np_ss_get_Rbuf failed");
    return nullptr;
  }
  // The frame header has to be in place before format runs, as the command is added to a frame
  // already set up.
  npdd::np_msg_setup_guided_frame(rbuf, 0, 0, 4, 0);
  const uint32_t rc = format(rbuf);
  if (rc) {
    TMS_TRACE(HAL_LVL_ERR, formatText, rc, asoRcToText(rc));
    np_ss_ret_Rbuf(rbuf);
    return nullptr;
  }
  return rbuf;
}

// Sends the frame to the NPs of the mask (the driver takes the buffer).
bool send_frame(const SvcMod_ASO_Object& o, uint8_t* rbuf, np_mask_t npMask) {
  // The object's correlator goes into the request header, so that the answer can be matched to
  // this object.
  npdd::np_correlator_s corr;
  npdd::np_correlator_init(&corr, o.correlator);
  const uint32_t rc = npdd::np_msg_send_to_ts(
      rbuf,
      npdd::np_req_header(o.table->userHandle, corr.value, npdd::NP_DEST_NP_MASK, npMask, npdd::NP_RESPONSE_UPCALL));
  // A failed send only traces: the buffer is no longer ours, and returning it here would give it
  // back twice.
  return asoSucceeded(rc, HAL_COMP_UTIL, "np_msg_send_to_ts error: rc: 0x%0X (%s)");
}

}  // namespace

// ---------------------------------------------------------------------------
// Tree walks

void SvcMod_ASO_TmsRABI_Object::queue(uint16_t tree, uint32_t operand, uint16_t parm1, uint16_t parm2,
                                      uint16_t actionCode, uint16_t npMask) {
  // Allocated with nothrow, so running out of memory drops the request with a trace instead of
  // throwing; the caller is not told.
  auto* request = new (std::nothrow) SvcMod_ASO_TmsRABI_Request;
  if (!request) {
    TMS_TRACE(HAL_LVL_ERR, "can't allocate rabiRequest");
    return;
  }
  ose::put32(request->operand, 0, operand);
  request->tree = tree;
  request->parm1 = parm1;
  request->parm2 = parm2;
  request->actionCode = actionCode;
  request->npMask = npMask;
  // The list takes over the request, so it must be complete by now and not be touched afterwards.
  enqueue(request);
}

void SvcMod_ASO_TmsRABI_Object::addAmsVlanSelectReq(uint16_t tree, uint8_t kind, uint32_t vlanId, uint16_t value,
                                                    uint16_t npMask) {
  // Packs the operand as kind in the top 4 bits, VLAN from bit 16 and value below: kind 2, VLAN 5,
  // value 7 give 0x20050007. The VLAN is not masked, so it must stay under 4096 or it would run
  // into kind.
  queue(tree, uint32_t(kind) << 28 | vlanId << 16 | value, 0, 0, kAmsVlanSelect, npMask);
}

void SvcMod_ASO_TmsRABI_Object::addSigDel2Req(uint16_t tree, uint8_t a, uint16_t b, uint16_t c, uint8_t d, uint8_t e,
                                              uint8_t f, uint16_t npMask) {
  // Bytes are paired high then low: e = 1 and f = 2 make parm1 0x0102, a = 3 and d = 4 make parm2
  // 0x0304.
  queue(tree, uint32_t(b) << 16 | c, uint16_t(e << 8 | f), uint16_t(a << 8 | d), kSigDel2, npMask);
}

bool SvcMod_ASO_TmsRABI_Object::asoQuery(np_mask_t npMask) {
  // Sends the object's current request, so one must have been queued before the query starts.
  const SvcMod_ASO_TmsRABI_Request* request = m_rabiRequest();
  if (!request) {
    TMS_TRACE(HAL_LVL_ERR, "m_rabiRequest is NULL???");
    return false;
  }
  uint8_t command[kTreeWalkBytes] = {};
  ose::put8(command, 12, 0xFF);
  ose::put16(command, 14, request->tree);
  ose::put16(command, 16, request->parm1);
  ose::put16(command, 18, request->parm2);
  ose::put16(command, 20, 0x00FF);
  ose::put16(command, 22, request->actionCode);
  ose::put32(command, 24, ose::toWord32(request->operand));
  uint8_t* rbuf = guided_frame(kFrameBytes, "np_msg_fmt_read_and_branch_indirect error: rc: 0x%0X (%s)",
                               [&](uint8_t* b) { return npdd::np_msg_fmt_read_and_branch_indirect(b, command); });
  // A null buffer has already been traced, so the query just fails.
  return rbuf && send_frame(*this, rbuf, npMask);
}

const char* SvcMod_ASO_TmsRABI_Object::timeoutText() const {
  return "timing-out TmsRABI query, %s{0x%08X:0x%08X}, awaiting responses from 0x%04X";
}

const char* SvcMod_ASO_TmsRABI_Object::unlinkedText() const { return "m_rabiRequest isn't in the list?|!!"; }

// ---------------------------------------------------------------------------
// Reads

namespace {

// The read answer: element size (16 at 2), element count (16 at 4), the
// elements from 8.
constexpr uint32_t kAnswerElementSize = 2, kAnswerCount = 4, kAnswerData = 8;

// Does not know the size of its target: the caller's array must hold 4 bytes for each word listed.
void put_words(uint8_t* to, std::initializer_list<uint32_t> words) {
  uint32_t at = 0;
  for (uint32_t w : words) ose::put32(to, 4 * at++, w);
}

}  // namespace

// The descriptor must match the direct flag, as the two commands read different layouts. It may be
// a local of the caller, since the format call runs before this method returns.
bool SvcMod_ASO_TmsRead_Object::sendRead(np_mask_t npMask, bool direct, const uint8_t* descriptor) {
  TMS_TRACE(HAL_LVL_DEBUG, "asoQuery");
  uint8_t* rbuf =
      direct ? guided_frame(kFrameBytes, "np_msg_fmt_read_tsm_data_direct error: rc: 0x%0X (%s)",
                            [&](uint8_t* b) { return npdd::np_msg_fmt_read_tsm_data_direct(b, descriptor); })
             : guided_frame(kFrameBytes, "np_msg_fmt_read_tsm_data_indirect error: rc: 0x%0X (%s)",
                            [&](uint8_t* b) { return npdd::np_msg_fmt_read_tsm_data_indirect(b, descriptor); });
  return rbuf && send_frame(*this, rbuf, npMask);
}

void SvcMod_ASO_TmsRead_Object::queryResults(uint32_t length, const uint8_t* data) {
  // An answer too short for its 8-byte header counts as empty. Both fields are 16 bits wide, so
  // their product is at most 65535 * 65535 and fits 32 bits.
  const uint32_t elementSize = length >= kAnswerData ? ose::get16(data, kAnswerElementSize) : 0;
  const uint32_t count = length >= kAnswerData ? ose::get16(data, kAnswerCount) : 0;
  TMS_TRACE(HAL_LVL_DEBUG, resultsText(), elementSize, descriptorData(), count);
  ose::SIGNAL* reply = replySig ? replySig : requestSig;
  if (!reply || length < kAnswerData) return;
  // What the answer says it holds, within the answer, the reply and the
  // debug limit.
  uint32_t bytes = elementSize * count;
  const uint32_t answered = length - kAnswerData;
  // The comparison comes first because the unsigned subtraction would wrap for a reply smaller
  // than its data offset.
  const uint32_t room = ose::sigsize(&reply) > replyData() ? uint32_t(ose::sigsize(&reply)) - replyData() : 0;
  // Each limit cuts what the one before left, so the smallest wins. With 10 elements of 16 bytes
  // in an answer of 108 bytes, 160 is cut to the 100 that follow the header.
  for (uint32_t limit : {answered, room, mostBytes()}) {
    if (bytes <= limit) continue;
    TMS_TRACE(HAL_LVL_ERR, "%s{0x%08X:0x%08X}: read of %u bytes cut to %u", type(), key.first, key.second, bytes,
              limit);
    bytes = limit;
  }
  // Data is copied, not added as counters are, so a second answer would replace the first.
  std::memcpy(reinterpret_cast<uint8_t*>(reply) + replyData(), data + kAnswerData, bytes);
}

bool SvcMod_ASO_TmsReadDirect_Object::asoQuery(np_mask_t npMask) {
  uint8_t descriptor[aso_tms_read_direct_s::kBytes];
  const aso_tms_read_direct_s& r = read;
  // The order of the words is the command's layout. Nine words need 36 bytes, so a new field means
  // raising kBytes too.
  put_words(descriptor,
            {r.width, r.address, r.accessMode, r.count, r.height, r.offset, r.elementSize, r.data, r.startElement});
  return sendRead(npMask, true, descriptor);
}

const char* SvcMod_ASO_TmsReadDirect_Object::resultsText() const {
  return "queryResults, element_size: %u, p->data: 0x%08X, resp->cmd.rtd.data: 0x%08X";
}

bool SvcMod_ASO_TmsReadIndirect_Object::asoQuery(np_mask_t npMask) {
  uint8_t descriptor[aso_tms_read_indirect_s::kBytes];
  const aso_tms_read_indirect_s& r = read;
  // Eight words, 32 bytes, starting with the ordinal where the direct form has width and address.
  put_words(descriptor,
            {r.ordinal, r.count, r.accessMode, r.memoryType, r.offset, r.elementSize, r.data, r.startElement});
  return sendRead(npMask, false, descriptor);
}

const char* SvcMod_ASO_TmsReadIndirect_Object::resultsText() const {
  return "queryResults, element_size: %u, p->data: 0x%08X, resp->cmd.rtdi.data: 0x%08X";
}

bool SvcMod_ASO_TableWalk_Object::asoQuery(np_mask_t npMask) {
  TMS_TRACE(HAL_LVL_DEBUG, "asoQuery");
  // Not zeroed, so the words put below must cover all the bytes the driver reads.
  uint8_t descriptor[npdd::NP_VIEW_LEAVES_BYTES];
  put_words(descriptor, {tree, leafWidth, 1});
  uint8_t* rbuf = guided_frame(kFrameBytes, "np_msg_fmt_view_leaves error: rc: 0x%0X (%s)",
                               [&](uint8_t* b) { return npdd::np_msg_fmt_view_leaves(b, descriptor); });
  return rbuf && send_frame(*this, rbuf, npMask);
}

const char* SvcMod_ASO_TableWalk_Object::resultsText() const {
  return "queryResults, leaf bytes: %u, tree: %u, leaves: %u";
}

}  // namespace hal
