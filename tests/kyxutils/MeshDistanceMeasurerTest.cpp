// The binding of the distance-measurer library, the helpers' measurer set-up, and the library's measurer
// itself (loaded from beside this test program, as the plug-in loads it from its own folder).
#include "kyxutils/MeshDistanceMeasurerDll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "kyxutils/DistanceMeasurerHelperBase.h"
#include "kyxutils/DistanceMeasurerHelperMax.h"

namespace {

using KYXUtils::MeshDistanceMeasurerDll;

// An indexed triangle mesh: each face holds three indices into vertices.
struct Mesh {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::array<int, 3>> faces;
};

// A latitude-longitude sphere; with an even ring count its equator carries the vertex (radius, 0, 0).
Mesh sphere(float radius, int rings, int segments) {
  Mesh mesh;
  const double pi = 3.14159265358979323846;
  mesh.vertices.push_back({0.0f, 0.0f, radius});
  for (int r = 1; r < rings; ++r) {
    // The angle runs from the north pole, so ring 1 lies just below it and ring rings - 1 just
    // above the south pole. The poles are single vertices outside the rings.
    const double theta = pi * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double phi = 2.0 * pi * s / segments;
      mesh.vertices.push_back({float(radius * std::sin(theta) * std::cos(phi)),
                               float(radius * std::sin(theta) * std::sin(phi)),
                               float(radius * std::cos(theta))});
    }
  }
  mesh.vertices.push_back({0.0f, 0.0f, -radius});
  // The south pole is the last vertex. With 64 rings and 64 segments there are 2 + 63 * 64 = 4034
  // vertices, so its index is 4033.
  const int south = int(mesh.vertices.size()) - 1;
  // Index of vertex s of ring r, with r from 1 to rings - 1. The 1 skips the north pole, and the
  // remainder closes the ring: with 64 segments ring(2, 64) is 1 + 64 + 0 = 65, the same as
  // ring(2, 0). Callers can therefore pass s + 1 for the last segment too.
  auto ring = [segments](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
  for (int s = 0; s < segments; ++s) mesh.faces.push_back({0, ring(1, s), ring(1, s + 1)});
  for (int r = 1; r + 1 < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      // Each quad between two rings is split into two triangles along the same diagonal, both
      // wound so that their normals point outwards.
      mesh.faces.push_back({ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)});
      mesh.faces.push_back({ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)});
    }
  }
  // The ring vertices are named in the opposite order to the north cap, which keeps the normals of
  // the south cap pointing outwards as well.
  for (int s = 0; s < segments; ++s)
    mesh.faces.push_back({south, ring(rings - 1, s + 1), ring(rings - 1, s)});
  return mesh;
}

// The unit cube [0, 1]^3 in 12 triangles: its face diagonals are edges that rays of the inside test can
// graze.
Mesh cube() {
  Mesh mesh;
  // The bits of the index are the coordinates, x lowest: vertex 5 is binary 101 and lies at (1, 0,
  // 1).
  for (int i = 0; i < 8; ++i)
    mesh.vertices.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
  // Two triangles for each side, wound outwards. The top side is split between vertices 4 and 7,
  // along x = y, and a test below aims its rays at that edge.
  mesh.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return mesh;
}

// The order matters: begin announces the counts, the setters then fill the slots by index, and
// build turns them into something that can be queried. Each new mesh needs its own begin.
void fill(MeshDistanceMeasurer* measurer, const Mesh& mesh) {
  measurer->begin(int(mesh.vertices.size()), int(mesh.faces.size()));
  for (size_t i = 0; i < mesh.vertices.size(); ++i) measurer->setVertex(int(i), mesh.vertices[i].data());
  for (size_t i = 0; i < mesh.faces.size(); ++i)
    measurer->setFace(int(i), mesh.faces[i][0], mesh.faces[i][1], mesh.faces[i][2]);
  measurer->build();
}

// Read from the Linux link to the running program, without a separator at the end.
std::string programFolder() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// A helper that counts its resets.
class CountingHelper : public KYXUtils::DistanceMeasurerHelperBase {
 public:
  void reset() override { ++resets; }
  int resets = 0;
};

