// Host particle systems as bodies: one solid body per particle shape, or one non-solid emitter painting its
// particles into grid cells.
#include <gtest/gtest.h>

#include <cmath>

#include "SceneTestSupport.h"
#include "max/runcontrol/scene/SceneParticleSystems.h"
#include "platform/host/ParticleObjects.h"

namespace {

using Body = SceneRigidBody3dsMax;
using NonSolid = SceneRigidBody3dsmaxPrtSysNonSolid;
using Shape = SceneRigidBody3dsmaxPrtSystemShape;

std::shared_ptr<Mesh> triangle() {
  auto mesh = std::make_shared<Mesh>();
  mesh->setNumVerts(3);
  mesh->setVert(0, {0.0f, 0.0f, 0.0f});
  mesh->setVert(1, {1.0f, 0.0f, 0.0f});
  mesh->setVert(2, {0.0f, 1.0f, 0.0f});
  mesh->setNumFaces(1);
  mesh->getFace(0).setVerts(0, 1, 2);
  return mesh;
}

HostParticle particleAt(Point3 p, int born = 0) {
  HostParticle particle;
  particle.position = p;
  particle.bornIndex = born;
  particle.tm.SetTrans(p);
  return particle;
}

class SceneParticleSystemTest : public ::testing::Test {
 protected:
  void TearDown() override { HostTest::resetScene(); }
  INode* system(HostParticleSystem::Rule rule, const MCHAR* name = u"Sparks") {
    particles = new HostParticleSystem(std::move(rule));
    return GetCOREInterface()->CreateObjectNode(particles, name);
  }
  // A source with discharge 10, temperature 1200 and smoke 1, no velocity, emitting from the node.
  KestrixSourceMax* sourceFor(INode* node, int shape) {
    KestrixSourceMax* source = SceneTest::newFireSource();
    GetCOREInterface()->CreateObjectNode(source, u"Src");
    IParamBlock2* pb = source->pblock2;
    pb->SetValue(pb_ifnotsolid, 0, 0);
    pb->SetValue(pb_discharge, 0, 10.0f);
    pb->SetValue(pb_temperature, 0, 1200.0f);
    pb->SetValue(pb_smoke, 0, 1.0f);
    pb->SetValue(pb_usevel, 0, 0);
    pb->SetValue(pb_prt_shape, 0, shape);
    SceneTest::addEmitter(source, node);
    return source;
  }
  void step(INode* node) { processSceneNode(sim, node, sim.time); }
  NonSolid* emitterOf(INode* node) { return dynamic_cast<NonSolid*>(findSceneBody(sim, node, -1)); }
  uint64_t keyOf(int x, int y, int z) { return (uint64_t(z) * 48 + uint64_t(y)) * 48 + uint64_t(x); }

  SceneTest::TestSimulation sim;
  HostParticleSystem* particles = nullptr;
};

TEST_F(SceneParticleSystemTest, APointParticleAtRestPaintsTheFixedKernel) {
  INode* node = system([](TimeValue, std::vector<HostParticle>& out) {
    out.push_back(particleAt({10.2f, 10.2f, 10.2f}));
  });
  SceneTest::setNodeProperty(node, kyxfdObjSolid, 1);
  sourceFor(node, 0);
  step(node);

  // A solid system emitting with point shapes is one non-solid emitter, not particle bodies.
  NonSolid* body = emitterOf(node);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(sim.core.rigidBodies.count, 1);
  EXPECT_FALSE(body->flags & Body::kSolid);
  EXPECT_TRUE(body->flags & NonSolid::kParticleBody);
  EXPECT_EQ(body->getGeometry(), nullptr);

  // At rest: one sub-step at the particle, so every cell of the 27 around it holds one record.
  ASSERT_EQ(body->cellCount(), 27u);
  const float k = 0.3741073f;
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        KYXUtils::KyxArray<HitPoint>* records = body->findCellEmission(keyOf(10 + dx, 10 + dy, 10 + dz));
        ASSERT_NE(records, nullptr);
        ASSERT_EQ(records->count, 1);
        const float off = std::sqrt(float(dx * dx + dy * dy + dz * dz));
        const float weight = off == 0.0f ? 1.0f : (1.0f - off / 2.0f) * (1.0f - off / 2.0f) * k;
        EXPECT_FLOAT_EQ((*records)[0].scalar, 10.0f * weight) << dx << dy << dz;
        EXPECT_FLOAT_EQ((*records)[0].values[1], 1200.0f);
        EXPECT_FLOAT_EQ((*records)[0].values[2], 1.0f);
      }
  EXPECT_EQ(body->findCellEmission(keyOf(12, 10, 10)), nullptr);
  EXPECT_FLOAT_EQ(body->gridBox.pmin.x, 9.0f);
  EXPECT_FLOAT_EQ(body->gridBox.pmax.z, 11.0f);
}

