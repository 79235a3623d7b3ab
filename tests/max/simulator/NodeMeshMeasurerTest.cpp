/*
 * Checks how updateNodeMesh passes a node's mesh to a distance measurer and when it skips doing
 * so. A recording measurer stands in for a real one and keeps the vertices, faces and call counts
 * it receives. The fixture joins it to a helper that remembers the last node, and the tests
 * compare the recorded data after one or more updates. Vertices are expected with the node and
 * grid transforms applied.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "max/simulator/NodeMeshMeasurer.h"
#include "platform/host/INode.h"
#include "platform/host/Primitives.h"

namespace {

// Records what the helper hands over.
class RecordingMeasurer : public MeshDistanceMeasurer {
 public:
  bool isReady() const override { return built; }
  // Sizes both lists for the new mesh and drops the old contents; setVertex and setFace then write
  // by index without a bounds check, so begin must come first.
  void begin(int vertexCount, int faceCount) override {
    ++begins;
    vertices.assign(static_cast<size_t>(vertexCount), {});
    faces.assign(static_cast<size_t>(faceCount), {});
    built = false;
  }
  void setVertex(int index, const float point[3]) override {
    vertices[static_cast<size_t>(index)] = {point[0], point[1], point[2]};
  }
  void setFace(int index, int a, int b, int c) override { faces[static_cast<size_t>(index)] = {a, b, c}; }
  void build() override {
    ++builds;
    built = true;
  }
  // The query methods return fixed answers, because these tests look only at what is handed over.
  int query(const float[3], float, int, float[3], float*) const override { return kNothing; }
  bool isInside(const float[3]) const override { return false; }
  void getBoundingBox(float box[6]) const override {
    for (int i = 0; i < 6; ++i) box[i] = 0.0f;
  }
  bool built = false;
  int begins = 0;
  int builds = 0;
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::array<int, 3>> faces;
};

// One triangle (0,0,0) (1,0,0) (0,1,0).
TriObject* triangle() {
  TriObject* tri = CreateNewTriObject();
  Mesh& mesh = tri->GetMesh();
  mesh.setNumVerts(3);
  mesh.setNumFaces(1);
  mesh.setVert(0, Point3(0.0f, 0.0f, 0.0f));
  mesh.setVert(1, Point3(1.0f, 0.0f, 0.0f));
  mesh.setVert(2, Point3(0.0f, 1.0f, 0.0f));
  mesh.getFace(0).setVerts(0, 1, 2);
  return tri;
}

class NodeMesh : public ::testing::Test {
 protected:
  void SetUp() override { node.SetObjectRef(triangle()); }
  INode node{u"Triangle"};
  KYXUtils::DistanceMeasurerHelperMax helper;
  RecordingMeasurer recorder;
  // updateNodeMesh takes the address of a measurer pointer, so the recorder needs this base-class
  // pointer beside it.
  MeshDistanceMeasurer* measurer = &recorder;
};

TEST_F(NodeMesh, TheSameNodeTransformAndTimeBuildOnce) {
  Matrix3 grid;
  grid.SetTrans(Point3(0.0f, 0.0f, 5.0f));
  // Set beforehand so that the check below can show the update clearing it.
  helper.initialised = true;
  EXPECT_TRUE(updateNodeMesh(helper, &measurer, &node, grid, 0));
  // Only the time differs from the first call, 160 instead of 0, and the recorder must still count
  // one build.
  EXPECT_TRUE(updateNodeMesh(helper, &measurer, &node, grid, 160));
  EXPECT_EQ(recorder.builds, 1);
  EXPECT_FALSE(helper.initialised);
  EXPECT_EQ(helper.node, &node);
  ASSERT_EQ(recorder.vertices.size(), 3u);
  // Vertex 1 is (1, 0, 0) in the object; the grid's translation of 5 along z makes it (1, 0, 5).
  EXPECT_EQ(recorder.vertices[1], (std::array<float, 3>{1.0f, 0.0f, 5.0f}));
  EXPECT_EQ(recorder.faces[0], (std::array<int, 3>{0, 1, 2}));

  // Another transform hands the mesh over again.
  grid.SetTrans(Point3(0.0f, 0.0f, 6.0f));
  EXPECT_TRUE(updateNodeMesh(helper, &measurer, &node, grid, 160));
  EXPECT_EQ(recorder.builds, 2);
}

TEST_F(NodeMesh, AMirroredNodeReversesTheWinding) {
  Matrix3 mirror;
  // A scale of -1 in x alone turns the triangle's orientation round, so the last two corners are
  // swapped, 0 1 2 becoming 0 2 1, to keep its facing.
  mirror.Scale(Point3(-1.0f, 1.0f, 1.0f));
  node.SetNodeTM(0, mirror);
  EXPECT_TRUE(updateNodeMesh(helper, &measurer, &node, Matrix3(), 0));
  EXPECT_EQ(recorder.faces[0], (std::array<int, 3>{0, 2, 1}));
  EXPECT_EQ(recorder.vertices[1], (std::array<float, 3>{-1.0f, 0.0f, 0.0f}));
}

TEST_F(NodeMesh, AnObjectWithoutAMeshKeepsTheMeasurer) {
  EXPECT_TRUE(updateNodeMesh(helper, &measurer, &node, Matrix3(), 0));
  INode light(u"Light");
  light.SetObjectRef(new OmniLightObject);
  EXPECT_FALSE(updateNodeMesh(helper, &measurer, &light, Matrix3(), 0));
  INode empty(u"Empty");
  EXPECT_FALSE(updateNodeMesh(helper, &measurer, &empty, Matrix3(), 0));
  // One begin in all: the two refused nodes were turned down before the recorder was touched, so
  // the triangle's mesh and node remain in place.
  EXPECT_EQ(recorder.begins, 1);
  EXPECT_EQ(helper.node, &node);
}

}  // namespace
