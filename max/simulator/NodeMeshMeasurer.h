// Handing a scene node's triangle mesh to a distance measurer, through the helper that remembers which
// node's mesh, under which transform and over which times, the measurer holds.
#pragma once

#include "kyxutils/DistanceMeasurerHelperMax.h"
#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class INode;

// Whether the measurer holds the node's mesh at t, transformed by the node's object transform followed by
// tm. Nothing is handed over again while the measurer is ready, t lies in the remembered validity and node
// and transform (within 0.001) are the remembered ones. Otherwise the mesh is handed over, the measurer made
// through the distance-measurer library when there is none; a mirroring transform reverses the winding of
// every face. False, with the measurer's contents kept, when the node's object is no triangle mesh or no
// measurer can be made.
bool updateNodeMesh(KYXUtils::DistanceMeasurerHelperMax& helper, MeshDistanceMeasurer** measurer, INode* node,
                    const Matrix3& tm, TimeValue t);