TEST_F(SceneParticleSystemTest, SpheresFadeOverTheirLastCell) {
  // Spheres of `prtsphsz` 1 (one cell): a cell at distance d from the particle weighs 1 - d.
  INode* node = system([](TimeValue, std::vector<HostParticle>& out) {
    out.push_back(particleAt({10.2f, 10.2f, 10.2f}));
  });
  sourceFor(node, 3)->pblock2->SetValue(pb_prtsphsz, 0, 1.0f);
  step(node);
  NonSolid* body = emitterOf(node);
  ASSERT_NE(body, nullptr);
  struct Case {
    int x, y, z;
    float distance;
  };
  for (const Case& c : {Case{10, 10, 10, std::sqrt(0.12f)}, Case{11, 10, 10, std::sqrt(0.72f)}}) {
    KYXUtils::KyxArray<HitPoint>* records = body->findCellEmission(keyOf(c.x, c.y, c.z));
    ASSERT_NE(records, nullptr) << c.x;
    EXPECT_NEAR((*records)[0].scalar, 10.0f * (1.0f - c.distance), 1e-5f) << c.x;
  }
  // Farther than the radius: nothing.
  EXPECT_EQ(body->findCellEmission(keyOf(9, 10, 10)), nullptr);
}

TEST_F(SceneParticleSystemTest, AMovingParticleLeavesATrail) {
  // 3 units per frame along x: one frame back it was at x = 17; the sweep of 1.1 x 3 in 7 sub-steps.
  INode* node = system([](TimeValue, std::vector<HostParticle>& out) {
    HostParticle p = particleAt({20.2f, 10.2f, 10.2f});
    p.velocity = {3.0f / 160.0f, 0.0f, 0.0f};
    out.push_back(p);
  });
  sourceFor(node, 0);
  sim.time = 160;
  step(node);
  NonSolid* body = emitterOf(node);
  ASSERT_NE(body, nullptr);
  // Sub-steps from 20.2 - 1.65 = 18.55 to 18.55 + 6/7 x 3.3: cells 17 to 22 in x.
  EXPECT_FLOAT_EQ(body->gridBox.pmin.x, 17.0f);
  EXPECT_FLOAT_EQ(body->gridBox.pmax.x, 22.0f);
  KYXUtils::KyxArray<HitPoint>* centre = body->findCellEmission(keyOf(20, 10, 10));
  ASSERT_NE(centre, nullptr);
  EXPECT_GT(centre->count, 1);
}

TEST_F(SceneParticleSystemTest, AnEmitterThatStopsLeavesAnEmptyBody) {
  INode* node = system([](TimeValue t, std::vector<HostParticle>& out) {
    if (t < 160) out.push_back(particleAt({10.2f, 10.2f, 10.2f}));
  });
  sourceFor(node, 3);
  step(node);
  NonSolid* body = emitterOf(node);
  ASSERT_NE(body, nullptr);
  EXPECT_GT(body->cellCount(), 0u);
  ASSERT_NE(body->sourceRecord, nullptr);
  sim.time = 160;
  step(node);
  EXPECT_EQ(body->cellCount(), 0u);
  EXPECT_EQ(body->sourceRecord, nullptr);
  EXPECT_GT(body->gridBox.pmin.x, body->gridBox.pmax.x);
}

TEST_F(SceneParticleSystemTest, SolidParticlesBecomeBodiesNamedByTheirBornIndex) {
  INode* node = system([](TimeValue, std::vector<HostParticle>& out) {
    for (int born : {3, 7}) {
      HostParticle p = particleAt({float(10 + born), 10.0f, 10.0f}, born);
      p.shape = triangle();
      out.push_back(p);
    }
    // A particle without a shape is no body.
    out.push_back(particleAt({5.0f, 5.0f, 5.0f}, 9));
  });
  SceneTest::setNodeProperty(node, kyxfdObjSolid, 1);
  step(node);
  EXPECT_EQ(sim.core.rigidBodies.count, 2);
  for (int born : {3, 7}) {
    auto* body = dynamic_cast<Shape*>(findSceneBody(sim, node, born));
    ASSERT_NE(body, nullptr) << born;
    EXPECT_STREQ(body->getName(), born == 3 ? "Sparks_body_3" : "Sparks_body_7");
    EXPECT_TRUE(body->flags & Body::kSolid);
    EXPECT_EQ(body->interactionWord, -1);
    EXPECT_FLOAT_EQ(body->currentTransform.offset.x, float(10 + born));
    ASSERT_NE(body->getGeometry(), nullptr);
    EXPECT_EQ(body->getGeometry()->getFaceCount(), 1);
  }
  EXPECT_EQ(findSceneBody(sim, node, 9), nullptr);

  // Found again by key in the next step.
  sim.time = 160;
  step(node);
  EXPECT_EQ(sim.core.rigidBodies.count, 2);

  // Without the extended interface the shapes cannot be read: a warning with its mute bit, no bodies.
  INode* other = system(
      [](TimeValue, std::vector<HostParticle>& out) {
        out.push_back(particleAt({8.0f, 8.0f, 8.0f}));
      },
      u"Old");
  particles->extended = false;
  SceneTest::setNodeProperty(other, kyxfdObjSolid, 1);
  step(other);
  ASSERT_EQ(sim.messages.size(), 1u);
  EXPECT_EQ(
      sim.messages[0].text,
      "Old: This particle system cannot be used in 'Use Particle Shape' mode - the shape geometry cannot be "
      "retrieved!");
  EXPECT_EQ(sim.messages[0].bit, 4);
  EXPECT_EQ(sim.messages[0].kind, 1) << "a warning";
}

}  // namespace
