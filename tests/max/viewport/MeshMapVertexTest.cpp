// One vertex of a mesh's map channel: written when the channel exists and holds the index, else nothing.
#include <gtest/gtest.h>

#include "max/viewport/MeshMapVertex.h"
#include "platform/host/Mesh.h"

namespace {

TEST(MeshMapVertex, OnlyAnExistingChannelsOwnVerticesAreWritten) {
  Mesh mesh;
  mesh.setNumVerts(4);
  mesh.setNumMaps(3);
  mesh.setMapSupport(2, TRUE);
  mesh.setNumMapVerts(2, 4);
  for (int i = 0; i < 4; ++i) mesh.mapVerts(2)[i] = Point3(0.0f, 0.0f, 0.0f);
  const Point3 p(1.0f, 2.0f, 3.0f);
  setMapVertex(mesh, 2, 3, p);
  EXPECT_EQ(mesh.mapVerts(2)[3], p);
  // No channel 1, no channel 5, and no vertex 4 or -1 of channel 2: nothing changes.
  setMapVertex(mesh, 1, 0, p);
  setMapVertex(mesh, 5, 0, p);
  setMapVertex(mesh, 2, 4, p);
  setMapVertex(mesh, 2, -1, p);
  EXPECT_FALSE(mesh.mapSupport(1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mesh.mapVerts(2)[i], Point3(0.0f, 0.0f, 0.0f)) << i;
}

}  // namespace
