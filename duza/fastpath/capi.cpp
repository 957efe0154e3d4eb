// The public-key interface: one Nitrox instruction per operation, handed to
// the driver through the device layer, completion polled by the caller.
#include <cstring>
#include <initializer_list>

#include "duza/fastpath/fp_output.h"
#include "duza/fastpath/tls_crypto.h"
#include "kos/ddal.h"
#include "ose/arena.h"
#include "ose/bytes.h"

namespace duza {
namespace {

constexpr const char* kCapi = "CAPI";
constexpr uint32_t kQueryCores = 0x40000014;
constexpr uint32_t kSend = 0x40000004;
constexpr uint32_t kFinish = 0x40000005;

constexpr uint8_t kOpRandom = 0x01;
constexpr uint8_t kOpRsaPrivate = 0x13;
constexpr uint8_t kOpRsaPublic = 0x17;
constexpr uint8_t kModeGather = 0x80;
constexpr uint32_t kLatencyPerCore = 2550;  // microseconds
constexpr uint32_t kPollPerLatency = 87;
constexpr uint32_t kRsaPrivateWait = 658, kRsaPublicWait = 125;
constexpr uint32_t kCompletionBytes = 8;
constexpr uint32_t kGroupBytes = 40, kListHeaderBytes = 8, kScatterSlotBytes = 16;
constexpr uint32_t kKeyHeaderBytes = 8;
constexpr uint16_t kModulusWordBytes = 8;  // the device counts the modulus in words
constexpr uint16_t kPreMasterWords = 6;    // the 48-byte message of an RSA block, in 8-byte words

template <class T>
T* at(uint32_t address) {
  return reinterpret_cast<T*>(uintptr_t(address));
}

// A 32-bit arena address sign-extended, as the device takes addresses.
void put_address(uint8_t* p, size_t off, uint32_t address) { ose::put64(p, off, uint64_t(int64_t(int32_t(address)))); }
uint32_t get_address(const uint8_t* p, size_t off) { return uint32_t(ose::get64(p, off)); }

void set_not_done(uint8_t* completion) { std::memset(completion, 0xFF, kCompletionBytes); }

void put_instruction(uint8_t* at, uint8_t opcode, uint8_t mode, uint16_t p1, uint16_t p2, uint16_t p3, uint32_t input,
                     uint32_t result, uint32_t context) {
  at[0] = opcode;
  at[1] = mode;
  ose::put16(at, 2, p1);
  ose::put16(at, 4, p2);
  ose::put16(at, 6, p3);
  put_address(at, 8, input);
  put_address(at, 16, result);
  put_address(at, 24, context);
}

// Copies the head and tail bytes the device left in the scatter slots of the
// result area into place at each scatter component's unaligned ends.
void copy_scatter_ends(const uint8_t* instruction) {
  const uint8_t* list = at<const uint8_t>(get_address(instruction, 8));
  const uint8_t* slot = at<const uint8_t>(get_address(instruction, 16));
  const uint32_t gathers = ose::get16(list, 4), scatters = ose::get16(list, 6);
  const uint8_t* groups = list + kListHeaderBytes + (gathers + 3) / 4 * kGroupBytes;
  for (uint32_t i = 0; i < scatters; ++i, slot += kScatterSlotBytes) {
    const uint8_t* group = groups + i / 4 * kGroupBytes;
    const uint32_t length = ose::get16(group, 2 * (i % 4));
    if (length == 0) return;
    const uint32_t address = get_address(group, 8 + 8 * (i % 4));
    const uint32_t end = address + length;
    std::memcpy(at<uint8_t>(address), slot, 8 - address % 8);
    std::memcpy(at<uint8_t>(end - end % 8), slot + 8, end % 8);
  }
}

constexpr uint32_t kMessageLimit = 65535;
constexpr uint32_t kHandshakeResultOffset = 1016;
constexpr uint16_t kHandshakeParam3 = 16;  // bytes 6 and 7: 0, 16
constexpr uint32_t kRandomBytes = 32, kMasterBytes = 48, kSlotBytes = 16;
constexpr uint32_t kServerFullWait = 793, kClientFullWait = 135, kResumeWait = 87;
constexpr uint8_t kResumeClears = 0x40;
constexpr uint16_t kRc4Variant7 = 0x8000;

struct Component {
  uint32_t length;
  uint32_t address;
};

// The gather and scatter list at `list`: the header, the gather components
// in groups of four, then the scatter components in groups of four.
void put_list(uint8_t* list, std::initializer_list<Component> gather, std::initializer_list<Component> scatter) {
  const uint32_t groups = uint32_t((gather.size() + 3) / 4 + (scatter.size() + 3) / 4);
  std::memset(list, 0, kListHeaderBytes + groups * kGroupBytes);
  ose::put16(list, 4, uint16_t(gather.size()));
  ose::put16(list, 6, uint16_t(scatter.size()));
  uint8_t* group = list + kListHeaderBytes;
  for (const auto* components : {&gather, &scatter}) {
    uint32_t i = 0;
    for (const Component& c : *components) {
      uint8_t* at = group + i / 4 * kGroupBytes;
      ose::put16(at, 2 * (i % 4), uint16_t(c.length));
      put_address(at, 8 + 8 * (i % 4), c.address);
      ++i;
    }
    group += (components->size() + 3) / 4 * kGroupBytes;
  }
}

// The Finished record's length (message and MAC) and the area reserved for
// it, per bulk cipher: room for the padding of a block cipher.
struct Finished {
  uint32_t length, area;
};
Finished finished_of(const capiArg_t& arg) {
  const uint32_t l = (arg.proto == kTlsProtoSsl3 ? 40 : 16) + (arg.hash == 1 ? 16 : 20);
  switch (arg.bulkCipher) {
    case 0: return {l, (l + 7) / 8 * 8};
    case 1: return {l, (l + 8) / 8 * 8};
    default: return {l, (l + 16) / 16 * 16};
  }
}

// The two result lengths the caller reads: the area, the record itself for
// RC4.
void put_result_lengths(const capiArg_t& arg, const Finished& f) {
  const uint16_t length = uint16_t(arg.bulkCipher == 0 ? f.length : f.area);
  *at<uint16_t>(arg.result1Len) = length;
  *at<uint16_t>(arg.result2Len) = length;
}

uint16_t rc4_variant7_bit(const capiArg_t& arg) { return arg.bulkCipher == 0 && arg.variant == 7 ? kRc4Variant7 : 0; }

}  // namespace

const char* capi_rcToString(uint32_t rc) {
  switch (rc) {
    case CAPI_OK: return "OK";
    case CAPI_BAD_RECORD: return "BAD_RECORD";
    case CAPI_BAD_SIZE_OR_DLEN_VAL: return "BAD_SIZE_OR_DLEN_VAL";
    case CAPI_BAD_PKCS_PAD_OR_LENGTH: return "BAD_PKCS_PAD_OR_LENGTH";
    case CAPI_BAD_PKCS_TYPE: return "BAD_PKCS_TYPE";
    case CAPI_NOT_DONE: return "NOT_DONE";
    case CAPI_BAD_IOCTL: return "BAD_IOCTL";
    case CAPI_KEY_ALLOC_FAILURE: return "KEY_ALLOC_FAILURE";
    case CAPI_BAD_KEY_HANDLE: return "BAD_KEY_HANDLE";
    case CAPI_ILLEGAL_INPUT_LENGTH: return "ILLEGAL_INPUT_LENGTH";
    case CAPI_ILLEGAL_OUTPUT_LENGTH: return "ILLEGAL_OUTPUT_LENGTH";
    case CAPI_ILLEGAL_KEY_LENGTH: return "ILLEGAL_KEY_LENGTH";
    case CAPI_ILLEGAL_INPUT_ALIGNMENT: return "ILLEGAL_INPUT_ALIGNMENT";
    default: return "unknown code";
  }
}

const char* nitrox1_err(int32_t code) {
  static const char* const kTexts[] = {
      "Nitrox device has not been started",
      "Nitrox device driver memory allocation failure",
      "Nitrox device driver received a bad control parameter",
      "Nitrox device has already been started",
      "Nitrox device driver failed to deallocate memory",
      "Nitrox device driver couldn't locate microcode in instruction",
      "Nitrox device driver failed to find microcode data",
      "Nitrox boot microcode load failed",
      "Nitrox device returned an invalid number of cores",
      "Nitrox device failed to execute the boot init instruction",
      "Nitrox device failed to execute boot setup instruction",
      "Nitrox admin microcode load failed",
      "Nitrox device failed to execute admin setup instruction",
      "Nitrox main microcode load failed",
      "Nitrox device returned an invalid number of cores for normal operation",
      "Nitrox device driver failed to initialize key memory",
      "Nitrox device driver failed to allocate memory for key memory init operation",
      "Nitrox device driver failed to send instruction to the device",
      "Nitrox device driver failed to administrative send instruction to the device",
      "Nitrox device driver failed to send init key memory request to the device",
      "Nitrox device driver failed to send boot init instruction to the device",
      "Nitrox device driver failed to send boot setup ucode instruction to the device",
      "Nitrox device driver did not recognize the requested operation",
  };
  constexpr int32_t kFirst = 0x1A000000;
  const int64_t index = int64_t(code) - kFirst;
  if (index >= 0 && index < int64_t(std::size(kTexts))) return kTexts[index];
  return kos::ddal_err(code);
}

uint16_t capi_pkeyModLen(const uint8_t* blob, uint16_t length) {
  const bool crt = (blob[1] & 1) != 0;
  return uint16_t(crt ? (2 * uint32_t(length) - 16) / 5 : (uint32_t(length) - 8) / 2);
}

uint8_t capi_handshakeOpcode(uint32_t hash, uint32_t proto, uint32_t bulkCipher, uint32_t variant) {
  uint8_t opcode;
  switch (bulkCipher) {
    case 0: opcode = variant == 1 || variant == 7 ? 0xE4 : 0xE0; break;
    case 1: opcode = variant == 1 ? 0xF4 : variant == 2 ? 0xF8 : variant == 3 ? 0xFC : 0xF0; break;
    default: opcode = 0xE8; break;
  }
  if (hash == 1) opcode |= 0x01;
  if (proto == kTlsProtoSsl3) opcode |= 0x02;
  return opcode;
}

uint8_t capi_completionCode(const uint8_t* completion) {
  return __atomic_load_n(completion + kCompletionBytes - 1, __ATOMIC_ACQUIRE);
}

bool Capi::init(kos::DdalClient* ddal, kos::DdalHandle* nitrox, ose::PROCESS owner) {
  if (ddal == nullptr) {
    fp::fp_errorLine(kCapi, __LINE__, "CapiHw: ddalHandle is NULL in init()!");
    return false;
  }
  if (nitrox == nullptr) {
    fp::fp_errorLine(kCapi, __LINE__, "CapiHw: fd is NULL in init()!");
    return false;
  }
  ddal_ = ddal;
  device_ = nitrox;
  owner_ = owner;
  uint32_t cores = 0;
  if (kos::ddal_sync_ioctl(&ddal_, &device_, kQueryCores, nullptr, 0, &cores, sizeof cores) != kos::DDAL_SUCCESS)
    return false;
  initialised_ = 1;
  maxLatency_ = cores * kLatencyPerCore;
  pollLimit_ = cores * kLatencyPerCore / kPollPerLatency + 2;
  return true;
}

capiRc_t Capi::sendInstruction(uint8_t* instruction, uint32_t* handle) {
  const uint32_t request[2] = {ose::toWord32(instruction), uint32_t(owner_)};
  const int32_t rc = kos::ddal_sync_ioctl(&ddal_, &device_, kSend, request, sizeof request, handle, sizeof *handle);
  if (rc == kos::DDAL_SUCCESS) return CAPI_OK;
  *handle = uint32_t(rc);
  return CAPI_BAD_IOCTL;
}

capiRc_t Capi::finishCall(const uint8_t* instruction, uint32_t handle) {
  if (kos::ddal_sync_ioctl(&ddal_, &device_, kFinish, &handle, sizeof handle, nullptr, 0) != kos::DDAL_SUCCESS)
    return CAPI_BAD_IOCTL;
  if (instruction[1] & kModeGather) copy_scatter_ends(instruction);
  return CAPI_OK;
}

uint32_t Capi::pollUntilDone(const uint8_t* completion, uint32_t wait) const {
  for (uint32_t reads = 0; reads < pollLimit_; ++reads) {
    ose::delay(wait / 1000 + 1);
    const uint8_t code = capi_completionCode(completion);
    if (code < CAPI_NOT_DONE) return code;
  }
  return CAPI_NOT_DONE;
}

capiRc_t Capi::random(uint8_t* instruction, uint16_t length, uint8_t* output, uint8_t** completion, uint32_t* wait,
                      uint32_t* handle) {
  put_instruction(instruction, kOpRandom, 1, uint16_t(length / 8), 0, 0, 0, ose::toWord32(output), 0);
  *completion = output + length;
  set_not_done(*completion);
  *wait = kCapiRandomWait;
  return sendInstruction(instruction, handle);
}

capiRc_t Capi::rsaEncrypt(const capiArg_t& arg) {
  const bool priv = arg.further[CAPI_RSA_KEY_TYPE] == kCapiPrivateKey;
  const uint32_t key = arg.further[CAPI_RSA_KEY];
  const uint16_t keyLen = uint16_t(arg.further[CAPI_RSA_KEY_LEN]);
  // A blob shorter than its header, or a key of no whole modulus word, has
  // no modulus length the device could take: the completion word would
  // land anywhere.
  if (priv && keyLen < kKeyHeaderBytes) return CAPI_ILLEGAL_KEY_LENGTH;
  const uint16_t m = priv ? capi_pkeyModLen(at<const uint8_t>(key), keyLen) : uint16_t(keyLen / 2);
  if (m < kModulusWordBytes) return CAPI_ILLEGAL_KEY_LENGTH;
  const bool crt = priv && (at<const uint8_t>(key)[1] & 1) != 0;
  const bool small = m <= 128;
  uint8_t* buf = at<uint8_t>(arg.cryptoBuf);
  uint8_t* instruction = buf + kCapiInstructionOffset;
  const uint8_t size = uint8_t((small ? m / 8 - 1 : m / 8 - 17) | (crt ? 0x80 : 0));
  const uint16_t p1 = uint16_t(uint8_t(arg.further[CAPI_RSA_BLOCK_TYPE]) << 8 | size);
  put_instruction(instruction, priv ? kOpRsaPrivate : kOpRsaPublic, small ? 0x84 : 0x82, p1, 0x4000, kPreMasterWords,
                  arg.cryptoBuf + kCapiGatherOffset, arg.result1, 0);

  // Two gather components: the block, then the key's components (behind a
  // private blob's header, so no more than the blob holds).
  uint8_t* list = buf + kCapiGatherOffset;
  std::memset(list, 0, kListHeaderBytes + kGroupBytes);
  ose::put16(list, 4, 2);
  ose::put16(list, kListHeaderBytes, m);
  ose::put16(list, kListHeaderBytes + 2, uint16_t(priv ? keyLen - kKeyHeaderBytes : keyLen));
  put_address(list, kListHeaderBytes + 8, arg.further[CAPI_RSA_INPUT]);
  put_address(list, kListHeaderBytes + 16, priv ? key + kKeyHeaderBytes : key);

  uint8_t* completion = at<uint8_t>(arg.result1) + m;
  set_not_done(completion);
  *at<uint32_t>(arg.completion) = ose::toWord32(completion);
  *at<uint32_t>(arg.wait) = priv ? kRsaPrivateWait : kRsaPublicWait;
  return sendInstruction(instruction, at<uint32_t>(arg.handle));
}

capiRc_t Capi::sendHandshake(const capiArg_t& arg, uint32_t completionOffset, uint32_t wait) {
  uint8_t* buf = at<uint8_t>(arg.cryptoBuf);
  uint8_t* completion = buf + completionOffset;
  set_not_done(completion);
  *at<uint32_t>(arg.completion) = ose::toWord32(completion);
  *at<uint32_t>(arg.wait) = wait;
  return sendInstruction(buf + kCapiInstructionOffset, at<uint32_t>(arg.handle));
}

capiRc_t Capi::rsaServerFull(const capiArg_t& arg) {
  const uint32_t* w = arg.further;
  const uint32_t key = w[CAPI_SRV_KEY];
  if (w[CAPI_SRV_KEY_LEN] < kKeyHeaderBytes) return CAPI_ILLEGAL_KEY_LENGTH;
  const uint16_t m = capi_pkeyModLen(at<const uint8_t>(key), uint16_t(w[CAPI_SRV_KEY_LEN]));
  if (m < kModulusWordBytes) return CAPI_ILLEGAL_KEY_LENGTH;
  const uint32_t total = arg.msgALen + arg.msgBLen + w[CAPI_SRV_CERT_SHD_LEN] + w[CAPI_SRV_CKE_LEN];
  if (total > kMessageLimit) return CAPI_ILLEGAL_INPUT_LENGTH;
  const bool small = m <= 128;
  const Finished f = finished_of(arg);
  uint8_t* buf = at<uint8_t>(arg.cryptoBuf);
  put_instruction(buf + kCapiInstructionOffset, capi_handshakeOpcode(arg.hash, arg.proto, arg.bulkCipher, arg.variant),
                  small ? 0x85 : 0x83, uint16_t(total),
                  uint16_t((small ? m / 8 - 1 : m / 8 - 17) | rc4_variant7_bit(arg)), kHandshakeParam3,
                  arg.cryptoBuf + kCapiGatherOffset, arg.cryptoBuf + kHandshakeResultOffset, arg.cryptoBuf);
  put_list(buf + kCapiGatherOffset,
           {{kKeyHeaderBytes, key},
            {m, w[CAPI_SRV_ENC_PRE_MASTER]},
            {kRandomBytes, arg.clientRandom},
            {kRandomBytes, arg.serverRandom},
            {arg.msgALen, arg.msgA},
            {arg.msgBLen, arg.msgB},
            {w[CAPI_SRV_CERT_SHD_LEN], w[CAPI_SRV_CERT_SHD]},
            {w[CAPI_SRV_CKE_LEN], w[CAPI_SRV_CKE]}},
           {{f.area, arg.result2}, {f.area, arg.result1}, {kMasterBytes, arg.masterSecret}});
  put_result_lengths(arg, f);
  return sendHandshake(arg, kHandshakeResultOffset + 3 * kSlotBytes, kServerFullWait);
}

capiRc_t Capi::otherFull(const capiArg_t& arg) {
  const uint32_t* w = arg.further;
  const uint32_t total = arg.msgALen + arg.msgBLen + w[CAPI_CLI_CERT_LEN] + w[CAPI_CLI_OPTIONAL_LEN] +
                         w[CAPI_CLI_SHD_LEN] + w[CAPI_CLI_CKE_LEN];
  if (total > kMessageLimit) return CAPI_ILLEGAL_INPUT_LENGTH;
  const Finished f = finished_of(arg);
  uint8_t* buf = at<uint8_t>(arg.cryptoBuf);
  put_instruction(buf + kCapiInstructionOffset, capi_handshakeOpcode(arg.hash, arg.proto, arg.bulkCipher, arg.variant),
                  0x8A, uint16_t(total), uint16_t((w[CAPI_CLI_PRE_MASTER_LEN] / 4 - 1) | rc4_variant7_bit(arg)),
                  kHandshakeParam3, arg.cryptoBuf + kCapiGatherOffset, arg.cryptoBuf + kHandshakeResultOffset,
                  arg.cryptoBuf);
  const Component head[] = {{kRandomBytes, arg.clientRandom},
                            {kRandomBytes, arg.serverRandom},
                            {arg.msgALen, arg.msgA},
                            {arg.msgBLen, arg.msgB},
                            {w[CAPI_CLI_CERT_LEN], w[CAPI_CLI_CERT]}};
  const Component optional = {w[CAPI_CLI_OPTIONAL_LEN], w[CAPI_CLI_OPTIONAL]};
  const Component shd = {w[CAPI_CLI_SHD_LEN], w[CAPI_CLI_SHD]}, cke = {w[CAPI_CLI_CKE_LEN], w[CAPI_CLI_CKE]};
  const std::initializer_list<Component> scatter = {
      {f.area, arg.result2}, {f.area, arg.result1}, {kMasterBytes, arg.masterSecret}};
  if (optional.length != 0) {
    put_list(buf + kCapiGatherOffset, {head[0], head[1], head[2], head[3], head[4], optional, shd, cke}, scatter);
  } else {
    put_list(buf + kCapiGatherOffset, {head[0], head[1], head[2], head[3], head[4], shd, cke}, scatter);
  }
  put_result_lengths(arg, f);
  return sendHandshake(arg, kHandshakeResultOffset + 3 * kSlotBytes, kClientFullWait);
}

capiRc_t Capi::resume(const capiArg_t& arg) {
  const uint32_t total = arg.msgALen + arg.msgBLen;
  if (total > kMessageLimit) return CAPI_ILLEGAL_INPUT_LENGTH;
  const Finished f = finished_of(arg);
  uint8_t* buf = at<uint8_t>(arg.cryptoBuf);
  const uint8_t opcode = capi_handshakeOpcode(arg.hash, arg.proto, arg.bulkCipher, arg.variant) & ~kResumeClears;
  put_instruction(buf + kCapiInstructionOffset, opcode, 0x8C, uint16_t(total), rc4_variant7_bit(arg), kHandshakeParam3,
                  arg.cryptoBuf + kCapiGatherOffset, arg.cryptoBuf + kHandshakeResultOffset, arg.cryptoBuf);
  put_list(buf + kCapiGatherOffset,
           {{kMasterBytes, arg.masterSecret},
            {kRandomBytes, arg.clientRandom},
            {kRandomBytes, arg.serverRandom},
            {arg.msgALen, arg.msgA},
            {arg.msgBLen, arg.msgB}},
           {{f.area, arg.result1}, {f.area, arg.result2}});
  put_result_lengths(arg, f);
  return sendHandshake(arg, kHandshakeResultOffset + 2 * kSlotBytes, kResumeWait);
}

}  // namespace duza
