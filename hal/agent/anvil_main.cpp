// The agent process.

#include "hal/agent/anvil_main.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "hal/agent/anvil_np.h"
#include "hal/agent/anvil_rc.h"
#include "hal/agent/hal_profiler.h"
#include "hal/agent/shell/hal_shell.h"
#include "hal/agent/haltrace.h"
#include "loadmod/lmdef.h"
#include "ose/bytes.h"
#include "ose/files.h"
#include "utils/cfgutil.h"
#include "utils/dbg.h"
#include "utils/fmt.h"
#include "utils/platinfo.h"
#include "utils/text.h"

namespace hal {
namespace {

using Config = anvil_plat_config_s;

constexpr uint32_t kKeyBytes = 200;
constexpr uint32_t kBootKeyBytes = 64;
// The limit applies to a whole line after a trailing carriage return is removed, so "np", the
// number, the equals sign and the mode share these 32 characters.
constexpr size_t kParmsLineChars = 32;
constexpr size_t kParmsFileBytes = 64 * 1024;
constexpr char kParmsFile[] = "/ftl0/anvil.parms";

// The hardware defaults and the simulator's.
constexpr uint32_t kSsTraceComponents = 0x10000000, kSimSsTraceComponents = 0xFFFFFFFF;
constexpr uint16_t kSsTraceLevel = 0xFFFF;
constexpr uint8_t kTsTraceFormat = 3;
constexpr uint32_t kSimPlatform = 1;

// The board numbers.
constexpr uint32_t kSimBoard = 21, kTrelisBoard = 22, kKovalBoard = 1, kVornBoard = 4;

// A key's value, or false when it is not there.
bool read_key(const char* key, char* value, uint32_t size) {
  // The length goes in by pointer, so a local copy is used and the caller's size stays as it was.
  uint32_t length = size;
  return utils::cfgUtilGetField(nullptr, key, value, &length) == utils::CFG_UTIL_SUCCESS;
}

// A whole number in `base`; false for any other text.
bool parse_number(const char* text, int base, uint32_t* out) {
  // Without this test an empty text would pass as 0, since strtoull stops at once on the
  // terminator and the check of the end below would succeed.
  if (!*text) return false;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, base);
  // The whole text has to be consumed, so "12a" fails in base 10 but gives 0x12A, or 298, in base
  // 16. The value is parsed in a wider type so that 4294967296 is rejected instead of wrapping to
  // 0; a number too large even for that type comes back as its maximum and is rejected too.
  if (*end || value > 0xFFFFFFFFull) return false;
  *out = uint32_t(value);
  return true;
}

// The simulator's keys, in order; reading stops at the first that is
// missing (or cannot be read). Whether all four were there.
bool read_sim_keys(Config& config) {
  char value[kKeyBytes];
  uint32_t address = 0, port = 0;
  // Each key is stored as soon as it is read, so a failure at a later key leaves the earlier ones
  // in the record. The caller then waits for a command whose record is copied over them.
  if (!read_key("NP_SIM_IP_ADDR", value, sizeof value) || !utils::charToIpAddrChecked(value, &address)) return false;
  ose::put32(config.bytes, Config::kSimIpAddr, address);
  // The address is held with its first octet in the top byte: 0x0A000102 prints as 10.0.1.2.
  utils::dbgprintf("NP_SIM_IP_ADDR: %u.%u.%u.%u\n", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                   address & 0xFF);
  if (!read_key("NP_SIM_TCP_PORT", value, sizeof value) || !parse_number(value, 10, &port)) return false;
  ose::put32(config.bytes, Config::kSimTcpPort, port);
  utils::dbgprintf("NP_SIM_TCP_PORT: %u\n", port);
  if (!read_key("NP_SIM_BOOTFILE", value, sizeof value)) return false;
  ose::put_text(config.bytes, Config::kSimBootFile, Config::kFileBytes, value);
  utils::dbgprintf("NP_SIM_BOOTFILE: %s\n", value);
  if (!read_key("NP_SIM_OPFILE", value, sizeof value)) return false;
  ose::put_text(config.bytes, Config::kSimOpFile, Config::kFileBytes, value);
  utils::dbgprintf("NP_SIM_OPFILE: %s\n", value);
  return true;
}

// Only the component mask differs between hardware and simulator. anvil_main calls this first for
// hardware and again for the simulator, where the second call replaces the mask and writes the
// other fields with the same values.
void set_trace_defaults(Config& config, uint32_t components) {
  ose::put32(config.bytes, Config::kSsTraceComponents, components);
  ose::put16(config.bytes, Config::kSsTraceLevel, kSsTraceLevel);
  ose::put8(config.bytes, Config::kSsTraceFlag, 1);
  ose::put8(config.bytes, Config::kTsTraceFormat, kTsTraceFormat);
}

// The platform initialisation command, from a process of the agent's own
// module and whole; anything else of that number is dropped and the wait
// goes on. Other signals stay queued.
void await_plat_init(Config& config) {
  utils::dbgprintf("anvil_main: waiting for Platform Initialization Command\n");
  // An OSE selection list starts with the count of signal numbers that follow, here one.
  // Everything else stays in the queue for receiveLoop to find later.
  const ose::SIGSELECT only[] = {1, AnvilPlatInitSig::kNumber};
  for (;;) {
    ose::SIGNAL* sig = ose::receive(only);
    const ose::PROCESS from = ose::sender(&sig);
    // The size is checked before the copy below, which would otherwise read past the end of a
    // short signal. The sender's slot must equal that of this process.
    if (ose::sigsize(&sig) < AnvilPlatInitSig::kSize || ose::slot_of(from) != ose::slot_of(ose::current_process())) {
      utils::dbgprintf("anvil_main: Platform Initialization Command of %u bytes from 0x%x dropped\n",
                       ose::sigsize(&sig), from);
      ose::free_buf(&sig);
      continue;
    }
    // The record from the command replaces the one built so far, including the trace defaults and
    // the platform word. That is why the trace keys are applied only after this wait.
    std::memcpy(config.bytes, reinterpret_cast<uint8_t*>(sig) + AnvilPlatInitSig::kConfig, Config::kSize);
    ose::free_buf(&sig);
    // The file names hold at most 200 characters.
    config.bytes[Config::kSimOpFile + Config::kFileBytes - 1] = 0;
    // The last byte of each name field is forced to zero because the names are later used as C
    // strings, and nothing ensures that the sender terminated them.
    config.bytes[Config::kSimBootFile + Config::kFileBytes - 1] = 0;
    return;
  }
}

// The board and fabric address that a platform initialisation command's
// record names.
void from_plat_init(const Config& config, agent_plat_type_t* platType, uint32_t* fabricAddr) {
  // The platform word settles board and address together: 3 gives Koval at address 1 and 4 gives
  // Trelis at address 2. Any value without a case, such as 1, means the simulator at address 0.
  switch (ose::get32(config.bytes, Config::kPlatform)) {
    case 2: *platType = agent_plat_type_t::Koval, *fabricAddr = 0; break;
    case 3: *platType = agent_plat_type_t::Koval, *fabricAddr = 1; break;
    case 4: *platType = agent_plat_type_t::Trelis, *fabricAddr = 2; break;
    case 5: *platType = agent_plat_type_t::Trelis, *fabricAddr = 3; break;
    default: *platType = agent_plat_type_t::SimTrelis, *fabricAddr = 0; break;
  }
}

// Each trace key found is applied, with a line of its own.
void apply_trace_keys(Config& config) {
  // A table row joins a key's name, the base its text is read in and the action for its number.
  // The first three rows write into the record; the HALTRACE rows ignore it and change the trace
  // settings directly. A new key needs only a new row.
  struct Key {
    const char* name;
    int base;
    void (*apply)(Config&, uint32_t);
  };
  static const Key kKeys[] = {
      {"NP_SS_TRACE_COMP", 16, [](Config& c, uint32_t v) { ose::put32(c.bytes, Config::kSsTraceComponents, v); }},
      {"NP_SS_TRACE_LEVEL", 16, [](Config& c, uint32_t v) { ose::put16(c.bytes, Config::kSsTraceLevel, uint16_t(v)); }},
      {"NP_TS_TRACE_FORMAT", 10, [](Config& c, uint32_t v) { ose::put8(c.bytes, Config::kTsTraceFormat, uint8_t(v)); }},
      {"HALTRACE_COMP_DEBUG", 16, [](Config&, uint32_t v) { haltrace_set_comp_mask(v, HAL_LVL_DEBUG); }},
      {"HALTRACE_COMP_INFO", 16, [](Config&, uint32_t v) { haltrace_set_comp_mask(v, HAL_LVL_INFO); }},
      {"HALTRACE_COMP_ERR", 16, [](Config&, uint32_t v) { haltrace_set_comp_mask(v, HAL_LVL_ERR); }},
      {"HALTRACE_COMP_FATAL", 16, [](Config&, uint32_t v) { haltrace_set_comp_mask(v, HAL_LVL_FATAL); }},
      {"HALTRACE_VERBOSE", 10, [](Config&, uint32_t v) { haltrace_set_verbose(uint8_t(v)); }},
  };
  for (const Key& key : kKeys) {
    char value[kKeyBytes];
    // A missing key is passed over without a message, so the default, or the value from the
    // platform command, stays in force.
    if (!read_key(key.name, value, sizeof value)) continue;
    utils::dbgprintf("anvil_main: get %s succeeded: buffer[0] == %c, buffer_len == %u\n", key.name, value[0],
                     uint32_t(std::strlen(value)));
    uint32_t number = 0;
    // Text that does not parse leaves the setting alone and the loop goes on to the next key.
    if (parse_number(value, key.base, &number))
      key.apply(config, number);
    else
      utils::dbgprintf("anvil_main: %s \"%s\" is no number\n", key.name, value);
  }
}

std::unique_ptr<AnvilNP> build_agent(agent_plat_type_t platType, uint32_t fabricAddr, const Config& config) {
  char path[32];
  // Boards with this path count their devices from fabric address 2, so address 2 gives
  // "/pci.0/np4gs3.0" and 3 gives "/pci.0/np4gs3.1". The text is built before the board is known,
  // but only the Trelis and Vorn cases use it; the others name device 0 outright.
  utils::snprintf(path, sizeof path, "/pci.0/np4gs3.%u", fabricAddr - 2);
  switch (platType) {
    case agent_plat_type_t::SimTrelis:
      // The non-throwing form of new yields null when memory runs out, and the caller's test for a
      // missing agent covers that as well as an unknown platform.
      return std::unique_ptr<AnvilNP>(new (std::nothrow)
                                          AnvilNP_Sim_Trelis(fabricAddr, config, kSimBoard, "/pci.0/np4gs3.0"));
    case agent_plat_type_t::Trelis:
      return std::unique_ptr<AnvilNP>(new (std::nothrow) AnvilNP_Trelis(fabricAddr, config, kTrelisBoard, path));
    case agent_plat_type_t::Koval:
      return std::unique_ptr<AnvilNP>(new (std::nothrow)
                                          AnvilNP_Koval(fabricAddr, config, kKovalBoard, "/pci.0/np4gs3.0"));
    case agent_plat_type_t::Vorn:
      return std::unique_ptr<AnvilNP>(new (std::nothrow) AnvilNP_Vorn(fabricAddr, config, kVornBoard, path));
    case agent_plat_type_t::Dulvex:
      return std::unique_ptr<AnvilNP>(
          new (std::nothrow) AnvilNP_Trelis(fabricAddr, config, AnvilNP_Trelis::kDulvexBoard, "/pci.0/np4gs3.0"));
  }
  // Reached only for a platform value outside the cases above.
  return nullptr;
}

// A mode text of the boot-mode file or key: "diag-post" mode 2,
// "diag-epost" 3, anything else ("normal" among them) 1, and "diag-test"
// test mode.
void apply_mode(const std::string& value, AnvilDiagParms* parms) {
  // The mode is always assigned, while the test flag is only ever set. "diag-test" therefore ends
  // as mode 1 with test 1, the pair that anvil_boot_mode looks for.
  parms->mode = value == "diag-post" ? 2 : value == "diag-epost" ? 3 : 1;
  if (value == "diag-test") parms->test = 1;
}

// The file's text, at most its first 64 KiB.
std::string read_file(int fd) {
  std::string text;
  char chunk[1024];
  ssize_t n;
  while (text.size() < kParmsFileBytes && (n = ose::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
  return text;
}

// The parameters of NP `np` in the file's lines.
AnvilDiagParms parse_parms(const std::string& text, uint32_t np) {
  AnvilDiagParms parms;
  // Walks the text line by line until the requested NP is found, and the first matching line wins.
  // With "np2=normal" followed by "np3=diag-post", a call for 3 skips the first line and returns
  // mode 2.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Steps past the newline. For a last line without one this goes beyond the size, which ends
    // the loop; a final newline likewise leaves no empty line to be judged.
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    // One malformed line rejects the file from there on and gives the default parameters, and an
    // empty line counts as malformed because it has no equals sign. Lines after the matching one
    // are not examined.
    if (line.size() > kParmsLineChars || equals == std::string::npos || line.compare(0, 2, "np") != 0) {
      utils::dbgprintf("ERROR: anvil.parms file format incorrect\n");
      return AnvilDiagParms{};
    }
    uint32_t number = 0;
    // The number lies between "np" and the equals sign: in "np12=normal" the sign is at index 4,
    // so two characters from index 2 give "12". A line whose number does not parse is skipped, not
    // treated as a format error.
    if (!parse_number(line.substr(2, equals - 2).c_str(), 10, &number) || number != np) continue;
    apply_mode(line.substr(equals + 1), &parms);
    return parms;
  }
  // No line named this NP, so the parameters keep their initial values.
  return parms;
}

}  // namespace

agent_plat_type_t platform_type_to_agent_plat_type(uint32_t platformType) {
  // Several platform numbers share one board type. Both 0 and unknown numbers fall back to the
  // simulator type after a message, so anvil_main then takes the simulator's path for them.
  switch (platformType) {
    case 0: utils::dbgprintf("Platform type undefined??\n"); return agent_plat_type_t::SimTrelis;
    case 1:
    case 7: return agent_plat_type_t::Trelis;
    case 2:
    case 8:
    case 11: return agent_plat_type_t::Koval;
    case 3: return agent_plat_type_t::SimTrelis;
    case 5: return agent_plat_type_t::Vorn;
    case 10: return agent_plat_type_t::Dulvex;
    default: utils::dbgprintf("Unrecognized plat type %u?\n", platformType); return agent_plat_type_t::SimTrelis;
  }
}

uint32_t agent_fabric_address(uint32_t platformType, uint32_t realm, uint32_t slot) {
  // On platforms 8 and 11 the address follows the slot, with slot 2 giving 1 and any other slot 0.
  // Elsewhere the realm is the address.
  if (platformType == 8 || platformType == 11) return slot == 2 ? 1 : 0;
  return realm;
}

AnvilDiagParms anvil_read_diag_parms(uint32_t np) {
  // The file takes precedence. Once it opens, the configuration key is not consulted, even if the
  // file turns out to be empty, malformed or without a line for this NP.
  const int fd = ose::open(kParmsFile, ose::EFS_O_RDONLY);
  if (fd >= 0) {
    const std::string text = read_file(fd);
    ose::close(fd);
    return parse_parms(text, np);
  }
  AnvilDiagParms parms;
  char key[32];
  // The key carries the NP's number, for example "np3-boot" for NP 3.
  utils::snprintf(key, sizeof key, "np%u-boot", np);
  utils::dbgprintf("looking for cfgUtil tag %s\n", key);
  char value[kBootKeyBytes];
  if (!read_key(key, value, sizeof value)) return parms;
  utils::dbgprintf("found cfgUtil tag %s\n", key);
  apply_mode(value, &parms);
  return parms;
}

uint32_t anvil_boot_mode(const AnvilDiagParms& parms) {
  // The hardware flag is in every result. Modes 2 and 3 add one diagnostic flag and leave out the
  // normal one; other modes add the normal flag.
  uint32_t flags = Config::kBootHardware;
  switch (parms.mode) {
    case 2: return flags | Config::kBootDiagPost;
    case 3: return flags | Config::kBootDiagEpost;
    default:
      flags |= Config::kBootNormal;
      // The test flag counts only together with mode 1, and is added to the normal flag instead of
      // replacing it.
      return parms.mode == 1 && parms.test == 1 ? flags | Config::kBootDiagTest : flags;
  }
}

// Runs the agent's whole life in one process: find the platform, fill the configuration record,
// build the agent for that board, initialise it, serve signals until receiveLoop returns, then
// clean up and end the process.
void anvil_main(int argc, char** argv) {
  haltrace_own_control();
  hal_shell_init();
  const uint32_t platformType = utils::platGetPlatType(utils::platGetInfoWait());
  const uint32_t realm = loadmod::vazi_entryWord(argc, argv, 3);
  uint32_t fabricAddr = agent_fabric_address(platformType, realm, utils::platGetLocalSlot());
  agent_plat_type_t platType = platform_type_to_agent_plat_type(platformType);

  Config config;
  set_trace_defaults(config, kSsTraceComponents);
  bool wait = false;
  if (platType == agent_plat_type_t::SimTrelis) {
    ose::put32(config.bytes, Config::kPlatform, kSimPlatform);
    ose::put8(config.bytes, Config::kAutorun, 1);
    set_trace_defaults(config, kSimSsTraceComponents);
    // With all four simulator keys present the start goes on unattended; otherwise the process
    // waits for the platform command.
    wait = !read_sim_keys(config);
    if (wait)
      utils::dbgprintf(
          "anvil_main: to enable NPSim Autostart, build cfgUtil file with NP_SIM_IP_ADDR, NP_SIM_TCP_PORT, "
          "NP_SIM_BOOTFILE, NP_SIM_OPFILE\n");
    // The simulator ignores the address worked out from realm and slot. The platform command may
    // still set another one below.
    fabricAddr = 0;
  } else {
    // Read for hardware only, using the fabric address as the NP number in the file or key.
    ose::put32(config.bytes, Config::kBootMode, anvil_boot_mode(anvil_read_diag_parms(fabricAddr)));
  }
  if (wait) {
    await_plat_init(config);
    // The command may name a hardware board although the platform was taken for a simulator, so
    // both type and address are replaced.
    from_plat_init(config, &platType, &fabricAddr);
  }
  utils::dbgprintf("anvil_main: Agent Params:\n  Platform: %s\n  Fabric Address: %u\n  HW Type: %s\n",
                   str_agent_plat_type(platType), fabricAddr, str_agent_hw_type(agent_hw_type_t::NP4GS3));
  haltrace_set_fabric_addr(fabricAddr);
  // Applied last, so that a trace key overrides the defaults as well as whatever the platform
  // command brought.
  apply_trace_keys(config);
  // Installed before the agent is built, so that the codes of a failed initialisation already have
  // their texts.
  set_str_anvil_rc_imp_func(str_anvil_rc_np4gsx);

  std::unique_ptr<AnvilNP> agent = build_agent(platType, fabricAddr, config);
  if (!agent) {
    utils::dbgprintf("anvil_main: Agent Object not Constructed: bailing.\n");
    ose::kill_proc(ose::current_process());
  }
  agent->init();
  // The dispatcher handle exists only once init has run, so the profiler cannot be registered
  // earlier.
  profile_register(agent->getDispHandle());
  agent->receiveLoop();
  agent->cleanup();
  // The agent is destroyed by hand because killing the current process does not return, and the
  // pointer's own destructor would not run.
  agent.reset();
  ose::kill_proc(ose::current_process());
}

}  // namespace hal
