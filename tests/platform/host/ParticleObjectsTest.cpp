// The host particle system stand-in: its particles follow the rule at each time, through the classic and the
// extended particle interfaces alike.
#include <gtest/gtest.h>

#include "platform/host/Interface.h"
#include "platform/host/ParticleObjects.h"

namespace {

// One particle per frame of age, moving one unit per tick along x; every second one has a shape.
void risingRule(TimeValue t, std::vector<HostParticle>& out) {
  for (int i = 0; i <= t / 160; ++i) {
    HostParticle p;
    p.position = Point3(float(t - i * 160), 0.0f, 0.0f);
    p.velocity = Point3(1.0f, 0.0f, 0.0f);
    p.age = t - i * 160;
    p.bornIndex = 10 + i;
    if (i % 2 == 0) {
      p.shape = std::make_shared<Mesh>();
      p.shape->setNumVerts(3);
      p.shape->setNumFaces(1);
      p.tm.SetTrans(p.position);
    }
    out.push_back(p);
  }
}

TEST(ParticleObjectsTest, BothInterfacesReadTheRulesParticles) {
  HostParticleSystem system(risingRule);
  EXPECT_TRUE(system.IsParticleSystem());
  auto* classic = static_cast<ParticleObject*>(system.GetInterface(I_PARTICLEOBJ));
  auto* extended = static_cast<IParticleObjectExt*>(system.GetInterface(PARTICLEOBJECTEXT_INTERFACE));
  ASSERT_EQ(classic, static_cast<ParticleObject*>(&system));
  ASSERT_NE(extended, nullptr);

  EXPECT_EQ(classic->ParticlePosition(320, 1), Point3(160.0f, 0.0f, 0.0f));
  EXPECT_EQ(classic->NumParticles(), 3);
  EXPECT_EQ(classic->ParticleAge(320, 5), -1);

  ASSERT_TRUE(extended->UpdateParticles(nullptr, 160));
  ASSERT_EQ(extended->NumParticles(), 2);
  EXPECT_EQ(extended->GetParticleBornIndex(1), 11);
  EXPECT_EQ(*extended->GetParticleSpeedByIndex(0), Point3(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(extended->GetParticleAgeByIndex(1), 0);
  EXPECT_EQ(extended->GetParticlePositionByIndex(2), nullptr);
  Matrix3 tm;
  ASSERT_NE(extended->GetParticleShapeByIndex(0), nullptr);
  EXPECT_TRUE(extended->GetParticleTMByIndex(0, tm));
  EXPECT_EQ(tm.GetTrans(), Point3(160.0f, 0.0f, 0.0f));
  EXPECT_EQ(extended->GetParticleShapeByIndex(1), nullptr);
  EXPECT_FALSE(extended->GetParticleTMByIndex(1, tm));

  // A render mesh per particle with a shape, a copy for the caller to delete.
  DummyView view;
  BOOL needDelete = FALSE;
  Mesh* mesh = system.GetMultipleRenderMesh(160, nullptr, view, needDelete, 0);
  ASSERT_NE(mesh, nullptr);
  EXPECT_TRUE(needDelete);
  EXPECT_EQ(mesh->numFaces, 1);
  delete mesh;
  EXPECT_EQ(system.GetMultipleRenderMesh(160, nullptr, view, needDelete, 1), nullptr);
  EXPECT_FALSE(needDelete);

  // Without the extended interface only the classic queries answer.
  system.extended = false;
  EXPECT_EQ(system.GetInterface(PARTICLEOBJECTEXT_INTERFACE), nullptr);
}

// A simple particle system's arrays hold the particles of the time asked, ages in ticks; only systems that are
// simple ones answer the interface.
TEST(ParticleObjectsTest, TheSimpleParticleArraysHoldTheParticlesOfTheTime) {
  HostParticleSystem system(risingRule);
  EXPECT_EQ(system.GetInterface(I_SIMPLEPARTICLEOBJ), nullptr);
  system.simple = true;
  auto* simple = static_cast<SimpleParticle*>(system.GetInterface(I_SIMPLEPARTICLEOBJ));
  ASSERT_EQ(simple, static_cast<SimpleParticle*>(&system));
  // At 320 ticks: particles of age 320, 160 and 0 at x = 320, 160, 0.
  simple->UpdateParticles(320, nullptr);
  ASSERT_EQ(simple->parts.Count(), 3);
  EXPECT_EQ(simple->parts.ages[0], 320);
  EXPECT_EQ(simple->parts.ages[2], 0);
  EXPECT_EQ(simple->parts.points[1], Point3(160.0f, 0.0f, 0.0f));
  EXPECT_EQ(simple->parts.vels[1], Point3(1.0f, 0.0f, 0.0f));
  simple->UpdateParticles(0, nullptr);
  EXPECT_EQ(simple->parts.ages.Count(), 1);
}

}  // namespace
