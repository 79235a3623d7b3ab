// The helper objects' line icons: decoding of the hexadecimal tables, their scale, and the sizes, extents and
// telling rows of the fourteen shapes.
#include <gtest/gtest.h>

#include <string>

#include "max/simulator/ObjectIconShapes.h"

namespace {

// Wraps one table as the list that load() takes. The list holds the pointer, not the characters,
// so the text must outlive it.
KYXUtils::KyxArray<const char*> one(const char* table) {
  KYXUtils::KyxArray<const char*> list;
  list.append(table);
  return list;
}

TEST(ObjectIcon, TablesDecodeWholeValuesLittleEndianAndIgnoreTheRest) {
  // (1, -2, 0.5) and (0, 0, 0) as 48 digits, then 10 digits that do not make a vertex.
  const std::string vertices = "0000803F000000C00000003F" + std::string(24, '0') + "0000803F00";
  ObjectIcon icon;
  // The count text has 18 digits: two values of 8 digits, 2 and 1, and a leftover pair that is
  // dropped. The scale of 2 turns (1, -2, 0.5) into (2, -4, 1).
  icon.load("0200000001000000FF", one(vertices.c_str()), 2.0f);
  ASSERT_EQ(icon.vertices.count, 2);
  EXPECT_EQ(icon.vertices.data[0], Point3(2.0f, -4.0f, 1.0f));
  EXPECT_EQ(icon.vertices.data[1], Point3(0.0f, 0.0f, 0.0f));
  ASSERT_EQ(icon.counts.count, 2);
  EXPECT_EQ(icon.counts.data[0], 2);
  EXPECT_EQ(icon.counts.data[1], 1);
  // The box is taken from the scaled vertices (2, -4, 1) and (0, 0, 0), smallest and largest value
  // per axis.
  EXPECT_EQ(icon.box.Min(), Point3(0.0f, -4.0f, 0.0f));
  EXPECT_EQ(icon.box.Max(), Point3(2.0f, 0.0f, 1.0f));
  // Vertex strings follow one another; a new build starts again, box included.
  KYXUtils::KyxArray<const char*> two = one("0000803F0000803F0000803F");
  two.append("000000400000004000000040");
  icon.load("", two, 1.0f);
  EXPECT_EQ(icon.counts.count, 0);
  ASSERT_EQ(icon.vertices.count, 2);
  EXPECT_EQ(icon.vertices.data[1], Point3(2.0f, 2.0f, 2.0f));
  // A box that had kept the earlier load would still reach down to (0, -4, 0).
  EXPECT_EQ(icon.box.Min(), Point3(1.0f, 1.0f, 1.0f));
}

// The vertex texts are one stream of digits: a vertex, or even a byte, may continue from one text into the
// next.
TEST(ObjectIcon, VertexTextsAreReadAsOneDigitStream) {
  // A vertex takes 24 digits: three floats of four bytes, two digits to a byte. The third case
  // splits 48 digits as 17 and 31, so the cut falls inside a byte; the last has 40, one vertex and
  // 16 digits over.
  const struct {
    const char* first;
    const char* second;
    int vertices;
  } cases[] = {
      {"0000803F0000803F0000803F", "000000400000004000000040", 2},  // whole vertices in each text
      {"0000803F0000803F", "0000803F000000400000004000000040", 2},  // the first vertex split between texts
      {"0000803F0000803F0", "000803F000000400000004000000040", 2},  // a byte split between texts
      {"0000803F0000803F", "0000803F0000004000000040", 1},          // the second vertex incomplete
  };
  for (const auto& c : cases) {
    KYXUtils::KyxArray<const char*> texts = one(c.first);
    texts.append(c.second);
    ObjectIcon icon;
    icon.load("", texts, 1.0f);
    ASSERT_EQ(icon.vertices.count, c.vertices) << c.first << " " << c.second;
    EXPECT_EQ(icon.vertices.data[0], Point3(1.0f, 1.0f, 1.0f)) << c.first;
    if (c.vertices == 2) {
      EXPECT_EQ(icon.vertices.data[1], Point3(2.0f, 2.0f, 2.0f)) << c.first;
    }
  }
}

TEST(ObjectIcon, ATableOfWholeVerticesDecodesToItsDigitsOverTwentyFour) {
  // The digits' values do not matter here, just how many there are: 888 give 37 vertices, and 23
  // more, one short of another vertex, still give 37.
  for (size_t digits : {0u, 24u, 240u, 24u * 37u}) {
    const std::string table(digits, 'A');
    ObjectIcon icon;
    icon.load("", one(table.c_str()), 1.0f);
    EXPECT_EQ(size_t(icon.vertices.count), digits / 24) << digits;
    const std::string longer = table + std::string(23, '1');
    icon.load("", one(longer.c_str()), 1.0f);
    EXPECT_EQ(size_t(icon.vertices.count), digits / 24) << digits;
  }
}

// Expected totals and extents of a shape in its table's own units, that is, loaded with a scale of
// 1.
struct Expected {
  IconShapeId id;
  int polylines, vertices;
  float xmin, xmax, ymin, ymax;
};

const Expected kTable[] = {
    {IconShapeId::ActiveBodies, 29, 1022, -45.83f, 45.71f, -53.32f, 53.32f},
    {IconShapeId::BodyForce, 26, 408, -55, 55, -75.69f, 55},
    {IconShapeId::SourceFire, 9, 298, -47.98f, 47.91f, -55.86f, 55.86f},
    {IconShapeId::SourceLiquid, 15, 495, -50.38f, 50.25f, -60.28f, 60.28f},
    {IconShapeId::FollowPath, 30, 468, -55, 55, -72.33f, 55},
    {IconShapeId::Mapper, 30, 249, -55, 55, -75.61f, 55},
    {IconShapeId::PRTReader, 24, 462, -55, 55, -72.33f, 55},
    {IconShapeId::Foam, 26, 1177, -45.25f, 45.13f, -52.64f, 52.64f},
    {IconShapeId::PlainForceTag, 17, 662, -55, 55, -72.33f, 55},
    {IconShapeId::PlainForceArrow, 6, 17, -17.65f, 17.35f, -17.28f, 17.72f},
    {IconShapeId::ParticleTuner, 34, 1122, -42.78f, 42.78f, -51.72f, 51.72f},
    {IconShapeId::VoxelTuner, 33, 389, -44.84f, 44.84f, -54.11f, 54.11f},
    {IconShapeId::Turbulence, 19, 452, -55, 55, -72.33f, 55},
    {IconShapeId::WaveForce, 17, 743, -44.92f, 44.92f, -54.09f, 54.09f},
};

// These shapes begin with two square frames, which the table test checks corner by corner. Their
// other lines may reach below the frame, as BodyForce does with y down to -75.69.
bool isTag(IconShapeId id) {
  return id == IconShapeId::BodyForce || id == IconShapeId::FollowPath || id == IconShapeId::Mapper ||
         id == IconShapeId::PRTReader || id == IconShapeId::PlainForceTag || id == IconShapeId::Turbulence;
}

TEST(ObjectIconShapes, EveryTableHoldsItsCountsExtentsAndFrames) {
  // A shape added to the enumeration without a row in kTable fails here instead of going
  // unchecked.
  ASSERT_EQ(std::size(kTable), size_t(IconShapeId::Count));
  for (const Expected& e : kTable) {
    SCOPED_TRACE(iconShape(e.id).scriptingName);
    EXPECT_EQ(iconShape(e.id).id, e.id);
    ObjectIcon icon;
    icon.load(iconShape(e.id).countTable(), one(iconShape(e.id).vertexTable()), 1.0f);
    ASSERT_EQ(icon.counts.count, e.polylines);
    ASSERT_EQ(icon.vertices.count, e.vertices);
    // The counts cut the vertex list into consecutive polylines, so their sum must equal the
    // number of vertices; otherwise some vertices would be left over or missing.
    int sum = 0;
    for (int c : icon.counts) sum += c;
    EXPECT_EQ(sum, e.vertices);
    // The expected extents are given to two decimals, so half of the last place, 0.005, is the
    // tolerance.
    EXPECT_NEAR(icon.box.Min().x, e.xmin, 0.005f);
    EXPECT_NEAR(icon.box.Max().x, e.xmax, 0.005f);
    EXPECT_NEAR(icon.box.Min().y, e.ymin, 0.005f);
    EXPECT_NEAR(icon.box.Max().y, e.ymax, 0.005f);
    // The arrow is the one shape with depth; its z extents are checked in the test of the telling
    // rows.
    if (e.id != IconShapeId::PlainForceArrow) {
      EXPECT_EQ(icon.box.Min().z, 0.0f);
      EXPECT_EQ(icon.box.Max().z, 0.0f);
    }
    if (isTag(e.id)) {
      // The outer frame (±55) then the inner one (±50), both closed.
      const Point3 outer[5] = {{55.0f, 55.0f, 0.0f},
                               {-55.0f, 55.0f, 0.0f},
                               {-55.0f, -55.0f, 0.0f},
                               {55.0f, -55.0f, 0.0f},
                               {55.0f, 55.0f, 0.0f}};
      // Stops the test before the corner checks if the first polyline is too short to be a closed
      // square, whose fifth vertex repeats the first.
      ASSERT_GE(icon.counts.data[0], 5);
      EXPECT_EQ(icon.counts.data[0], 5);
      EXPECT_EQ(icon.counts.data[1], 5);
      for (int i = 0; i < 5; ++i) EXPECT_EQ(icon.vertices.data[i], outer[i]) << i;
      // The inner frame starts at vertex 5, right after the outer one's five, and a corner at 55
      // times 50/55 lies at 50.
      for (int i = 0; i < 5; ++i) EXPECT_EQ(icon.vertices.data[5 + i], outer[i] * (50.0f / 55.0f)) << i;
    }
  }
}

TEST(ObjectIconShapes, TheTellingRowsOfTheActiveBodiesAndTheArrow) {
  ObjectIcon bodies;
  // This size cancels the shape's factor of 0.009, so the built vertices can be compared in table
  // units.
  buildObjectIcon(bodies, IconShapeId::ActiveBodies, 1.0f / 0.009f);
  const int leading[6] = {9, 17, 75, 43, 49, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(bodies.counts.data[i], leading[i]) << i;
  EXPECT_NEAR(bodies.vertices.data[0].x, -32.42f, 1e-3f);
  EXPECT_NEAR(bodies.vertices.data[0].y, -53.161f, 1e-3f);
  EXPECT_EQ(bodies.vertices.data[0].z, 0.0f);

  ObjectIcon arrow;
  arrow.load(iconShape(IconShapeId::PlainForceArrow).countTable(),
              one(iconShape(IconShapeId::PlainForceArrow).vertexTable()), 1.0f);
  // The six counts add up to the 17 vertices of the arrow's row in kTable.
  const int counts[6] = {4, 3, 2, 2, 3, 3};
  // Index of the current polyline's first vertex, moved on by each count so that its first and
  // last vertices can be compared.
  int at = 0;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(arrow.counts.data[i], counts[i]) << i;
    // None is closed.
    EXPECT_NE(arrow.vertices.data[at], arrow.vertices.data[at + counts[i] - 1]) << i;
    at += counts[i];
  }
  EXPECT_NEAR(arrow.box.Min().z, -30.01f, 0.005f);
  EXPECT_NEAR(arrow.box.Max().z, 30.01f, 0.005f);
}

TEST(ObjectIconShapes, IconSizeScalesByEachObjectsFactor) {
  const struct {
    IconShapeId id;
    // Widths at size 1. The frames are 110 units wide, so 0.99 means a factor of 0.009, 0.55 one
    // of 0.005 and 1.21 one of 0.011.
    float width;
  } cases[] = {{IconShapeId::BodyForce, 0.99f},     {IconShapeId::Mapper, 0.99f},
               {IconShapeId::PRTReader, 0.99f},     {IconShapeId::Turbulence, 0.99f},
               {IconShapeId::PlainForceTag, 0.55f}, {IconShapeId::FollowPath, 1.21f}};
  for (const auto& c : cases) {
    ObjectIcon icon;
    buildObjectIcon(icon, c.id, 1.0f);
    EXPECT_NEAR(icon.box.Width().x, c.width, 1e-5f) << iconShape(c.id).scriptingName;
  }
  for (const Expected& e : kTable) {
    ObjectIcon icon;
    // Size zero draws every vertex together at the origin but must not drop vertices.
    buildObjectIcon(icon, e.id, 0.0f);
    EXPECT_EQ(icon.box.Min(), Point3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(icon.box.Max(), Point3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(icon.vertices.count, e.vertices);
  }
}

TEST(ObjectIconShapes, ASourceSwitchesItsShapeWithLiquidMode) {
  EXPECT_EQ(sourceIconShape(false), IconShapeId::SourceFire);
  EXPECT_EQ(sourceIconShape(true), IconShapeId::SourceLiquid);
  EXPECT_STREQ(iconShape(sourceIconShape(true)).scriptingName, "KYXSource");
}

}  // namespace
