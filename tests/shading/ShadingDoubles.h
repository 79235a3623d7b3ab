// Stand-ins for what the host gives the shading core: render parameters held in maps and a shader whose
// texture hooks answer fixed colours.
#pragma once

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "shading/KestrixParams.h"
#include "shading/VolumeShader.h"

namespace ShadingTest {

// Parameters by name; every value is a list (index 0 for plain parameters). Missing names read 0.
class MapParams : public KestrixParams {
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

  int getInt(const char* name, double, int index) override { return int(lookup(name, index)); }
  float getFloat(const char* name, double, int index) override { return float(lookup(name, index)); }
  void getColor(LmUtils::Vector& out, const char* name, double, int index) override {
    auto it = colours.find(name);
    out = {0.0f, 0.0f, 0.0f};
    if (it != colours.end() && index >= 0 && size_t(index) < it->second.size()) out = it->second[size_t(index)];
  }
  int getCount(const char* name) override {
    auto c = colours.find(name);
    if (c != colours.end()) return int(c->second.size());
    auto it = values.find(name);
    return it == values.end() ? 0 : int(it->second.size());
  }
  void setInt(const char* name, double, int value, int index) override {
    std::vector<double>& v = values[name];
    if (size_t(index) >= v.size()) v.resize(size_t(index) + 1);
    v[size_t(index)] = value;
  }
  void setCount(const char* name, int count) override { values[name].resize(size_t(count)); }
  float getUnitScale(KestrixFrameData*) override { return unitScale; }

  std::map<std::string, std::vector<double>> values;
  std::map<std::string, std::vector<LmUtils::Vector>> colours;
  float unitScale = 1.0f;

 private:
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

}  // namespace ShadingTest