// A measurer of the test's own that records the calls of the helper's set-up.
class RecordingMeasurer : public MeshDistanceMeasurer {
 public:
  bool isReady() const override { return false; }
  // The calls are appended to one text, each with a blank after it, so a single comparison checks
  // which calls came and in what order.
  void begin(int vertexCount, int faceCount) override {
    calls += "begin(" + std::to_string(vertexCount) + "," + std::to_string(faceCount) + ") ";
  }
  void setVertex(int, const float*) override { calls += "setVertex "; }
  void setFace(int, int, int, int) override { calls += "setFace "; }
  void build() override { calls += "build "; }
  // The const methods cannot append to calls, so they leave no trace in the record.
  int query(const float*, float, int, float*, float*) const override { return kNothing; }
  bool isInside(const float*) const override { return false; }
  void getBoundingBox(float*) const override {}
  std::string calls;
};

class MeshDistanceMeasurerTest : public ::testing::Test {
 protected:
  // A new log for each test lets it search for its own load messages without meeting those of
  // earlier tests.
  void SetUp() override { KyxTest::startTestLog(); }
  // The binding is static and counts its loads, so a test may leave several behind, above all one
  // that stopped early. Unloading until the module is null gives the next test a fresh start, and
  // clearing the hook sends its load back to the program's own folder.
  void TearDown() override {
    while (MeshDistanceMeasurerDll::module != nullptr) MeshDistanceMeasurerDll::unload();
    KYXUtils::setDistanceMeasurerFolderHook(nullptr);
  }
};

// A measurer of the loaded library, given back to it at the end of the test.
class LoadedMeasurerTest : public MeshDistanceMeasurerTest {
 protected:
  // If the assertion fails, the test body is skipped but TearDown still runs, with a null
  // measurer.
  void SetUp() override {
    MeshDistanceMeasurerTest::SetUp();
    MeshDistanceMeasurerDll::load();
    measurer = MeshDistanceMeasurerDll::create();
    ASSERT_NE(measurer, nullptr);
  }
  // The measurer goes first: its code and the function that destroys it are in the library, which
  // the base class unloads.
  void TearDown() override {
    MeshDistanceMeasurerDll::destroy(measurer);
    MeshDistanceMeasurerTest::TearDown();
  }
  MeshDistanceMeasurer* measurer = nullptr;
};


TEST_F(MeshDistanceMeasurerTest, LoadsFromTheOwnFolderOnceAndCountsFurtherLoads) {
  MeshDistanceMeasurerDll::load();
  ASSERT_NE(MeshDistanceMeasurerDll::module, nullptr);
  EXPECT_EQ(MeshDistanceMeasurerDll::loadCount, 1);
  // The stored path ends with a slash, while the file name in the log message below is joined with
  // a backslash.
  EXPECT_EQ(std::string(MeshDistanceMeasurerDll::path), programFolder() + "/");
  EXPECT_NE(MeshDistanceMeasurerDll::createProc, nullptr);
  EXPECT_NE(MeshDistanceMeasurerDll::destroyProc, nullptr);
  EXPECT_NE(MeshDistanceMeasurerDll::initProc, nullptr);
  EXPECT_NE(MeshDistanceMeasurerDll::uninitProc, nullptr);
  EXPECT_NE(KyxTest::readLog().find("Loaded " + programFolder() + "\\distance_measurer_kyx.dll\n"),
            std::string::npos);
  // The library exports its own count of initialisations. It shows that a further load only raises
  // loadCount and does not initialise the library again.
  auto initCount = reinterpret_cast<DistanceMeasurerInitCountProc>(
      GetProcAddress(MeshDistanceMeasurerDll::module, "distanceMeasurerInitCount"));
  ASSERT_NE(initCount, nullptr);
  EXPECT_EQ(initCount(), 1);

  const HMODULE first = MeshDistanceMeasurerDll::module;
  MeshDistanceMeasurerDll::load();
  EXPECT_EQ(MeshDistanceMeasurerDll::module, first);
  EXPECT_EQ(MeshDistanceMeasurerDll::loadCount, 2);
  EXPECT_EQ(initCount(), 1);

  // The first of two unloads only lowers the count, so the pointer to initCount stays valid and a
  // measurer can still be created.
  MeshDistanceMeasurerDll::unload();
  EXPECT_EQ(MeshDistanceMeasurerDll::module, first);
  EXPECT_EQ(MeshDistanceMeasurerDll::loadCount, 1);
  EXPECT_EQ(initCount(), 1);
  MeshDistanceMeasurer* measurer = MeshDistanceMeasurerDll::create();
  ASSERT_NE(measurer, nullptr);
  EXPECT_FALSE(measurer->isReady());
  MeshDistanceMeasurerDll::destroy(measurer);

  // The last unload frees the library. initCount must not be called after this, and the binding's
  // pointers are cleared so that create answers null instead of jumping into code that is gone.
  MeshDistanceMeasurerDll::unload();
  EXPECT_EQ(MeshDistanceMeasurerDll::module, nullptr);
  EXPECT_EQ(MeshDistanceMeasurerDll::loadCount, 0);
  EXPECT_EQ(MeshDistanceMeasurerDll::createProc, nullptr);
  EXPECT_EQ(MeshDistanceMeasurerDll::uninitProc, nullptr);
  EXPECT_EQ(MeshDistanceMeasurerDll::create(), nullptr);
  // An unload too many changes nothing.
  MeshDistanceMeasurerDll::unload();
  EXPECT_EQ(MeshDistanceMeasurerDll::loadCount, 0);
}

