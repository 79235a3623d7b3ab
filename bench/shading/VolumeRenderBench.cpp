// Speed of the volume render of a frame: camera rays per second through a 200^3 smoke-and-fire frame made by
// the grid solver (a hot, smoky plume rising from a source near the floor), lit by one point light whose
// shadows come from the volume itself, on one and on all render threads, with and without the grid light
// cache, and the light queries (`illuminate`) per ray. The frame is shaded from the simulator's render
// parameters with the emission tables built from its curve and gradient parameters.
//
// The render-preparation passes run on the same frame, each on one and on all threads: the transparency map,
// the motion-blur grid (from a swirling velocity field over the frame's box), the self-illumination map (its
// two downsampling passes and the light transport) and the additional fire lights.
//
// BM_RenderVsOpenVDB renders the same picture at 160 x 120 beside OpenVDB's own volume ray marcher
// (`tools::VolumeRender` with its hit segments): the smoke density alone (our shader set up as the frame's
// but without emission), the same camera, steps of 0.8 cells on camera rays and 2 cells on shadow rays, a
// transmittance cut-off of 0.01, and on both sides one distant light from the point light's side towards the
// plume's middle (the only kind OpenVDB's marcher has); OpenVDB's extinction is our smoke's, the share
// scattered our smoke's colour. The log gives, beside both times and the ratio (ours over theirs, below 1
// ours is faster), the pictures' pixels side by side: the share of pixels either side found smoke in, the
// mean brightness of either, the largest and the mean difference of a pixel's brightness (over the brighter
// picture's mean) and the correlation of the two pictures.
//
// Before timing, the program renders the frame at 480 x 360 with the light cache and writes it as
// "volume_smoke_fire.png" into the working folder (or the file named by KYX_BENCH_IMAGE), so that a person
// can look at it.
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Dense.h>
#include <openvdb/tools/RayTracer.h>
#include <png.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchSideBySide.h"
#include "bench/BenchThreads.h"
#include "bench/BenchTriad.h"
#include "platform/win32/Windows.h"
#include "shading/CurveReaders.h"
#include "shading/FireLights.h"
#include "shading/KestrixVolumeRenderLUTholder.h"
#include "shading/Transform12.h"
#include "shading/VolumeShaderSetup.h"
#include "sim/core/frame/FrameDataArray.h"
#include "sim/core/frame/KestrixFrameData.h"
#include "sim/core/grid/ChannelBricks.h"
#include "sim/core/grid/GridChannels.h"
#include "sim/core/solver/SimEventDispatch.h"
#include "sim/core/solver/SimThreadSynchronizer.h"
#include "sim/grid/FluidCoreGrid.h"
#include "tests/shading/ShadingDoubles.h"

