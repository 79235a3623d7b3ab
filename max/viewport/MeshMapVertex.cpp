#include "max/viewport/MeshMapVertex.h"

#include "platform/host/Mesh.h"

void setMapVertex(Mesh& mesh, int channel, int index, const Point3& point) {
  if (!mesh.mapSupport(channel)) return;
  // A map channel sized for fewer vertices than the mesh must not be written past its end.
  if (index < 0 || index >= mesh.getNumMapVerts(channel)) return;
  mesh.mapVerts(channel)[index] = point;
}
