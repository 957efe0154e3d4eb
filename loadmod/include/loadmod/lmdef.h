// The load module's description of itself: the process descriptors in its
// data, the LMDEF and LMPOC_ keys of its configuration text, and the
// process-name and hunt-name builders.
//
// Each process the module can run is described twice: by a process
// descriptor (pocdef) in the module's data, and by a key
//   LMPOC_<entry>=<descriptor address> <process name> <version> <heap bytes>
// of its configuration text, listed in
//   LMDEF=<identity> '<description>' <major>.<minor> LMPOC_<entry> ...
// A descriptor lives at a link-time address: the module registers it under
// that number (VAZI_POCDEF below), and the LMPOC_ key names it by the same
// number. Every address of the text is corrected by the relocation offset,
// the anchor descriptor's registered address minus the address the text
// gives for LMPOC_vazi_relocation_anchor, so a text written for another load
// address still finds its descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace loadmod {

struct VAZI_Process;

// A process's entry: called with the arguments of its start (argv[0] its
// name, argv[1] the restart indication, argv[2] the subscriber, argv[3] the
// realm, then the start request's strings).
using vazi_entry = void (*)(int argc, char** argv);

// The restart indication (1), subscriber (2) or realm (3) of an entry's
// arguments: each comes as a word in the pointer's place, not as a text;
// 0 where the start gave fewer arguments.
inline uint32_t vazi_entryWord(int argc, char** argv, int index) {
  return argc > index ? uint32_t(reinterpret_cast<uintptr_t>(argv[index])) : 0;
}

// A process descriptor. Process type 0x80 allocates from its pool instead of
// a heap. The heap and pool words may carry bit 31, which is cleared before
// use (the heap word in the descriptor itself). `sigsizes` ends with 0; a
// null template is the default "%p:%s.%r".
//
// `vswitch_pool`, when not 0, is the signal pool of the instances the
// control process starts for a user's vSwitch (1 to 250): what such a
// process was measured to hold, where `pool` sizes the system's instances.
// A box of a hundred vSwitches runs hundreds of such processes, and each
// one's pool region is taken from its module's arena whole.
struct pocdef {
  const char* name;
  const char* version;
  uint32_t type;
  vazi_entry entry;
  uint32_t stack;
  uint8_t priority;
  uint32_t timeslice;
  uint32_t heap;
  const uint32_t* sigsizes;
  uint32_t pool;
  uint16_t vector;
  const char* name_template;
  uint32_t vswitch_pool = 0;
};

inline constexpr uint32_t VAZI_POOL_PROCESS = 0x80;  // descriptor type: allocates from its pool

// The signal sizes of most processes.
extern const uint32_t vazi_default_sigsizes[];

// Registers `def` at its link-time `address` (a number the configuration
// text repeats); a second descriptor at one address is a build error that
// ends the program.
void vazi_register_pocdef(uint32_t address, pocdef* def);
// The descriptor registered at `address`, or null.
pocdef* vazi_pocdef_at(uint32_t address);

struct PocdefRegistration {
  PocdefRegistration(uint32_t address, pocdef* def) { vazi_register_pocdef(address, def); }
};

// Defines the descriptor __<entry>__pocdef__ and registers it at `address`.
#define VAZI_POCDEF(entry, address, ...)                   \
  ::loadmod::pocdef __##entry##__pocdef__ = {__VA_ARGS__}; \
  static const ::loadmod::PocdefRegistration entry##_pocdef_registration { address, &__##entry##__pocdef__ }

// The runtime's anchor: its descriptor lies at this address in every module.
inline constexpr uint32_t VAZI_ANCHOR_ADDRESS = 268435456;
void vazi_relocation_anchor(int argc, char** argv);

// One process description: an LMPOC_ entry of LMDEF with its descriptor.
struct POC {
  // Reads the LMPOC_ key `key`. A missing key, address 0 or an address with
  // no descriptor raises amcpevt_poc_not_found and leaves the name empty.
  explicit POC(const char* key);

  // The process name of an instance into `out` (`size` bytes, cut to fit):
  // the descriptor's template, the module's local index, and at most nine
  // strings of the `arglen` bytes at `args`.
  void makename(char* out, size_t size, uint8_t subscriber, uint8_t realm, uint32_t arglen, const char* args) const;

  pocdef* descriptor = nullptr;
  uint32_t address = 0;  // where the descriptor lies (the text's address, relocated)
  std::map<std::pair<uint8_t, uint8_t>, VAZI_Process*> instances;  // newest of each (subscriber, realm)
  uint32_t heap_size = 0;                                          // the descriptor's heap scaled for the platform
  uint32_t pool_size = 0;
  uint8_t region_flag = 1;  // pool regions are requested with cache type 0
  std::string name;
};

// Process name to description, byte-wise ordered.
extern std::map<std::string, POC> pocmap;

// The stack sizes of every process pool of the module (OSE_LM_STACK_SIZES).
struct StackSizes {
  uint32_t count = 0;
  uint32_t sizes[8] = {};
};
extern StackSizes vazi_stack_sizes;

// The relocation offset (signed).
extern int32_t lmoffset;
// The platform type the heap scaling uses (0 without platform information).
extern uint32_t vazi_platform_type;

// Builds pocmap from the LMDEF-style key `key` and reads the stack sizes.
// Failures raise the runtime's events and leave what could not be read empty:
// no key (0x20007) or no quotes and blanks in it (0x20004) give no
// descriptions; an entry that is not found (0x20005) is left out; no
// OSE_LM_STACK_SIZES (0x20006) leaves the stack sizes empty.
void parse_lmdef(const char* key);

// The description of that process name, or null.
POC* vazi_name_to_poc(const char* name);

// The decimal number at the start of the module's variable `key` (0 when it
// is missing); get_loadaddr adds the relocation offset.
uint32_t get_elfaddr(const char* key);
uint32_t get_loadaddr(const char* key);

// Sets lmoffset from the anchor's key.
void vazi_compute_lmoffset();

// Expands a process-name template into `out` (`size` bytes, cut to fit):
// %p the name, %s the subscriber, %r the realm, %i and %l the index, %u the
// index + 1, %1 to %9 the argument texts ("???" beyond them), % and any other
// character that character.
void am_vmake_procname(char* out, size_t size, const char* name_template, const char* name, uint32_t subscriber,
                       uint32_t realm, uint32_t index, uint32_t argc, const char* const* argv);
// The same with exactly nine argument slots; the first null ends them.
void am_make_procname(char* out, size_t size, const char* name_template, const char* name, uint32_t subscriber,
                      uint32_t realm, uint32_t index, const char* a1 = nullptr, const char* a2 = nullptr,
                      const char* a3 = nullptr, const char* a4 = nullptr, const char* a5 = nullptr,
                      const char* a6 = nullptr, const char* a7 = nullptr, const char* a8 = nullptr,
                      const char* a9 = nullptr);

// The system name (into `name`, `size` bytes, when not null) and own slot
// (when not null): 1, or 0 when there is no platform information.
int vazi_get_system_name(char* name, size_t size, uint32_t* slot);

// The hunt name of `name` on card `slot` into `out`: the name itself on the
// own card, else "<system>_<slot>/<name>". 1, or 0 when there is no platform
// information or it does not fit.
int vazi_make_hunt_name(char* out, size_t size, const char* name, uint32_t slot);

}  // namespace loadmod