namespace {

using KyxBench::ensureThreads;
using ShadingTest::ImageRender;
using ShadingTest::LightIlluminator;
using ShadingTest::MapParams;
using ShadingTest::PinholeCamera;
using ShadingTest::TestShader;

const int kSize = 200;
const int kFrames = 18;

class PlumeSync : public SimThreadSynchronizer {
 public:
  ~PlumeSync() override { releaseSolver(); }
  void simulate(int threadIndex) override { solver->simThread(threadIndex); }
};

// Feeds a hot, smoky ball near the floor before every step and exports the last frame.
class PlumeRun : public SimEventHandler {
 public:
  void handleSimEvent(SimThreadSynchronizer& sync, int eventType) override {
    auto& core = *static_cast<FluidCoreGrid*>(sync.solver);
    if (eventType == SimThreadSynchronizer::etPreNewStep) feed(core);
    if (eventType == SimThreadSynchronizer::etNewFrame && ++frames == kFrames) {
      frame = new KestrixFrameData();
      const int mask = (1 << GridChannels::ChT) | (1 << GridChannels::ChSmoke);
      if (!core.exportToFrameData(*frame, 16, mask, nullptr, false, 5000, false, true, 0)) {
        delete frame;
        frame = nullptr;
      }
      sync.stopSimulator();
      done = true;
      return;
    }
    if (eventType <= SimThreadSynchronizer::etNewFrame) sync.returnCtrlToSimThread();
  }
  static void feed(FluidCoreGrid& s) {
    const Vec3i n = s.getGridSize();
    const int r = n.x / 10;
    const float hot = 1800.0f, smoke = 0.12f, up = 3.0f;
    const int cz = 3 + r;
    for (int z = 3; z < 3 + 2 * r; ++z)
      for (int y = n.y / 2 - r; y < n.y / 2 + r; ++y)
        for (int x = n.x / 2 - r; x < n.x / 2 + r; ++x) {
          const float dx = x + 0.5f - n.x / 2, dy = y + 0.5f - n.y / 2, dz = z + 0.5f - cz;
          if (dx * dx + dy * dy + dz * dz > float(r * r)) continue;
          const int64_t i = s.getVoxelIndex(x, y, z);
          // Sideways swirl, so that the plume breaks up.
          const float vx = -dy * 0.15f, vy = dx * 0.15f;
          s.setVoxelChannel(i, GridChannels::ChT, &hot);
          s.setVoxelChannel(i, GridChannels::ChSmoke, &smoke);
          s.setVoxelChannel(i, GridChannels::ChVelX, &vx);
          s.setVoxelChannel(i, GridChannels::ChVelY, &vy);
          s.setVoxelChannel(i, GridChannels::ChVelZ, &up);
        }
    s.markMotionActive();
  }
  int frames = 0;
  bool done = false;
  KestrixFrameData* frame = nullptr;
};

KestrixFrameData* simulateFrame() {
  PlumeSync sync;
  auto* s = new FluidCoreGrid(&sync);
  const int threads = std::max(1u, std::thread::hardware_concurrency());
  s->threadCount = threads;
  s->params.frameDuration = 1.0f / 24.0f;
  s->params.stepsPerFrame = 2;
  s->params.gravity = {0.0f, 0.0f, -9.8f};
  s->params.smokeBuoyancy = 1.0f;
  s->params.cellSize = 0.05f;
  s->params.vorticity = 0.5f;
  s->params.wallMask = 0x3f;
  s->setReflParams(false, 0, 8, true, 0);
  s->stats.frameEndTime = s->params.frameDuration;
  if (!s->initCore(kSize, kSize, kSize, 0x4)) {
    delete s;
    return nullptr;
  }
  sync.attachSolver(s, threads);
  PlumeRun run;
  if (!sync.startSimulator()) return nullptr;
  while (!run.done) {
    dispatchPendingSimEvent(sync, run);
    Sleep(1);
  }
  return run.frame;
}

// The emission curve and gradient of the temperature channel, read through the curve readers.
class PowerSampler : public IRenderDiagramSampler {
 public:
  explicit PowerSampler(KestrixParams& p) : params(p) {}
  bool prepare() override {
    if (!readPowerCurve(params, curve, 0.0, 0, 1)) return false;
    curve.updateSplines();
    return true;
  }
  float evaluate(float x, int mode) override { return curve.evaluate(x, mode); }
  int channel() const override { return 1; }
  KestrixParams& params;
  EkvRamps::MultiCurve curve;
};
class GradientSampler : public IRenderGradientSampler {
 public:
  explicit GradientSampler(KestrixParams& p) : params(p) {}
  bool prepare() override {
    if (!readColorCurve(params, ramp, 0.0, 0, 1)) return false;
    ramp.sortKeys();
    return true;
  }
  LmUtils::Color evaluate(float x) override { return ramp.evaluate(x); }
  KestrixParams& params;
  EkvRamps::ColorRamp ramp;
};

class Holder : public KestrixVolumeRenderLUTholder {
 public:
  void buildEmissionTablesAt(double) override {}
  void buildDiffuseColorTableAt(double) override {}
  void buildTransparencyTableAt(double) override {}
};

struct Scene {
  Scene() {
    ensureThreads();
    frame = simulateFrame();
    if (!frame) return;
    addFrameDataRef(frame, false);
    params.set("rendMode", 0).set("earg", 1).set("darg", 5).set("targ", 0).set("sarg", 2);
    params.set("sampler", 1).set("rendstep", 80).set("rendshadstep", 200);
    params.set("smoketransp", 0.75).set("stoptransp", 0.01).set("skiptransp", 0.99);
    params.set("fire_opacity_mode", 1).set("emult", 0.03).set("difmul", 1.0).set("noscatter", 0);
    params.set("shad_strength", 1.0).set("transfext", 1.0).set("transfown", 1.0).set("gridreduct", 100);
    params.setColor("absorption_color", 0.375f, 0.375f, 0.375f).setColor("simple_color", 0.55f, 0.55f, 0.58f);
    // Fire: nothing below a fifth of the temperature range, full power from two thirds, black-red-orange-
    // yellow; positions relative to the range.
    params.setList("epower_t.epower_t_p", {0.0, 0.2, 0.65, 1.0}).setList("epower_t.epower_t_v", {0, 0, 1, 1});
    params.setList("epower_t.epower_t_i", {1, 1, 1, 1});
    params.setList("ecolor_t.ecolor_tp", {0.0, 0.3, 0.6, 1.0});
    params.colours["ecolor_t.ecolor_tc"] = {
        {0.0f, 0.0f, 0.0f}, {0.7f, 0.08f, 0.0f}, {1.0f, 0.35f, 0.02f}, {1.0f, 0.7f, 0.2f}};
    holder.updateLutRange(0, params, frame, false);
    PowerSampler power(params);
    GradientSampler colour(params);
    holder.buildEmissionTables(power, colour, true, 1, -1.0f, 1.0f, 1.0f, 0.03f, 1.0f);
    const float nodeTm[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    setupVolumeShader(holder, params, shader, frame, nodeTm, 0.0, true, false, false);
    int size[3];
    shader.getGridSize(size);
    shader.lightCache->allocateGridLightCache(size);

    // Camera and light placed in voxel units, carried into the world.
    auto world = [&](float x, float y, float z, float out[3]) {
      const float g[3] = {x, y, z};
      Transform12::point(shader.gridToWorldStart, g, out);
    };
    float eye[3], target[3], light[3];
    world(100.0f, -110.0f, 70.0f, eye);
    world(100.0f, 100.0f, 70.0f, target);
    world(-160.0f, -120.0f, 320.0f, light);
    float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const float len = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (float& c : f) c /= len;
    // World right and up from the grid's axes.
    float right[3], up[3];
    const float gx[3] = {1, 0, 0}, gz[3] = {0, 0, 1};
    Transform12::vector(shader.gridToWorldStart, gx, right);
    Transform12::vector(shader.gridToWorldStart, gz, up);
    for (float* v : {right, up}) {
      const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      for (int c = 0; c < 3; ++c) v[c] /= l;
    }
    std::copy(std::begin(eye), std::end(eye), eyeWorld);
    std::copy(std::begin(target), std::end(target), targetWorld);
    std::copy(std::begin(light), std::end(light), lightWorld);
    std::copy(std::begin(up), std::end(up), upWorld);
    camera = {{eye[0], eye[1], eye[2]},
              {f[0], f[1], f[2]},
              {right[0], right[1], right[2]},
              {up[0], up[1], up[2]},
              0.42f};
    lights = {{false, {light[0], light[1], light[2]}, {1.0f, 0.95f, 0.9f}}};

    // The smoke alone under a distant light, for the side-by-side render: the same set-up without emission.
    MapParams densityParams = params;
    densityParams.set("earg", 0);
    setupVolumeShader(holder, densityParams, densityShader, frame, nodeTm, 0.0, true, false, false);
    densityShader.lightCache->allocateGridLightCache(size);
    const float middleGrid[3] = {100.0f, 100.0f, 70.0f};
    float middle[3], travel[3];
    Transform12::point(shader.gridToWorldStart, middleGrid, middle);
    for (int c = 0; c < 3; ++c) travel[c] = middle[c] - light[c];
    const float travelLength =
        std::sqrt(travel[0] * travel[0] + travel[1] * travel[1] + travel[2] * travel[2]);
    for (float& c : travel) c /= travelLength;
    distantLights = {{true, {travel[0], travel[1], travel[2]}, {1.0f, 0.95f, 0.9f}}};
  }
  ~Scene() {
    shader.releaseVolumeShaderInternal();
    densityShader.releaseVolumeShaderInternal();
    if (frame) releaseFrameDataRef(frame);
  }

  KestrixFrameData* frame = nullptr;
  MapParams params;
  Holder holder;
  TestShader shader;
  TestShader densityShader;
  PinholeCamera camera;
  std::vector<LightIlluminator::Light> lights, distantLights;
  float eyeWorld[3], targetWorld[3], lightWorld[3], upWorld[3];
};

Scene& scene() {
  static Scene s;
  return s;
}

bool writePng(const char* path, const std::vector<float>& rgb, int width, int height) {
  FILE* file = fopen(path, "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (size_t i = 0; i < row.size(); ++i) {
      // A soft shoulder, then display gamma.
      const float v = rgb[size_t(y) * row.size() + i];
      const float mapped = v / (1.0f + v);
      row[i] = png_byte(std::lround(255.0f * std::pow(std::clamp(mapped, 0.0f, 1.0f), 1.0f / 2.2f)));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return fclose(file) == 0;
}

// Writes the picture once, before the timings.
const bool kPictureWritten = [] {
  Scene& s = scene();
  if (!s.frame) return false;
  ImageRender render({&s.shader}, s.lights, s.camera, 480, 360);
  s.shader.lightCache->clearGridLightCache();
  render.render(-1, true);
  const char* path = getenv("KYX_BENCH_IMAGE") ? getenv("KYX_BENCH_IMAGE") : "volume_smoke_fire.png";
  const bool ok = writePng(path, render.image, 480, 360);
  fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", path);
  return ok;
}();

int benchThreads(const benchmark::State& state) {
  return state.range(0) == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : 1;
}

const int kWidth = 160, kHeight = 120;

// Our render of the frame at kWidth x kHeight as the render cases time it: on all threads (first argument 0)
// or one, with the light cache (second argument not 0) or without; the shader's cache goes back on at the
// end.
class OurRender {
 public:
  // The frame's smoke and fire under the point light, or (`densityOnly`) its smoke alone under the distant
  // one.
  explicit OurRender(benchmark::State& state, bool densityOnly = false)
      : s(scene()),
        shader(densityOnly ? s.densityShader : s.shader),
        threads(benchThreads(state)),
        cache(state.range(1) != 0) {
    if (!s.frame) {
      state.SkipWithError("the grid solver made no frame");
      return;
    }
    if (cache)
      shader.flags |= VolumeShader::kLightCache;
    else
      shader.flags &= ~VolumeShader::kLightCache;
    render =
        std::make_unique<ImageRender>(std::vector<VolumeShader*>{&shader},
                                      densityOnly ? s.distantLights : s.lights, s.camera, kWidth, kHeight);
  }
  ~OurRender() { shader.flags |= VolumeShader::kLightCache; }
  // Null without a frame (the case is skipped).
  explicit operator bool() const { return render != nullptr; }
  void frame() {
    // Each frame of a render with the cache starts with an empty one; a render without it never sizes or
    // clears it.
    if (cache) shader.lightCache->clearGridLightCache();
    render->render(threads, true);
  }

  Scene& s;
  TestShader& shader;
  const int threads;
  const bool cache;
  std::unique_ptr<ImageRender> render;
};

void BM_RenderSmokeFire(benchmark::State& state) {
  OurRender ours(state);
  if (!ours) return;
  int64_t rays = 0, calls = 0;
  for (auto _ : state) {
    ours.frame();
    rays += int64_t(kWidth) * kHeight;
    calls += ours.render->illuminateCalls.load();
  }
  state.counters["rays/s"] = benchmark::Counter(double(rays), benchmark::Counter::kIsRate);
  state.counters["illuminate/ray"] = rays > 0 ? double(calls) / double(rays) : 0.0;
  state.counters["threads"] = ours.threads;
}

// The frame's smoke as an OpenVDB grid placed in the world as our shader places the frame, made once.
openvdb::FloatGrid::Ptr smokeGrid() {
  static openvdb::FloatGrid::Ptr grid = [] {
    openvdb::initialize();
    Scene& s = scene();
    GridChannelProxy<float>* smoke = s.frame->getGridChannel(GridChannels::ChSmoke);
    auto g = openvdb::FloatGrid::create(0.0f);
    if (!smoke->allocated) return g;
    const int* b = smoke->box;
    const openvdb::CoordBBox box(openvdb::Coord(b[0], b[1], b[2]),
                                 openvdb::Coord(b[3] - 1, b[4] - 1, b[5] - 1));
    // x varies fastest in our channels, as in OpenVDB's x-y-z layout; sample points sit at cell centres.
    openvdb::tools::Dense<float, openvdb::tools::LayoutXYZ> dense(box, smoke->getDenseData());
    openvdb::tools::copyFromDense(dense, *g, 0.0f);
    const float* m = s.shader.gridToWorldStart;
    openvdb::math::Mat4d xform = openvdb::math::Mat4d::identity();
    for (int row = 0; row < 4; ++row)
      for (int c = 0; c < 3; ++c) xform(row, c) = double(m[row * 3 + c]);
    xform.preTranslate(openvdb::Vec3d(0.5));
    g->setTransform(openvdb::math::Transform::createLinearTransform(xform));
    g->setGridClass(openvdb::GRID_FOG_VOLUME);
    return g;
  }();
  return grid;
}

void BM_RenderVsOpenVDB(benchmark::State& state) {
  OurRender ourRender(state, true);
  if (!ourRender) return;
  Scene& s = ourRender.s;
  const int threads = ourRender.threads, width = kWidth, height = kHeight;

  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(threads));
  openvdb::FloatGrid::Ptr grid = smokeGrid();
  using Intersector = openvdb::tools::VolumeRayIntersector<openvdb::FloatGrid>;
  const Intersector intersector(*grid);
  openvdb::tools::Film film(width, height);
  const double aperture = 41.2136;
  openvdb::tools::PerspectiveCamera camera(film, openvdb::Vec3R(0.0),
                                           openvdb::Vec3R(s.eyeWorld[0], s.eyeWorld[1], s.eyeWorld[2]),
                                           0.5 * aperture / s.camera.halfWidth, aperture);
  camera.lookAt(openvdb::Vec3R(s.targetWorld[0], s.targetWorld[1], s.targetWorld[2]),
                openvdb::Vec3R(s.upWorld[0], s.upWorld[1], s.upWorld[2]));
  openvdb::tools::VolumeRender<Intersector> renderer(intersector, camera);
  // OpenVDB's light direction points towards the light, ours the way the light travels.
  const float* travel = s.distantLights[0].position;
  renderer.setLightDir(-travel[0], -travel[1], -travel[2]);
  renderer.setLightColor(1.0, 0.95, 0.9);
  renderer.setPrimaryStep(0.8);
  renderer.setShadowStep(2.0);
  renderer.setCutOff(0.01);
  // Our smoke's extinction, split so that the share scattered is our smoke's colour.
  const double extinction = -double(s.densityShader.settings.smokeExtinction);
  const float* colour = s.densityShader.settings.simpleColor;
  renderer.setScattering(extinction * colour[0], extinction * colour[1], extinction * colour[2]);
  renderer.setAbsorption(extinction * (1.0 - colour[0]), extinction * (1.0 - colour[1]),
                         extinction * (1.0 - colour[2]));

  KyxBench::SideBySide sides;
  for (auto _ : state) {
    sides.run([&] { ourRender.frame(); }, [&] { renderer.render(threads > 1); });
  }
  sides.report(state);
  // The two pictures side by side, pixel by pixel, as brightness (the mean of the three colours).
  std::vector<double> ours, theirs;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float* rgb = &ourRender.render->image[(size_t(y) * width + size_t(x)) * 3];
      const openvdb::tools::Film::RGBA& p = film.pixel(size_t(x), size_t(y));
      ours.push_back((double(rgb[0]) + rgb[1] + rgb[2]) / 3.0);
      theirs.push_back((double(p.r) + p.g + p.b) / 3.0);
    }
  const double n = double(ours.size());
  double oursMean = 0, theirsMean = 0, oursCovered = 0, theirsCovered = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    oursMean += ours[i] / n;
    theirsMean += theirs[i] / n;
    oursCovered += (ours[i] > 0.0) / n;
    theirsCovered += (theirs[i] > 0.0) / n;
  }
  double largest = 0, meanDifference = 0, cross = 0, oursSpread = 0, theirsSpread = 0;
  const double scale = std::max({oursMean, theirsMean, 1e-30});
  for (size_t i = 0; i < ours.size(); ++i) {
    const double d = std::fabs(ours[i] - theirs[i]) / scale;
    largest = std::max(largest, d);
    meanDifference += d / n;
    cross += (ours[i] - oursMean) * (theirs[i] - theirsMean);
    oursSpread += (ours[i] - oursMean) * (ours[i] - oursMean);
    theirsSpread += (theirs[i] - theirsMean) * (theirs[i] - theirsMean);
  }
  const double correlation =
      oursSpread > 0 && theirsSpread > 0 ? cross / std::sqrt(oursSpread * theirsSpread) : 0;
  state.counters["covered"] = oursCovered;
  state.counters["vdb_covered"] = theirsCovered;
  state.counters["mean"] = oursMean;
  state.counters["vdb_mean"] = theirsMean;
  state.counters["px_diff_max"] = largest;
  state.counters["px_diff_mean"] = meanDifference;
  state.counters["px_correlation"] = correlation;
  fprintf(stderr,
          "render vs OpenVDB, %d threads, light cache %s: covered %.3f / %.3f, mean brightness %.4g / %.4g, "
          "pixel difference over the brighter mean: largest %.3f, mean %.3f; correlation %.3f\n",
          threads, ourRender.cache ? "on" : "off", oursCovered, theirsCovered, oursMean, theirsMean, largest,
          meanDifference, correlation);
  state.counters["threads"] = threads;
  state.counters["light_cache"] = ourRender.cache ? 1 : 0;
}

}  // namespace

