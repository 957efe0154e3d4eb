// The public-key interface: one Nitrox instruction per operation, handed to
// the driver through the device layer, completion polled by the caller.
#include <cstring>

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
constexpr uint16_t kPreMasterWords = 6;  // the 48-byte message of an RSA block, in 8-byte words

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
  const uint16_t m = priv ? capi_pkeyModLen(at<const uint8_t>(key), keyLen) : uint16_t(keyLen / 2);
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

}  // namespace duza
