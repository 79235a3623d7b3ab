#include "kyxutils/QuasiNDTree.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Qnd = KYXUtils::QuasiNDTree;

namespace {

// A plain box that reports the ray's entry as its hit.
class QndBoxPrimitive : public Qnd::Primitive {
 public:
  QndBoxPrimitive(float x0, float y0, float z0, float x1, float y1, float z1) : b{x0, y0, z0, x1, y1, z1} {}
  void getBox(float box[6]) override {
    for (int i = 0; i < 6; ++i) box[i] = b[i];
  }
  bool intersect(Qnd::Ray& ray, int, float& t) override {
    ++calls;
    float t0 = ray.tmin, t1 = ray.tmax;
    for (int a = 0; a < 3; ++a) {
      const float u = (b[a] - ray.origin[a]) * ray.invDirection[a];
      const float v = (b[3 + a] - ray.origin[a]) * ray.invDirection[a];
      t0 = std::max(t0, std::min(u, v));
      t1 = std::min(t1, std::max(u, v));
    }
    t = t0;
    return t0 <= t1;
  }
  float b[6];
  int calls = 0;
};

// Sets or clears an environment variable for one test.
class QndEnv {
 public:
  QndEnv(const char* name, const char* value) : name(name) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~QndEnv() { unsetenv(name); }
  const char* name;
};

Qnd::Ray qndRay(float ox, float oy, float oz, float dx, float dy, float dz, float tmax) {
  Qnd::Ray r{{ox, oy, oz}, {dx, dy, dz}, {}, 0.0f, tmax, true, nullptr};
  Qnd::setInverseDirection(r);
  return r;
}

struct QndTreeOf {
  explicit QndTreeOf(std::vector<std::unique_ptr<QndBoxPrimitive>> boxes) : prims(std::move(boxes)) {
    EXPECT_TRUE(tree.reset(4, nullptr, nullptr));
    for (size_t i = 0; i < prims.size(); ++i) EXPECT_TRUE(tree.addPrimitive(prims[i].get(), nullptr, i));
    EXPECT_TRUE(tree.build(nullptr));
  }
  std::vector<std::unique_ptr<QndBoxPrimitive>> prims;
  Qnd::Tree tree;
};

std::vector<std::unique_ptr<QndBoxPrimitive>> qndBoxes(std::vector<std::vector<float>> boxes) {
  std::vector<std::unique_ptr<QndBoxPrimitive>> out;
  for (auto& b : boxes) out.push_back(std::make_unique<QndBoxPrimitive>(b[0], b[1], b[2], b[3], b[4], b[5]));
  return out;
}

}  // namespace

TEST(QuasiNDTree, EmptyTreeAnswersNoHit) {
  Qnd::Tree tree;
  ASSERT_TRUE(tree.reset(2, nullptr, nullptr));
  ASSERT_TRUE(tree.build(nullptr));
  EXPECT_LT(tree.getRoot(), 2u);
  Qnd::Ray r = qndRay(0, 0, 0, 1, 0, 0, 1e9f);
  EXPECT_FALSE(tree.traverse(r, 0));
}

TEST(QuasiNDTree, OnePrimitiveIsARootLeaf) {
  QndTreeOf t(qndBoxes({{0, 0, 0, 1, 1, 1}}));
  EXPECT_TRUE(Qnd::isLeafCode(t.tree.getRoot()));
  EXPECT_EQ(Qnd::leafCount(t.tree.getRoot()), 1u);
  EXPECT_EQ(Qnd::leafFirst(t.tree.getRoot()), 0u);
  EXPECT_EQ(t.tree.getRoot(), (uint64_t(1) << 32) | 1);
}