TEST_F(MeshDistanceMeasurerTest, AMissingLibraryIsLoggedOnceAndCreatesNothing) {
  const std::string empty = KyxTest::testDriveRoot() + "/no-companions";
  std::filesystem::create_directories(empty);
  // Trailing separators of the folder are dropped before the file name is added.
  const std::string folder = empty + "/\\/";
  KYXUtils::setDistanceMeasurerFolderHook(folder.c_str());
  MeshDistanceMeasurerDll::load();
  EXPECT_EQ(MeshDistanceMeasurerDll::module, nullptr);
  // A failed load is not counted and so needs no unload to match it.
  EXPECT_EQ(MeshDistanceMeasurerDll::loadCount, 0);
  const std::string expected = "[ERROR] Could not load " + empty + "\\distance_measurer_kyx.dll\n";
  const std::string log = KyxTest::readLog();
  ASSERT_NE(log.find(expected), std::string::npos) << log;
  // The first and the last place where the message is found are the same, so it was written
  // exactly once.
  EXPECT_EQ(log.find(expected), log.rfind(expected));

  EXPECT_EQ(MeshDistanceMeasurerDll::create(), nullptr);
  // Neither call may rely on the library's functions, which were never bound.
  MeshDistanceMeasurerDll::destroy(nullptr);
  MeshDistanceMeasurerDll::unload();
  EXPECT_EQ(MeshDistanceMeasurerDll::loadCount, 0);

  // The helper's measurer stays null and the helper is not reset.
  CountingHelper helper;
  MeshDistanceMeasurer* measurer = nullptr;
  helper.initMeasurer(&measurer);
  EXPECT_EQ(measurer, nullptr);
  EXPECT_FALSE(helper.initialised);
  EXPECT_EQ(helper.resets, 0);
}

// The flag initialised separates the two halves of the set-up: the begin(0,0) and build pair runs
// only while it is false, the reset on every call. After two calls the record is unchanged, but
// there are two resets.
TEST_F(MeshDistanceMeasurerTest, InitMeasurerEmptiesTheMeasurerOnceAndResetsTheHelperEveryTime) {
  RecordingMeasurer recording;
  MeshDistanceMeasurer* measurer = &recording;
  CountingHelper helper;
  helper.initMeasurer(&measurer);
  EXPECT_EQ(measurer, &recording);
  EXPECT_EQ(recording.calls, "begin(0,0) build ");
  EXPECT_TRUE(helper.initialised);
  EXPECT_EQ(helper.resets, 1);
  helper.initMeasurer(&measurer);
  EXPECT_EQ(recording.calls, "begin(0,0) build ");
  EXPECT_EQ(helper.resets, 2);

  // Without a measurer the library makes one.
  MeshDistanceMeasurerDll::load();
  MeshDistanceMeasurer* made = nullptr;
  // A second helper is needed, as the first one already counts as initialised.
  CountingHelper other;
  other.initMeasurer(&made);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->isReady());
  EXPECT_TRUE(other.initialised);
  EXPECT_EQ(other.resets, 1);
  // Given back here, while the library is still loaded; TearDown unloads it.
  MeshDistanceMeasurerDll::destroy(made);
}

