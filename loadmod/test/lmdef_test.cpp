// The configuration text's process descriptions, heap scaling, relocation,
// bad texts, and the process-name and hunt-name builders.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "loadmod/event.h"
#include "loadmod/lmdef.h"
#include "runtime_fixture.h"

namespace loadmod::test {

// Entry points for the descriptors below. The bodies are empty because the tests look only at the
// descriptions made from them.
void evtMgr_main(int, char**) {}
void broker_main(int, char**) {}
void lag_main(int, char**) {}

namespace {

// The three descriptors sit at fixed, distinct distances from the anchor. module_text writes the
// same addresses into the configuration text, which is how an entry there finds its descriptor.
constexpr uint32_t kEvtMgrAt = VAZI_ANCHOR_ADDRESS + 0x30;
constexpr uint32_t kBrokerAt = VAZI_ANCHOR_ADDRESS + 0x60;
constexpr uint32_t kLagAt = VAZI_ANCHOR_ADDRESS + 0x90;

}  // namespace

// Bit 31 is set on the heap size here; after parsing it must be gone from the descriptor.
VAZI_POCDEF(evtMgr_main, kEvtMgrAt, "evtMgr_main", "2.0", 0, evtMgr_main, 4096, 19, 0, 0x80000000u | 2097152,
            vazi_default_sigsizes, 1048576, 0, nullptr);
// Here bit 31 is on the pool size: the description must show it as region_flag 1 and a pool_size
// of 1179648 without the bit.
VAZI_POCDEF(broker_main, kBrokerAt, "broker_main", "1.0", 0, broker_main, 40960, 20, 0, 12582912, vazi_default_sigsizes,
            0x80000000u | 1179648, 0, nullptr);
VAZI_POCDEF(lag_main, kLagAt, "lag_main", "1.0", 0, lag_main, 4096, 20, 0, 0, vazi_default_sigsizes, 98304, 0,
            "lag.%1");

namespace {

// A module text whose addresses are all `shift` above the registered ones.
std::string module_text(int32_t shift, const std::string& lmdef_tail = "") {
  // A negative shift works as well, since unsigned addition wraps modulo 2^32.
  auto at = [&](uint32_t a) { return std::to_string(a + uint32_t(shift)); };
  // The description holds blanks inside its apostrophes and one entry name stands in double
  // quotes; the parser has to cope with both.
  return "OSE_LM_IDENTITY=testlm\n"
         "OSE_LM_STACK_SIZES=4096,8192,40960\n"
         "LMDEF=testlm 'a test module with blanks' 1.0 LMPOC_vazi_relocation_anchor LMPOC_evtMgr_main "
         "\"LMPOC_broker_main\" LMPOC_lag_main" +
         lmdef_tail +
         "\n"
         "LMPOC_vazi_relocation_anchor=" +
         at(VAZI_ANCHOR_ADDRESS) +
         " VAZI 0.1 0\n"
         "LMPOC_evtMgr_main=" +
         at(kEvtMgrAt) +
         " evtMgr 2.0 2097152\n"
         "LMPOC_broker_main=" +
         at(kBrokerAt) +
         " CAIRNBroker 1.0 12582912\n"
         "LMPOC_lag_main=" +
         at(kLagAt) + " lag 1.0 0\n";
}

void parse(const std::string& text) {
  set_config(text);
  // The offset must be known before parse_lmdef looks for descriptors, as the addresses in the
  // text are moved by it.
  vazi_compute_lmoffset();
  parse_lmdef("LMDEF");
}

// Each deliverable's text names and describes the module once, its LMDEF
// as its LMDEF_NAME and LMDEF_DESC say; conduit's description is the
// system's own "DUZA Forwarding support".
TEST(Lmdef, EveryDeliverablesTextDescribesItsModuleAsItsLmdefDoes) {
  size_t texts = 0;
  for (const auto& dir : std::filesystem::directory_iterator(APPLIANCE_LM_DIR)) {
    const std::filesystem::path text = dir.path() / (dir.path().filename().string() + ".lmconf");
    if (!std::filesystem::exists(text)) continue;
    std::map<std::string, std::string> keys;
    std::ifstream in(text);
    // Splits at the first equals sign, so a value may contain more of them. Lines without one are
    // ignored.
    for (std::string line; std::getline(in, line);)
      if (const size_t eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    SCOPED_TRACE(text.string());
    // rfind with position 0 can match only at the start, so this tests that LMDEF begins with the
    // name and the quoted description.
    EXPECT_EQ(keys["LMDEF"].rfind(keys["LMDEF_NAME"] + " '" + keys["LMDEF_DESC"] + "' ", 0), 0u) << keys["LMDEF"];
    if (dir.path().filename() == "conduit") {
      EXPECT_EQ(keys["LMDEF_DESC"], "DUZA Forwarding support");
    }
    ++texts;
  }
  // Without this count a directory with no texts in it would pass with nothing checked.
  EXPECT_GE(texts, 17u);
}

TEST(Lmdef, DescriptionsByNameWithScaledHeapsAndStackSizes) {
  in_module([] {
    vazi_platform_type = 5;
    parse(module_text(0));
    ASSERT_EQ(pocmap.size(), 3u) << "the anchor makes no description";
    auto it = pocmap.begin();
    EXPECT_EQ(it++->first, "CAIRNBroker");  // byte-wise order
    EXPECT_EQ(it++->first, "evtMgr");
    EXPECT_EQ(it->first, "lag");
    POC* evt = vazi_name_to_poc("evtMgr");
    ASSERT_NE(evt, nullptr);
    EXPECT_EQ(evt->descriptor, &__evtMgr_main__pocdef__);
    // 2097152 / 16 = 131072; the full size stays in the descriptor and only the description is
    // scaled.
    EXPECT_EQ(evt->heap_size, 2097152u / 16) << "the event manager's heap is scaled on every platform";
    EXPECT_EQ(__evtMgr_main__pocdef__.heap, 2097152u) << "bit 31 cleared in the descriptor";
    POC* broker = vazi_name_to_poc("CAIRNBroker");
    EXPECT_EQ(broker->heap_size, 12582912u) << "the broker is scaled only on platform 3";
    EXPECT_EQ(broker->pool_size, 1179648u);
    EXPECT_EQ(broker->region_flag, 1);
    EXPECT_EQ(vazi_name_to_poc("nope"), nullptr);
    EXPECT_EQ(vazi_stack_sizes.count, 3u);
    EXPECT_EQ(vazi_stack_sizes.sizes[2], 40960u);
    EXPECT_FALSE(vazi_disable_format_pacing);
  });
}

TEST(Lmdef, TheBrokerHeapIsASixteenthOnPlatformThree) {
  in_module([] {
    vazi_platform_type = 3;
    parse(module_text(0));
    // 12582912 / 16 = 786432, while platform 5 above keeps the full size.
    EXPECT_EQ(vazi_name_to_poc("CAIRNBroker")->heap_size, 12582912u / 16);
  });
}

TEST(Lmdef, ATextWrittenForAnotherLoadAddressFindsItsDescriptors) {
  in_module([] {
    parse(module_text(0x1000));
    // The offset is the registered address minus the one in the text. Adding it to an address from
    // the text, as get_loadaddr does, gives the real one.
    EXPECT_EQ(lmoffset, -0x1000);
    EXPECT_EQ(pocmap.size(), 3u);
    EXPECT_EQ(vazi_name_to_poc("lag")->descriptor, &__lag_main__pocdef__);
    EXPECT_EQ(get_loadaddr("LMPOC_lag_main"), kLagAt);
  });
}

TEST(Lmdef, AProcessNamedSysLoggerSwitchesFormatPacingOff) {
  in_module([] {
    // The text has no anchor, so parse_lmdef is called without computing an offset. The name
    // sysLogger comes from the entry's own line, though its address is that of lag_main.
    set_config("LMDEF=x 'y' 1.0 LMPOC_lag_main\nLMPOC_lag_main=" + std::to_string(kLagAt) + " sysLogger 1.0 0\n" +
               "OSE_LM_STACK_SIZES=4096\n");
    parse_lmdef("LMDEF");
    EXPECT_TRUE(vazi_disable_format_pacing);
  });
}

// Each bad text raises its event (kept as an early event here, and seen by
// the sink once the direct path is open) and the module goes on.
TEST(Lmdef, BadTextsRaiseTheirEventsAndLeaveTheRestUsable) {
  struct Case {
    const char* what;
    std::string text;
    uint32_t event;
    std::string insert;
    size_t descriptions;
    uint32_t stack_sizes;
  };
  std::string good = module_text(0);
  auto without = [&](const std::string& key) {
    size_t at = good.find(key + "=");
    // Cuts out the one line that starts with the key, its newline included.
    return good.substr(0, at) + good.substr(good.find('\n', at) + 1);
  };
  // Without a usable LMDEF nothing is taken over, not even the stack sizes that the text does
  // give. A bad entry costs only itself: the ghost has no line of its own, the wild one has an
  // address with no descriptor, and the other three remain.
  const Case cases[] = {
      {"no LMDEF", without("LMDEF"), 0x20007, "LMDEF", 0, 0},
      {"no apostrophes", "OSE_LM_IDENTITY=testlm\nOSE_LM_STACK_SIZES=4096\nLMDEF=testlm 1.0 LMPOC_lag_main\n", 0x20004,
       "testlm", 0, 0},
      {"a missing entry", module_text(0, " LMPOC_ghost_main"), 0x20005, "LMPOC_ghost_main", 3, 3},
      {"an entry at no descriptor", module_text(0, " LMPOC_wild") + "LMPOC_wild=12345 wild 1.0 0\n", 0x20005,
       "LMPOC_wild", 3, 3},
      {"no stack sizes", without("OSE_LM_STACK_SIZES"), 0x20006, "testlm", 3, 0},
  };
  for (const Case& c : cases) {
    in_module([&] {
      parse(c.text);
      EXPECT_EQ(pocmap.size(), c.descriptions) << c.what;
      EXPECT_EQ(vazi_stack_sizes.count, c.stack_sizes) << c.what;
      ASSERT_EQ(vazi_early_event_count(), 1u) << c.what;
      // Opened only after the parse, so the event was first kept and send_saved_early_events must
      // deliver it.
      EventSink sink;
      send_saved_early_events();
      SeenEvent e = sink.next();
      EXPECT_EQ(e.id, c.event) << c.what;
      EXPECT_EQ(e.first_text, c.insert) << c.what;
    });
  }
}

TEST(Lmdef, NameTemplates) {
  struct Case {
    const char* name_template;
    const char* name;
    uint32_t subscriber, realm, index;
    std::vector<const char*> args;
    const char* expected;
  };
  const Case cases[] = {
      {"%p:%s.%r", "evtMgr", 255, 0, 0, {}, "evtMgr:255.0"},
      {"C14M.%l", "C14M", 0, 0, 3, {}, "C14M.3"},
      {"eth.%u", "eth", 0, 0, 3, {}, "eth.4"},
      {"lag.%1", "lag", 0, 0, 0, {"port7"}, "lag.port7"},
      {"%9", "x", 0, 0, 0, {"a", "b"}, "???"},
      {"%2-%1", "x", 0, 0, 0, {"a", "b"}, "b-a"},
      {"100%% %q", "x", 0, 0, 0, {}, "100% q"},
      {"SCP.%s.%i", "SCP", 7, 1, 2, {}, "SCP.7.2"},
  };
  for (const Case& c : cases) {
    char out[28];
    am_vmake_procname(out, sizeof out, c.name_template, c.name, c.subscriber, c.realm, c.index, uint32_t(c.args.size()),
                      c.args.data());
    EXPECT_STREQ(out, c.expected) << c.name_template;
  }
  char out[28];
  am_make_procname(out, sizeof out, "%p/%1/%2/%3", "n", 0, 0, 0, "a", "b");
  EXPECT_STREQ(out, "n/a/b/???");
  // A size of 8 leaves seven characters and the NUL.
  am_make_procname(out, 8, "%p", "averyverylongname", 0, 0, 0);
  EXPECT_STREQ(out, "averyve") << "cut to the output's size";
}

TEST(Lmdef, MakenameUsesTheTemplateTheLocalIndexAndTheArgumentBlock) {
  in_module([] {
    parse(module_text(0));
    vazi_address = 3 << 16;
    char out[28];
    const char block[] = "first\0second";
    // The arguments follow one another, each ended by a NUL; %1 takes "first". sizeof counts the
    // literal's closing NUL: 5 + 1 + 6 + 1 = 13.
    vazi_name_to_poc("lag")->makename(out, sizeof out, 1, 2, sizeof block, block);
    EXPECT_STREQ(out, "lag.first");
    // evtMgr was registered with a null template, so its name follows a default built from name,
    // subscriber and realm.
    vazi_name_to_poc("evtMgr")->makename(out, sizeof out, 255, 0, 0, nullptr);
    EXPECT_STREQ(out, "evtMgr:255.0");
    // Only the length passed along ends this argument.
    const char unterminated[] = {'a', 'b'};
    vazi_name_to_poc("lag")->makename(out, sizeof out, 0, 0, sizeof unterminated, unterminated);
    EXPECT_STREQ(out, "lag.ab") << "an argument block without its last NUL";
  });
}

TEST(Lmdef, HuntNamesAndTheSystemName) {
  in_module(
      [] {
        char name[64];
        uint32_t slot = 99;
        ASSERT_EQ(vazi_get_system_name(name, sizeof name, &slot), 1);
        EXPECT_STREQ(name, "sys");
        EXPECT_EQ(slot, 0u);
        char hunt[64];
        // Slot 0, the one reported above as the system's own, gives the bare name; slot 2 gets the
        // system name and slot in front.
        ASSERT_EQ(vazi_make_hunt_name(hunt, sizeof hunt, "evtMgr", 0), 1);
        EXPECT_STREQ(hunt, "evtMgr");
        ASSERT_EQ(vazi_make_hunt_name(hunt, sizeof hunt, "evtMgr", 2), 1);
        EXPECT_STREQ(hunt, "sys_2/evtMgr");
        // "sys_2/evtMgr" needs 12 characters and a NUL; with 10 bytes the call returns 0.
        EXPECT_EQ(vazi_make_hunt_name(hunt, 10, "evtMgr", 2), 0) << "does not fit";
      },
      true);
}

TEST(Lmdef, NoPlatformInformationNoHuntName) {
  in_module([] {
    char hunt[64];
    EXPECT_EQ(vazi_get_system_name(nullptr, 0, nullptr), 0);
    EXPECT_EQ(vazi_make_hunt_name(hunt, sizeof hunt, "evtMgr", 0), 0);
  });
}

}  // namespace
}  // namespace loadmod::test
