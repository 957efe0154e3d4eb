// One-off guided commands to the NPs' tree search engine and memory: the
// queue of tree walks the L2 address module has the picocode run (purges of
// learned MAC addresses by VLAN, trunk or port), and the direct and
// indirect reads of tree-search memory of the debug module, each answered
// with the data read. Traces go to UTIL.
#pragma once

#include <cstdint>

#include "hal/agent/utils/np4gsx/aso_direct_objects.h"
#include "hal/agent/utils/np4gsx/aso_object.h"
#include "loadmod/heap/memory.h"

namespace hal {

// One tree walk. It lies in the arena: the command names its operand by
// arena address.
struct SvcMod_ASO_TmsRABI_Request : SvcMod_ASO_Request_Queue_Object::Request, loadmod::ArenaObject {
  uint8_t operand[4] = {};  // big-endian
  uint16_t tree = 0;
  uint16_t parm1 = 0;
  uint16_t parm2 = 0;
  uint16_t actionCode = 0;
};

// The queue of tree walks, keyed {0, 0}; it answers no one.
class SvcMod_ASO_TmsRABI_Object : public SvcMod_ASO_Request_Queue_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_TmsRABI_Object";
  static constexpr uint16_t kSigDel2 = 143, kAmsVlanSelect = 152;
  static constexpr uint32_t kFrameBytes = 1500;
  // What an address purge selects.
  enum : uint8_t { PURGE_VLAN = 1, PURGE_TRUNK = 2, PURGE_PORT = 3 };

  SvcMod_ASO_TmsRABI_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key)
      : SvcMod_ASO_Request_Queue_Object(table, key) {}

  // Operand kind << 28 | VLAN id << 16 | value.
  void addAmsVlanSelectReq(uint16_t tree, uint8_t kind, uint32_t vlanId, uint16_t value, uint16_t npMask);
  // Operand b << 16 | c, parameter 1 e << 8 | f, parameter 2 a << 8 | d.
  void addSigDel2Req(uint16_t tree, uint8_t a, uint16_t b, uint16_t c, uint8_t d, uint8_t e, uint8_t f,
                     uint16_t npMask);
  bool asoQuery(np_mask_t npMask) override;

  SvcMod_ASO_TmsRABI_Request* m_rabiRequest() const { return static_cast<SvcMod_ASO_TmsRABI_Request*>(inProgress); }

 protected:
  const char* timeoutText() const override;
  const char* unlinkedText() const override;

 private:
  void queue(uint16_t tree, uint32_t operand, uint16_t parm1, uint16_t parm2, uint16_t actionCode, uint16_t npMask);
};

// The read descriptors the debug module fills, handed to the driver as
// 32-bit words in this order.
struct aso_tms_read_direct_s {
  static constexpr uint32_t kBytes = 36;
  uint32_t width = 0, address = 0, accessMode = 0, count = 0, height = 0, offset = 0, elementSize = 0, data = 0,
           startElement = 0;
};
struct aso_tms_read_indirect_s {
  static constexpr uint32_t kBytes = 32;
  uint32_t ordinal = 0, count = 0, accessMode = 0, memoryType = 0, offset = 0, elementSize = 0, data = 0,
           startElement = 0;
};

// A read of tree-search memory for a debug request, or a view of a tree's
// leaves, answered with the data: the NP's answer (command type, completion code, element size (16
// at 2), element count (16 at 4), the elements from 8) is copied into the
// request at kReplyData, within the request and at most mostBytes().
class SvcMod_ASO_TmsRead_Object : public SvcMod_ASO_Query_Object {
 public:
  static constexpr uint32_t kMaxReadBytes = 256, kFrameBytes = 1500;
  void queryResults(uint32_t length, const uint8_t* data) override;

 protected:
  using SvcMod_ASO_Query_Object::SvcMod_ASO_Query_Object;
  // Formats and sends the read.
  bool sendRead(np_mask_t npMask, bool direct, const uint8_t* descriptor);
  virtual uint32_t replyData() const = 0;
  virtual uint32_t mostBytes() const { return kMaxReadBytes; }
  virtual uint32_t descriptorData() const = 0;
  virtual const char* resultsText() const = 0;
};

class SvcMod_ASO_TmsReadDirect_Object : public SvcMod_ASO_TmsRead_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_TmsReadDirect_Object";
  static constexpr ose::SIGSELECT kReply = 4905;
  static constexpr uint32_t kReplyData = 52;
  SvcMod_ASO_TmsReadDirect_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key)
      : SvcMod_ASO_TmsRead_Object(table, key) {}
  bool asoQuery(np_mask_t npMask) override;
  aso_tms_read_direct_s read;

 protected:
  uint32_t replyData() const override { return kReplyData; }
  uint32_t descriptorData() const override { return read.data; }
  const char* resultsText() const override;
};

class SvcMod_ASO_TmsReadIndirect_Object : public SvcMod_ASO_TmsRead_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_TmsReadIndirect_Object";
  static constexpr ose::SIGSELECT kReply = 4907;
  static constexpr uint32_t kReplyData = 48;
  SvcMod_ASO_TmsReadIndirect_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key)
      : SvcMod_ASO_TmsRead_Object(table, key) {}
  bool asoQuery(np_mask_t npMask) override;
  aso_tms_read_indirect_s read;

 protected:
  uint32_t replyData() const override { return kReplyData; }
  uint32_t descriptorData() const override { return read.data; }
  const char* resultsText() const override;
};

// A walk of a tree for a debug request: each view answers the leaf that
// follows the last shown (its first kLeafBytes at kReplyData).
class SvcMod_ASO_TableWalk_Object : public SvcMod_ASO_TmsRead_Object {
 public:
  static constexpr const char* kType = "SvcMod_ASO_TableWalk_Object";
  static constexpr ose::SIGSELECT kReply = 4903;
  static constexpr uint32_t kReplyData = 38, kLeafBytes = 128;
  SvcMod_ASO_TableWalk_Object(SvcMod_ASO_Object_Table* table, const aso_object_key_t& key)
      : SvcMod_ASO_TmsRead_Object(table, key) {}
  bool asoQuery(np_mask_t npMask) override;
  uint8_t tree = 0;
  uint16_t leafWidth = 0;

 protected:
  uint32_t replyData() const override { return kReplyData; }
  uint32_t mostBytes() const override { return kLeafBytes; }
  uint32_t descriptorData() const override { return tree; }
  const char* resultsText() const override;
};

using SvcMod_ASO_TableWalk_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_TableWalk_Object>;
using SvcMod_ASO_TmsRABI_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_TmsRABI_Object>;
using SvcMod_ASO_TmsReadDirect_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_TmsReadDirect_Object>;
using SvcMod_ASO_TmsReadIndirect_Object_Table = SvcMod_ASO_Kind_Table<SvcMod_ASO_TmsReadIndirect_Object>;

}  // namespace hal