TEST_F(MeshDistanceMeasurerTest, TheMaxHelperResetsToAnEmptyIntervalWithoutMesh) {
  KYXUtils::DistanceMeasurerHelperMax helper;
  EXPECT_EQ(helper.validStart, INT_MIN);
  EXPECT_EQ(helper.validEnd, INT_MIN);
  // Each field gets a value that the reset has to replace, so that a field left out would be
  // noticed.
  helper.validStart = 0;
  helper.validEnd = 4800;
  // Only a pointer that is not null is wanted. It does not point to a node and must never be
  // followed.
  helper.node = reinterpret_cast<INode*>(&helper);
  helper.transform[3][0] = 5.0f;
  RecordingMeasurer recording;
  MeshDistanceMeasurer* measurer = &recording;
  // The reset is reached through initMeasurer, which calls it on the helper; the recording
  // measurer only saves loading the library.
  helper.initMeasurer(&measurer);
  EXPECT_EQ(helper.validStart, KYXUtils::DistanceMeasurerHelperMax::kNeverTime);
  EXPECT_EQ(helper.validEnd, KYXUtils::DistanceMeasurerHelperMax::kNeverTime);
  EXPECT_EQ(helper.node, nullptr);
  EXPECT_EQ(helper.transform[3][0], 0.0f);
}

TEST_F(LoadedMeasurerTest, UnitSphereGivesDistancesInsideAndBox) {
  // The nearest surface point to (2, 0, 0) is the vertex (1, 0, 0), so the distance is 1 although
  // the mesh is only an approximation of a sphere.
  fill(measurer, sphere(1.0f, 64, 64));
  ASSERT_TRUE(measurer->isReady());

  const float outside[3] = {2.0f, 0.0f, 0.0f};
  float v[3], d = -1.0f;
  EXPECT_EQ(measurer->query(outside, 10.0f, MeshDistanceMeasurer::kClassify, v, &d),
            MeshDistanceMeasurer::kOutside);
  EXPECT_NEAR(d, 1.0f, 1e-3f);
  // The vector leads from the position to the surface.
  EXPECT_NEAR(v[0], -1.0f, 1e-3f);
  EXPECT_NEAR(v[1], 0.0f, 1e-3f);
  EXPECT_NEAR(v[2], 0.0f, 1e-3f);
  // Without kClassify the answer is only kFound, with no statement about inside or outside.
  EXPECT_EQ(measurer->query(outside, 10.0f, 0, v, &d), MeshDistanceMeasurer::kFound);
  // The limit counts: nothing nearer than 0.99, the surface within 1.01.
  EXPECT_EQ(measurer->query(outside, 0.99f, MeshDistanceMeasurer::kClassify, v, &d),
            MeshDistanceMeasurer::kNothing);
  // A query that finds nothing sets the distance to 0, so callers have to go by the returned code
  // and not by the distance.
  EXPECT_EQ(d, 0.0f);
  // Both outputs may be null when only the code is wanted.
  EXPECT_EQ(measurer->query(outside, 1.01f, MeshDistanceMeasurer::kClassify, nullptr, nullptr),
            MeshDistanceMeasurer::kOutside);

  const float centre[3] = {0.0f, 0.0f, 0.0f};
  EXPECT_TRUE(measurer->isInside(centre));
  EXPECT_EQ(measurer->query(centre, 2.0f, MeshDistanceMeasurer::kClassify, v, &d),
            MeshDistanceMeasurer::kInside);
  // The tolerance is wider here because the nearest point lies within a flat face, which is closer
  // to the centre than the vertices: near the equator about 0.9985 instead of 1.
  EXPECT_NEAR(d, 1.0f, 2e-3f);
  EXPECT_FALSE(measurer->isInside(outside));
  // This point is within the bounding box but about 1.27 from the centre, so a test against the
  // box alone would give the wrong answer.
  const float corner[3] = {0.9f, 0.9f, 0.0f};
  EXPECT_FALSE(measurer->isInside(corner));

  // The first three values are the lower corner, the last three the upper one.
  float box[6];
  measurer->getBoundingBox(box);
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(box[axis], -1.0f, 1e-3f);
    EXPECT_NEAR(box[3 + axis], 1.0f, 1e-3f);
  }
}

