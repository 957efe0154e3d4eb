/*
 * Checks how parse_config splits a text into keys and values and names a malformed line.
 */
#include <gtest/gtest.h>

#include "loader/loader.h"

namespace loader {
namespace {

TEST(Configuration, KeyValueLines) {
  std::string error;
  // X=a=b shows that the split is at the first equals sign; the blank and comment lines give no
  // key.
  auto keys = parse_config("OSE_LM_IDENTITY=kiosk\nLMDEF=kiosk 'CLI, telnet' 1.0 LMPOC_a\n\n# comment\nEMPTY=\nX=a=b\n",
                           &error);
  ASSERT_TRUE(keys) << error;
  EXPECT_EQ(keys->at("OSE_LM_IDENTITY"), "kiosk");
  EXPECT_EQ(keys->at("LMDEF"), "kiosk 'CLI, telnet' 1.0 LMPOC_a");
  EXPECT_EQ(keys->at("EMPTY"), "");
  EXPECT_EQ(keys->at("X"), "a=b");
}

TEST(Configuration, AMalformedLineIsNamed) {
  std::string error;
  EXPECT_FALSE(parse_config("A=1\nno equals sign\n", &error));
  EXPECT_EQ(error, "configuration line 2 has no KEY=VALUE: \"no equals sign\"");
  // An empty key is malformed too.
  EXPECT_FALSE(parse_config("=value\n", &error));
}

}  // namespace
}  // namespace loader
