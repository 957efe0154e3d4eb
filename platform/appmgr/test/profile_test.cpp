#include <gtest/gtest.h>

#include "appmgr/profile.h"

namespace appmgr {
namespace {

TEST(Profile, TheEmbeddedDefault) {
  std::string error;
  std::optional<Profile> p = parse_profile(default_profile_text(), &error);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->system_name, "box");
  EXPECT_EQ(p->platform, 5u);
  ASSERT_NE(p->card(0), nullptr);
  EXPECT_EQ(p->card(0)->kind, Card::Kind::management);
  EXPECT_EQ(p->card(0)->ip, 0x7F000001u);
  EXPECT_EQ(p->card(0)->memory, 512u << 20);
  EXPECT_EQ(p->card(2)->slice, 1);
  EXPECT_EQ(p->card(2)->mac[5], 0x12);
  auto helm = std::find_if(p->modules.begin(), p->modules.end(), [](const Module& m) { return m.name == "helm"; });
  ASSERT_NE(helm, p->modules.end());
  EXPECT_EQ(helm->cards, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(helm->arena, 64u << 20);
  EXPECT_EQ(p->ports.at("telnet"), 2323);
  EXPECT_TRUE(std::any_of(p->modules.begin(), p->modules.end(), [](const Module& m) { return m.name == "appMgr"; }))
      << "the application manager runs in the default box";
  EXPECT_EQ(p->text, default_profile_text());
}

TEST(Profile, WhatTheApplicationManagerStarts) {
  std::string error;
  std::optional<Profile> p = parse_profile(
      "system.name = x\ncard.0.kind = management\nmodule.m.cards = 0\n"
      "module.m.start = worker; lag once at 3.1 args port7 port8; fuse critical new held restarted\n",
      &error);
  ASSERT_TRUE(p) << error;
  const std::vector<Start>& s = p->modules.at(0).starts;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].process, "worker");
  EXPECT_FALSE(s[0].once);
  EXPECT_EQ(s[0].subscriber, 255);
  EXPECT_EQ(s[0].realm, 0);
  EXPECT_TRUE(s[0].args.empty());
  EXPECT_TRUE(s[1].once);
  EXPECT_EQ(s[1].subscriber, 3);
  EXPECT_EQ(s[1].realm, 1);
  EXPECT_EQ(s[1].args, (std::vector<std::string>{"port7", "port8"}));
  EXPECT_TRUE(s[2].critical && s[2].new_instance && s[2].held && s[2].restarted);
}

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
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_profile(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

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
