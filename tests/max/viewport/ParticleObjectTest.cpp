// The simulator's particle object, its particle preview drawing and gathering, and the preview's change test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/KestrixFrame.h"
#include "cache/KestrixFramePartSys.h"
#include "max/helpers/ParticleSysNode3dsMax.h"
#include "max/simulator/LiquidSimObjMax.h"
#include "max/simulator/SimNodeFunctions.h"
#include "max/simulator/ViewportDrawDelegator.h"
#include "max/viewport/KestrixParticleBaseMax.h"
#include "max/viewport/MTGatherPreviewParticles.h"
#include "max/viewport/MesherParamsMax.h"
#include "max/viewport/RendComponentMaxGUI.h"
#include "platform/host/GraphicsWindow.h"
#include "platform/host/Interface.h"
#include "platform/host/ParticleInterfaceIds.h"
#include "platform/host/Texmap.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "tests/max/simulator/SimulatorFixture.h"

namespace {

namespace fs = std::filesystem;

struct SystemSpec {
  const char* name;
  int count;
  bool withSize;
};

// A particle system with positions (i, 0, 0) in frame space, velocities (1, 0, 0) and ages 0.5 s.
void fillSystem(KestrixFrameData& frame, int index, const SystemSpec& spec) {
  KestrixFramePartSys* s = getFramePartSys(frame, index);
  ASSERT_NE(s, nullptr);
  s->name = spec.name;
  s->count = spec.count;
  std::vector<float> positions(size_t(spec.count) * 3, 0.0f), velocities(size_t(spec.count) * 3, 0.0f),
      ages(size_t(spec.count), 0.5f), sizes(size_t(spec.count), 2.0f);
  for (int i = 0; i < spec.count; ++i) positions[size_t(3 * i)] = float(i), velocities[size_t(3 * i)] = 1.0f;
  ASSERT_TRUE(s->setChannelData(0, positions.data(), -1));
  ASSERT_TRUE(s->setChannelData(1, velocities.data(), -1));
  ASSERT_TRUE(s->setChannelData(3, ages.data(), -1));
  s->channelMask = 0xB;
  if (spec.withSize) {
    ASSERT_TRUE(s->setChannelData(2, sizes.data(), -1));
    s->channelMask |= 0x4;
  }
}

std::vector<Point3> drawnPointsOf(const GraphicsWindow& gw) {
  std::vector<Point3> out;
  for (const auto& r : gw.calls())
    if (r.call == GraphicsWindow::Call::Points) out.insert(out.end(), r.points.begin(), r.points.end());
  return out;
}

class ParticleObject : public SimulatorObject {
 protected:
  void SetUp() override {
    SimulatorObject::SetUp();
    ClassDirectory::GetClassDirectory().AddClass(getParticleSysNode3dsMaxDesc());
    folder = fs::temp_directory_path() / ("kyx-particle-object-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    node = addSimulator(liquid);
  }
  void TearDown() override {
    SimulatorObject::TearDown();
    ClassDirectory::GetClassDirectory().RemoveClass(getParticleSysNode3dsMaxDesc());
    fs::remove_all(folder);
  }
  // Frame 0 of a cache holding the systems, in 10 x 10 x 10 cells of 1; the simulator reads that cache.
  void writeCache(const std::vector<SystemSpec>& systems) {
    KestrixFrameData* frame = nullptr;
    const float size[3] = {10.0f, 10.0f, 10.0f};
    ASSERT_TRUE(createEmptyFrame(frame, size, 1.0f, 0, false));
    frame->setParticleSystemCount(int(systems.size()));
    for (size_t k = 0; k < systems.size(); ++k) fillSystem(*frame, int(k), systems[k]);
    frame->frameNumber = 0;
    const std::string pattern = (folder / "Cache_####.ekv").string();
    ASSERT_EQ(frame->saveFrame(pattern.c_str(), 0, false), 0);
    releaseFrameDataRef(frame);
    rend()->setString("rendinput", 0, pattern.c_str(), 0);
  }
  RendComponentMaxGUI* rend() { return liquid->rendComp(); }
  EKVparticleSystemMax& particles() {
    return *static_cast<EKVparticleSystemMax*>(static_cast<IParticleObjectExt*>(rend()->getParticleObjectExt()));
  }

  fs::path folder;
  LiquidSimObjMax* liquid = nullptr;
  INode* node = nullptr;
};

TEST_F(ParticleObject, CountsAllSystemsThroughTheSimulatorAndOneThroughItsParticleSystemNode) {
  writeCache({{"Liquid", 1000, false}, {"Foam", 200, false}});
  EKVparticleSystemMax& p = particles();
  struct Case {
    const char* system;  // null: the simulator node itself
    int count;
  };
  for (const Case& c : {Case{nullptr, 1200}, Case{"Foam", 200}, Case{"Missing", 0}}) {
    INode* asked = c.system ? findOrCreateParticleSysNode(node, c.system, true) : node;
    ASSERT_NE(asked, nullptr);
    ASSERT_TRUE(p.UpdateParticles(asked, 0));
    EXPECT_EQ(p.NumParticles(), c.count) << (c.system ? c.system : "simulator");
    // Past the end and before the start the table answers the zero vector, never memory beyond it.
    EXPECT_EQ(p.GetParticlePositionByIndex(c.count), &p.zeroVector);
    EXPECT_EQ(p.GetParticlePositionByIndex(-1), &p.zeroVector);
  }
  // What the host asks through the interface: no spin, unit scale on every axis.
  IParticleObjectExt& ext = p;
  ASSERT_NE(ext.GetParticleSpinByIndex(0), nullptr);
  EXPECT_EQ(ext.GetParticleSpinByIndex(0)->angle, 0.0f);
  ASSERT_NE(ext.GetParticleScaleXYZByIndex(0), nullptr);
  EXPECT_EQ(ext.GetParticleScaleXYZByIndex(0)->y, 1.0f);
  EXPECT_NE(ext.GetParticleOrientationByIndex(0), nullptr);
  // Through the particle-system node of Foam, particle 3 is Foam's own fourth particle at x = 3 of the frame.
  ASSERT_TRUE(p.UpdateParticles(findOrCreateParticleSysNode(node, "Foam", false), 0));
  const Point3 expected = Point3(3.0f, 0.0f, 0.0f) * p.particleToOutput;
  EXPECT_NEAR(p.GetParticlePositionByIndex(3)->x, expected.x, 1e-4f);
}

TEST_F(ParticleObject, AgesAreTicksAndAMissingSizeChannelAnswersTheMultiplier) {
  writeCache({{"Liquid", 4, false}, {"Foam", 4, true}});
  EKVparticleSystemMax& p = particles();
  ASSERT_TRUE(p.UpdateParticles(node, 0));
  EXPECT_EQ(p.ParticleAge(0, 0), 2400);
  EXPECT_EQ(p.GetParticleAgeByIndex(5), 2400);
  // Liquid has no size channel: the multiplier alone; Foam's sizes of 2 are scaled by it.
  EXPECT_FLOAT_EQ(p.ParticleSize(0, 1), p.sizeMultiplier);
  EXPECT_FLOAT_EQ(p.ParticleSize(0, 5), 2.0f * p.sizeMultiplier);
  // A frame whose grid-motion matrix is all zero leaves velocities as they are: (1, 0, 0) a second through
  // the output transform, per tick.
  EXPECT_FALSE(p.moving);
  const Point3 v = p.ParticleVelocity(0, 0);
  const Point3 expected = p.particleToOutput.VectorTransform(Point3(1.0f, 0.0f, 0.0f)) / 4800.0f;
  EXPECT_NEAR(v.x, expected.x, 1e-7f);
}

TEST_F(ParticleObject, TheSimulatorHandsOutItsParticleInterfacesByExportas) {
  struct Case {
    int exportas;
    bool classic;
    bool flow;
  };
  for (const Case& c : {Case{0, true, false}, Case{1, true, true}, Case{2, false, false}}) {
    rend()->setInt("exportas", 0, c.exportas, 0);
    EXPECT_EQ(liquid->GetInterface(ULONG(I_PARTICLEOBJ)) != nullptr, c.classic) << c.exportas;
    EXPECT_NE(liquid->GetInterface(PARTICLEOBJECTEXT_INTERFACE), nullptr) << c.exportas;
    EXPECT_EQ(liquid->GetInterface(PFSYSTEM_INTERFACE) != nullptr, c.flow) << c.exportas;
    EXPECT_EQ(liquid->GetInterface(PARTICLEGROUP_INTERFACE) != nullptr, c.flow) << c.exportas;
    EXPECT_EQ(liquid->GetInterface(PFACTIONLIST_INTERFACE) != nullptr, c.flow) << c.exportas;
  }
  // The action list answers the id the Particle Flow tools ask for: 0x1EB34500 0x74F93D04.
  EXPECT_EQ(PFACTIONLIST_INTERFACE, Interface_ID(0x74F93D04, 0x1EB34500));
}

TEST_F(ParticleObject, TwoGathersWithTheSameSettingsReportNoChange) {
  writeCache({{"Liquid", 10, false}});
  RendComponentMaxGUI* r = rend();
  r->loadCacheFrame(0, 0);
  KestrixFrameData* frame = r->getCurrentFrame();
  ASSERT_NE(frame, nullptr);
  int64_t count = 0;
  r->particlePreviewChanged(frame, 0, 8, -1, count);
  // 10 particles at a downsample of 8 need 2 points.
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(r->particlePreviewChanged(frame, 0, 8, -1, count));
  // With a section and displacement off nothing is counted.
  r->particlePreviewChanged(frame, 0, 8, 1, count);
  EXPECT_EQ(count, 0);
  // With displacement on another time alone is a change.
  r->setInt("displacement", 0, 1, 0);
  r->particlePreviewChanged(frame, 0, 8, -1, count);
  EXPECT_FALSE(r->particlePreviewChanged(frame, 0, 8, -1, count));
  EXPECT_TRUE(r->particlePreviewChanged(frame, 160, 8, -1, count));
  r->setInt("displacement", 0, 0, 0);
  r->particlePreviewChanged(frame, 0, 8, -1, count);
  // Another fade object (another name) is a change.
  INode* other = GetCOREInterface()->CreateObjectNode(new LiquidSimObjMax(false), u"FadeBall");
  r->setNode("fadeobj", 0, other, 0);
  EXPECT_TRUE(r->particlePreviewChanged(frame, 0, 8, -1, count));
  EXPECT_FALSE(r->particlePreviewChanged(frame, 0, 8, -1, count));
}

TEST_F(ParticleObject, ThePreviewJobIsSetUpFromTheFrameAndItsOwner) {
  writeCache({{"Liquid", 10, false}, {"Foam", 4, false}});
  RendComponentMaxGUI* r = rend();
  r->loadCacheFrame(0, 0);
  KestrixFrameData* frame = r->getCurrentFrame();
  ASSERT_NE(frame, nullptr);
  r->setInt("prv_autoreduct", 0, 0, 0);
  MTGatherPreviewParticlesMax job;
  job.owner = r;
  ASSERT_TRUE(preparePreviewParticleJob(job, node, 0, frame, nullptr, 8));
  EXPECT_EQ(job.frame, frame);
  EXPECT_EQ(job.stride, 8);
  EXPECT_EQ(job.autoReduce, 0);
  ASSERT_EQ(job.systemCounters.count, 2);
  EXPECT_EQ(job.systemCounters[0], 0);
  EXPECT_EQ(job.systemCounters[1], 0);
  // An object point taken into the grid and back through the job's inverse comes out where it was.
  float m[12];
  frame->getTransform(m);
  const float p[3] = {1.0f, 2.0f, 3.0f};
  float q[3], back[3];
  for (int a = 0; a < 3; ++a) q[a] = p[0] * m[a] + p[1] * m[3 + a] + p[2] * m[6 + a] + m[9 + a];
  const float* g = job.gridToObject;
  for (int a = 0; a < 3; ++a) back[a] = q[0] * g[a] + q[1] * g[3 + a] + q[2] * g[6 + a] + g[9 + a];
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(back[a], p[a], 1e-5f) << a;
  for (int k = 0; k < 9; ++k) EXPECT_EQ(job.velocityTransform[k], g[k]) << k;
  r->setInt("prv_autoreduct", 0, 1, 0);
  ASSERT_TRUE(preparePreviewParticleJob(job, node, 0, frame, nullptr, 1));
  EXPECT_EQ(job.autoReduce, 1);
}

TEST_F(ParticleObject, ASystemMissingFromTheNamesGetsARedRowAtTheEnd) {
  writeCache({{"Liquid", 10, false}, {"Spray", 4, false}});
  RendComponentMaxGUI* r = rend();
  r->loadCacheFrame(0, 0);
  KestrixFrameData* frame = r->getCurrentFrame();
  ASSERT_NE(frame, nullptr);
  const int rows = r->getCount("prv_prt_name");
  std::vector<std::string> names;
  for (int i = 0; i < rows; ++i) names.emplace_back(r->getString("prv_prt_name", 0, i).c_str());
  const int liquidRow = int(std::find(names.begin(), names.end(), "Liquid") - names.begin());
  ASSERT_LT(liquidRow, rows);
  EXPECT_EQ(r->previewEntryOfSystem(0, particles(), frame, names), liquidRow);
  EXPECT_EQ(r->getCount("prv_prt_name"), rows);
  // Spray has no row: it gets the last one, red, scale 100, shown, coloured by velocity.
  EXPECT_EQ(r->previewEntryOfSystem(1, particles(), frame, names), rows);
  ASSERT_EQ(r->getCount("prv_prt_name"), rows + 1);
  EXPECT_STREQ(r->getString("prv_prt_name", 0, rows).c_str(), "Spray");
  const LmUtils::Vector c = r->getPoint3("prv_prt_color", 0, rows);
  EXPECT_EQ(c.x, 1.0f);
  EXPECT_EQ(c.y, 0.0f);
  EXPECT_EQ(c.z, 0.0f);
  EXPECT_EQ(r->getFloat("prv_prt_wspeed", 0, rows), 100.0f);
  EXPECT_EQ(r->getInt("show_prt", 0, rows), 1);
  EXPECT_EQ(r->getInt("prv_prt_colscale_chan", 0, rows), 1);
  // Asked again, the same row and no other.
  ASSERT_EQ(names.size(), size_t(rows + 1));
  EXPECT_EQ(r->previewEntryOfSystem(1, particles(), frame, names), rows);
  EXPECT_EQ(r->getCount("prv_prt_name"), rows + 1);
}

// One colour everywhere: a displacement map whose red and green sit at their centre of 0.5 and whose blue
// lifts along the up axis.
class UpliftMap : public Texmap {
 public:
  AColor EvalColor(ShadeContext&) override { return AColor(0.5f, 0.5f, 0.75f, 1.0f); }
};

TEST_F(ParticleObject, DisplacedParticlesShowDisplacedInThePreview) {
  writeCache({{"Liquid", 10, false}});
  RendComponentMaxGUI* r = rend();
  r->setInt("prv_particles", 0, 1, 0);
  r->setInt("fadebylevel", 0, 0, 0);
  r->setInt("fadebyvel", 0, 0, 0);
  r->setInt("usefadeobj", 0, 0, 0);
  r->setFloat("displmul", 0, 2.0f, 0);
  r->setTexmap("displ2", 0, new UpliftMap, 0);
  auto pointsWithDisplacement = [&](int on) {
    r->setInt("displacement", 0, on, 0);
    GraphicsWindow gw;
    EXPECT_TRUE(r->gatherPreviewParticles(node, 0, &gw, false, PreviewCursorRay{}));
    return drawnPointsOf(gw);
  };
  const std::vector<Point3> plain = pointsWithDisplacement(0);
  const std::vector<Point3> displaced = pointsWithDisplacement(1);
  // Blue 0.75 times the multiplier 2 moves every particle 1.5 cells of 1 unit up; red and green at 0.5 move
  // nothing sideways.
  ASSERT_EQ(plain.size(), 10u);
  ASSERT_EQ(displaced.size(), 10u);
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_NEAR(displaced[i].x, plain[i].x, 1e-5f) << i;
    EXPECT_NEAR(displaced[i].y, plain[i].y, 1e-5f) << i;
    EXPECT_NEAR(displaced[i].z, plain[i].z + 1.5f, 1e-5f) << i;
  }
  // Off again, the particles are back where they were.
  const std::vector<Point3> again = pointsWithDisplacement(0);
  ASSERT_EQ(again.size(), 10u);
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(again[i].z, plain[i].z) << i;
}

TEST(ParticlePreviewDisplacement, TheMapReachesOnlySettingsOfModeOne) {
  UpliftMap map;
  MesherParamsMax params;
  params.displacement = 1;
  EXPECT_TRUE(setDisplacementTexture(0, params, &map, 10.0f));
  EXPECT_EQ(params.displacementMap, &map);
  EXPECT_EQ(params.oceanFlickerSuppression, 10.0f);
  // Mode 1 without a map turns displacement off.
  EXPECT_FALSE(setDisplacementTexture(0, params, nullptr, 10.0f));
  EXPECT_EQ(params.displacement, 0);
  // Any other mode is left alone.
  MesherParamsMax other;
  other.displacement = 2;
  EXPECT_FALSE(setDisplacementTexture(0, other, &map, 10.0f));
  EXPECT_EQ(other.displacement, 2);
  EXPECT_EQ(other.displacementMap, nullptr);
}

// The boxes a drawing delegate is asked for.
class BoxRecorder : public ViewportDrawDelegator {
 public:
  struct Box {
    std::vector<float> cells;
    std::vector<float> colour;
    int mode;
  };
  void drawBox(const float* cellBox, const float*, float r, float g, float b, int mode) override {
    boxes.push_back({std::vector<float>(cellBox, cellBox + 6), {r, g, b}, mode});
  }
  std::vector<Box> boxes;
};

TEST_F(ParticleObject, ChannelBoxesGetTheSectionPlaneOnlyWhileTheSectionIsOn) {
  writeCache({{"Liquid", 10, false}});
  RendComponentMaxGUI* r = rend();
  r->loadCacheFrame(0, 3);
  KestrixFrameData* frame = r->getCurrentFrame();
  ASSERT_NE(frame, nullptr);
  // Two valid records under the identity: 10 x 20 x 30 cells from (2, 3, 4), and 4 x 4 x 4 from the origin.
  const int boxes[2][6] = {{2, 3, 4, 12, 23, 34}, {0, 0, 0, 4, 4, 4}};
  for (int k = 0; k < 2; ++k) {
    GridChannelProxy<float>& record = frame->expandedChannels[k == 0 ? 1 : 7];
    record.hasBox = true;
    std::copy(boxes[k], boxes[k] + 6, record.box);
    std::copy(GridChannelProxy<float>::kIdentity, GridChannelProxy<float>::kIdentity + 12, record.transform);
  }
  const std::vector<float> green = {0.0f, 1.0f, 0.5f}, grey = {0.8f, 0.8f, 0.8f};
  BoxRecorder off;
  r->drawChannelBoxes(0, off, 1);
  ASSERT_EQ(off.boxes.size(), 2u);
  EXPECT_EQ(off.boxes[0].cells, (std::vector<float>{0, 0, 0, 10, 20, 30}));
  EXPECT_EQ(off.boxes[0].colour, green);
  EXPECT_EQ(off.boxes[0].mode, 1);
  EXPECT_EQ(off.boxes[1].cells, (std::vector<float>{0, 0, 0, 4, 4, 4}));

  // The section across z at level 6: each box drawn plain, then its plane at the level, kept inside the box.
  r->setInt("prv_sect", 0, 1, 0);
  r->setInt("prv_sect_axis", 0, 2, 0);
  r->setInt("prv_sect_lvl", 0, 6, 0);
  BoxRecorder on;
  r->drawChannelBoxes(0, on, 1);
  ASSERT_EQ(on.boxes.size(), 4u);
  EXPECT_EQ(on.boxes[0].mode, 0);
  EXPECT_EQ(on.boxes[1].cells, (std::vector<float>{0, 0, 6, 10, 20, 6}));
  EXPECT_EQ(on.boxes[1].colour, grey);
  EXPECT_EQ(on.boxes[1].mode, 1);
  EXPECT_EQ(on.boxes[3].cells, (std::vector<float>{0, 0, 4, 4, 4, 4}));
  for (int k = 0; k < 2; ++k) frame->expandedChannels[k == 0 ? 1 : 7].release();
}

// Ten particles at (i, 0, 0) with velocity (speed, 0, 0) a frame and the stated colour presence.
class TenParticles : public KestrixParticleBaseMax {
 public:
  int NumParticles() override { return 10; }
  Point3 ParticlePosition(TimeValue, int i) override { return Point3(float(i), 0.0f, 0.0f); }
  Point3 ParticleVelocity(TimeValue, int) override { return Point3(speed, 0.0f, 0.0f); }
  float ParticleSize(TimeValue, int) override { return 1.0f; }
  TimeValue ParticleAge(TimeValue, int) override { return 0; }
  bool UpdateParticles(INode*, TimeValue) override { return true; }
  int GetParticleBornIndex(int i) override { return i; }
  TimeValue GetParticleAgeByIndex(int) override { return 0; }
  bool hasPosition() override { return true; }
  bool hasVelocity() override { return true; }
  bool hasOrientation() override { return false; }
  bool hasColour() override { return false; }
  bool hasAge() override { return false; }
  void* channelData(int) override { return nullptr; }
  void* channelValue(int, int) override { return nullptr; }
  Point3 positionFast(int i) override { return ParticlePosition(0, i); }
  float sizeFast(int) override { return 1.0f; }
  Point3 velocityFast(int) override { return Point3(speed, 0.0f, 0.0f); }
  int64_t idFast(int i) override { return i; }
  float ageTicksFast(int) override { return 0.0f; }
  float viscosityFast(int) override { return 0.0f; }
  Point3 colourFast(int) override { return Point3(); }
  void fillRenderInfo(ParticleRenderInfo&) override {}
  float speed = 1.0f;
};

TEST(ParticlePreviewDrawing, TenParticlesThinnedByEightShowIndicesZeroAndFive) {
  TenParticles p;
  GraphicsWindow gw;
  Box3 box;
  p.displayParticles(Point3(1.0f, 0.0f, 0.0f), 8.0f, &gw, &box, -1, 0.0f, nullptr);
  const std::vector<Point3> points = drawnPointsOf(gw);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].x, 0.0f);
  EXPECT_EQ(points[1].x, 5.0f);
  EXPECT_EQ(box.pmax.x, 5.0f);
  // A thinning factor below 1 shows every particle instead of dividing by zero.
  EXPECT_EQ(thinnedParticleCount(10, 0.0f), 10);
  EXPECT_EQ(thinnedParticleCount(10, 0.5f), 10);
}

