// The configuration text's process descriptions, the descriptor registry and
// the name builders.

#include "loadmod/lmdef.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "loadmod/amcpevt.h"
#include "loadmod/event.h"
#include "loadmod/runtime.h"
#include "runtime_state.h"
#include "utils/fmt.h"
#include "utils/platinfo.h"
#include "utils/text.h"

namespace loadmod {

const uint32_t vazi_default_sigsizes[] = {0x20, 0x40, 0x80, 0x100, 0x400, 0x800, 0x1000, 0x2000, 0};

// Its descriptor gives the registry a known entry at VAZI_ANCHOR_ADDRESS, the fixed point from
// which vazi_compute_lmoffset measures how far the configuration's addresses are shifted.
void vazi_relocation_anchor(int, char**) {}

VAZI_POCDEF(vazi_relocation_anchor, VAZI_ANCHOR_ADDRESS, "VAZI", "0.1", 0, vazi_relocation_anchor, 4096, 20, 0, 0,
            nullptr, 0, 0, nullptr);

std::map<std::string, POC> pocmap;
StackSizes vazi_stack_sizes;
// Added to an address from the configuration to get the registry's address. If the anchor stands
// 1000 higher in the configuration than VAZI_ANCHOR_ADDRESS, this is -1000. It must be computed
// before the first POC is made, or the lookups use unshifted addresses.
int32_t lmoffset = 0;
uint32_t vazi_platform_type = 0;

namespace {

constexpr char kAnchorKey[] = "LMPOC_vazi_relocation_anchor";
constexpr char kDefaultTemplate[] = "%p:%s.%r";

// Built at the first call, so a descriptor registered while other files' globals are still being
// constructed finds a map.
std::map<uint32_t, pocdef*>& registry() {
  static std::map<uint32_t, pocdef*> descriptors;
  return descriptors;
}

// A variable of the module as a std::string; false when it is missing.
bool module_text(const char* key, std::string* value) {
  char* text = vazi_getenv(key);
  if (!text) return false;
  *value = text;
  // The buffer is this function's to free, so its text is copied out first.
  ose::free_buf(&text);
  return true;
}

std::string identity() {
  std::string name;
  module_text("OSE_LM_IDENTITY", &name);
  return name;
}

// The heap scale of a process: first match of platform (0 any) and process
// (null all), else 256.
struct HeapScale {
  uint32_t platform;
  const char* process;
  uint16_t scale;
};
const HeapScale vazi_heap_scale_list[] = {
    {0, "appMgr", 256},     {0, "sysLogger", 256}, {0, "logMgr", 256}, {0, "evtMgr", 16},
    {3, "CAIRNBroker", 16}, {3, "CDBJournal", 32}, {3, "OSM", 64},     {0, nullptr, 0},
};

uint32_t heap_scale(const std::string& process) {
  // Scale 0 ends the list, so it cannot serve as a process's scale.
  for (const HeapScale* s = vazi_heap_scale_list; s->scale; ++s)
    if ((s->platform == 0 || s->platform == vazi_platform_type) && (!s->process || process == s->process))
      return s->scale;
  return 256;
}

// What stands after "'", "'", " " and " " met in that order; null when the
// text ends first.
const char* after_description(const char* text) {
  // With x 'a b' 12 "K" the two quotes are passed, then the space before 12 and the one after it,
  // which leaves "K" with its double quotes.
  for (char wanted : {'\'', '\'', ' ', ' '}) {
    text = std::strchr(text, wanted);
    if (!text) return nullptr;
    ++text;
  }
  return text;
}

void read_stack_sizes() {
  std::string list;
  if (!module_text("OSE_LM_STACK_SIZES", &list)) {
    genevent(&amcpevt_stack_sizes_not_found, identity().c_str());
    return;
  }
  const char* p = list.c_str();
  // Sizes after the eighth are dropped. Counting goes on from what is already there, so a second
  // reading appends unless forget_lmdef_state ran between.
  while (*p && vazi_stack_sizes.count < 8) {
    char* end;
    unsigned long size = std::strtoul(p, &end, 10);
    if (end == p) break;
    vazi_stack_sizes.sizes[vazi_stack_sizes.count++] = uint32_t(size);
    // Skips one separator, whatever it is, but stays on the terminator so that the loop ends.
    p = *end ? end + 1 : end;
  }
}

}  // namespace

// The registry is left alone: parse_lmdef looks descriptors up but never registers one, so they
// must outlast a fresh start.
void forget_lmdef_state() {
  pocmap.clear();
  vazi_stack_sizes = StackSizes{};
  lmoffset = 0;
  vazi_platform_type = 0;
}

void vazi_register_pocdef(uint32_t address, pocdef* def) {
  if (!registry().emplace(address, def).second) {
    std::fprintf(stderr, "two process descriptors at address %u\n", address);
    std::abort();
  }
}

pocdef* vazi_pocdef_at(uint32_t address) {
  auto it = registry().find(address);
  return it == registry().end() ? nullptr : it->second;
}

uint32_t get_elfaddr(const char* key) {
  std::string value;
  // A missing variable and a text without a leading number both give 0, which the POC constructor
  // takes as no address.
  if (!module_text(key, &value)) return 0;
  return uint32_t(std::strtoul(value.c_str(), nullptr, 10));
}

uint32_t get_loadaddr(const char* key) { return get_elfaddr(key) + uint32_t(lmoffset); }

void vazi_compute_lmoffset() { lmoffset = int32_t(VAZI_ANCHOR_ADDRESS - get_elfaddr(kAnchorKey)); }

POC::POC(const char* key) {
  std::string value;
  uint32_t address = get_elfaddr(key);
  if (address && module_text(key, &value)) descriptor = vazi_pocdef_at(address + uint32_t(lmoffset));
  if (descriptor) this->address = address + uint32_t(lmoffset);
  if (!descriptor) {
    genevent(&amcpevt_poc_not_found, key);
    return;
  }
  // The text is the address, one separator, then the name up to the next space: "4096 logMgr 3"
  // gives "logMgr". Digits alone give an empty name, which parse_lmdef leaves out of pocmap.
  size_t start = value.find_first_not_of("0123456789");
  start = start == std::string::npos ? value.size() : std::min(value.size(), start + 1);
  name = value.substr(start, value.find(' ', start) - start);
  if (name == "sysLogger" || name == "install") vazi_disable_format_pacing = true;
  // This clears the top bit in the shared descriptor itself, while the pool's top bit is masked
  // only in the copy kept here.
  descriptor->heap &= 0x7FFFFFFF;
  // The product needs 64 bits: 0x1000000 * 256 would already wrap to 0 in 32. For evtMgr, scale
  // 16, a heap of 0x100000 becomes 0x10000.
  heap_size = uint32_t(uint64_t(descriptor->heap) * heap_scale(name) / 256);
  pool_size = descriptor->pool & 0x7FFFFFFF;
}

void POC::makename(char* out, size_t size, uint8_t subscriber, uint8_t realm, uint32_t arglen, const char* args) const {
  std::vector<std::string> words;
  // The arguments lie back to back, each ending in a zero; the last may lack it, hence the bounded
  // length. Nine are enough, as a template can name only %1 to %9.
  for (uint32_t at = 0; at < arglen && words.size() < 9;) {
    size_t n = strnlen(args + at, arglen - at);
    words.emplace_back(args + at, n);
    at += uint32_t(n) + 1;
  }
  const char* argv[9];
  // Pointers are taken only when the vector is complete, because its growth moves the strings.
  for (size_t i = 0; i < words.size(); ++i) argv[i] = words[i].c_str();
  const char* name_template = descriptor && descriptor->name_template ? descriptor->name_template : kDefaultTemplate;
  am_vmake_procname(out, size, name_template, name.c_str(), subscriber, realm, (vazi_address >> 16) & 0xFF,
                    uint32_t(words.size()), argv);
}

void parse_lmdef(const char* key) {
  std::string lmdef;
  if (!module_text(key, &lmdef)) {
    genevent(&amcpevt_no_lmdef, key);
    return;
  }
  const char* rest = after_description(lmdef.c_str());
  if (!rest) {
    genevent(&amcpevt_lm_format_error, identity().c_str());
    return;
  }
  std::string token;
  for (const char* p = rest;; ++p) {
    if (*p && *p != ' ' && *p != '"') {
      token += *p;
      continue;
    }
    // Neighbouring separators give empty tokens. The anchor serves only to compute lmoffset and
    // gets no entry in pocmap.
    if (!token.empty() && token != kAnchorKey) {
      POC poc(token.c_str());
      std::string name = poc.name;
      // The name is empty when the constructor found no descriptor; the other tokens are still
      // read. Of two descriptions with one name, the first stays.
      if (!name.empty()) pocmap.emplace(name, std::move(poc));
    }
    token.clear();
    if (!*p) break;
  }
  read_stack_sizes();
}

// The pointer holds until pocmap is cleared, since a map does not move its entries when others are
// added.
POC* vazi_name_to_poc(const char* name) {
  auto it = pocmap.find(name);
  return it == pocmap.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Names

namespace {

// Appends to a bounded output, always terminated.
class NameOut {
 public:
  NameOut(char* out, size_t size) : out_(out), size_(size) {
    if (size_) out_[0] = 0;
  }
  // One byte is kept for the terminator, so a longer text is cut without notice; with size 0
  // nothing is written.
  void text(const char* s) {
    while (*s && len_ + 1 < size_) out_[len_++] = *s++;
    if (size_) out_[len_] = 0;
  }
  void number(uint32_t n) {
    char digits[12];
    utils::snprintf(digits, sizeof digits, "%u", n);
    text(digits);
  }
  void character(char c) {
    char s[2] = {c, 0};
    text(s);
  }

 private:
  char* out_;
  size_t size_;
  size_t len_ = 0;
};

}  // namespace

void am_vmake_procname(char* out, size_t size, const char* name_template, const char* name, uint32_t subscriber,
                       uint32_t realm, uint32_t index, uint32_t argc, const char* const* argv) {
  NameOut o(out, size);
  for (const char* t = name_template; *t; ++t) {
    if (*t != '%') {
      o.character(*t);
      continue;
    }
    char c = *++t;
    // A lone % at the end stops here, as the loop's next step would run past the terminator.
    if (!c) break;
    switch (c) {
      case 'p': o.text(name); break;
      case 's': o.number(subscriber); break;
      case 'r': o.number(realm); break;
      case 'i':
      case 'l': o.number(index); break;
      case 'u': o.number(index + 1); break;
      default:
        if (c >= '1' && c <= '9')
          o.text(uint32_t(c - '1') < argc ? argv[c - '1'] : "???");
        else
          o.character(c);
    }
  }
}

void am_make_procname(char* out, size_t size, const char* name_template, const char* name, uint32_t subscriber,
                      uint32_t realm, uint32_t index, const char* a1, const char* a2, const char* a3, const char* a4,
                      const char* a5, const char* a6, const char* a7, const char* a8, const char* a9) {
  const char* const all[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
  uint32_t argc = 0;
  while (argc < 9 && all[argc]) ++argc;
  am_vmake_procname(out, size, name_template, name, subscriber, realm, index, argc, all);
}

int vazi_get_system_name(char* name, size_t size, uint32_t* slot) {
  uint8_t* rec = utils::platGetInfo();
  if (!rec) return 0;
  if (name) utils::strlcpy(name, utils::platGetSystemName(rec), size);
  if (slot) *slot = utils::platGetSlot(rec);
  return 1;
}

int vazi_make_hunt_name(char* out, size_t size, const char* name, uint32_t slot) {
  char system[64];
  uint32_t own = 0;
  if (!vazi_get_system_name(system, sizeof system, &own)) return 0;
  // strlcpy returns the full length of the name, so a name that had to be cut counts as failure.
  if (slot == own) return utils::strlcpy(out, name, size) < size ? 1 : 0;
  return utils::snprintf(out, size, "%s_%d/%s", system, slot, name) >= 0 ? 1 : 0;
}

}  // namespace loadmod
