/*
 * Checks a camera that maps rays, points and directions through time, and the renderer's report of
 * a failed host. The camera tests send one constant ray in and compare the lanes exactly, first
 * with a default camera and then with a subclass that overrides just the point operation, which
 * shows which of the ray functions build on it. The last test calls through the base class and
 * records what reaches the override.
 */
#include <gtest/gtest.h>

#include "lmutils/scene/gpu/LumoCameraSampler.h"
#include "lmutils/scene/params/LumoHost.h"

using namespace LmUtils;

namespace {

void expectSame(const simd::Vector3f& a, const simd::Vector3f& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.z, b.z);
  EXPECT_EQ(a.w, b.w);
}

// The fourth lanes differ from the third, so that a lane lost or rebuilt shows.
const TraceRay kRay{{1.0f, 2.0f, 3.0f, 7.0f}, {0.0f, 0.6f, 0.8f, -9.0f}};

TEST(LumoCameraSampler, TheDefaultCameraDoesNotMove) {
  LumoCameraSampler camera;
  for (double time : {0.0, 0.5, -3.0}) {
    const TraceRay ray = camera.interpolateTimeRay(kRay, time);
    expectSame(ray.origin, kRay.origin);
    expectSame(ray.direction, kRay.direction);
    const TraceRay back = camera.interpolateTimeRayInverse(kRay, time);
    expectSame(back.origin, kRay.origin);
    expectSame(back.direction, kRay.direction);
    expectSame(camera.interpolateTimePoint(kRay.origin, time), kRay.origin);
    expectSame(camera.interpolateTimeDirInverse(kRay.direction, time), kRay.direction);
  }
  EXPECT_EQ(camera.getPlugin(), nullptr);
}

TEST(LumoCameraSampler, RaysFollowAnOverriddenPointOperation) {
  struct Moving : LumoCameraSampler {
    // Shifts x by the time and keeps w, so the moved origin is exact in floats: 1 + 2 gives 3.
    simd::Vector3f interpolateTimePoint(const simd::Vector3f& p, double time) override {
      lastTime = time;
      return simd::Vector3f{p.x + float(time), p.y, p.z, p.w};
    }
    double lastTime = -1.0;
  } camera;
  const TraceRay ray = camera.interpolateTimeRay(kRay, 2.0);
  EXPECT_EQ(camera.lastTime, 2.0);
  expectSame(ray.origin, simd::Vector3f{3.0f, 2.0f, 3.0f, 7.0f});
  expectSame(ray.direction, kRay.direction);
  // The inverse ray does not go through the forward point operation, so the origin comes back
  // unmoved.
  const TraceRay back = camera.interpolateTimeRayInverse(kRay, 2.0);
  expectSame(back.origin, kRay.origin);
  expectSame(back.direction, kRay.direction);
}

TEST(LumoRenderer, AFailedHostIsReportedAsState2) {
  struct Recording : LumoRenderer {
    double getFrameTime() override { return 0.0; }
    TracePoint getTracePoint() override { return TracePoint{0.0, 0.0, 0.0}; }
    void hostStateChanged(LmNodeID n, const NIP& h, int s) override {
      ++calls;
      node = n;
      host = h;
      state = s;
    }
    int calls = 0;
    LmNodeID node = 0;
    NIP host{0, 0};
    int state = -1;
  } renderer;
  LumoRenderer& base = renderer;
  // hostFailed is not overridden here; it reaches Recording through the virtual hostStateChanged,
  // handing on node and host and adding the state itself.
  base.hostFailed(41, NIP{0x7f000001, 20207});
  EXPECT_EQ(renderer.calls, 1);
  EXPECT_EQ(renderer.node, 41);
  EXPECT_EQ(renderer.host.address, 0x7f000001u);
  EXPECT_EQ(renderer.host.port, 20207u);
  EXPECT_EQ(renderer.state, 2);
}

}  // namespace