TEST(ParticlePreviewDrawing, ColourBlendsTowardsWhiteBySpeedOverTheScale) {
  TenParticles p;
  struct Case {
    float scale;
    int channel;
    uint32_t colour;
  };
  // Speed 1, scale 2: w = 0.5, red (255, 0, 0) becomes (255, 127, 127); scale 0 or no channel keep red.
  for (const Case& c : {Case{2.0f, 1, 0xFFFF7F7Fu}, Case{0.0f, 1, 0xFFFF0000u}, Case{2.0f, -1, 0xFFFF0000u},
                        Case{0.5f, 1, 0xFFFFFFFFu}})
    EXPECT_EQ(p.particleColour(0, Point3(1.0f, 0.0f, 0.0f), c.channel, c.scale,
                               c.scale != 0.0f ? 1.0f / c.scale : 1.0f),
              c.colour)
        << c.scale << " " << c.channel;
}

TEST(ParticlePreviewDrawing, AWindowWithoutAPointBufferDrawsTenthUnitLinesAndBatchesFollowTheCapacity) {
  TenParticles p;
  GraphicsWindow lines;
  lines.offersPointBuffer = false;
  p.displayParticles(Point3(0.0f, 1.0f, 0.0f), 1.0f, &lines, nullptr, -1, 0.0f, nullptr);
  int polylines = 0;
  for (const auto& r : lines.calls()) {
    if (r.call != GraphicsWindow::Call::Polyline) continue;
    ASSERT_EQ(r.points.size(), 2u);
    EXPECT_FLOAT_EQ(r.points[1].z - r.points[0].z, 0.1f);
    EXPECT_EQ(r.points[1].x, float(polylines));
    ++polylines;
  }
  EXPECT_EQ(polylines, 10);
  // A buffer of 4: batches of 4, 4 and 2.
  GraphicsWindow batched;
  batched.pointBufferCapacity = 4;
  p.displayParticles(Point3(0.0f, 1.0f, 0.0f), 1.0f, &batched, nullptr, -1, 0.0f, nullptr);
  std::vector<size_t> sizes;
  for (const auto& r : batched.calls())
    if (r.call == GraphicsWindow::Call::Points) sizes.push_back(r.points.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 4, 2}));
}

