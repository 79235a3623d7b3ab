/*
 * Fills a camera description from a scene camera or a viewport and passes it to the mesher's
 * camera factory. Defaults are set first, so a source overwrites only what it can supply; the
 * output size and pixel aspect come from the host's render settings in either case.
 */
#include "max/runcontrol/scene/MesherCameraMax.h"

#include "max/simulator/SceneMath.h"
#include "platform/host/GenCamera.h"
#include "platform/host/INode.h"
#include "platform/host/Interface.h"
#include "platform/host/Object.h"
#include "platform/host/ViewExp.h"

MesherCameraView readMesherCameraView(INode* cameraNode, ViewExp* viewport, TimeValue t) {
  MesherCameraView view;
  Matrix3 tm;
  view.fov = 0.0f;
  view.zoom = 1.0f;
  view.distance = 1800.0f;
  view.orthoWidth = 100.0f;
  view.widthGiven = false;
  view.orthographic = false;
  if (cameraNode != nullptr) {
    Object* object = cameraNode->GetObjectRef();
    // The base object is looked up because modifiers may sit on top of the camera. A node that is
    // no camera leaves this null and still supplies its transform, with the default lens values.
    auto* camera = object ? dynamic_cast<GenCamera*>(object->FindBaseObject()) : nullptr;
    if (camera != nullptr) {
      view.fov = camera->GetFOV(t);
      if (camera->ClassID() == PHYSICAL_CAMERA_CLASS_ID) {
        auto* physical = static_cast<PhysicalCamera*>(camera);
        view.zoom = physical->GetZoom(t);
        view.distance = physical->GetFocusDistance(t);
      }
      view.orthographic = camera->IsOrtho() != FALSE;
    }
    tm = cameraNode->GetObjectTM(t);
  } else if (viewport != nullptr) {
    view.fov = viewport->GetFOV();
    // Zoom is the reciprocal of the view scale: a scale of 2 gives zoom 0.5 and, in a viewport
    // without perspective, a width of 200.
    view.zoom = 1.0f / viewport->GetViewScale();
    if (!viewport->IsPerspView()) {
      view.widthGiven = true;
      view.orthoWidth = view.zoom * 400.0f;
      view.orthographic = true;
    }
    view.distance = viewport->GetFocalDist();
    Matrix3 affine;
    viewport->getAffineTM(affine);
    // The viewport reports its world-to-view transform, while the camera's placement in the world
    // is needed, hence the inverse.
    tm = Inverse(affine);
  }
  Interface* ip = GetCOREInterface();
  view.renderWidth = ip->GetRendWidth();
  view.renderHeight = ip->GetRendHeight();
  view.pixelAspect = ip->GetRendApect();
  view.transform = toTransform(tm);
  return view;
}

MesherCamera* createMesherCamera(INode* cameraNode, ViewExp* viewport, TimeValue t, const MesherParams& params,
                                 bool fullResolution, bool viewOnly) {
  (void)viewOnly;
  if (cameraNode == nullptr && viewport == nullptr) return nullptr;
  return createMesherCamera(readMesherCameraView(cameraNode, viewport, t), params, fullResolution);
}
