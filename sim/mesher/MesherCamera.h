// The render camera of the ocean modes: maps grid-space points to pixels and pixels to grid-space rays, so
// that the ocean extension, the subdivision and the normal detail can measure the surface in image space.
// The parameters hold it as a shared reference with a use count and delete it through its virtual
// destructor. Positions, directions and results are in the mesher's grid space (cells) unless a field name
// says world.
#pragma once

#include <cstdint>

#include "lmutils/base/MathTypes.h"

class MesherParams;

// What the scene side reads of a camera node or a viewport.
struct MesherCameraDesc {
  // Fills both positions and the six axes; the grid ones are the world ones carried by worldToGrid.
  void set(const LmUtils::Vector& position, const LmUtils::Vector& direction, const LmUtils::Vector& up,
           const LmUtils::Vector& right, const LmUtils::Transform& worldToGridArg);
  // Stores the transform and its inverse.
  void setGridTransform(const LmUtils::Transform& worldToGridArg);

  int32_t width;
  int32_t height;
  LmUtils::Vector worldPosition;
  LmUtils::Vector gridPosition;
  // Minus the camera's local z axis.
  LmUtils::Vector worldDirection;
  LmUtils::Vector worldUp;
  LmUtils::Vector worldRight;
  LmUtils::Vector gridDirection;
  LmUtils::Vector gridUp;
  LmUtils::Vector gridRight;
  // Horizontal field of view, radians.
  float fov;
  float verticalFov;
  float pixelAspect;
  LmUtils::Transform worldToGrid;
  LmUtils::Transform gridToWorld;
};

class MesherCamera : public MesherCameraDesc {
 public:
  // 100 x 100 pixels at the origin looking along +x with z up, fields of view 60, identity transforms.
  MesherCamera();
  virtual ~MesherCamera() = default;

  struct Projection {
    float x;
    float y;
    // World units: the perspective camera's signed distance along the view axis (negative behind it), the
    // orthographic camera's distance to its position.
    float depth;
  };
  virtual Projection projectPoint(const LmUtils::Vector& point) const = 0;
  // The direction of the ray through a pixel, not normalised.
  virtual LmUtils::Vector pixelRayDirection(float x, float y) const = 0;
  // Where the pixel's ray meets the plane point[axis] = level in front of the camera; false when it runs
  // parallel to the plane or the plane lies behind.
  virtual bool intersectPixelRayWithPlane(float x, float y, float level, int axis,
                                          LmUtils::Vector& hit) const = 0;
  // Whether the ocean extension also grows the surface beside the image.
  virtual bool allowsSideExtension() const;
};

// Orthographic: every pixel looks along the view direction from its own point of the image plane.
class MesherCameraOrthoScanline : public MesherCamera {
 public:
  // The view width is given, or follows from the field of view, the distance and the zoom.
  MesherCameraOrthoScanline(const MesherCameraDesc& desc, bool widthGiven, float width, float distance,
                            float zoom);

  Projection projectPoint(const LmUtils::Vector& point) const override;
  LmUtils::Vector pixelRayDirection(float x, float y) const override;
  bool intersectPixelRayWithPlane(float x, float y, float level, int axis,
                                  LmUtils::Vector& hit) const override;

  // The image in world units.
  float viewWidth;
  float viewHeight;
  float invWidth;
  float invHeight;
};

// Perspective: rays from the camera position through the pixels of the image plane.
class MesherCameraDefault : public MesherCamera {
 public:
  MesherCameraDefault();
  // Takes the description and derives the pixel basis (steps per pixel, centre direction, origin) and its
  // inverse. Leaves the right and up axes scaled by the field of view.
  void setup(const MesherCameraDesc& desc);
  void scalePixelBasis();

  Projection projectPoint(const LmUtils::Vector& point) const override;
  LmUtils::Vector pixelRayDirection(float x, float y) const override;
  bool intersectPixelRayWithPlane(float x, float y, float level, int axis,
                                  LmUtils::Vector& hit) const override;

  float centerX;
  float centerY;
  LmUtils::Transform gridToPixel;
  // Rows: stepX, stepY, centerDirection, origin.
  LmUtils::Transform pixelBasis;
};

// What the scene side has read of a camera node or a viewport at the time of the request.
struct MesherCameraView {
  // The camera's transform: rows right, up, minus the view direction, position.
  LmUtils::Transform transform;
  float fov;
  // The render output size and pixel aspect.
  int32_t renderWidth;
  int32_t renderHeight;
  float pixelAspect;
  bool orthographic;
  // Orthographic views: the width in world units when given, else from the distance and the zoom.
  bool widthGiven;
  float orthoWidth;
  float distance;
  float zoom;
};

// The camera of a view for the parameters' grid: the render size when fullResolution is set, else 100
// pixels wide with the render size's proportions. Null when memory runs out; the caller owns the camera.
MesherCamera* createMesherCamera(const MesherCameraView& view, const MesherParams& params,
                                 bool fullResolution);
