// Stand-ins for what the host gives the shading core: render parameters held in maps, a shader whose texture
// hooks answer fixed colours, and an illuminator of point and directional lights whose shadows come from the
// volumes through the shading's own shadow rays.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kyxutils/KyxParallel.h"
#include "shading/KestrixParams.h"
#include "shading/VolumeShade.h"
#include "shading/VolumeShader.h"

namespace ShadingTest {

// Parameters by name; every value is a list (index 0 for plain parameters). Missing names read 0.
class MapParams final : public KestrixParams {
 public:
  MapParams& set(const std::string& name, double v) {
    values[name] = {v};
    return *this;
  }
  MapParams& setList(const std::string& name, std::vector<double> v) {
    values[name] = std::move(v);
    return *this;
  }
  MapParams& setColor(const std::string& name, float r, float g, float b) {
    colours[name] = {{r, g, b}};
    return *this;
  }

  int getIntW(const WCHAR* name, double time, int index) override {
    return getInt(narrow(name).c_str(), time, index);
  }
  float getFloatW(const WCHAR* name, double time, int index) override {
    return getFloat(narrow(name).c_str(), time, index);
  }
  LmUtils::Vector getPoint3W(const WCHAR* name, double time, int index) override {
    return getPoint3(narrow(name).c_str(), time, index);
  }
  Texmap* getTexmapW(const WCHAR*, double, int) override { return nullptr; }
  INode* getNodeW(const WCHAR*, double, int) override { return nullptr; }
  int getCountW(const WCHAR* name) override { return getCount(narrow(name).c_str()); }
  float getLegacyCurveScale(double) override { return 1500.0f; }
  float getDensityScale(KestrixFrameData*) override { return unitScale; }

  int getInt(const char* name, double, int index) override { return int(lookup(name, index)); }
  float getFloat(const char* name, double, int index) override { return float(lookup(name, index)); }
  LmUtils::Vector getPoint3(const char* name, double, int index) override {
    auto it = colours.find(name);
    if (it != colours.end() && index >= 0 && size_t(index) < it->second.size())
      return it->second[size_t(index)];
    return {0.0f, 0.0f, 0.0f};
  }
  int getCount(const char* name) override {
    auto c = colours.find(name);
    if (c != colours.end()) return int(c->second.size());
    auto it = values.find(name);
    return it == values.end() ? 0 : int(it->second.size());
  }
  int setInt(const char* name, double, int value, int index) override {
    std::vector<double>& v = values[name];
    if (size_t(index) >= v.size()) v.resize(size_t(index) + 1);
    v[size_t(index)] = value;
    return 1;
  }
  int setCount(const char* name, int count) override {
    values[name].resize(size_t(count));
    return 1;
  }

  std::map<std::string, std::vector<double>> values;
  std::map<std::string, std::vector<LmUtils::Vector>> colours;
  float unitScale = 1.0f;

 private:
  static std::string narrow(const WCHAR* name) { return KYXUtils::KyxString(name).c_str(); }
  double lookup(const char* name, int index) const {
    auto it = values.find(name);
    if (it == values.end() || index < 0 || size_t(index) >= it->second.size()) return 0.0;
    return it->second[size_t(index)];
  }
};

// A shader with public construction whose textures answer fixed colours.
class TestShader : public VolumeShader {
 public:
  bool hasTexture(int index) override { return index >= 0 && index < 16 && textures[index]; }
  void sampleTexture(float out[4], int index, const float*, const float*) override {
    for (int c = 0; c < 4; ++c) out[c] = hasTexture(index) ? textureColour[index][c] : 0.0f;
  }
  void sampleAbsorptionTexture(float out[4], const float* uvw, const float* p) override {
    sampleTexture(out, 15, uvw, p);
  }
  bool hasAbsorptionTexture() override { return textures[15]; }

  bool textures[16] = {};
  float textureColour[16][4] = {};
};

// Point lights (position in world space) and directional lights (direction the light travels). Shadows come
// from the shaders of the scene through shadow rays when `shaders` is set; `illuminate` calls are counted.
class LightIlluminator : public VolumeShader::Illuminator {
 public:
  struct Light {
    bool directional;
    float position[3];  // or the direction the light travels
    float colour[3];
  };

