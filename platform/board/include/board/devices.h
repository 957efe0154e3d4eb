// The card's devices, as the device server "ddal" serves them and the BIOS
// entry "rootbios" reaches them directly. A device's id is its place in the
// card's table (from 1), the same for both. Names are lower-case; a query of
// a type matches it whatever its case (the client sends it lower-cased).
//
// The test device "testdev" (type "test", id 1). Its contract:
// - attributes: "version" is "1.0", "vendor" is "appliance";
// - information block (256 bytes): +0 the name and +32 the type (32 bytes
//   each, NUL-padded), +64 the version (16 bytes), +80 u32 the device id;
// - control through "ddal": TESTDEV_ECHO answers the request's data,
//   TESTDEV_VERSION 4 bytes 0x00010000; other codes are refused;
// - control through "rootbios": TESTDEV_ECHO answers the first argument,
//   TESTDEV_VERSION 0x00010000.
//
// The security processor's random-number generator "hifn7951" (type
// "HIFN7951", id 2), which the random-number service, the SSH server and
// the web server read. Its contract:
// - attributes: "version" is "1.0", "vendor" is "hifn";
// - information block: as the test device's;
// - control through "ddal": HIFN_RNG_READ answers as many random bytes as
//   the request's data carries (what the data holds is not read); other
//   codes are refused;
// - control through "rootbios": HIFN_RNG_READ (buffer, length) fills the
//   `length` bytes at the buffer's arena address and answers 1; it is
//   refused (DDAL_ERR_NOT_FOUND) when the bytes do not lie in the arena or
//   the source fails.
// The bytes come from the Linux kernel's random source (getrandom).
//
// The public-key processor "nitrox1" (type "Nitrox1", id 3) and the record
// processor "hifn8154" (type "HIFN8154", id 4), the models of hw/crypto
// (platform/hw/crypto/README.md). Their contract:
// - attributes: "version" is "1.0", "vendor" "cavium" and "hifn";
//   information block: as the test device's;
// - through "ddal": the models' controls with big-endian words;
// - through "rootbios", native words: the Nitrox's query (0x40000014) and
//   send (0x40000004, {instruction, process}) answer N and the request
//   handle into the result block, finish (0x40000005, {handle}) answers
//   done, the release of a process's requests (0x40000006, {process})
//   answers done whatever it held; a refused send answers
//   kNitroxSendFailure, a refused finish kNitroxBadParameter. The HIFN's start (12), delete (14, {address,
//   length}) and zero (18, the same) answer done, install (16) takes
//   {request address, 124}, templates (17) and registers (13) answer into
//   the result block.
// These two keep state and threads: each Linux process that controls one
// has a model of its own, made at its first control there (card_nitrox,
// card_hifn give it to a test), and made again under a new arena slice.
//
// The command processor of the slice's engine complex "c14cmp" (type
// "C14CMP", id 5), which the slice's control point queries and opens. Its
// contract:
// - attributes: "version" is "1.0", "vendor" is "appliance";
// - information block: as the test device's;
// - through "rootbios", native words, on the calling module's slice model
//   (hw::c14::c14_card_model): C14CMP_INIT_ISR ({process, signal number})
//   starts the interrupt service that posts that signal to that process
//   for each interrupt (c14_start_interrupt_service), answers done and,
//   into a result block of 4 bytes or more, the service's process id (the
//   agent takes the notice only from it); C14CMP_ENABLE_INTR answers done
//   and enables the notice again, which each notice disables; C14CMP_NMI
//   ({enable, 0, 0}) enables or disables the NMI handler (c14_nmi_driver),
//   answers done and, into a result block of 4 bytes or more, 1 when the
//   TTE asserts its NMI, 0 otherwise. Without a model all three are
//   refused; so is every control through "ddal".
//
// The card's network processors follow them (np_devices.h).
//
// No other device keeps state of its own (what the NPs keep lies in the
// arena), so that every module of the card and the server see the same
// devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hw/crypto/hifn.h"
#include "hw/crypto/nitrox.h"
#include "ose/ose.h"

namespace board {

inline constexpr uint32_t TESTDEV_ECHO = 1;
inline constexpr uint32_t TESTDEV_VERSION = 2;
inline constexpr uint32_t kTestDevVersion = 0x00010000;

inline constexpr uint32_t HIFN_RNG_READ = 11;
inline constexpr uint32_t kRootbiosDone = 1;  // a direct control's answer when done

// The command processor's controls.
inline constexpr uint32_t C14CMP_ENABLE_INTR = 0x40000000;
inline constexpr uint32_t C14CMP_INIT_ISR = 0x40000004;
inline constexpr uint32_t C14CMP_NMI = 0x40000006;

// The Nitrox driver's answers to a refused send and finish.
inline constexpr uint32_t kNitroxSendFailure = 0x1A000011;
inline constexpr uint32_t kNitroxBadParameter = 0x1A000002;

class Device {
 public:
  virtual ~Device() = default;
  virtual const char* name() const = 0;  // lower-case
  virtual const char* type() const = 0;
  // An attribute's value; empty when the device has no such attribute.
  virtual std::string attribute(const std::string& key) const = 0;
  // Fills the 256-byte information block (zeroed by the caller).
  virtual void info(uint32_t id, uint8_t* block) const = 0;
  // Control through the server: false when the code is refused; otherwise
  // *reply holds the answer's data.
  virtual bool control(uint32_t code, const uint8_t* data, uint32_t length, std::vector<uint8_t>* reply) const = 0;
  // Control through "rootbios": the answer, or false when the code is refused.
  virtual bool direct(uint32_t code, const uint32_t args[4], uint32_t* answer) const = 0;
  // The same filling the caller's `length` bytes at `result` (none by
  // default).
  virtual bool direct_into(uint32_t, const uint32_t*, uint8_t*, uint32_t, uint32_t*) const { return false; }
};

// The card's device of id `id`, or null.
const Device* device_by_id(uint32_t id);

// The id of the device named `name` (lower-case), 0 when there is none.
uint32_t device_id(const std::string& name);

// Every device's id, ascending.
std::vector<uint32_t> device_ids();

// The calling process's models behind "nitrox1" and "hifn8154".
hw::crypto::Nitrox& card_nitrox();
hw::crypto::Hifn& card_hifn();

// "rootbios": direct control of the card's devices. `words` holds the
// code, the device's id and up to four arguments; with ROOTBIOS_IOCTL_RESULT
// the device fills `length` bytes at `result`. The device's answer, or
// DDAL_ERR_NOT_FOUND when there is no such device or it refuses the code.
ose::OSADDRESS rootbios(ose::OSADDRESS operation, ose::OSADDRESS words, ose::OSADDRESS result, ose::OSADDRESS length);

// Installs "rootbios" on the running kernel. The module frame installs it
// with the board's other entries.
void install_rootbios();

}  // namespace board
