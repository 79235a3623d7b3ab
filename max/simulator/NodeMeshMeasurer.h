// Handing a scene node's triangle mesh to a distance measurer, through the helper that remembers which
// node's mesh, under which transform and over which times, the measurer holds.
#pragma once

#include "kyxutils/DistanceMeasurerHelperMax.h"
#include "platform/host/MaxMath.h"
#include "platform/host/MaxTypes.h"

class INode;
class KestrixParams;

// Whether the measurer holds the node's mesh at t, transformed by the node's object transform followed by
// tm. Nothing is handed over again while the measurer is ready, t lies in the remembered validity and node
// and transform (within 0.001) are the remembered ones. Otherwise the mesh is handed over, the measurer made
// through the distance-measurer library when there is none; a mirroring transform reverses the winding of
// every face. False, with the measurer's contents kept, when the node's object is no triangle mesh or no
// measurer can be made.
bool updateNodeMesh(KYXUtils::DistanceMeasurerHelperMax& helper, MeshDistanceMeasurer** measurer, INode* node,
                    const Matrix3& tm, TimeValue t);

// The fade objects of a render component's mesh displacement: with "usefadeobj" on and a "fadeobj" node, the
// measurer holds that node's mesh in world space (identity transform) at t. Otherwise, or when the mesh
// cannot be handed over, the measurer goes back to the distance-measurer library and the helper forgets it,
// so that no fade object of an earlier request keeps fading the displacement. Whether the measurer holds the
// node's mesh.
bool updateFadeObjectMeasurer(KYXUtils::DistanceMeasurerHelperMax& helper, MeshDistanceMeasurer** measurer,
                              KestrixParams& params, TimeValue t);
