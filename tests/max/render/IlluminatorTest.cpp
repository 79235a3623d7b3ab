// The scanline illuminator against a shade context of light doubles: which lights count, the direction
// test, and the random sequence of a segment.
#include "max/render/IlluminatorScanline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "max/render/VolumeShaderScanline.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Lights.h"

namespace {

// A light at `position` that always lights with `colour`, its returned direction `dir`.
class IlluminatorTestLight : public ObjLightDesc {
 public:
  IlluminatorTestLight(Point3 position, Point3 direction) : ObjLightDesc(nullptr), dir(direction) {
    lightPos = position;
    exclList = &list;
  }
  BOOL Illuminate(ShadeContext&, Point3&, Color& colour, Point3& d, float& dot, float& diffuse) override {
    colour = Color(0.5f, 0.25f, 1.0f);
    d = dir;
    dot = diffuse = 1.0f;
    return TRUE;
  }
  Point3 dir;
  ExclList list;
};

class IlluminatorTestContext : public ShadeContext {
 public:
  LightDesc* Light(int n) override { return n >= 0 && n < nLights ? lights[size_t(n)] : nullptr; }
  std::vector<LightDesc*> lights;
};

struct IlluminatorFixture {
  IlluminatorFixture() {
    node = GetCOREInterface()->CreateObjectNode(nullptr);
    shader.reset(VolumeShaderScanline::create(node, nullptr));
    shader->flags |= VolumeShader::kIdentityTransforms;
  }
  // The light at the point (0, 0, 0) with the diffuse colour (1, 2, 4).
  LmUtils::Color lightAtOrigin(IlluminatorTestContext& sc, bool shadowMode) {
    const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0};
    IlluminatorScanline il(sc, p0, p1);
    if (shadowMode) il.flags |= IlluminatorScanline::kShadowMode;
    il.setShader(shader.get());
    float out[4];
    const float point[3] = {0, 0, 0}, diffuse[4] = {1, 2, 4, 1};
    il.illuminate(out, point, diffuse, nullptr, 0);
    return {out[0], out[1], out[2]};
  }
  INode* node = nullptr;
  std::unique_ptr<VolumeShaderScanline> shader;
};

// A context whose camera space is the world turned a quarter about x: camera (x, y, z) is world (x, -z, y).
class IlluminatorTurnedContext : public IlluminatorTestContext {
 public:
  Point3 VectorTo(const Point3& p, RefFrame ito) override {
    return ito == REF_WORLD ? Point3(p.x, -p.z, p.y) : p;
  }
};

}  // namespace

TEST(IlluminatorScanline, OnlyLightsWhoseDirectionFacesThemCount) {
  IlluminatorFixture f;
  // Both at (10, 0, 0): one returns the direction towards itself, one away from itself.
  IlluminatorTestLight towards(Point3(10.0f, 0.0f, 0.0f), Point3(1.0f, 0.0f, 0.0f)),
      away(Point3(10.0f, 0.0f, 0.0f), Point3(-1.0f, 0.0f, 0.0f));
  IlluminatorTestContext sc;
  sc.lights = {&towards, &away};
  sc.nLights = 2;
  const LmUtils::Color c = f.lightAtOrigin(sc, false);
  // (0.5, 0.25, 1) once, times the diffuse colour (1, 2, 4).
  EXPECT_FLOAT_EQ(c.r, 0.5f);
  EXPECT_FLOAT_EQ(c.g, 0.5f);
  EXPECT_FLOAT_EQ(c.b, 4.0f);
}

