// What the viewport preview draws with, whatever the host: particles as small camera-facing triangles,
// velocity streaks, and boxes in cells with their cell marks. ViewportDrawDelegatorMax draws into the host's
// legacy graphics window. Packed colours hold red, green and blue in bits 0-7, 8-15 and 16-23, each scaled by
// 1/256.
#pragma once

#include <cstdint>

#include "platform/host/MaxMath.h"

class GraphicsWindow;

struct PreviewParticle {
  float x, y, z;
  uint32_t color;
};

struct PreviewVelocityStreak {
  float x, y, z;
  uint32_t color;
  float vx, vy, vz;
};

// The cursor's ray in object space as the preview gathering takes it.
struct PreviewCursorRay {
  float origin[3];
  float direction[3];
  float nearDistance;
  float farDistance;
  // 1 / direction, clamped to -1e18..1e18.
  float inverseDirection[3];
};

// (r, g, b) of a packed colour, each byte / 256.
Point3 unpackPreviewColor(uint32_t packed);

class ViewportDrawDelegator {
 public:
  virtual ~ViewportDrawDelegator() = default;
  // Particles of size (pixels less one) in a grid of transform gridTransform (object space to cells, 3 x 4
  // rows) follow until endParticles.
  virtual void beginParticles(int size, const float* gridTransform) { (void)size, (void)gridTransform; }
  virtual void drawParticles(const PreviewParticle* particles, int64_t count) {
    (void)particles, (void)count;
  }
  virtual void drawVelocityStreaks(const PreviewVelocityStreak* streaks, int64_t count) {
    (void)streaks, (void)count;
  }
  // A box in cells (minimum x, y, z, maximum x, y, z) of the grid transform (object space to cells), in the
  // line colour; mode 0 with ticks along the edges at every cell, 1 with full grid lines, 2 the edges alone.
  virtual void drawBox(const float* cellBox, const float* gridTransform, float r, float g, float b,
                       int mode) {
    (void)cellBox, (void)gridTransform, (void)r, (void)g, (void)b, (void)mode;
  }
  virtual void endParticles() {}
  virtual void reserved() {}
};

class ViewportDrawDelegatorMax : public ViewportDrawDelegator {
 public:
  ViewportDrawDelegatorMax(const Matrix3& inverseObjectTM, GraphicsWindow* gw)
      : inverseObjectTM(inverseObjectTM), gw(gw) {}

  void beginParticles(int size, const float* gridTransform) override;
  void drawParticles(const PreviewParticle* particles, int64_t count) override;
  void drawVelocityStreaks(const PreviewVelocityStreak* streaks, int64_t count) override;
  void drawBox(const float* cellBox, const float* gridTransform, float r, float g, float b,
               int mode) override;
  void endParticles() override;

  // Object space from world space.
  Matrix3 inverseObjectTM;
  GraphicsWindow* gw;
  Point3 eye;
  Point3 corners[3];
  int particleSize = 0;
  int64_t marker = 0;
};
