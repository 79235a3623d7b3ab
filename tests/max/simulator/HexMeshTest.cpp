// The hexadecimal icon-mesh text.
#include <gtest/gtest.h>

#include "max/simulator/HexMesh.h"

namespace {

// Eight hex digits make one value, lowest byte first: 0000803F is 0x3F800000, or 1.0, and 00000040
// is 2.0. The scale of 2 turns (1, 1, 2) into (2, 2, 4) but leaves the index 1 alone.
TEST(HexMesh, DecodesLittleEndianFloatsAndIntegers) {
  KYXUtils::KyxArray<int> indices;
  KYXUtils::KyxArray<Point3> vertices;
  const char* texts[] = {"0000803F0000803F00000040"};
  decodeHexMesh(indices, vertices, "01000000", texts, 1, 2.0f);
  ASSERT_EQ(vertices.count, 1);
  EXPECT_EQ(vertices[0], Point3(2.0f, 2.0f, 4.0f));
  ASSERT_EQ(indices.count, 1);
  EXPECT_EQ(indices[0], 1);
}

TEST(HexMesh, AVertexRunsOnIntoTheNextTextAndLeftoverDigitsAreDropped) {
  KYXUtils::KyxArray<int> indices;
  KYXUtils::KyxArray<Point3> vertices;
  // -1.0 (BF800000), 0.5 (3F000000), 3.0 (40400000), split in the middle of a byte; then 7 digits too many.
  const char* texts[] = {"000080BF0000003F0", "00040400012345"};
  // Sixteen of the 18 index digits give the signed values -1 and 2; the last two are too few for
  // another.
  decodeHexMesh(indices, vertices, "FFFFFFFF0200000003", texts, 2, 1.0f);
  ASSERT_EQ(vertices.count, 1);
  EXPECT_EQ(vertices[0], Point3(-1.0f, 0.5f, 3.0f));
  ASSERT_EQ(indices.count, 2);
  EXPECT_EQ(indices[0], -1);
  EXPECT_EQ(indices[1], 2);
}

TEST(HexMesh, EmptyOrMissingTextsAddNothing) {
  KYXUtils::KyxArray<int> indices;
  KYXUtils::KyxArray<Point3> vertices;
  // The null array goes with a count of 0, so there is no text to look at.
  decodeHexMesh(indices, vertices, nullptr, nullptr, 0, 1.0f);
  const char* texts[] = {""};
  decodeHexMesh(indices, vertices, "", texts, 1, 1.0f);
  EXPECT_EQ(vertices.count, 0);
  EXPECT_EQ(indices.count, 0);
}

}  // namespace