TEST(ParticlePreviewDrawing, TheSectionSlabKeepsPointsBetweenItsPlanes) {
  TenParticles p;
  GraphicsWindow gw;
  PreviewSectionSlab slab{Point3(2.0f, 0.0f, 0.0f), Point3(3.0f, 0.0f, 0.0f)};
  p.displayParticles(Point3(1.0f, 0.0f, 0.0f), 1.0f, &gw, nullptr, -1, 0.0f, &slab);
  const std::vector<Point3> points = drawnPointsOf(gw);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points.front().x, 2.0f);
  EXPECT_EQ(points.back().x, 5.0f);
}

TEST(ParticlePreviewGathering, TwoWorkersShareTenParticlesAtStrideThree) {
  KestrixFrameData* frame = nullptr;
  const float size[3] = {10.0f, 10.0f, 10.0f};
  ASSERT_TRUE(createEmptyFrame(frame, size, 1.0f, 0, false));
  frame->setParticleSystemCount(1);
  fillSystem(*frame, 0, {"Liquid", 10, false});
  MTGatherPreviewParticles job;
  ASSERT_TRUE(job.createJobs(nullptr, 2, nullptr, nullptr));
  job.frame = frame;
  job.systemIndex = 0;
  job.count = 10;
  job.stride = 3;
  ASSERT_TRUE(job.prepareWorkers());
  ASSERT_TRUE(job.gathered.setSize(4));
  // N = 4, per = 2: worker 0 shows particles 0 and 3, worker 1 shows 6 and 9.
  job.runMTJobProc(&job, &MTGatherPreviewParticles::gatherParticlesJob, nullptr);
  const float expected[4] = {0.0f, 3.0f, 6.0f, 9.0f};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(job.gathered[k].x, expected[k]) << k;
  // Speed 1 cell a second at the default frame of 1/30 s against a scale of 1/15: half way to white.
  job.channel = 1;
  job.colourScale = 1.0f / 15.0f;
  job.inverseScale = 15.0f;
  float rgb[3];
  job.particlePreviewColor(0, rgb);
  EXPECT_NEAR(rgb[0], 1.0f, 1e-6f);
  EXPECT_NEAR(rgb[1], 0.5f, 1e-5f);
  // A colour scale of 0 leaves the default colour.
  job.colourScale = 0.0f;
  job.particlePreviewColor(0, rgb);
  EXPECT_EQ(rgb[1], 0.0f);
  job.releaseJobs();
  releaseFrameDataRef(frame);
}

}  // namespace