// (0 all threads / 1 one thread, light cache on / off)
BENCHMARK(BM_RenderVsOpenVDB)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// (0 all threads / 1 one thread, light cache on / off)
BENCHMARK(BM_RenderSmokeFire)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

namespace {

// What the light cache buys at the settings of BM_RenderVsOpenVDB: the same frame at 160 x 120 (and at twice
// that size) rendered with the cache and without it, interleaved. With it a frame does what a render does per
// frame: setting the grid box makes a new empty cache, the preparation sizes it, and shading fills it.
// Counters: the medians of either side in milliseconds, the median of the per-iteration ratios (with over
// without; above 1 the cache costs more than it saves), the median of the cache's making and sizing alone,
// the median of a render over the filled cache (no light query: the march and the lookups), the median of
// the direct render without shadow rays (the march alone, its light calls costing next to nothing), the light
// queries per ray of either side, the medians of the time of one light query on either side (with the cache
// a cell's light: the render less its making, sizing and the filled render; without it the render less the
// march alone), the cells lit per direct query, the ratio's bound (the ratio with the cache's making, sizing
// and lookups free and a cell's light costing a direct query) and that bound with the making and sizing as
// measured, and the memory triad on 1 and 8 threads. A
// cell's light and a direct query cost alike (a cell's shadow ray takes as many samples), so
// that the cache gains only where a cell's light serves more than one lookup. Each picture's digest goes to
// stderr, so that a change to the cache can be checked to leave both pictures, and their sameness across
// thread counts, untouched.
uint32_t imageDigest(const std::vector<float>& image) {
  uint32_t h = 2166136261u;
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
  for (size_t i = 0; i < image.size() * sizeof(float); ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

void BM_LightCacheVsDirect(benchmark::State& state) {
  Scene& s = scene();
  if (!s.frame) {
    state.SkipWithError("the grid solver made no frame");
    return;
  }
  const int threads = benchThreads(state);
  const int scale = int(state.range(1));
  const int width = 160 * scale, height = 120 * scale;
  int size[3];
  s.shader.getGridSize(size);
  int box[6];
  std::copy(std::begin(s.shader.gridBox), std::end(s.shader.gridBox), box);
  ImageRender cached({&s.shader}, s.lights, s.camera, width, height);
  ImageRender direct({&s.shader}, s.lights, s.camera, width, height);
  KyxBench::SideBySide sides;
  std::vector<double> prepSeconds, filledSeconds, marchSeconds, cellMicros, queryMicros, bounds, madeBounds;
  int64_t cachedCalls = 0, directCalls = 0;
  for (auto _ : state) {
    sides.run(
        [&] {
          s.shader.flags |= VolumeShader::kLightCache;
          prepSeconds.push_back(KyxBench::SideBySide::seconds([&] {
            s.shader.setGridBox(box);
            s.shader.lightCache->allocateGridLightCache(size);
          }));
          cached.render(threads, true);
        },
        [&] {
          s.shader.flags &= ~VolumeShader::kLightCache;
          direct.render(threads, true);
        });
    const int64_t cells = cached.illuminateCalls.load(), queries = direct.illuminateCalls.load();
    cachedCalls += cells;
    directCalls += queries;
    // The same picture again over the cache the render above filled: the march and the lookups alone, without
    // a light query. What the first render took beyond this and the making is what its cells' lights cost.
    s.shader.flags |= VolumeShader::kLightCache;
    ImageRender again({&s.shader}, s.lights, s.camera, width, height);
    filledSeconds.push_back(KyxBench::SideBySide::seconds([&] { again.render(threads, true); }));
    if (again.illuminateCalls.load() != 0) state.SkipWithError("a filled cache asked for light");
    s.shader.flags &= ~VolumeShader::kLightCache;
    ImageRender unshadowed({&s.shader}, s.lights, s.camera, width, height);
    marchSeconds.push_back(KyxBench::SideBySide::seconds([&] { unshadowed.render(threads, false); }));
    s.shader.flags |= VolumeShader::kLightCache;
    if (cells > 0)
      cellMicros.push_back(1e6 * (sides.oursSeconds.back() - prepSeconds.back() - filledSeconds.back()) /
                           double(cells));
    if (queries > 0) {
      queryMicros.push_back(1e6 * (sides.theirsSeconds.back() - marchSeconds.back()) / double(queries));
      // The best the cache could do in this iteration: making, sizing and lookups free, and each cell's light
      // as cheap as a direct query. It stays above 1 wherever the cache lights more cells than direct
      // lighting asks queries, whatever the cache's own code costs.
      const double march = marchSeconds.back() / sides.theirsSeconds.back();
      bounds.push_back(march + double(cells) / double(queries) * (1.0 - march));
      // The same with the making and sizing as measured: a new cache marks every entry not computed.
      madeBounds.push_back(bounds.back() + prepSeconds.back() / sides.theirsSeconds.back());
    }
  }
  s.shader.flags |= VolumeShader::kLightCache;
  const double rays = double(width) * height * double(sides.oursSeconds.size());
  KyxBench::SideBySide::reportMedian(state, "cache", sides.oursSeconds);
  KyxBench::SideBySide::reportMedian(state, "direct", sides.theirsSeconds);
  KyxBench::SideBySide::reportMedian(state, "cache_prep", prepSeconds);
  KyxBench::SideBySide::reportMedian(state, "cache_filled", filledSeconds);
  KyxBench::SideBySide::reportMedian(state, "direct_march", marchSeconds);
  state.counters["cache_us/cell"] = KyxBench::SideBySide::median(cellMicros);
  state.counters["direct_us/query"] = KyxBench::SideBySide::median(queryMicros);
  std::vector<double> ratios;
  for (size_t i = 0; i < sides.oursSeconds.size(); ++i)
    ratios.push_back(sides.oursSeconds[i] / sides.theirsSeconds[i]);
  state.counters["ratio"] = KyxBench::SideBySide::median(ratios);
  state.counters["ratio_bound"] = KyxBench::SideBySide::median(bounds);
  state.counters["ratio_bound_made"] = KyxBench::SideBySide::median(madeBounds);
  state.counters["cells/query"] = directCalls > 0 ? double(cachedCalls) / double(directCalls) : 0.0;
  state.counters["cache_illum/ray"] = rays > 0 ? double(cachedCalls) / rays : 0.0;
  state.counters["direct_illum/ray"] = rays > 0 ? double(directCalls) / rays : 0.0;
  state.counters["threads"] = threads;
  state.counters["width"] = width;
  KyxBench::reportTriads(state);
  fprintf(stderr, "light cache vs direct, %d threads, %d x %d: picture digests %08x (cache) %08x (direct)\n",
          threads, width, height, imageDigest(cached.image), imageDigest(direct.image));
}

}  // namespace

// (0 all threads / 1 one thread, picture size in multiples of 160 x 120). Both sizes fill about the same
// cells' light; at 160 x 120 that is about one light per ray, as many as direct lighting asks for, at
// 320 x 240 a cell's light serves several rays.
BENCHMARK(BM_LightCacheVsDirect)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

namespace {

void BM_TransparencyMap(benchmark::State& state) {
  Scene& s = scene();
  if (!s.frame) {
    state.SkipWithError("the grid solver made no frame");
    return;
  }
  // The plain volumetric mode asks for 15 million cells; the heat-haze threshold lets the 200^3 frame
  // qualify.
  const uint32_t flags = s.shader.flags;
  const int optimize = s.shader.settings.optimizeVolumePasses;
  s.shader.flags &= ~VolumeShader::kPlainVolumetric;
  s.shader.settings.optimizeVolumePasses = 1;
  int result = 0;
  for (auto _ : state) result = s.shader.buildTransparencyMap(benchThreads(state));
  int64_t marked = 0;
  for (int64_t i = 0; i < s.shader.transparencyMap.cellCount; ++i)
    marked += (s.shader.transparencyMap.words[i >> 5] >> (i & 31)) & 1;
  state.counters["result"] = result;
  state.counters["skippable"] = double(marked) / double(int64_t(kSize) * kSize * kSize);
  state.counters["threads"] = benchThreads(state);
  s.shader.releaseTransparencyMap();
  s.shader.flags = flags;
  s.shader.settings.optimizeVolumePasses = optimize;
}

// A swirl around the vertical axis through the box centre, rising.
class SwirlShader : public TestShader {
 public:
  LmUtils::Vector velocityAt(const float* p) override {
    const float dx = p[0] - kSize / 2, dy = p[1] - kSize / 2;
    return {-dy * 0.3f, dx * 0.3f, 24.0f};
  }
};

void BM_MotionBlurGrid(benchmark::State& state) {
  SwirlShader shader;
  const int box[6] = {0, 0, 0, kSize, kSize, kSize};
  shader.setGridBox(box);
  shader.settings.frameDuration = 1.0f / 24.0f;
  shader.settings.motionBlurDuration = 0.5f;
  shader.settings.motionBlurSmooth = 3;
  for (auto _ : state) shader.buildMotionBlur(benchThreads(state));
  state.counters["threads"] = benchThreads(state);
}

void BM_SelfIllumMap(benchmark::State& state) {
  Scene& s = scene();
  if (!s.frame) {
    state.SkipWithError("the grid solver made no frame");
    return;
  }
  const float reduction = float(state.range(1));
  for (auto _ : state) s.shader.buildSelfIllumMap(reduction, 1.0f, 2, benchThreads(state));
  state.counters["map cells"] =
      double(s.shader.selfIllumMapSize[0]) * s.shader.selfIllumMapSize[1] * s.shader.selfIllumMapSize[2];
  state.counters["threads"] = benchThreads(state);
  s.shader.selfIllumMap.release();
}

void BM_AdditionalLights(benchmark::State& state) {
  Scene& s = scene();
  if (!s.frame) {
    state.SkipWithError("the grid solver made no frame");
    return;
  }
  KYXUtils::KyxArray<FireLightProps> lights;
  for (auto _ : state) s.shader.buildAdditionalLights(0, lights, benchThreads(state));
  state.counters["lights"] = lights.count;
  state.counters["threads"] = benchThreads(state);
}

}  // namespace

// The brick copy of the frame's channels that the point sampling reads (made once per frame at the set-up):
// its making on all threads (0) or one (1), and its bytes beside those of the channels it copies.
void BM_ChannelBricks(benchmark::State& state) {
  Scene& s = scene();
  if (!s.frame) {
    state.SkipWithError("the grid solver made no frame");
    return;
  }
  for (auto _ : state) s.shader.buildChannelBricks(benchThreads(state));
  if (!s.shader.channelBricks) {
    state.SkipWithError("no brick copy");
    return;
  }
  double channelBytes = 0.0;
  for (int slot = 0; slot < ChannelBricks::kSlots; ++slot) {
    bool seen = false;
    for (int other = 0; other < slot; ++other)
      seen = seen || (s.shader.channels[other].allocated &&
                      s.shader.channels[other].data == s.shader.channels[slot].data);
    if (s.shader.channels[slot].allocated && !seen)
      channelBytes += double(s.shader.channels[slot].getVoxelCount()) * sizeof(float);
  }
  state.counters["bytes"] = double(s.shader.channelBricks->bytes());
  state.counters["channel_bytes"] = channelBytes;
  state.counters["threads"] = benchThreads(state);
}

// (0 all threads / 1 one thread)
BENCHMARK(BM_TransparencyMap)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelBricks)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MotionBlurGrid)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
// (threads, grid cells per map cell)
BENCHMARK(BM_SelfIllumMap)
    ->Args({0, 64})
    ->Args({1, 64})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AdditionalLights)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