TEST_F(LoadedMeasurerTest, InsideTestHoldsWhereRaysGrazeEdges) {
  fill(measurer, cube());
  // Points on the cube's diagonal planes and on a lattice through it send rays at its face diagonals.
  int wrong = 0;
  for (int i = -2; i <= 12; ++i) {
    for (int j = -2; j <= 12; ++j) {
      for (int k = -2; k <= 12; ++k) {
        // The coordinates run from -0.15 to 1.25 in steps of 0.1. The offset of 0.05 keeps them
        // off the cube's sides, the nearest values being -0.05, 0.05, 0.95 and 1.05, so rounding
        // cannot decide what is expected.
        const float p[3] = {i * 0.1f + 0.05f, j * 0.1f + 0.05f, k * 0.1f + 0.05f};
        const bool inside = p[0] > 0 && p[0] < 1 && p[1] > 0 && p[1] < 1 && p[2] > 0 && p[2] < 1;
        if (measurer->isInside(p) != inside) ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // Starts whose first ray (the library's first direction) meets the top face on its diagonal edge.
  const double d[3] = {0.6123, 0.5447, 0.5732};
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (double t : {0.4, 0.5, 0.7}) {
    for (double s : {0.2, 0.4}) {
      // Goes back by s from the point (t, t, 1) on the edge, against the direction d. With t = 0.5
      // and s = 0.4 the start is about (0.255, 0.282, 0.771), inside the cube, and a ray along d
      // leaves through the edge after 0.4. The case hits the edge only while d equals the
      // direction that the library uses.
      const float p[3] = {float(t - s * d[0] / length), float(t - s * d[1] / length),
                          float(1.0 - s * d[2] / length)};
      EXPECT_TRUE(measurer->isInside(p)) << t << " " << s;
    }
  }
  for (float t : {0.1f, 0.25f, 0.5f, 0.75f}) {
    const float diagonal[3] = {t, t, t};
    EXPECT_TRUE(measurer->isInside(diagonal)) << t;
  }
}

TEST_F(LoadedMeasurerTest, EmptyAndBrokenMeshes) {
  // Empty, as the helpers leave it: not ready, nothing found, an empty box.
  measurer->begin(0, 0);
  measurer->build();
  EXPECT_FALSE(measurer->isReady());
  const float p[3] = {0.0f, 0.0f, 0.0f};
  // The sevens show that a query without a result still writes its outputs.
  float v[3] = {7, 7, 7}, d = 7;
  EXPECT_EQ(measurer->query(p, 1e30f, MeshDistanceMeasurer::kClassify, v, &d),
            MeshDistanceMeasurer::kNothing);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_FALSE(measurer->isInside(p));
  float box[6];
  measurer->getBoundingBox(box);
  // The empty box is turned inside out, lower bound above upper bound, so taking the minimum and
  // maximum with any ordinary point gives just that point.
  EXPECT_EQ(box[0], 1e18f);
  EXPECT_EQ(box[3], -1e18f);

  // Faces naming missing vertices, faces never set, faces without area and faces on a non-finite vertex are
  // left out; out-of-range indices are ignored.
  measurer->begin(5, 6);
  const float a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {0, 2, 0}, bad[3] = {NAN, 0, 0};
  measurer->setVertex(0, a);
  measurer->setVertex(1, b);
  measurer->setVertex(2, c);
  measurer->setVertex(3, bad);
  measurer->setVertex(4, a);
  measurer->setVertex(5, b);
  measurer->setVertex(-1, b);
  measurer->setFace(0, 0, 1, 2);
  measurer->setFace(1, 0, 1, 7);
  measurer->setFace(2, 0, 3, 2);
  measurer->setFace(3, 0, 4, 1);
  measurer->setFace(6, 0, 1, 2);
  measurer->build();
  ASSERT_TRUE(measurer->isReady());
  measurer->getBoundingBox(box);
  EXPECT_EQ(box[0], 0.0f);
  EXPECT_EQ(box[3], 2.0f);
  EXPECT_EQ(box[4], 2.0f);
  EXPECT_EQ(box[5], 0.0f);
  // Directly above the inner part of the triangle, so the distance is the height, 3.
  const float above[3] = {0.5f, 0.5f, 3.0f};
  EXPECT_EQ(measurer->query(above, 10.0f, 0, v, &d), MeshDistanceMeasurer::kFound);
  EXPECT_FLOAT_EQ(d, 3.0f);
  // A negative or NaN limit finds nothing, even with a usable mesh.
  EXPECT_EQ(measurer->query(above, -1.0f, 0, v, &d), MeshDistanceMeasurer::kNothing);
  EXPECT_EQ(measurer->query(above, NAN, 0, v, &d), MeshDistanceMeasurer::kNothing);
  // A second build without begin has nothing left to build from.
  measurer->build();
  EXPECT_FALSE(measurer->isReady());
}


// Reference distance from a point to a triangle, by projection onto the plane or else the nearest edge.
double referenceDistance(const std::array<float, 3>& p, const std::array<float, 3>& a,
                         const std::array<float, 3>& b, const std::array<float, 3>& c) {
  // The differences are taken in double, which makes the reference more exact than the float
  // results it judges.
  auto sub = [](const std::array<float, 3>& x, const std::array<float, 3>& y) {
    return std::array<double, 3>{double(x[0]) - y[0], double(x[1]) - y[1], double(x[2]) - y[2]};
  };
  auto dot = [](const std::array<double, 3>& x, const std::array<double, 3>& y) {
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
  };
  auto segment = [&](const std::array<float, 3>& s, const std::array<float, 3>& e) {
    const auto se = sub(e, s), sp = sub(p, s);
    // Clamping keeps the nearest point between the two ends of the edge. The edge must not have
    // zero length, as its squared length is the divisor.
    const double t = std::clamp(dot(sp, se) / dot(se, se), 0.0, 1.0);
    const std::array<double, 3> r = {sp[0] - t * se[0], sp[1] - t * se[1], sp[2] - t * se[2]};
    return std::sqrt(dot(r, r));
  };
  const auto ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const std::array<double, 3> n = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                                   ab[0] * ac[1] - ab[1] * ac[0]};
  const double nn = dot(n, n);
  // The normal is not scaled to length 1, so h counts in lengths of n. For the triangle (0,0,0),
  // (2,0,0), (0,2,0) and the point (0.5, 0.5, 3), n is (0, 0, 4), nn is 16 and h is 12 / 16 =
  // 0.75; the distance is 0.75 * 4 = 3. A triangle without area would make nn zero.
  const double h = dot(ap, n) / nn;
  const std::array<double, 3> q = {ap[0] - h * n[0], ap[1] - h * n[1], ap[2] - h * n[2]};
  // Barycentric coordinates of the projection.
  const double d00 = dot(ab, ab), d01 = dot(ab, ac), d11 = dot(ac, ac), d20 = dot(q, ab), d21 = dot(q, ac);
  const double den = d00 * d11 - d01 * d01;
  const double v = (d11 * d20 - d01 * d21) / den, w = (d00 * d21 - d01 * d20) / den;
  // In the same example v and w are both 0.25, so the projection is inside the triangle and the
  // height is the answer. Outside, the nearest point of the triangle lies on one of its edges.
  if (v >= 0 && w >= 0 && v + w <= 1) return std::fabs(h) * std::sqrt(nn);
  return std::min({segment(a, b), segment(b, c), segment(c, a)});
}


TEST_F(LoadedMeasurerTest, NearestDistancesMatchBruteForceAlsoFromManyThreads) {
  // The fixed seed repeats the same mesh and queries in each run, so a mismatch can be reproduced.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
  Mesh soup;
  for (int t = 0; t < 400; ++t) {
    const std::array<float, 3> centre = {coordinate(random) * 5, coordinate(random) * 5,
                                         coordinate(random) * 5};
    for (int k = 0; k < 3; ++k)
      soup.vertices.push_back(
          {centre[0] + coordinate(random), centre[1] + coordinate(random), centre[2] + coordinate(random)});
    // The triangles share no vertices: triangle t owns the three from 3 * t on.
    soup.faces.push_back({3 * t, 3 * t + 1, 3 * t + 2});
  }
  fill(measurer, soup);
  std::vector<std::array<float, 3>> queries;
  std::vector<double> expected;
  for (int q = 0; q < 300; ++q) {
    // Vertices reach at most 6 from the origin along an axis and queries at most 8, so some
    // queries lie outside the whole mesh. No distance can exceed 14 * sqrt(3), about 24.2, so the
    // limit of 100 below does not cut off a result.
    const std::array<float, 3> p = {coordinate(random) * 8, coordinate(random) * 8, coordinate(random) * 8};
    double best = 1e30;
    for (const auto& f : soup.faces)
      best =
          std::min(best, referenceDistance(p, soup.vertices[f[0]], soup.vertices[f[1]], soup.vertices[f[2]]));
    queries.push_back(p);
    expected.push_back(best);
  }
  // Each thread counts in its own element, so no lock is needed, and the counts are read only
  // after the joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // All threads query the one measurer at once. The mesh was built before they started and
    // nothing changes it while they run.
    threads.emplace_back([&, t] {
      for (size_t q = 0; q < queries.size(); ++q) {
        float v[3], d;
        const int code = measurer->query(queries[q].data(), 100.0f, 0, v, &d);
        // The vector has to be as long as the reported distance, which checks the two outputs
        // against each other as well as against the reference.
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (code != MeshDistanceMeasurer::kFound || std::fabs(d - expected[q]) > 1e-4 ||
            std::fabs(length - d) > 1e-4)
          ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
