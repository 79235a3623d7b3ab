// Writing one vertex of a host mesh's map channel, as the simulator's mesh building fills its velocity and
// texture channels.
#pragma once

#include "platform/host/MaxMath.h"

class Mesh;

// When the mesh carries the map channel, its map vertex at the index becomes the point; an index outside the
// channel's vertices changes nothing.
void setMapVertex(Mesh& mesh, int channel, int index, const Point3& point);
