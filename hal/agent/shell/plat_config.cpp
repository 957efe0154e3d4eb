// The "hal plat" menu: the platform configuration record the shell keeps,
// its setters and displays, and the platform initialisation command that
// sends it to the selected agent.

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "hal/agent/hal_signals.h"
#include "loadmod/runtime.h"
#include "ose/bytes.h"
#include "shell_menus.h"
#include "utils/fmt.h"
#include "utils/kalloc.h"

namespace hal {
namespace {

using Rec = anvil_plat_config_s;

anvil_plat_config_s plat_config;
const loadmod::ModuleStateForgetter forget_config([] { plat_config = {}; });

constexpr uint32_t kVectorNotSet = 100, kPriorityNotSet = 100, kDeviceIndexNotSet = 10000, kHighestPciValue = 31;
constexpr size_t kFileChars = Rec::kFileBytes - 1;

uint32_t get(size_t off) { return ose::get32(plat_config.bytes, off); }
void put(size_t off, uint32_t value) { ose::put32(plat_config.bytes, off, value); }
uint32_t platform() { return get(Rec::kPlatform); }
bool is_simulator(uint32_t type) { return type <= 1; }
bool is_pci_host(uint32_t type) { return type >= 2 && type <= 5; }
const char* file(size_t off) { return reinterpret_cast<const char*>(plat_config.bytes + off); }

constexpr const char* kPlatformNames[] = {"Simulator R1.1",          "Simulator R2.0",
                                          "Pelgrin NP 0 (Koval 1)",  "Pelgrin NP 1 (Koval 2)",
                                          "Pelgrin NP 2 (Trelis 1)", "Pelgrin NP 3 (Trelis 2)"};

int set_platform(uint32_t type) {
  put(Rec::kPlatform, type);
  utils::fdprintf(1, "Successfully configured platform as %s\n", kPlatformNames[type]);
  return 0;
}
int platTypeSimR11Cmd(const menu_entry_s*, int, char**) { return set_platform(0); }
int platTypeSimR20Cmd(const menu_entry_s*, int, char**) { return set_platform(1); }
int platTypePelgrin0Cmd(const menu_entry_s*, int, char**) { return set_platform(2); }
int platTypePelgrin1Cmd(const menu_entry_s*, int, char**) { return set_platform(3); }
int platTypePelgrin2Cmd(const menu_entry_s*, int, char**) { return set_platform(4); }
int platTypePelgrin3Cmd(const menu_entry_s*, int, char**) { return set_platform(5); }

int set_autorun(bool on) {
  ose::put8(plat_config.bytes, Rec::kAutorun, on ? 1 : 0);
  utils::fdprintf(1, "Successfully configured Autorun to %s\n", on ? "enable" : "disable");
  return 0;
}
int platAutorunEnableCmd(const menu_entry_s*, int, char**) { return set_autorun(true); }
int platAutorunDisableCmd(const menu_entry_s*, int, char**) { return set_autorun(false); }

// The init flags in bit order.
constexpr const char* kFlagNames[] = {"initdasl", "post", "epost", "shmem", "dram", "daslbypass", "diagmode"};

void printflags() {
  const uint32_t flags = get(Rec::kBootMode);
  for (uint32_t bit = 0; bit < std::size(kFlagNames); ++bit)
    utils::fdprintf(1, "%-12s:%s\n", kFlagNames[bit], flags & 1u << bit ? "Yes" : "No");
}

void show_simulator() {
  const uint32_t address = get(Rec::kSimIpAddr);
  utils::fdprintf(1, "Simulation Parameters\n---------------------\n");
  utils::fdprintf(1, "Sim IP Addr: %u.%u.%u.%u\n", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF,
                  address & 0xFF);
  utils::fdprintf(1, "Sim TCP Port: %u\n", get(Rec::kSimTcpPort));
  utils::fdprintf(1, "Sim Operational Picocode File:\n \"%s\"\n", file(Rec::kSimOpFile));
  utils::fdprintf(1, "Sim Boot Picocode File:\n \"%s\"\n", file(Rec::kSimBootFile));
}

void show_pci_value(const char* label, size_t off, uint32_t notSet) {
  if (get(off) == notSet)
    utils::fdprintf(1, "%s: INVALID\n", label);
  else
    utils::fdprintf(1, "%s: %u\n", label, get(off));
}

void show_hardware() {
  utils::fdprintf(1, "HW Parameters\n--------------\n");
  utils::fdprintf(1, "NP Control Register Addr: 0x%08X\n", get(Rec::kNpControlAddr));
  utils::fdprintf(1, "Base D6 Memory Addr: 0x%08X\n", get(Rec::kD6Base));
  utils::fdprintf(1, "Base MBX Register Addr: 0x%08X\n", get(Rec::kMbxBase));
  utils::fdprintf(1, "Base CAB Register Addr: 0x%08X\n", get(Rec::kCabBase));
  show_pci_value("Interrupt Vector", Rec::kInterruptVector, kVectorNotSet);
  show_pci_value("Interrupt Priority", Rec::kInterruptPriority, kPriorityNotSet);
  show_pci_value("Device Index", Rec::kDeviceIndex, kDeviceIndexNotSet);
  printflags();
}

int platTypeShowCmd(const menu_entry_s*, int, char**) {
  const uint32_t type = platform();
  utils::fdprintf(1, "Platform: ");
  if (is_simulator(type)) {
    utils::fdprintf(1, "Simulator (R%s)\n", type == 0 ? "1.1" : "2.0");
    show_simulator();
  } else if (is_pci_host(type)) {
    utils::fdprintf(1, "%s\n", kPlatformNames[type]);
    show_hardware();
  } else {
    utils::fdprintf(1, "Not Set\n");
  }
  utils::fdprintf(1, "Autorun is %s\n", ose::get8(plat_config.bytes, Rec::kAutorun) ? "enabled" : "disabled");
  return 0;
}
int platSimShowCmd(const menu_entry_s*, int, char**) {
  show_simulator();
  return 0;
}
int platHwShowCmd(const menu_entry_s*, int, char**) {
  show_hardware();
  return 0;
}

// A file name: its first 200 characters.
int set_file(int count, char** words, size_t off, const char* usage, const char* done) {
  if (count != 1) {
    utils::fdprintf(1, "%s", usage);
    return 0;
  }
  ose::put_text(plat_config.bytes, off, Rec::kFileBytes, words[0]);
  static_assert(kFileChars == 200);
  utils::fdprintf(1, "%s", done);
  return 0;
}
int platSimSetOpfileCmd(const menu_entry_s*, int count, char** words) {
  return set_file(count, words, Rec::kSimOpFile, "opfile <filename>\n",
                  "opfile: successfully configured operational picocode file\n");
}
int platSimSetBootfileCmd(const menu_entry_s*, int count, char** words) {
  return set_file(count, words, Rec::kSimBootFile, "bootfile <filename>\n",
                  "bootfile: successfully configured boot picocode file\n");
}

int platSimSetNetCmd(const menu_entry_s*, int count, char** words) {
  if (count != 2) {
    utils::fdprintf(1, "net <ip-addr> <tcp-port>\n");
    return 0;
  }
  const uint32_t address = char_to_ipaddr(words[0]);
  const uint32_t port = uint32_t(std::strtoul(words[1], nullptr, 10)) & 0xFFFF;
  if (address == 0xFFFFFFFF) {
    utils::fdprintf(1, "net: invalid ip address: %s", words[0]);
    put(Rec::kSimIpAddr, 0);
  } else if (port == 0) {
    utils::fdprintf(1, "net: invalid port: %s", words[1]);
    put(Rec::kSimIpAddr, 0);
    put(Rec::kSimTcpPort, 0);
  } else {
    put(Rec::kSimIpAddr, address);
    put(Rec::kSimTcpPort, port);
    utils::fdprintf(1, "net: successfully configured Simulator IP Address and TCP Port\n");
  }
  return 0;
}

// A hexadecimal address of the PCI host.
int set_address(int count, char** words, size_t off, const char* usage, const char* done) {
  if (count != 1) {
    utils::fdprintf(1, "%s", usage);
    return 0;
  }
  put(off, uint32_t(std::strtoul(words[0], nullptr, 16)));
  utils::fdprintf(1, "%s", done);
  return 0;
}
int platHwSetCntrlCmd(const menu_entry_s*, int count, char** words) {
  return set_address(count, words, Rec::kNpControlAddr, "cntrl <hex-addr>\n",
                     "NP Control Register Address successfully configured\n");
}
int platHwSetD6BaseCmd(const menu_entry_s*, int count, char** words) {
  return set_address(count, words, Rec::kD6Base, "d6-base <hex-addr>\n",
                     "PCI D6 Base Address successfully configured\n");
}
int platHwSetMbxBaseCmd(const menu_entry_s*, int count, char** words) {
  return set_address(count, words, Rec::kMbxBase, "mbx-base <hex-addr>\n",
                     "PCI MBX Base Address successfully configured\n");
}
int platHwSetCabBaseCmd(const menu_entry_s*, int count, char** words) {
  return set_address(count, words, Rec::kCabBase, "cab-base <hex-addr>\n",
                     "PCI CAB Base Address successfully configured\n");
}

// A decimal value 0..31; above, the field is not configured again.
int set_pci_value(const menu_entry_s* entry, int count, char** words, size_t off, uint32_t notSet, const char* what,
                  const char* done) {
  if (count != 1) {
    utils::fdprintf(1, "%s <%s>\n", entry->name, what);
    return 0;
  }
  const uint32_t value = uint32_t(std::strtoul(words[0], nullptr, 10));
  if (value > kHighestPciValue) {
    utils::fdprintf(1, "<%s> must be a value between 0 and 31\n", what);
    put(off, notSet);
  } else {
    put(off, value);
    utils::fdprintf(1, "%s", done);
  }
  return 0;
}
int platHwSetIntVecCmd(const menu_entry_s* entry, int count, char** words) {
  return set_pci_value(entry, count, words, Rec::kInterruptVector, kVectorNotSet, "vector",
                       "PCI Interrupt Vector successsfully configured\n");
}
int platHwSetIntPriCmd(const menu_entry_s* entry, int count, char** words) {
  return set_pci_value(entry, count, words, Rec::kInterruptPriority, kPriorityNotSet, "priority",
                       "PCI Interrupt Priority successsfully configured\n");
}
int platHwSetDevIndexCmd(const menu_entry_s* entry, int count, char** words) {
  return set_pci_value(entry, count, words, Rec::kDeviceIndex, kDeviceIndexNotSet, "device-id",
                       "PCI Device Id successsfully configured\n");
}

int platHwSetInitFlagsCmd(const menu_entry_s*, int count, char** words) {
  if (count < 2) {  // a flag needs its value
    utils::fdprintf(1, "hal plat hw set flags <initdasl/post/epost/shmem/dram/daslbypass/diagmode yes/no\n");
    return 0;
  }
  for (uint32_t bit = 0; bit < std::size(kFlagNames); ++bit) {
    if (std::strcmp(words[0], kFlagNames[bit]) != 0) continue;
    const uint32_t flags = get(Rec::kBootMode) & ~(1u << bit);
    put(Rec::kBootMode, std::strcmp(words[1], "yes") == 0 ? flags | 1u << bit : flags);
  }
  utils::fdprintf(1, "Init flags successsfully configured\n");
  printflags();
  return 0;
}

struct HwDefaults {
  uint32_t control, d6, mbx, cab, vector, priority, deviceIndex, flags;
};
// By platform type 2..5.
constexpr HwDefaults kHwDefaults[] = {
    {0xFF800000, 0xA8000000, 0xA0010000, 0xA0000000, 25, 31, 0, 0x10},
    {0xFF800000, 0xB8000000, 0xB0010000, 0xB0000000, 25, 31, 1, 0x10},
    {0xFF800000, 0xA8000000, 0xA0010000, 0xA0000000, 27, 31, 2, 0x11},
    {0xFF800002, 0xB8000000, 0xB0010000, 0xB0000000, 28, 31, 3, 0x11},
};

int platHwSetDefCmd(const menu_entry_s*, int, char**) {
  const uint32_t type = platform();
  if (!is_pci_host(type)) {
    utils::fdprintf(1, "Platform is not configured for a PCI host (e.g. Pelgrin X)\n");
    return 0;
  }
  const HwDefaults& d = kHwDefaults[type - 2];
  put(Rec::kNpControlAddr, d.control);
  put(Rec::kD6Base, d.d6);
  put(Rec::kMbxBase, d.mbx);
  put(Rec::kCabBase, d.cab);
  put(Rec::kInterruptVector, d.vector);
  put(Rec::kInterruptPriority, d.priority);
  put(Rec::kDeviceIndex, d.deviceIndex);
  put(Rec::kBootMode, d.flags);
  utils::fdprintf(1, "Defaults for Pelgrin NP %u successfully set\n", type - 2);
  return 0;
}

// The trace settings: the first word, in `base`.
int set_trace(int count, char** words, int base, const char* usage, void (*store)(uint32_t), const char* done) {
  if (count < 1) {
    utils::fdprintf(1, "%s", usage);
    return 0;
  }
  store(uint32_t(std::strtoul(words[0], nullptr, base)));
  utils::fdprintf(1, "%s", done);
  return 0;
}
int platTraceCompCmd(const menu_entry_s*, int count, char** words) {
  return set_trace(
      count, words, 16, "<component-mask> (32-bit mask: hex format)\n",
      [](uint32_t v) { put(Rec::kSsTraceComponents, v); }, "Trace component mask successfully configured\n");
}
int platTraceLevelCmd(const menu_entry_s*, int count, char** words) {
  return set_trace(
      count, words, 16, "<level-mask> (32-bit mask: hex-format)\n",
      [](uint32_t v) { ose::put16(plat_config.bytes, Rec::kSsTraceLevel, uint16_t(v)); },
      "Trace level mask successfully configured\n");
}
int platTraceFormatCmd(const menu_entry_s*, int count, char** words) {
  return set_trace(
      count, words, 10, "<format> (1 = ASCII, 2 = ASCII Compact (not supported))\n",
      [](uint32_t v) { ose::put8(plat_config.bytes, Rec::kSsTraceFlag, uint8_t(v)); },
      "Trace format successfully configured\n");
}
int platTraceTsFormatCmd(const menu_entry_s*, int count, char** words) {
  return set_trace(
      count, words, 10, "<format> (0 = no trace, 2 = hex dump only, 3 = decode only, 4 = hex dump and decode)\n",
      [](uint32_t v) { ose::put8(plat_config.bytes, Rec::kTsTraceFormat, uint8_t(v)); },
      "TS Trace format successfully configured\n");
}

// Whether the record describes its platform whole; prints what it lacks.
bool validateConfig() {
  const uint32_t type = platform();
  bool valid = true;
  const auto lacks = [&valid](bool missing, const char* text) {
    if (!missing) return;
    utils::fdprintf(1, "%s", text);
    valid = false;
  };
  if (is_simulator(type)) {
    lacks(*file(Rec::kSimOpFile) == '\0', "Simulator operational picocode file not configured\n");
    lacks(*file(Rec::kSimBootFile) == '\0', "Simulator boot picocode file not configured\n");
    lacks(get(Rec::kSimIpAddr) == 0 || get(Rec::kSimTcpPort) == 0, "Simulator network parameters not configured\n");
  } else if (is_pci_host(type)) {
    lacks(get(Rec::kNpControlAddr) == 0, "NP Control Address not configured\n");
    lacks(get(Rec::kD6Base) == 0, "D6 Base Address not configured\n");
    lacks(get(Rec::kMbxBase) == 0, "MBX Base Address not configured\n");
    lacks(get(Rec::kCabBase) == 0, "CAB Base Address not configured\n");
    lacks(get(Rec::kInterruptVector) == kVectorNotSet, "Interrupt Vector not configured\n");
    lacks(get(Rec::kInterruptPriority) == kPriorityNotSet, "Interrupt Priority not configured\n");
    lacks(get(Rec::kDeviceIndex) == kDeviceIndexNotSet, "Device Index not configured\n");
  } else {
    lacks(true, "HAL platform not configured\n");
  }
  return valid;
}

// Copies the record's bytes [from, to) into the command.
void copy_fields(ose::SIGNAL* sig, size_t from, size_t to) {
  std::memcpy(reinterpret_cast<uint8_t*>(sig) + AnvilPlatInitSig::kConfig + from, plat_config.bytes + from, to - from);
}

int platInitCmd(const menu_entry_s*, int, char**) {
  if (!validateConfig()) return 0;
  ose::SIGNAL* sig = utils::bkalloc(AnvilPlatInitSig::kSize, AnvilPlatInitSig::kNumber);
  if (!sig) {
    utils::fdprintf(1, "can't get buffer");
    return 0;
  }
  copy_fields(sig, Rec::kPlatform, Rec::kSimOpFile);  // type, autorun, the trace settings
  if (is_simulator(platform()))
    copy_fields(sig, Rec::kSimOpFile, Rec::kNpControlAddr);  // the files, the simulator's address and port
  else
    copy_fields(sig, Rec::kNpControlAddr, Rec::kSize);  // the PCI addresses, the interrupt, the init flags
  ose::send(&sig, hal_pid);
  return 0;
}

const menu_entry_s platTypePelgrinMenu[] = {
    {"0", nullptr, "Set To Pelgrin NP 0 (koval 1)", platTypePelgrin0Cmd},
    {"1", nullptr, "Set To Pelgrin NP 1 (koval 2)", platTypePelgrin1Cmd},
    {"2", nullptr, "Set to Pelgrin NP 2 (trelis 1)", platTypePelgrin2Cmd},
    {"3", nullptr, "Set to Pelgrin NP 3 (trelis 2)", platTypePelgrin3Cmd},
    {nullptr, nullptr, nullptr, nullptr},
};
const menu_entry_s platTypeSimMenu[] = {
    {"r11", nullptr, "Set to Simulated R1.1 NP", platTypeSimR11Cmd},
    {"r20", nullptr, "Set to Simulated R2.0 NP", platTypeSimR20Cmd},
    {nullptr, nullptr, nullptr, nullptr},
};
const menu_entry_s platTypeMenu[] = {
    {"pelgrin", platTypePelgrinMenu, "Set Platform to a Pelgrin NP", nullptr},
    {"sim", platTypeSimMenu, "Set Platform to Simulated NP", nullptr},
    {"show", nullptr, "Show current Platform setting", platTypeShowCmd},
    {nullptr, nullptr, nullptr, nullptr},
};
const menu_entry_s platAutorunMenu[] = {
    {"enable", nullptr, "Enable Autorun", platAutorunEnableCmd},
    {"disable", nullptr, "Disable Autorun", platAutorunDisableCmd},
    {nullptr, nullptr, nullptr, nullptr},
};
const menu_entry_s platSimSetMenu[] = {
    {"opfile", nullptr, "Sets the operational picocode simfile name", platSimSetOpfileCmd},
    {"bootfile", nullptr, "Sets the boot picocode simfile name", platSimSetBootfileCmd},
    {"net", nullptr, "Sets the network parameters to communicate with the simulator", platSimSetNetCmd},
    {nullptr, nullptr, nullptr, nullptr},
};
const menu_entry_s platSimMenu[] = {
    {"set", platSimSetMenu, "Set Simulation parameters", nullptr},
    {"show", nullptr, "Show the current Simulation parameters", platSimShowCmd},
    {nullptr, nullptr, nullptr, nullptr},
};
const menu_entry_s platHwSetMenu[] = {
    {"defaults", nullptr, "Set all HW params for defaults based on platform (Platform must be configured)",
     platHwSetDefCmd},
    {"cntrl", nullptr, "Set the NP Control Register Addresss", platHwSetCntrlCmd},
    {"d6-base", nullptr, "Set the Base D6 Memory Address", platHwSetD6BaseCmd},
    {"mbx-base", nullptr, "Set the Base MBX Register Address", platHwSetMbxBaseCmd},
    {"cab-base", nullptr, "Set the Base CAB Register Address", platHwSetCabBaseCmd},
    {"int-vec", nullptr, "Set the Interrupt Vector", platHwSetIntVecCmd},
    {"int-pri", nullptr, "Set the Interrupt Priority", platHwSetIntPriCmd},
    {"dev-index", nullptr, "Set the Device Index", platHwSetDevIndexCmd},
    {"flags", nullptr, "Set init flags", platHwSetInitFlagsCmd},
    {nullptr, nullptr, nullptr, nullptr},
};
const menu_entry_s platHwMenu[] = {
    {"set", platHwSetMenu, "Set HW parameters", nullptr},
    {"show", nullptr, "Show the current HW parameters", platHwShowCmd},
    {nullptr, nullptr, nullptr, nullptr},
};
const menu_entry_s platTraceMenu[] = {
    {"component", nullptr, "Set trace component mask", platTraceCompCmd},
    {"level", nullptr, "Set trace level mask", platTraceLevelCmd},
    {"format", nullptr, "Set trace format", platTraceFormatCmd},
    {"tsformat", nullptr, "Set TS trace format", platTraceTsFormatCmd},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const menu_entry_s platMenu[] = {
    {"type", platTypeMenu, "Set HAL Platform Type", nullptr},
    {"autorun", platAutorunMenu, "Set HAL to autorun its boot and enable commands on the HW", nullptr},
    {"sim", platSimMenu, "Configure Sim HAL Parameters", nullptr},
    {"hw", platHwMenu, "Configure HW HAL Parameters", nullptr},
    {"init", nullptr, "Initialize HAL based on the current config", platInitCmd},
    {"trace", platTraceMenu, "Set trace attributes", nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

void init_plat_config() {
  plat_config = {};
  put(Rec::kPlatform, Rec::kPlatformNotSet);
  ose::put8(plat_config.bytes, Rec::kAutorun, 1);
  put(Rec::kSsTraceComponents, 0xFFFFFFFF);
  ose::put16(plat_config.bytes, Rec::kSsTraceLevel, 0xFFFF);
  ose::put8(plat_config.bytes, Rec::kSsTraceFlag, 1);
  ose::put8(plat_config.bytes, Rec::kTsTraceFormat, 3);
  put(Rec::kInterruptVector, kVectorNotSet);
  put(Rec::kInterruptPriority, kPriorityNotSet);
  put(Rec::kDeviceIndex, kDeviceIndexNotSet);
}

}  // namespace hal
