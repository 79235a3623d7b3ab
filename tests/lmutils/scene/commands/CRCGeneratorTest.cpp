#include "lmutils/scene/commands/CRCGenerator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace LmUtils;

namespace {

TEST(CRCGenerator, TheTableHoldsTheLowBytesOfTheMsbFirstTable) {
  const CRCGenerator crc;
  EXPECT_EQ(crc.table[0], 0x00);
  // Entry 1 is the polynomial itself; entry 2 the polynomial shifted once more (its top bit was clear).
  EXPECT_EQ(crc.table[1], 0xB7);
  EXPECT_EQ(crc.table[2], 0x6E);
}

TEST(CRCGenerator, EachByteShiftsTheValueAndAddsItsEntry) {
  const CRCGenerator crc;
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {{}, 0}, {{1}, 0xB7}, {{2}, 0x6E}, {{1, 0}, 0xB700}, {{1, 1}, 0xB7B7}, {{1, 0, 0, 0}, 0xB7000000},
  };
  for (const Case& c : cases) EXPECT_EQ(crc.getCRC(c.bytes.data(), int(c.bytes.size())), c.expected);
  const uint8_t one = 1;
  EXPECT_EQ(crc.getCRC(&one, -1), 0u);
}

}  // namespace
