// The fluid mesher's camera from what the host shows at a time: a scene camera when one is given, else a
// viewport, sized by the host's render settings.
#pragma once

#include "platform/host/MaxTypes.h"
#include "sim/mesher/MesherCamera.h"

class INode;
class ViewExp;
class MesherParams;

// What the camera node (which wins) or the viewport shows at t, with the render output's size and aspect.
MesherCameraView readMesherCameraView(INode* cameraNode, ViewExp* viewport, TimeValue t);

// The camera for the parameters' grid: the render size when fullResolution is set, else 100 pixels wide with
// the render size's proportions. viewOnly is the renderer bridge's and changes nothing here. Null when memory
// runs out or there is neither a camera node nor a viewport; the caller owns the camera.
MesherCamera* createMesherCamera(INode* cameraNode, ViewExp* viewport, TimeValue t, const MesherParams& params,
                                 bool fullResolution, bool viewOnly);