TEST(IlluminatorScanline, ExclusionListsAndShadowMode) {
  IlluminatorFixture f;
  IlluminatorTestLight light(Point3(0.0f, 10.0f, 0.0f), Point3(0.0f, 1.0f, 0.0f));
  IlluminatorTestContext sc;
  sc.lights = {&light};
  sc.nLights = 1;
  struct Case {
    ULONG flags;
    bool listed;
    bool shadowMode;
    bool lit;
  };
  const Case cases[] = {
      // An exclude list naming the simulator keeps it unlit, except for shadow rays.
      {NT_AFFECT_ILLUM, true, false, false},
      {NT_AFFECT_ILLUM, true, true, true},
      {NT_AFFECT_ILLUM, false, false, true},
      // An include list lights only what it names.
      {NT_INCLUDE | NT_AFFECT_ILLUM, true, false, true},
      {NT_INCLUDE | NT_AFFECT_ILLUM, false, false, false},
      // A list that governs only shadow casting is ignored for light.
      {NT_INCLUDE | NT_AFFECT_SHADOWCAST, false, false, true},
      {NT_AFFECT_SHADOWCAST, true, false, true},
  };
  for (const Case& c : cases) {
    light.list = ExclList();
    light.list.SetFlag(NT_INCLUDE | NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST, FALSE);
    light.list.SetFlag(c.flags);
    if (c.listed) light.list.AddNode(f.node);
    EXPECT_EQ(f.lightAtOrigin(sc, c.shadowMode).r > 0.0f, c.lit)
        << c.flags << " " << c.listed << " " << c.shadowMode;
  }
}

// Lights that take part in the specular shading leave a sample: their colour and their direction scaled by
// r + g + b (0.5 + 0.25 + 1 = 1.75), in world space; the table keeps what it held.
TEST(IlluminatorScanline, SpecularLightsLeaveWorldSpaceSamples) {
  IlluminatorFixture f;
  IlluminatorTestLight specular(Point3(0.0f, 10.0f, 0.0f), Point3(0.0f, 1.0f, 0.0f));
  IlluminatorTestLight diffuseOnly(Point3(0.0f, 10.0f, 0.0f), Point3(0.0f, 1.0f, 0.0f));
  diffuseOnly.affectSpecular = FALSE;
  IlluminatorTestLight away(Point3(0.0f, 10.0f, 0.0f), Point3(0.0f, -1.0f, 0.0f));
  IlluminatorTurnedContext sc;
  sc.lights = {&diffuseOnly, &away, &specular};
  sc.nLights = 3;
  const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0};
  IlluminatorScanline il(sc, p0, p1);
  il.setShader(f.shader.get());
  VolumeShader::LightSampleTable table;
  ASSERT_TRUE(table.append({{9.0f, 9.0f, 9.0f}, {0.0f, 0.0f, 0.0f}}));
  float out[4];
  const float point[3] = {0, 0, 0}, white[4] = {1, 1, 1, 1};
  il.illuminate(out, point, white, &table, 0);
  // Both facing lights light the point.
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  ASSERT_EQ(table.count, 2);
  EXPECT_EQ(table.entries[0].colour.r, 9.0f);
  const VolumeShader::LightSample& s = table.entries[1];
  EXPECT_FLOAT_EQ(s.colour.r, 0.5f);
  EXPECT_FLOAT_EQ(s.colour.g, 0.25f);
  EXPECT_FLOAT_EQ(s.colour.b, 1.0f);
  EXPECT_FLOAT_EQ(s.direction.x, 0.0f);
  EXPECT_FLOAT_EQ(s.direction.y, 0.0f);
  EXPECT_FLOAT_EQ(s.direction.z, 1.75f);
  free(table.entries);
}

TEST(IlluminatorScanline, TheSameEndPointsGiveTheSameRandomSequence) {
  ShadeContext sc;
  const float p0[3] = {1, 2, 3}, p1[3] = {4, 5, 6}, p2[3] = {4, 5, 6.5f};
  IlluminatorScanline a(sc, p0, p1), b(sc, p0, p1), c(sc, p0, p2);
  bool differs = false;
  for (int i = 0; i < 8; ++i) {
    const float x = a.nextRandom(0);
    EXPECT_EQ(x, b.nextRandom(0));
    EXPECT_GE(x, 0.0f);
    EXPECT_LT(x, 1.0f);
    differs |= x != c.nextRandom(0);
  }
  EXPECT_TRUE(differs);
}