// A reset after a build, and a release of every block, both leave a tree that knows only what is added
// afterwards: the old primitives answer no more rays and the bounds are those of the new ones.
TEST(QuasiNDTree, ResetAndFreeAllForgetTheBuiltTree) {
  auto old = qndBoxes({{0, 0, 0, 1, 1, 1}, {4, 0, 0, 5, 1, 1}, {8, 0, 0, 9, 1, 1}});
  auto fresh = qndBoxes({{0, 10, 0, 1, 11, 1}});
  for (bool freeBlocks : {false, true}) {
    SCOPED_TRACE(freeBlocks ? "freeAll" : "reset");
    Qnd::Tree tree;
    ASSERT_TRUE(tree.reset(2, nullptr, nullptr));
    for (size_t i = 0; i < old.size(); ++i) ASSERT_TRUE(tree.addPrimitive(old[i].get(), nullptr, i));
    ASSERT_TRUE(tree.build(nullptr));
    if (freeBlocks) tree.freeAll();
    ASSERT_TRUE(tree.reset(freeBlocks ? 2 : 0, nullptr, nullptr));
    EXPECT_EQ(tree.primitiveCount, 0);
    EXPECT_EQ(tree.getRecordCount(), 0u);
    EXPECT_EQ(tree.nodeCount, 0u);
    ASSERT_TRUE(tree.addPrimitive(fresh[0].get(), nullptr, 0));
    ASSERT_TRUE(tree.build(nullptr));
    EXPECT_EQ(tree.getRoot(), (uint64_t(1) << 32) | 1);
    EXPECT_EQ(tree.bounds[1], 10.0f);
    EXPECT_EQ(tree.bounds[4], 11.0f);
    Qnd::Ray alongOld = qndRay(-1, 0.5f, 0.5f, 1, 0, 0, 1e9f);
    EXPECT_FALSE(tree.traverse(alongOld, 1));
    Qnd::Ray alongNew = qndRay(-1, 10.5f, 0.5f, 1, 0, 0, 1e9f);
    EXPECT_TRUE(tree.traverse(alongNew, 1));
  }
}

// Each builder, selected by the environment; an unknown word falls back to the default SAH builder.
TEST(QuasiNDTree, BuilderChoiceAndCoincidentCentres) {
  struct Case {
    const char* word;
    int builder;
  };
  const Case cases[] = {{nullptr, Qnd::kBuilderDefault},
                        {"sah", Qnd::kBuilderSah},
                        {"morton", Qnd::kBuilderMorton},
                        {"even", Qnd::kBuilderEven},
                        {"octree", Qnd::kBuilderDefault}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word ? c.word : "(unset)");
    QndEnv env("LUMO_QND_BUILDER", c.word);
    // Same centre (0.5, 0.5, 0.5), different sizes.
    QndTreeOf t(qndBoxes({{0, 0, 0, 1, 1, 1}, {0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f}}));
    EXPECT_EQ(t.tree.builder, c.builder);
    ASSERT_TRUE(Qnd::isLeafCode(t.tree.getRoot()));
    EXPECT_EQ(Qnd::leafCount(t.tree.getRoot()), 2u);
  }
}

TEST(QuasiNDTree, EvenWithOneCentreIsOneLeafMortonSplitsOppositeCorners) {
  {
    QndEnv env("LUMO_QND_BUILDER", "even");
    std::vector<std::vector<float>> same;
    for (int i = 1; i <= 20; ++i)
      same.push_back({-float(i), -float(i), -float(i), float(i), float(i), float(i)});
    QndTreeOf t(qndBoxes(same));
    ASSERT_TRUE(Qnd::isLeafCode(t.tree.getRoot()));
    EXPECT_EQ(Qnd::leafCount(t.tree.getRoot()), 20u);
  }
  {
    QndEnv env("LUMO_QND_BUILDER", "morton");
    QndTreeOf t(qndBoxes({{0, 0, 0, 1, 1, 1}, {9, 9, 9, 10, 10, 10}}));
    ASSERT_FALSE(Qnd::isLeafCode(t.tree.getRoot()));
    const Qnd::Node* n = t.tree.nodeAt(t.tree.getRoot());
    EXPECT_EQ(n->child[0], Qnd::makeLeafCode(1, 0));
    EXPECT_EQ(n->child[1], Qnd::makeLeafCode(1, 1));
    // Morton children keep their boxes as they are.
    EXPECT_EQ(n->box[0][3], 1.0f);
    EXPECT_EQ(n->box[1][0], 9.0f);
  }
}

TEST(QuasiNDTree, ZeroDirectionComponentStillTests) {
  QndTreeOf t(qndBoxes({{0, 0, 0, 1, 1, 1}, {5, 0, 0, 6, 1, 1}, {0, 5, 0, 1, 6, 1}}));
  struct Case {
    float o[3];
    float d[3];
    bool hit;
  };
  const Case cases[] = {
      {{-1, 0.5f, 0.5f}, {1, 0, 0}, true},    // along x through two boxes
      {{-1, 2.0f, 0.5f}, {1, 0, 0}, false},   // parallel to x, above the boxes
      {{0.5f, -1, 0.5f}, {0, 1, 0}, true},    // along y
      {{3.0f, -1, 0.5f}, {0, 1, 0}, false},   // along y between the boxes
      {{0.5f, 0.5f, 9}, {0, 0, -1}, true},    // along -z
      {{0.5f, 0.5f, -1}, {0, 0, -1}, false},  // along -z, pointing away
  };
  for (const Case& c : cases) {
    Qnd::Ray r = qndRay(c.o[0], c.o[1], c.o[2], c.d[0], c.d[1], c.d[2], 100.0f);
    EXPECT_EQ(t.tree.traverse(r, 1), c.hit) << c.o[0] << " " << c.o[1] << " " << c.o[2];
  }
  // A slot outside the table is refused.
  Qnd::Ray r = qndRay(-1, 0.5f, 0.5f, 1, 0, 0, 100.0f);
  EXPECT_FALSE(t.tree.traverse(r, 4));
  EXPECT_FALSE(t.tree.traverse(r, -1));
}

