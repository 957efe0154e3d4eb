// The debug shell's "tm" menu: each leaf's words, request and lines, the
// statistics it prints, the listing of all flow queues over the port list,
// against a scripted agent and the traffic-management module of the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hal/agent/hal_signals.h"
#include "ose/bytes.h"
#include "shell_fixture.h"

namespace hal::test {
namespace {

using HalTmMenus = ScriptedShellTest;

// A flow-queue entry of the add request, at `at`.
std::vector<Sent> entry(size_t at, uint32_t pri, uint32_t ssr, uint32_t psr, uint32_t mbs, uint32_t wgt, uint32_t qth,
                        uint8_t dis) {
  // Each element is an offset, a width and the expected value. The one-byte `dis` lies at +20,
  // ahead of `qth` at +24, although it is the last argument.
  return {{at, 4, pri},      {at + 4, 4, ssr},  {at + 8, 4, psr}, {at + 12, 4, mbs},
          {at + 16, 4, wgt}, {at + 20, 1, dis}, {at + 24, 4, qth}};
}
// The fields of a whole add request for subscriber 2. Entries start at 40 and are 28 bytes apart,
// so three of them end at 40 + 3 * 28 = 124, the size the first case expects; all carry the same
// values.
std::vector<Sent> flowq(uint32_t port, uint8_t scs, uint8_t entries) {
  std::vector<Sent> fields{{28, 1, 2}, {32, 4, port}, {36, 1, scs}};
  for (uint8_t i = 0; i < entries; ++i)
    for (const Sent& s : entry(40 + 28 * i, 1, 100, 200, 64, 10, 500, 0)) fields.push_back(s);
  return fields;
}

TEST_F(HalTmMenus, EachLeafSendsItsFieldsAndPrintsItsOutcome) {
  // The port word is read as hexadecimal (1a is 0x1A), the others as decimal. A count of 12 is cut
  // to 8 entries, 40 + 8 * 28 = 264 bytes, and a count of 0 still sends the 40-byte head.
  // Subscriber 258 goes into one byte and arrives as 2. The ninth word of policer add, 9, shows up
  // in none of the expected fields, and modcp reports itself as "TM Policer add".
  const std::vector<LeafCase> cases = {
      {"tm flowq add 2 1a 3 1 100 200 64 10 500 0", 4704, 124, flowq(0x1A, 3, 3), "TM FlowQ add succeeded\n"},
      {"tm flowq add 2 1a 12 1 100 200 64 10 500 0", 4704, 264, flowq(0x1A, 8, 8), "TM FlowQ add succeeded\n"},
      {"tm flowq add 2 1a 0 1 100 200 64 10 500 0", 4704, 40, flowq(0x1A, 0, 0), "TM FlowQ add succeeded\n"},
      {"tm flowq rm 258 80000200", 4706, 36, {{28, 1, 2}, {32, 4, 0x80000200}}, "TM FlowQ rm succeeded\n"},
      {"tm policer add 3 1a 1 1000 2000 300 400 9",
       4708,
       56,
       {{28, 1, 3}, {32, 4, 0x1A}, {36, 4, 1}, {40, 4, 1000}, {44, 4, 2000}, {48, 4, 300}, {52, 4, 400}},
       "TM Policer add succeeded\n"},
      {"tm policer modcp 2 1 1000 2000 300 400",
       4726,
       52,
       {{28, 4, 2}, {32, 4, 1}, {36, 4, 1000}, {40, 4, 2000}, {44, 4, 300}, {48, 4, 400}},
       "TM Policer add succeeded\n"},
      {"tm policer rm 3 1a", 4710, 36, {{28, 1, 3}, {32, 4, 0x1A}}, "TM Policer rm succeeded\n"},
      {"tm fc global 1 20 30", 4718, 40, {{28, 4, 1}, {32, 4, 20}, {36, 4, 30}}, "TM Global config succeeded\n"},
      {"tm fc egress 1 2 3 4 5 6 7 8",
       4720,
       60,
       {{28, 4, 1}, {32, 4, 2}, {36, 4, 3}, {40, 4, 4}, {44, 4, 5}, {48, 4, 6}, {52, 4, 7}, {56, 4, 8}},
       "TM Egress FQ config succeeded\n"},
      {"tm fc ingress 8 7 6 5 4 3 2 1",
       4722,
       60,
       {{28, 4, 8}, {32, 4, 7}, {36, 4, 6}, {40, 4, 5}, {44, 4, 4}, {48, 4, 3}, {52, 4, 2}, {56, 4, 1}},
       "TM Ingress FQ config succeeded\n"},
      {"tm fc npq 1 2 300", 4724, 40, {{28, 4, 1}, {32, 4, 2}, {36, 4, 300}}, "TM NpQ config succeeded\n"},
  };
  // 1234 is the tag expected in the header of the requests.
  runScripted([&] { expect_leaves(cases, 1234); });
}

TEST_F(HalTmMenus, TooFewWordsTimeOutsAndFailuresInEachLeafsWording) {
  // The number is how many words follow the leaf's name in that command: 10 for flowq add, 1 for
  // npqstats.
  const std::vector<RefusalCase> cases = {
      {"tm flowq add 2 1a 3 1 100 200 64 10 500 0", 10, "TM FlowQ add"},
      {"tm flowq rm 2 1a", 2, "TM FlowQ rm"},
      {"tm flowq stats 2 1a 0 0", 4, "TM FlowQ stats"},
      {"tm policer add 3 1a 1 1 2 3 4", 7, "TM Policer add"},
      {"tm policer modcp 2 1 1 2 3 4", 6, "TM Policer add"},
      {"tm policer rm 3 1a", 2, "TM Policer rm"},
      {"tm policer stats 3 1a 0", 3, "TM Policer stats"},
      {"tm policer statst 2 0 1", 3, "TM CP Policer stats"},
      {"tm fc global 1 2 3", 3, "TM Global config"},
      {"tm fc egress 1 2 3 4 5 6 7 8", 8, "TM Egress FQ config"},
      {"tm fc ingress 1 2 3 4 5 6 7 8", 8, "TM Ingress FQ config"},
      {"tm fc npq 1 2 3", 3, "TM NpQ config"},
      {"tm fc npqstats 4", 1, "TM NpQ stats"},
  };
  runScripted([&] {
    // The listing of all queues is checked apart below, because its first request is 4480, outside
    // 4704 to 4726, and its failures are worded "Eth Query".
    expect_refusals(cases, ": receive timeout\n", ": rc = 3\n", 4704, 4726);
    EXPECT_EQ(hal("tm flowq allstats"), "hal: Invalid number of params 0.\n");
    // Has to run before an answer for 4480 is installed, as the timeout comes from nobody
    // answering.
    EXPECT_EQ(hal("tm flowq allstats 0"), "Eth Query: receive timeout\n");
    answers[4480] = [](ose::SIGNAL* r) { ose::put8(r, HalHeader::kStatus, 5); };
    EXPECT_EQ(hal("tm flowq allstats 0"), "Eth Query: rc = 5\n");
  });
}

TEST_F(HalTmMenus, TheStatisticsBlocks) {
  runScripted([&] {
    // Every 32-bit word from 40 holds its offset; 64-bit counts print their
    // low halves.
    const auto fill = [](ose::SIGNAL* reply) {
      // The loop is bounded by the reply's own size, so one filler serves the 72-byte and the
      // 104-byte replies. A 64-bit count at 40 has its low half at 44 and prints 44, while the
      // 32-bit count behind it prints 48.
      for (size_t at = 40; at + 4 <= size_t(ose::sigsize(&reply)); at += 4) ose::put32(reply, at, uint32_t(at));
    };
    answers[4712] = fill;
    EXPECT_EQ(hal("tm flowq stats 2 1a 1 1"),
              "TM FlowQ stats for Sub: 2, If: 0x1A, Serv Cat: 1\n      forwardedOctets: 44\n"
              "      forwardedFrames: 48\n  tailDiscardedOctets: 60\n   redDiscardedOctets: 68\n");
    // The last word of the command, the reset, travels in byte 37.
    expect_sent(4712, 72, 1234, {{28, 1, 2}, {32, 4, 0x1A}, {36, 1, 1}, {37, 1, 1}});
    answers[4714] = fill;
    const std::string counters =
        "  greenFrames: 44\n yellowFrames: 48\n    redFrames: 52\n   greenBytes: 60\n  yellowBytes: 68\n"
        "     redBytes: 76\n hwGreenBytes: 84\nhwYellowBytes: 92\n   hwRedBytes: 100\n";
    EXPECT_EQ(hal("tm policer stats 3 1a 1"), "TM Policer stats for Sub: 3, If: 0x1A\n" + counters);
    // Both policer commands share request 4714. By port, the subscriber is a byte at 32 and the
    // port a word at 36; by token, byte 28 is 1 and the token fills the word at 32.
    expect_sent(4714, 104, 1234, {{32, 1, 3}, {36, 4, 0x1A}, {40, 1, 1}});
    EXPECT_EQ(hal("tm policer statst 2 0 1"), "TM Policer stats for Token 2 on NP: 0\n" + counters);
    expect_sent(4714, 104, 1234, {{28, 1, 1}, {32, 4, 2}, {40, 1, 1}});
    answers[4716] = fill;
    EXPECT_EQ(hal("tm fc npqstats 4"),
              "TM NpQ stats for q: 4\np0:     forwardedOctets: 44\np0:     forwardedFrames: 48\n"
              "p0: tailDiscardedOctets: 60\np0:  redDiscardedOctets: 68\np1:     forwardedOctets: 76\n"
              "p1:     forwardedFrames: 80\np1: tailDiscardedOctets: 92\np1:  redDiscardedOctets: 100\n");
    // Without a second word the 16-bit field at 28 is 0xFFFF. The reply has two blocks 32 bytes
    // apart, so p0's 44 is followed by p1's 76.
    expect_sent(4716, 104, 1234, {{28, 2, 0xFFFF}, {32, 4, 4}});
    EXPECT_NE(hal("tm fc npqstats 4 3 1").find("TM NpQ stats for q: 4\n"), std::string::npos);
    // The optional words replace that default with 0x3 and set byte 36.
    expect_sent(4716, 104, 1234, {{28, 2, 0x3}, {32, 4, 4}, {36, 1, 1}});
  });
}

TEST_F(HalTmMenus, AllFlowQueuesOverThePortList) {
  runScripted([&] {
    // Captured by reference, so that the count can be raised further down without installing a new
    // builder.
    uint32_t ports = 2;
    builders[4480] = [&ports](ose::SIGNAL* request) {
      // Room for exactly two entries of 12 bytes, at 32 and 44, with the interface index 8 bytes
      // into each. The first index is 0, an entry the listing has to pass over.
      ose::SIGNAL* reply = new_reply(request, 32 + 12 * 2);
      ose::put32(reply, 28, ports);  // beyond two: not in the reply
      ose::put32(reply, 32 + 8, 0);
      ose::put32(reply, 44 + 8, 0x80000200);
      return reply;
    };
    // Adds the queue's class, byte 36 of the request, to the octets, so the printed lines show
    // which class each came from.
    answers[4712] = [](ose::SIGNAL* reply) {
      ose::put32(reply, 44, 1000 + ose::get8(reply, 36));
      ose::put32(reply, 48, 10);
      ose::put32(reply, 60, 3);
      ose::put32(reply, 68, 4);
    };
    const std::string heading =
        "TM FlowQ stats for all queues\n     \t\t    \tfwd \tfwd \tDrop \tDrop\n"
        "Port \t\tPri \tOcts \tFrms \tOcts \tOcts\n";
    const std::string both = heading + "0x80000200 \t0 \t1000 \t10 \t3 \t4\n0x80000200 \t1 \t1001 \t10 \t3 \t4\n";
    EXPECT_EQ(hal("tm flowq allstats 1"), both);
    const auto sent = got(4712);
    // One request for each of the two classes of the one port; an entry with index 0 that was
    // queried as well would make it four.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][36], 0);
    EXPECT_EQ(sent[1][36], 1);
    EXPECT_EQ(sent[1][37], 1) << "the reset";
    EXPECT_EQ(ose::get32(got(4480)[0].data(), HalHeader::kTag), 1234u);
    // Forty entries would need 32 + 12 * 40 = 512 bytes, while the reply holds 56.
    ports = 40;
    EXPECT_EQ(hal("tm flowq allstats 1"), both) << "only the entries inside the reply";
    // Class 1 fails with status 2. For class 0 the words not set here print as 0.
    answers[4712] = [](ose::SIGNAL* reply) {
      if (ose::get8(reply, 36) == 1) ose::put8(reply, HalHeader::kStatus, 2);
      ose::put32(reply, 44, 7);
    };
    EXPECT_EQ(hal("tm flowq allstats 0"), heading + "0x80000200 \t0 \t7 \t0 \t0 \t0\n")
        << "a failed class prints nothing";
    answers.erase(4712);
    // A single timeout line follows the heading, so the listing gives up at the first missing
    // reply and does not wait for class 1.
    EXPECT_EQ(hal("tm flowq allstats 0"), heading + "TM FlowQ stats: receive timeout\n");
  });
}

// On the agent of NP 2 on the model: a port's flow queues and an NP
// queue's threshold through the traffic-management module.
TEST_F(HalTmMenus, FlowQueuesOnTheModel) {
  runShellOnAgent([&] {
    // Gives port 1 the interface index 80000200, which the flow-queue commands below name.
    EXPECT_EQ(hal("eth reg 1 80000200"), "reg interface succeeded\n");
    EXPECT_EQ(hal("tm flowq add 2 80000200 2 1 100 200 64 10 500 0"), "TM FlowQ add succeeded\n");
    EXPECT_EQ(hal("tm fc npq 1 0 300"), "TM NpQ config succeeded\n");
    EXPECT_EQ(hal("tm flowq rm 2 80000200"), "TM FlowQ rm succeeded\n");
    // The listing walks the model's port list; the module refuses the
    // statistics of this port's queues, which print no line.
    EXPECT_EQ(hal("tm flowq allstats 0"),
              "TM FlowQ stats for all queues\n     \t\t    \tfwd \tfwd \tDrop \tDrop\n"
              "Port \t\tPri \tOcts \tFrms \tOcts \tOcts\n");
  });
}

}  // namespace
}  // namespace hal::test
