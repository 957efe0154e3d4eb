/*
 * Feeds profile texts to parse_profile and compares the resulting Profile field by field, or the
 * exact error when a text is refused. Some tests read the embedded default text, others a short
 * text of their own, usually opened by a system name and a management card so that the key under
 * test stands alone. The parser returns an empty optional on refusal, so each accepted text is
 * asserted with its error shown before the result is dereferenced. No kernel runs here and the
 * tests share no state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "appmgr/profile.h"

namespace appmgr {
namespace {

// Pins the values that the default text must keep giving. A change to that text that moves an
// address, a size or a module's cards has to be matched here.
TEST(Profile, TheEmbeddedDefault) {
  std::string error;
  std::optional<Profile> p = parse_profile(default_profile_text(), &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->system_name, "box");
  EXPECT_EQ(p->platform, 5u);
  // card() gives a pointer, which is null for a slot without a card, so this has to be fatal
  // before the fields are read.
  ASSERT_NE(p->card(0), nullptr);
  EXPECT_EQ(p->card(0)->kind, Card::Kind::management);
  EXPECT_EQ(p->card(0)->ip, 0x0A000001u);
  EXPECT_EQ(p->card(0)->memory, 512u << 20);
  EXPECT_EQ(p->card(2)->slice, 0) << "a vSwitch's share of a function card is its engine 0";
  EXPECT_EQ(p->card(2)->mac[5], 0x12);
  auto helm = std::find_if(p->modules.begin(), p->modules.end(), [](const Module& m) { return m.name == "helm"; });
  // The iterator is dereferenced below, so a missing module must end the test here.
  ASSERT_NE(helm, p->modules.end());
  EXPECT_EQ(helm->cards, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(helm->arena, 64u << 20);
  // Each function card's control point sizes the policy memory of the
  // vSwitches it provisions itself: the profile names no blocks.
  for (uint32_t slot : {1u, 2u}) {
    EXPECT_TRUE(p->card(slot)->sblocks.empty()) << slot;
    EXPECT_EQ(p->card(slot)->c14_netns, "") << "the TTE's sockets are the host's";
  }
  EXPECT_EQ(p->ports.at("telnet"), 2323);
  EXPECT_TRUE(std::any_of(p->modules.begin(), p->modules.end(), [](const Module& m) { return m.name == "appMgr"; }))
      << "the application manager runs in the default box";
  // The profile keeps the text it was parsed from, unchanged.
  EXPECT_EQ(p->text, default_profile_text());
}

// A start list is split at ';', and each entry is a process name followed by options. The three
// entries cover the defaults, the options that take values and the plain flags.
TEST(Profile, WhatTheApplicationManagerStarts) {
  std::string error;
  std::optional<Profile> p = parse_profile(
      "system.name = x\ncard.0.kind = management\nmodule.m.cards = 0\n"
      "module.m.start = worker; lag once at 3.1 args port7 port8; fuse critical new held restarted\n",
      &error);
  ASSERT_TRUE(p) << error;
  const std::vector<Start>& s = p->modules.at(0).starts;
  // Fatal, because the entries are indexed below.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].process, "worker");
  EXPECT_FALSE(s[0].once);
  // Without "at" a process gets subscriber 255 and realm 0, where "at 3.1" gives 3 and 1.
  EXPECT_EQ(s[0].subscriber, 255);
  EXPECT_EQ(s[0].realm, 0);
  EXPECT_TRUE(s[0].args.empty());
  EXPECT_TRUE(s[1].once);
  EXPECT_EQ(s[1].subscriber, 3);
  EXPECT_EQ(s[1].realm, 1);
  // The words after "args" become separate arguments in their written order, and the ';' ends
  // them, so "fuse" starts a new entry.
  EXPECT_EQ(s[1].args, (std::vector<std::string>{"port7", "port8"}));
  EXPECT_TRUE(s[2].critical && s[2].new_instance && s[2].held && s[2].restarted);
}

// Each case pairs a text with the whole message expected for it. The comparison is for equality,
// so rewording a message in the parser means changing it here too.
TEST(Profile, BadTextIsRefusedWithTheLineAndTheCause) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string base = "system.name = x\ncard.0.kind = management\n";
  const Case cases[] = {
      {base + "colour = red\n", "profile line 3: unknown key \"colour\""},
      {base + "card.0.colour = red\n", "profile line 3: unknown key \"card.0.colour\""},
      {base + "card.0.mac = 1:2:3\n", "profile line 3: bad MAC address \"1:2:3\""},
      {base + "card.0.ip = 300.1.1.1\n", "profile line 3: bad address \"300.1.1.1\""},
      {base + "card.40.kind = function\n", "profile line 3: bad number \"40\""},
      {base + "card.0.part = 12345\n", "profile line 3: a part number is nine digits"},
      {base + "system.platform = 14\n", "profile line 3: bad number \"14\""},
      {base + "port.http = 70000\n", "profile line 3: bad number \"70000\""},
      {base + "just words\n", "profile line 3: no '=' in \"just words\""},
      {base + "module.kiosk.cards = 0, 5\n", "module kiosk runs on card 5, which the profile lacks"},
      {"card.0.kind = management\n", "the profile names no system (system.name)"},
      {"system.name = a_b\n", "profile line 1: a system name has no '/', '_' or blank"},
      {base + "module.x.start = w gently\n", "profile line 3: unknown start option \"gently\""},
      {base + "module.x.start = w at 256.0\n", "profile line 3: \"at\" takes <subscriber>.<realm>, each 0-255"},
      {base + "module.x.start = w at 1\n", "profile line 3: \"at\" takes <subscriber>.<realm>, each 0-255"},
      {base + "module.x.start = a; ; b\n", "profile line 3: a start names a process"},
      {base + "module.x.start = " + std::string(36, 'p') + "\n",
       "profile line 3: a process name has at most 35 characters"},
      {base + "card.0.calendar_offset = -3000000000\n", "profile line 3: bad number \"-3000000000\""},
      {base + "card.0.sblocks = 3\n", "profile line 3: a policy-memory block is <subscriber>:<units>"},
      {base + "card.0.sblocks = 256:4\n", "profile line 3: bad number \"256\""},
      {base + "card.0.sblocks = 3:0\n", "profile line 3: a policy-memory block has at least one unit"},
      {base + "card.0.sblocks = 3:4, 3:8\n", "profile line 3: subscriber 3 named twice"},
      {base + "card.0.sblock_double = 2\n", "profile line 3: bad number \"2\""},
      {base + "card.0.c14_netns = ../etc\n",
       "profile line 3: a namespace name has 1 to 64 letters, digits, '.', '-' or '_'"},
      {base + "card.0.c14_netns = ..\n",
       "profile line 3: a namespace name has 1 to 64 letters, digits, '.', '-' or '_'"},
      {base + "card.0.c14_netns = " + std::string(65, 'n') + "\n",
       "profile line 3: a namespace name has 1 to 64 letters, digits, '.', '-' or '_'"},
      {base + "card.0.c14_sessions = 0\n", "profile line 3: an engine complex holds at least one of its sessions"},
      {base + "card.0.c14_streams = 0\n", "profile line 3: an engine complex holds at least one of its streams"},
      {base + "card.0.c14_windows = 0\n", "profile line 3: an engine complex holds at least one of its windows"},
      {base + "card.0.c14_windows = 2097151\n", "profile line 3: bad number \"2097151\""},
      {base + "card.0.c14_sessions = 1048576\n", "profile line 3: bad number \"1048576\""},
      {base + "ntp.server = 10.0.0.300\n", "profile line 3: bad address \"10.0.0.300\""},
      {base + "ntp.server = 10.0.0.1 key\n", "profile line 3: \"key\" takes a number"},
      {base + "ntp.server = 10.0.0.1 minpoll 18\n", "profile line 3: bad number \"18\""},
      {base + "ntp.lnh_server = x_1/tq_ntp key 1\n", "profile line 3: unknown server option \"key\""},
      {base + "ntp.key.0 = text\n",
       "profile line 3: a key has a number above 0 and a text of 1 to 31 characters without blanks"},
      {base + "ntp.key.1 = " + std::string(32, 'k') + "\n",
       "profile line 3: a key has a number above 0 and a text of 1 to 31 characters without blanks"},
      {base + "ntp.local_clock = 16\n", "profile line 3: bad number \"16\""},
      {base + "ntp.drift = fast\n", "profile line 3: bad number \"fast\""},
      {base + "ntp.admin = maybe\n", "profile line 3: ntp.admin is enabled or disabled"},
      {base + "card.0.ntp.colour = red\n", "profile line 3: unknown key \"ntp.colour\""},
      {base + "gated.0.256 =\n", "profile line 3: bad number \"256\""},
      {base + "gated.0.0 = 10.0.0.0 via 1.2.3.4\n",
       "profile line 3: a route starts with <a.b.c.d>/<length>, not \"10.0.0.0\""},
      {base + "gated.0.0 = 10.0.0.0/33 via 1.2.3.4\n",
       "profile line 3: a route starts with <a.b.c.d>/<length>, not \"10.0.0.0/33\""},
      {base + "gated.0.0 = 10.1.0.0/8 via 1.2.3.4\n",
       "profile line 3: the destination of \"10.1.0.0/8\" has bits beyond its length"},
      {base + "gated.0.0 = 10.0.0.0/8\n", "profile line 3: a route names a next hop (via) or an ifIndex (dev)"},
      {base + "gated.0.0 = 10.0.0.0/8 via\n", "profile line 3: \"via\" takes a value"},
      {base + "gated.0.0 = 10.0.0.0/8 via 1.2.3\n", "profile line 3: bad address \"1.2.3\""},
      {base + "gated.0.0 = 10.0.0.0/8 through 1.2.3.4\n", "profile line 3: unknown route option \"through\""},
      // A key given twice: the first line is not overridden in silence.
      {base + "port.http = 8080\n# a comment\nport.http  =  8081\n",
       "profile line 5: the key \"port.http\" was given on line 3 already"},
      {base + "gated.0.0 =\ngated.0.0 = 10.0.0.0/8 via 1.2.3.4\n",
       "profile line 4: the key \"gated.0.0\" was given on line 3 already"},
      {base + "gated.0.0 =\ngated.00.0 =\n", "profile line 4: the routes of vRouter 0.0 were given already"},
      {"system.name = x\nsystem.name = y\n", "profile line 2: the key \"system.name\" was given on line 1 already"},
      {base + "realm.0.0.netns = off\n", "profile line 3: \"realm.0.0.netns\" is yes or no, not \"off\""},
      {base + "realm.0.300.netns = no\n", "profile line 3: bad number \"300\""},
      {base + "np.0.port.64 = tap0\n", "profile line 3: bad number \"64\""},
      {base + "np.x.port.1 = tap0\n", "profile line 3: bad number \"x\""},
      {base + "np.0.port.1 =\n", "profile line 3: np.0.port.1 names no link"},
      {base + "module.appMgr.cards = 0\nmodule.snmp_bulkwalk_reader.cards = 0\nmodule.snmp_bulkwalk_rows.cards = 0\n",
       "modules snmp_bulkwalk_reader and snmp_bulkwalk_rows share the control process name \"VAZI:snmp_bulkw\": "
       "module names must differ in their first 10 characters"},
  };
  // The checks in the loop are not fatal, so one wrong message doesn't hide the cases after it.
  // The text is printed to tell which case failed.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_profile(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// The application manager tells modules apart by their control processes'
// names, which the start signal cuts to 15 characters.
TEST(Profile, ControlProcessNamesOfTheModules) {
  EXPECT_EQ(control_process_name("helm"), "VAZI:helm");
  // "VAZI:" takes 5 of the 15 characters, which leaves 10 for the module: "snmp_bulkwalk_rows" is
  // cut to "snmp_bulkw".
  EXPECT_EQ(control_process_name("snmp_bulkwalk_rows"), "VAZI:snmp_bulkw");
  const std::string base = "system.name = x\ncard.0.kind = management\n";
  // These differ at their eighth character, inside the 10 that are kept.
  const std::string apart = "module.bench_ping.cards = 0\nmodule.bench_pong.cards = 0\n";
  // Both begin with the 10 characters "box_clock_", so both would be called "VAZI:box_clock_".
  const std::string alike = "module.box_clock_reader.cards = 0\nmodule.box_clock_setter.cards = 0\n";
  std::string error;
  EXPECT_TRUE(parse_profile(base + "module.appMgr.cards = 0\n" + apart, &error)) << error;
  // Without the manager nothing finds a module by that name.
  EXPECT_TRUE(parse_profile(base + alike, &error)) << error;
  // The same two modules passed above. Only the presence of appMgr turns the shared name into an
  // error.
  EXPECT_FALSE(parse_profile(base + "module.appMgr.cards = 0\n" + alike, &error));
}

TEST(Profile, TheRealmsThatKeepTheHostsNamespace) {
  std::string error;
  std::optional<Profile> p = parse_profile(
      "system.name = x\ncard.0.kind = management\nrealm.0.3.netns = yes\nrealm.0x1.2.netns = no\n", &error);
  ASSERT_TRUE(p) << error;
  // The keys are stored with their numbers rewritten in decimal, so "realm.0x1.2.netns" is found
  // as "realm.1.2.netns". A lookup has to use that form.
  EXPECT_EQ(p->realm_netns,
            (std::map<std::string, std::string>{{"realm.0.3.netns", "yes"}, {"realm.1.2.netns", "no"}}));
  p = parse_profile(default_profile_text(), &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->realm_netns.at("realm.0.0.netns"), "no") << "the operator ports' realm stays on the host";
}

TEST(Profile, TheLinksOfTheNpPorts) {
  std::string error;
  std::optional<Profile> p = parse_profile(
      "system.name = x\ncard.0.kind = management\nnp.0.port.63 = np0p63\nnp.2.port.0 = udp:5600:5601\n", &error);
  ASSERT_TRUE(p) << error;
  using Ports = std::map<std::pair<uint32_t, uint8_t>, std::string>;
  // The key is the pair of np and port number. The link's text is kept whole, colons included, and
  // isn't split at this stage.
  EXPECT_EQ(p->np_ports, (Ports{{{0, 63}, "np0p63"}, {{2, 0}, "udp:5600:5601"}}));
}

// The two numbers in a "gated" key are the vSwitch and the vRouter. The key alone asks for a
// daemon, and its value lists that daemon's static routes, split at ';'.
TEST(Profile, TheRoutingDaemonsAndTheirStaticRoutes) {
  std::string error;
  std::optional<Profile> p = parse_profile(
      "system.name = x\ncard.0.kind = management\n"
      "gated.0.0 =\n"
      "gated.2.1 = 0.0.0.0/0 via 192.0.2.254; 10.9.0.0/16 dev 0x80010001 ; 10.8.0.0/16 via 10.1.0.1 dev 7\n",
      &error);
  ASSERT_TRUE(p) << error;
  ASSERT_EQ(p->routed.size(), 2u);
  EXPECT_EQ(p->routed[0].vSwitch, 0);
  EXPECT_EQ(p->routed[0].vRouter, 0);
  // An empty value still makes an entry: a daemon without static routes is not the same as no
  // daemon.
  EXPECT_TRUE(p->routed[0].routes.empty());
  EXPECT_EQ(p->routed[1].vSwitch, 2);
  EXPECT_EQ(p->routed[1].vRouter, 1);
  const std::vector<StaticRoute>& r = p->routed[1].routes;
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].destination, 0u);
  // A length of 0 must give mask 0. It is an edge case for code that builds masks by shifting,
  // since C++ doesn't define a 32-bit shift by 32.
  EXPECT_EQ(r[0].mask, 0u);
  EXPECT_EQ(r[0].next_hop, 0xC00002FEu);
  EXPECT_EQ(r[0].if_index, 0u);
  EXPECT_EQ(r[1].destination, 0x0A090000u);
  EXPECT_EQ(r[1].mask, 0xFFFF0000u);
  // A route with only "dev" has next hop 0, as a route with only "via" has ifIndex 0. The third
  // route gives both and keeps both.
  EXPECT_EQ(r[1].next_hop, 0u);
  EXPECT_EQ(r[1].if_index, 0x80010001u);
  EXPECT_EQ(r[2].next_hop, 0x0A010001u);
  EXPECT_EQ(r[2].if_index, 7u);

  // This replaces the Profile that r refers into, so r must not be used from here on.
  p = parse_profile(default_profile_text(), &error);
  ASSERT_TRUE(p) << error;
  ASSERT_EQ(p->routed.size(), 1u) << "the management vRouter has its daemon";
  EXPECT_TRUE(p->routed[0].routes.empty());
}

TEST(Profile, TheSlicesPolicyMemoryBlocksAndTheNamespaceOfItsTte) {
  std::string error;
  std::optional<Profile> p = parse_profile(
      "system.name = x\ncard.0.kind = management\ncard.1.kind = function\ncard.1.sblocks = 5:16, 1 : 2\n"
      "card.1.sblock_double = 1\ncard.1.c14_netns = slice-1.a_b\ncard.1.c14_sessions = 1024\ncard.1.c14_streams = 2K\n"
      "card.1.c14_windows = 600\n",
      &error);
  ASSERT_TRUE(p) << error;
  // The map is ordered by subscriber, so 1 comes before 5 although the text names 5 first. Blanks
  // around the ':' are accepted.
  EXPECT_EQ(p->card(1)->sblocks, (std::map<uint8_t, uint32_t>{{1, 2}, {5, 16}}));
  EXPECT_TRUE(p->card(1)->sblock_double);
  // The name uses each of the three punctuation marks that a namespace may contain.
  EXPECT_EQ(p->card(1)->c14_netns, "slice-1.a_b");
  EXPECT_TRUE(p->card(0)->sblocks.empty());
  EXPECT_FALSE(p->card(0)->sblock_double);
  EXPECT_EQ(p->card(0)->c14_netns, "") << "the host's";
  EXPECT_EQ(p->card(1)->c14_sessions, 1024u);
  // The suffix K multiplies by 1024, so 2K is 2048.
  EXPECT_EQ(p->card(1)->c14_streams, 2048u);
  EXPECT_EQ(p->card(1)->c14_windows, 600u);
  // 0 stands for "not given". That is unambiguous because an explicit 0 for this key is refused,
  // as the error cases show.
  EXPECT_EQ(p->card(0)->c14_sessions, 0u) << "the model's default";
  EXPECT_EQ(p->card(0)->c14_streams, 0u);
}

// Keys that start with "ntp." configure the box, and those that start with "card.1.ntp." configure
// card 1 alone. The two sets are given different values so that a leak from one into the other
// shows.
TEST(Profile, TheNtpServiceOfEachCardAndTheCardsCalendar) {
  std::string error;
  std::optional<Profile> p = parse_profile(
      "system.name = x\ncard.0.kind = management\ncard.1.kind = function\ncard.1.calendar_offset = -5\n"
      "ntp.server = 10.0.0.1 key 3 prefer minpoll 4 maxpoll 6\nntp.server = 10.0.0.2 burst version 3\n"
      "ntp.key.3 = secret\nntp.parameters = 0x41\nntp.drift = -1.5e-6\nntp.drift_interval = 0\n"
      "card.1.ntp.lnh_server = x_0/tq_ntp prefer\ncard.1.ntp.local_clock = 5\ncard.1.ntp.admin = disabled\n",
      &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->card(0)->calendar_offset, 0);
  EXPECT_EQ(p->card(1)->calendar_offset, -5);
  // Card 0 has no NTP keys of its own, so it gets the box's configuration.
  const NtpConfig& box = p->ntp_of(0);
  // "ntp.server" may be repeated, and each occurrence adds a server in the order written. A second
  // "port.http", by contrast, is an error.
  ASSERT_EQ(box.servers.size(), 2u);
  EXPECT_EQ(box.servers[0].address, 0x0A000001u);
  EXPECT_EQ(box.servers[0].key, 3u);
  EXPECT_TRUE(box.servers[0].prefer);
  EXPECT_FALSE(box.servers[0].burst);
  EXPECT_EQ(box.servers[0].minpoll, 4);
  EXPECT_EQ(box.servers[0].maxpoll, 6);
  EXPECT_EQ(box.servers[1].version, 3);
  EXPECT_TRUE(box.servers[1].burst);
  EXPECT_EQ(box.servers[1].minpoll, 6) << "the defaults";
  EXPECT_EQ(box.keys.at(3), "secret");
  EXPECT_EQ(box.parameters, 0x41u);
  EXPECT_DOUBLE_EQ(box.drift, -1.5e-6);
  EXPECT_EQ(box.drift_interval, 0u);
  EXPECT_TRUE(box.enabled);
  // No key in the text sets this, so it is the default.
  EXPECT_EQ(box.time_options, 0x13u);

  const NtpConfig& card = p->ntp_of(1);  // its own keys, none of the box's
  ASSERT_EQ(card.servers.size(), 1u);
  // A server given by "lnh_server" is kept as a path, where "ntp.server" gives a numeric address.
  EXPECT_EQ(card.servers[0].path, "x_0/tq_ntp");
  EXPECT_TRUE(card.servers[0].prefer);
  EXPECT_EQ(card.local_clock, 5);
  EXPECT_FALSE(card.enabled);
  EXPECT_TRUE(card.keys.empty());
  // The box's text says 0. Getting 3600 here shows that a card with keys of its own starts from
  // the defaults and not from the box's values.
  EXPECT_EQ(card.drift_interval, 3600u);
}

// A '#' starts a comment at the head of a line or after a value. Numbers may be hex, and K and M
// scale by 1024 and 1024 * 1024. Card 3 has only a memory size, yet that is enough for it to
// exist, so module x may run on it.
TEST(Profile, NumbersCommentsAndUnits) {
  std::string error;
  std::optional<Profile> p = parse_profile(
      "# a comment\nsystem.name = lab   # trailing\nsystem.max_slots = 0x10\ncard.3.memory = 64K\n"
      "module.x.cards = 3\nmodule.x.arena = 128M\n",
      &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->max_slots, 16u);
  EXPECT_EQ(p->card(3)->memory, 64u << 10);
  EXPECT_EQ(p->modules.at(0).arena, 128u << 20);
}

}  // namespace
}  // namespace appmgr
