// The particle texture as a material map, rendered by the host program: a plane under a line of particles
// shows a bright spot below each particle and black elsewhere, whether the texture is a render-time one or
// not.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/max/plugin/HostPicture.h"
#include "tests/max/plugin/HostScript.h"

namespace {

// A spray turned to send its particles along +x, 0.5 above a plane, one particle a frame at 2 units a frame:
// at frame 10 they lie at x = -10, -8, ..., 10 on y = 0. The plane's material shows a particle texture of
// radius 1, equal blending, white. Seen from 30 units above, one unit is 96 / (2 * 30 * tan(22.5 deg)) = 3.86
// pixels, and the middle of the picture is (0, 0).
TEST(ParticleTexturePicture, APlaneUnderALineOfParticlesShowsASpotBelowEach) {
  namespace fs = std::filesystem;
  HostScript::TempRoot root("kyx-particletex-render");
  const std::string script =
      "s = Spray pos:[-10,0,0.5] dir:[-1,0,0]\n"
      "s.speed = 2\n"
      "s.birth_rate = 1\n"
      "s.life = 30\n"
      "p = Plane length:40 width:40 pos:[0,0,0]\n"
      "t = RedodarEVParticleTex()\n"
      "t.system = s\n"
      "t.blending = 0\n"
      "t.radius = 1\n"
      "p.material = Standardmaterial diffuseMap:t\n"
      "c = Freecamera pos:[0,0,30] dir:[0,0,1]\n"
      "o = Omnilight pos:[0,0,200]\n"
      "render camera:c frame:10 outputwidth:96 outputheight:96 outputfile:\"C:\\\\pics\\\\rendertime.png\" "
      "vfb:false\n"
      "t.render_time = false\n"
      "render camera:c frame:10 outputwidth:96 outputheight:96 outputfile:\"C:\\\\pics\\\\always.png\" "
      "vfb:false\n"
      "print \"rendered\"\n";
  const fs::path file = root.path / "particletex.ms";
  std::ofstream(file) << script;
  const HostScript::HostOutput r = HostScript::run(file, root.path);
  ASSERT_EQ(r.status, 0) << (r.errors.empty() ? "" : r.errors.back());
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines.back(), "\"rendered\"");
  HostScript::Picture always, renderTime;
  ASSERT_TRUE(always.read(root.path / "pics" / "always.png"));
  ASSERT_TRUE(renderTime.read(root.path / "pics" / "rendertime.png"));
  EXPECT_EQ(always.pixels, renderTime.pixels);
  const double unit = 96.0 / (2.0 * 30.0 * 0.41421356);
  const int middle = 48;
  for (int k = -5; k <= 5; ++k) {
    SCOPED_TRACE(k);
    // The pixel under particle k, its centre within 0.13 units of the particle's foot: a falloff of at least
    // 1 - (2 * 0.13^2 + 0.5^2) = 0.68.
    const int under = static_cast<int>(std::floor(middle + 2.0 * k * unit));
    EXPECT_GT(always.brightness(under, middle), 60.0);
    // Halfway to the next particle, 1 unit from both: beyond their reach.
    if (k < 5) {
      EXPECT_EQ(always.brightness(static_cast<int>(std::floor(middle + (2.0 * k + 1.0) * unit)), middle),
                0.0);
    }
  }
  // Away from the line, further than 1.2 units: black.
  for (int y = 0; y < always.height; ++y)
    for (int x = 0; x < always.width; ++x) {
      if (std::abs(y + 0.5 - middle) > 1.2 * unit) {
        ASSERT_EQ(always.brightness(x, y), 0.0) << x << ", " << y;
      }
    }
}

}  // namespace