  void illuminate(float out[4], const float point[3], const float diffuse[4], VolumeShader::LightSampleTable*,
                  int) override {
    calls.fetch_add(1, std::memory_order_relaxed);
    VolumeShader* shader = currentShader;
    float world[3];
    float tm[12];
    shader->getInverseTransformAtTime(0.0f, tm);
    for (int c = 0; c < 3; ++c)
      world[c] = point[0] * tm[c] + point[1] * tm[3 + c] + point[2] * tm[6 + c] + tm[9 + c];
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (const Light& l : lights) {
      float to[3];
      float far = 1e4f;
      if (l.directional) {
        for (int c = 0; c < 3; ++c) to[c] = world[c] - l.position[c] * far;
      } else {
        for (int c = 0; c < 3; ++c) to[c] = l.position[c];
      }
      float t[3] = {1.0f, 1.0f, 1.0f};
      if (!shaders.empty()) {
        // The shadow ray runs from the light to the point, as a renderer traces it.
        const uint32_t keepFlags = rayFlags;
        const float keepJitter = jitter;
        const uint32_t keepSeed = seed;
        // The shadow ray's draws depend on the sample alone, not on what the illuminator shaded before.
        seed = uint32_t(sampleCounter) * 2654435761u + 1u;
        VolumeShader* keepShader = currentShader;
        float opacity[3];
        Shade(nullptr, to, world, nullptr, t, opacity, this, 0.0f, shaders.data(), int(shaders.size()), false,
              1.0f, 0);
        rayFlags = keepFlags;
        jitter = keepJitter;
        seed = keepSeed;
        setShader(keepShader);
      }
      for (int c = 0; c < 3; ++c) sum[c] += l.colour[c] * t[c];
    }
    for (int c = 0; c < 3; ++c) out[c] = sum[c] * diffuse[c];
    out[3] = out[2];
  }

  std::vector<Light> lights;
  std::vector<VolumeShader*> shaders;
  std::atomic<int64_t> calls{0};
};

// A pinhole camera looking from `eye` along `forward` (unit), with `right` and `up` spanning the image plane
// at distance 1 over the half-width `halfWidth`.
struct PinholeCamera {
  float eye[3];
  float forward[3];
  float right[3];
  float up[3];
  float halfWidth;
};

// Renders the shaders into an RGB image (rows top down) on `threads` parallel jobs; every job takes bands of
// rows from a shared counter and shades them with an illuminator of its own, seeded per pixel, so the image does not
// depend on the number of threads. Background black.
class ImageRender : public KYXUtils::KyxParallel {
 public:
  ImageRender(std::vector<VolumeShader*> volume, std::vector<LightIlluminator::Light> sceneLights,
              const PinholeCamera& view, int w, int h)
      : shaders(std::move(volume)), lights(std::move(sceneLights)), camera(view), width(w), height(h) {}

  void render(int threads, bool volumeShadows) {
    shadows = volumeShadows;
    image.assign(size_t(width) * size_t(height) * 3, 0.0f);
    nextBucket.store(0);
    illuminateCalls.store(0);
    createJobs(nullptr, threads, nullptr, nullptr);
    run(0, nullptr);
  }
  void doParallelJob(KYXUtils::Job*) override {
    LightIlluminator il;
    il.lights = lights;
    if (shadows) il.shaders = shaders;
    const int across = (width + kBucket - 1) / kBucket, down = (height + kBucket - 1) / kBucket;
    for (int b = nextBucket.fetch_add(1); b < across * down; b = nextBucket.fetch_add(1)) {
      const int x0 = b % across * kBucket, y0 = b / across * kBucket;
      for (int y = y0; y < std::min(y0 + kBucket, height); ++y)
        for (int x = x0; x < std::min(x0 + kBucket, width); ++x) shadePixel(il, x, y);
    }
    illuminateCalls.fetch_add(il.calls.load());
  }
  const char* getName() override { return "ImageRender"; }

  void shadePixel(LightIlluminator& il, int x, int y) {
    const float sx = (2.0f * (float(x) + 0.5f) / float(width) - 1.0f) * camera.halfWidth;
    const float sy =
        (1.0f - 2.0f * (float(y) + 0.5f) / float(height)) * camera.halfWidth * float(height) / float(width);
    float d[3];
    for (int c = 0; c < 3; ++c) d[c] = camera.forward[c] + sx * camera.right[c] + sy * camera.up[c];
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float P1[3];
    for (int c = 0; c < 3; ++c) P1[c] = camera.eye[c] + d[c] / len * far;
    il.seed = uint32_t(y * width + x) * 2654435761u + 7u;
    il.pixelX = float(x);
    il.pixelY = float(y);
    il.rayFlags = 0;
    float* rgb = &image[(size_t(y) * size_t(width) + size_t(x)) * 3];
    float t[3], o[3];
    Shade(nullptr, camera.eye, P1, rgb, t, o, &il, 0.0f, shaders.data(), int(shaders.size()), false, 1.0f, 0);
  }

  std::vector<VolumeShader*> shaders;
  std::vector<LightIlluminator::Light> lights;
  PinholeCamera camera;
  int width;
  int height;
  float far = 1e4f;
  bool shadows = false;
  std::vector<float> image;
  // Jobs take square buckets as they come free, as bucket renderers hand out a picture. Whole bands of rows
  // left the threads idle at the end: the smoke fills a few bands only, and the last of those ran alone.
  // Squares keep the rays of a bucket close in the grid, so that they share their light-cache cells.
  static constexpr int kBucket = 4;
  std::atomic<int> nextBucket{0};
  std::atomic<int64_t> illuminateCalls{0};
};

}  // namespace ShadingTest
