// The golden files damaged in every way a deterministic run reaches: every
// truncation, every single-bit flip of the first 4096 bytes and 10,000
// seeded random mutations, each as it stands (the trailer must refuse it)
// and with a trailer made anew (the reader must read it without harm).

#include <random>

#include "format_fixture.h"

namespace cairn::test {
namespace {

// The sizes are compared first, because std::equal would otherwise read past the end of a shorter
// `whole`. An empty list is a prefix of any other, and a list is a prefix of itself.
bool isPrefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(CdbMutations, TruncationsReadOnlyWholeRowsOfTheFile) {
  in_module([] {
    for (const std::string& name : goldenNames()) {
      const Bytes golden = readGolden(name);
      const Decoded whole = decode(golden);
      ASSERT_TRUE(whole.read) << name;
      // The records are everything before the 16-byte trailer.
      const Bytes records(golden.begin(), golden.end() - 16);
      for (size_t n = 0; n < golden.size(); ++n) {
        EXPECT_FALSE(decode(Bytes(golden.begin(), golden.begin() + long(n))).read) << name << " " << n;
        // Cuts inside the trailer leave all the records: in a file of 100 bytes, every n from 84
        // on gives the same 84. A cut within a row may lose that row but must not alter the ones
        // before it.
        const Decoded cut =
            decode(withTrailer(Bytes(records.begin(), records.begin() + long(std::min(n, records.size())))));
        EXPECT_TRUE(isPrefix(cut.lines, whole.lines)) << name << " cut at " << n;
      }
    }
  });
}

TEST(CdbMutations, BitFlipsAreRefusedByTheTrailerAndReadWithoutHarmBehindAFreshOne) {
  in_module([] {
    for (const std::string& name : goldenNames()) {
      const Bytes golden = readGolden(name);
      // Counted in bits, so at most 32768 flips for each file.
      const size_t limit = std::min<size_t>(golden.size(), 4096) * 8;
      for (size_t bit = 0; bit < limit; ++bit) {
        Bytes flipped = golden;
        // Bit 13, for example, is in byte 1 under the mask 0x20.
        flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
        EXPECT_FALSE(decode(flipped).checksum) << name << " bit " << bit;
        // Flips in the trailer are left out here, since a new trailer would only restore the
        // undamaged file.
        if (bit / 8 < golden.size() - 16) {
          flipped.resize(golden.size() - 16);
          // The result is dropped, because a flipped record may read or not; what counts is that
          // decode returns.
          decode(withTrailer(flipped));
        }
      }
    }
  });
}

TEST(CdbMutations, SeededRandomMutationsAreReadWithoutHarm) {
  in_module([] {
    // The standard fixes this generator's sequence for a given seed, so a failing round comes back
    // in the next run as long as the golden files stay the same.
    std::mt19937 random(20261227);
    const std::vector<std::string> names = goldenNames();
    ASSERT_FALSE(names.empty());
    for (int round = 0; round < 10000; ++round) {
      const Bytes golden = readGolden(names[random() % names.size()]);
      Bytes records(golden.begin(), golden.end() - 16);
      const int edits = 1 + int(random() % 8);
      for (int e = 0; e < edits; ++e) {
        // Edits may have removed every byte, and a remainder by 0 must not be taken. Position 0
        // still serves the inserts, while overwriting and erasing check for the empty case
        // themselves.
        const size_t at = records.empty() ? 0 : random() % records.size();
        switch (random() % 4) {
          case 0:
            if (!records.empty()) records[at] = static_cast<unsigned char>(random());
            break;
          case 1: records.insert(records.begin() + long(at), static_cast<unsigned char>(random())); break;
          case 2:
            if (!records.empty()) records.erase(records.begin() + long(at));
            break;
          case 3: {
            // A run of bytes the format gives meaning to.
            static const unsigned char kMeaningful[] = {0x00, 0x01, 0x02, 0x03, 0x0F, 0x8F, 0xFF, 0x9A, 0x80, 0x70};
            records.insert(records.begin() + long(at), kMeaningful[random() % sizeof kMeaningful]);
            break;
          }
        }
      }
      decode(withTrailer(records));
    }
  });
}

}  // namespace
}  // namespace cairn::test
