// The Nitrous stand-in's contracts that the preview item relies on: textures with padded pitches mapped once
// at a time, materials that take only the parameters their text declares, draws recorded with the active
// material's parameters and the device states, and the failures tests inject.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/host/GraphicsDevice.h"

namespace {

namespace GD = MaxSDK::Graphics;

class GraphicsDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { NitrousTest::reset(); }
  void TearDown() override { NitrousTest::reset(); }
};

TEST_F(GraphicsDeviceTest, TexturesAreMemoryWithPaddedRowsMappedOnceAtATime) {
  GD::TextureHandle t;
  ASSERT_TRUE(t.Initialize(GD::TextureType(6), 3, 2, 2, 1, 1, GD::TargetFormat(23), GD::ResourceUsage(0)));
  size_t row = 0, slice = 0;
  auto* bits = static_cast<uint8_t*>(t.Map(GD::AccessType(2), row, slice));
  ASSERT_NE(bits, nullptr);
  // Three 8-byte texels padded to 256 bytes a row, two rows a slice.
  EXPECT_EQ(row, 256u);
  EXPECT_EQ(slice, 512u);
  size_t r2 = 0, s2 = 0;
  EXPECT_EQ(t.Map(GD::AccessType(2), r2, s2), nullptr);
  const uint16_t texel[4] = {1, 2, 3, 4};
  memcpy(bits + slice + row + 2 * 8, texel, 8);
  t.UnMap();
  EXPECT_EQ(t.textureData()->texel<uint16_t>(2, 1, 1, 3), 4);
  // A copy of the handle shares the texture; releasing one keeps it for the other.
  GD::TextureHandle copy = t;
  t.Release();
  EXPECT_FALSE(t.IsValid());
  ASSERT_TRUE(copy.IsValid());
  EXPECT_EQ(copy.textureData()->texel<uint16_t>(2, 1, 1, 2), 3);
  // Unknown formats and empty sizes are refused.
  GD::TextureHandle bad;
  EXPECT_FALSE(bad.Initialize(GD::TextureType(1), 4, 1, 1, 1, 1, GD::TargetFormat(99), GD::ResourceUsage(0)));
  EXPECT_FALSE(bad.Initialize(GD::TextureType(1), 0, 1, 1, 1, 1, GD::TargetFormat(15), GD::ResourceUsage(0)));
  EXPECT_FALSE(bad.IsValid());
}

TEST_F(GraphicsDeviceTest, InjectedFailuresNameTheCallAndTheFormat) {
  NitrousTest::settings().fail = [](const std::string& call, int format) {
    return (call == "TextureHandle::Initialize" && format == 15) || call == "TextureHandle::Map" ||
           call == "HLSLMaterialHandle::InitializeWithString";
  };
  GD::TextureHandle a, b;
  EXPECT_FALSE(a.Initialize(GD::TextureType(1), 4, 1, 1, 1, 1, GD::TargetFormat(15), GD::ResourceUsage(0)));
  ASSERT_TRUE(b.Initialize(GD::TextureType(1), 4, 1, 1, 1, 1, GD::TargetFormat(25), GD::ResourceUsage(0)));
  size_t row = 0, slice = 0;
  EXPECT_EQ(b.Map(GD::AccessType(2), row, slice), nullptr);
  GD::HLSLMaterialHandle m;
  EXPECT_FALSE(m.InitializeWithString("float x;"));
  EXPECT_EQ(NitrousTest::countCalls("TextureHandle::Initialize"), 2);
  EXPECT_EQ(NitrousTest::countCalls("TextureHandle::Initialize 1 4 1 1 25"), 1);
}

TEST_F(GraphicsDeviceTest, MaterialsTakeDeclaredParametersAndDrawsRecordThem) {
  GD::HLSLMaterialHandle m;
  EXPECT_FALSE(m.InitializeWithString(""));
  ASSERT_TRUE(m.InitializeWithString("float stepSz; float4x4 nodeToObject; texture volumeTexture;"));
  EXPECT_TRUE(m.SetFloatParameter("stepSz", 0.25f));
  // Not declared, or only part of a declared name: refused.
  EXPECT_FALSE(m.SetFloatParameter("step", 1.0f));
  EXPECT_FALSE(m.SetBoolParameter("isCamInsideSim", true));
  GD::Matrix44 mat;
  mat.m[3][0] = 5;
  EXPECT_TRUE(m.SetMatrixParameter("nodeToObject", mat));
  GD::TextureHandle t;
  EXPECT_FALSE(m.SetTextureParameter("volumeTexture", t));
  ASSERT_TRUE(t.Initialize(GD::TextureType(6), 1, 1, 1, 1, 1, GD::TargetFormat(23), GD::ResourceUsage(0)));
  EXPECT_TRUE(m.SetTextureParameter("volumeTexture", t));

  GD::DrawContext context;
  GD::IVirtualDevice& device = context.GetVirtualDevice();
  GD::RasterizerState raster;
  raster.SetCullMode(GD::CullMode(1));
  device.SetRasterizerState(raster);
  device.Draw(GD::PrimitiveType(3), 0, 12);
  m.Activate(context);
  m.ActivatePass(context, 0);
  device.Draw(GD::PrimitiveType(3), 0, 12);
  m.PassesFinished(context);
  m.Terminate();
  ASSERT_EQ(device.draws.size(), 2u);
  EXPECT_FALSE(device.draws[0].hasMaterial);
  const GD::DrawRecord& d = device.draws[1];
  EXPECT_TRUE(d.hasMaterial);
  EXPECT_EQ(int(d.rasterizer.GetCullMode()), 1);
  EXPECT_EQ(d.parameters.at("stepSz").values, std::vector<float>{0.25f});
  EXPECT_EQ(d.parameters.at("nodeToObject").values[12], 5.0f);
  EXPECT_EQ(d.parameters.at("volumeTexture").texture->id, t.textureData()->id);
  EXPECT_EQ(device.activeMaterial, nullptr);
  // The recorded parameters are a copy: a later change leaves the draw as it was.
  m.SetFloatParameter("stepSz", 1.0f);
  EXPECT_EQ(d.parameters.at("stepSz").values[0], 0.25f);
}

TEST_F(GraphicsDeviceTest, BuffersHoldTheirElementsAndLockInRange) {
  GD::IndexBufferHandle indices;
  ASSERT_TRUE(indices.Initialize(GD::IndexType(1), 36, nullptr, 0, GD::AccessType(3), GD::BufferPool(2)));
  EXPECT_EQ(indices.bufferData()->stride, 2u);
  EXPECT_EQ(indices.Lock(30, 7, GD::AccessType(2)), nullptr);
  ASSERT_NE(indices.Lock(0, 36, GD::AccessType(2)), nullptr);
  EXPECT_EQ(indices.Lock(0, 1, GD::AccessType(2)), nullptr);
  indices.Unlock();
  GD::VertexBufferHandle vertices;
  const float corner[3] = {1, 2, 3};
  ASSERT_TRUE(vertices.Initialize(12, 1, corner, 0, GD::AccessType(3), GD::BufferPool(2)));
  EXPECT_EQ(memcmp(vertices.bufferData()->bytes.data(), corner, 12), 0);
  EXPECT_EQ(NitrousTest::countCalls("VertexBufferHandle::Initialize 12 1 0 3 2"), 1);
  EXPECT_EQ(GD::GetIDisplayManager()->GetDeviceFeatureLevel(), 50);
  NitrousTest::settings().featureLevel = 30;
  EXPECT_EQ(GD::GetIDisplayManager()->GetDeviceFeatureLevel(), 30);
}

}  // namespace