TEST(QuasiNDTree, DumpWritesOneFilePerLevel) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kyx_qnd_dump";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string prefix = (dir / "P").string();
  QndEnv env("LUMO_QND_DUMP", prefix.c_str());
  // Two boxes far apart: the root gets two leaf children.
  QndTreeOf t(qndBoxes({{0, 0, 0, 1, 1, 1}, {9, 9, 9, 10, 10, 10}}));
  ASSERT_FALSE(Qnd::isLeafCode(t.tree.getRoot()));
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"P_0.obj", "P_1.obj"}));
  // Level 0 is the root box, level 1 the two children: 8 and 16 vertices.
  auto vertexCount = [&](const char* name) {
    FILE* f = fopen((dir / name).string().c_str(), "r");
    int n = 0;
    char line[256];
    while (f && fgets(line, sizeof line, f))
      if (line[0] == 'v' && line[1] == ' ') ++n;
    if (f) fclose(f);
    return n;
  };
  EXPECT_EQ(vertexCount("P_0.obj") * 2, vertexCount("P_1.obj"));
  EXPECT_GT(vertexCount("P_0.obj"), 0);
  std::filesystem::remove_all(dir);
}

TEST(QuasiNDTree, LeafTestAndAxisUsability) {
  // Three unit cubes inside a box of half area 3*3*3 = 27: ratio 9/27 -> L 0; 3 < 2 + 0 is false.
  const float big[6] = {0, 0, 0, 3, 3, 3};
  EXPECT_FALSE(Qnd::makesLeaf(3, 9.0f, big));
  // The same cubes overlapping in a 1x1x1 box: ratio 3 -> L 4; 3 < 6 makes a leaf.
  const float unit[6] = {0, 0, 0, 1, 1, 1};
  EXPECT_TRUE(Qnd::makesLeaf(3, 9.0f, unit));
  EXPECT_TRUE(Qnd::makesLeaf(1, 0.0f, unit));
  EXPECT_FALSE(Qnd::makesLeaf(2, 6.0f, unit));
  EXPECT_FALSE(Qnd::makesLeaf(9, 54.0f, unit));
  const float flat[6] = {0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(Qnd::makesLeaf(5, 0.0f, flat));
  EXPECT_TRUE(Qnd::axisUsable(0.0f, 1.0f));
  EXPECT_FALSE(Qnd::axisUsable(2.0f, 2.0f));
  // 2^30 apart by one float step: lost in precision.
  EXPECT_FALSE(Qnd::axisUsable(1073741824.0f, std::nextafter(1073741824.0f, 2e9f)));
}

// The tree and a plain loop over the boxes agree on every ray, in every builder.
TEST(QuasiNDTree, RandomRaysMatchTheLinearTest) {
  for (const char* word : {"sah", "morton", "even"}) {
    SCOPED_TRACE(word);
    QndEnv env("LUMO_QND_BUILDER", word);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> pos(-50.0f, 50.0f), size(0.1f, 4.0f), dir(-1.0f, 1.0f);
    std::vector<std::vector<float>> boxes;
    for (int i = 0; i < 1000; ++i) {
      const float x = pos(rng), y = pos(rng), z = pos(rng);
      boxes.push_back({x, y, z, x + size(rng), y + size(rng), z + size(rng)});
    }
    QndTreeOf t(qndBoxes(boxes));
    int hits = 0;
    for (int k = 0; k < 10000; ++k) {
      float d[3] = {dir(rng), dir(rng), dir(rng)};
      if (k % 10 == 0) d[k / 10 % 3] = 0.0f;
      const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (n == 0.0f) continue;
      const float tmax = size(rng) * 10.0f;
      Qnd::Ray r = qndRay(pos(rng), pos(rng), pos(rng), d[0] / n, d[1] / n, d[2] / n, tmax);
      bool linear = false;
      for (auto& p : t.prims) {
        Qnd::Ray copy = r;
        float unused;
        if (p->intersect(copy, 0, unused)) {
          linear = true;
          break;
        }
      }
      Qnd::Ray copy = r;
      ASSERT_EQ(t.tree.traverse(copy, k % 4), linear) << "ray " << k;
      hits += linear;
    }
    EXPECT_GT(hits, 100);
  }
}
